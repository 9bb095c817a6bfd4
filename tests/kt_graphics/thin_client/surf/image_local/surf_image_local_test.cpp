// The local image surface against the scripted controller: its configuration, properties,
// content frames, chunks and commands are written by the controller's encoders
// (tools/peers/controller) and sent over the loopback session; what the viewer reports
// (20221) is read at the far end. Pictures and video are made by ffmpeg at test time
// (testsrc2 at 320 x 240, one frame each): JPEG, PNG with alpha, GIF, H.264 and H.265.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "anim_test_clock.h"
#include "controller_message_table.h"
#include "image_local_fixture.h"
#include "python_peer.h"
#include "desktop_tools.h"
#include "gl_test_env.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "matrix.h"
#include "render_object.h"
#include "render_pass.h"
#include "resource_cache.h"
#include "shader_set.h"
#include "surf_factory.h"
#include "surf_image_local.h"
#include "surface_message_fixture.h"
#include "test_support.h"
#include "tick_clock.h"
#include "ui_thread.h"
#include "variant_scope.h"
#include "video_metadata.h"
#include "video_tools.h"

namespace {

using videotest::Bytes;
using surfmsgtest::Frame;

std::string Hex(const Bytes& bytes) { return kttest::ToHex(bytes.data(), bytes.size()); }

std::string ConfigHex(const std::string& json) {
  bool ok = false;
  std::string out =
      kttest::RunPythonScriptServed("tools/peers/controller/surface_config.py", {}, json, &ok);
  EXPECT_TRUE(ok) << json;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A JPEG padded by a comment segment after its start to exactly `size` bytes.
Bytes PadJPEG(const Bytes& jpeg, size_t size) {
  if (jpeg.size() + 4 > size) return jpeg;
  const size_t data = size - jpeg.size() - 4;
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.push_back(0xFF);
  out.push_back(0xFE);
  out.push_back(static_cast<uint8_t>((data + 2) >> 8));
  out.push_back(static_cast<uint8_t>((data + 2) & 0xFF));
  out.insert(out.end(), data, 'x');
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The fixtures, made once for the whole binary.
struct Fixtures {
  kttest::TempDir dir;
  // Made once per build beside the binary; each file is written under a temporary name
  // and renamed into place, so tests running side by side never read half a file.
  std::string cacheDir = "image_local_fixtures";
  Bytes jpeg;       // 320 x 240
  Bytes smallJpeg;  // 16 x 16, under 1024 bytes
  Bytes png;        // 64 x 48 RGBA
  Bytes gif;        // 320 x 240
  Bytes h264;       // one access unit, 320 x 240
  Bytes h265;       // one access unit, 320 x 240
  bool ok = false;

  Fixtures() {
    if (!kttest::ProgramAvailable("ffmpeg", "ffmpeg")) return;
    const std::string src = "testsrc2=size=320x240:rate=25";
    mkdir(cacheDir.c_str(), 0755);
    auto make = [&](const std::string& name, std::vector<std::string> args) {
      const std::string kept = cacheDir + "/" + name;
      Bytes bytes = videotest::ReadFile(kept);
      if (!bytes.empty()) return bytes;
      std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(dir.File(name));
      EXPECT_TRUE(videotest::RunOk(argv));
      bytes = videotest::ReadFile(dir.File(name));
      const std::string temporary = kept + ".part" + std::to_string(getpid());
      videotest::WriteFile(temporary, bytes);
      std::rename(temporary.c_str(), kept.c_str());
      return bytes;
    };
    jpeg = make("a.jpg", {src, "-frames:v", "1", "-c:v", "mjpeg", "-q:v", "3"});
    smallJpeg = make("s.jpg", {"testsrc2=size=16x16", "-frames:v", "1", "-c:v", "mjpeg", "-q:v", "31"});
    png = make("a.png", {"testsrc2=size=64x48,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*4'",
                         "-frames:v", "1"});
    gif = make("a.gif", {src, "-frames:v", "1"});
    h264 = make("a.h264", {src, "-frames:v", "1", "-c:v", "libx264", "-bf", "0", "-f", "h264"});
    h265 = make("a.h265", {src, "-frames:v", "1", "-c:v", "libx265", "-x265-params",
                           "bframes=0:log-level=error", "-f", "hevc"});
    ok = jpeg.size() > 1024 && smallJpeg.size() + 4 < 1023 && !png.empty() && !gif.empty() &&
         !h264.empty() && !h265.empty();
  }
};

Fixtures& Fix() {
  static Fixtures* fixtures = new Fixtures();
  return *fixtures;
}

class ImageLocalTest : public imagelocaltest::ImageLocalPageTest {
 protected:
  void SetUp() override {
    ImageLocalPageTest::SetUp();
    ASSERT_TRUE(Fix().ok) << "ffmpeg fixtures";
    AddPage();
  }
  void TearDown() override {
    RemovePage();
  }

  CSurfImageLocal* AddImage(int id, const std::string& config = "", uint32_t style = 0,
                            int code = 3, const std::string& rect = "[0,0,320,240]") {
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":)" + std::to_string(code) + R"(,"style":)" + std::to_string(style) +
            R"(,"rect0":)" + rect + R"(,"rect1":)" + rect + R"(,"config":")" +
            (config.empty() ? ConfigHex(R"({"fn":"image_local"})") : config) + R"("}]]}])");
    return dynamic_cast<CSurfImageLocal*>(wnd.FindSurfById(id));
  }
  // One 20125 of the surface; `more` adds JSON arguments after the payload.
  void Content(int id, int word, const Bytes& payload, const std::string& more = "") {
    Deliver(R"([{"code":20125,"entries":[["image_content",)" + std::to_string(id) + "," +
            std::to_string(word) + R"(,")" + Hex(payload) + "\"" + more + "]]}]");
  }
  void Command(int id, const std::string& entry) {
    Deliver(R"([{"code":20185,"entries":[[)" + entry + "]]}]");
    (void)id;
  }
  // The next 20221 as (parent, id, width, height); empty when none came.
  std::vector<int> NextNativeSize(int timeoutMs = 2000) {
    sessiontest::PeerPacket packet;
    if (!NextSent(20221, &packet, timeoutMs) || packet.body.size() != 16) return {};
    std::vector<int> out;
    for (int i = 0; i < 4; ++i) {
      int32_t v = 0;
      std::memcpy(&v, packet.body.data() + 4 * i, 4);
      out.push_back(v);
    }
    return out;
  }
  static std::pair<int, int> Size(CSurfImageLocal* view) {
    CRenderObject* object = view->GetRenderObject();
    int w = 0;
    int h = 0;
    if (object != nullptr) object->GetSize(&w, &h);
    return {w, h};
  }
  // A planar JPEG picture comes from a JPEG pool worker, after Content returned.
  static std::pair<int, int> WaitForPicture(CSurfImageLocal* view) {
    for (int i = 0; i < 300 && Size(view).first == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Size(view);
  }
  // Threads of the JPEG pool (they end after half a second without work).
  static int JPEGWorkers() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "JPEGDecoder") ++count;
    }
    closedir(tasks);
    return count;
  }

};

TEST_F(ImageLocalTest, ConfigurationReadsMirrorReservedBytesAndSourceRects) {
  CSurfImageLocal* view = AddImage(
      20, ConfigHex(R"({"fn":"image_local","args":[7,17,"01020304","0506",[[10,20,500,600],[0,0,1000,500]]]})"),
      0x40000000);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetMirrorSource(), 7);
  EXPECT_EQ(view->GetSourceRect(0), CKTRect(10, 20, 500, 600));
  EXPECT_EQ(view->GetSourceRect(1), CKTRect(0, 0, 1000, 500));
  EXPECT_EQ(view->GetOrientation(), 3);
  EXPECT_EQ(view->GetRenderKind(), 2);
  // A configuration cut short inside the rects is refused as a whole; the next one works.
  EXPECT_EQ(AddImage(21, "0900000010" "01000000"), nullptr);
  EXPECT_EQ(AddImage(21, "0900000001"), nullptr);
  ASSERT_NE(AddImage(22, "090000000000"), nullptr);
}

TEST_F(ImageLocalTest, PropertiesPauseFrameRateAndHardwareSwitch) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  auto property = [&](int code, int value) {
    Deliver(R"([{"code":20120,"entries":[["set_property",20,)" + std::to_string(code) + "," +
            std::to_string(value) + ",0]]}]");
  };
  property(0x10000000, 12);
  EXPECT_EQ(view->GetMaxFrameRate(), 12);
  property(0x10000000, -5);  // negative: unlimited
  EXPECT_EQ(view->GetMaxFrameRate(), 0);
  property(0x200000, 1);
  EXPECT_NE(view->GetStateFlags() & CSurfImageLocal::kStatePaused, 0u);
  view->FeedJPEG(Fix().jpeg.data(), static_cast<int>(Fix().jpeg.size()));
  EXPECT_EQ(view->GetRenderObject(), nullptr);
  property(0x200000, 0);
  view->FeedJPEG(Fix().jpeg.data(), static_cast<int>(Fix().jpeg.size()));
  EXPECT_EQ(Size(view), std::make_pair(320, 240));
  property(0x2000000, 1);
  EXPECT_NE(view->GetStyle() & 0x2000000u, 0u);
  property(0x2000000, 0);
  EXPECT_EQ(view->GetStyle() & 0x2000000u, 0u);
}

TEST_F(ImageLocalTest, PicturesOfEveryStillCodeDecode) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  struct Case {
    int code;
    const Bytes* bytes;
    int width;
    int height;
  };
  const Case cases[] = {{1, &Fix().gif, 320, 240}, {2, &Fix().jpeg, 320, 240},
                        {5, &Fix().png, 64, 48},  {8, &Fix().jpeg, 320, 240}};
  for (const Case& c : cases) {
    Content(20, c.code, *c.bytes);
    EXPECT_EQ(view->GetEncoderMode(), c.code);
    EXPECT_EQ(Size(view), std::make_pair(c.width, c.height)) << c.code;
    EXPECT_EQ(view->GetOrientation(), c.code == 8 ? 2 : 0) << c.code;
  }
  EXPECT_EQ(view->GetLastJPEG(), Fix().jpeg);
}

TEST_F(ImageLocalTest, JPEGOf1024BytesDecodesAnd1023IsRefused) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  const Bytes exact = PadJPEG(Fix().smallJpeg, 1024);
  const Bytes under = PadJPEG(Fix().smallJpeg, 1023);
  ASSERT_EQ(exact.size(), 1024u);
  ASSERT_EQ(under.size(), 1023u);
  Content(20, 2, under);
  EXPECT_EQ(view->GetRenderObject(), nullptr);
  Content(20, 2, exact);
  EXPECT_EQ(Size(view), std::make_pair(16, 16));
}

TEST_F(ImageLocalTest, UndecodablePicturesKeepThePreviousOne) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  Bytes broken(2000, 0x5A);
  for (int code : {1, 2, 5}) {
    const Bytes& good = code == 1 ? Fix().gif : (code == 2 ? Fix().jpeg : Fix().png);
    Content(20, code, good);
    CRenderObject* before = view->GetRenderObject();
    ASSERT_NE(before, nullptr);
    Bytes bad = broken;
    if (code == 5) bad.insert(bad.begin(), good.begin(), good.begin() + 8);  // signature only
    Content(20, code, bad);
    EXPECT_EQ(view->GetRenderObject(), before) << code;
  }
  // An H.264 unit of noise gives no picture and no crash.
  Content(20, 9, broken);
  EXPECT_EQ(view->GetRenderObject(), nullptr);
}

TEST_F(ImageLocalTest, BadPayloadLengthsAreDropped) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  for (int length : {-1, -100000, static_cast<int>(Fix().jpeg.size()) + 5, 0x7FFFFFFF}) {
    Content(20, 2, Fix().jpeg, ",null,null," + std::to_string(length));
    EXPECT_EQ(view->GetRenderObject(), nullptr) << length;
  }
  // A payload length of 0 is a frame without content.
  Content(20, 2, Bytes());
  EXPECT_EQ(view->GetRenderObject(), nullptr);
}

TEST_F(ImageLocalTest, VideoCodesDecodeAtTheirScaleAndReportTheNativeSize) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  struct Case {
    int code;
    const Bytes* bytes;
    int kind;
    int factor;
    int width;
    int height;
  };
  // 12 then 17 switches to the H.265 decoder; 9 then 13 to the half-size one.
  const Case cases[] = {{12, &Fix().h264, 2, 1, 320, 240}, {17, &Fix().h265, 9, 1, 320, 240},
                        {9, &Fix().h264, 2, 1, 320, 240},  {13, &Fix().h264, 2, 2, 160, 120},
                        {14, &Fix().h264, 2, 4, 80, 60}};
  for (const Case& c : cases) {
    Content(20, c.code, *c.bytes);
    EXPECT_EQ(view->GetDecoderKind(), c.kind) << c.code;
    EXPECT_EQ(view->GetDecoderFactor(), c.factor) << c.code;
    EXPECT_EQ(Size(view), std::make_pair(c.width, c.height)) << c.code;
    if (c.code == 17) continue;  // the size of 17 is reported only with the H.264 codes
    const std::vector<int> native = NextNativeSize();
    if (c.code == 9) continue;  // unchanged from 12's report: not sent again
    ASSERT_EQ(native.size(), 4u) << c.code;
    EXPECT_EQ(native[0], 10);
    EXPECT_EQ(native[1], 20);
    EXPECT_EQ(native[2], c.width);
    EXPECT_EQ(native[3], c.height);
  }
  // Clear drops the picture and the decoders.
  Content(20, 100, Bytes());
  EXPECT_EQ(view->GetRenderObject(), nullptr);
  EXPECT_EQ(view->GetDecoderKind(), 0);
}

TEST_F(ImageLocalTest, QuarterTurnSwapsAndResendsThePlanarJPEGSize) {
  CSurfImageLocal* view = AddImage(20, "", 0x40000000 | 0x800000);
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 2; ++i) {
    Content(20, 2, Fix().jpeg);
    const std::vector<int> native = NextNativeSize();
    ASSERT_EQ(native.size(), 4u) << i;
    EXPECT_EQ(native[2], 240);
    EXPECT_EQ(native[3], 320);
  }
  EXPECT_EQ(Size(view), std::make_pair(320, 240));
}

// Planar pictures decode on the JPEG pool's workers; the RGB path decodes on the thread that
// delivers the frame.
TEST_F(ImageLocalTest, PlanarJPEGDecodesOnTheJPEGPool) {
  for (int i = 0; i < 300 && JPEGWorkers() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(JPEGWorkers(), 0);
  CSurfImageLocal* rgb = AddImage(21);
  ASSERT_NE(rgb, nullptr);
  Content(21, 2, Fix().jpeg);
  EXPECT_EQ(Size(rgb), std::make_pair(320, 240));
  EXPECT_EQ(JPEGWorkers(), 0);
  CSurfImageLocal* planar = AddImage(20, "", 0x800000);
  ASSERT_NE(planar, nullptr);
  Content(20, 2, Fix().jpeg);
  EXPECT_GE(JPEGWorkers(), 1);
  const std::vector<int> native = NextNativeSize();
  ASSERT_EQ(native.size(), 4u);
  EXPECT_EQ(native[2], 320);
  EXPECT_EQ(native[3], 240);
  EXPECT_EQ(WaitForPicture(planar), std::make_pair(320, 240));
  // Pictures still queued when the surface goes away (at tear-down): its deletion waits for
  // the worker, which must not reach a deleted surface (ASan).
  for (int i = 0; i < 5; ++i) Content(20, 2, Fix().jpeg);
}

TEST_F(ImageLocalTest, CacheKeysStoreAndLoadPictures) {
  kttest::TempDir cacheDir;
  CResourceManager cache(cacheDir.Path());
  store.SetResourceManager(&cache);
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  const std::string key(32, 'a');
  Content(20, 2 | 0x100000, Fix().jpeg, R"(,null,")" + key + "\"");
  ASSERT_NE(view->GetRenderObject(), nullptr);
  Content(20, 100, Bytes());
  Content(20, 2 | 0x80000, kttest::FromHex(key));
  EXPECT_EQ(Size(view), std::make_pair(320, 240));
  // A miss drops the frame; a key past the body stores nothing.
  Content(20, 100, Bytes());
  Content(20, 2 | 0x80000, kttest::FromHex(std::string(32, 'b')));
  EXPECT_EQ(view->GetRenderObject(), nullptr);
  Content(20, 5 | 0x100000, Fix().png);
  EXPECT_NE(view->GetRenderObject(), nullptr);
  store.SetResourceManager(nullptr);
}

TEST_F(ImageLocalTest, ChunksAssembleAndBadChunksAreDropped) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  const Bytes& jpeg = Fix().jpeg;
  const int total = static_cast<int>(jpeg.size());
  auto chunk = [&](int offset, const Bytes& bytes, int totalBytes, const std::string& more = "") {
    Deliver(R"([{"code":20140,"entries":[["image_chunk",20,)" + std::to_string(offset) + "," +
            std::to_string(totalBytes) + R"(,")" + Hex(bytes) + "\"" + more + "]]}]");
  };
  // Bad chunks first: a negative offset, an empty or overlong chunk, one past the total, a
  // total beyond 32 MB.
  const Bytes part(jpeg.begin(), jpeg.begin() + 100);
  chunk(-8, part, total);
  chunk(0, part, total, ",null,0");
  chunk(0, part, total, ",null,5000");
  chunk(total - 50, part, total);
  chunk(0, part, 33 * 1024 * 1024);
  chunk(0, part, 0);
  EXPECT_EQ(view->GetRenderObject(), nullptr);
  // Three good chunks out of order.
  const int third = total / 3;
  chunk(third, Bytes(jpeg.begin() + third, jpeg.begin() + 2 * third), total);
  chunk(0, Bytes(jpeg.begin(), jpeg.begin() + third), total);
  EXPECT_EQ(view->GetRenderObject(), nullptr);
  chunk(2 * third, Bytes(jpeg.begin() + 2 * third, jpeg.end()), total);
  EXPECT_EQ(Size(view), std::make_pair(320, 240));
  EXPECT_EQ(view->GetEncoderMode(), 2);
  // A PNG in one chunk goes to the PNG decoder.
  chunk(0, Fix().png, static_cast<int>(Fix().png.size()));
  EXPECT_EQ(Size(view), std::make_pair(64, 48));
  EXPECT_EQ(view->GetEncoderMode(), 5);
}

TEST_F(ImageLocalTest, CommandsReachTheOverlayTheDecoderAndTheAudioSwitch) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  Command(20, R"("meta_text",20,16,5,16,[[1,0,1,"car",90,[100,100,200,200]],[2,0,2,"dog",101,[0,0,10,10]]])");
  EXPECT_EQ(view->GetMetaData()->GetCount(), 1);
  Command(20, R"("meta_records",20,[[7,1,50,0,255,10,10,100,100],[8,1,50,0,255,20,20,30,30]])");
  EXPECT_EQ(view->GetMetaData()->GetCount(), 2);
  Command(20, R"("image_command",20,82,0)");
  EXPECT_FALSE(view->IsAudioEnabled());
  Command(20, R"("image_command",20,82,1)");
  EXPECT_TRUE(view->IsAudioEnabled());
  Content(20, 9, Fix().h264);
  Command(20, R"("image_command",20,81,1)");
  EXPECT_EQ(view->GetDecoderKind(), 2);
}

TEST_F(ImageLocalTest, StatisticsLineNamesCodecAndSize) {
  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  Deliver(R"([{"code":20114,"entries":[["add_surface",20,{"id":21,"code":38,"rect0":[0,0,300,20],"rect1":[0,0,300,20]}]]}])");
  Content(20, 2, Fix().jpeg);
  EXPECT_EQ(view->GetStatisticsText().rfind("F:JPEG D:TJPEG 320x240 FPS", 0), 0u)
      << view->GetStatisticsText();
  Content(20, 17, Fix().h265);
  EXPECT_EQ(view->GetStatisticsText().rfind("F:H.265 D: 320x240", 0), 0u)
      << view->GetStatisticsText();
}

// ---------------------------------------------------------------- save and copy

// The secondary button with the primary held copies the last JPEG to the X11 clipboard (a
// private Xvfb), read back by xclip; without it the save dialog's scripted answer receives
// the file, never through a symbolic link.
TEST_F(ImageLocalTest, SecondaryTouchCopiesOrSavesTheLastJPEG) {
  ASSERT_TRUE(kttest::ProgramAvailable("xclip", "xclip"));
  ASSERT_TRUE(kttest::ProgramAvailable("Xvfb", "xvfb"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    dup2(ready[1], 3);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "64x64x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char number[16] = {};
  const ssize_t got = read(ready[0], number, sizeof number - 1);
  close(ready[0]);
  ASSERT_GT(got, 0) << "Xvfb did not start";
  const char* before = getenv("DISPLAY");
  const std::string saved = before != nullptr ? before : "";
  setenv("DISPLAY", (":" + std::to_string(std::atoi(number))).c_str(), 1);

  CSurfImageLocal* view = AddImage(20);
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->SavePicture(2 | 1)) << "no picture yet";
  Content(20, 2, Fix().jpeg);
  EXPECT_EQ(view->OnTouchDown(0, 10, 10, 2 | 1, nullptr), 1);
  // xclip's first process ends before the child it leaves behind has told the server it owns
  // the clipboard, so the paste is retried for a while.
  std::string pasted;
  int pasteStatus = -1;
  for (int attempt = 0; attempt < 100 && pasteStatus != 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pasted.clear();
    pasteStatus = videotest::Run({"xclip", "-selection", "clipboard", "-t", "image/jpeg", "-o"}, &pasted);
  }
  EXPECT_EQ(pasteStatus, 0) << pasted;
  EXPECT_EQ(Bytes(pasted.begin(), pasted.end()), Fix().jpeg);

  kttest::TempDir folder;
  std::string answer;
  std::vector<platform::FileDialogRequest> asked;
  platform::SetFileDialogRunner([&](const platform::FileDialogRequest& request, std::string* path) {
    asked.push_back(request);
    if (answer.empty()) return false;
    *path = answer;
    return true;
  });
  EXPECT_FALSE(view->SavePicture(2)) << "cancelled";
  answer = folder.File("picture");
  EXPECT_EQ(view->OnTouchDown(0, 10, 10, 2, nullptr), 1);
  EXPECT_EQ(videotest::ReadFile(folder.File("picture.jpg")), Fix().jpeg);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ(asked[0].title, "Save Image");
  EXPECT_EQ(asked[0].filterPattern, "*.jpg");
  // A link planted at the chosen name is not followed.
  videotest::WriteFile(folder.File("target"), Bytes{1, 2, 3});
  ASSERT_EQ(symlink(folder.File("target").c_str(), folder.File("link.jpg").c_str()), 0);
  answer = folder.File("link.jpg");
  EXPECT_FALSE(view->SavePicture(2));
  EXPECT_EQ(videotest::ReadFile(folder.File("target")), (Bytes{1, 2, 3}));
  platform::SetFileDialogRunner(nullptr);

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  if (before != nullptr) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

// ---------------------------------------------------------------- relayed stream

// Type 43 reads the relayed stream's description first and plays what the stream brings:
// tools/peers/route_peers/stream_peer.py sends a dump written by the controller's encoders
// (a property, a JPEG picture, an overlay command, and a picture for another surface,
// which is ignored). The stream's frames set the planar style.
TEST_F(ImageLocalTest, RelayedStreamFramesReachTheSurface) {
  Bytes dump;
  for (const Frame& f : surfmsgtest::Frames(
           R"([{"code":20120,"entries":[["set_property",60,268435456,7,0]]},)"
           R"({"code":20125,"entries":[["image_content",61,2,")" + Hex(Fix().gif) + R"("]]},)"
           R"({"code":20125,"entries":[["image_content",60,2,")" + Hex(Fix().jpeg) + R"("]]},)"
           R"({"code":20185,"entries":[["meta_records",60,[[7,1,50,0,255,10,10,100,100]]]]},)"
           R"({"code":20135,"entries":[["hex","3c0000000102"]]}])")) {
    dump.insert(dump.end(), f.begin(), f.end());
  }
  // 20135 reaches the dispatcher whole and marked relayed.
  static std::vector<std::string> fileData;
  fileData.clear();
  ControllerMessageRow row;
  row.code = 20135;
  row.name = "test file data";
  row.locks = MessageLocks::kOwnLocks;
  row.relayed = Relayed::kAllowed;
  row.handler = [](CMainWndCore*, CKTMSG* msg, const ControllerMessageRow&) {
    fileData.push_back(std::string(msg->IsRelayed() ? "relayed " : "direct ") +
                       std::to_string(msg->ReadI32()) + " " + std::to_string(msg->GetLength()));
  };
  ASSERT_TRUE(RegisterControllerMessage(row));
  kttest::TempDir folder;
  videotest::WriteFile(folder.File("frames.dump"), dump);
  kttest::PythonPeer peer("tools/peers/route_peers/stream_peer.py",
                          {"--script", "dump:" + folder.File("frames.dump") + ":20,sleep:5000",
                           "--connections", "1"});
  ASSERT_TRUE(peer.Started());
  // The stream's host is trusted as an entry of the relay table.
  std::string table = kttest::RunPython(
      "tools/peers/relay/relay.py",
      {"--encode", R"({"table":[0,[["127.0.0.1",)" + peer.FirstLine() + "]]]}"});
  while (!table.empty() && (table.back() == '\n' || table.back() == '\r')) table.pop_back();
  int32_t header[2] = {0, 8};
  Deliver(R"([{"code":20300,"entries":[["hex",")" + kttest::ToHex(header, sizeof(header)) + table +
          R"("]]}])");
  const std::string relayed =
      ConfigHex(R"({"fn":"relayed_stream","args":["127.0.0.1",)" + peer.FirstLine() + "]}");
  CSurfImageLocal* view = AddImage(
      60, ConfigHex(R"({"fn":"image_local","kwargs":{"mirror":0,"stream":")" + relayed + R"("}})"),
      0, 43);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->GetStream(), nullptr);
  EXPECT_EQ(view->GetRenderKind(), 3);
  for (int i = 0; i < 100 && view->GetMetaData()->GetCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(view->GetMetaData()->GetCount(), 1);
  EXPECT_EQ(view->GetMaxFrameRate(), 7);
  EXPECT_EQ(WaitForPicture(view), std::make_pair(320, 240));
  EXPECT_EQ(view->GetEncoderMode(), 2);
  EXPECT_NE(view->GetStyle() & 0x800000u, 0u);
  for (int i = 0; i < 100 && fileData.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(fileData, (std::vector<std::string>{"relayed 60 6"}));
  UnregisterControllerMessage(20135);
}

// ---------------------------------------------------------------- pixels

class ImageLocalPixelTest : public ImageLocalTest {
 protected:
  void SetUp() override {
    ImageLocalTest::SetUp();
    kttest::OffscreenGL& gl = kttest::SharedGL();
    ASSERT_TRUE(gl.Ready());
    gl.Window().MakeCurrent();
    SetUIThread();
    CreateShaderSet();
  }
  void TearDown() override {
    ImageLocalTest::TearDown();
    DeleteShaderSet();
  }
  // One frame of the tree over black; pixels 0xAABBGGRR, bottom row first.
  std::vector<uint32_t> Render() {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    Matrix4 projection;
    wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    CClipStack paint;
    paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
    CRenderPass pass;
    pass.stencilOwner = &wnd;
    {
      CKTLock lock(wnd.GetTreeLock());
      wnd.Render(255, &paint, projection, &pass);
    }
    return gl.ReadPixels();
  }
  static uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    return frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
  }
  // PSNR in dB of the window's top-left w x h against rows of RGB (or RGBA) bytes of a
  // picture w wide; only what the 256 x 256 window shows of it counts.
  static double PSNR(const std::vector<uint32_t>& frame, const Bytes& rgb, int channels, int w,
                     int h) {
    const int stride = w;
    w = std::min(w, kttest::SharedGL().Width());
    h = std::min(h, kttest::SharedGL().Height());
    double sum = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t p = At(frame, x, y);
        for (int ch = 0; ch < 3; ++ch) {
          const double d = static_cast<double>((p >> (8 * ch)) & 0xFF) -
                           rgb[(static_cast<size_t>(y) * stride + x) * channels + ch];
          sum += d * d;
        }
      }
    }
    const double mse = sum / (3.0 * w * h);
    return mse == 0 ? 99.0 : std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
  }
  static double PSNR(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int h) {
    w = std::min(w, kttest::SharedGL().Width());
    h = std::min(h, kttest::SharedGL().Height());
    Bytes rgb;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t q = At(b, x, y);
        for (int ch = 0; ch < 3; ++ch) rgb.push_back(static_cast<uint8_t>(q >> (8 * ch)));
      }
    }
    return PSNR(a, rgb, 3, w, h);
  }
  // ffmpeg's decode of a fixture as raw pixels of `format`.
  Bytes Decoded(const std::string& name, const Bytes& bytes, const std::string& format) {
    videotest::WriteFile(scratch.File(name), bytes);
    const std::string out = scratch.File(name + "." + format);
    EXPECT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-i", scratch.File(name), "-f",
                                  "rawvideo", "-pix_fmt", format, out}));
    return videotest::ReadFile(out);
  }

  // An opaque PNG of the RGB of `pixels` (RGB or RGBA rows).
  Bytes OraclePNG(const Bytes& pixels, int channels, int w, int h) {
    Bytes rgb;
    for (size_t i = 0; i < pixels.size(); i += static_cast<size_t>(channels)) {
      rgb.insert(rgb.end(), pixels.begin() + static_cast<long>(i), pixels.begin() + static_cast<long>(i) + 3);
    }
    videotest::WriteFile(scratch.File("oracle.rgb"), rgb);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    EXPECT_TRUE(videotest::RunOk({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                  "-s", size, "-i", scratch.File("oracle.rgb"), "-frames:v", "1",
                                  scratch.File("oracle.png")}));
    return videotest::ReadFile(scratch.File("oracle.png"));
  }

  kttest::TempDir scratch;
};

// Video and planar JPEG pictures: ours against ffmpeg's decoded planes run through the
// numpy model of the YUV shader (tools/oracles/yuv_oracle.py: its colour matrix, bilinear
// chroma at GL texel centres). The window's perspective projection shows the 320 x 240
// rectangle slightly smaller than its pixels (the eye stands back from the frustum's plane),
// so the model is given the quad where that same matrix puts it, in fractional pixels (the
// model at whole pixels 0..320 scores about 25 dB, with nearest chroma about 29 dB).
TEST_F(ImageLocalPixelTest, VideoAndPlanarJPEGMatchFFmpegsPlanes) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  Matrix4 projection;
  wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
  double corner[2][2];
  for (int i = 0; i < 2; ++i) {
    float clip[4];
    MatrixTransformXYZ(clip, projection, i ? 320.0f : 0.0f, i ? 240.0f : 0.0f, 0.0f);
    corner[i][0] = (clip[0] / clip[3] + 1) / 2 * gl.Width();
    corner[i][1] = (1 - clip[1] / clip[3]) / 2 * gl.Height();  // rows top down
  }
  ASSERT_GT(corner[1][0], corner[0][0]);
  ASSERT_GT(corner[1][1], corner[0][1]);
  char target[160];
  std::snprintf(target, sizeof(target), "\"target\":[%.6f,%.6f,%.6f,%.6f]", corner[0][0], corner[0][1],
                corner[1][0] - corner[0][0], corner[1][1] - corner[0][1]);
  struct Case {
    int code;
    const Bytes* bytes;
    const char* format;
    uint32_t style;
  } cases[] = {{9, &Fix().h264, "yuv420p", 0},
               {17, &Fix().h265, "yuv420p", 0},
               {2, &Fix().jpeg, "yuvj420p", 0x800000}};
  int id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CSurfImageLocal* view = AddImage(++id, "", c.style);
    ASSERT_NE(view, nullptr);
    Content(id, c.code, *c.bytes);
    ASSERT_EQ(WaitForPicture(view), std::make_pair(320, 240));
    const std::vector<uint32_t> ours = Render();
    const Bytes planes = Decoded("f" + std::to_string(c.code), *c.bytes, c.format);
    ASSERT_GE(planes.size(), 320u * 240 * 3 / 2);
    std::string json = "{\"w\":" + std::to_string(gl.Width()) + ",\"h\":" + std::to_string(gl.Height()) +
                       ",\"bg\":[0,0,0,255],\"width\":320,\"height\":240,\"pitch\":320," + target;
    const char* names[3] = {"y", "u", "v"};
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
      const size_t count = p == 0 ? 320u * 240 : 160u * 120;
      json += std::string(",\"") + names[p] + "\":[";
      for (size_t i = 0; i < count; ++i) json += (i ? "," : "") + std::to_string(planes[at + i]);
      json += "]";
      at += count;
    }
    bool ok = false;
    const std::string answer = kttest::RunPythonWithInput("tools/oracles/yuv_oracle.py", {}, json + "}\n", &ok);
    ASSERT_TRUE(ok) << "the YUV oracle needs /usr/bin/python3 with numpy (Debian package python3-numpy)\n"
                    << answer.substr(0, 400);
    const Bytes model = kttest::FromHex(answer.substr(0, answer.find('\n')));
    ASSERT_EQ(model.size(), static_cast<size_t>(gl.Width()) * gl.Height() * 4);
    EXPECT_GE(PSNR(ours, model, 4, gl.Width(), gl.Height()), 40.0);
    // The picture is there: not the black of an empty draw.
    EXPECT_LT(PSNR(ours, std::vector<uint32_t>(ours.size(), 0xFF000000u), 320, 240), 20.0);
    CKTLock lock(wnd.GetTreeLock());
    page->RemoveAllChildren();
  }
}

// Still pictures through the RGB path: JPEG against djpeg's fast DCT, PNG and GIF against
// ffmpeg's RGBA premultiplied (c * a >> 8) over black. Each oracle is drawn by the same
// surface as an opaque lossless PNG, so that the renderer's own sub-pixel sampling is on
// both sides.
TEST_F(ImageLocalPixelTest, StillPicturesMatchTheirOracles) {
  ASSERT_TRUE(kttest::ProgramAvailable("djpeg", "libjpeg-turbo-progs"));
  CSurfImageLocal* view = AddImage(31);
  ASSERT_NE(view, nullptr);
  Content(31, 2, Fix().jpeg);
  videotest::WriteFile(scratch.File("a.jpg"), Fix().jpeg);
  ASSERT_TRUE(videotest::RunOk({"djpeg", "-rgb", "-dct", "fast", "-outfile", scratch.File("a.ppm"),
                                scratch.File("a.jpg")}));
  videotest::PNM ppm;
  ASSERT_TRUE(videotest::ReadPNM(scratch.File("a.ppm"), &ppm));
  const std::vector<uint32_t> ours = Render();
  Content(31, 5, OraclePNG(ppm.pixels, 3, 320, 240));
  EXPECT_GE(PSNR(ours, Render(), 320, 240), 40.0);
  {
    CKTLock lock(wnd.GetTreeLock());
    page->RemoveAllChildren();
  }
  struct Case {
    int code;
    const Bytes* bytes;
    int w, h;
  } cases[] = {{5, &Fix().png, 64, 48}, {1, &Fix().gif, 320, 240}};
  int id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CSurfImageLocal* still = AddImage(++id, "", 0, 3,
                                      "[0,0," + std::to_string(c.w) + "," + std::to_string(c.h) + "]");
    ASSERT_NE(still, nullptr);
    Content(id, c.code, *c.bytes);
    Bytes rgba = Decoded("s" + std::to_string(c.code), *c.bytes, "rgba");
    ASSERT_EQ(rgba.size(), static_cast<size_t>(c.w) * c.h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      for (int ch = 0; ch < 3; ++ch) rgba[i + ch] = static_cast<uint8_t>(rgba[i + ch] * rgba[i + 3] >> 8);
    }
    const std::vector<uint32_t> ours = Render();
    Content(id, 5, OraclePNG(rgba, 4, c.w, c.h));
    EXPECT_GE(PSNR(ours, Render(), c.w, c.h), 40.0);
    CKTLock lock(wnd.GetTreeLock());
    page->RemoveAllChildren();
  }
}

// The overlay's boxes where the model of the pixel mapping puts them
// (tools/oracles/overlay_oracle.py), every edge seen through the window's projection: the
// 2-pixel border in the value's colour at the record's alpha over the picture, the picture
// just outside and just inside it. Drawn after the first-draw highlight, on the injected
// tick source.
TEST_F(ImageLocalPixelTest, OverlayBoxEdgesLieWhereThePixelMappingPutsThem) {
  surftest::ManualClock clock;
  platform::SetTickSource(&clock);
  const int grey = 0x40;
  CSurfImageLocal* view = AddImage(60);
  ASSERT_NE(view, nullptr);
  Content(60, 5, OraclePNG(Bytes(320 * 240 * 3, grey), 3, 320, 240));
  // id, value, score, kind, alpha, left, top, right, bottom (per mille)
  Command(60, R"("meta_records",60,[[1,1,60,0,255,100,200,599,699],[2,2,70,0,128,333,417,700,901]])");
  ASSERT_EQ(view->GetMetaData()->GetCount(), 2);
  bool ok = false;
  std::istringstream model(kttest::RunPythonWithInput(
      "tools/oracles/overlay_oracle.py", {},
      R"({"W":320,"H":240,"boxes":[[100,200,500,500],[333,417,368,485]]})", &ok));
  ASSERT_TRUE(ok) << "overlay_oracle.py needs /usr/bin/python3 with numpy (Debian package python3-numpy)";
  struct Box {
    int x1, y1, x2, y2;
    uint32_t color;
    int alpha;
  } boxes[2] = {{0, 0, 0, 0, VideoMetaKindColor(1), 255}, {0, 0, 0, 0, VideoMetaKindColor(2), 128}};
  for (Box& b : boxes) ASSERT_TRUE(model >> b.x1 >> b.y1 >> b.x2 >> b.y2);
  Render();  // the first draw starts the highlight
  clock.Advance(600);
  const std::vector<uint32_t> frame = Render();
  kttest::OffscreenGL& gl = kttest::SharedGL();
  Matrix4 projection;
  wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
  // A layout point's place in window pixels (rows top down).
  auto place = [&](double x, double y) {
    float clip[4];
    MatrixTransformXYZ(clip, projection, static_cast<float>(x), static_cast<float>(y), 0.0f);
    return std::make_pair((clip[0] / clip[3] + 1) / 2 * gl.Width(), (1 - clip[1] / clip[3]) / 2 * gl.Height());
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(testing::Message() << "box " << b.x1 << "," << b.y1 << " - " << b.x2 << "," << b.y2);
    // The border's change from the picture: colour - grey at the record's alpha (the colour
    // word's low byte is red, as every colour of the shader set).
    double tint[3];
    for (int i = 0; i < 3; ++i) tint[i] = (static_cast<int>((b.color >> (8 * i)) & 0xFF) - grey) * b.alpha / 255.0;
    const auto topLeft = place(b.x1, b.y1);
    const auto bottomRight = place(b.x2 + 1, b.y2 + 1);
    const int midRow = static_cast<int>((topLeft.second + bottomRight.second) / 2);
    const int nearLeft = static_cast<int>(topLeft.first) + 6;  // the label stands above the middle
    struct Edge {
      const char* name;
      double at;       // the box's edge in window pixels
      int outward;     // -1: outside is towards lower indices
      bool vertical;   // a column edge, probed along the row `across`
      int across;
    } edges[] = {{"left", topLeft.first, -1, true, midRow},
                 {"right", bottomRight.first, 1, true, midRow},
                 {"top", topLeft.second, -1, false, nearLeft},
                 {"bottom", bottomRight.second, 1, false, nearLeft}};
    for (const Edge& e : edges) {
      SCOPED_TRACE(e.name);
      // Pixels across the edge: the picture inside the box and well outside it, the
      // border's line in the two pixels just outside (its 2-pixel ring with soft sides).
      int peak = -1;
      double peakDistance = 0;
      double peakShare = 0;
      for (int i = static_cast<int>(e.at) - 6; i <= static_cast<int>(e.at) + 6; ++i) {
        const uint32_t pixel = e.vertical ? At(frame, i, e.across) : At(frame, e.across, i);
        const double outside = (i + 0.5 - e.at) * e.outward;
        double diff[3];
        for (int ch = 0; ch < 3; ++ch) diff[ch] = static_cast<int>((pixel >> (8 * ch)) & 0xFF) - grey;
        if (outside < -1.0 || outside > 4.0) {
          for (double d : diff) EXPECT_LE(std::abs(d), 2) << "picture at " << i << " " << std::hex << pixel;
          continue;
        }
        // The share of the border's tint this pixel shows, the same in every channel.
        const double share = diff[0] / tint[0];
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(diff[ch], share * tint[ch], 4) << "not the border's colour at " << i << " " << std::hex << pixel;
        }
        if (share > peakShare) {
          peakShare = share;
          peak = i;
          peakDistance = outside;
        }
      }
      ASSERT_GE(peak, 0) << "no border";
      EXPECT_GE(peakShare, 0.5);
      EXPECT_LE(peakShare, 1.05);
      // The ring grows 2 pixels out of the box: its strongest pixel's centre lies 1.6 to 1.9
      // pixels outside the mapped edge, so a mapping one pixel off leaves this band.
      EXPECT_GT(peakDistance, 1.0) << "the border lies outside the box's pixels";
      EXPECT_LT(peakDistance, 2.5);
    }
  }
  platform::SetTickSource(nullptr);
}

// The configurator keeps the last frame and decodes it again (in software) once a lost GL
// context is back; until then it draws nothing. A planar JPEG frame is not kept.
TEST_F(ImageLocalPixelTest, ConfiguratorReplaysTheKeptFrameAfterAContextLoss) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  const std::vector<uint32_t> black(kttest::SharedGL().Width() * kttest::SharedGL().Height(), 0xFF000000u);
  struct Case {
    int code;
    const Bytes* bytes;
    uint32_t style;
    bool replayed;
  } cases[] = {{2, &Fix().jpeg, 0, true}, {9, &Fix().h264, 0, true}, {2, &Fix().jpeg, 0x800000, false}};
  int id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " style " << c.style);
    CSurfImageLocal* view = AddImage(++id, "", c.style);
    ASSERT_NE(view, nullptr);
    Content(id, c.code, *c.bytes);
    std::vector<uint32_t> before;
    for (int i = 0; i < 100 && (before.empty() || PSNR(before, black, 320, 240) > 30); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      before = Render();
    }
    ASSERT_LT(PSNR(before, black, 320, 240), 20.0);
    {
      CKTLock lock(wnd.GetTreeLock());
      page->OnGLContextLost();
    }
    EXPECT_EQ(view->GetRenderObject(), nullptr);
    EXPECT_GE(PSNR(Render(), black, 320, 240), 99.0);
    {
      CKTLock lock(wnd.GetTreeLock());
      page->OnGLContextRestored();
    }
    EXPECT_EQ(view->GetStyle() & ImageLocalStyle::kNoHardware, 0u);
    std::vector<uint32_t> after = Render();
    for (int i = 0; i < 100 && c.replayed && PSNR(after, before, 320, 240) < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      after = Render();
    }
    EXPECT_GE(PSNR(after, c.replayed ? before : black, 320, 240), 40.0);
    CKTLock lock(wnd.GetTreeLock());
    page->RemoveAllChildren();
  }
}

}  // namespace
