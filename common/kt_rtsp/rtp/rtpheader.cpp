/*
 * Narrows an RTP packet from both ends, taking padding off the tail and the CSRC list and
 * extension off the head, until only the offset and length of a non-empty payload remain.
 */
#include "rtpheader.h"

RTPHeaderResult ReadRTPHeader(const unsigned char* bytes, int length, RTPHeader* header) {
  if (bytes == nullptr || length < 12) {
    return kRTPHeaderShort;
  }
  header->marker = (bytes[1] & 0x80) != 0;
  header->payloadType = bytes[1] & 0x7F;
  header->sequence = GetU16BE(bytes + 2);
  header->timestamp = GetU32BE(bytes + 4);
  header->ssrc = GetU32BE(bytes + 8);
  if ((bytes[0] >> 6) != 2) {
    return kRTPHeaderBadVersion;
  }
  if (bytes[1] >= 200 && bytes[1] <= 204) {
    return kRTPHeaderRTCP;
  }
  int64_t end = length;
  if (bytes[0] & 0x20) {
    const int padding = bytes[length - 1];
    if (padding >= length) {
      return kRTPHeaderBadPadding;
    }
    end -= padding;
  }
  // Two CSRC entries give 12 + 8 = 20 bytes; an extension announcing 3 words then adds 4 + 12, so
  // the payload starts at byte 36.
  int64_t headerLength = 12 + 4 * static_cast<int64_t>(bytes[0] & 0x0F);
  if (bytes[0] & 0x10) {
    // The extension's own 4-byte header must lie inside the packet before its length is read.
    if (headerLength + 4 > end) {
      return kRTPHeaderPastPacket;
    }
    headerLength += 4 + 4 * static_cast<int64_t>(GetU16BE(bytes + headerLength + 2));
  }
  if (headerLength >= end) {
    return kRTPHeaderPastPacket;
  }
  header->payloadOffset = static_cast<int>(headerLength);
  header->payloadLength = static_cast<int>(end - headerLength);
  return kRTPHeaderOk;
}
