// Voice frames come from cameras, door stations and the controller: every decoder kind
// gets random bytes and output capacities, and must write nothing past the capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audiocodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kKinds[] = {kAudioCodecOpus, kAudioCodecMuLaw, kAudioCodecPCM16,
                               kAudioCodecALaw, kAudioCodecMuLaw16k,
                               kAudioCodecALaw16k};
  if (size < 3) return 0;
  const int kind = kKinds[data[0] % 6];
  // capacities from -8 to 16375 samples, so short, empty and negative outputs all occur
  const int capacity = static_cast<int>((data[1] | (data[2] << 8)) % 16384) - 8;
  data += 3;
  size -= 3;
  std::unique_ptr<CAudioDecoder> decoder(CreateAudioDecoder(kind));
  if (!decoder) std::abort();
  constexpr int kGuard = 64;
  const size_t room = static_cast<size_t>(capacity > 0 ? capacity : 0);
  std::vector<int16_t> out(room + kGuard, 0x5A5A);
  // the input in pieces whose lengths the input itself chooses
  size_t at = 0;
  while (at < size) {
    const size_t piece = std::min<size_t>(size - at, 1 + data[at] * 4);
    const int result = decoder->Decode(data + at, static_cast<int>(piece), out.data(), capacity);
    if (result > 0 && static_cast<size_t>(result) > room) std::abort();
    if (result < 0 && kind != kAudioCodecOpus) std::abort();
    for (size_t i = room; i < out.size(); ++i) {
      if (out[i] != 0x5A5A) std::abort();
    }
    at += piece;
  }
  return 0;
}
