// Saved files read back through the typed record readers: the first byte picks the
// order of record kinds, the rest is the file content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ktmemoryfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  uint8_t plan = data[0];
  CMemoryFile file(0, 1024, 0);
  if (!file.Write(data + 1, static_cast<int>(size - 1))) return 0;
  CKTString text;
  CKTTime time(0);
  uint32_t word = 0;
  uint16_t a = 0, b = 0, c = 0, d = 0;
  for (int step = 0; step < 64; ++step) {
    uint32_t before = file.GetPosition();
    bool ok = false;
    switch ((plan >> ((step % 4) * 2)) & 3) {
      case 0: ok = file.ReadString(&text); break;
      case 1: ok = file.ReadTime(&time, step & 1); break;
      case 2: ok = file.Read32(&word); break;
      case 3: ok = file.Read16x4(&a, &b, &c, &d); break;
    }
    uint32_t after = file.GetPosition();
    if (after > file.GetLength() || after < before) std::abort();
    if (ok && text.GetLength() > 25000) std::abort();
    if (!ok && after == before && file.HasReadOverrun()) break;
  }
  return 0;
}
