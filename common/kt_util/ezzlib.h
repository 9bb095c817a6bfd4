#pragma once
// One-call zlib helpers that both programs export by name. Results are zlib's codes:
// 0 success, -3 corrupt or incomplete data, -5 destination too small.

#define KT_EXPORT __attribute__((visibility("default")))

extern "C" {

// One zlib stream at the default level; *destLength holds the room in and the stream
// length out.
KT_EXPORT int ezcompress(unsigned char* dest, unsigned long* destLength,
                         const unsigned char* source, unsigned long sourceLength);

// The same stream; the stream's reserved word is set to 1 first, which zlib ignores.
KT_EXPORT int ezcompressTS2(unsigned char* dest, unsigned long* destLength,
                            const unsigned char* source, unsigned long sourceLength);

// Inflates one zlib stream; *destLength holds the room in and the unpacked length out.
KT_EXPORT int ezuncompress(unsigned char* dest, unsigned long* destLength,
                           const unsigned char* source, unsigned long sourceLength);

}  // extern "C"
