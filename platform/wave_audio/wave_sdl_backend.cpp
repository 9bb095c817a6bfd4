// The SDL2 back end of the wave layer: each open direction is an SDL audio device in
// callback mode at exactly the asked format (SDL converts for the hardware).
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "wave_audio.h"

namespace platform {
namespace {

// Lends SDL audio devices to the wave layer, each opened at the caller's format and driven from
// SDL's audio thread. Counting, naming or opening devices first brings up SDL's audio subsystem,
// tried once under a lock, and the outcome, even a failure, is kept for the life of the process.
// Opening returns a heap stream that the caller deletes; while it is unpaused, SDL calls the
// static callback, which forwards the bytes to the pump with the caller's context. That context
// must live until the stream is deleted.
bool EnsureAudio() {
  static std::mutex lock;
  static int state = 0;  // 0 untried, 1 up, -1 failed
  std::lock_guard<std::mutex> guard(lock);
  if (state == 0) state = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 1 : -1;
  return state == 1;
}

class SdlStream : public WaveBackendStream {
 public:
  SdlStream(WavePump pump, void* context) : pump_(pump), context_(context) {}
  ~SdlStream() override {
    if (id_ != 0) SDL_CloseAudioDevice(id_);  // waits for a callback in progress
  }
  void SetRunning(bool running) override { SDL_PauseAudioDevice(id_, running ? 0 : 1); }

  bool Open(const char* name, bool capture, const WaveFormat& format) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = static_cast<int>(format.samplesPerSec);
    want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.channels);
    // About 20 ms per callback, a power of two as SDL prefers.
    Uint16 samples = 256;
    while (samples < format.samplesPerSec / 50 && samples < 4096) samples *= 2;
    // At 44100 Hz the target is 882 samples, so 256 doubles twice to 1024, about 23 ms. At 8000 Hz
    // the target is 160 and 256 stays, which is 32 ms.
    want.samples = samples;
    want.callback = &SdlStream::Callback;
    want.userdata = this;
    SDL_AudioSpec have;
    // The final 0 permits no deviation from `want`, so `have` needs no reading. SDL opens the
    // device paused, which gives the stopped start the interface promises.
    id_ = SDL_OpenAudioDevice(name, capture ? 1 : 0, &want, &have, 0);
    return id_ != 0;
  }

 private:
  static void SDLCALL Callback(void* userdata, Uint8* stream, int length) {
    auto* self = static_cast<SdlStream*>(userdata);
    self->pump_(self->context_, stream, length);
  }

  WavePump pump_;
  void* context_;
  SDL_AudioDeviceID id_ = 0;
};

class SdlBackend : public WaveBackend {
 public:
  int DeviceCount(WaveDirection direction) override {
    if (!EnsureAudio()) return 0;
    return SDL_GetNumAudioDevices(direction == WaveDirection::Input ? 1 : 0);
  }

  bool DeviceName(WaveDirection direction, int number, char* name, size_t nameSize) override {
    const int count = DeviceCount(direction);
    const char* text = nullptr;
    // SDL answers -1 when it cannot list devices although a default may exist, so number 0 gets a
    // made-up name.
    if (count == -1 && number == 0) {
      text = "default";
    } else if (number >= 0 && number < count) {
      text = SDL_GetAudioDeviceName(number, direction == WaveDirection::Input ? 1 : 0);
    }
    if (text == nullptr) return false;
    if (name != nullptr && nameSize > 0) {
      const size_t n = std::min(std::strlen(text), nameSize - 1);
      std::memcpy(name, text, n);
      name[n] = 0;
    }
    return true;
  }

  WaveBackendStream* Open(WaveDirection direction, int number, const WaveFormat& format,
                          WavePump pump, void* context) override {
    if (!EnsureAudio()) return nullptr;
    const bool capture = direction == WaveDirection::Input;
    const int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
    const char* name = nullptr;  // the default device
    // A number outside the list, or a count of -1, leaves `name` null and opens the default device
    // instead of failing.
    if (count > 0 && number >= 0 && number < count) {
      name = SDL_GetAudioDeviceName(number, capture ? 1 : 0);
    }
    auto* stream = new SdlStream(pump, context);
    if (!stream->Open(name, capture, format)) {
      delete stream;
      return nullptr;
    }
    return stream;
  }
};

}  // namespace

WaveBackend* SdlWaveBackend() {
  static SdlBackend backend;
  return &backend;
}

}  // namespace platform
