/*
 * Finds the user's data and cache folders, checks names for cache files and creates folders. An
 * empty string stands for "no home folder": it passes from HomeFolder through AppDataFolder to
 * CacheFolder, and EnsureFolderTree refuses it.
 */
#include "app_data_folder.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr char kVendorAndProduct[] = "/Karv Home Systems/Karv Connect Pro";

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> scratch(16384);
  struct passwd record;
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only a null found tells that.
  if (getpwuid_r(getuid(), &record, scratch.data(), scratch.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

void TrimTrailingSlashes(std::string* path) {
  while (path->size() > 1 && path->back() == '/') path->pop_back();
}

}  // namespace

std::string UserHomeFolder() { return HomeFolder(); }

std::string AppDataFolder() {
  // The XDG rules ignore a relative value as invalid.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (dataHome != nullptr && dataHome[0] == '/') {
    base = dataHome;
  } else {
    std::string home = HomeFolder();
    if (home.empty()) return std::string();
    base = home + "/.local/share";
  }
  TrimTrailingSlashes(&base);
  // kVendorAndProduct brings its own slash, so a base of "/" would give two.
  if (base == "/") base.clear();
  return base + kVendorAndProduct;
}

std::string CacheFolder() {
  std::string data = AppDataFolder();
  return data.empty() ? data : data + "/CACHE";
}

bool IsPlainCacheName(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') return false;
  }
  return std::strstr(name, "..") == nullptr;
}

bool IsPlainCacheName(const std::string& name) {
  // The pointer form stops at the first NUL and would judge only the part before it.
  return name.find('\0') == std::string::npos && IsPlainCacheName(name.c_str());
}

bool EnsureFolderTree(const std::string& path, unsigned permissions) {
  if (path.empty()) return false;
  // Starting behind the leading slash, "/a/b" makes "/a", then "/a/b".
  size_t next = 1;
  while (true) {
    size_t slash = path.find('/', next);
    std::string prefix = path.substr(0, slash);
    // EEXIST also comes back for a plain file; the stat at the end settles that.
    if (!prefix.empty() && mkdir(prefix.c_str(), static_cast<mode_t>(permissions & 07777)) != 0 &&
        errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) break;
    next = slash + 1;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool EnsureOwnFolder(const std::string& path) {
  if (!EnsureFolderTree(path, 0700)) return false;
  struct stat info;
  // lstat does not follow a final link, so a link to a folder passes EnsureFolderTree but fails
  // here.
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

}  // namespace platform
