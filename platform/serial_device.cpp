/*
 * Lists serial ports by walking sysfs, and drives one open port through a non-blocking descriptor.
 * ListTtyPorts reads only sysfs text and links, while ProbeSerialDevice and SerialDevice::Open
 * both go through OpenLocked, so a probe fails while a port is held. The open port lives in m_fd,
 * where -1 means closed. The pipe in m_wake is made once by the constructor and outlives each Open
 * and Close, so Wake can end a poll that would otherwise wait without limit.
 */
#include "serial_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "device_roots.h"

namespace platform {
namespace {

struct BaudEntry {
  int baud;
  speed_t speed;
};
// The classic rates up to 921,600; the controller's devices use none above.
constexpr BaudEntry kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600},
};

// *speed is written only on a match, so test the result before using it.
bool SpeedOf(int baud, speed_t* speed) {
  for (const BaudEntry& entry : kBaudRates) {
    if (entry.baud == baud) {
      *speed = entry.speed;
      return true;
    }
  }
  return false;
}

// True means the file opened, not that it held text: an empty file gives true and an empty line,
// so callers test both.
bool ReadFirstLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, *line);
  while (!line->empty() && (line->back() == '\r' || line->back() == ' ')) line->pop_back();
  return true;
}

// Every failure gives an empty string; ListTtyPorts reads that as "no driver bound" or "no device
// folder".
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// DEVNAME names the node below /dev; a name that climbs out of it is no device of ours.
bool DevNameFromUevent(const std::string& path, std::string* devName) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (StartsWith(line, "DEVNAME=")) {
      *devName = line.substr(8);
      // Subfolders stay allowed: "bus/x" passes, while "/etc/x" and "../x" are refused. The first
      // DEVNAME line decides; later ones are not tried.
      if (devName->empty() || devName->front() == '/' ||
          devName->find("..") != std::string::npos) {
        return false;
      }
      return true;
    }
  }
  return false;
}

// The product text of the USB device above the interface, and whether a USB bus is above.
void FindUsbFacts(const std::string& deviceFolder, const std::string& sysfs, TtyPortInfo* port) {
  std::string folder = deviceFolder;
  // Climbs one folder per turn until the path is no longer than the sysfs root. With root "/sys",
  // a path ending in "usb1/1-2/1-2:1.0" is tried at "1-2:1.0", then "1-2", then "usb1", which sets
  // the flag.
  while (folder.size() > sysfs.size() && folder.find('/') != std::string::npos) {
    const std::string base = BaseName(folder);
    if (StartsWith(base, "usb") && IsDigits(base.substr(3))) port->usb = true;
    // The nearest product text wins; without this test a hub or root hub further up would
    // overwrite the device's own.
    if (port->product.empty()) {
      std::string product;
      if (ReadFirstLine(folder + "/product", &product) && !product.empty()) {
        port->product = product;
      }
    }
    folder = folder.substr(0, folder.rfind('/'));
  }
}

int OpenLocked(const std::string& devicePath, std::string* error) {
  // O_NONBLOCK keeps the open from waiting for a carrier. It stays set afterwards, so Write and
  // WaitAndRead have to handle EAGAIN.
  const int fd =
      open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open " + devicePath;
    return -1;
  }
  // LOCK_NB makes a held port fail at once instead of waiting. The lock belongs to this one open,
  // so a second open within the same process is refused too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (error) *error = devicePath + " is held by another program";
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool IsSupportedBaudRate(int baud) {
  speed_t speed;
  return SpeedOf(baud, &speed);
}

std::vector<TtyPortInfo> ListTtyPorts() {
  const DeviceRoots roots = GetDeviceRoots();
  // Resolved because the device folders are resolved as well: FindUsbFacts compares path lengths,
  // which needs both in the same form.
  const std::string sysfs = RealPath(roots.sysfs);
  const std::string classFolder = roots.sysfs + "/class/tty";
  // Sorted as text below, so "ttyUSB10" comes before "ttyUSB2".
  std::vector<std::string> names;
  if (DIR* dir = opendir(classFolder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // The digits test keeps other drivers' names out: "ttyS0" passes, "ttySAC0" does not, and
      // neither does a bare "ttyS".
      if ((StartsWith(name, "ttyUSB") && IsDigits(name.substr(6))) ||
          (StartsWith(name, "ttyACM") && IsDigits(name.substr(6))) ||
          (StartsWith(name, "ttyS") && IsDigits(name.substr(4)))) {
        names.push_back(name);
      }
    }
    closedir(dir);
  }
  // readdir's order is the file system's; a sorted walk keeps the list reproducible.
  std::sort(names.begin(), names.end());
  std::vector<TtyPortInfo> ports;
  for (const std::string& name : names) {
    const std::string folder = classFolder + "/" + name;
    if (StartsWith(name, "ttyS")) {
      // The 8250 driver registers phantom ports; only those with a UART type exist.
      std::string type;
      if (!ReadFirstLine(folder + "/type", &type) || type.empty() || type == "0") continue;
    }
    std::string devName;
    if (!DevNameFromUevent(folder + "/uevent", &devName)) continue;
    TtyPortInfo port;
    port.name = name;
    port.devicePath = roots.dev + "/" + devName;
    const std::string driverLink = RealPath(folder + "/device/driver");
    if (!driverLink.empty()) port.driver = BaseName(driverLink);
    const std::string deviceFolder = RealPath(folder + "/device");
    if (!deviceFolder.empty()) FindUsbFacts(deviceFolder, sysfs, &port);
    ports.push_back(port);
  }
  return ports;
}

bool ProbeSerialDevice(const std::string& devicePath) {
  const int fd = OpenLocked(devicePath, nullptr);
  if (fd < 0) return false;
  close(fd);
  return true;
}

SerialDevice::SerialDevice() {
  // Both ends are non-blocking: the drain loop in Open must end on an empty pipe, and Wake must
  // not block on a full one.
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    m_wake[0] = -1;
    m_wake[1] = -1;
  }
}

SerialDevice::~SerialDevice() {
  Close();
  if (m_wake[0] >= 0) close(m_wake[0]);
  if (m_wake[1] >= 0) close(m_wake[1]);
}

bool SerialDevice::Open(const std::string& devicePath, int baud, std::string* error,
                        std::string* note) {
  // Gives up any earlier port first, even if the steps below fail. This also frees its flock, so
  // the same device can be opened again.
  Close();
  speed_t speed;
  if (!SpeedOf(baud, &speed)) {
    *error = "baud rate " + std::to_string(baud) + " is not supported";
    return false;
  }
  // Without the pipe nothing could end a WaitAndRead on a silent port.
  if (m_wake[0] < 0) {
    *error = "no wake-up pipe";
    return false;
  }
  const int fd = OpenLocked(devicePath, error);
  if (fd < 0) return false;
  termios settings{};
  // Doubles as the terminal check, since it fails on anything that is not a tty.
  if (tcgetattr(fd, &settings) != 0) {
    *error = devicePath + " is not a terminal";
    close(fd);
    return false;
  }
  cfmakeraw(&settings);
  // CSIZE is a field of several bits, so it is cleared before CS8 is set. CLOCAL ignores the
  // carrier line and CREAD turns the receiver on.
  settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  // With both at 0 a read returns at once with whatever is queued; the waiting is done by poll.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    *error = "cannot set the line of " + devicePath;
    close(fd);
    return false;
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &lines) != 0 && note != nullptr) {
    *note = devicePath + " has no modem lines (DTR and RTS not raised)";
  }
  // Drops bytes queued before the new line settings took effect.
  tcflush(fd, TCIOFLUSH);
  // A wake-up left from an earlier port would end the first wait at once.
  char drain[64];
  while (read(m_wake[0], drain, sizeof drain) > 0) {
  }
  // Set last, so each failure above leaves the object closed, having closed its own descriptor.
  m_fd = fd;
  return true;
}

void SerialDevice::Close() {
  if (m_fd < 0) return;
  close(m_fd);  // the flock goes with the descriptor
  m_fd = -1;
}

// A write may take only part of the bytes: if 60 of 100 are accepted, the loop goes on at byte 60
// with 40 left. After a false result some bytes may already have been sent.
bool SerialDevice::Write(const uint8_t* bytes, size_t length) {
  if (m_fd < 0) return false;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(m_fd, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{m_fd, POLLOUT, 0};
      // The 5 seconds start anew for each wait, so they limit a stall rather than the whole call.
      if (poll(&out, 1, 5000) <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

int64_t SerialDevice::WaitAndRead(uint8_t* buffer, size_t capacity) {
  if (m_fd < 0) return -1;
  pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
  const int ready = poll(fds, 2, -1);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  // A wake-up goes before data, which stays queued for a later call. The byte is not taken out of
  // the pipe here, so calls keep returning 0 until the next Open drains it.
  if (fds[1].revents != 0) return 0;
  // Tested before the error bits, so bytes that arrived ahead of a hang-up are still delivered. A
  // read of 0 bytes after POLLIN counts as a failed port.
  if ((fds[0].revents & POLLIN) != 0) {
    const ssize_t n = read(m_fd, buffer, capacity);
    if (n > 0) return n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;
  }
  if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
  return 0;
}

void SerialDevice::Wake() {
  // Touches only the pipe, not m_fd. A full pipe refuses the byte, which loses nothing: the bytes
  // already in it end the wait.
  if (m_wake[1] >= 0) {
    const char one = 1;
    (void)!write(m_wake[1], &one, 1);
  }
}

}  // namespace platform
