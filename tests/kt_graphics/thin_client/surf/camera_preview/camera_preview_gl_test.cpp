// The camera preview on Mesa: a four-colour frame pushed by a real media server is drawn
// fitted into the preview, as the numpy model of tools/oracles/yuv_oracle.py (BT.601) has
// it; alpha 0 detaches the preview (no frame reaches it) and draws nothing, and showing it
// again attaches it once.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "camera_renderer.h"
#include "fake_wave_backend.h"
#include "gl_test_env.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "rtsp_server.h"
#include "shader_set.h"
#include "surf_gl_frame.h"
#include "test_support.h"
#include "ui_thread.h"

namespace {

constexpr int kW = 32, kH = 16;               // the frame
const CKTRect kRect(40, 30, 96, 48);          // the preview, in window pixels
constexpr int kRegionW = 140, kRegionH = 82;  // compared from the window's top left

// Planar 4:2:0 quadrants, (Y, U, V) from the top left, clockwise.
struct Frame {
  std::vector<uint8_t> y, u, v;
  Frame(const int colours[4][3]) : y(kW * kH), u(kW * kH / 4), v(kW * kH / 4) {
    auto quadrant = [](int x, int row, int w, int h) {
      const bool right = x >= w / 2, bottom = row >= h / 2;
      return bottom ? (right ? 2 : 3) : (right ? 1 : 0);
    };
    for (int r = 0; r < kH; ++r) {
      for (int x = 0; x < kW; ++x) y[r * kW + x] = static_cast<uint8_t>(colours[quadrant(x, r, kW, kH)][0]);
    }
    for (int r = 0; r < kH / 2; ++r) {
      for (int x = 0; x < kW / 2; ++x) {
        u[r * kW / 2 + x] = static_cast<uint8_t>(colours[quadrant(x, r, kW / 2, kH / 2)][1]);
        v[r * kW / 2 + x] = static_cast<uint8_t>(colours[quadrant(x, r, kW / 2, kH / 2)][2]);
      }
    }
  }
  CameraFrameRecord Record() const {
    CameraFrameRecord record;
    record.width = kW;
    record.height = kH;
    record.y = y.data();
    record.u = u.data();
    record.v = v.data();
    return record;
  }
  // `target`: the preview's place in window pixels, as the window's projection puts it.
  std::string Json(const double target[4]) const {
    std::ostringstream out;
    out.precision(9);
    out << "{\"w\":" << kRegionW << ",\"h\":" << kRegionH << ",\"bg\":[0,0,0,255],\"target\":[" << target[0] << ","
        << target[1] << "," << target[2] << "," << target[3] << "],\"mirror\":0,\"alpha\":255,\"width\":" << kW
        << ",\"height\":" << kH << ",\"pitch\":" << kW;
    const std::vector<uint8_t>* planes[3] = {&y, &u, &v};
    const char* names[3] = {"y", "u", "v"};
    for (int p = 0; p < 3; ++p) {
      out << ",\"" << names[p] << "\":[";
      for (size_t i = 0; i < planes[p]->size(); ++i) out << (i ? "," : "") << int((*planes[p])[i]);
      out << "]";
    }
    out << "}";
    return out.str();
  }
};

// Pixels of the region differing from `expected` (RGBA rows top down) by more than
// `tolerance` in a colour channel; the first is described in `first`. The model is given the
// preview's place as the projection has it (a fraction of a pixel in from its layout rect):
// given the whole layout pixels instead, it is off by up to about 25 within a chroma texel of
// the quadrant lines, where a sub-pixel shift of the steep chroma steps shows.
int Mismatches(const std::vector<uint32_t>& frame, const std::vector<unsigned char>& expected, int tolerance,
               std::string* first) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  int count = 0;
  for (int y = 0; y < kRegionH; ++y) {
    for (int x = 0; x < kRegionW; ++x) {
      const uint32_t got = frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
      const unsigned char* want = &expected[static_cast<size_t>(y * kRegionW + x) * 4];
      for (int ch = 0; ch < 3; ++ch) {
        if (std::abs(static_cast<int>((got >> (8 * ch)) & 0xFF) - want[ch]) <= tolerance) continue;
        if (count++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "first at (%d, %d): got %06x want %02x%02x%02x", x, y, got & 0xFFFFFF,
                        want[2], want[1], want[0]);
          *first = text;
        }
        break;
      }
    }
  }
  return count;
}

}  // namespace

TEST(CameraPreviewPixels, AFourColourFrameIsDrawnFittedAndAlphaZeroDetaches) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  CreateShaderSet();
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  {
    CMainWndCore wnd(CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0);
    auto* preview = new CSurfCameraPreview(&wnd, 5, kRect, kRect, kW, kH);
    wnd.AddChild(preview);
    // Red, green, blue and white, then the same turned a quarter.
    const int first[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    const int second[4][3] = {{235, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}};
    const Frame frames[2] = {Frame(first), Frame(second)};
    // The window's projection sets the eye back from the plane of the layout: the preview's
    // rect lands a fraction of a pixel smaller than its layout pixels, and the model is given
    // that place.
    Matrix4 projection;
    wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    double corner[2][2];
    for (int i = 0; i < 2; ++i) {
      float clip[4];
      MatrixTransformXYZ(clip, projection, static_cast<float>(i ? kRect.x + kRect.width : kRect.x),
                         static_cast<float>(i ? kRect.y + kRect.height : kRect.y), 0.0f);
      corner[i][0] = (clip[0] / clip[3] + 1) / 2 * gl.Width();
      corner[i][1] = (1 - clip[1] / clip[3]) / 2 * gl.Height();
    }
    const double target[4] = {corner[0][0], corner[0][1], corner[1][0] - corner[0][0], corner[1][1] - corner[0][1]};
    bool ok = false;
    const std::string answer = kttest::RunPythonWithInput(
        "tools/oracles/yuv_oracle.py", {}, frames[0].Json(target) + "\n" + frames[1].Json(target) + "\n", &ok);
    ASSERT_TRUE(ok) << "the YUV oracle failed: it needs /usr/bin/python3 with numpy (Debian package python3-numpy)\n"
                    << answer;
    std::istringstream lines(answer);
    std::string hex[2];
    ASSERT_TRUE(std::getline(lines, hex[0]) && std::getline(lines, hex[1]));

    preview->SetAlpha(255, 1);
    ASSERT_TRUE(preview->IsAttached());
    EXPECT_TRUE(server.AnyClientWantsFrame());
    ASSERT_TRUE(server.PushVideoFrame(frames[0].Record()));
    std::string where;
    EXPECT_EQ(Mismatches(surfgltest::RenderFrame(wnd), kttest::FromHex(hex[0]), 4, &where), 0) << where;

    preview->SetAlpha(0, 1);
    EXPECT_FALSE(preview->IsAttached());
    EXPECT_EQ(server.GetClientCount(), 0) << "alpha 0 detaches";
    const std::vector<unsigned char> black(static_cast<size_t>(kRegionW) * kRegionH * 4, 0);
    EXPECT_EQ(Mismatches(surfgltest::RenderFrame(wnd), black, 0, &where), 0) << "hidden, nothing drawn: " << where;
    server.PushVideoFrame(frames[1].Record());

    preview->SetAlpha(255, 1);
    preview->SetAlpha(255, 1);
    EXPECT_EQ(server.GetClientCount(), 1) << "shown again: attached once";
    EXPECT_EQ(Mismatches(surfgltest::RenderFrame(wnd), kttest::FromHex(hex[0]), 4, &where), 0)
        << "the frame pushed while detached never reached it: " << where;
    ASSERT_TRUE(server.PushVideoFrame(frames[1].Record()));
    EXPECT_EQ(Mismatches(surfgltest::RenderFrame(wnd), kttest::FromHex(hex[1]), 4, &where), 0) << where;
  }
  EXPECT_EQ(server.GetClientCount(), 0);
  DeleteShaderSet();
}
