// Cache files are read back after a restart: whatever a file holds, Load either gives a
// record of 1..999,999 bytes that the file really holds, or deletes the entry from disk
// and list. The first input byte picks the spelling of the name the scan meets.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

#include "fuzz_scratch_folder.h"
#include "resource_cache.h"

namespace {

const std::string& CacheFolder() {
  static fuzzsupport::ScratchFolder folder("fuzz_cache");
  return folder.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t hash[16] = {0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xEF};
  CResourceManager cache(CacheFolder());
  const std::string canonical = cache.MakeFileName(hash);
  const std::string name = (data[0] & 1) != 0
                               ? CacheFolder() + "/ab0102030405060708090a0b0c0d0eef.RES"
                               : canonical;
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  cache.ScanCache();
  if (cache.HasHash(hash) != (size > 1)) std::abort();
  CResourceData record;
  const bool loaded = cache.Load(hash, &record);
  struct stat info;
  const bool present = stat(canonical.c_str(), &info) == 0;
  if (loaded) {
    if (record.GetLength() < 1 || record.GetLength() > CResourceManager::kMaxResourceLength ||
        static_cast<size_t>(record.GetLength()) + 8 > size - 1 || !present ||
        !cache.HasHash(hash)) {
      std::abort();
    }
  } else if (present || cache.HasHash(hash) || record.GetLength() != 0) {
    std::abort();
  }
  platform::DeleteFolderContents(CacheFolder());
  return 0;
}
