// The configurator's local services at the controller's end of a loopback session: the
// removable drives and radio files on a fake mount table and sysfs over temporary folders,
// the COM list and serial port on a socat pty pair, and the open and save dialogs answered
// by script with the upload and the saved file's data; and the hooks the program installs,
// reached through the dispatcher, with a real tunnel through relay.py on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_tools.h"
#include "dispatch_lock.h"
#include "fake_device_tree.h"
#include "graphstore.h"
#include "gl_window.h"
#include "ktmsg.h"
#include "ktthread.h"
#include "local_services.h"
#include "lumoconnection.h"
#include "mainwnd_codes.h"
#include "mainwnd.h"
#include "python_peer.h"
#include "quillet_window_fixture.h"
#include "serial_device.h"
#include "session_test_util.h"
#include "test_support.h"
#include "tunnel_server.h"
#include "shell_services.h"
#include "viewer_test_env.h"
#include "window_events.h"

namespace {

std::string Narrow(const CKTString& text) {
  CKTString copy(text);
  copy.EncodeUTF8();
  return copy.GetNarrow();
}

CKTString Wide(const std::string& text) {
  CKTString result(text.c_str());
  result.DecodeUTF8();
  return result;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A received packet read with the message reader.
struct Reply {
  uint16_t code = 0;
  std::vector<unsigned char> raw;
  std::unique_ptr<CKTMSG> message;
};

class LocalServicesTest : public quillettest::WindowTest {
 protected:
  void TearDown() override {
    platform::SetFileDialogRunner(nullptr);
    WindowTest::TearDown();
  }

  bool Next(Reply* reply, int timeoutMs = kttest::ScaledMs(3000)) {
    sessiontest::PeerPacket packet;
    if (!sessiontest::PeerReadPacket(pair.peer, &packet, timeoutMs)) return false;
    reply->code = packet.code;
    reply->raw = sessiontest::Packet(packet.sink, packet.code, packet.body);
    reply->message = std::make_unique<CKTMSG>(reply->raw.data());
    return true;
  }
  // Everything sent until the line is quiet, decoded by the controller's own decoder.
  std::vector<std::string> DecodedByController(int quietMs = 300) {
    std::string hex;
    sessiontest::PeerPacket packet;
    while (sessiontest::PeerReadPacket(pair.peer, &packet, quietMs)) {
      const std::vector<unsigned char> raw = sessiontest::Packet(packet.sink, packet.code, packet.body);
      hex += kttest::ToHex(raw.data(), raw.size());
    }
    bool ok = false;
    const std::string out =
        kttest::RunPythonWithInput("tools/peers/controller/local_replies.py", {}, hex, &ok);
    EXPECT_TRUE(ok) << out;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(out.substr(start, end - start));
    }
    return lines;
  }
  bool NothingMore(int timeoutMs = 300) {
    Reply reply;
    return !Next(&reply, timeoutMs);
  }

  // A request built as the controller sends it.
  static std::unique_ptr<CKTMSG> Request(uint16_t code) {
    return std::make_unique<CKTMSG>(0, code, 0, 0);
  }
  // As received from the wire: read from the start of the body.
  static std::vector<unsigned char> Wire(CKTMSG* request) {
    return std::vector<unsigned char>(request->GetPacket(),
                                      request->GetPacket() + request->GetPacketSize());
  }
  void Device(CKTMSG* request) {
    std::vector<unsigned char> raw = Wire(request);
    CKTMSG received(raw.data());
    wnd->HandleLocalDeviceRequest(&received);
  }
  void Save(std::unique_ptr<CKTMSG> request) {
    std::vector<unsigned char> raw = Wire(request.get());
    CKTMSG received(raw.data());
    wnd->SaveFileData(&received);
  }

  void WaitForDialog() {
    for (int i = 0; i < 500 && wnd->IsFileDialogRunning(); ++i) platform::SleepMs(10);
    ASSERT_FALSE(wnd->IsFileDialogRunning());
  }

};

// ---- drives and radio files

class DriveTest : public LocalServicesTest {
 protected:
  void SetUp() override {
    LocalServicesTest::SetUp();
    // sdb1 (removable, firmware.bin), sdc (removable, app.bin and boot.bin), sdd1
    // (removable, app.bin alone), sda1 (fixed, firmware.bin).
    usb = tree.Temp() + "/media/usb stick";
    whole = tree.Temp() + "/media/whole";
    half = tree.Temp() + "/media/half";
    fixed = tree.Temp() + "/media/fixed";
    tree.AddBlock("8:17", "pci0000:00/usb1/1-1/host2/block/sdb", "sdb1", true);
    tree.AddBlock("8:32", "pci0000:00/usb1/1-2/host3/block/sdc", "", true);
    tree.AddBlock("8:49", "pci0000:00/usb1/1-3/host4/block/sdd", "sdd1", true);
    tree.AddBlock("8:1", "pci0000:00/ata1/host0/block/sda", "sda1", false);
    devicetest::WriteText(usb + "/firmware.bin", "fw");
    devicetest::WriteText(whole + "/app.bin", "a");
    devicetest::WriteText(whole + "/boot.bin", "b");
    devicetest::WriteText(half + "/app.bin", "a");
    devicetest::WriteText(fixed + "/firmware.bin", "fw");
    const std::string escapedUsb = tree.Temp() + "/media/usb\\040stick";
    tree.WriteMountInfo("22 1 0:21 / /proc rw - proc proc rw\n"
                        "40 1 8:1 / " + fixed + " rw - ext4 /dev/sda1 rw\n"
                        "41 1 8:17 / " + escapedUsb + " rw,nosuid - vfat /dev/sdb1 rw\n"
                        "42 1 8:32 / " + whole + " rw - vfat /dev/sdc rw\n"
                        "43 1 8:49 / " + half + " rw - vfat /dev/sdd1 rw\n"
                        "garbage line\n");
  }
  std::unique_ptr<CKTMSG> RadioRead(const std::string& folder) {
    auto request = Request(21127);
    request->WriteI32(1);
    request->WriteI32(0);
    request->WriteI32(77);
    request->WriteString(Wide(folder));
    return request;
  }
  // The bytes of a radio read answer.
  std::string RadioAnswer() {
    Reply reply;
    if (!Next(&reply)) return "<none>";
    EXPECT_EQ(reply.code, 20259);
    EXPECT_EQ(reply.message->ReadI32(), 1);
    EXPECT_EQ(reply.message->ReadI32(), 0);
    EXPECT_EQ(reply.message->ReadI32(), 77);
    const int32_t size = reply.message->ReadI32();
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0) reply.message->ReadBytesPadded(&bytes[0], size);
    return bytes;
  }
  int RadioWrite(const std::string& folder, int32_t n, const std::string& bytes) {
    auto request = Request(21127);
    request->WriteI32(2);
    request->WriteI32(0);
    request->WriteI32(78);
    request->WriteString(Wide(folder));
    request->WriteI32(n);
    request->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    Device(request.get());
    Reply reply;
    if (!Next(&reply)) return -1;
    EXPECT_EQ(reply.code, 20259);
    EXPECT_EQ(reply.message->ReadI32(), 2);
    EXPECT_EQ(reply.message->ReadI32(), 0);
    EXPECT_EQ(reply.message->ReadI32(), 78);
    return reply.message->ReadI32();
  }
  devicetest::FakeSysfs tree;
  std::string usb, whole, half, fixed;
};

TEST_F(DriveTest, ListsRemovableRootsWithFirmware) {
  auto request = Request(21127);
  request->WriteI32(0);
  request->WriteI32(0);
  Device(request.get());
  Reply reply;
  ASSERT_TRUE(Next(&reply));
  EXPECT_EQ(reply.code, 20259);
  EXPECT_EQ(reply.message->ReadI32(), 0);
  EXPECT_EQ(reply.message->ReadI32(), 0);
  ASSERT_EQ(reply.message->ReadI32(), 2);
  EXPECT_EQ(Narrow(reply.message->ReadString()), usb + "/");
  EXPECT_EQ(Narrow(reply.message->ReadString()), whole + "/");
}

// The same answers as the controller's decoder reads them.
TEST_F(DriveTest, AnswersAsTheControllerReadsThem) {
  devicetest::WriteText(usb + "/radio.cfg", "ab");
  auto list = Request(21127);
  list->WriteI32(0);
  list->WriteI32(0);
  Device(list.get());
  auto read = RadioRead(usb + "/");
  Device(read.get());
  EXPECT_EQ(DecodedByController(),
            (std::vector<std::string>{"20259\t0\t0\t2\t" + usb + "/\t" + whole + "/",
                                      "20259\t1\t0\t77\t2\t6162"}));
}

// Selectors other than 0 and sub-commands outside 0-6 get no answer.
TEST_F(DriveTest, BadSelectorsAndSubCommandsAreIgnored) {
  const std::vector<std::vector<int32_t>> requests = {{0, 1}, {1, -1, 77}, {2, 5}, {-1, 0},
                                                      {7, 0}, {7, 3},      {-1}};
  for (const auto& words : requests) {
    auto request = Request(21127);
    for (int32_t w : words) request->WriteI32(w);
    Device(request.get());
  }
  EXPECT_TRUE(NothingMore());
}

TEST_F(DriveTest, RadioReadPrefersRadioCfgAndFallsBack) {
  devicetest::WriteText(whole + "/radio_c.cfg", "fallback");
  auto request = RadioRead(whole + "/");
  Device(request.get());
  EXPECT_EQ(RadioAnswer(), "fallback");
  devicetest::WriteText(whole + "/radio.cfg", "");
  request = RadioRead(whole + "/");
  Device(request.get());
  EXPECT_EQ(RadioAnswer(), "");  // an empty radio.cfg is the answer
  devicetest::WriteText(whole + "/radio.cfg", "primary config");
  request = RadioRead(whole);  // without the closing slash too
  Device(request.get());
  EXPECT_EQ(RadioAnswer(), "primary config");
  request = RadioRead(usb + "/");
  Device(request.get());
  EXPECT_EQ(RadioAnswer(), "");  // neither file
}

// Only a removable root listed now: no fixed disk, relative path, "..", link elsewhere, or
// a link planted as radio.cfg.
TEST_F(DriveTest, RadioFolderMustBeARemovableRoot) {
  devicetest::WriteText(fixed + "/radio.cfg", "secret");
  devicetest::WriteText(tree.Temp() + "/elsewhere/radio.cfg", "secret");
  devicetest::Link(tree.Temp() + "/elsewhere", tree.Temp() + "/media/link");
  const std::string refused[] = {fixed + "/", "media/whole/", whole + "/../fixed/",
                                 tree.Temp() + "/media/link/", "", "/"};
  for (const std::string& folder : refused) {
    auto request = RadioRead(folder);
    Device(request.get());
    EXPECT_EQ(RadioAnswer(), "") << folder;
    EXPECT_EQ(RadioWrite(folder, 3, "abc"), 0) << folder;
  }
  EXPECT_EQ(ReadAll(fixed + "/radio.cfg"), "secret");
  devicetest::Link(fixed + "/radio.cfg", usb + "/radio.cfg");
  auto request = RadioRead(usb + "/");
  Device(request.get());
  EXPECT_EQ(RadioAnswer(), "");
  EXPECT_EQ(RadioWrite(usb + "/", 3, "abc"), 0);
  EXPECT_EQ(ReadAll(fixed + "/radio.cfg"), "secret");
}

TEST_F(DriveTest, RadioWriteChecksItsLength) {
  EXPECT_EQ(RadioWrite(whole + "/", 5, "12345"), 1);
  EXPECT_EQ(ReadAll(whole + "/radio.cfg"), "12345");
  for (int32_t n : {-1, 6, 0x7FFFFFFF}) {
    EXPECT_EQ(RadioWrite(whole + "/", n, "abcde"), 0) << n;
  }
  EXPECT_EQ(ReadAll(whole + "/radio.cfg"), "12345");
  EXPECT_EQ(RadioWrite(whole + "/", 0, ""), 1);
  EXPECT_EQ(ReadAll(whole + "/radio.cfg"), "");
}

// ---- the program's own services, as the dispatcher reaches them

// The hooks the program installs at start, not the members called directly: a 21127 goes
// through the dispatcher and its worker to the drives above, and a 20247 makes a real tunnel
// through relay.py on loopback to Python's http.server, which the browser (an xdg-open on
// PATH that fetches with curl) then reads.
class InstalledServicesTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(relay.Started());
    ASSERT_TRUE(web.Started());
    const std::string list = "relay,127.0.0.2," + relay.FirstLine() + "\n";
    std::ofstream(folder.File("relay_list.txt")) << list;
    std::ofstream(folder.File("servers.conf")) << list;
    SetTunnelPoolPath(folder.File("servers.conf"));
    std::ofstream(site.File("served-by-the-controller.txt")) << "web endpoint";
    browsed = folder.File("browsed.html");
    const std::string browser = folder.File("xdg-open");
    std::ofstream(browser) << "#!/bin/sh\ncurl -s --max-time 60 -o '" << browsed << ".part' \"$1/\" && mv '"
                           << browsed << ".part' '" << browsed << "'\n";
    chmod(browser.c_str(), 0700);
    oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (folder.Path() + ":" + oldPath).c_str(), 1);
    InstallLocalServiceHooks();
  }
  void TearDown() override {
    SetLocalServiceHooks(QuilletLocalServices());
    DestroyTunnelServer();
    SetTunnelPoolPath(std::string());
    if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
    DriveTest::TearDown();
  }
  // As the session hands a received message to the window.
  void Dispatch(CKTMSG* request) {
    std::vector<unsigned char> raw = Wire(request);
    CKTMSG received(raw.data());
    wnd->OnMessage(&received);
  }
  // What the browser fetched, waiting up to a minute for it.
  std::string Browsed() {
    for (int i = 0; i < 600 && access(browsed.c_str(), F_OK) != 0; ++i) platform::SleepMs(100);
    return ReadAll(browsed);
  }

  kttest::TempDir folder;
  kttest::TempDir site;
  kttest::PythonPeer relay{"tools/peers/relay/relay.py",
                           {"--host", "127.0.0.2", "--quiet", "--tunnel", "44", "--v1-list",
                            folder.File("relay_list.txt")}};
  kttest::PythonPeer web{"tools/peers/file_server.py", {site.Path()}};
  std::string browsed;
  std::string oldPath;
};

TEST_F(InstalledServicesTest, DeviceRequestAndTunnelReachTheRealServices) {
  devicetest::WriteText(usb + "/radio.cfg", "ab");
  auto list = Request(21127);
  list->WriteI32(0);
  list->WriteI32(0);
  Dispatch(list.get());
  auto read = RadioRead(usb + "/");
  Dispatch(read.get());
  EXPECT_EQ(DecodedByController(1000),
            (std::vector<std::string>{"20259\t0\t0\t2\t" + usb + "/\t" + whole + "/",
                                      "20259\t1\t0\t77\t2\t6162"}));

  auto tunnel = Request(20247);
  tunnel->WriteString(CKTString("SYS1"));
  tunnel->WriteI32(0x0100007F);  // 127.0.0.1
  tunnel->WriteI32(std::stoi(web.FirstLine()));
  Dispatch(tunnel.get());
  ASSERT_NE(GetTunnelServer(), nullptr) << "the first tunnel request makes the server";
  EXPECT_NE(Browsed().find("served-by-the-controller.txt"), std::string::npos)
      << "curl (package curl) read no listing of the site through the tunnel";
}

// ---- COM ports and the serial port

class SerialServiceTest : public LocalServicesTest {
 protected:
  void SetUp() override {
    LocalServicesTest::SetUp();
    ASSERT_TRUE(ptys.Ok()) << ptys.error;
    tree.AddTty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0",
                devicetest::PtyPair::DevName(ptys.a), "cp210x", "pci0000:00/usb1/1-1",
                "CP2102 Bridge");
  }
  // (sub-command, result) of a 20185/34 answer.
  std::pair<int, int> SerialResult(int requesterId) {
    Reply reply;
    if (!Next(&reply)) return {-1, -1};
    EXPECT_EQ(reply.code, 20185);
    EXPECT_EQ(reply.message->ReadI32(), requesterId);
    EXPECT_EQ(reply.message->ReadI32(), 34);
    const int sub = reply.message->ReadI32();
    return {sub, reply.message->ReadI32()};
  }
  void Open(const std::string& name, int baud) {
    auto request = Request(21127);
    request->WriteI32(4);
    request->WriteI32(9);
    request->WriteString(Wide(name));
    request->WriteI32(baud);
    Device(request.get());
  }
  devicetest::FakeSysfs tree;
  devicetest::PtyPair ptys{tree.Temp()};
};

TEST_F(SerialServiceTest, ListOpenWriteReadClose) {
  auto list = Request(21127);
  list->WriteI32(3);
  list->WriteI32(9);
  Device(list.get());
  Reply reply;
  ASSERT_TRUE(Next(&reply));
  EXPECT_EQ(reply.code, 20185);
  EXPECT_EQ(reply.message->ReadI32(), 9);
  EXPECT_EQ(reply.message->ReadI32(), 32);
  ASSERT_EQ(reply.message->ReadI32(), 1);
  EXPECT_EQ(reply.message->ReadI32(), 101);
  EXPECT_EQ(Narrow(reply.message->ReadString()), "CP2102 Bridge (COM101)");
  EXPECT_EQ(Narrow(reply.message->ReadString()), ptys.a);

  Open(ptys.a, 115200);
  EXPECT_EQ(SerialResult(9), std::make_pair(4, 1));
  const int far = open(ptys.b.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  auto write = Request(21127);
  write->WriteI32(6);
  write->WriteI32(9);
  write->WriteI32(3);
  write->WriteBytes("abc", 3);
  Device(write.get());
  EXPECT_EQ(SerialResult(9), std::make_pair(6, 1));
  char got[3] = {};
  size_t have = 0;
  while (have < 3) {
    const ssize_t n = read(far, got + have, 3 - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(std::string(got, 3), "abc");
  ASSERT_EQ(::write(far, "xyz", 3), 3);
  ASSERT_TRUE(Next(&reply));
  EXPECT_EQ(reply.code, 20185);
  EXPECT_EQ(reply.message->ReadI32(), 9);
  EXPECT_EQ(reply.message->ReadI32(), 33);
  ASSERT_EQ(reply.message->ReadI32(), 3);
  char data[4] = {};
  reply.message->ReadBytesPadded(data, 3);
  EXPECT_EQ(std::string(data, 3), "xyz");

  // A write whose n does not fit the request writes nothing.
  for (int32_t n : {-1, 4, 1 << 30}) {
    auto bad = Request(21127);
    bad->WriteI32(6);
    bad->WriteI32(9);
    bad->WriteI32(n);
    bad->WriteBytes("abc", 3);
    Device(bad.get());
    EXPECT_EQ(SerialResult(9), std::make_pair(6, 0)) << n;
  }
  auto close1 = Request(21127);
  close1->WriteI32(5);
  close1->WriteI32(9);
  Device(close1.get());
  EXPECT_EQ(SerialResult(9), std::make_pair(5, 1));
  Device(close1.get());
  EXPECT_EQ(SerialResult(9), std::make_pair(5, 0));
  Device(write.get());
  EXPECT_EQ(SerialResult(9), std::make_pair(6, 0));
  close(far);
}

TEST_F(SerialServiceTest, AnswersAsTheControllerReadsThem) {
  auto list = Request(21127);
  list->WriteI32(3);
  list->WriteI32(9);
  Device(list.get());
  Open(ptys.a, 9600);
  const int far = open(ptys.b.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  std::vector<std::string> lines = DecodedByController();
  ASSERT_EQ(::write(far, "hello", 5), 5);
  for (const std::string& line : DecodedByController()) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "20185\t9\t32\t1\t101\tCP2102 Bridge (COM101)\t" + ptys.a,
                       "20185\t9\t34\t4\t1", "20185\t9\t33\t5\t68656c6c6f"}));
  close(far);
}

// The end of the session closes the port (on the session thread) and frees the device, also
// when the stop came before the thread's first pass (as under load, right after its start).
TEST_F(SerialServiceTest, SessionEndClosesThePort) {
  for (const bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "stopped before the first pass" : "stopped while pumping");
    Reply reply;
    if (!stopFirst) {
      wnd->StartSessionThread();
      // The client information is the loop's first message.
      while (Next(&reply) && reply.code != kCodeClientInfo) {
      }
      ASSERT_EQ(reply.code, kCodeClientInfo);
    }
    Open(ptys.a, 9600);
    EXPECT_EQ(SerialResult(9), std::make_pair(4, 1));
    EXPECT_FALSE(platform::ProbeSerialDevice(ptys.a));
    if (stopFirst) {
      wnd->StopSessionThread();
      wnd->StartSessionThread();
    }
    // Returns once the thread has ended.
    wnd->StopSessionThread();
    EXPECT_TRUE(platform::ProbeSerialDevice(ptys.a));
    // A stopped window's session stays stopped: the next case takes a new window.
    wnd.reset();
    wnd = std::make_unique<CMainWnd>(CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240), 0, 0);
  }
}

TEST_F(SerialServiceTest, OpenRefusalsLeaveNoPort) {
  for (const std::string& name : {std::string("/etc/passwd"), std::string("/dev/tty"),
                                  ptys.LinkA(), ptys.b}) {
    Open(name, 9600);
    EXPECT_EQ(SerialResult(9), std::make_pair(4, 0)) << name;
  }
  for (int baud : {0, -1, 4000000}) {
    Open(ptys.a, baud);
    EXPECT_EQ(SerialResult(9), std::make_pair(4, 0)) << baud;
  }
  // Held by another program (util-linux flock): refused, and no port stays open.
  const int held = open(ptys.a.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  Open(ptys.a, 9600);
  EXPECT_EQ(SerialResult(9), std::make_pair(4, 0));
  close(held);
  auto close1 = Request(21127);
  close1->WriteI32(5);
  close1->WriteI32(9);
  Device(close1.get());
  EXPECT_EQ(SerialResult(9), std::make_pair(5, 0));
}

// ---- file dialogs, upload and save

StringQuintet* Record(int requesterId, const std::string& fileName = "") {
  auto* record = new StringQuintet();
  record->requesterId = requesterId;
  record->description = Wide("Backups");
  record->pattern = Wide("*.bak");
  record->title = Wide("Choose");
  record->defaultExtension = Wide("bak");
  record->fileName = Wide(fileName);
  return record;
}

class FileServiceTest : public LocalServicesTest {
 protected:
  void Answer(const std::string& path) {
    platform::SetFileDialogRunner([this, path](const platform::FileDialogRequest& request,
                                               std::string* out) {
      seen = request;
      if (path.empty()) return false;
      *out = path;
      return true;
    });
  }
  kttest::TempDir folder;
  platform::FileDialogRequest seen;
};

TEST_F(FileServiceTest, SmallFileInOneMessage) {
  const std::string path = folder.File("small.bak");
  devicetest::WriteText(path, "tiny content");
  Answer(path);
  wnd->StartFileOpen(Record(31));
  Reply reply;
  ASSERT_TRUE(Next(&reply));
  EXPECT_EQ(reply.code, 20248);
  EXPECT_EQ(reply.message->ReadI32(), 31);
  EXPECT_EQ(Narrow(reply.message->ReadString()), path);
  ASSERT_EQ(reply.message->ReadI32(), 12);
  char bytes[12];
  reply.message->ReadBytesPadded(bytes, 12);
  EXPECT_EQ(std::string(bytes, 12), "tiny content");
  EXPECT_EQ(seen.title, "Choose");
  EXPECT_EQ(seen.filterName, "Backups");
  EXPECT_EQ(seen.filterPattern, "*.bak");
  EXPECT_FALSE(seen.save);
  WaitForDialog();
  wnd->ServiceUpload();
  EXPECT_TRUE(NothingMore());
}

// Exactly 500,000 bytes: announced large, then two chunks on the session rounds.
TEST_F(FileServiceTest, LargeFileInChunks) {
  const std::string path = folder.File("large.bak");
  std::string content(500000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 977);
  devicetest::WriteText(path, content);
  Answer(path);
  wnd->StartFileOpen(Record(32));
  Reply reply;
  ASSERT_TRUE(Next(&reply));
  EXPECT_EQ(reply.code, 20262);
  EXPECT_EQ(reply.message->ReadI32(), 32);
  EXPECT_EQ(Narrow(reply.message->ReadString()), path);
  EXPECT_EQ(reply.message->ReadI32(), 500000);
  WaitForDialog();
  std::string received;
  std::vector<int32_t> lengths;
  for (int round = 0; round < 4; ++round) wnd->ServiceUpload();
  while (Next(&reply, 500)) {
    EXPECT_EQ(reply.code, 20257);
    EXPECT_EQ(reply.message->ReadI32(), 32);
    EXPECT_EQ(reply.message->ReadI32(), 500000);
    EXPECT_EQ(reply.message->ReadI32(), static_cast<int32_t>(received.size()));
    const int32_t length = reply.message->ReadI32();
    lengths.push_back(length);
    std::string chunk(static_cast<size_t>(length), '\0');
    reply.message->ReadBytesPadded(&chunk[0], length);
    received += chunk;
  }
  EXPECT_EQ(lengths, (std::vector<int32_t>{256000, 244000}));
  EXPECT_TRUE(received == content);
}

// The open and save answers as the controller's decoder reads them.
TEST_F(FileServiceTest, AnswersAsTheControllerReadsThem) {
  const std::string path = folder.File("note.bak");
  devicetest::WriteText(path, "hi!");
  Answer(path);
  wnd->StartFileOpen(Record(50));
  WaitForDialog();
  Answer(folder.File("out.bak"));
  wnd->StartFileSave(Record(51));
  WaitForDialog();
  EXPECT_EQ(DecodedByController(),
            (std::vector<std::string>{"20248\t50\t" + path + "\t3\t686921", "20209\t51"}));
}

// Through the program's own session thread: it sends the chunks as its pump rounds go.
TEST_F(FileServiceTest, SessionThreadSendsTheUpload) {
  const std::string path = folder.File("through.bak");
  std::string content(600000, 'q');
  for (size_t i = 0; i < content.size(); i += 977) content[i] = static_cast<char>(i);
  devicetest::WriteText(path, content);
  wnd->StartSessionThread();
  Answer(path);
  wnd->StartFileOpen(Record(60));
  std::string received;
  std::vector<int32_t> lengths;
  Reply reply;
  while (received.size() < content.size() && Next(&reply, 5000)) {
    if (reply.code != 20257) continue;  // the client information and the announcement
    EXPECT_EQ(reply.message->ReadI32(), 60);
    EXPECT_EQ(reply.message->ReadI32(), 600000);
    EXPECT_EQ(reply.message->ReadI32(), static_cast<int32_t>(received.size()));
    const int32_t length = reply.message->ReadI32();
    lengths.push_back(length);
    std::string chunk(static_cast<size_t>(length), '\0');
    reply.message->ReadBytesPadded(&chunk[0], length);
    received += chunk;
  }
  wnd->StopSessionThread();
  EXPECT_EQ(lengths, (std::vector<int32_t>{256000, 256000, 88000}));
  EXPECT_TRUE(received == content);
}

TEST_F(FileServiceTest, CancelSendsNothing) {
  Answer("");
  wnd->StartFileOpen(Record(33));
  WaitForDialog();
  wnd->StartFileSave(Record(34, "report"));
  WaitForDialog();
  EXPECT_TRUE(seen.save);
  EXPECT_EQ(seen.fileName, "report");
  EXPECT_EQ(seen.defaultExtension, "bak");
  // A path that does not open sends nothing either.
  Answer(folder.File("missing.bak"));
  wnd->StartFileOpen(Record(35));
  WaitForDialog();
  EXPECT_TRUE(NothingMore());
}

// One dialog at a time: a second request while one is open is dropped, and the session
// and worker threads never wait for the dialog.
TEST_F(FileServiceTest, OneDialogAtATimeWithoutBlocking) {
  std::atomic<bool> release{false};
  std::atomic<int> dialogs{0};
  platform::SetFileDialogRunner([&](const platform::FileDialogRequest&, std::string*) {
    ++dialogs;
    while (!release.load()) platform::SleepMs(5);
    return false;
  });
  {
    // Started under the dispatch lock, as the dispatcher does; it returns at once.
    CDispatchHold dispatching(wnd->GetDispatchLock());
    wnd->StartFileOpen(Record(36));
  }
  for (int i = 0; i < 200 && dialogs.load() == 0; ++i) platform::SleepMs(5);
  EXPECT_TRUE(wnd->IsFileDialogRunning());
  // Another thread (the worker, say) dispatches while the dialog is open.
  std::atomic<bool> dispatched{false};
  std::thread worker([&] {
    CDispatchHold dispatching(wnd->GetDispatchLock());
    dispatched.store(true);
  });
  worker.join();
  EXPECT_TRUE(dispatched.load());
  EXPECT_TRUE(wnd->IsFileDialogRunning());
  EXPECT_EQ(wnd->GetNodeFlags() & 1, 1u);
  wnd->StartFileSave(Record(37));
  wnd->StartFileOpen(Record(38));
  release.store(true);
  WaitForDialog();
  EXPECT_EQ(dialogs.load(), 1);
  EXPECT_EQ(wnd->GetNodeFlags() & 1, 0u);
}

std::unique_ptr<CKTMSG> SaveData(int32_t total, int32_t offset, int32_t length,
                                 const std::string& bytes) {
  auto message = std::make_unique<CKTMSG>(0, 20135, 0, 0);
  message->WriteI32(total);
  message->WriteI32(offset);
  message->WriteI32(length);
  message->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  return message;
}

// Pieces in order fill the file; any piece that does not continue it exactly refuses the
// whole save and removes the file, whose bytes would no longer be what was sent.
TEST_F(FileServiceTest, SaveTakesPiecesInOrderAndRefusesTheRest) {
  const struct {
    const char* name;
    int32_t total, offset, length;
    const char* bytes;
  } refusals[] = {{"repeated", 10, 0, 4, "0123"},     {"ahead", 10, 8, 2, "89"},
                  {"past the total", 10, 4, 8, "45678901"}, {"longer than the message", 10, 4, 9, "4567"},
                  {"negative total", -1, 4, 4, "4567"},  {"other total", 12, 4, 4, "4567"},
                  {"negative offset", 10, -4, 4, "4567"}};
  int requester = 40;
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const std::string path = folder.File("refused.bak");
    Answer(path);
    wnd->StartFileSave(Record(++requester, "saved"));
    Reply reply;
    ASSERT_TRUE(Next(&reply));
    EXPECT_EQ(reply.code, 20209);
    WaitForDialog();
    Save(SaveData(10, 0, 4, "0123"));
    EXPECT_EQ(ReadAll(path), "0123");
    Save(SaveData(refusal.total, refusal.offset, refusal.length, refusal.bytes));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // The rest finds no save.
    Save(SaveData(10, 4, 6, "456789"));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  }
  const std::string path = folder.File("saved");
  Answer(path);
  wnd->StartFileSave(Record(++requester, "saved"));
  Reply reply;
  ASSERT_TRUE(Next(&reply));
  WaitForDialog();
  // The default extension joins a name without one.
  const std::string written = path + ".bak";
  Save(SaveData(10, 0, 4, "0123"));
  Save(SaveData(10, 4, 6, "456789"));
  EXPECT_EQ(ReadAll(written), "0123456789");
  // The save is finished: more data is ignored.
  Save(SaveData(10, 10, 2, "ab"));
  EXPECT_EQ(ReadAll(written), "0123456789");
  EXPECT_TRUE(NothingMore());
}

TEST_F(FileServiceTest, EmptyOrShortSavesLeaveNoFile) {
  const std::string path = folder.File("empty.bak");
  Answer(path);
  wnd->StartFileSave(Record(41));
  WaitForDialog();
  ASSERT_EQ(access(path.c_str(), F_OK), 0);
  Save(SaveData(0, 0, 0, ""));
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  // A save replaced before its last byte is removed.
  const std::string first = folder.File("first.bak");
  Answer(first);
  wnd->StartFileSave(Record(42));
  WaitForDialog();
  Save(SaveData(10, 0, 4, "0123"));
  Answer(folder.File("second.bak"));
  wnd->StartFileSave(Record(43));
  WaitForDialog();
  EXPECT_NE(access(first.c_str(), F_OK), 0);
  EXPECT_EQ(access(folder.File("second.bak").c_str(), F_OK), 0);
}

// A save replaced by another requester's: the controller may still send the first save's
// pieces, which name no requester. They are dropped by their total and offsets and the new
// file is exactly its own bytes, in every interleaving; the new save's own bad pieces still
// refuse it.
TEST_F(FileServiceTest, LatePiecesOfAReplacedSaveLeaveTheNewSaveAlone) {
  struct Piece {
    bool ofFirst;
    int32_t total, offset;
    std::string bytes;
  };
  const std::vector<Piece> firstRest = {{true, 10, 4, "45"}, {true, 10, 6, "6789"}};
  const std::vector<Piece> second = {
      {false, 12, 0, "abcd"}, {false, 12, 4, "efgh"}, {false, 12, 8, "ijkl"}};
  const std::string firstPath = folder.File("first.bak");
  const std::string secondPath = folder.File("second.bak");
  int requester = 60;
  auto start = [&](const std::string& path) {
    Answer(path);
    wnd->StartFileSave(Record(++requester));
    Reply reply;
    ASSERT_TRUE(Next(&reply));
    EXPECT_EQ(reply.code, 20209);
    WaitForDialog();
  };
  auto startBoth = [&] {
    start(firstPath);
    Save(SaveData(10, 0, 4, "0123"));
    ASSERT_EQ(ReadAll(firstPath), "0123");
    start(secondPath);
    EXPECT_NE(access(firstPath.c_str(), F_OK), 0);
  };
  // Every order that keeps each save's own pieces in order: where the first save's two
  // pieces fall among the five.
  int orders = 0;
  for (int a = 0; a < 5; ++a) {
    for (int b = a + 1; b < 5; ++b) {
      std::string order;
      std::vector<Piece> pieces;
      for (size_t i = 0, f = 0, n = 0; i < 5; ++i) {
        const bool first = static_cast<int>(i) == a || static_cast<int>(i) == b;
        pieces.push_back(first ? firstRest[f++] : second[n++]);
        order += first ? 'A' : 'B';
      }
      SCOPED_TRACE(order);
      ++orders;
      startBoth();
      for (const Piece& piece : pieces) {
        Save(SaveData(piece.total, piece.offset, static_cast<int32_t>(piece.bytes.size()),
                      piece.bytes));
      }
      EXPECT_EQ(ReadAll(secondPath), "abcdefghijkl");
      EXPECT_NE(access(firstPath.c_str(), F_OK), 0);
      ASSERT_EQ(unlink(secondPath.c_str()), 0);
    }
  }
  EXPECT_EQ(orders, 10);

  // Two saves replaced in turn: the late pieces of both are dropped.
  startBoth();
  Save(SaveData(12, 0, 4, "abcd"));
  const std::string thirdPath = folder.File("third.bak");
  start(thirdPath);
  EXPECT_NE(access(secondPath.c_str(), F_OK), 0);
  Save(SaveData(12, 4, 4, "efgh"));
  Save(SaveData(10, 4, 2, "45"));
  Save(SaveData(6, 0, 3, "xyz"));
  Save(SaveData(12, 8, 4, "ijkl"));
  Save(SaveData(6, 3, 3, "XYZ"));
  EXPECT_EQ(ReadAll(thirdPath), "xyzXYZ");

  // The new save's own bad pieces, and pieces of no save known, still refuse it.
  const struct {
    const char* name;
    int32_t total, offset;
    const char* bytes;
  } refusals[] = {{"its piece out of order", 12, 8, "ijkl"},
                  {"its piece past its total", 12, 4, "efghijklm"},
                  {"a total of neither save", 11, 4, "efgh"}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    startBoth();
    Save(SaveData(12, 0, 4, "abcd"));
    Save(SaveData(10, 4, 2, "45"));
    ASSERT_EQ(ReadAll(secondPath), "abcd");
    Save(SaveData(refusal.total, refusal.offset, static_cast<int32_t>(strlen(refusal.bytes)),
                  refusal.bytes));
    EXPECT_NE(access(secondPath.c_str(), F_OK), 0);
  }
  EXPECT_TRUE(NothingMore());
}

}  // namespace
