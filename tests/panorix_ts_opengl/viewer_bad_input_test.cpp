// The built viewer against bad input from its data folder and from strangers on the network:
// a FIFO, folder, device or dangling link in place of each file of the data folder; saved
// systems with strings over the string limit; a flood of junk datagrams on every UDP socket
// it binds. It starts, logs, keeps going and loses no stored data.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "viewer_process.h"
#include "viewer_test_env.h"

namespace {

using viewertest::ExpectCleanEnd;
using viewertest::ViewerProcess;

std::map<std::string, std::string> HeadlessEnv() { return viewertest::HeadlessLlvmpipeEnv(); }

using viewertest::HasGLThreads;

// The window's GL context exists: the start went past every file of the data folder.
bool WaitRunning(ViewerProcess& viewer) {
  return viewer.WaitFor(60000, [&] { return HasGLThreads(viewer.Pid()); }) && viewer.StillRunning();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data folder of its own for each viewer run.
class DataFolder {
 public:
  DataFolder() : folder_(home_.Path() + "/Karv Home Systems/Karv Connect Pro") {
    EXPECT_EQ(system(("mkdir -p '" + folder_ + "/CACHE'").c_str()), 0);
  }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  std::map<std::string, std::string> Env() const {
    auto env = HeadlessEnv();
    env["XDG_DATA_HOME"] = home_.Path();
    return env;
  }
  std::string Log() const { return ReadText(File("viewer.log")); }

 private:
  kttest::TempDir home_;
  std::string folder_;
};

// What a file of the data folder can be replaced by.
enum class Stand { kFifo, kFolder, kDevice, kDanglingLink };

void Place(Stand stand, const std::string& path) {
  switch (stand) {
    case Stand::kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; break;
    case Stand::kFolder: ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path; break;
    case Stand::kDevice: ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path; break;
    case Stand::kDanglingLink: ASSERT_EQ(symlink((path + ".nowhere").c_str(), path.c_str()), 0) << path; break;
  }
}

// The thing (or, once the viewer kept it aside, its ".bad" copy) is still there.
bool StillThere(Stand stand, const std::string& path) {
  struct stat info;
  const bool here = lstat(path.c_str(), &info) == 0;
  const bool aside = lstat((path + ".bad").c_str(), &info) == 0;
  if (stand == Stand::kDanglingLink) return true;  // a link to nothing holds nothing to lose
  return here || aside;
}

const char* const kDataFiles[] = {"mysystems.dat", "passcode.dat",   "viewer.log",  "glerrors.log",
                                  "VIEWER.placement", "servers.txt", "stunv2.txt", "crash.dmp"};

}  // namespace

TEST(ViewerBadInput, SomethingOtherThanAFileInPlaceOfEachDataFile) {
  const struct {
    Stand stand;
    const char* what;
  } stands[] = {{Stand::kFifo, "FIFO"}, {Stand::kFolder, "folder"}, {Stand::kDevice, "device"},
                {Stand::kDanglingLink, "dangling link"}};
  for (const auto& s : stands) {
    SCOPED_TRACE(s.what);
    DataFolder data;
    for (const char* name : kDataFiles) Place(s.stand, data.File(name));
    ViewerProcess viewer({"/WNDDX:200", "/WNDDY:150"}, data.Env());
    ASSERT_TRUE(viewer.Started());
    ASSERT_TRUE(WaitRunning(viewer)) << "the start waited on a file: " << viewer.Output();
    ExpectCleanEnd(viewer);
    for (const char* name : kDataFiles) EXPECT_TRUE(StillThere(s.stand, data.File(name))) << name;
    if (s.stand != Stand::kDanglingLink) {
      EXPECT_NE(viewer.Output().find("the log"), std::string::npos) << viewer.Output();
    }
  }
}

// Strings of 9,999 to 25,000 bytes, 8-bit and UTF-16, in every string field of a version-5
// file (which the viewer rewrites as version 9 at its start): every system stays, and the
// rewritten file holds every string as it was.
TEST(ViewerBadInput, SavedSystemsWithStringsOverTheStringLimitStayWhole) {
  const std::string big(25000, 'b');
  const std::string json =
      R"({"auto": 1, "entries": [)"
      R"({"id": ")" + std::string(9999, 'i') + R"(", "password": "p", "named": 0, "name": ""},)"
      R"({"id": "two", "password": {"wide": ")" + std::string(10000, 'w') + R"("}, "named": 0, "name": ""},)"
      R"({"id": "three", "password": "p", "named": 1, "name": ")" + big + R"("},)"
      R"({"id": "four", "password": "p", "named": 0, "name": "", "subs": [)"
      R"({"key": 0, "text": ")" + big + R"(", "first": 1.0, "second": 2.0, "third": 3.0},)"
      R"({"key": 0, "text": {"wide": ")" + std::string(12500, 'u') + R"("}, "first": 0.0, "second": 0.0, "third": 0.0}]},)"
      R"({"id": ")" + std::string(10000, 'j') + R"(", "password": "p", "named": 0, "name": ""},)"
      R"({"id": "last", "password": "p", "named": 0, "name": ""}]})";
  DataFolder data;
  bool ok = false;
  const std::string written = data.File("mysystems.dat");
  kttest::RunPython("tools/fixtures/mysystems_file.py", {"write", written, "5", json}, &ok);
  ASSERT_TRUE(ok);
  kttest::TempDir scratch;
  kttest::RunPython("tools/fixtures/mysystems_file.py", {"write", scratch.File("expected"), "9", json}, &ok);
  ASSERT_TRUE(ok);
  const std::string expected = kttest::RunPython("tools/fixtures/mysystems_file.py", {"read", scratch.File("expected")}, &ok);
  ASSERT_TRUE(ok);

  ViewerProcess viewer({"/WNDDX:200", "/WNDDY:150"}, data.Env());
  ASSERT_TRUE(viewer.Started());
  ASSERT_TRUE(WaitRunning(viewer)) << viewer.Output();
  ExpectCleanEnd(viewer);
  const std::string log = data.Log();
  EXPECT_EQ(log.find("damaged"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("over the string limit"), std::string::npos) << log.substr(0, 2000);
  const std::string after = kttest::RunPython("tools/fixtures/mysystems_file.py", {"read", written}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(after == expected) << "the rewrite lost or changed a saved system";
}

namespace {

// The local ports of the process's UDP sockets (IPv4 and IPv6).
std::set<int> UdpPorts(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(fds.c_str())) {
    while (dirent* entry = readdir(dir)) {
      char target[256] = {};
      const ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      const std::string link(target, length > 0 ? static_cast<size_t>(length) : 0);
      if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    closedir(dir);
  }
  std::set<int> ports;
  for (const char* table : {"udp", "udp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (inodes.count(inode) == 0) continue;
      ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

}  // namespace

// Junk of every size from loopback to every UDP port the viewer holds, while its launcher
// runs discovery: the log grows by a few lines a second, not a line a datagram.
TEST(ViewerBadInput, JunkDatagramsOnEveryUdpSocketLeaveTheLogSmall) {
  DataFolder data;
  ViewerProcess viewer({"/WNDDX:200", "/WNDDY:150"}, data.Env());
  ASSERT_TRUE(viewer.Started());
  ASSERT_TRUE(WaitRunning(viewer)) << viewer.Output();
  std::set<int> ports;
  // The launcher's discovery sockets come up with its page.
  viewer.WaitFor(20000, [&] {
    ports = UdpPorts(viewer.Pid());
    return ports.size() >= 2;
  });
  ASSERT_FALSE(ports.empty());
  const size_t logBefore = data.Log().size();
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  const size_t sizes[] = {0, 1, 8, 16, 41, 44, 64, 300, 1400};
  std::vector<uint8_t> junk(1400, 0x5A);
  junk[0] = 2;
  int sent = 0;
  for (int round = 0; round < 6000; ++round) {
    for (const int port : ports) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(port));
      const size_t size = sizes[round % (sizeof sizes / sizeof sizes[0])];
      if (::sendto(sender, junk.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) ++sent;
    }
  }
  ::close(sender);
  EXPECT_GT(sent, 6000);
  ASSERT_TRUE(viewer.StillRunning()) << viewer.Output();
  ExpectCleanEnd(viewer);
  const size_t grown = data.Log().size() - logBefore;
  // Before the throttle: a line of ~45 bytes for every datagram the discovery sockets read.
  EXPECT_LT(grown, 16u * 1024u) << "ports " << ports.size() << ", log:\n" << data.Log().substr(0, 4000);
}

