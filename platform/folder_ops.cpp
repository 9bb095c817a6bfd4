/*
 * Wraps the POSIX calls for files and folders and adds a recursive emptying of a folder. The
 * functions that take a path turn an empty one away before any system call. DeleteFolderContents
 * opens the top folder and hands its descriptor to DeleteContentsAt, which calls itself for
 * subfolders and names entries relative to open descriptors instead of building longer paths.
 */
#include "folder_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {
namespace {

// Each level holds one open descriptor; deeper trees are left as they are.
constexpr int kMaxFolderDepth = 256;

void DeleteContentsAt(int folderFd, int depth) {
  // closedir closes the descriptor it was given, while folderFd is still needed below for the
  // removals, so the listing gets a duplicate.
  int listFd = ::dup(folderFd);
  if (listFd < 0) return;
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    ::close(listFd);
    return;
  }
  // Collect first: removing entries while reading the listing may skip some.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    // This also passes over "." and "..". A subfolder that holds a dot entry is not empty
    // afterwards, so its own removal fails and it stays.
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);

  for (const std::string& name : names) {
    struct stat info;
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) {
      ::unlinkat(folderFd, name.c_str(), 0);
      continue;
    }
    if (depth + 1 >= kMaxFolderDepth) continue;
    // O_NOFOLLOW: if the entry was swapped for a link since fstatat, the open fails.
    int childFd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) continue;
    DeleteContentsAt(childFd, depth + 1);
    ::close(childFd);
    ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

bool PathExists(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool CreateFolder(const std::string& path) { return !path.empty() && ::mkdir(path.c_str(), 0755) == 0; }

bool RemoveFile(const std::string& path) {
  struct stat info;
  // lstat looks at the link itself, so a link to a folder counts as a link and is removed.
  if (path.empty() || ::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::string& path) { return !path.empty() && ::rmdir(path.c_str()) == 0; }

void DeleteFolderContents(const std::string& folder) {
  if (folder.empty()) return;
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return;
  DeleteContentsAt(folderFd, 0);
  ::close(folderFd);
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error and adds no terminator, so a completely filled
  // buffer counts as failure; 4095 bytes is the longest path returned.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace platform
