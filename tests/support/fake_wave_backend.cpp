/*
 * Stands in for the sound device beneath the wave layer: no audio moves until a test calls Play or
 * Capture, which run an open stream's pump directly on the calling thread. Open adds each stream
 * to streams_, its destructor takes it out again, and Find picks from that list by direction. The
 * streams share the back end's recursive lock_, which stays held while a pump runs, so a pump may
 * start, stop or destroy a stream from that same thread without deadlock.
 */
#include "fake_wave_backend.h"

#include <algorithm>
#include <cstring>

namespace kttest {

using platform::WaveDirection;

class FakeWaveBackend::Stream : public platform::WaveBackendStream {
 public:
  Stream(FakeWaveBackend* owner, WaveDirection direction, const platform::WaveFormat& format,
         platform::WavePump pump, void* context)
      : owner_(owner), direction_(direction), format_(format), pump_(pump), context_(context) {}
  // Uses the owner's lock and list, so the back end must outlive its streams.
  ~Stream() override {
    std::lock_guard<std::recursive_mutex> guard(owner_->lock_);
    auto& list = owner_->streams_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  void SetRunning(bool running) override {
    std::lock_guard<std::recursive_mutex> guard(owner_->lock_);
    running_ = running;
  }

  FakeWaveBackend* owner_;
  WaveDirection direction_;
  platform::WaveFormat format_;
  platform::WavePump pump_;
  void* context_;
  bool running_ = false;
};

FakeWaveBackend::FakeWaveBackend() {
  platform::SetWaveBackend(this);
  // The volume is kept by device number for the whole run (as a mixer keeps it); a
  // fresh back end starts at full volume, whatever an earlier test set.
  platform::WaveSetVolume(0, 0xFFFFFFFFu);
}
FakeWaveBackend::~FakeWaveBackend() { platform::SetWaveBackend(nullptr); }

void FakeWaveBackend::SetDeviceCount(WaveDirection direction, int count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  (direction == WaveDirection::Output ? outputs_ : inputs_) = count;
}

void FakeWaveBackend::Refuse(platform::WaveCall call, int result) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Stays in force for every later Admit of this call until overwritten; storing kWaveOk lifts it.
  refusals_[call] = result;
}

int FakeWaveBackend::Admit(platform::WaveCall call) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto found = refusals_.find(call);
  return found == refusals_.end() ? platform::kWaveOk : found->second;
}

int FakeWaveBackend::DeviceCount(WaveDirection direction) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return direction == WaveDirection::Output ? outputs_ : inputs_;
}

bool FakeWaveBackend::DeviceName(WaveDirection direction, int number, char* name, size_t nameSize) {
  const int count = DeviceCount(direction);
  // A count of -1 admits number 0 alone; otherwise a count of 2 admits 0 and 1, and a count of 0
  // admits none.
  if (!(count == -1 ? number == 0 : number >= 0 && number < count)) return false;
  if (name != nullptr && nameSize > 0) {
    std::strncpy(name, "fake", nameSize - 1);
    name[nameSize - 1] = 0;
  }
  return true;
}

platform::WaveBackendStream* FakeWaveBackend::Open(WaveDirection direction, int,
                                                   const platform::WaveFormat& format,
                                                   platform::WavePump pump, void* context) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (openFails_) return nullptr;
  // Counts successful opens only, as a refused one has already returned.
  ++opens_;
  auto* stream = new Stream(this, direction, format, pump, context);
  // The list only borrows the pointer: nothing here deletes a stream, not even the back end's
  // destructor.
  streams_.push_back(stream);
  return stream;
}

FakeWaveBackend::Stream* FakeWaveBackend::Find(WaveDirection direction) {
  // Searched from the back, so with two streams open in one direction the later one is used.
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
    if ((*it)->direction_ == direction) return *it;
  }
  return nullptr;
}

std::vector<uint8_t> FakeWaveBackend::Play(int bytes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Stream* stream = Find(WaveDirection::Output);
  if (stream == nullptr) return {};
  // Prefilled with silence, which is 0x80 for unsigned 8-bit samples and 0 otherwise; a stopped
  // stream returns it untouched at full length, while no stream gives an empty vector.
  std::vector<uint8_t> out(static_cast<size_t>(bytes), stream->format_.bitsPerSample == 8 ? 0x80 : 0);
  if (stream->running_) stream->pump_(stream->context_, out.data(), bytes);
  return out;
}

bool FakeWaveBackend::Capture(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Stream* stream = Find(WaveDirection::Input);
  if (stream == nullptr || !stream->running_) return false;
  // The pump takes a writable buffer, so it gets a copy and the caller's bytes stay unchanged.
  std::vector<uint8_t> copy = bytes;
  stream->pump_(stream->context_, copy.data(), static_cast<int>(copy.size()));
  return true;
}

bool FakeWaveBackend::IsOpen(WaveDirection direction) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return Find(direction) != nullptr;
}

bool FakeWaveBackend::IsRunning(WaveDirection direction) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Stream* stream = Find(direction);
  return stream != nullptr && stream->running_;
}

platform::WaveFormat FakeWaveBackend::OpenFormat(WaveDirection direction) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Stream* stream = Find(direction);
  return stream != nullptr ? stream->format_ : platform::WaveFormat();
}

}  // namespace kttest
