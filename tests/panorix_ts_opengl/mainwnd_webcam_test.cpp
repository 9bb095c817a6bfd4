// The main window's webcam end to end with the file-fed camera: the format table, the
// self-view geometry of 20161, a local video client attached with 20300 starting the capture,
// frames through the self-view renderer, the media server and the VP8 encoder to a loopback
// receiver (rebuilt by CVPXBuffer, decoded by ffmpeg, compared with the even-row model),
// the self-view drawn by the frame while a client is idle and deleted once capture is off,
// and a client's frame-rate cap holding with the camera's frames.
#include <GL/glew.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "camera_renderer.h"
#include "controller_message_table.h"
#include "fake_wave_backend.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "mainwnd.h"
#include "media_messages.h"
#include "media_server_hooks.h"
#include "rtsp_server.h"
#include "stun_packets.h"
#include "test_support.h"
#include "viewer_test_env.h"
#include "vpxbuffer.h"
#include "webcam.h"
#include "window_events.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kW = 640;
constexpr int kH = 480;

// Quadrant colours (Y, U, V): top left, top right, bottom left, bottom right.
const int kQuadrants[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {200, 128, 128}};

// Two packed frames: the four colours, then the same turned by half (quadrants swapped), so
// the loop shows a change. Odd rows carry the opposite quadrant's chroma, which the even-row
// rule drops: a stream made any other way (row pairs mixed, say) shows it.
Bytes FourColourFrames() {
  Bytes bytes(static_cast<size_t>(kW) * kH * 2 * 2);
  for (int f = 0; f < 2; ++f) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; x += 2) {
        int q = (y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0);
        if (f == 1) q = 3 - q;
        const int chroma = y % 2 == 0 ? q : 3 - q;
        uint8_t* p = &bytes[(static_cast<size_t>(f) * kH * kW + static_cast<size_t>(y) * kW + x) * 2];
        p[0] = p[2] = static_cast<uint8_t>(kQuadrants[q][0]);
        p[1] = static_cast<uint8_t>(kQuadrants[chroma][1]);
        p[3] = static_cast<uint8_t>(kQuadrants[chroma][2]);
      }
    }
  }
  return bytes;
}

int RunTool(const std::vector<std::string>& args, std::string* output) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class Receiver {
 public:
  Receiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int bytes = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Receiver() { close(fd_); }
  uint16_t Port() const { return port_; }
  Bytes Receive(int timeoutMs) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return {};
    Bytes buffer(65536);
    socklen_t length = sizeof from_;
    const ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from_), &length);
    buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buffer;
  }
  void Reply(const Bytes& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from_), sizeof from_);
  }

 private:
  int fd_;
  uint16_t port_ = 0;
  sockaddr_in from_{};
};

// The encoder's milliseconds of a VP8 fragment (RTP timestamp, big-endian).
uint32_t StampOf(const Bytes& datagram) {
  return static_cast<uint32_t>(datagram[4]) << 24 | static_cast<uint32_t>(datagram[5]) << 16 |
         static_cast<uint32_t>(datagram[6]) << 8 | datagram[7];
}

void Dispatch20161(CMainWnd* wnd, std::initializer_list<int32_t> values) {
  CKTMSG msg(0, 20161, 16, 0);
  for (int32_t v : values) msg.WriteI32(v);
  msg.Rewind();
  DispatchControllerMessage(wnd, &msg);
}

// 20300 sub-code 4 (local video client) or 5 (detach) for surface 0.
void StreamAddress(int subCode, std::initializer_list<int32_t> head, const uint8_t* path,
                   std::initializer_list<int32_t> tail) {
  CKTMSG msg(0, 20300, 256, 0);
  for (int32_t v : head) msg.WriteI32(v);
  if (path != nullptr) msg.WriteBytes(path, kSTUNPathRecordBytes);
  for (int32_t v : tail) msg.WriteI32(v);
  msg.Rewind();
  GetMediaMessageReceiver()->HandleSTUNData(subCode, &msg);
}

int Channel(int y, int u, int v, int channel) {
  const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
  const double rgb[3] = {Y + 1.28033 * V, Y - 0.21482 * U - 0.38059 * V, Y + 2.12798 * U};
  return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, rgb[channel])) * 255.0));
}

}  // namespace

TEST(MainWndWebcam, FileCameraThroughTheSelfViewAndTheMediaServerToAReceiver) {
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  viewertest::PrepareViewerTest();
  std::string error;
  ASSERT_TRUE(platform::InitVideo(&error)) << error;
  kttest::TempDir temp;
  const Bytes source = FourColourFrames();
  WriteFile(temp.File("cam.yuyv"), source);
  setenv("KT_WEBCAM_FILE", temp.File("cam.yuyv").c_str(), 1);
  setenv("KT_WEBCAM_FORMAT", "640x480@30", 1);
  kttest::FakeWaveBackend fake;
  CreateViewerMediaServer();
  auto store = std::make_unique<CGraphicStore>();
  const CKTRect rect(0, 0, 320, 240);
  auto wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
  ASSERT_TRUE(wnd->RegisterWindowClass());
  wnd->ShowMainWindow();
  ASSERT_TRUE(wnd->InitOpenGL());

  // The format table; indexes outside it start nothing.
  ASSERT_EQ(wnd->EnumWebcamFormats(), 1);
  int w = -1, h = -1;
  wnd->GetWebcamFormat(0, w, h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  wnd->GetWebcamFormat(1, w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  for (int index : {-1, 1}) {
    wnd->StartWebcam(index);
    EXPECT_EQ(wnd->GetNodeFlags() & CMainWnd::kNodeWebcamOn, 0u);
    EXPECT_FALSE(IsCaptureRunning());
  }

  // 20161: width 160, margin 8; cut short or with a negative size it changes nothing.
  Dispatch20161(wnd.get(), {160, 8});
  Dispatch20161(wnd.get(), {200});
  Dispatch20161(wnd.get(), {-160, 4});
  Dispatch20161(wnd.get(), {240, -8});

  // A local video client: the server starts the camera with format 0.
  Receiver receiver;
  uint8_t path[kSTUNPathRecordBytes];
  STUN_MakeAddrImage(0x0100007F, receiver.Port(), path);
  STUN_MakeAddrImage(0x0100007F, receiver.Port(), path + kSTUNAddrImageBytes);
  StreamAddress(4, {0, 31, 0, 30, 0}, path, {0, 1024, 256, 2048});
  ASSERT_EQ(g_pRTSPServer->GetClientCount(), 1);
  EXPECT_NE(wnd->GetNodeFlags() & CMainWnd::kNodeWebcamOn, 0u);
  EXPECT_TRUE(IsCaptureRunning());

  // Frames once the receiver answers the hello; rebuilt and kept as an IVF.
  CVPXBuffer buffer;
  std::vector<Bytes> frames;
  std::vector<uint16_t> ids;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(20000));
  while (frames.size() < 12 && std::chrono::steady_clock::now() < end) {
    const Bytes datagram = receiver.Receive(200);
    if (datagram.size() == 16) {
      receiver.Reply(datagram);
      continue;
    }
    if (datagram.size() < 24) continue;
    CVPXFrame* done = buffer.AddDatagram(datagram.data(), static_cast<int>(datagram.size()), nullptr);
    if (done != nullptr && (ids.empty() || ids.back() != done->GetFrameId())) {
      ids.push_back(done->GetFrameId());
      // A report with sequence 0 counts as a reception: a slow run keeps the client sending.
      Bytes report(16, 0);
      report[0] = 0xFF;
      receiver.Reply(report);
      frames.emplace_back(done->GetData(), done->GetData() + done->GetLength());
    }
  }
  ASSERT_GE(frames.size(), 12u);
  // 30, at or above 29, is no cap: the client keeps the camera's rate.
  ASSERT_NE(g_pRTSPServer->GetClient(0), nullptr);
  EXPECT_EQ(g_pRTSPServer->GetClient(0)->GetMaxFrameRate(), 30);

  // The self-view: bottom left with the margin, 160 wide, the frame's aspect.
  {
    CKTLock lock(wnd->GetWebcamLock());
    ASSERT_NE(wnd->GetSelfView(), nullptr);
    const CKTRect view = wnd->GetSelfView()->GetRect(0);
    EXPECT_EQ(view.x, 8);
    EXPECT_EQ(view.width, 160);
    EXPECT_EQ(view.height, 120);
    EXPECT_EQ(view.y, wnd->GetRect(0).height - 120 - 8);
    // The planes the renderer made of the last frame, for the model below.
    const CameraFrameRecord& planar = wnd->GetSelfView()->GetPlanarFrame();
    ASSERT_EQ(planar.width, kW);
    ASSERT_EQ(planar.height, kH);
    Bytes planes(planar.y, planar.y + kW * kH);
    planes.insert(planes.end(), planar.u, planar.u + kW * kH / 4);
    planes.insert(planes.end(), planar.v, planar.v + kW * kH / 4);
    WriteFile(temp.File("planes.yuv"), planes);
  }

  // The renderer's planes equal tools/oracles/packed422_oracle.py's even-row model of a
  // source frame byte for byte, and decoded (chroma swapped back) every frame is near one
  // of them, much nearer than to the same frame with the row pairs' chroma mixed.
  Bytes ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0', kW & 0xFF, kW >> 8, kH & 0xFF, kH >> 8,
               30, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint32_t size = static_cast<uint32_t>(frames[i].size());
    for (int b = 0; b < 4; ++b) ivf.push_back(static_cast<uint8_t>(size >> (8 * b)));
    for (int b = 0; b < 8; ++b) ivf.push_back(static_cast<uint8_t>(i >> (8 * b)));
    ivf.insert(ivf.end(), frames[i].begin(), frames[i].end());
  }
  WriteFile(temp.File("out.ivf"), ivf);
  std::string decoded;
  ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-i", temp.File("out.ivf"), "-vf", "shuffleplanes=0:2:1", "-f",
                     "rawvideo", "-pix_fmt", "yuv420p", "-"},
                    &decoded),
            0);
  const size_t frameBytes = static_cast<size_t>(kW) * kH * 3 / 2;
  ASSERT_EQ(decoded.size(), frameBytes * frames.size());
  WriteFile(temp.File("decoded.yuv"), Bytes(decoded.begin(), decoded.end()));
  bool modelled = false;
  const std::string model = kttest::RunPython(
      "tools/oracles/packed422_oracle.py",
      {temp.File("cam.yuyv"), std::to_string(kW), std::to_string(kH), "--planes", temp.File("planes.yuv"),
       "--decoded", temp.File("decoded.yuv")},
      &modelled);
  ASSERT_TRUE(modelled) << "the packed 4:2:2 model needs /usr/bin/python3 with numpy (package python3-numpy)\n"
                        << model;
  std::istringstream answers(model);
  std::string line;
  ASSERT_TRUE(static_cast<bool>(std::getline(answers, line)));
  EXPECT_TRUE(line == "planes 0" || line == "planes 1") << line;
  size_t rows = 0;
  while (std::getline(answers, line)) {
    std::istringstream words(line);
    std::string tag;
    int frame = -1, nearest = -1;
    double psnr = 0, mixed = 0;
    words >> tag >> frame >> nearest >> psnr >> mixed;
    ASSERT_EQ(tag, "frame") << line;
    EXPECT_GE(psnr, 35.0) << line;
    EXPECT_LT(mixed, psnr - 10) << "the stream keeps the even rows' chroma: " << line;
    ++rows;
  }
  EXPECT_EQ(rows, frames.size());

  // Step 14: the self-view drawn (the client, flags 0, is idle), its quadrants in colour.
  std::vector<uint32_t> pixels;
  int fw = 0, fh = 0;
  wnd->GetGLWindow()->GetDrawableSize(&fw, &fh);
  wnd->SetBeforeSwapHook([&]() {
    pixels.assign(static_cast<size_t>(fw) * fh, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  });
  EXPECT_TRUE(g_pRTSPServer->AnyVideoClientIdle());
  CRenderPass pass;
  pass.stencilOwner = wnd.get();
  wnd->SetColor(0, 0x00000000);
  wnd->SetStateFlags(wnd->GetStateFlags() | MainWndState::kRedraw);
  ASSERT_EQ(wnd->Render(&pass), 1);
  ASSERT_EQ(pixels.size(), static_cast<size_t>(fw) * fh);
  const int top = wnd->GetRect(0).height - 120 - 8;
  auto at = [&](int x, int y) { return pixels[static_cast<size_t>(fh - 1 - y) * fw + x]; };
  int matched = 0;
  for (int q = 0; q < 4; ++q) {
    const int x = 8 + (q % 2 == 0 ? 40 : 120);
    const int y = top + (q < 2 ? 30 : 90);
    const uint32_t got = at(x, y);
    // Either source frame may be the one shown: the quadrant or its opposite.
    for (int shown : {q, 3 - q}) {
      bool same = true;
      for (int c = 0; c < 3; ++c) {
        const int want = Channel(kQuadrants[shown][0], kQuadrants[shown][1], kQuadrants[shown][2], c);
        same = same && std::abs(static_cast<int>((got >> (8 * c)) & 0xFF) - want) <= 8;
      }
      if (same) {
        ++matched;
        break;
      }
    }
  }
  EXPECT_EQ(matched, 4) << "the self-view's quadrants";
  EXPECT_EQ(at(200, 40) & 0xFFFFFF, 0u) << "outside it the window";

  // The client detached: the capture stops, then the flag; the next frame deletes the view.
  StreamAddress(5, {31}, nullptr, {});
  EXPECT_FALSE(IsCaptureRunning());
  EXPECT_EQ(wnd->GetNodeFlags() & CMainWnd::kNodeWebcamOn, 0u);
  wnd->SetStateFlags(wnd->GetStateFlags() | MainWndState::kRedraw);
  ASSERT_EQ(wnd->Render(&pass), 1);
  {
    CKTLock lock(wnd->GetWebcamLock());
    EXPECT_EQ(wnd->GetSelfView(), nullptr);
  }

  // A client capped at 10 frames a second (20300's maximum rate) starts the camera again.
  // The cap gates the encoding (every client gets every frame of the one VP8 stream), so the
  // capped client alone: a frame when 85 ms have passed since its last one (100 less the
  // server's 15 ms), so at least two camera frames apart.
  {
    Receiver capped;
    STUN_MakeAddrImage(0x0100007F, capped.Port(), path);
    STUN_MakeAddrImage(0x0100007F, capped.Port(), path + kSTUNAddrImageBytes);
    StreamAddress(4, {0, 33, 0, 10, 0}, path, {0, 1024, 256, 2048});
    ASSERT_EQ(g_pRTSPServer->GetClientCount(), 1);
    EXPECT_TRUE(IsCaptureRunning());
    CVPXBuffer cappedBuffer;
    std::vector<uint32_t> few;
    int lastId = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(20000));
    while (few.size() < 12 && std::chrono::steady_clock::now() < until) {
      const Bytes datagram = capped.Receive(50);
      if (datagram.size() == 16) {
        capped.Reply(datagram);
        continue;
      }
      if (datagram.size() < 24) continue;
      CVPXFrame* done = cappedBuffer.AddDatagram(datagram.data(), static_cast<int>(datagram.size()), nullptr);
      if (done == nullptr || done->GetFrameId() == lastId) continue;
      lastId = done->GetFrameId();
      few.push_back(StampOf(datagram));
      Bytes report(16, 0);
      report[0] = 0xFF;
      capped.Reply(report);
    }
    StreamAddress(5, {33}, nullptr, {});
    EXPECT_FALSE(IsCaptureRunning());
    ASSERT_GE(few.size(), 12u) << "the capped client is sent frames";
    for (size_t i = 1; i < few.size(); ++i) {
      EXPECT_GE(few[i] - few[i - 1], 66u) << "capped frames " << i - 1 << " and " << i;
    }
    EXPECT_GE((few.back() - few.front()) / (few.size() - 1), 85u) << "on average";
  }

  wnd->CloseWindow();
  wnd.reset();
  DeleteViewerMediaServer();
  store.reset();
  unsetenv("KT_WEBCAM_FILE");
  unsetenv("KT_WEBCAM_FORMAT");
  ClearShellServices();
}
