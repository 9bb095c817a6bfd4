// Sound and pictures of a media playback surface in the viewer's main window stay
// together, measured where they leave the program: SDL's disk audio driver writes the
// sound into a FIFO that a thread drains at the device's byte rate like a sound card (each
// sample dated by that card's clock), and the window's before-swap hook reads back each
// frame's centre pixel, stamped with the monotonic clock. The file has a 100 ms flash and
// a 1000 Hz beep at the start of every second. Each beep must come between 90 ms before and
// 185 ms after its flash (ITU-R BT.1359 acceptability), their median inside the
// detectability window (45 ms before, 125 ms after), and the offsets must not drift
// (fitted slope under 2 ms/s). A 2 s pause gives silence (the disk driver writes silence
// while the device is paused) and no picture change; the beeps go on in sync after it.
#include <GL/glew.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av_sync_check.h"
#include "caplayer.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "mainwnd.h"
#include "media_files.h"
#include "render_pass.h"
#include "shell_services.h"
#include "surf_media_playback.h"
#include "viewer_test_env.h"
#include "window_events.h"

using namespace mediatest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSeconds = 20;
// The format the surface opens its output at: 48 kHz, mono, 16 bit.
constexpr int kRate = 48000;
constexpr size_t kFrameBytes = 2;
constexpr double kBytesPerSecond = static_cast<double>(kRate) * kFrameBytes;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The FIFO's reader stands in for a sound card: it consumes at the device's byte rate on a
// fixed schedule from its first byte, so the stream it keeps is what the card played, one
// byte per 1/rate second. SDL's disk driver paces itself by sleeping after each write; those
// sleeps run long under load, and a reader that took each write as it came would hear the
// sound fall behind the wall clock though the viewer kept in step. With no delay the driver
// writes as soon as the pipe has room, and a one-page pipe keeps it just ahead of the card.
class FifoReader {
 public:
  FifoReader(const std::string& path, Clock::time_point start, double bytesPerSecond, size_t frameBytes)
      : path_(path), start_(start), bytesPerSecond_(bytesPerSecond), frameBytes_(frameBytes) {
    thread_ = std::thread([this] { Run(); });
  }
  ~FifoReader() { Join(); }
  // Call once the device is closed. A reader still waiting for a writer (the device never
  // opened) is let go by a writer that opens and closes at once.
  void Join() {
    if (!thread_.joinable()) return;
    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
  }
  // The least-squares line time = a + b * byte through the end of every read, a cross-check
  // of the rate the device was opened at.
  void Fit(double* a, double* b) {
    std::lock_guard<std::mutex> guard(lock_);
    double mx = 0, my = 0;
    for (const Read& r : reads_) mx += r.end, my += r.at;
    mx /= reads_.size();
    my /= reads_.size();
    double sxy = 0, sxx = 0;
    for (const Read& r : reads_) sxy += (r.end - mx) * (r.at - my), sxx += (r.end - mx) * (r.end - mx);
    *b = sxx > 0 ? sxy / sxx : 0;
    *a = my - *b * mx;
  }
  // The time the card played a byte of the kept stream.
  double DateOf(double byte) {
    std::lock_guard<std::mutex> guard(lock_);
    return first_ + byte / bytesPerSecond_;
  }
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
  }
  size_t ReadCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return reads_.size();
  }
  size_t UnderrunBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return underrun_;
  }

 private:
  struct Read {
    double end;
    double at;
  };
  void Run() {
    // The pipe is shrunk before the writer can fill it: a reader opened without waiting holds
    // the pipe while the waiting one blocks for the writer.
    const int holder = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (holder < 0) return;
    fcntl(holder, F_SETPIPE_SZ, 4096);
    const int fd = open(path_.c_str(), O_RDONLY);
    close(holder);
    if (fd < 0) return;
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, -1) <= 0 || !(wait.revents & POLLIN)) {
      close(fd);
      return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const Clock::time_point first = Clock::now();
    {
      std::lock_guard<std::mutex> guard(lock_);
      first_ = std::chrono::duration<double>(first - start_).count();
    }
    // A late tick is made up from what the writer queued; a shortfall beyond this slack is
    // the writer's underrun, played as silence while the card's clock moves on.
    const size_t slack = static_cast<size_t>(bytesPerSecond_ * 0.05) / frameBytes_ * frameBytes_;
    std::vector<uint8_t> buffer(65536);
    size_t played = 0;
    bool writing = true;
    for (int64_t tick = 1; writing; ++tick) {
      std::this_thread::sleep_until(first + std::chrono::milliseconds(5 * tick));
      const double elapsed = std::chrono::duration<double>(Clock::now() - first).count();
      const size_t due = static_cast<size_t>(elapsed * bytesPerSecond_) / frameBytes_ * frameBytes_;
      size_t taken = 0;
      while (played + taken < due) {
        const ssize_t got = read(fd, buffer.data() + taken, std::min(buffer.size() - taken, due - played - taken));
        if (got == 0) writing = false;
        if (got <= 0) break;
        taken += static_cast<size_t>(got);
        if (taken == buffer.size()) break;
      }
      std::lock_guard<std::mutex> guard(lock_);
      bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(taken));
      played += taken;
      if (taken > 0) reads_.push_back({static_cast<double>(played), Since(start_)});
      if (writing && played + slack < due) {
        const size_t silence = (due - slack - played) / frameBytes_ * frameBytes_;
        bytes_.insert(bytes_.end(), silence, 0);
        played += silence;
        underrun_ += silence;
      }
    }
    close(fd);
  }

  std::string path_;
  Clock::time_point start_;
  double bytesPerSecond_;
  size_t frameBytes_;
  std::mutex lock_;
  double first_ = 0;
  size_t underrun_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<Read> reads_;
  std::thread thread_;
};

void Act(CSurfMediaPlayback* media, int action) {
  CKTMSG msg(0, 20185, 0, 0);
  msg.WriteI32(CSurfMediaPlayback::kCommandAction);
  msg.WriteI32(action);
  msg.Rewind();
  media->OnCommand(&msg);
}

TEST(ViewerAVSync, BeepsFollowTheirFlashesAtTheOutputsAlsoAfterAPause) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make(
      "sync.mp4", {"-f", "lavfi", "-i",
                   "color=c=black:s=320x240:r=30,geq=lum='if(lt(mod(T,1),0.1),235,16)':cb=128:cr=128",
                   "-f", "lavfi", "-i",
                   "aevalsrc='if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)':s=48000", "-t",
                   std::to_string(kSeconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                   "-shortest"}));
  kttest::TempDir work;
  const std::string fifo = work.File("played.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  viewertest::PrepareViewerTest();
  std::string error;
  ASSERT_TRUE(platform::InitVideo(&error)) << error;
  const Clock::time_point start = Clock::now();
  FifoReader reader(fifo, start, kBytesPerSecond, kFrameBytes);
  {
    auto store = std::make_unique<CGraphicStore>();
    auto player = std::make_unique<CClientAudioPlayer>();
    SetClientAudioPlayer(player.get());
    const CKTRect rect(0, 0, 320, 240);
    auto wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
    ASSERT_TRUE(wnd->RegisterWindowClass());
    wnd->ShowMainWindow();
    ASSERT_TRUE(wnd->InitOpenGL());
    auto* media = new CSurfMediaPlayback(wnd.get(), 60, rect, rect);
    {
      CKTMSG config(0, 20114, 0, 0);
      config.WriteI32(0);
      config.WriteString(CKTString(files.Path("sync.mp4").c_str()));
      config.WriteI32(100);
      config.WriteI32(0);
      config.Rewind();
      media->ReadConfig(&config, 0);
      CKTLock lock(wnd->GetTreeLock());
      wnd->AddChild(media);
    }
    // The centre pixel's brightness of each frame, at the time it was read back, with the
    // stream time of the picture the surface had shown when the frame was drawn.
    struct Frame {
      double at;
      int luma;
      int64_t streamUs;
    };
    std::vector<Frame> frames;
    CSurfMediaPlayback::ShownPicture drawing;
    int width = 0, height = 0;
    wnd->GetGLWindow()->GetDrawableSize(&width, &height);
    wnd->SetBeforeSwapHook([&] {
      uint8_t rgba[4] = {0, 0, 0, 0};
      glReadBuffer(GL_BACK);
      glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
      frames.push_back({Since(start), rgba[1], drawing.count > 0 ? drawing.streamUs : -1});
    });
    Act(media, CSurfMediaPlayback::kActionPlay);
    double pauseAt = 0, resumeAt = 0;
    size_t framesAtPause = 0;
    int lumaAtPause = -1;
    bool changedWhilePaused = false;
    const Clock::time_point end = start + std::chrono::seconds(kSeconds + 20);
    CRenderPass pass;
    pass.stencilOwner = wnd.get();
    int drawnCount = -1;
    Clock::time_point drawnAt;
    while (Clock::now() < end && (media->GetFlags() != 0 || media->IsPlaybackRunning())) {
      // Drawn once the surface has shown a new picture, as the viewer redraws on the
      // surface's invalidation, and at least every 20 ms (the pause shows no change). A loop
      // that drew all the time would take the processor the decoder needs on a loaded machine.
      const CSurfMediaPlayback::ShownPicture picture = media->GetShownPicture();
      if (picture.count != drawnCount || Clock::now() - drawnAt > std::chrono::milliseconds(20)) {
        drawing = picture;
        drawnCount = picture.count;
        drawnAt = Clock::now();
        wnd->SetStateFlags(wnd->GetStateFlags() | MainWndState::kRedraw);
        wnd->Render(&pass);
      }
      const double now = Since(start);
      const double shown = media->GetShownMicroseconds() / 1e6;
      if (pauseAt == 0 && shown > 3.5) {
        Act(media, CSurfMediaPlayback::kActionPause);
        pauseAt = Since(start);
      }
      if (pauseAt > 0 && resumeAt == 0 && framesAtPause == 0 && now > pauseAt + 0.3 && !frames.empty()) {
        framesAtPause = frames.size();
        lumaAtPause = frames.back().luma;
      }
      if (framesAtPause > 0 && resumeAt == 0 && frames.back().luma != lumaAtPause) changedWhilePaused = true;
      if (pauseAt > 0 && resumeAt == 0 && now > pauseAt + 2.0) {
        Act(media, CSurfMediaPlayback::kActionPlay);
        resumeAt = Since(start);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(resumeAt, 0) << "the playback ended before the pause";
    EXPECT_FALSE(changedWhilePaused) << "no picture change while paused";
    {
      CKTLock lock(wnd->GetTreeLock());
      wnd->RemoveChild(media);
    }
    delete media;
    wnd->CloseWindow();
    SetClientAudioPlayer(nullptr);
    // Closing the device closes the FIFO: the reader sees its end.
    player.reset();
    reader.Join();
    store.reset();

    ASSERT_GT(reader.ReadCount(), 100u);
    double a = 0, b = 0;
    reader.Fit(&a, &b);
    const std::vector<uint8_t> bytes = reader.Bytes();
    // The reads keep the card's pace unless the writer fell short: a rate far off it means
    // the device was opened at another format.
    EXPECT_NEAR(1.0 / b, kBytesPerSecond, kBytesPerSecond * 0.05) << "bytes per second read";
    const size_t frameBytes = kFrameBytes;
    const size_t count = bytes.size() / frameBytes;
    auto sampleAt = [&](size_t i) {
      int16_t s = 0;
      std::memcpy(&s, bytes.data() + i * frameBytes, 2);
      return s;
    };
    auto dateOf = [&](size_t i) { return reader.DateOf(static_cast<double>(i * frameBytes)); };
    // Beeps: the first loud sample after 200 ms of quiet.
    std::vector<double> onsets;
    size_t quiet = 0;
    size_t loudWhilePaused = 0;
    for (size_t i = 0; i < count; ++i) {
      const bool loud = std::abs(sampleAt(i)) >= 1000;
      if (loud && dateOf(i) > pauseAt + 0.3 && dateOf(i) < resumeAt) ++loudWhilePaused;
      if (!loud) {
        ++quiet;
        continue;
      }
      if (quiet >= kRate / 5) onsets.push_back(dateOf(i));
      quiet = 0;
    }
    EXPECT_EQ(loudWhilePaused, 0u) << "silence while paused";
    // Flashes: the first frame of each second that drew one of its flash pictures, which
    // the output must show bright. A loaded machine may draw only a later picture of the
    // flash: the flash then left as much earlier as that picture's stream time is past the
    // second's start.
    std::vector<double> flashes;
    int darkFlashes = 0;
    int lastSecond = -1;
    for (const Frame& f : frames) {
      if (f.streamUs < 0) continue;
      const double shown = f.streamUs / 1e6;
      const int second = static_cast<int>(std::floor(shown + 1e-3));
      if (second <= lastSecond || shown - second >= 0.1 - 1e-3) continue;
      if (f.luma > 128) {
        lastSecond = second;
        flashes.push_back(f.at - std::max(0.0, shown - second));
      } else if (shown - second < 0.05) {
        // The frame may hold the picture after the one reported (decoded, not yet counted):
        // only the flash's first two pictures have a flash picture after them.
        lastSecond = second;
        ++darkFlashes;
      }
    }
    EXPECT_EQ(darkFlashes, 0) << "flash pictures drawn dark at the output";
    ASSERT_GE(flashes.size(), static_cast<size_t>(kSeconds - 2)) << "flashes seen";
    const std::string text = avsync::CheckBeepOffsets(flashes, onsets);
    RecordProperty("offsets_ms", text);
    std::printf("beep - flash offsets at the outputs (ms): %s\n", text.c_str());
    std::printf("underrun at the card: %.1f ms\n", static_cast<double>(reader.UnderrunBytes()) / kBytesPerSecond * 1000.0);
  }
}

}  // namespace
