#pragma once
// Serial ports on tty devices: the ports sysfs knows (USB serial, CDC ACM and the 8250
// ports that really exist), and one open port in raw 8N1 held by an exclusive flock so
// that no other program (root included) opens it beside us.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TtyPortInfo {
  std::string name;        // "ttyUSB0"
  std::string devicePath;  // "/dev/" + the uevent's DEVNAME
  std::string product;     // the USB device's product text, empty elsewhere
  std::string driver;      // the driver's name, empty when unbound
  bool usb = false;        // the device hangs below a USB bus
};

// Ports of <sysfs>/class/tty named ttyUSB*, ttyACM*, and ttyS* whose `type` is not 0, in
// folder order; entries without a DEVNAME are left out.
std::vector<TtyPortInfo> ListTtyPorts();
// The port opens and no one holds it (the open is closed again at once).
bool ProbeSerialDevice(const std::string& devicePath);
// Whether a baud rate is one the line discipline sets.
bool IsSupportedBaudRate(int baud);

class SerialDevice {
 public:
  SerialDevice();
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens without following a link and without becoming our controlling terminal, takes
  // the flock, checks it is a terminal, then raw 8N1 at `baud` without flow control, DTR
  // and RTS raised (a pty refuses that: *note says so, the open goes on), queues flushed.
  bool Open(const std::string& devicePath, int baud, std::string* error, std::string* note);
  bool IsOpen() const { return m_fd >= 0; }
  void Close();
  // All bytes, waiting while the output queue is full; false on an error or when closed.
  bool Write(const uint8_t* bytes, size_t length);
  // Waits until bytes are queued or Wake was called: > 0 bytes read, 0 woken (or
  // interrupted), -1 when the port failed or hung up.
  int64_t WaitAndRead(uint8_t* buffer, size_t capacity);
  // Ends a WaitAndRead from another thread; the next one ends at once too.
  void Wake();

 private:
  int m_fd = -1;
  int m_wake[2] = {-1, -1};
};

}  // namespace platform
