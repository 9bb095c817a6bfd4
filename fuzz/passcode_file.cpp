// passcode.dat is read at every start: whatever the file holds, ReadPasscode gives either
// no code or exactly four digits (anything else would lock the launcher for good).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "app_data_folder.h"
#include "fuzz_scratch_folder.h"
#include "passcode_page.h"

namespace {

const std::string& DataFile() {
  static fuzzsupport::ScratchFolder folder("fuzz_passcode");
  static const std::string path = [] {
    setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
    return platform::AppDataFolder() + "/passcode.dat";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(DataFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const CKTString code = ReadPasscode();
  if (code.IsEmpty()) return 0;
  if (code.GetLength() != 4) std::abort();
  for (int i = 0; i < 4; ++i) {
    if (code.GetAt(i) < '0' || code.GetAt(i) > '9') std::abort();
  }
  return 0;
}
