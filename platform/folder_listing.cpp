/*
 * Walks one folder's directory stream and hands out, one per call, the entries whose names match a
 * wildcard. Open keeps the stream and the pattern; Next reads on until an entry matches and can be
 * examined, then fills the caller's record. Reaching the end closes the stream, so further calls
 * of Next answer false until Open is called again.
 */
#include "folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

char FoldAsciiCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Iterative matcher with one backtrack point: linear in practice, no recursion depth
// that a long pattern could exhaust.
bool MatchFrom(const std::string& pattern, size_t patternStart, const std::string& name) {
  size_t p = patternStart;
  size_t n = 0;
  size_t starPattern = std::string::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldAsciiCase(pattern[p]) == FoldAsciiCase(name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::string::npos) {
      // The latest star takes one more character and the rest is tried again. With "a*bc" on
      // "abbc", 'c' fails against the second 'b'; starName goes from 1 to 2 and "bc" then matches
      // to the end.
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesWildcard(const std::string& pattern, const std::string& name) {
  if (MatchFrom(pattern, 0, name)) return true;
  size_t length = pattern.size();
  if (length >= 2 && pattern.compare(length - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos) {
    // "read*.*" on "readme" fails the first pass for want of a dot and matches here as "read*".
    return MatchFrom(pattern.substr(0, length - 2), 0, name);
  }
  return false;
}

FolderListing::~FolderListing() { Close(); }

bool FolderListing::Open(const std::string& folder, const std::string& pattern) {
  Close();
  DIR* stream = opendir(folder.empty() ? "/" : folder.c_str());
  if (stream == nullptr) return false;
  stream_ = stream;
  pattern_ = pattern;
  return true;
}

bool FolderListing::Next(FolderEntry* entry) {
  if (stream_ == nullptr || entry == nullptr) return false;
  DIR* stream = static_cast<DIR*>(stream_);
  // The system's "." and ".." entries are not filtered out, so "*" returns them too and a caller
  // that descends must skip them.
  while (struct dirent* item = readdir(stream)) {
    std::string name = item->d_name;
    if (!MatchesWildcard(pattern_, name)) continue;
    struct stat info;
    // An entry removed between the listing and the look is skipped.
    if (fstatat(dirfd(stream), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry->name = std::move(name);
    entry->isDirectory = S_ISDIR(info.st_mode);
    entry->isSymbolicLink = S_ISLNK(info.st_mode);
    entry->size = (entry->isDirectory || info.st_size < 0) ? 0 : static_cast<uint64_t>(info.st_size);
    entry->modifySeconds = info.st_mtim.tv_sec;
    return true;
  }
  Close();
  return false;
}

void FolderListing::Close() {
  if (stream_ != nullptr) {
    closedir(static_cast<DIR*>(stream_));
    stream_ = nullptr;
  }
}

}  // namespace platform
