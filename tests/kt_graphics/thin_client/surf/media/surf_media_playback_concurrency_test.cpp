// The media playback surface's threads against each other and against the controller's
// commands: reading, decoding with B-frames and the UI thread's look at the picture, while
// pause, play, stop and deletion come in mid-playback (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "caplayer.h"
#include "fake_wave_backend.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "media_files.h"
#include "player_test_util.h"
#include "surf_media_playback.h"
#include "yuv.h"

using namespace mediatest;

namespace {

std::unique_ptr<CKTMSG> Config(const std::string& source) {
  auto msg = std::make_unique<CKTMSG>(0, 20114, 0, 0);
  msg->WriteI32(0);
  msg->WriteString(CKTString(source.c_str()));
  msg->WriteI32(50);
  msg->WriteI32(0);
  msg->Rewind();
  return msg;
}

void Act(CSurfMediaPlayback* media, int action) {
  CKTMSG msg(0, 20185, 0, 0);
  msg.WriteI32(CSurfMediaPlayback::kCommandAction);
  msg.WriteI32(action);
  msg.Rewind();
  media->OnCommand(&msg);
}

bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(MediaPlaybackConcurrencyTest, CommandsAndDeletionMidPlaybackWithBFrames) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("av_bframes.mp4", Join({Video(6), Audio(6), kX264, {"-c:a", "aac"}})));
  kttest::FakeWaveBackend fake;
  CClientAudioPlayer player;
  SetClientAudioPlayer(&player);
  {
    CGraphicStore store;
    playertest::Drainer drainer(fake, 3840, 10);
    for (int round = 0; round < 2; ++round) {
      auto* media = new CSurfMediaPlayback(nullptr, 60, CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240));
      media->ReadConfig(Config(files.Path("av_bframes.mp4")).get(), 0);
      // The UI thread's side: the decoder's picture, looked at while it changes.
      std::atomic<bool> stop{false};
      std::thread ui([&] {
        while (!stop) {
          media->GetPictureCount();
          media->GetFlags();
          store.FlushDeferredDeletes();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      Act(media, CSurfMediaPlayback::kActionPlay);
      ASSERT_TRUE(WaitFor([&] { return media->GetPictureCount() > 10; }));
      Act(media, CSurfMediaPlayback::kActionPause);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Act(media, CSurfMediaPlayback::kActionPlay);
      Act(media, CSurfMediaPlayback::kActionPlay);  // a second play starts no second thread
      ASSERT_TRUE(WaitFor([&] { return media->GetPictureCount() > 30; }));
      if (round == 0) {
        Act(media, CSurfMediaPlayback::kActionStop);
        ASSERT_TRUE(WaitFor([&] { return !media->IsPlaybackRunning() && !media->IsDecodeRunning(); }));
        // A new playback replaces the decoder while the old picture may still be drawn.
        Act(media, CSurfMediaPlayback::kActionPlay);
        ASSERT_TRUE(WaitFor([&] { return media->GetPictureCount() > 50; }));
      }
      stop = true;
      ui.join();
      delete media;  // mid-playback: both threads are joined before anything is freed
    }
    drainer.Stop();
  }
  SetClientAudioPlayer(nullptr);
}

}  // namespace
