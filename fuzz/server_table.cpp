// Arbitrary bytes as the body of the controller's relay server table (20300, 2184 bytes;
// a shorter body is padded with zeros as the dispatcher's copy is), installed and read back.
// Each slot the relay code would try (count, clamped to the slots) is then turned into its
// destination as the connection code does. Reading the table alone has no branch, so
// without that step the fuzzer finds nothing to grow on.
// Invariants: the table read back is the image's fields (count, active, 16 address
// records), every address record written again gives the same 136 bytes, and a slot
// gives a destination exactly when it holds a whole IPv4 image.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_quiet.h"
#include "stun_bytes.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "stun_records.h"
#include "stun_transport.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzzsupport::SilenceLogAndReports(), true);
  (void)quiet;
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
  const int slots = table.count < 0 ? 0 : (table.count > kSTUNTableSlots ? kSTUNTableSlots : table.count);
  for (int i = 0; i < slots; ++i) {
    const STUNAddressRecord& record = table.servers[i];
    uint32_t ip = 0;
    uint16_t port = 0;
    const bool whole = record.length >= kSTUNAddrImageBytes && STUN_LoadU16(record.address) == kSTUNFamilyIPv4;
    Check(STUN_ImageTarget(record.address, record.length, &ip, &port) == whole);
    if (whole) Check(ip == STUN_ImageAddress(record.address) && port == STUN_ImagePort(record.address));
  }
  STUN_ClearServerTable();
  return 0;
}
