// Files of the data folder are regular files: a FIFO, folder, device or socket in a file's
// place fails the open at once instead of holding the program; the routed log starts anew
// past its limit, keeping the one before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "debug_output.h"
#include "file_io.h"
#include "test_support.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens on another thread so that an open which blocks fails the test instead of hanging it;
// a blocked FIFO open is released by opening the other end.
void ExpectRefusedAtOnce(const std::string& path, platform::FileAccess access, bool fifo) {
  auto open = std::async(std::launch::async, [&] {
    const platform::FileHandle handle = platform::OpenFile(path, access);
    const int error = errno;
    if (handle != platform::kInvalidFileHandle) platform::CloseFile(handle);
    return handle == platform::kInvalidFileHandle ? error : 0;
  });
  const bool finished = open.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!finished && fifo) {
    const int other = ::open(path.c_str(), (access == platform::FileAccess::kReadExisting ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
    open.wait();
    if (other >= 0) ::close(other);
  }
  EXPECT_TRUE(finished) << "the open waited";
  EXPECT_EQ(open.get(), platform::kNotRegularFileError);
}

}  // namespace

TEST(FileIOTest, OnlyRegularFilesOpenAndNothingWaits) {
  kttest::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.File("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string device = dir.File("device");
  ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
  const std::string socketPath = dir.File("socket");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const std::string* path;
    bool fifo;
  };
  const Case cases[] = {{&fifo, true}, {&folder, false}, {&device, false}, {&socketPath, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path);
    for (platform::FileAccess access : {platform::FileAccess::kReadExisting, platform::FileAccess::kCreateTruncate,
                                        platform::FileAccess::kOpenOrCreate}) {
      if (c.path == &socketPath && access != platform::FileAccess::kReadExisting) continue;  // ENXIO either way
      ExpectRefusedAtOnce(*c.path, access, c.fifo);
    }
    EXPECT_FALSE(platform::IsRegularFileOrMissing(*c.path));
  }
  ::close(listener);
  EXPECT_EQ(platform::OpenFailureText(platform::kNotRegularFileError), "not a regular file");

  // A dangling link names nothing; a regular file opens, through a link too.
  const std::string dangling = dir.File("dangling");
  ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(platform::OpenFile(dangling, platform::FileAccess::kReadExisting), platform::kInvalidFileHandle);
  EXPECT_TRUE(platform::IsRegularFileOrMissing(dangling));
  { std::ofstream(dir.File("plain")) << "x"; }
  const platform::FileHandle plain = platform::OpenFile(dir.File("plain"), platform::FileAccess::kReadExisting);
  ASSERT_NE(plain, platform::kInvalidFileHandle);
  char byte = 0;
  size_t got = 0;
  EXPECT_TRUE(platform::ReadFile(plain, &byte, 1, &got));
  EXPECT_EQ(byte, 'x');
  platform::CloseFile(plain);
}

// In a child process, since the routed log takes over standard output.
TEST(FileIOTest, RoutedLogStartsAnewPastItsLimitKeepingThePreviousOne) {
  kttest::TempDir dir;
  const std::string log = dir.File("program.log");
  const std::string line(99, 'l');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("KT_DEBUG");
    platform::SetLogFileLimitForTests(1000);
    if (!platform::RouteStandardOutput(log)) _exit(2);
    for (int i = 0; i < 30; ++i) platform::WriteLogLine((std::to_string(100 + i) + line.substr(3)).c_str());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string current = ReadText(log);
  const std::string previous = ReadText(log + ".1");
  EXPECT_LE(current.size(), 1000u + 100u);
  EXPECT_GT(previous.size(), 1000u);
  EXPECT_LE(previous.size(), 1000u + 100u);
  EXPECT_EQ(current.substr(current.size() - 100, 3), "129") << "the last line is in the current log";
  // No line between the two files is lost.
  const std::string lastPrevious = previous.substr(previous.size() - 100, 3);
  EXPECT_EQ(std::stoi(current.substr(0, 3)), std::stoi(lastPrevious) + 1);
  struct stat info;
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A FIFO in the log's place: refused at once, standard output stays.
  const std::string fifo = dir.File("fifo.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    unsetenv("KT_DEBUG");
    alarm(20);
    _exit(platform::RouteStandardOutput(fifo) ? 1 : 0);
  }
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused without waiting";
}
