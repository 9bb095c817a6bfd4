#pragma once
// Free helpers without a class of their own: numbers and bits, bounded text-to-number
// parsers, IPv4 packing and the naming hashes of saved LiDAR scans.
#include <cstdint>

class CKTString;

int AbsInt(int value);
// Floor of the square root by the bitwise method; 0 for a negative value.
int ISqrt(int value);

// Bit (bit mod 32) of one byte; bits 8 and above do not exist in a byte.
void SetBit(unsigned char* byte, int bit, bool on);
bool TestBit(const unsigned char* byte, int bit);

void StoreU32(uint32_t* out, uint32_t value);
// a | b << 8 | c << 16 | d << 24, each part cut to 8 bits.
void PackIPv4(uint32_t* out, int a, int b, int c, int d);

// Texts of more than 24 characters give 0 and are not read; the text need not be
// terminated. Hexadecimal stops at the first non-digit and saturates at 0xFFFFFFFF.
uint32_t HexToInt(const char* text, int length);
uint32_t WideHexToInt(const char16_t* text, int length);
int NarrowToIntN(const char* text, int length);
int WideToIntN(const char16_t* text, int length);

// "00-1A-2B-3C-4D-5E" (any separator): true only when six groups were read.
bool ParseMAC(const char* text, unsigned char mac[6]);
// "a.b.c.d[:port]"; the port is 80 without a colon. False for fewer than four parts or
// the address 0 (nothing stored then).
bool ParseHostPort(const char* text, uint32_t* address, uint16_t* port);

// Pearson-style 8-bit hash over the narrow form of the text.
int NameHash8(const CKTString& text);
int NameHash8(const unsigned char* bytes, int length);
// Low byte NameHash8 of the text, high byte NameHash8 of the text with every byte + 1.
int NameHash16(const CKTString& text);
int NameHash16(const unsigned char* bytes, int length);

// First 8 lower-case hexadecimal digits of MD5("karv_<name>:3526"), narrow. Names longer
// than 21 characters are refused with an empty text.
CKTString NameToId8(const char* name);
