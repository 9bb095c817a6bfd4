// Arbitrary bytes as the body of the controller's relay server table (20300, 2184 bytes;
// a shorter body is padded with zeros as the dispatcher's copy is), installed and read back.
// Invariants: the table read back is the image's fields (count, active, 16 address
// records), and every address record written again gives the same 136 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stun_nat.h"
#include "stun_records.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t image[kSTUNServerTableBytes] = {};
  std::memcpy(image, data, size < sizeof image ? size : sizeof image);
  STUN_SetServerTable(image);
  const STUNServerTable table = STUN_GetServerTable();
  Check(static_cast<uint32_t>(table.count) == (image[0] | image[1] << 8 | image[2] << 16 | uint32_t{image[3]} << 24));
  for (int i = 0; i < kSTUNTableSlots; ++i) {
    uint8_t again[kSTUNAddressRecordBytes];
    STUN_WriteAddressRecord(table.servers[i], again);
    Check(std::memcmp(again, image + 8 + i * kSTUNAddressRecordBytes, sizeof again) == 0);
  }
  STUN_ClearServerTable();
  return 0;
}
