/*
 * Translates between relay packets and plain values, and turns addresses, states and opcodes into
 * text for logs. Builders fill a caller's buffer and return the number of bytes to send; those
 * that check their input return 0 when it does not fit. Readers check the length and the opcode
 * before they touch any field, and report failure through their result. Most integers are
 * little-endian, while the port inside an address image is big-endian. Formatted text lives in
 * shared buffers, so it must be used before the next call that writes the same buffer.
 */
#include "stun_packets.h"

#include <cstdio>
#include <cstring>

#include "ktreport.h"
#include "stun_bytes.h"

void STUN_MakeAddrImage(uint32_t address, uint16_t port, uint8_t image[kSTUNAddrImageBytes]) {
  std::memset(image, 0, kSTUNAddrImageBytes);
  STUN_StoreU16(image, kSTUNFamilyIPv4);
  image[2] = static_cast<uint8_t>(port >> 8);
  image[3] = static_cast<uint8_t>(port);
  STUN_StoreU32(image + 4, address);
}

uint32_t STUN_ImageAddress(const uint8_t* image) { return STUN_LoadU32(image + 4); }

uint16_t STUN_ImagePort(const uint8_t* image) { return static_cast<uint16_t>((image[2] << 8) | image[3]); }

bool STUN_ImagesEqual(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kSTUNAddrImageBytes) == 0;
}

// Tests whether the two address images of a path differ. A path with the same address in both
// halves, or one that is all zero, gives false.
bool STUN_IsAddrSet(const uint8_t path[kSTUNPathRecordBytes]) {
  return !STUN_ImagesEqual(path, path + kSTUNAddrImageBytes);
}

// The id sits in a zero-filled field of fixed width. A longer id is cut, and one that fills the
// field has no terminator behind it.
int STUN_BuildFind(uint8_t opcode, const char* systemId, uint8_t out[kSTUNFindBytes]) {
  std::memset(out, 0, kSTUNFindBytes);
  out[0] = opcode;
  size_t length = systemId ? strnlen(systemId, kSTUNSystemIdChars) : 0;
  std::memcpy(out + 1, systemId, length);
  return kSTUNFindBytes;
}

int STUN_BuildMappedRequest(int32_t value, uint8_t out[kSTUNMappedRequestBytes]) {
  out[0] = kSTUN_MappedRequest;
  STUN_StoreU32(out + 1, static_cast<uint32_t>(value));
  return kSTUNMappedRequestBytes;
}

int STUN_BuildPing(uint8_t out[kSTUNPingBytes]) {
  out[0] = kSTUN_Ping;
  STUN_StoreU32(out + 1, 0);
  return kSTUNPingBytes;
}

int STUN_BuildListVersionRequest(int32_t value, uint8_t out[kSTUNListVersionRequestBytes]) {
  out[0] = kSTUN_ListRequest;
  // Index byte 0 asks for the version and count, which is why entry requests number their entries
  // from 1.
  out[1] = 0;
  STUN_StoreU32(out + 2, static_cast<uint32_t>(value));
  return kSTUNListVersionRequestBytes;
}

// Entry 0 is requested as 1. Here the value has just its low 16 bits, unlike the 32 bits of the
// version request, so index 0 with value 1 gives 1, 1, 0 after the opcode.
int STUN_BuildListEntryRequest(int index, int32_t value, uint8_t out[kSTUNListEntryRequestBytes]) {
  out[0] = kSTUN_ListRequest;
  out[1] = static_cast<uint8_t>(index + 1);
  out[2] = static_cast<uint8_t>(value);
  out[3] = static_cast<uint8_t>(value >> 8);
  return kSTUNListEntryRequestBytes;
}

// Has no capacity to check against: the caller must provide length + kSTUNRelayWrapHeaderBytes
// bytes in out, a length that is not negative, and a payload that does not overlap out.
int STUN_BuildRelayWrap(const uint8_t destination[kSTUNAddrImageBytes], const uint8_t* payload, int length,
                        uint8_t* out) {
  out[0] = kSTUN_RelayWrap;
  std::memcpy(out + 1, destination, kSTUNAddrImageBytes);
  std::memcpy(out + kSTUNRelayWrapHeaderBytes, payload, static_cast<size_t>(length));
  return length + kSTUNRelayWrapHeaderBytes;
}

int STUN_BuildNamedMessage(const char* systemId, const uint8_t* frame, int frameLength, uint8_t* out,
                           int capacity) {
  const int headerBytes = kSTUNFindBytes + 1;
  // The sum is made in 64 bits so that a frame length near the int limit cannot wrap and pass the
  // test.
  if (frameLength < 0 || static_cast<int64_t>(frameLength) + headerBytes > capacity) return 0;
  STUN_BuildFind(kSTUN_NamedMessage, systemId, out);
  // The opcode appears twice, once at the start of the find-style header and once more directly
  // before the frame.
  out[kSTUNFindBytes] = kSTUN_NamedMessage;
  std::memcpy(out + headerBytes, frame, static_cast<size_t>(frameLength));
  return headerBytes + frameLength;
}

int STUN_BuildListRequestV2(int32_t value, uint8_t out[6]) {
  out[0] = kSTUN2_ListRequest;
  out[1] = 0;
  STUN_StoreU32(out + 2, static_cast<uint32_t>(value));
  return 6;
}

int STUN_BuildActiveQuery(const char* const* names, int count, uint8_t* out, int capacity) {
  // The count travels in one byte, and so does the length of each name; larger values are refused
  // because they would be cut to 8 bits. On a 0 result out may already hold part of the query.
  if (count < 0 || count > 255) return 0;
  karv_stun::CByteWriter writer(out, capacity);
  if (!writer.PutByte(kSTUN2_ActiveQuery) || !writer.PutByte(static_cast<uint8_t>(count))) return 0;
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr || std::strlen(names[i]) > 255 || !writer.PutString(names[i])) return 0;
  }
  return writer.GetLength();
}

// The header is '$', a zero byte and the 16-bit payload length. A payload of 300 bytes (0x012C)
// starts with 24 00 2C 01.
int STUN_BuildFrame(const uint8_t* payload, int length, uint8_t* out, int capacity) {
  if (length < 0 || length > kSTUNMaxFramePayload || capacity < length + kSTUNFrameHeaderBytes) return 0;
  out[0] = '$';
  out[1] = 0;
  STUN_StoreU16(out + 2, static_cast<uint16_t>(length));
  std::memcpy(out + kSTUNFrameHeaderBytes, payload, static_cast<size_t>(length));
  return length + kSTUNFrameHeaderBytes;
}

// Returns -1 for bytes that do not start a frame. 0 is a valid answer and means an empty payload,
// so callers must test for a negative value.
int STUN_ReadFrameHeader(const uint8_t header[kSTUNFrameHeaderBytes]) {
  if (header[0] != '$' || header[1] != 0) return -1;
  return STUN_LoadU16(header + 2);
}

// Longer replies are accepted and their extra bytes ignored. The checksum follows the opcode and
// the 16-byte image, at offset 17. Nothing is written on failure.
bool STUN_ReadMappedReply(const uint8_t* data, int length, uint8_t mapped[kSTUNAddrImageBytes],
                          uint32_t* checksum) {
  if (length < kSTUNMappedReplyBytes || data[0] != kSTUN_MappedReply) return false;
  std::memcpy(mapped, data + 1, kSTUNAddrImageBytes);
  *checksum = STUN_LoadU32(data + 17);
  return true;
}

bool STUN_ReadPingReply(const uint8_t* data, int length, uint32_t* checksum, int32_t* load) {
  // Unlike the mapped reply, the length has to match exactly.
  if (length != kSTUNPingReplyBytes || data[0] != kSTUN_Ping) return false;
  *checksum = STUN_LoadU32(data + 5);
  *load = static_cast<int32_t>(STUN_LoadU32(data + 9));
  return true;
}

bool STUN_ReadListVersionReply(const uint8_t* data, int length, uint32_t* checksum, uint32_t* count) {
  if (length < kSTUNListVersionReplyBytes || data[0] != kSTUN_ListReply) return false;
  *checksum = STUN_LoadU32(data + 1);
  *count = STUN_LoadU32(data + 5);
  return true;
}

bool STUN_ReadListEntryReply(const uint8_t* data, int length, STUNServerRecord* record) {
  if (length < kSTUNListEntryReplyBytes || data[0] != kSTUN_ListReply) return false;
  // Fields have fixed places: the 64-byte name starts at 1, the 128-byte host at 1 + 64 = 65, and
  // the port at 65 + 128 = 193.
  const uint8_t* host = data + 65;
  std::memset(record, 0, sizeof(*record));
  // The name ends at the last byte of its field; a host name may fill its field (the
  // record's spare byte ends it).
  std::memcpy(record->name, data + 1, kSTUNNameBytes - 1);
  std::memcpy(record->host, host, kSTUNHostBytes);
  record->port = STUN_LoadU16(data + 193);
  return true;
}

// Returns the number of whole entries read, and sets complete when the list was read to its end or
// to the cap. If 3 entries are announced and the data stops inside the third, the result is 2 with
// complete false. The caller's array needs room for kSTUNMaxListEntries records.
int STUN_ReadListReplyV2(const uint8_t* data, int length, uint32_t* checksum, STUNServerRecord* records,
                         bool* complete) {
  *complete = false;
  if (length < 9 || data[0] != kSTUN2_ListReply) return 0;
  karv_stun::CByteReader reader(data + 1, length - 1);
  *checksum = reader.GetInt32();
  uint32_t count = reader.GetInt32();
  if (count > kSTUNMaxListEntries) count = kSTUNMaxListEntries;
  for (uint32_t i = 0; i < count; ++i) {
    STUNServerRecord& record = records[i];
    std::memset(&record, 0, sizeof(record));
    // Fields may fill their width (64/128/32): the record's spare byte ends each.
    if (!reader.GetString(record.name, kSTUNNameBytes) ||
        !reader.GetString(record.host, kSTUNHostBytes) ||
        !reader.GetString(record.label, kSTUNLabelBytes) || reader.Remaining() < 2) {
      LogError("ERROR: Server list reply ends or overflows inside entry %d", static_cast<int>(i));
      std::memset(&record, 0, sizeof(record));
      return static_cast<int>(i);
    }
    record.port = reader.GetInt16();
  }
  *complete = true;
  return static_cast<int>(count);
}

// A name takes 1 byte when its flag is 0 and 5 bytes otherwise, as an index follows. After the
// count, the bytes 01 07 00 00 00 00 describe two names: the first flagged with index 7, the
// second not flagged. On failure the arrays may be partly filled, but count is not written.
bool STUN_ReadActiveReply(const uint8_t* data, int length, uint8_t flags[kSTUNMaxActiveNames],
                          int32_t indexes[kSTUNMaxActiveNames], int* count) {
  if (length < 2 || data[0] != kSTUN2_ActiveReply) return false;
  karv_stun::CByteReader reader(data + 1, length - 1);
  int announced = reader.GetByte();
  int names = announced > kSTUNMaxActiveNames ? kSTUNMaxActiveNames : announced;
  for (int i = 0; i < names; ++i) {
    if (reader.Remaining() < 1) {
      LogError("ERROR: Active reply ends inside name %d", i);
      return false;
    }
    flags[i] = reader.GetByte();
    indexes[i] = 0;
    if (flags[i] != 0) {
      if (reader.Remaining() < 4) {
        LogError("ERROR: Active reply ends inside name %d", i);
        return false;
      }
      indexes[i] = static_cast<int32_t>(reader.GetInt32());
    }
  }
  *count = names;
  return true;
}

bool STUN_ReadTurnGrant(const uint8_t* data, int length, uint32_t* sessionId, uint16_t* port) {
  if (length < 7 || data[0] != kSTUN_TurnGrant) return false;
  *sessionId = STUN_LoadU32(data + 1);
  *port = STUN_LoadU16(data + 5);
  return true;
}

// The expected opcode is a parameter, so one reader serves different messages that share this
// layout.
bool STUN_ReadPeerAddress(const uint8_t* data, int length, uint8_t opcode, uint8_t image[kSTUNAddrImageBytes]) {
  if (length < 1 + kSTUNAddrImageBytes || data[0] != opcode) return false;
  std::memcpy(image, data + 1, kSTUNAddrImageBytes);
  return true;
}

bool STUN_ReadRegistered(const uint8_t* data, int length, uint8_t image[kSTUNAddrImageBytes], int32_t* state) {
  // The message must hold 25 bytes although the fields read here end at 21.
  if (length < 25 || data[0] != kSTUN_Registered) return false;
  std::memcpy(image, data + 1, kSTUNAddrImageBytes);
  *state = static_cast<int32_t>(STUN_LoadU32(data + 17));
  return true;
}

const char* STUN_NetworkStateName(int state) {
  // The position in the table is the state value, so the order has to follow STUNNetworkState: 4
  // gives "Asymm NAT Detected" and 9 gives "TCP Best Route".
  static const char* const kNames[] = {
      "Initialize",       "Can't Resolve URL",       "UDP RX, OK Network Unknown",
      "UDP RX FAILED",    "Asymm NAT Detected",      "Symm NAT Detected",
      "Server Error",     "Server Error, UDP RX OK", "Port Forwarded",
      "TCP Best Route"};
  if (state < 0 || state >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return "-";
  return kNames[state];
}

// Known names are padded to 13 characters so that log columns line up.
const char* STUN_OpcodeName(int opcode) {
  switch (opcode) {
    case 0: return "ENROLL       ";
    case 1: return "ENROLL ACK   ";
    case 2: return "FIND         ";
    case 3: return "FIND ACK     ";
    case 4: return "FIND NACK    ";
    case 5: return "SENDTO       ";
    case 6: return "HELLO        ";
    case 7: return "HELLO ACK    ";
    case 8: return "BYE          ";
    case 9: return "BYE ACK      ";
    case 31: return "NO-OP        ";
    case 128: return "TX PACKET    ";
    case 129: return "TX PACKET+ACK";
    case 130: return "RX ACK       ";
    default: return "Unknown";
  }
}

namespace {

// Per-thread so log lines formatted on different threads never share a buffer.
thread_local char tFormatA[64];
thread_local char tFormatB[64];
thread_local char tFormat6[64];
char gScratchText[256];

const char* FormatInto(char* buffer, const uint8_t* image) {
  std::snprintf(buffer, 64, "%d.%d.%d.%d:%d", image[4], image[5], image[6], image[7], STUN_ImagePort(image));
  return buffer;
}

// Writes all eight groups in full without shortening runs of zeros; at most 8 x 4 digits, 7 colons
// and the terminator, 40 bytes, which fits the buffer.
const char* FormatIPv6Groups(const uint8_t* address16) {
  int used = 0;
  for (int i = 0; i < 8; ++i) {
    used += std::snprintf(tFormat6 + used, sizeof(tFormat6) - used, i ? ":%04X" : "%04X",
                          (address16[2 * i] << 8) | address16[2 * i + 1]);
  }
  return tFormat6;
}

}  // namespace

const char* STUN_FormatAddr(const uint8_t* image) { return FormatInto(tFormatA, image); }
// Uses a second buffer, so one log call can show two addresses by pairing this with
// STUN_FormatAddr.
const char* STUN_FormatAddrB(const uint8_t* image) { return FormatInto(tFormatB, image); }

const char* STUN_FormatSockAddr6(const uint8_t* address) {
  if (STUN_LoadU16(address) == kSTUNFamilyIPv4) return FormatInto(tFormat6, address);
  return FormatIPv6Groups(address + 8);  // behind family, port and flow label
}

// Takes the family from the record rather than from the image bytes. It shares its buffer with
// STUN_FormatSockAddr6, so the two cannot supply text for the same log call.
const char* STUN_FormatAddr6(const STUNAddressRecord& record) {
  if (record.family == kSTUNFamilyIPv4) return FormatInto(tFormat6, record.address);
  return FormatIPv6Groups(record.address + 8);
}

int STUN_GetAddrPort(const STUNAddressRecord& record) {
  if (record.family != kSTUNFamilyIPv4 && record.family != kSTUNFamilyIPv6) return 0;
  return STUN_LoadU16(record.address + 2);
}

void STUN_LogBanner(const char* text) {
  LogError("****************************************");
  // The text goes through "%s" so that a percent sign in it is printed and not taken as a format.
  LogError("%s", text);
  LogError("****************************************");
}

void STUN_SetScratchText(const char* text) {
  // Null is stored as an empty text, and anything beyond 255 characters is cut.
  std::snprintf(gScratchText, sizeof(gScratchText), "%s", text ? text : "");
}

const char* STUN_GetScratchText() { return gScratchText; }
