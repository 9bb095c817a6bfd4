#pragma once
// The fixed-size records of the relay protocol: address records, server records and
// the controller's server table. They are kept as byte fields so their images (which
// enter the list checksum and travel from the controller) are written field by field.
#include <cstdint>

constexpr int kSTUNAddrImageBytes = 16;      // IPv4 socket-address image
constexpr int kSTUNPathRecordBytes = 32;     // relay half + mapped half
constexpr int kSTUNAddressRecordBytes = 136;
constexpr int kSTUNServerRecordBytes = 372;
constexpr int kSTUNChecksumBytes = 364;      // leading bytes of a server record in the checksum
constexpr int kSTUNServerTableBytes = 2184;
constexpr int kSTUNTableSlots = 16;
constexpr int kSTUNFamilyIPv4 = 2;
constexpr int kSTUNFamilyIPv6 = 23;
constexpr int32_t kSTUNNoLatency = 0x7FFF;

struct STUNAddressRecord {
  uint8_t address[128];  // socket-address image (IPv4 or IPv6)
  int32_t length;        // 0 = not resolved
  int32_t family;
};

constexpr int kSTUNHostBytes = 128;
constexpr int kSTUNNameBytes = 64;
constexpr int kSTUNLabelBytes = 32;

// The text fields hold one byte more than their image: a name that fills its field on the
// wire is kept whole and still ends in a zero here.
struct STUNServerRecord {
  char host[kSTUNHostBytes + 1];
  int32_t port;  // the v1 UDP port; v2 TCP runs at port + 2
  char name[kSTUNNameBytes + 1];
  STUNAddressRecord resolved;
  char label[kSTUNLabelBytes + 1];
  int32_t latency;
  int32_t load;
};

struct STUNServerTable {
  int32_t count;
  int32_t active;
  STUNAddressRecord servers[kSTUNTableSlots];
};

// Writes the record's 372-byte image; the first 364 bytes are what the checksum adds up.
void STUN_WriteServerRecordImage(const STUNServerRecord& record, uint8_t image[kSTUNServerRecordBytes]);
// Byte sum of the record's first 364 bytes.
uint32_t STUN_ServerRecordSum(const STUNServerRecord& record);

void STUN_ReadAddressRecord(const uint8_t* image, STUNAddressRecord* record);
void STUN_WriteAddressRecord(const STUNAddressRecord& record, uint8_t* image);
// Reads the controller's 2184-byte table.
void STUN_ReadServerTable(const uint8_t image[kSTUNServerTableBytes], STUNServerTable* table);
