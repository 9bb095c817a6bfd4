// The media playback surface in a main window with a controller session on loopback: built
// and commanded by the scripted controller's encoders, its reports (20185: 13 state, 16 file
// request) read back by the controller's decoder; the sound goes through the real audio
// player on the in-process wave back end, drained like a sound card.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caplayer.h"
#include "clip_stack.h"
#include "fake_wave_backend.h"
#include "folder_ops.h"
#include "gl_test_env.h"
#include "media_files.h"
#include "player_test_util.h"
#include "python_peer.h"
#include "render_pass.h"
#include "report_capture.h"
#include "shader_set.h"
#include "surf_media_playback.h"
#include "surf_text.h"
#include "surface_message_fixture.h"
#include "test_support.h"
#include "ui_thread.h"
#include "variant_scope.h"

using namespace mediatest;

namespace {

constexpr int kPageId = 10;
constexpr int kMediaId = 60;

std::string Hex(const std::string& json) {
  bool ok = false;
  std::string out =
      kttest::RunPythonScriptServed("tools/peers/controller/surface_config.py", {}, json, &ok);
  EXPECT_TRUE(ok) << json;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The player and its back end outlive the main window and the surfaces in it.
struct PlayerHolder {
  PlayerHolder() {
    SetClientAudioPlayer(&player);
    dataHomeEnv.emplace("XDG_DATA_HOME", dataHome.File("data").c_str());
  }
  ~PlayerHolder() {
    drainer.Stop();
    SetClientAudioPlayer(nullptr);
    dataHomeEnv.reset();
  }
  kttest::FakeWaveBackend fake;
  CClientAudioPlayer player;
  // About twice as fast as a sound card: 40 ms of sound every 20 ms.
  playertest::Drainer drainer{fake, 3840, 20};
  kttest::TempDir dataHome;
  std::optional<kttest::ScopedEnv> dataHomeEnv;
};

class MediaPlaybackTest : protected PlayerHolder, public surfmsgtest::SurfaceMessageTest {
 protected:
  void SetUp() override {
    SurfaceMessageTest::SetUp();
    RegisterMediaSurfClass();
    page = Add(&wnd, kPageId, CKTRect(0, 0, 800, 600));
  }

  CSurfMediaPlayback* AddMedia(const std::string& source, int volume, int expected, int id = kMediaId) {
    const std::string config = Hex(R"({"fn":"media_playback","args":[)" + Quoted(source) + "," +
                                   std::to_string(volume) + "," + std::to_string(expected) + "]}");
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":50,"rect0":[0,0,320,240],"rect1":[0,0,320,240],"config":")" + config + R"("}]]}])");
    auto* media = dynamic_cast<CSurfMediaPlayback*>(wnd.FindSurfById(id));
    EXPECT_NE(media, nullptr);
    return media;
  }

  void Command(const std::string& fn, const std::string& args, int id = kMediaId) {
    const std::string rest = Hex(R"({"fn":")" + fn + R"(","args":[)" + args + "]}");
    Deliver(R"([{"code":20185,"entries":[["with_rest",)" + std::to_string(id) + ",[]],[\"hex\",\"" + rest + "\"]]}]");
  }
  void Action(int action, int id = kMediaId) { Command("media_action", std::to_string(action), id); }

  // Every report line the viewer sent since the last call, as the controller decodes them.
  std::vector<std::string> Reports() {
    std::string bytes;
    unsigned char buffer[4096];
    bool ready = false;
    while (platform::PollSockets(&pair.peer, 1, false, 20, &ready) == 1 && ready) {
      const int64_t got = platform::ReceiveSome(pair.peer, buffer, sizeof(buffer));
      if (got <= 0) break;
      bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    if (bytes.empty()) return {};
    bool ok = false;
    const std::string out = kttest::RunPythonScriptServed(
        "tools/peers/controller/surface_reports.py", {}, kttest::ToHex(bytes.data(), bytes.size()), &ok);
    EXPECT_TRUE(ok) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

  // The report lines up to the first that begins with `last` (or all that came when it did
  // not come within the suite's limit): the playback's end is reported before its flags
  // clear, yet a read at that moment can still come before the line.
  std::vector<std::string> ReportsThrough(const std::string& last, int seconds = 10) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(seconds * 1000));
    for (;;) {
      for (const std::string& line : Reports()) lines.push_back(line);
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(last, 0) == 0) return std::vector<std::string>(lines.begin(), lines.begin() + i + 1);
      }
      if (std::chrono::steady_clock::now() >= end) return lines;
    }
  }

  // Waits (real time) until the playback has ended.
  bool WaitFinished(CSurfMediaPlayback* media, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
      if (media->GetFlags() == 0 && !media->IsPlaybackRunning()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static std::string State(int state, int value, int duration, int width, int height) {
    std::ostringstream line;
    line << "20185 " << kMediaId << " 13 " << state << " " << value << " " << duration << " " << width
         << " " << height;
    return line.str();
  }

  CSurf* page = nullptr;
};

// A file with video and audio: state 3 with the duration and size as ffprobe gives them,
// the pictures shown, the sound played through channel 0, state 4 at the end; the audio
// player's reports move the clock, so the playback takes about the file's length.
TEST_F(MediaPlaybackTest, PlaysALocalFileWithSoundAndReportsItsStates) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("av.mp4", Join({Video(3), Audio(3), kX264, {"-c:a", "aac"}})));
  CSurfMediaPlayback* media = AddMedia(files.Path("av.mp4"), 150, 0);
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->GetVolume(), 100) << "clamped";
  EXPECT_EQ(media->GetStatusLabel()->GetAlpha(), 0);
  const auto start = std::chrono::steady_clock::now();
  Action(CSurfMediaPlayback::kActionPlay);
  ASSERT_TRUE(WaitFinished(media));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<std::string> reports = Reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), State(3, 0, 3, 320, 240));
  EXPECT_EQ(reports.back(), State(4, 0, 3, 320, 240));
  EXPECT_GT(media->GetPictureCount(), 60) << "most of the 75 pictures";
  // 3 s of sound at 48 kHz reached the card (the drainer plays about twice as fast).
  EXPECT_GT(drainer.NonZero(), 3 * 48000 * 9 / 10);
  EXPECT_GT(seconds, 1.2) << "paced by the played sound, not as fast as it decodes";
  EXPECT_EQ(player.GetStoredCount(0), player.GetTakenCount(0)) << "nothing left behind";
}

// The configurator's context loss: the surface only forgets (the picture's textures and
// quad, whose names the new context gives to other objects); playback goes on and the next
// draw uploads the picture into new names.
TEST_F(MediaPlaybackTest, AContextLossForgetsThePictureWhilePlaybackGoesOn) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("video4.mp4", Join({Video(4), kX264})));
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  CreateShaderSet();
  auto render = [&] {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    Matrix4 projection;
    wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    CClipStack paint;
    paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
    CRenderPass pass;
    pass.stencilOwner = &wnd;
    CKTLock lock(wnd.GetTreeLock());
    wnd.Render(255, &paint, projection, &pass);
  };
  CSurfMediaPlayback* media = AddMedia(files.Path("video4.mp4"), 50, 0);
  ASSERT_NE(media, nullptr);
  Action(CSurfMediaPlayback::kActionPlay);
  auto waitPictures = [&](int count) {
    for (int i = 0; i < 400 && media->GetPictureCount() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return media->GetPictureCount() >= count;
  };
  ASSERT_TRUE(waitPictures(5));
  render();
  ASSERT_NE(media->GetPictureTexture(), -1);
  {
    CKTLock lock(wnd.GetTreeLock());
    wnd.CSurf::OnGLContextLost();
  }
  EXPECT_EQ(media->GetPictureTexture(), -1);
  {
    CKTLock lock(wnd.GetTreeLock());
    wnd.CSurf::OnGLContextRestored();
  }
  EXPECT_TRUE(media->IsPlaybackRunning()) << "playback goes on";
  ASSERT_TRUE(waitPictures(media->GetPictureCount() + 3));
  render();
  EXPECT_NE(media->GetPictureTexture(), -1) << "uploaded again";
  Action(CSurfMediaPlayback::kActionStop);
  EXPECT_TRUE(WaitFinished(media));
  page->RemoveChild(media);
  delete media;
  store.FlushDeferredDeletes();
  DeleteShaderSet();
}

// Sound that ends after 1 s of a 6 s, 30 fps video: the reader then reads the rest of the
// video at once, 128 packets ahead of the pictures shown. Each overrun drops the front and
// everything up to the next key frame (one each second), so a picture after a gap is a key
// frame's; the playback still ends with every sample played.
TEST_F(MediaPlaybackTest, AQueueOverrunDropsToTheNextKeyFrame) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make(
      "short_sound.mp4",
      {"-f", "lavfi", "-t", "6", "-i", "testsrc2=size=160x120:rate=30,format=yuv420p", "-f", "lavfi",
       "-t", "1", "-i", "sine=frequency=440:sample_rate=48000", "-c:v", "libx264", "-preset",
       "veryfast", "-bf", "0", "-x264-params", "keyint=30:min-keyint=30:scenecut=0", "-pix_fmt",
       "yuv420p", "-c:a", "aac"}));
  kttest::ReportCapture reports;
  CSurfMediaPlayback* media = AddMedia(files.Path("short_sound.mp4"), 50, 0);
  ASSERT_NE(media, nullptr);
  Action(CSurfMediaPlayback::kActionPlay);
  // The shown pictures' times with their running count, sampled far more often than the
  // 33 ms between pictures; a sample is kept only when the count did not move while the
  // time was read, so the two belong to one picture.
  std::vector<int64_t> shown;
  std::vector<int> counts;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end && !(media->GetFlags() == 0 && !media->IsPlaybackRunning())) {
    const int before = media->GetPictureCount();
    const int64_t us = media->GetShownMicroseconds();
    const int count = media->GetPictureCount();
    if (count > 0 && count == before && (shown.empty() || shown.back() != us)) {
      shown.push_back(us);
      counts.push_back(count);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(WaitFinished(media, 1)) << media->GetPictureCount() << " pictures, the last at "
                                      << (shown.empty() ? -1 : shown.back()) << " us";
  int overruns = 0;
  for (const std::string& line : reports.LogLines()) {
    overruns += line.find("Video buffer overrun!") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(overruns, 1);
  ASSERT_GE(shown.size(), 2u);
  int gaps = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_GT(shown[i], shown[i - 1]) << "pictures in order";
    // Dropped pictures leave a gap of more than three frames (100 ms) between two pictures
    // shown one after the other; where the sampling missed a shown picture (a loaded
    // machine can hold this thread that long) the gap says nothing.
    if (counts[i] != counts[i - 1] + 1 || shown[i] - shown[i - 1] <= 100000) continue;
    ++gaps;
    const int64_t intoSecond = shown[i] % 1000000;
    EXPECT_TRUE(intoSecond < 2000 || intoSecond > 998000)
        << "after the gap from " << shown[i - 1] << " us comes " << shown[i] << " us, no key frame";
  }
  EXPECT_GE(gaps, 1) << "some pictures were dropped";
  EXPECT_LT(media->GetPictureCount(), 180 - 20);
  EXPECT_EQ(player.GetStoredCount(0), player.GetTakenCount(0)) << "all the sound played";
}

// Without audio the decoding times pace the pictures, also of a variable-rate file whose
// container claims 25 fps for 15; positions come from the video times.
TEST_F(MediaPlaybackTest, VideoWithoutSoundIsPacedByItsOwnTimes) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("vfr.mkv", Join({Video(2), {"-vf", "select='not(between(mod(n,10),3,6))'",
                                                     "-fps_mode", "vfr"}, kX264})));
  ASSERT_TRUE(files.Make("video_only.mp4", Join({Video(2), kX264})));
  for (const char* name : {"vfr.mkv", "video_only.mp4"}) {
    SCOPED_TRACE(name);
    CSurfMediaPlayback* media = AddMedia(files.Path(name), 50, 0);
    ASSERT_NE(media, nullptr);
    const auto start = std::chrono::steady_clock::now();
    Action(CSurfMediaPlayback::kActionPlay);
    ASSERT_TRUE(WaitFinished(media));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 1.7);
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 3u) << testing::PrintToString(reports);
    EXPECT_EQ(reports[0], State(3, 0, 2, 320, 240));
    EXPECT_EQ(reports[1], State(3, 1, 2, 320, 240));
    EXPECT_EQ(reports[2], State(4, 0, 2, 320, 240));
    page->RemoveChild(media);
    delete media;
  }
}

// Sources that do not open end in state 1: garbage, protocols that read other files, and
// names whose last part cannot name a file.
TEST_F(MediaPlaybackTest, SourcesThatCannotPlayReportFailure) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("video_only.mp4", Join({Video(2), kX264})));
  const std::string garbage = files.Path("noise.mp4");
  videotest::WriteFile(garbage, videotest::Bytes(5000, 0x5A));
  const std::string path = files.Path("video_only.mp4");
  const std::vector<std::string> sources = {
      garbage, "concat:" + path + "|" + path, "subfile:,start,0,end,0,:" + path, "pipe:0",
      "http://host/", "http://host/..", "file:c:\\media\\.", "https://host/a\x01.mp4",
      "http://host/" + std::string(256, 'a')};
  int id = 100;
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    CSurfMediaPlayback* media = AddMedia(source, 50, 1000, id);
    ASSERT_NE(media, nullptr);
    Action(CSurfMediaPlayback::kActionPlay, id);
    ASSERT_TRUE(soundtest::WaitUntil([&] { return !media->IsPlaybackRunning(); }));
    std::ostringstream expected;
    expected << "20185 " << id << " 13 1 0 0 0 0";
    EXPECT_EQ(Reports(), std::vector<std::string>{expected.str()});
    ++id;
  }
}

// Files that play only in part: what decodes plays, then state 4. A file without video
// reads nothing (states 3 then 4); an audio stream without a decoder leaves the video; a
// picture larger than the packet buffer is dropped with a log line while the sound plays.
TEST_F(MediaPlaybackTest, FilesThatPlayInPart) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("part_aac.mkv", Join({Video(2), Audio(2), kX264, {"-c:a", "aac"}})));
  videotest::Bytes whole = videotest::ReadFile(files.Path("part_aac.mkv"));
  videotest::Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2));
  videotest::WriteFile(files.Path("cut.mkv"), cut);
  const char* from = "A_AAC";
  auto at = std::search(whole.begin(), whole.end(), from, from + 5);
  ASSERT_NE(at, whole.end());
  std::memcpy(&*at, "A_ZZZ", 5);
  videotest::WriteFile(files.Path("zzz.mkv"), whole);
  ASSERT_TRUE(files.Make("audio_only.m4a", Join({Audio(2), {"-c:a", "aac"}})));
  ASSERT_TRUE(files.Make("huge.mkv", {"-f", "lavfi", "-i", "color=c=gray:s=5000x4002:r=1", "-f", "lavfi",
                                      "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                                      "-frames:v", "1", "-pix_fmt", "gray", "-c:v", "rawvideo",
                                      "-c:a", "aac"}));
  struct Case {
    const char* name;
    int duration;
    bool pictures;
    const char* log;
  };
  const Case cases[] = {{"cut.mkv", 2, true, nullptr},
                        {"zzz.mkv", 2, true, nullptr},
                        {"audio_only.m4a", 2, false, nullptr},
                        {"huge.mkv", 1, false, "larger than the buffer"}};
  int id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports->Reset();
    CSurfMediaPlayback* media = AddMedia(files.Path(c.name), 50, 0, id);
    ASSERT_NE(media, nullptr);
    Action(CSurfMediaPlayback::kActionPlay, id);
    ASSERT_TRUE(WaitFinished(media));
    const std::vector<std::string> lines = ReportsThrough("20185 " + std::to_string(id) + " 13 4 ");
    std::string seen;
    for (const std::string& line : lines) seen += line + "\n";
    ASSERT_GE(lines.size(), 2u) << seen;
    const int width = std::string(c.name) == "audio_only.m4a" ? 0 : (std::string(c.name) == "huge.mkv" ? 5000 : 320);
    const int height = width == 0 ? 0 : (width == 5000 ? 4002 : 240);
    std::ostringstream first;
    first << "20185 " << id << " 13 3 0 " << c.duration << " " << width << " " << height;
    EXPECT_EQ(lines.front(), first.str());
    std::ostringstream last;
    last << "20185 " << id << " 13 4 0 " << c.duration << " " << width << " " << height;
    EXPECT_EQ(lines.back(), last.str());
    EXPECT_EQ(media->GetPictureCount() > 0, c.pictures);
    if (c.log != nullptr) {
      bool found = false;
      for (const std::string& line : reports->LogLines()) found = found || line.find(c.log) != std::string::npos;
      EXPECT_TRUE(found) << c.log;
    }
    ++id;
  }
}

// A live camera stream from GStreamer's RTSP server plays until it is stopped; the stop
// ends FFmpeg's blocking read through the interrupt.
TEST_F(MediaPlaybackTest, PlaysAnRtspStreamUntilStopped) {
  kttest::PythonPeer server("tools/peers/rtsp/gst_rtsp_server.py", {});
  ASSERT_TRUE(server.Started())
      << "GStreamer's RTSP server: "
      << server.StartFailure("python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base "
                             "gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly");
  const std::string url = "rtsp://127.0.0.1:" + server.FirstLine() + "/h264";
  CSurfMediaPlayback* media = AddMedia(url, 50, 0);
  ASSERT_NE(media, nullptr);
  Action(CSurfMediaPlayback::kActionPlay);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(20000));
  while (media->GetPictureCount() < 25 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(media->GetPictureCount(), 25);
  Action(CSurfMediaPlayback::kActionStop);
  ASSERT_TRUE(WaitFinished(media, 5));
  const std::vector<std::string> lines = Reports();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), State(3, 0, 0, 320, 240));
  EXPECT_EQ(lines.back(), State(4, 0, 0, 320, 240));
}

// A file of the controller is asked for (16), arrives in chunks (17) into the private
// media folder and then plays; a second surface finds it there and asks for nothing.
TEST_F(MediaPlaybackTest, DownloadsAControllerFileInChunksThenPlaysIt) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("clip1s.mp4", Join({Video(1), kX264})));
  const videotest::Bytes bytes = videotest::ReadFile(files.Path("clip1s.mp4"));
  const int total = static_cast<int>(bytes.size());
  const std::string source = "http://controller/media\\clip.mp4";
  CSurfMediaPlayback* media = AddMedia(source, 50, total);
  ASSERT_NE(media, nullptr);
  // Chunks without a download are ignored.
  Command("media_chunk", "\"00\",4");
  Action(CSurfMediaPlayback::kActionPlay);
  ASSERT_TRUE(soundtest::WaitUntil([&] { return !media->IsPlaybackRunning(); }));
  EXPECT_EQ(Reports(), std::vector<std::string>{"20185 60 16 " + source});
  EXPECT_EQ(media->GetStatusLabel()->GetText(), CKTString("Downloading Content..."));
  EXPECT_EQ(media->GetStatusLabel()->GetAlpha(), 255);
  const std::string folder = CSurfMediaPlayback::MediaFolder();
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto hex = [&](size_t from, size_t count) {
    return "\"" + kttest::ToHex(bytes.data() + from, count) + "\"";
  };
  // Bad chunks change nothing: a negative length, a length past the body, no total.
  Command("media_chunk", hex(0, 8) + "," + std::to_string(total) + ",-1");
  Command("media_chunk", hex(0, 8) + "," + std::to_string(total) + ",4000");
  Command("media_chunk", hex(0, 8) + ",0");
  const size_t half = bytes.size() / 2;
  Command("media_chunk", hex(0, half) + "," + std::to_string(total));
  EXPECT_NE(media->GetStatusLabel()->GetText().Find("Transferring Content"), -1);
  // The last chunk carries bytes past the total: they are cut.
  videotest::Bytes tail(bytes.begin() + static_cast<ptrdiff_t>(half), bytes.end());
  tail.insert(tail.end(), 16, 0xEE);
  Command("media_chunk", "\"" + kttest::ToHex(tail.data(), tail.size()) + "\"," + std::to_string(total));
  EXPECT_EQ(media->GetStatusLabel()->GetAlpha(), 0);
  ASSERT_TRUE(WaitFinished(media));
  const std::string local = folder + "/clip.mp4";
  EXPECT_EQ(videotest::ReadFile(local), bytes);
  ASSERT_EQ(stat(local.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<std::string> reports = Reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), State(3, 0, 1, 320, 240));
  EXPECT_EQ(reports.back(), State(4, 0, 1, 320, 240));

  // The cached file of the expected size plays without a request.
  CSurfMediaPlayback* second = AddMedia("file:other/clip.mp4", 50, total, kMediaId + 1);
  ASSERT_NE(second, nullptr);
  Action(CSurfMediaPlayback::kActionPlay, kMediaId + 1);
  ASSERT_TRUE(WaitFinished(second));
  reports = Reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), "20185 61 13 3 0 1 320 240");
}

// Pause stops the pictures and the clock; play goes on without a new thread; stop ends
// the playback at once; a surface deleted mid-playback joins its threads.
TEST_F(MediaPlaybackTest, PausePlayStopAndDeletionMidPlayback) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make("av30.mp4", Join({Video(30), Audio(30), kX264, {"-c:a", "aac"}})));
  CSurfMediaPlayback* media = AddMedia(files.Path("av30.mp4"), 50, 0);
  ASSERT_NE(media, nullptr);
  Action(CSurfMediaPlayback::kActionPlay);
  ASSERT_TRUE(soundtest::WaitUntil([&] { return media->GetPictureCount() > 10; }));
  Action(CSurfMediaPlayback::kActionPause);
  EXPECT_NE(media->GetFlags() & CSurfMediaPlayback::kPaused, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int pictures = media->GetPictureCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(media->GetPictureCount(), pictures) << "no picture while paused";
  Action(CSurfMediaPlayback::kActionPlay);
  EXPECT_EQ(media->GetFlags() & CSurfMediaPlayback::kPaused, 0u);
  ASSERT_TRUE(soundtest::WaitUntil([&] { return media->GetPictureCount() > pictures + 10; }));
  // Some 25 s of the file are left: the stop ends the waits at once.
  Action(CSurfMediaPlayback::kActionStop);
  ASSERT_TRUE(WaitFinished(media, 8));
  std::vector<std::string> reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), State(4, 0, 30, 320, 240));

  Action(CSurfMediaPlayback::kActionPlay);
  ASSERT_TRUE(soundtest::WaitUntil([&] { return media->GetPictureCount() > pictures + 30; }));
  page->RemoveChild(media);
  delete media;
}

}  // namespace
