#pragma once
// IPv4 addresses and MAC addresses as text.
#include <cstdint>

#include "ktsocket.h"
#include "ktstring.h"

// Wide "%d.%d.%d.%d" from the lowest byte up.
CKTString FormatIPv4(uint32_t value);
CKTString SockAddrToText(const KTSockAddr& address);

// Up to four dot-separated decimal parts or-ed in at bit 8n; with fewer than three dots the
// last part fills the missing ones. 0 for texts shorter than 7 characters; at most 127
// characters are read.
uint32_t ParseDottedQuad(const char* text);
// At least three dots, each of the first three directly after a decimal digit.
bool IsDottedQuad(const char* text);
// "a.b.c.d" (or "a.b.c.d:port" when `port` is given) found after `prefix` in the first 31
// bytes of the text. Outputs that are null are skipped.
bool ParseIPv4After(const char* text, const char* prefix, unsigned char* a, unsigned char* b,
                    unsigned char* c, unsigned char* d, int* port);

// Narrow "%02X-%02X-%02X-%02X-%02X-%02X".
CKTString FormatMAC(const unsigned char mac[6]);
