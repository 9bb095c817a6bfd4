#include "desktop_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <strings.h>
#include <mutex>
#include <thread>
#include <vector>

#include "app_data_folder.h"

extern char** environ;

namespace platform {
namespace {

// Starts argv[0] found on PATH; its stdout into *outFd when asked (else /dev/null).
bool Spawn(const std::vector<std::string>& args, pid_t* pid, int* outFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (outFd != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  const int rc = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (outFd != nullptr) {
    close(pipeFds[1]);
    if (rc != 0) {
      close(pipeFds[0]);
      return false;
    }
    *outFd = pipeFds[0];
  }
  return rc == 0;
}

std::mutex g_runnerLock;
FileDialogRunner g_runner;

FileDialogRunner Runner() {
  std::lock_guard<std::mutex> lock(g_runnerLock);
  return g_runner;
}

}  // namespace

void SetFileDialogRunner(FileDialogRunner runner) {
  std::lock_guard<std::mutex> lock(g_runnerLock);
  g_runner = std::move(runner);
}

namespace {
bool RunZenity(const FileDialogRequest& request, std::string* path);
}  // namespace

namespace {

constexpr size_t kLongestName = 255;

bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::mutex g_lastFolderLock;
std::string g_lastFolder;  // under g_lastFolderLock

// An extension is used only when it cannot reach another folder or file name.
bool IsPlainExtension(const std::string& extension) {
  if (extension.empty() || extension.size() > 32 || extension.find("..") != std::string::npos) {
    return false;
  }
  for (unsigned char c : extension) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

namespace {
// Cut to `limit` bytes, not inside a UTF-8 sequence.
std::string CutName(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}
}  // namespace

std::string SuggestedBaseName(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  if (base.size() >= 2 && base[1] == ':' && std::isalpha(static_cast<unsigned char>(base[0]))) {
    base.erase(0, 2);
  }
  std::string clean;
  for (unsigned char c : base) {
    if (c >= 0x20 && c != 0x7F) clean.push_back(static_cast<char>(c));
  }
  clean = CutName(clean, kLongestName);
  if (clean == "." || clean == "..") clean.clear();
  return clean;
}

std::string DocumentsFolder() {
  const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
  if (documents != nullptr && IsFolder(documents)) return documents;
  const std::string home = UserHomeFolder();
  if (IsFolder(home + "/Documents")) return home + "/Documents";
  return home;
}

bool RunFileDialog(const FileDialogRequest& asked, std::string* path) {
  FileDialogRequest request = asked;
  request.fileName = SuggestedBaseName(asked.fileName);
  if (!IsPlainExtension(request.defaultExtension)) request.defaultExtension.clear();
  {
    std::lock_guard<std::mutex> hold(g_lastFolderLock);
    request.folder = IsFolder(g_lastFolder) ? g_lastFolder : DocumentsFolder();
  }
  FileDialogRunner runner = Runner();
  if (!(runner ? runner(request, path) : RunZenity(request, path))) return false;
  const size_t slash = path->rfind('/');
  if (request.save && !request.defaultExtension.empty()) {
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (path->find('.', nameStart) == std::string::npos) *path += "." + request.defaultExtension;
  }
  if (slash != std::string::npos && slash > 0) {
    std::lock_guard<std::mutex> hold(g_lastFolderLock);
    g_lastFolder = path->substr(0, slash);
  }
  return true;
}

namespace {
bool RunZenity(const FileDialogRequest& request, std::string* path) {
  std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + request.title};
  if (request.save) {
    args.push_back("--save");
    if (request.confirmOverwrite) args.push_back("--confirm-overwrite");
    // The extension goes onto the suggested name, so the overwrite question sees the
    // name that is really written.
    std::string name = request.fileName;
    if (!name.empty() && !request.defaultExtension.empty() && name.find('.') == std::string::npos) {
      name = CutName(name, kLongestName - 1 - request.defaultExtension.size()) + "." +
             request.defaultExtension;
    }
    if (!request.folder.empty()) args.push_back("--filename=" + request.folder + "/" + name);
  } else if (!request.folder.empty()) {
    args.push_back("--filename=" + request.folder + "/");
  }
  if (!request.filterPattern.empty()) {
    args.push_back("--file-filter=" + request.filterName + " | " + request.filterPattern);
  }
  pid_t pid = 0;
  int fd = -1;
  if (!Spawn(args, &pid, &fd)) return false;
  std::string out;
  char buffer[1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return false;
  *path = out;
  return true;
}
}  // namespace

bool IsWebAddress(const std::string& url) {
  const bool http = strncasecmp(url.c_str(), "http://", 7) == 0;
  const bool https = strncasecmp(url.c_str(), "https://", 8) == 0;
  if (!http && !https) return false;
  if (url.size() <= (http ? 7u : 8u)) return false;
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7F) return false;
  }
  return true;
}

bool OpenWebAddress(const std::string& url, std::function<void(int status)> onFailed) {
  if (!IsWebAddress(url)) return false;
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  // Its output and its errors to standard output, where the program's log is: with no
  // browser, xdg-open names every one it tried, which is no message for the user.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // The address starts with http, so it never reads as an option.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // xdg-open hands the address to the browser and ends; a thread reaps it.
  std::thread([pid, onFailed = std::move(onFailed)] {
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done != pid || !onFailed) return;
    if (!WIFEXITED(status)) {
      onFailed(-1);
    } else if (WEXITSTATUS(status) != 0) {
      onFailed(WEXITSTATUS(status));
    }
  }).detach();
  return true;
}

}  // namespace platform

namespace platform {

bool CopyToClipboard(const std::string& mimeType, const uint8_t* bytes, size_t length) {
  std::vector<std::string> args = {"xclip", "-selection", "clipboard", "-t", mimeType, "-i"};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[0]);
  if (rc != 0) {
    close(pipeFds[1]);
    return false;
  }
  // An xclip that ends early must not take the program down with SIGPIPE: the signal is
  // held for this thread while writing and a pending one is taken away.
  sigset_t pipeSignal;
  sigset_t before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  bool written = true;
  for (size_t done = 0; done < length;) {
    const ssize_t n = write(pipeFds[1], bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(pipeFds[1]);
  if (!written) {
    const timespec none = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // xclip reads its input, then leaves a child behind to serve the selection.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteFileAnew(const std::string& path, const uint8_t* bytes, size_t length) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; done < length;) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && ok;
}

}  // namespace platform
