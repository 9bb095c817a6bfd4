#pragma once
// Reading the fixed RTP header (RFC 3550) and where its payload lies, with every length
// checked against the packet; and sequence-number order modulo 2^16.
#include <cstdint>

enum RTPHeaderResult {
  kRTPHeaderOk = 0,
  kRTPHeaderShort,          // under 12 bytes
  kRTPHeaderBadVersion,     // version not 2
  kRTPHeaderRTCP,           // second byte 200-204: an RTCP packet on the RTP port
  kRTPHeaderPastPacket,     // CSRC list or extension reaches the end of the packet
  kRTPHeaderBadPadding,     // padding count at least the packet length
};

struct RTPHeader {
  bool marker = false;
  int payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  int payloadOffset = 0;  // behind CSRC list and extension
  int payloadLength = 0;  // without padding
};

// Fills `header` only as far as the checks get; the sequence number and SSRC are valid
// for every result except kRTPHeaderShort.
RTPHeaderResult ReadRTPHeader(const unsigned char* bytes, int length, RTPHeader* header);

// Signed distance from `from` to `to` on the 16-bit sequence circle (-32768..32767).
inline int SequenceDistance(uint16_t from, uint16_t to) {
  return static_cast<int16_t>(static_cast<uint16_t>(to - from));
}

inline uint16_t GetU16BE(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t GetU32BE(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
