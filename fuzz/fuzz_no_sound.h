#pragma once
// A machine without sound devices: outputs open nothing and clips decode into nothing.
#include <cstddef>

#include "wave_audio.h"

namespace fuzzsupport {

class NoSoundDevices : public platform::WaveBackend {
 public:
  int DeviceCount(platform::WaveDirection) override { return 0; }
  bool DeviceName(platform::WaveDirection, int, char*, size_t) override { return false; }
  platform::WaveBackendStream* Open(platform::WaveDirection, int, const platform::WaveFormat&,
                                    platform::WavePump, void*) override {
    return nullptr;
  }
};

}  // namespace fuzzsupport
