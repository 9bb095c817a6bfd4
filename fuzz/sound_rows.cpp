// Arbitrary bytes as a run of controller frames (8-byte header: sink id, code, body length;
// the length is cut to what the input holds) taken by the viewer's main window: the sound
// and audio rows (clips, the sound slots and their cache look-up, the output's open with its
// format record, volumes, streams, PCM, mu-law and block data, the drain and close) and the
// viewer's clip codes (clip replay, MP3 clips queued and removed, tones). The sink id's low
// bit marks a frame as relayed. The window and what it reaches are set up by
// fuzz_viewer_window.h: the player has no device, so formats are checked but nothing plays.
// Invariants after each frame: the queue holds at most 32 copies; a slot never holds more
// than the viewer's slot limit.
#include <cstdint>

#include "fuzz_viewer_window.h"
#include "sound_rows.h"

namespace {

const uint16_t kCodes[] = {20128, 20159, 20164, 20163, 20160, 20187, 20129, 20130,
                           20139, 20141, 20142, 6004,  6006,  5013,  5014,  5067,
                           5511,  5071,  21211, 20171, 20199, 21144};

// The viewer's slot limit (mainwnd_sound.cpp).
constexpr uint32_t kMaxSlotBytes = 1000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ViewerWindow& viewer = fuzzsupport::ViewerWindow::Get("sound_rows");
  viewer.Run(data, size, kCodes, [](CMainWnd* wnd) {
    for (int slot = 0; slot < CMainWndSound::kSlots; ++slot) {
      if (wnd->HasSoundSlot(slot)) fuzzsupport::Check(wnd->SoundSlotLength(slot) <= kMaxSlotBytes);
    }
  });
  return 0;
}
