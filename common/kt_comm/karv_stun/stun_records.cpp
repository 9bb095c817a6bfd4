/*
 * Moves address and server records between structs and fixed-offset byte images, so that struct
 * padding and the extra terminator byte of each text field stay out of the images and out of the
 * checksum summed over them.
 */
#include "stun_records.h"

#include <cstring>

#include "stun_bytes.h"

namespace {

void PutI32(uint8_t* out, int32_t value) { STUN_StoreU32(out, static_cast<uint32_t>(value)); }

}  // namespace

void STUN_WriteAddressRecord(const STUNAddressRecord& record, uint8_t* image) {
  std::memcpy(image, record.address, sizeof(record.address));
  PutI32(image + 128, record.length);
  PutI32(image + 132, record.family);
}

void STUN_ReadAddressRecord(const uint8_t* image, STUNAddressRecord* record) {
  std::memcpy(record->address, image, sizeof(record->address));
  record->length = static_cast<int32_t>(STUN_LoadU32(image + 128));
  record->family = static_cast<int32_t>(STUN_LoadU32(image + 132));
}

void STUN_WriteServerRecordImage(const STUNServerRecord& record, uint8_t image[kSTUNServerRecordBytes]) {
  std::memcpy(image, record.host, kSTUNHostBytes);
  PutI32(image + 128, record.port);
  std::memcpy(image + 132, record.name, kSTUNNameBytes);
  STUN_WriteAddressRecord(record.resolved, image + 196);
  std::memcpy(image + 332, record.label, kSTUNLabelBytes);
  PutI32(image + 364, record.latency);
  PutI32(image + 368, record.load);
}

// Text fields count at full width, so stray bytes after a terminator change the sum, while latency
// and load, at 364 and 368, do not. A port of 5000 adds 136 + 19 = 155.
uint32_t STUN_ServerRecordSum(const STUNServerRecord& record) {
  uint8_t image[kSTUNServerRecordBytes];
  STUN_WriteServerRecordImage(record, image);
  uint32_t sum = 0;
  for (int i = 0; i < kSTUNChecksumBytes; ++i) sum += image[i];
  return sum;
}

void STUN_ReadServerTable(const uint8_t image[kSTUNServerTableBytes], STUNServerTable* table) {
  table->count = static_cast<int32_t>(STUN_LoadU32(image));
  table->active = static_cast<int32_t>(STUN_LoadU32(image + 4));
  // All 16 slots are read whatever count says: slot 15 starts at 8 + 15 * 136 = 2048 and ends at
  // 2184.
  for (int i = 0; i < kSTUNTableSlots; ++i) {
    STUN_ReadAddressRecord(image + 8 + i * kSTUNAddressRecordBytes, &table->servers[i]);
  }
}
