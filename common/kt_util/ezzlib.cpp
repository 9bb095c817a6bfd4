/*
 * Packs or unpacks one complete zlib stream between caller-owned buffers. Both compressing entry
 * points share Compress and differ in the flag they pass; ezuncompress runs the opposite way. The
 * in/out length is rewritten on success alone, so after a failure it still holds the room the
 * caller offered. No state outlives a call.
 */
#include "ezzlib.h"

#include <climits>
#include <cstring>

#include <zlib.h>

namespace {

// zlib counts its windows in 32-bit words.
uInt ClampToWindow(unsigned long n) { return n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n); }

int Compress(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
             unsigned long sourceLength, bool markReserved) {
  // A null source passes when its length is 0; a null destination is refused even when its room is
  // 0.
  if (dest == nullptr || destLength == nullptr || (source == nullptr && sourceLength != 0)) {
    return Z_STREAM_ERROR;
  }
  if (sourceLength > UINT_MAX) return Z_STREAM_ERROR;  // one finishing call must see it all
  z_stream stream;
  // Zeroed allocator fields make zlib use its own malloc and free, so this must come before the
  // init call.
  std::memset(&stream, 0, sizeof(stream));
  if (markReserved) stream.reserved = 1;
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = static_cast<uInt>(sourceLength);
  stream.next_out = dest;
  stream.avail_out = ClampToWindow(*destLength);
  // Positive window bits select the zlib header and Adler-32 trailer, the format inflateInit
  // expects in ezuncompress.
  int result = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8,
                            Z_DEFAULT_STRATEGY);
  if (result != Z_OK) return result;
  result = deflate(&stream, Z_FINISH);
  unsigned long produced = stream.total_out;
  // Runs before the result is examined, so the internal state is released on failure too.
  deflateEnd(&stream);
  // Under Z_FINISH, Z_OK also means the output ran out before the stream was finished, so both
  // codes become "destination too small".
  if (result != Z_STREAM_END) return result == Z_OK || result == Z_BUF_ERROR ? Z_BUF_ERROR : result;
  *destLength = produced;
  return Z_OK;
}

}  // namespace

extern "C" {

int ezcompress(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
               unsigned long sourceLength) {
  return Compress(dest, destLength, source, sourceLength, false);
}

int ezcompressTS2(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                  unsigned long sourceLength) {
  return Compress(dest, destLength, source, sourceLength, true);
}

int ezuncompress(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                 unsigned long sourceLength) {
  if (dest == nullptr || destLength == nullptr || (source == nullptr && sourceLength != 0)) {
    return Z_STREAM_ERROR;
  }
  if (sourceLength > UINT_MAX) return Z_STREAM_ERROR;
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = static_cast<uInt>(sourceLength);
  int result = inflateInit(&stream);
  if (result != Z_OK) return result;
  stream.next_out = dest;
  stream.avail_out = ClampToWindow(*destLength);
  result = inflate(&stream, Z_FINISH);
  if (result == Z_BUF_ERROR && stream.avail_out == 0) {
    // The destination is full: one spare byte tells a stream that wants more room from
    // one that only lacked its trailer or ended early.
    unsigned char spare;
    unsigned long filled = stream.total_out;
    stream.next_out = &spare;
    stream.avail_out = 1;
    result = inflate(&stream, Z_FINISH);
    // With 9 bytes of room, a stream of 10 puts its last byte in the spare (10 > 9) and reports a
    // small destination. One cut off after 9 bytes adds nothing and counts as corrupt. If only the
    // trailer was outstanding, Z_STREAM_END passes through as success.
    if (stream.total_out > filled) {
      result = Z_BUF_ERROR;
    } else if (result == Z_BUF_ERROR) {
      result = Z_DATA_ERROR;
    }
  } else if (result == Z_BUF_ERROR || result == Z_NEED_DICT) {
    result = Z_DATA_ERROR;  // room was left, so the input ended before the stream did
  }
  unsigned long produced = stream.total_out;
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return result;
  *destLength = produced;
  return Z_OK;
}

}  // extern "C"
