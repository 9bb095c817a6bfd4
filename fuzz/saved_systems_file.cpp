// Arbitrary bytes as mysystems.dat, loaded by the saved-systems list the way the start page
// makes it; what loaded is saved and loaded again.
// Invariants: at most 64 systems of at most 16 sub-entries; a file that did not load whole
// is kept byte for byte as mysystems.dat.bad before the save replaces it; the saved file
// loads whole as version 9 and holds the same systems.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "controller_list.h"
#include "folder_ops.h"
#include "fuzz_quiet.h"

namespace {

// The failed invariant's line goes to stderr before the abort, for the crash report.
#define Check(condition) CheckAt((condition), __LINE__)
void CheckAt(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "saved_systems_file: invariant at line %d failed\n", line);
  std::abort();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SystemImage {
  CKTString id, name, password, last;
  int32_t flags, named, login;
  std::vector<const CSavedSubEntry*> subs;
};

// Numbers compared by their bits: a NaN read from the file is saved as the same NaN.
bool SameBits(const CSavedSubEntry& a, const CSavedSubEntry& b) {
  return a.key == b.key && a.text.Compare(b.text) == 0 &&
         std::memcmp(&a.first, &b.first, sizeof a.first) == 0 &&
         std::memcmp(&a.second, &b.second, sizeof a.second) == 0 &&
         std::memcmp(&a.third, &b.third, sizeof a.third) == 0;
}

std::vector<SystemImage> ImageOf(const CControllerList& list) {
  std::vector<SystemImage> out;
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const CSavedSystemDef* s = list.GetAt(i);
    Check(s != nullptr);
    Check(s->GetSubEntryCount() >= 0 && s->GetSubEntryCount() <= CSavedSystemDef::kMaxSubEntries);
    SystemImage image{s->GetID(), s->GetName(), s->GetPassword(), s->GetLastAddress(),
                      s->GetFlags(), s->GetNamed(), s->GetLoginValue(), {}};
    for (int k = 0; k < s->GetSubEntryCount(); ++k) image.subs.push_back(s->GetSubEntry(k));
    out.push_back(image);
  }
  return out;
}

void RunOne(const uint8_t* data, size_t size) {
  const std::string path = platform::AppDataFolder() + "/" + CControllerList::kFileName;
  const std::string bad = path + CControllerList::kDamagedSuffix;
  std::remove(bad.c_str());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string input(reinterpret_cast<const char*>(data), size);

  CControllerList list;  // loads; an old version is written afresh
  Check(list.GetCount() <= CControllerList::kMaxEntries);
  Check(list.GetFileVersion() >= 0);  // a later version is kept as read, laid out as 9
  // A rewrite by the constructor kept a damaged original aside first.
  const std::string keptByConstructor = ReadAll(bad);
  const bool whole = list.Load();
  const std::vector<SystemImage> before = ImageOf(list);
  Check(list.Save());
  if (!whole) {
    Check(ReadAll(bad) == (keptByConstructor.empty() ? input : keptByConstructor));
  }

  CControllerList again;
  Check(again.Load());
  Check(again.GetFileVersion() == CControllerList::kFileVersion);
  Check(again.GetAutoConnect() == list.GetAutoConnect());
  const std::vector<SystemImage> after = ImageOf(again);
  Check(after.size() == before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    Check(after[i].id == before[i].id && after[i].name == before[i].name);
    Check(after[i].password == before[i].password && after[i].last == before[i].last);
    Check(after[i].flags == before[i].flags && after[i].named == before[i].named);
    Check(after[i].login == before[i].login && after[i].subs.size() == before[i].subs.size());
    for (size_t k = 0; k < before[i].subs.size(); ++k) Check(SameBits(*after[i].subs[k], *before[i].subs[k]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    fuzzsupport::SilenceLogAndReports();
    return true;
  }();
  (void)quiet;
  // A data folder per input, removed after it (libFuzzer leaves without running exit
  // handlers); every save syncs its file, so a memory file system keeps the runs fast.
  std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                        "/fuzz_saved_systems_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 0;
  const std::string home = pattern;
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
  RunOne(data, size);
  platform::DeleteFolderContents(home);
  platform::RemoveEmptyFolder(home);
  return 0;
}
