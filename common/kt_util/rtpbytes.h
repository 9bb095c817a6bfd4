#pragma once
// Big-endian stores for building RTP headers in place (used by the SRTP layer, the
// message cipher and the RTP payload code).
#include <cstdint>

void PutU8(unsigned char* address, uint8_t value);
void PutU16BE(unsigned char* address, uint16_t value);
void PutU32BE(unsigned char* address, uint32_t value);
