#include "test_support.h"
#include "variant_suites.h"

#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kttest {

std::string SourceDir() {
  const char* fromEnv = std::getenv("KT_SOURCE_DIR");
  if (fromEnv != nullptr && fromEnv[0] != '\0') return fromEnv;
  return KT_SOURCE_DIR_DEFAULT;
}

int ScaledMs(int milliseconds) {
  int scale = KT_TIMEOUT_SCALE_DEFAULT;
  const char* fromEnv = std::getenv("KT_TIMEOUT_SCALE");
  if (fromEnv != nullptr) {
    const int asked = std::atoi(fromEnv);
    if (asked > 0 && asked <= 16) scale = asked;
  }
  // A machine busy with other work stretches waits as fewer cores do: the load of the last
  // minute over the cores, rounded up, when that is more (at most 4, as the limits).
  double load = 0;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (cores > 0 && getloadavg(&load, 1) == 1) {
    const int busy = static_cast<int>(std::min(4.0, std::ceil(load / static_cast<double>(cores))));
    scale = std::max(scale, busy);
  }
  return static_cast<int>(std::min<long long>(static_cast<long long>(milliseconds) * scale, INT_MAX));
}

::testing::AssertionResult ProgramAvailable(const std::string& program, const std::string& package) {
  const char* path = std::getenv("PATH");
  const std::string paths = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= paths.size()) {
    const size_t end = paths.find(':', start);
    const std::string dir = paths.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
      return ::testing::AssertionSuccess();
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return ::testing::AssertionFailure() << "this test needs `" << program
                                       << "`: apt-get install " << package;
}

void IgnoreBrokenPipes() {
  static const bool ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

std::vector<double> NumbersAfter(const std::string& text, const std::string& key, const char* end) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  std::string part = text.substr(from, text.find(end, from) - from);
  for (char& c : part) {
    if (c == '[' || c == ']' || c == ',') c = ' ';
  }
  std::istringstream in(part);
  std::vector<double> out;
  for (double v; in >> v;) out.push_back(v);
  return out;
}

std::vector<std::string> RunPythonCases(const std::string& script,
                                        const std::vector<std::string>& cases) {
  std::string input;
  for (const std::string& c : cases) input += c + "\n";
  bool ok = false;
  const std::string answer = RunPythonWithInput(script, {}, input, &ok);
  EXPECT_TRUE(ok) << script << " failed: it needs /usr/bin/python3 with numpy (Debian package "
                  << "python3-numpy)";
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < answer.size()) {
    const size_t end = answer.find('\n', at);
    lines.push_back(answer.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(lines.size(), cases.size()) << script;
  lines.resize(cases.size());
  return lines;
}

namespace {

// Starts /usr/bin/python3 with `args` and pipes on its standard input and output; false
// (nothing left open) when it could not start.
bool SpawnPython(const std::vector<std::string>& args, pid_t* pid, int* input, int* output) {
  IgnoreBrokenPipes();
  std::vector<std::string> argv = {"/usr/bin/python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> rawArgs;
  for (auto& arg : argv) rawArgs.push_back(arg.data());
  rawArgs.push_back(nullptr);

  int toChild[2];
  int fromChild[2];
  // Close-on-exec, and the peer keeps only its standard streams: a pipe of this process
  // (or of a library's own child, such as a D-Bus auto-launch started by SDL on another
  // thread) left open in a long-lived peer would hold back the reader waiting for its end.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  int spawned = posix_spawn(pid, argv[0].c_str(), &actions, nullptr, rawArgs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  if (spawned != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return false;
  }
  *input = toChild[1];
  *output = fromChild[0];
  return true;
}

// A run of a script in a Python process of its own.
std::string RunPythonAlone(const std::string& script, const std::vector<std::string>& args,
                           const std::string& input, bool* ok) {
  std::vector<std::string> argv = {SourceDir() + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = 0;
  int toChild = -1;
  int fromChild = -1;
  if (!SpawnPython(argv, &pid, &toChild, &fromChild)) {
    if (ok) *ok = false;
    return {};
  }
  // Feed stdin from a thread so a large output cannot dead-lock against a large input.
  std::thread feeder([fd = toChild, &input] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::string output;
  char chunk[65536];
  ssize_t n;
  while ((n = read(fromChild, chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
  close(fromChild);
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return output;
}

// The script server of this process: started on first use, ended by closing its input when
// the process exits. A child made by fork (pid differs) never shares it.
class ScriptServer {
 public:
  ~ScriptServer() { Close(); }

  bool Run(const std::string& script, const std::vector<std::string>& args, const std::string& input,
           std::string* out, bool* ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != getpid()) {
      if (owner_ != -1) Forget();
      if (!Start()) return false;
    }
    std::string request = script + "\n" + std::to_string(args.size()) + "\n";
    for (const std::string& arg : args) request += std::to_string(arg.size()) + "\n" + arg;
    // The environment and folder of this moment: a test may have set a variable or changed
    // folder since the server started.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    request += std::to_string(entries.size()) + "\n";
    for (const std::string& entry : entries) request += std::to_string(entry.size()) + "\n" + entry;
    std::error_code failed;
    const std::string folder = std::filesystem::current_path(failed).string();
    request += std::to_string(folder.size()) + "\n" + folder;
    request += std::to_string(input.size()) + "\n" + input;
    int code = 0;
    size_t length = 0;
    deadline_ = std::chrono::steady_clock::now() + kAnswerTimeout;
    timedOut_ = false;
    if (!WriteAll(request) || !ReadHeader(&code, &length) || !ReadBytes(length, out)) {
      if (timedOut_) {
        // A hung server: the script's run fails here rather than hang the test; the next
        // call starts a new server.
        kill(pid_, SIGKILL);
        Close();
        ADD_FAILURE() << "the Python script server gave no answer for " << script << " within "
                      << kAnswerTimeout.count() << " s; it was killed";
        out->clear();
        if (ok) *ok = false;
        return true;
      }
      // A crashed or closed server: the caller runs the script on its own.
      Close();
      return false;
    }
    if (ok) *ok = code == 0;
    return true;
  }

 private:
  bool Start() {
    if (!SpawnPython({SourceDir() + "/tests/support/python_script_server.py"}, &pid_, &toServer_,
                     &fromServer_)) {
      return false;
    }
    owner_ = getpid();
    return true;
  }

  // After a fork: the parent's pipes are not ours to use or to wait for.
  void Forget() {
    if (toServer_ >= 0) close(toServer_);
    if (fromServer_ >= 0) close(fromServer_);
    toServer_ = fromServer_ = -1;
    pid_ = -1;
    owner_ = -1;
  }

  void Close() {
    if (owner_ != getpid()) return;
    if (toServer_ >= 0) close(toServer_);
    if (fromServer_ >= 0) close(fromServer_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    toServer_ = fromServer_ = -1;
    pid_ = -1;
    owner_ = -1;
  }

  // Waits until `fd` is ready for `events` or the request's deadline passed (timedOut_).
  bool Ready(int fd, short events) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut_ = true;
        return false;
      }
      pollfd entry{fd, events, 0};
      const int n = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }

  bool WriteAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (!Ready(toServer_, POLLOUT)) return false;
      const ssize_t n = write(toServer_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool ReadHeader(int* code, size_t* length) {
    std::string line;
    char c = 0;
    while (line.size() < 64) {
      if (!Ready(fromServer_, POLLIN) || read(fromServer_, &c, 1) != 1) return false;
      if (c == '\n') break;
      line.push_back(c);
    }
    unsigned long long size = 0;
    if (std::sscanf(line.c_str(), "%d %llu", code, &size) != 2) return false;
    *length = static_cast<size_t>(size);
    return true;
  }

  bool ReadBytes(size_t length, std::string* out) {
    out->assign(length, '\0');
    size_t done = 0;
    while (done < length) {
      if (!Ready(fromServer_, POLLIN)) return false;
      const ssize_t n = read(fromServer_, out->data() + done, length - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Generous: most scripts answer in well under a second, a fixture writer that runs
  // ImageMagick or ffmpeg in seconds, also under sanitizers and load.
  static constexpr std::chrono::seconds kAnswerTimeout{300};
  std::chrono::steady_clock::time_point deadline_;
  bool timedOut_ = false;
  std::mutex mutex_;
  pid_t owner_ = -1;
  pid_t pid_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
};

}  // namespace

std::string RunPythonScriptServed(const std::string& script, const std::vector<std::string>& args,
                                  const std::string& input, bool* ok) {
  static ScriptServer server;
  std::string out;
  if (server.Run(SourceDir() + "/" + script, args, input, &out, ok)) return out;
  return RunPythonAlone(script, args, input, ok);
}

std::string RunPythonWithInput(const std::string& script, const std::vector<std::string>& args,
                               const std::string& input, bool* ok) {
  // The oracles and fixture writers run many times in one test process (a GL shard started
  // /usr/bin/python3 about 30 times, half of its CPU time with numpy's import each time).
  if (script.rfind("tools/oracles/", 0) == 0 || script.rfind("tools/fixtures/", 0) == 0) {
    return RunPythonScriptServed(script, args, input, ok);
  }
  return RunPythonAlone(script, args, input, ok);
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args, bool* ok) {
  return RunPythonWithInput(script, args, std::string(), ok);
}

std::vector<uint8_t> WithoutSilentRuns(const std::vector<uint8_t>& s16) {
  constexpr size_t kRun = 24;
  std::vector<uint8_t> kept;
  size_t zeros = 0;
  for (size_t i = 0; i + 1 < s16.size(); i += 2) {
    if (s16[i] == 0 && s16[i + 1] == 0) {
      ++zeros;
      continue;
    }
    if (zeros > 0 && zeros < kRun) kept.insert(kept.end(), zeros * 2, 0);
    zeros = 0;
    kept.push_back(s16[i]);
    kept.push_back(s16[i + 1]);
  }
  return kept;
}

std::string ToHex(const void* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 15]);
  }
  return hex;
}

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    int value = nibble(c);
    if (value < 0) continue;  // spaces and separators
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<unsigned char>(high * 16 + value));
      high = -1;
    }
  }
  return bytes;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kttest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

int ClosedLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = -1;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

std::string ListedRunningSuite(const char* listSuffix) {
  static std::mutex lock;
  static std::map<std::string, std::set<std::string>> lists;
  std::set<std::string> suites;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto found = lists.find(listSuffix);
    if (found == lists.end()) {
      std::set<std::string> names;
      char exe[4096];
      const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
      if (length > 0) {
        std::ifstream list(std::string(exe, static_cast<size_t>(length)) + listSuffix);
        for (std::string line; std::getline(list, line);) {
          if (!line.empty()) names.insert(line);
        }
      }
      found = lists.emplace(listSuffix, std::move(names)).first;
    }
    suites = found->second;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr || suites.empty()) return "";
  const std::string suite = info->test_suite_name();
  const size_t slash = suite.find('/');
  const bool listed = suites.count(suite) != 0 ||
                      (slash != std::string::npos &&
                       (suites.count(suite.substr(0, slash)) != 0 || suites.count(suite.substr(slash + 1)) != 0));
  return listed ? suite : "";
}

}  // namespace kttest
