#pragma once
// Folder enumeration in the manner of a find-first/find-next search: the entries of one
// folder whose names match a wildcard pattern, described without following links.
#include <cstdint>
#include <string>

namespace platform {

struct FolderEntry {
  std::string name;           // UTF-8, as the file system holds it
  bool isDirectory = false;   // a link to a folder is not a folder here
  bool isSymbolicLink = false;
  uint64_t size = 0;          // 0 for folders
  int64_t modifySeconds = 0;  // seconds since 1970 UTC
};

// '*' any run of characters, '?' one character, letters compared without regard to
// ASCII case; a pattern ending in ".*" also matches names without a dot ("*.*" is all).
bool MatchesWildcard(const std::string& pattern, const std::string& name);

class FolderListing {
 public:
  FolderListing() = default;
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Starts a listing of `folder`; false when it cannot be opened.
  bool Open(const std::string& folder, const std::string& pattern);
  // The next matching entry; false at the end (the listing then stays closed).
  bool Next(FolderEntry* entry);
  void Close();
  bool IsOpen() const { return stream_ != nullptr; }

 private:
  void* stream_ = nullptr;  // the system's directory stream
  std::string pattern_;
};

}  // namespace platform
