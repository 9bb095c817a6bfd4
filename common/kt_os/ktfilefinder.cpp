/*
 * Walks one folder through a platform listing that is opened by the first search call, not by the
 * constructor. FindNext translates each listed item into an entry, and FindNextFile filters its
 * results. Both advance the same listing, so mixed calls continue from one another.
 */
#include "ktfilefinder.h"

#include "clock_time.h"
#include "ktfile_path.h"
#include "path_text.h"

namespace {

// The calendar counts years from 1900 and months from 0, so 100 and 0 become 2000 and 1. If the
// breakdown fails, a default KTSystemTime is returned.
KTSystemTime UtcSystemTime(int64_t seconds) {
  KTSystemTime time;
  platform::CalendarTime calendar;
  if (!platform::BreakDownTime(seconds, false, &calendar)) return time;
  time.year = static_cast<uint16_t>(calendar.yearSince1900 + 1900);
  time.month = static_cast<uint16_t>(calendar.month + 1);
  time.dayOfWeek = static_cast<uint16_t>(calendar.dayOfWeek);
  time.day = static_cast<uint16_t>(calendar.day);
  time.hour = static_cast<uint16_t>(calendar.hour);
  time.minute = static_cast<uint16_t>(calendar.minute);
  time.second = static_cast<uint16_t>(calendar.second);
  return time;
}

}  // namespace

CKTFileFinder::CKTFileFinder(const CKTString& folder, const CKTString& pattern, int option)
    : folder_(folder), pattern_(pattern), option_(option) {
  folder_.TrimRight(u"\\");
  folder_.TrimRight(u"/");
}

CKTFileFinder::~CKTFileFinder() { listing_.Close(); }

bool CKTFileFinder::StartSearch() {
  std::string search = PathToUtf8(folder_) + "/" + PathToUtf8(pattern_);
  // The pattern may carry folders of its own; only its last part is a wildcard.
  size_t slash = search.rfind('/');
  std::string folder = search.substr(0, slash);
  std::string wildcard = search.substr(slash + 1);
  // A folder of "/" was trimmed to nothing by the constructor, so the root is put back here.
  if (folder.empty()) folder = "/";
  return listing_.Open(folder, wildcard);
}

bool CKTFileFinder::FindNext(KTFileFinderEntry* entry) {
  if (!started_) {
    // Set before the attempt, so a folder that cannot be opened is not tried again.
    started_ = true;
    if (!StartSearch()) return false;
  }
  if (!listing_.IsOpen() || !listing_.Next(&current_)) return false;
  // The entry's name points into this member, which the next call overwrites.
  currentName_ = platform::Utf8ToUtf16(current_.name.data(), current_.name.size());
  if (entry != nullptr) {
    entry->name = currentName_.c_str();
    entry->flags = (!currentName_.empty() && currentName_[0] != u'.') ? kEntryNamed : 0;
    if (current_.isDirectory) entry->flags |= kEntryDirectory;
    entry->size = current_.isDirectory ? 0 : static_cast<uint32_t>(current_.size & 0xFFFFFFFF);
    entry->lastWrite = UtcSystemTime(current_.modifySeconds);
  }
  return true;
}

bool CKTFileFinder::FindNextFile(KTFileFinderEntry* entry) {
  KTFileFinderEntry candidate;
  while (FindNext(&candidate)) {
    if (IsNamedEntry(candidate) && !IsDirectoryEntry(candidate)) {
      // The name is still valid in the copy, because the search stops at this match.
      if (entry != nullptr) *entry = candidate;
      return true;
    }
  }
  return false;
}

void CKTFileFinder::GetPath(CKTString* path, const KTFileFinderEntry* entry) const {
  if (path == nullptr) return;
  if (entry == nullptr || entry->name == nullptr) {
    path->Empty();
    return;
  }
  CKTString joined(folder_);
  joined += u"/";
  joined += entry->name;
  *path = joined;
}
