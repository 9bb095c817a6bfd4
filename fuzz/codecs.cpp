// Base64 text and zlib streams both come from outside (app links, the font pack): decode
// them and check that what comes back is consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base64.h"
#include "ezzlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Base64Coder coder;
  if (coder.Decode(reinterpret_cast<const char*>(data), size)) {
    // Four Base64 characters carry at most three bytes, so decoded data can never be longer than
    // its text.
    if (coder.GetDecodedLength() > size) std::abort();
    Base64Coder again;
    if (!again.Encode(coder.GetDecoded(), coder.GetDecodedLength())) std::abort();
    Base64Coder back;
    // Compares decoded bytes, not texts, since the input may spell the same bytes differently from
    // the encoder.
    if (!back.Decode(again.GetEncoded()) || back.GetDecodedLength() != coder.GetDecodedLength() ||
        std::memcmp(back.GetDecoded(), coder.GetDecoded(), coder.GetDecodedLength()) != 0) {
      std::abort();
    }
  } else if (coder.GetDecodedLength() != 0) {
    // A failed decode must leave no decoded length behind.
    std::abort();
  }

  std::vector<unsigned char> out(4096);
  // Goes in as the capacity and comes back as the number of bytes produced.
  unsigned long length = out.size();
  int result = ezuncompress(out.data(), &length, data, size);
  if (result == 0) {
    if (length > out.size()) std::abort();
    // Room for data that does not compress: 4096 bytes get 4096 + 40 + 64 = 4200.
    std::vector<unsigned char> stream(length + length / 100 + 64);
    unsigned long streamLength = stream.size();
    if (ezcompress(stream.data(), &streamLength, out.data(), length) != 0) std::abort();
    // The extra byte keeps the buffer non-empty when length is 0.
    std::vector<unsigned char> round(length + 1);
    unsigned long roundLength = round.size();
    if (ezuncompress(round.data(), &roundLength, stream.data(), streamLength) != 0 ||
        roundLength != length || std::memcmp(round.data(), out.data(), length) != 0) {
      std::abort();
    }
  } else if (result != -3 && result != -5) {
    // In zlib's numbering -3 is a data error and -5 a buffer error, the two failures accepted for
    // arbitrary input; any other code aborts.
    std::abort();
  }
  return 0;
}
