// The media playback surface's threads against each other and against the controller's
// commands: reading, decoding with B-frames and the UI thread's look at the picture, while
// pause, play, stop and deletion come in mid-playback, a pushed file that comes while the
// asking thread still runs, and configurations resent mid-playback (run under
// ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "caplayer.h"
#include "fake_wave_backend.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktthread.h"
#include "media_files.h"
#include "player_test_util.h"
#include "surf_media_playback.h"
#include "test_support.h"
#include "video_tools.h"
#include "yuv.h"

using namespace mediatest;

namespace {

std::unique_ptr<CKTMSG> Config(const std::string& source, int expected = 0) {
  auto msg = std::make_unique<CKTMSG>(0, 20114, 0, 0);
  msg->WriteI32(0);
  msg->WriteString(CKTString(source.c_str()));
  msg->WriteI32(50);
  msg->WriteI32(expected);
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

// The whole of a file in one chunk (20185, 17), as the controller pushes it.
void Chunk(CSurfMediaPlayback* media, const videotest::Bytes& bytes) {
  CKTMSG msg(0, 20185, 0, 0);
  msg.WriteI32(CSurfMediaPlayback::kCommandChunk);
  msg.WriteI32(static_cast<int>(bytes.size()));
  msg.WriteI32(static_cast<int>(bytes.size()));
  msg.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  msg.Rewind();
  media->OnCommand(&msg);
}

bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(seconds * 1000));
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

// A controller's file that is whole before the playback thread that opened its download
// has ended plays. That thread is held right after opening the download until the file has
// been taken in or the surface asks it to end (as it does to start the playback the file's
// end calls for); the chunk comes on the thread that sent play, as the session delivers both.
TEST(MediaPlaybackConcurrencyTest, AFileWholeBeforeTheAskingThreadEndsPlays) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("av_push.mp4", Join({Video(1), Audio(1), kX264, {"-c:a", "aac"}})));
  const videotest::Bytes bytes = videotest::ReadFile(files.Path("av_push.mp4"));
  ASSERT_FALSE(bytes.empty());
  kttest::TempDir dataHome;
  kttest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", dataHome.Path().c_str());
  kttest::FakeWaveBackend fake;
  CClientAudioPlayer player;
  SetClientAudioPlayer(&player);
  {
    playertest::Drainer drainer(fake, 3840, 10);
    auto* media = new CSurfMediaPlayback(nullptr, 60, CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240));
    media->ReadConfig(Config("file:/clips/av_push.mp4", static_cast<int>(bytes.size())).get(), 0);
    std::atomic<bool> opened{false};
    std::atomic<bool> taken{false};
    std::atomic<int> held{0};
    media->SetDownloadOpenedHook([&] {
      if (held++ > 0) return;
      opened = true;
      while (!taken && !CKTThread::SleepUnlessStopped(5)) {
      }
    });
    Act(media, CSurfMediaPlayback::kActionPlay);
    const bool open = WaitFor([&] { return opened.load(); });
    EXPECT_TRUE(open) << "no download was opened";
    if (open) Chunk(media, bytes);
    taken = true;
    const bool played = WaitFor([&] {
      return media->GetPictureCount() > 0 && media->GetFlags() == 0 && !media->IsPlaybackRunning();
    });
    EXPECT_TRUE(played) << "the file came whole and nothing played (" << media->GetPictureCount()
                        << " pictures)";
    EXPECT_EQ(held.load(), 1) << "the file was asked for once";
    delete media;
    drainer.Stop();
  }
  SetClientAudioPlayer(nullptr);
}

// The controller resends the configuration (another source, size and volume) while
// playbacks start and end: each playback reads the one it started with.
TEST(MediaPlaybackConcurrencyTest, ConfigurationsResentWhilePlaybacksStart) {
  kttest::TempDir dataHome;
  kttest::ScopedEnv dataHomeEnv("XDG_DATA_HOME", dataHome.Path().c_str());
  auto* media = new CSurfMediaPlayback(nullptr, 60, CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240));
  // A controller file (asked for, then the thread ends) and a missing local file (fails):
  // names of other lengths, so each resend replaces the text's storage.
  const std::string sources[] = {"file:/clips/pushed.mp4", dataHome.File("absent-with-a-longer-name.mp4")};
  media->ReadConfig(Config(sources[0]).get(), 0);
  std::atomic<bool> stop{false};
  std::thread resend([&] {
    for (int i = 0; !stop; ++i) {
      media->ReadConfig(Config(sources[i % 2], i).get(), 0);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 200; ++round) {
    Act(media, CSurfMediaPlayback::kActionPlay);
    ASSERT_TRUE(WaitFor([&] { return !media->IsPlaybackRunning(); })) << round;
  }
  stop = true;
  resend.join();
  delete media;
}

}  // namespace
