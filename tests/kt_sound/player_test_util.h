/*
 * Lets a test watch both ends of the audio player: the messages it sends and the samples it plays.
 * RecordingPlayer copies outgoing messages into a list, and Drainer's thread moves bytes from the
 * fake backend into a buffer. Each guards its store with its own mutex and hands out copies, so a
 * test can look while the player is still running.
 */
#pragma once
// Pieces of the audio player tests: a player whose controller messages are kept, a thread
// that drains the fake device like a sound card (faster than real time), and the Python tool.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "caplayer.h"
#include "fake_wave_backend.h"
#include "ktmsg.h"
#include "sound_test_util.h"

namespace playertest {

struct Sent {
  uint16_t code;
  std::vector<uint8_t> body;
  // Reads four bytes at offset at in the machine's byte order. A body too short for them gives 0,
  // the same as a stored zero: with 8 bytes, 4 is the last usable offset.
  int32_t I32(size_t at) const {
    int32_t value = 0;
    if (at + 4 <= body.size()) std::memcpy(&value, body.data() + at, 4);
    return value;
  }
};

class RecordingPlayer : public CClientAudioPlayer {
 public:
  // Shutdown has to run here, while lock_, sent_ and the SendToController override still exist. By
  // the time the base destructor runs they are gone.
  ~RecordingPlayer() override { Shutdown(); }
  // A negative code, the default, returns the messages of every code in sending order.
  std::vector<Sent> Messages(int code = -1) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Sent> out;
    for (const Sent& sent : sent_) {
      if (code < 0 || sent.code == code) out.push_back(sent);
    }
    return out;
  }

 protected:
  bool SendToController(CKTMSG* message) override {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.push_back({message->GetCode(), std::vector<uint8_t>(message->GetBody(),
                                                              message->GetBody() + message->GetLength())});
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<Sent> sent_;
};

// Pulls the open output in 20 ms pieces every 2 ms and keeps what it played.
class Drainer {
 public:
  // 1920 bytes are 960 samples, 20 ms of 48 kHz mono. The backend is held by reference and must
  // outlive the Drainer.
  explicit Drainer(kttest::FakeWaveBackend& fake, int pieceBytes = 1920, int pauseMs = 2)
      : fake_(fake), pieceBytes_(pieceBytes), pauseMs_(pauseMs) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::vector<uint8_t> bytes = fake_.Play(pieceBytes_);
        if (!bytes.empty()) {
          // The lock covers only the append, not Play or the sleep, so readers are not held up by
          // them.
          std::lock_guard<std::mutex> guard(lock_);
          played_.insert(played_.end(), bytes.begin(), bytes.end());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
      }
    });
  }
  ~Drainer() { Stop(); }
  // Can be called again, as the destructor does after an explicit Stop, because a joined thread is
  // no longer joinable.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<int16_t> Samples() {
    std::lock_guard<std::mutex> guard(lock_);
    // An odd last byte is dropped.
    std::vector<int16_t> samples(played_.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), played_.data(), samples.size() * 2);
    return samples;
  }
  size_t NonZero() {
    std::vector<int16_t> samples = Samples();
    return static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }));
  }

 private:
  kttest::FakeWaveBackend& fake_;
  int pieceBytes_;
  int pauseMs_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<uint8_t> played_;
  std::thread thread_;
};

inline std::string Tools(const std::vector<std::string>& args) {
  return soundtest::Tool("oracles/player_tools.py", args);
}

// Samples from the first non-zero one on.
inline std::vector<int16_t> FromFirstSound(const std::vector<int16_t>& samples) {
  auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
  return std::vector<int16_t>(first, samples.end());
}

}  // namespace playertest
