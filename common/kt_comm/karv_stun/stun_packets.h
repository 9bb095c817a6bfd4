#pragma once
// Relay protocol packets of both generations: opcodes, the builders of what the client
// sends and the readers of what relays answer, address images and path records, the
// version 2 '$' frame, and the name tables.
#include <cstdint>

#include "stun_records.h"

enum STUNOpcode : uint8_t {
  kSTUN_Find = 2,
  kSTUN_FindAck = 3,
  kSTUN_FindNack = 4,
  kSTUN_Hello = 6,
  kSTUN_HelloAck = 7,
  kSTUN_Bye = 8,
  kSTUN_MappedRequest = 10,
  kSTUN_MappedReply = 11,
  kSTUN_FindRelayed = 12,
  kSTUN_TurnGrant = 13,
  kSTUN_Direct = 14,
  kSTUN_ListRequest = 17,
  kSTUN_ListReply = 18,
  kSTUN_LinkParams = 22,
  kSTUN_LinkParamsAck = 23,
  kSTUN_RelayWrap = 24,
  kSTUN_NamedMessage = 31,
  kSTUN_Ping = 46,
  kSTUN_TxPacket = 128,
  kSTUN_TxPacketAck = 129,
  kSTUN_RxAck = 130,
  kSTUN_IsRegistered = 149,
  kSTUN_Registered = 150,
  kSTUN_NotRegistered = 151,
};

// Version 2 payload kinds.
constexpr uint8_t kSTUN2_ListRequest = '0';
constexpr uint8_t kSTUN2_ListReply = '1';
constexpr uint8_t kSTUN2_ActiveQuery = '4';
constexpr uint8_t kSTUN2_ActiveReply = '5';

constexpr int kSTUNSystemIdChars = 64;
constexpr int kSTUNFindBytes = 65;
constexpr int kSTUNMappedRequestBytes = 5;
constexpr int kSTUNMappedReplyBytes = 21;
constexpr int kSTUNPingBytes = 5;
constexpr int kSTUNPingReplyBytes = 25;
constexpr int kSTUNListVersionRequestBytes = 6;
constexpr int kSTUNListEntryRequestBytes = 4;
constexpr int kSTUNListVersionReplyBytes = 9;
constexpr int kSTUNListEntryReplyBytes = 195;
constexpr int kSTUNRelayWrapHeaderBytes = 17;
constexpr int kSTUNFrameHeaderBytes = 4;
constexpr int kSTUNMaxFramePayload = 508;
constexpr int kSTUNMaxListEntries = 32;
constexpr int kSTUNMaxActiveNames = 32;

// --- address images and path records ---------------------------------------------------
// IPv4 socket-address image: family 2 (LE), port in network order, four address bytes,
// eight zero bytes. `address` has its first octet in the lowest byte; `port` is host order.
void STUN_MakeAddrImage(uint32_t address, uint16_t port, uint8_t image[kSTUNAddrImageBytes]);
uint32_t STUN_ImageAddress(const uint8_t* image);
uint16_t STUN_ImagePort(const uint8_t* image);  // host order
bool STUN_ImagesEqual(const uint8_t* a, const uint8_t* b);
// True when the path record's halves differ (the path goes through a relay).
bool STUN_IsAddrSet(const uint8_t path[kSTUNPathRecordBytes]);

// --- client requests (answers the length built) -----------------------------------------
// The 65-byte id request of opcodes 2, 12, 149 (and v2 12): at most 64 id characters.
int STUN_BuildFind(uint8_t opcode, const char* systemId, uint8_t out[kSTUNFindBytes]);
int STUN_BuildMappedRequest(int32_t value, uint8_t out[kSTUNMappedRequestBytes]);
int STUN_BuildPing(uint8_t out[kSTUNPingBytes]);
int STUN_BuildListVersionRequest(int32_t value, uint8_t out[kSTUNListVersionRequestBytes]);
int STUN_BuildListEntryRequest(int index, int32_t value, uint8_t out[kSTUNListEntryRequestBytes]);
// Opcode 24, the destination image, then the payload; `out` holds length + 17 bytes.
int STUN_BuildRelayWrap(const uint8_t destination[kSTUNAddrImageBytes], const uint8_t* payload,
                        int length, uint8_t* out);
// Opcode 31: id, opcode again, then one controller message frame; 0 when it does not fit.
int STUN_BuildNamedMessage(const char* systemId, const uint8_t* frame, int frameLength, uint8_t* out,
                           int capacity);
// Version 2 payloads.
int STUN_BuildListRequestV2(int32_t value, uint8_t out[6]);
// '4' with up to 255 names (each at most 255 characters); 0 when it does not fit.
int STUN_BuildActiveQuery(const char* const* names, int count, uint8_t* out, int capacity);
// The '$' frame around a payload of at most 508 bytes; 0 when refused.
int STUN_BuildFrame(const uint8_t* payload, int length, uint8_t* out, int capacity);

// --- relay replies (false: too short or another opcode; nothing is stored then) -----------
bool STUN_ReadMappedReply(const uint8_t* data, int length, uint8_t mapped[kSTUNAddrImageBytes],
                          uint32_t* checksum);
bool STUN_ReadPingReply(const uint8_t* data, int length, uint32_t* checksum, int32_t* load);
bool STUN_ReadListVersionReply(const uint8_t* data, int length, uint32_t* checksum, uint32_t* count);
// Fills a zeroed record with name, host and port; a host that fills its whole field has
// no room for a terminator and fails the entry.
bool STUN_ReadListEntryReply(const uint8_t* data, int length, STUNServerRecord* record);
// The '1' payload: checksum, entries (at most 32 taken). Answers the number of entries
// read into `records`; a malformed entry stops the read and sets *complete to false.
int STUN_ReadListReplyV2(const uint8_t* data, int length, uint32_t* checksum, STUNServerRecord* records,
                         bool* complete);
// The '5' payload: at most 32 names are read; false when it ends inside one.
bool STUN_ReadActiveReply(const uint8_t* data, int length, uint8_t flags[kSTUNMaxActiveNames],
                          int32_t indexes[kSTUNMaxActiveNames], int* count);
// Opcode 13 (both versions): session id and port (host value as sent, little-endian).
bool STUN_ReadTurnGrant(const uint8_t* data, int length, uint32_t* sessionId, uint16_t* port);
// Opcodes 3 and 14: the peer's address image.
bool STUN_ReadPeerAddress(const uint8_t* data, int length, uint8_t opcode, uint8_t image[kSTUNAddrImageBytes]);
bool STUN_ReadRegistered(const uint8_t* data, int length, uint8_t image[kSTUNAddrImageBytes], int32_t* state);
// Reads a '$' frame header: the payload length, or -1 when the header is not one.
int STUN_ReadFrameHeader(const uint8_t header[kSTUNFrameHeaderBytes]);

// --- names and texts ----------------------------------------------------------------------
const char* STUN_NetworkStateName(int state);
const char* STUN_OpcodeName(int opcode);
// "%d.%d.%d.%d:%d" in one of two buffers, so two addresses fit one log line. The buffers
// are per thread.
const char* STUN_FormatAddr(const uint8_t* image);
const char* STUN_FormatAddrB(const uint8_t* image);
const char* STUN_FormatAddr6(const STUNAddressRecord& record);
// `address`: a socket-address image, 16 bytes for IPv4 and 24 (address at 8) for IPv6.
const char* STUN_FormatSockAddr6(const uint8_t* address);
int STUN_GetAddrPort(const STUNAddressRecord& record);
void STUN_LogBanner(const char* text);
void STUN_SetScratchText(const char* text);
const char* STUN_GetScratchText();
