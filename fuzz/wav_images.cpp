// WAV clip images come from the controller and the resource cache: the RIFF walk gets any
// bytes, and what it accepts must lie inside the image and carry a whole format.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ktwav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::WaveFormat format;
  std::vector<uint8_t> samples;
  if (CKTWAV::ParseImage(data, size, &format, &samples)) {
    if (samples.empty() || samples.size() > size) std::abort();
  }
  CKTWAV clip(100, data, size);
  if (!clip.IsWaiting() && clip.GetLength() == 0) std::abort();
  return 0;
}
