/*
 * Stores integers into a caller's buffer, most significant byte first whatever the host's byte
 * order or the address's alignment: 0x1234 becomes 0x12, 0x34.
 */
#include "rtpbytes.h"

void PutU8(unsigned char* address, uint8_t value) { address[0] = value; }

void PutU16BE(unsigned char* address, uint16_t value) {
  address[0] = static_cast<unsigned char>(value >> 8);
  address[1] = static_cast<unsigned char>(value);
}

void PutU32BE(unsigned char* address, uint32_t value) {
  address[0] = static_cast<unsigned char>(value >> 24);
  address[1] = static_cast<unsigned char>(value >> 16);
  address[2] = static_cast<unsigned char>(value >> 8);
  address[3] = static_cast<unsigned char>(value);
}
