#pragma once
// An in-process wave back end: it plays and captures only when a test asks, can have no
// device, and refuses any layer call on request.
#include <map>
#include <mutex>
#include <vector>

#include "wave_audio.h"

namespace kttest {

class FakeWaveBackend : public platform::WaveBackend {
 public:
  FakeWaveBackend();  // installs itself, device 0 at full volume
  ~FakeWaveBackend() override;  // restores the default back end

  // -1 one default device, 0 none.
  void SetDeviceCount(platform::WaveDirection direction, int count);
  // The next calls of this kind answer `result` (kWaveOk stops refusing).
  void Refuse(platform::WaveCall call, int result);
  void SetOpenFails(bool fails) { openFails_ = fails; }

  // Pulls `bytes` from the open output (silence while it is paused, as SDL gives) and
  // returns them; empty when no output is open.
  std::vector<uint8_t> Play(int bytes);
  // Pushes bytes into the open input while it runs; false when none runs.
  bool Capture(const std::vector<uint8_t>& bytes);
  bool IsOpen(platform::WaveDirection direction);
  bool IsRunning(platform::WaveDirection direction);
  platform::WaveFormat OpenFormat(platform::WaveDirection direction);
  int Opens() const { return opens_; }

  int Admit(platform::WaveCall call) override;
  int DeviceCount(platform::WaveDirection direction) override;
  bool DeviceName(platform::WaveDirection direction, int number, char* name, size_t nameSize) override;
  platform::WaveBackendStream* Open(platform::WaveDirection direction, int number,
                                    const platform::WaveFormat& format, platform::WavePump pump,
                                    void* context) override;

 private:
  class Stream;
  friend class Stream;
  Stream* Find(platform::WaveDirection direction);

  std::recursive_mutex lock_;  // held around every pump, like SDL's device lock
  int outputs_ = 1;
  int inputs_ = 1;
  bool openFails_ = false;
  int opens_ = 0;
  std::map<platform::WaveCall, int> refusals_;
  std::vector<Stream*> streams_;
};

}  // namespace kttest
