// The COM port list on fake sysfs trees whose ttys name real ptys of a socat pair, and the
// serial port between those ptys with its data at the controller's end of a loopback session.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comportlist.h"
#include "lumoconnection.h"
#include "fake_device_tree.h"
#include "report_capture.h"
#include "serial_device.h"
#include "serialport.h"
#include "session_test_util.h"
#include "test_support.h"

namespace {

std::string Narrow(const CKTString& text) {
  CKTString copy(text);
  copy.EncodeUTF8();
  return copy.GetNarrow();
}

TEST(ComPortNumbers, ParseAndTtyNames) {
  struct Case {
    const char* text;
    int number;
  } parsed[] = {
      {"USB Serial (COM10)", 10}, {"x (COM3)", 3}, {"none", 0},
      {"open (COM7", 0},          {"(COM)", 0},    {"(COM12abc)", 12},
  };
  for (const Case& c : parsed) EXPECT_EQ(ParseComNumber(c.text), c.number) << c.text;
  struct Name {
    const char* name;
    int number;
  } names[] = {{"ttyS0", 1}, {"ttyS3", 4}, {"ttyUSB0", 101}, {"ttyUSB2", 103},
               {"ttyACM0", 201}, {"ttyACM", 0}, {"ttyUSBx", 0}, {"tty0", 0}};
  for (const Name& n : names) EXPECT_EQ(ComNumberOfTtyName(n.name), n.number) << n.name;
}

// Ascending by number, stable among equals; no number sorts first.
TEST(ComPortList, SortIsStableByNumber) {
  CComPortList list;
  for (const char* name : {"a (COM10)", "b (COM3)", "c", "d (COM3)", "e"}) {
    auto* entry = new CComPortEntry();
    entry->friendlyName = CKTString(name);
    list.AddTail(entry);
  }
  list.SortByComNumber();
  std::vector<std::string> order;
  for (int i = 0; i < list.GetCount(); ++i) order.push_back(Narrow(list.EntryAt(i)->friendlyName));
  EXPECT_EQ(order, (std::vector<std::string>{"c", "e", "b (COM3)", "d (COM3)", "a (COM10)"}));
}

class SerialTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ptys.Ok()) << ptys.error;
    ASSERT_TRUE(second.Ok()) << second.error;
    // ttyUSB0: a USB adapter with a product text, on pty A.
    tree.AddTty("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0",
                devicetest::PtyPair::DevName(ptys.a), "ftdi_sio", "pci0000:00/0000:00:14.0/usb1/1-1",
                "FT232R USB UART");
    // ttyS1: a real 8250 port (type 4) on the second pair's pty; ttyS0 is a phantom.
    tree.AddTty("ttyS1", "platform/serial8250/ttyS1", devicetest::PtyPair::DevName(second.a),
                "serial8250", "", "", "4");
    tree.AddTty("ttyS0", "platform/serial8250/ttyS0", "ttyS0", "serial8250", "", "", "0");
    // Without DEVNAME, without a driver and product, or not a port name at all: left out.
    tree.AddTty("ttyACM0", "pci0000:00/usb2/2-1/2-1:1.0/tty/ttyACM0", "", "cdc_acm");
    tree.AddTty("ttyUSB1", "pci0000:00/usb3/3-1/3-1:1.0/ttyUSB1", "pts/9999", "");
    tree.AddTty("tty0", "virtual/tty/tty0", "tty0", "vt");
  }
  devicetest::FakeSysfs tree;
  devicetest::PtyPair ptys{tree.Temp()};
  devicetest::PtyPair second{tree.Temp() + "/second"};
};

TEST_F(SerialTreeTest, EnumerationTakesRealFreePortsOnly) {
  const std::vector<platform::TtyPortInfo> ports = platform::ListTtyPorts();
  ASSERT_EQ(ports.size(), 3u);  // ttyS1, ttyUSB0, ttyUSB1 (no driver, filtered by the list)
  CComPortList list;
  ASSERT_EQ(list.Refresh(), 1);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(Narrow(list.EntryAt(0)->friendlyName), "serial8250 (COM2)");
  EXPECT_EQ(Narrow(list.EntryAt(0)->devicePath), second.a);
  EXPECT_EQ(list.EntryAt(0)->usb, 0);
  EXPECT_EQ(Narrow(list.EntryAt(1)->friendlyName), "FT232R USB UART (COM101)");
  EXPECT_EQ(Narrow(list.EntryAt(1)->devicePath), ptys.a);
  EXPECT_EQ(list.EntryAt(1)->usb, 1);
  EXPECT_EQ(list.EntryAt(1)->comNumber, 101);

  // A port another program holds (an exclusive flock) is not listed, and does not open.
  const int held = open(ptys.a.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  list.Refresh();
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(Narrow(list.EntryAt(0)->devicePath), second.a);
  CSerialPort port;
  EXPECT_EQ(port.Open(CKTString(ptys.a.c_str()), 9600, 7), 0);
  EXPECT_FALSE(port.IsOpen());
  close(held);
}

TEST_F(SerialTreeTest, OpenRefusesNamesAndRatesOutsideTheList) {
  const std::string refused[] = {"/etc/passwd", "/dev/tty", ptys.LinkA(), "", ptys.b};
  for (const std::string& name : refused) {
    CSerialPort port;
    EXPECT_EQ(port.Open(CKTString(name.c_str()), 9600, 1), 0) << name;
  }
  for (int baud : {0, -9600, 4000000, 12345}) {
    CSerialPort port;
    EXPECT_EQ(port.Open(CKTString(ptys.a.c_str()), baud, 1), 0) << baud;
  }
  // Our own open port leaves the list.
  CSerialPort port;
  ASSERT_EQ(port.Open(CKTString(ptys.a.c_str()), 115200, 1), 1);
  CComPortList list;
  list.Refresh();
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(Narrow(list.EntryAt(0)->devicePath), second.a);
  EXPECT_EQ(CSerialPort().Write(reinterpret_cast<const uint8_t*>("x"), 1), 0);
}

// Bytes both ways: written through the port to the far pty, and from the far pty to the
// controller as 20185/33; a 100,000-byte burst comes as several messages of at most 32,000.
TEST_F(SerialTreeTest, BytesBothWays) {
  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  ASSERT_TRUE(pair.Ok());
  ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
  auto port = std::make_unique<CSerialPort>();
  ASSERT_EQ(port->Open(CKTString(ptys.a.c_str()), 57600, 4242), 1);

  const int far = open(ptys.b.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  const std::string hello = "hello controller";
  ASSERT_EQ(port->Write(reinterpret_cast<const uint8_t*>(hello.data()),
                        static_cast<int>(hello.size())), 1);
  std::string got(hello.size(), '\0');
  size_t have = 0;
  while (have < got.size()) {
    const ssize_t n = read(far, &got[have], got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, hello);

  std::vector<unsigned char> burst(100000);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<unsigned char>(i * 7 + i / 251);
  std::thread writer([&] {
    size_t done = 0;
    while (done < burst.size()) {
      const ssize_t n = write(far, burst.data() + done, burst.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  std::vector<unsigned char> received;
  int messages = 0;
  sessiontest::PeerPacket packet;
  while (received.size() < burst.size() && sessiontest::PeerReadPacket(pair.peer, &packet, 5000)) {
    ASSERT_EQ(packet.code, 20185);
    ASSERT_GE(packet.body.size(), 12u);
    auto word = [&](size_t at) {
      return static_cast<int32_t>(packet.body[at] | packet.body[at + 1] << 8 |
                                  packet.body[at + 2] << 16 |
                                  static_cast<uint32_t>(packet.body[at + 3]) << 24);
    };
    EXPECT_EQ(word(0), 4242);
    EXPECT_EQ(word(4), 33);
    const int32_t count = word(8);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 32000);
    ASSERT_GE(packet.body.size(), 12u + static_cast<size_t>(count));
    EXPECT_EQ(packet.body.size() % 4, 0u);
    received.insert(received.end(), packet.body.begin() + 12, packet.body.begin() + 12 + count);
    ++messages;
  }
  writer.join();
  EXPECT_EQ(received, burst);
  EXPECT_GE(messages, 4);
  // Deleting the port wakes its loop, joins it and frees the pty for the next open.
  port.reset();
  CSerialPort again;
  EXPECT_EQ(again.Open(CKTString(ptys.a.c_str()), 9600, 1), 1);
  close(far);
}

// Whether a thread of this process is named `name`.
bool HasThreadNamed(const std::string& name) {
  bool found = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      std::getline(comm, line);
      found = found || line == name;
    }
    closedir(tasks);
  }
  return found;
}

// Whether the thread named `name` waits in a send on `socket`: blocked in the send itself,
// or, on a socket that does not block, in the poll of that one socket for room (the read
// loop's own wait polls the port and its wake-up pipe together).
bool WaitsInASend(const std::string& name, int socket) {
  std::ostringstream hex;
  hex << "0x" << std::hex << socket;
  bool found = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + entry->d_name;
      std::ifstream comm(task + "/comm");
      std::string line;
      std::getline(comm, line);
      if (line != name) continue;
      std::ifstream call(task + "/syscall");
      long number = -1;
      std::string first, second;
      call >> number >> first >> second;
      bool polls = number == SYS_ppoll;
#ifdef SYS_poll
      polls = polls || number == SYS_poll;
#endif
      found = found || ((number == SYS_sendto || number == SYS_sendmsg) && first == hex.str()) ||
              (polls && second == "0x1");
    }
    closedir(tasks);
  }
  return found;
}

// Bytes the kernel still holds on `socket`: unread when `ioctlCode` is SIOCINQ, unsent or
// unacknowledged when SIOCOUTQ.
int QueuedBytes(int socket, unsigned long ioctlCode) {
  int bytes = -1;
  return ioctl(socket, ioctlCode, &bytes) == 0 ? bytes : -1;
}

// A port deleted while its loop is in a send the controller does not take (it reads nothing
// for 7 s, longer than any grace period, then hangs up) waits for the loop, which reads
// through the port's device, and then closes the device.
TEST_F(SerialTreeTest, DeletingThePortWaitsForALoopInASlowSend) {
  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  ASSERT_TRUE(pair.Ok());
  // Small buffers: the controller's end fills at once.
  const int small = 4096;
  setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
  // Assertion reports stay here rather than queue behind the slow send.
  kttest::ReportCapture reports;
  auto port = std::make_unique<CSerialPort>();
  ASSERT_EQ(port->Open(CKTString(ptys.a.c_str()), 57600, 1), 1);
  const int far = open(ptys.b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(far, 0);
  std::atomic<bool> stopWriting{false};
  std::thread writer([&] {
    const std::vector<unsigned char> block(4096, 0x55);
    while (!stopWriting.load()) {
      pollfd room{far, POLLOUT, 0};
      if (poll(&room, 1, 50) == 1 && write(far, block.data(), block.size()) < 0 && errno != EAGAIN) break;
    }
  });
  // The loop waits in a send that only the controller can end. A full send buffer alone
  // does not say so: on a busy machine the bytes may still be on their way to the
  // controller's end, whose acknowledgements end the send. Only when neither end's queue
  // has moved for a while has the controller's window closed.
  bool full = false;
  int stillLooks = 0;
  int lastIn = -1, lastOut = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(30000));
  while (!full && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pollfd room{pair.client, POLLOUT, 0};
    const int in = QueuedBytes(pair.peer, SIOCINQ);
    const int out = QueuedBytes(pair.client, SIOCOUTQ);
    const bool blocked = poll(&room, 1, 0) == 0 && WaitsInASend("SerialThread", pair.client);
    stillLooks = blocked && in == lastIn && out == lastOut ? stillLooks + 1 : 0;
    lastIn = in;
    lastOut = out;
    full = stillLooks >= 3;
  }
  std::atomic<bool> hungUp{false};
  std::thread silentController([&] {
    // Reads nothing: even a byte read now and then may reopen the window on some kernels
    // and let the send finish early.
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    hungUp.store(true);
    // Closed with bytes unread: the send fails at once.
    close(pair.peer);
    pair.peer = -1;
  });
  port.reset();
  const bool loopLeft = !HasThreadNamed("SerialThread");
  const bool waitedForTheSend = hungUp.load();
  silentController.join();
  // The port's device was closed with it: the pty opens again.
  CSerialPort again;
  EXPECT_EQ(again.Open(CKTString(ptys.a.c_str()), 9600, 1), 1);
  stopWriting.store(true);
  writer.join();
  close(far);
  ASSERT_TRUE(full) << "the session's socket never filled with the loop in its send";
  EXPECT_TRUE(loopLeft) << "the read loop outlived its port";
  EXPECT_TRUE(waitedForTheSend);
  EXPECT_EQ(reports.AssertionCount(), 0);
}

}  // namespace
