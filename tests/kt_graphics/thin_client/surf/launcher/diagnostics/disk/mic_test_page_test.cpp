// The microphone test page against the media server's real microphone: on SDL's disk
// driver an ffmpeg tone of amplitude 16,000 is captured as it is in the file and the trace
// spans half of the view's half-height (full scale 32,000); on the dummy driver the trace
// is a flat line. Deleting the page detaches it and the microphone stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_processor.h"
#include "launcher_test_util.h"
#include "media_test_pages.h"
#include "rtsp_server.h"
#include "surf_audio.h"
#include "test_support.h"

namespace {

class Recorder : public CAudioProcessor {
 public:
  void ProcessAudio(const int16_t* samples, int count, int, int) override {
    std::lock_guard<std::mutex> hold(lock);
    if (samples != nullptr && count > 0) captured.insert(captured.end(), samples, samples + count);
  }
  size_t Size() {
    std::lock_guard<std::mutex> hold(lock);
    return captured.size();
  }
  std::mutex lock;
  std::vector<int16_t> captured;
};

template <typename Pred>
bool WaitFor(Pred done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(ms));
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class MicTestPage : public launchertest::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // The capture runs on the real clock.
    platform::SetTickSource(nullptr);
  }
};

TEST_F(MicTestPage, TraceFollowsTheMicrophoneAndDeletingThePageStopsIt) {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  ASSERT_NE(driver, nullptr);
  const bool disk = std::string(driver) == "disk";
  kttest::TempDir work;
  std::vector<int16_t> file;
  if (disk) {
    const std::string tone = work.File("tone.raw");
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc=16000/32768*sin(2*PI*250*t):s=16000:d=3\" "
        "-f s16le -ac 1 -ar 16000 '" + tone + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "ffmpeg (package ffmpeg) made no tone";
    std::ifstream in(tone, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    file.resize(bytes.size() / 2);
    std::memcpy(file.data(), bytes.data(), file.size() * 2);
    ASSERT_EQ(*std::max_element(file.begin(), file.end()), 16000);
    setenv("SDL_DISKAUDIOFILE", work.File("ignored.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", tone.c_str(), 1);
  }
  CRTSPServer server;
  Recorder recorder;
  auto* page = new CLauncherMicTest(nullptr, 0, 0);
  wnd->AddChild(page);
  ASSERT_TRUE(page->IsAttached());
  EXPECT_FALSE(page->CanDelete());
  page->SetRect(0, CKTRect(0, 0, 400, 200), 0);
  page->LayoutAll();
  // Grid line i at i x h / 10.
  for (int i = 0; i < CLauncherMicTest::kGridLines; ++i) {
    EXPECT_TRUE(launchertest::RectIs(page->GetGridLine(i)->GetRect(0), 0, i * 200 / 10, 400, 1));
  }
  RenderPass(page, 0);  // the view publishes its size when drawn
  server.AddCaptureProcessor(&recorder);
  CSurfAudioFX* view = page->GetSignalView();
  // A block of the view's 200 points well inside the tone.
  std::vector<float> points;
  ASSERT_TRUE(WaitFor([&] {
    if (!view->TakeNewPoints()) return false;
    points = view->GetUploadedPoints();
    return recorder.Size() > 4000;
  }, 20000)) << "the microphone gave nothing";
  ASSERT_EQ(points.size(), 600u);
  float low = 1e9f, high = -1e9f;
  for (size_t i = 1; i < points.size(); i += 3) {
    low = std::min(low, points[i]);
    high = std::max(high, points[i]);
  }
  if (disk) {
    // 16,000 of 32,000 reach half the half-height (50 of 100 pixels) each way.
    EXPECT_NEAR(high, 150, 2);
    EXPECT_NEAR(low, 50, 2);
    // What the microphone took is the file, from its start.
    std::lock_guard<std::mutex> hold(recorder.lock);
    const size_t n = std::min(recorder.captured.size(), file.size());
    ASSERT_GT(n, 0u);
    const auto start = std::search(file.begin(), file.end(), recorder.captured.begin(),
                                   recorder.captured.begin() + std::min<size_t>(n, 64));
    ASSERT_NE(start, file.end());
    EXPECT_TRUE(std::equal(recorder.captured.begin(), recorder.captured.begin() + std::min<size_t>(n, file.end() - start), start));
  } else {
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 100);
  }
  server.RemoveCaptureProcessor(&recorder);
  EXPECT_TRUE(server.HasMicStream());
  wnd->RemoveChild(page);
  delete page;
  EXPECT_TRUE(WaitFor([&] { return !server.HasMicStream(); }, 5000));
}

}  // namespace
