#pragma once
// CSerialPort: the one serial port the controller has open through the configurator. Bytes
// that arrive are sent to the controller at once as surface events 20185/33 from the thread
// "SerialThread", which waits in poll on the port and a wake-up pipe (no polling sleeps).
#include <atomic>
#include <cstdint>

#include "ktstring.h"
#include "ktthread.h"
#include "serial_device.h"

class CSerialPort {
 public:
  static constexpr int kSerialDataEvent = 33;
  static constexpr int kMaxReadBytes = 32000;
  static constexpr uint16_t kCodeSurfaceEvent = 20185;

  CSerialPort();
  // Stops the read loop, waits for it, and closes the port.
  ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // `portName` must be a device path of a fresh enumeration (the controller names it); 1 when
  // the port is open and the read loop runs, else 0.
  int Open(const CKTString& portName, int baudRate, int requesterId);
  // 1 when every byte was written, 0 on failure or without a port.
  int Write(const uint8_t* bytes, int length);
  bool IsOpen() const { return m_device.IsOpen(); }
  int GetRequesterId() const { return m_requesterId; }

 private:
  static uint32_t ReadLoopEntry(void* parameter);
  uint32_t ReadLoop();

  platform::SerialDevice m_device;
  CKTThread m_thread;
  std::atomic<int> m_running{0};
  int m_requesterId = -1;
};
