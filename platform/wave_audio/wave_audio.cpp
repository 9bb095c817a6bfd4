// The device logic of the wave layer: queues, completion order, the delivery thread,
// reset, pause and volume. Back ends only copy bytes through Pump.
#include "wave_audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace platform {

// Stores each field low byte first at a fixed offset, so the bytes depend neither on the host's
// byte order nor on struct padding. A rate of 16000 (0x3E80) becomes 80 3E 00 00 at offset 4.
void WriteWaveFormat(const WaveFormat& format, uint8_t out[kWaveFormatBytes]) {
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v));
    put16(at + 2, static_cast<uint16_t>(v >> 16));
  };
  put16(0, format.formatTag);
  put16(2, format.channels);
  put32(4, format.samplesPerSec);
  put32(8, format.avgBytesPerSec);
  put16(12, format.blockAlign);
  put16(14, format.bitsPerSample);
  put16(16, format.extraSize);
}

bool ReadWaveFormat(const uint8_t* bytes, size_t length, WaveFormat* format) {
  if (bytes == nullptr || format == nullptr || length < kWaveFormatBytes) return false;
  auto get16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  auto get32 = [&](size_t at) {
    return static_cast<uint32_t>(get16(at)) | (static_cast<uint32_t>(get16(at + 2)) << 16);
  };
  format->formatTag = get16(0);
  format->channels = get16(2);
  format->samplesPerSec = get32(4);
  format->avgBytesPerSec = get32(8);
  format->blockAlign = get16(12);
  format->bitsPerSample = get16(14);
  format->extraSize = get16(16);
  return true;
}

WaveFormat MakePCMFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
  WaveFormat format;
  format.formatTag = kWaveFormatPCM;
  format.channels = channels;
  format.samplesPerSec = rate;
  // The block size comes first because the byte rate is built from it: 16000 Hz, mono, 16 bits
  // gives a block of 2 bytes and 32000 bytes a second.
  format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  format.avgBytesPerSec = rate * format.blockAlign;
  format.bitsPerSample = bits;
  return format;
}

namespace {

std::atomic<WaveBackend*> g_backend{nullptr};

WaveBackend* Backend() {
  WaveBackend* backend = g_backend.load();
  return backend != nullptr ? backend : SdlWaveBackend();
}

// Volumes by device number; numbers past the table share the last entry.
constexpr int kVolumeSlots = 16;
// The low 16 bits are the first channel's gain and the high 16 bits the second's; 0xFFFF is full.
// The table belongs to the process, so a level outlives the device it was set for.
std::atomic<uint32_t> g_volumes[kVolumeSlots] = {
    {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu},
    {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu},
    {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}};

std::atomic<uint32_t>& VolumeSlot(int number) {
  return g_volumes[std::clamp(number, 0, kVolumeSlots - 1)];
}

bool FormatSupported(const WaveFormat& format) {
  return format.formatTag == kWaveFormatPCM &&
         (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
         (format.channels == 1 || format.channels == 2) && format.samplesPerSec >= 8000 &&
         format.samplesPerSec <= 48000 &&
         format.blockAlign == format.channels * format.bitsPerSample / 8;
}

// How long a reset waits for its callbacks before giving up on a callback that blocks.
constexpr auto kResetDeliveryWait = std::chrono::seconds(5);

}  // namespace

// One open device. Queue links the caller's headers into a list, Pump fills or drains them when
// the back end asks, and Complete moves finished ones to a second list, from which the device's
// own thread calls the callback. lock_ guards both lists and the backlog, and is not held during a
// callback. Headers and their data stay the caller's; the device only links them.
class WaveDevice {
 public:
  WaveDevice(WaveDirection direction, int number, const WaveFormat& format,
             WaveCallback callback, void* instance)
      : direction_(direction), number_(number), format_(format), callback_(callback),
        instance_(instance) {
    if (direction_ == WaveDirection::Input) {
      // From the rate and block (checked at open), not the caller's own byte rate.
      const uint32_t align = std::max<uint32_t>(1, format_.blockAlign);
      const uint64_t bytes = static_cast<uint64_t>(format_.samplesPerSec) * align * kWaveInputBacklogMs / 1000;
      backlog_.resize(static_cast<size_t>(bytes - bytes % align));
    }
  }

  bool Start(WaveBackend* backend) {
    backend_ = backend;
    // The thread starts before the stream, so a header finished by an early Pump has someone to
    // deliver it.
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), direction_ == WaveDirection::Output ? "WaveOut" : "WaveIn");
      DeliveryLoop();
    });
    stream_.reset(backend->Open(direction_, number_, format_, &WaveDevice::PumpEntry, this));
    // Without a stream the thread must be joined here: destroying a joinable std::thread ends the
    // process.
    if (!stream_) {
      StopThread();
      return false;
    }
    if (direction_ == WaveDirection::Output) stream_->SetRunning(true);
    return true;
  }

  int Queue(WaveHeader* header) {
    if (header == nullptr || header->data == nullptr) return kWaveBadParam;
    std::lock_guard<std::mutex> guard(lock_);
    if ((header->flags & kWaveHeaderPrepared) == 0) return kWaveUnprepared;
    if ((header->flags & kWaveHeaderInQueue) != 0) return kWaveStillPlaying;
    if (direction_ == WaveDirection::Input && header->bufferLength == 0) return kWaveBadParam;
    // Flags change only after the checks above, so a refused header is left as it was.
    header->flags = (header->flags & ~kWaveHeaderDone) | kWaveHeaderInQueue;
    header->next = nullptr;
    if (direction_ == WaveDirection::Input) {
      header->bytesRecorded = 0;
      header->lostBefore = 0;
    }
    if (header->bufferLength == 0) {
      Complete(header);  // nothing to play
      return kWaveOk;
    }
    if (queueTail_ != nullptr) {
      queueTail_->next = header;
    } else {
      queueHead_ = header;
    }
    queueTail_ = header;
    // A late reader's buffer takes what was kept for it first.
    if (direction_ == WaveDirection::Input) FillFromBacklog();
    return kWaveOk;
  }

  int SetRunning(bool running) {
    // Outside our lock: the back end holds its own lock around Pump, which takes ours.
    if (direction_ == WaveDirection::Input) {
      std::lock_guard<std::mutex> guard(lock_);
      // Set before the stream starts, so the first Pump is kept, and cleared before it stops, so a
      // late Pump adds nothing.
      recording_ = running;
    }
    stream_->SetRunning(running);
    if (!running && direction_ == WaveDirection::Input) {
      std::lock_guard<std::mutex> guard(lock_);
      // Stopping hands back a partly filled buffer with its short bytesRecorded; empty ones stay
      // queued. Input still in the backlog is kept for later buffers until Reset drops it.
      if (queueHead_ != nullptr && queueHead_->bytesRecorded > 0) Complete(PopHead());
    }
    return kWaveOk;
  }

  int Reset() {
    // Called before taking lock_, for the same lock order as in SetRunning. An output stream keeps
    // its state, paused or running.
    if (direction_ == WaveDirection::Input) stream_->SetRunning(false);
    std::unique_lock<std::mutex> guard(lock_);
    recording_ = false;
    backlogStart_ = backlogSize_ = 0;
    gaps_.clear();
    while (queueHead_ != nullptr) Complete(PopHead());
    // Both counts only grow, and headers are delivered in completion order, so once delivered_
    // reaches this target the callback of the last header finished above has returned.
    const uint64_t target = completed_;
    // Inside a callback the wait could not end, since that callback's own delivery is counted only
    // after it returns.
    if (std::this_thread::get_id() == thread_.get_id()) return kWaveOk;
    // The wait releases lock_, which the delivery thread needs between callbacks.
    delivered_cv_.wait_for(guard, kResetDeliveryWait, [&] { return delivered_ >= target; });
    return kWaveOk;
  }

  int Close() {
    // A thread cannot join itself, so closing from a callback is refused.
    if (std::this_thread::get_id() == thread_.get_id()) return kWaveRefused;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queueHead_ != nullptr) return kWaveStillPlaying;
    }
    // The stream goes first, while the delivery thread still runs to pass on what a last Pump
    // completes. StopThread then waits until the finished headers have had their callbacks.
    stream_.reset();
    StopThread();
    return kWaveOk;
  }

  bool IsOutput() const { return direction_ == WaveDirection::Output; }
  int Admit(WaveCall call) { return backend_->Admit(call); }

 private:
  static void PumpEntry(void* context, uint8_t* bytes, int length) {
    static_cast<WaveDevice*>(context)->Pump(bytes, length);
  }

  void Pump(uint8_t* bytes, int length) {
    if (length <= 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t position = 0;
    const uint32_t total = static_cast<uint32_t>(length);
    if (direction_ == WaveDirection::Output) {
      const uint32_t volume = VolumeSlot(number_).load();
      while (position < total && queueHead_ != nullptr) {
        WaveHeader* header = queueHead_;
        // One call may span headers and one header may span calls. With 1000 bytes wanted and two
        // fresh headers of 600, the first plays whole, the second gives 400, and playOffset_ stays
        // at 400 for the next call.
        uint32_t n = std::min(total - position, header->bufferLength - playOffset_);
        CopyWithVolume(bytes + position, header->data + playOffset_, n, playOffset_, volume);
        position += n;
        playOffset_ += n;
        if (playOffset_ == header->bufferLength) Complete(PopHead());
      }
      // What the queue could not supply becomes silence: unsigned 8-bit samples rest at 0x80,
      // 16-bit ones at 0.
      std::memset(bytes + position, format_.bitsPerSample == 8 ? 0x80 : 0, total - position);
    } else if (recording_) {
      // Through the backlog, so that what a late reader missed goes out first; once the
      // backlog is full the rest of this call is lost, and counted where it was lost.
      while (position < total) {
        const uint32_t room = static_cast<uint32_t>(backlog_.size() - backlogSize_);
        if (room == 0) {
          const uint32_t lost = total - position;
          // Where the lost bytes would have stood in the count of bytes taken: with 32000 taken
          // and 96000 kept, the gap is at 128000. While the reader takes nothing this place does
          // not move, so further losses join the same gap.
          const uint64_t at = backlogRead_ + backlogSize_;
          if (!gaps_.empty() && gaps_.back().at == at) {
            gaps_.back().bytes += lost;
          } else {
            gaps_.push_back({at, lost});
          }
          break;
        }
        const uint32_t n = std::min(total - position, room);
        PutBacklog(bytes + position, n);
        position += n;
        FillFromBacklog();
      }
    }
  }

  // Caller holds lock_. Appends to the ring of kept input (room for `n` was checked).
  void PutBacklog(const uint8_t* bytes, uint32_t n) {
    const size_t capacity = backlog_.size();
    size_t end = (backlogStart_ + backlogSize_) % capacity;
    // Wraps in two copies. With capacity 100, start 70, size 20 and n 25, writing begins at 90: 10
    // bytes go to the end and 15 to the front. Without a wrap the second copy is empty.
    const size_t first = std::min<size_t>(n, capacity - end);
    std::memcpy(backlog_.data() + end, bytes, first);
    std::memcpy(backlog_.data(), bytes + first, n - first);
    backlogSize_ += n;
  }

  // Caller holds lock_. Moves kept input into the queued buffers in order; a buffer ends
  // where a gap begins, and the one after it carries the gap's length.
  void FillFromBacklog() {
    while (queueHead_ != nullptr) {
      WaveHeader* header = queueHead_;
      if (!gaps_.empty() && gaps_.front().at == backlogRead_) {
        // Sound from before and after a gap must not share a buffer. The loop then goes round
        // again so the next buffer takes the gap; if none is queued, the gap waits for one.
        if (header->bytesRecorded > 0) {
          Complete(PopHead());
          continue;
        }
        const uint64_t lost = header->lostBefore + gaps_.front().bytes;
        header->lostBefore = static_cast<uint32_t>(std::min<uint64_t>(lost, UINT32_MAX));
        gaps_.pop_front();
      }
      if (backlogSize_ == 0) return;
      size_t n = std::min<size_t>(backlogSize_, header->bufferLength - header->bytesRecorded);
      // With 1000 bytes taken, a gap at 1600, 2000 kept and 800 free in the buffer, n drops from
      // 800 to 600; the next round sends the buffer off short. A gap here lies strictly ahead,
      // since gaps at one place are merged, so n is not zero.
      if (!gaps_.empty()) n = std::min<size_t>(n, gaps_.front().at - backlogRead_);
      const size_t capacity = backlog_.size();
      const size_t first = std::min(n, capacity - backlogStart_);
      std::memcpy(header->data + header->bytesRecorded, backlog_.data() + backlogStart_, first);
      std::memcpy(header->data + header->bytesRecorded + first, backlog_.data(), n - first);
      header->bytesRecorded += static_cast<uint32_t>(n);
      backlogStart_ = (backlogStart_ + n) % capacity;
      backlogSize_ -= n;
      backlogRead_ += n;
      if (header->bytesRecorded == header->bufferLength) Complete(PopHead());
    }
  }

  // `offset` is the byte position inside the header, which keeps the channel of each
  // sample. Headers hold whole samples; a stray odd byte is copied as it is.
  void CopyWithVolume(uint8_t* out, const uint8_t* in, uint32_t n, uint32_t offset,
                      uint32_t volume) {
    if (volume == 0xFFFFFFFFu) {
      std::memcpy(out, in, n);
      return;
    }
    const int64_t gains[2] = {volume & 0xFFFF, volume >> 16};
    const uint32_t sampleBytes = format_.bitsPerSample / 8;
    uint32_t i = 0;
    while (i < n) {
      const uint32_t at = offset + i;
      // Mono uses the first gain alone. In 16-bit stereo byte 2 gives 2 / 2 % 2 = 1, the second
      // channel; counting from the header's start keeps this right when a Pump begins mid-header.
      const int64_t gain = gains[format_.channels == 2 ? (at / sampleBytes) % 2 : 0];
      if (sampleBytes == 1) {
        // 8-bit samples swing around 128, so that is taken off before scaling: 228 at gain 32767
        // gives 100 * 32767 / 65535 = 49, stored as 177.
        out[i] = static_cast<uint8_t>((static_cast<int64_t>(in[i]) - 128) * gain / 65535 + 128);
        ++i;
      } else if (at % 2 == 0 && i + 1 < n) {
        const int16_t sample = static_cast<int16_t>(in[i] | (in[i + 1] << 8));
        // Dividing by 65535 returns the sample unchanged at full gain and cannot leave the 16-bit
        // range.
        const uint16_t scaled = static_cast<uint16_t>(static_cast<int16_t>(sample * gain / 65535));
        out[i] = static_cast<uint8_t>(scaled);
        out[i + 1] = static_cast<uint8_t>(scaled >> 8);
        i += 2;
      } else {
        out[i] = in[i];
        ++i;
      }
    }
  }

  // Caller holds lock_ and has checked that the queue is not empty. playOffset_ belongs to the
  // head alone, so it starts again at 0 for the next one.
  WaveHeader* PopHead() {
    WaveHeader* header = queueHead_;
    queueHead_ = header->next;
    if (queueHead_ == nullptr) queueTail_ = nullptr;
    header->next = nullptr;
    playOffset_ = 0;
    return header;
  }

  // Caller holds lock_.
  void Complete(WaveHeader* header) {
    // The in-queue flag goes before the callback runs, so the callback may unprepare the header or
    // queue it again.
    header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
    header->next = nullptr;
    if (doneTail_ != nullptr) {
      doneTail_->next = header;
    } else {
      doneHead_ = header;
    }
    doneTail_ = header;
    ++completed_;
    wake_.notify_one();
  }

  void DeliveryLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return doneHead_ != nullptr || stopThread_; });
      if (doneHead_ != nullptr) {
        WaveHeader* header = doneHead_;
        doneHead_ = header->next;
        if (doneHead_ == nullptr) doneTail_ = nullptr;
        header->next = nullptr;
        // Unlocked so that the callback can call back into the device. The header is unlinked by
        // now and not touched afterwards, because the callback may reuse or free it.
        guard.unlock();
        callback_(this,
                  direction_ == WaveDirection::Output ? WaveMessage::OutputDone
                                                      : WaveMessage::InputData,
                  instance_, header);
        guard.lock();
        ++delivered_;
        delivered_cv_.notify_all();
        continue;
      }
      // Reached only with the done list empty, so a stop still delivers what was finished before
      // it.
      return;
    }
  }

  void StopThread() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopThread_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  const WaveDirection direction_;
  const int number_;
  const WaveFormat format_;
  const WaveCallback callback_;
  void* const instance_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable delivered_cv_;
  WaveHeader* queueHead_ = nullptr;
  WaveHeader* queueTail_ = nullptr;
  WaveHeader* doneHead_ = nullptr;
  WaveHeader* doneTail_ = nullptr;
  // Bytes of queueHead_ already played; a pause leaves it, so a restart goes on mid-header.
  uint32_t playOffset_ = 0;
  // Input kept for a late reader: a ring, the count of bytes ever taken from it, and the
  // gaps (by that count) where input was lost because the ring was full.
  struct Gap {
    uint64_t at;
    uint64_t bytes;
  };
  std::vector<uint8_t> backlog_;
  size_t backlogStart_ = 0;
  size_t backlogSize_ = 0;
  uint64_t backlogRead_ = 0;
  std::deque<Gap> gaps_;
  bool recording_ = false;
  bool stopThread_ = false;
  uint64_t completed_ = 0;
  uint64_t delivered_ = 0;
  std::thread thread_;
  std::unique_ptr<WaveBackendStream> stream_;
  // Not owned, and used by Admit for the device's whole life, so it must outlive the device.
  WaveBackend* backend_ = nullptr;
};

// Null brings the SDL back end back. Devices already open stay with the one they were opened on.
void SetWaveBackend(WaveBackend* backend) { g_backend.store(backend); }

int WaveDeviceCount(WaveDirection direction) { return Backend()->DeviceCount(direction); }

bool WaveDeviceName(WaveDirection direction, int number, char* name, size_t nameSize) {
  return Backend()->DeviceName(direction, number, name, nameSize);
}

int WaveOpen(WaveDevice** device, WaveDirection direction, int number, const WaveFormat& format,
             WaveCallback callback, void* instance) {
  if (device == nullptr || callback == nullptr) return kWaveBadParam;
  *device = nullptr;
  WaveBackend* backend = Backend();
  if (const int refused = backend->Admit(WaveCall::Open)) return refused;
  const int count = backend->DeviceCount(direction);
  const bool exists = count == -1 ? number == 0 : (number >= 0 && number < count);
  if (!exists) return kWaveBadDevice;
  if (!FormatSupported(format)) return kWaveBadFormat;
  // Owned here until release, so a failed Start frees the device; afterwards the caller owns it
  // until WaveClose succeeds.
  auto opened = std::make_unique<WaveDevice>(direction, number, format, callback, instance);
  if (!opened->Start(backend)) return kWaveError;
  *device = opened.release();
  return kWaveOk;
}

int WavePrepare(WaveDevice* device, WaveHeader* header) {
  if (device == nullptr) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Prepare)) return refused;
  if (header == nullptr || header->data == nullptr) return kWaveBadParam;
  header->flags |= kWaveHeaderPrepared;
  return kWaveOk;
}

int WaveUnprepare(WaveDevice* device, WaveHeader* header) {
  if (device == nullptr) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Unprepare)) return refused;
  if (header == nullptr) return kWaveBadParam;
  if ((header->flags & kWaveHeaderInQueue) != 0) return kWaveStillPlaying;
  header->flags &= ~kWaveHeaderPrepared;
  return kWaveOk;
}

int WaveWrite(WaveDevice* device, WaveHeader* header) {
  if (device == nullptr || !device->IsOutput()) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Write)) return refused;
  return device->Queue(header);
}

int WaveAddBuffer(WaveDevice* device, WaveHeader* header) {
  if (device == nullptr || device->IsOutput()) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::AddBuffer)) return refused;
  return device->Queue(header);
}

int WaveStart(WaveDevice* device) {
  if (device == nullptr || device->IsOutput()) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Start)) return refused;
  return device->SetRunning(true);
}

int WaveStop(WaveDevice* device) {
  if (device == nullptr || device->IsOutput()) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Stop)) return refused;
  return device->SetRunning(false);
}

int WavePause(WaveDevice* device) {
  if (device == nullptr || !device->IsOutput()) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Pause)) return refused;
  return device->SetRunning(false);
}

int WaveRestart(WaveDevice* device) {
  if (device == nullptr || !device->IsOutput()) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Restart)) return refused;
  return device->SetRunning(true);
}

int WaveReset(WaveDevice* device) {
  if (device == nullptr) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Reset)) return refused;
  return device->Reset();
}

int WaveClose(WaveDevice* device) {
  if (device == nullptr) return kWaveBadHandle;
  if (const int refused = device->Admit(WaveCall::Close)) return refused;
  const int result = device->Close();
  // Freed only on success: after kWaveStillPlaying or kWaveRefused the handle stays valid, and
  // WaveReset empties the queue for another try.
  if (result == kWaveOk) delete device;
  return result;
}

int WaveSetVolume(int number, uint32_t volume) {
  if (const int refused = Backend()->Admit(WaveCall::SetVolume)) return refused;
  const int count = WaveDeviceCount(WaveDirection::Output);
  const bool exists = count == -1 ? number == 0 : (number >= 0 && number < count);
  if (!exists) return kWaveBadDevice;
  // Stored per number rather than per device, so it needs no open device and reaches an open one
  // at its next Pump.
  VolumeSlot(number).store(volume);
  return kWaveOk;
}

uint32_t WaveGetVolume(int number) { return VolumeSlot(number).load(); }

}  // namespace platform
