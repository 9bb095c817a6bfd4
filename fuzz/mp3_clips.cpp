// MP3 clips come from the controller: the player's decoding thread takes any bytes (ID3
// tags, frames, garbage) and must report each clip once it is done with it.
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "caplayer.h"
#include "fuzz_no_sound.h"
#include "ktmsg.h"

namespace {

class CountingPlayer : public CClientAudioPlayer {
 public:
  ~CountingPlayer() override { Shutdown(); }
  std::atomic<int> reports{0};

 protected:
  bool SendToController(CKTMSG* message) override {
    if (message->GetCode() == kClipPlayedCode) ++reports;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::NoSoundDevices backend;
  platform::SetWaveBackend(&backend);
  // One player per input: deleting it joins the decoding thread, so nothing the thread
  // still holds while it winds down counts against the next input's leak check.
  CountingPlayer* player = new CountingPlayer();
  player->QueueClip(data, static_cast<int>(size), 0, 1, 2);
  while (player->IsDecodingClips()) std::this_thread::yield();
  const int reports = player->reports.load();
  delete player;
  if (reports != 1) std::abort();
  return 0;
}
