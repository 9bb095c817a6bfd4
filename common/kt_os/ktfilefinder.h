#pragma once
// CKTFileFinder: enumerates the entries of one folder that match a wildcard pattern,
// without following symbolic links.
#include <cstdint>
#include <string>

#include "folder_listing.h"
#include "ktstring.h"
#include "kttime.h"

struct KTFileFinderEntry {
  const char16_t* name = nullptr;  // owned by the finder; valid until its next search call
  uint32_t flags = 0;              // kEntryNamed, kEntryDirectory
  uint32_t size = 0;               // low 32 bits of the size; 0 for a folder
  KTSystemTime lastWrite;          // UTC; the weekday counts Sunday 0
};

class CKTFileFinder {
 public:
  // The name does not begin with a dot ("." and ".." and hidden names lack it).
  static constexpr uint32_t kEntryNamed = 1;
  static constexpr uint32_t kEntryDirectory = 2;

  // Trailing backslashes and then slashes are removed from the folder. `option` is kept
  // for the callers; nothing reads it.
  CKTFileFinder(const CKTString& folder, const CKTString& pattern, int option = 0);
  virtual ~CKTFileFinder();
  CKTFileFinder(const CKTFileFinder&) = delete;
  CKTFileFinder& operator=(const CKTFileFinder&) = delete;

  // The next entry of any kind; false at the end.
  bool FindNext(KTFileFinderEntry* entry);
  // The next file whose name does not begin with a dot; false at the end.
  bool FindNextFile(KTFileFinderEntry* entry);
  // "folder/name"; empty for a null entry.
  void GetPath(CKTString* path, const KTFileFinderEntry* entry) const;

  static bool IsNamedEntry(const KTFileFinderEntry& entry) { return (entry.flags & kEntryNamed) != 0; }
  static bool IsDirectoryEntry(const KTFileFinderEntry& entry) { return (entry.flags & kEntryDirectory) != 0; }
  static uint32_t GetEntryFlags(const KTFileFinderEntry& entry) { return entry.flags; }

  const CKTString& GetFolder() const { return folder_; }
  int GetOption() const { return option_; }

 private:
  bool StartSearch();

  CKTString folder_;
  CKTString pattern_;
  int option_ = 0;
  bool started_ = false;
  platform::FolderListing listing_;
  platform::FolderEntry current_;
  std::u16string currentName_;
};
