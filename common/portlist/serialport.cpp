/*
 * Opens one serial device and forwards what it receives to the global session from a background
 * thread. Open checks the path against a fresh enumeration, opens the device and starts the
 * thread; ReadLoop then waits, reads and sends until m_running is no longer 1 or the device
 * reports an error. Write goes straight to the device on the caller's thread. The destructor
 * clears the flag before waking the loop, so the loop finds it cleared when its wait ends.
 */
#include "serialport.h"

#include <memory>
#include <string>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
  m_running.store(0);
  m_device.Wake();
  // The loop reads through m_device, which goes with this object: it must have ended first.
  // The wake ends its wait; a send to a slow controller may hold it a while longer.
  if (m_thread.IsStarted()) m_thread.StopAndJoin();
  m_device.Close();
}

int CSerialPort::Open(const CKTString& portName, int baudRate, int requesterId) {
  CKTString narrow(portName);
  narrow.EncodeUTF8();
  const std::string path = narrow.GetNarrow();
  // The name comes from the controller: only device paths the enumeration gives now.
  bool listed = false;
  for (const platform::TtyPortInfo& port : platform::ListTtyPorts()) {
    if (port.devicePath == path) listed = true;
  }
  if (!listed) {
    LogError("WARN: serial open refused: %s is no serial port of this PC", path.c_str());
    return 0;
  }
  // A loop still running reads through the same m_device, so the device must not be reopened under
  // it.
  if (m_thread.IsRunning()) {
    LogError("WARN: serial open refused: the read loop of the last port still runs");
    return 0;
  }
  std::string error;
  std::string note;
  if (!m_device.Open(path, baudRate, &error, &note)) {
    LogError("WARN: serial open failed: %s", error.c_str());
    return 0;
  }
  if (!note.empty()) LogInfo("serial: %s", note.c_str());
  m_requesterId = requesterId;
  // The requester id and the flag are set before the thread starts: the loop tests the flag first
  // and would end at once if it were still 0.
  m_running.store(1);
  m_thread.Start(&CSerialPort::ReadLoopEntry, this, 0, "SerialThread");
  return 1;
}

int CSerialPort::Write(const uint8_t* bytes, int length) {
  // A negative length is refused before the cast to size_t, which would turn -1 into a huge count.
  if (!m_device.IsOpen() || length < 0) return 0;
  return m_device.Write(bytes, static_cast<size_t>(length)) ? 1 : 0;
}

uint32_t CSerialPort::ReadLoopEntry(void* parameter) {
  return static_cast<CSerialPort*>(parameter)->ReadLoop();
}

uint32_t CSerialPort::ReadLoop() {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxReadBytes]);
  while (m_running.load() == 1) {
    const int64_t count = m_device.WaitAndRead(buffer.get(), kMaxReadBytes);
    if (count < 0) {
      LogInfo("serial: the port failed or hung up; its read loop ends");
      break;
    }
    // Nothing was read: go back and test m_running again.
    if (count == 0) continue;
    CKTServer* session = GetGlobalServer();
    // Without a session the bytes just read are dropped, not kept for later.
    if (session == nullptr) continue;
    // The three 32-bit fields take 12 of the 16 extra bytes, leaving 4 for padding after the data.
    // The unpadded count is sent too, so the receiver can tell data from padding.
    CKTMSG message(0, kCodeSurfaceEvent, static_cast<int>(count) + 16, 0);
    message.WriteI32(m_requesterId);
    message.WriteI32(kSerialDataEvent);
    message.WriteI32(static_cast<int32_t>(count));
    message.WriteBytesPadded(buffer.get(), static_cast<int>(count));
    session->Send(&message);
  }
  return 0;
}
