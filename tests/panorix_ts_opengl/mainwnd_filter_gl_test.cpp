// Filter surfaces in real frames of the main window (SDL's offscreen driver or Xvfb), read
// back before the swap and held against tools/oracles/window_pass_oracle.py's model of the
// blur applied to the frame drawn without the filter.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gl_window.h"
#include "window_events.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "mainwnd.h"
#include "render_pass.h"
#include "shell_services.h"
#include "surf_filter.h"
#include "surf_rect.h"
#include "test_support.h"
#include "viewer_test_env.h"

namespace {

constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kBlue = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kYellow = 0xFF00FFFFu;

// RGBA words of the back buffer, GL row order (bottom row first).
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t AtGL(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t At(int x, int yFromTop) const { return AtGL(x, height - 1 - yFromTop) & 0xFFFFFF; }
};

class MainWndFilterGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    store_ = new CGraphicStore();
    const CKTRect rect(0, 0, 128, 96);
    wnd_ = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
    ASSERT_TRUE(wnd_->RegisterWindowClass());
    wnd_->ShowMainWindow();
    ASSERT_TRUE(wnd_->InitOpenGL());
    wnd_->GetGLWindow()->GetDrawableSize(&frame_.width, &frame_.height);
    wnd_->SetBeforeSwapHook([this]() {
      frame_.pixels.assign(static_cast<size_t>(frame_.width) * frame_.height, 0);
      glReadBuffer(GL_BACK);
      glReadPixels(0, 0, frame_.width, frame_.height, GL_RGBA, GL_UNSIGNED_BYTE,
                   frame_.pixels.data());
      ReadCapture();
    });
    pass_.stencilOwner = wnd_.get();
    // Flat areas on even pixel edges: the half-size copy is then exact.
    CKTLock lock(wnd_->GetTreeLock());
    wnd_->SetColor(0, 0xFF202020u);
    wnd_->AddChild(new CSurfRect(wnd_.get(), 5, CKTRect(16, 16, 48, 32), CKTRect(16, 16, 48, 32),
                                 kRed, 1));
    wnd_->AddChild(new CSurfRect(wnd_.get(), 6, CKTRect(72, 40, 40, 40), CKTRect(72, 40, 40, 40),
                                 kBlue, 1));
  }
  void TearDown() override {
    if (wnd_) {
      filter_ = nullptr;
      wnd_->CloseWindow();
      wnd_.reset();
    }
    delete store_;
    ClearShellServices();
  }

  // A full-window filter (own parent: `parent` or the window) with a green child.
  CSurfFilter* AddFilter(int mode, int alpha, CSurf* parent = nullptr) {
    CKTLock lock(wnd_->GetTreeLock());
    if (parent == nullptr) parent = wnd_.get();
    const CKTRect all = wnd_->GetRect(0);
    const CKTRect full(0, 0, all.width, all.height);
    auto* filter = new CSurfFilter(parent, 10, full, full, CSurfFilter::kTypeCode);
    parent->AddChild(filter);
    CKTMSG config(0, 21000, 0, 0);
    config.WriteI32(mode);
    config.WriteColor24(0x123456);
    for (int i = 0; i < 3; ++i) config.WriteI32(7);
    config.Rewind();
    filter->ReadConfig(&config, 0);
    filter->SetAlpha(alpha, 1);
    child_ = new CSurfRect(filter, 11, kChildRect, kChildRect, kGreen, 1);
    filter->AddChild(child_);
    filter_ = filter;
    return filter;
  }

  void Draw(uint32_t stateBits = MainWndState::kRedraw) {
    wnd_->SetStateFlags(wnd_->GetStateFlags() | stateBits);
    ASSERT_EQ(wnd_->Render(&pass_), 1);
    ASSERT_EQ(frame_.pixels.size(), static_cast<size_t>(frame_.width) * frame_.height);
  }

  // What the walk drew into the filter's capture, read before the swap.
  void ReadCapture() {
    capture_ = Frame();
    if (filter_ == nullptr || filter_->GetFrameBufferName() == CSurf::kNoGLName) return;
    capture_.width = filter_->GetCaptureWidth();
    capture_.height = filter_->GetCaptureHeight();
    capture_.pixels.assign(static_cast<size_t>(capture_.width) * capture_.height, 0);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, filter_->GetFrameBufferName());
    glReadPixels(0, 0, capture_.width, capture_.height, GL_RGBA, GL_UNSIGNED_BYTE,
                 capture_.pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  }

  // Pixels off the model by more than `tolerance` in a colour channel, outside the filter's
  // child (drawn sharp over the result). The layout is odd-sized (the drawable plus one), so
  // the half-size copy of a full capture never falls between texels.
  int Mismatches(const std::string& hex, int tolerance, std::string* first) const {
    const CKTRect layout = wnd_->GetRect(0);
    const std::vector<unsigned char> want = kttest::FromHex(hex);
    int bad = 0;
    for (int y = 0; y < frame_.height; ++y) {
      const int fromTop = layout.height - 1 - y;
      for (int x = 0; x < frame_.width; ++x) {
        if (x >= kChildRect.x - 1 && x <= kChildRect.x + kChildRect.width &&
            fromTop >= kChildRect.y - 1 && fromTop <= kChildRect.y + kChildRect.height) {
          continue;
        }
        // A half-size capture stretched back: the middle column and row sit exactly between
        // two texels, where nearest sampling may take either.
        if ((2 * x + 1) * capture_.width % (2 * layout.width) == 0 ||
            (2 * y + 1) * capture_.height % (2 * layout.height) == 0) {
          continue;
        }
        const uint32_t got = frame_.AtGL(x, y);
        const unsigned char* w = &want[(static_cast<size_t>(y) * layout.width + x) * 4];
        for (int c = 0; c < 3; ++c) {
          const int diff = static_cast<int>((got >> (8 * c)) & 0xFF) - w[c];
          if (diff > tolerance || diff < -tolerance) {
            if (bad++ == 0 && first != nullptr) {
              std::ostringstream s;
              s << "(" << x << ", " << y << ") channel " << c << ": got "
                << ((got >> (8 * c)) & 0xFF) << ", model " << int{w[c]};
              *first = s.str();
            }
            break;
          }
        }
      }
    }
    return bad;
  }

  // The model's frame from the last frame's capture.
  std::string AskOracle(int mode, int alpha) const {
    const CKTRect layout = wnd_->GetRect(0);
    std::ostringstream c;
    c << "{\"kind\":\"filter\",\"w\":" << layout.width << ",\"h\":" << layout.height
      << ",\"cw\":" << capture_.width << ",\"ch\":" << capture_.height << ",\"mode\":" << mode
      << ",\"alpha\":" << alpha << ",\"texels\":[";
    for (size_t i = 0; i < capture_.pixels.size(); ++i) {
      c << (i ? "," : "") << capture_.pixels[i];
    }
    c << "]}\n";
    bool ok = false;
    std::string answer =
        kttest::RunPythonWithInput("tools/oracles/window_pass_oracle.py", {}, c.str(), &ok);
    EXPECT_TRUE(ok) << "the window-pass oracle failed: it needs /usr/bin/python3 with numpy "
                       "(Debian package python3-numpy)\n"
                    << answer;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
  }

  static inline const CKTRect kChildRect{8, 64, 16, 16};
  CGraphicStore* store_ = nullptr;
  std::unique_ptr<CMainWnd> wnd_;
  Frame frame_;
  Frame capture_;
  CSurfFilter* filter_ = nullptr;
  CRenderPass pass_;
  CSurfRect* child_ = nullptr;
};

TEST_F(MainWndFilterGLTest, FilterFramesFollowTheBlurModel) {
  Draw();
  const Frame plain = frame_;
  CSurfFilter* filter = AddFilter(1, 0);
  EXPECT_EQ(filter->GetMode(), 1);
  Draw();
  EXPECT_EQ(frame_.pixels, plain.pixels) << "alpha 0: drawn exactly as without the filter";
  EXPECT_EQ(filter->GetFrameBufferName(), CSurf::kNoGLName);
  EXPECT_EQ(filter->GetBlurBuffer(0), nullptr);

  struct Case {
    int mode;
    int alpha;
  };
  const CKTRect layout = wnd_->GetRect(0);
  for (const Case& c : {Case{1, 255}, Case{1, 128}, Case{2, 255}, Case{2, 128}, Case{3, 255},
                        Case{7, 255}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", alpha " + std::to_string(c.alpha));
    {
      CKTLock lock(wnd_->GetTreeLock());
      CKTMSG config(0, 21000, 0, 0);
      config.WriteI32(c.mode);
      config.WriteColor24(0);
      for (int i = 0; i < 3; ++i) config.WriteI32(0);
      config.Rewind();
      filter->ReadConfig(&config, 0);
      filter->SetAlpha(c.alpha, 1);
    }
    Draw();
    const int divisor = c.mode == 2 ? 2 : 1;
    EXPECT_EQ(filter->GetCaptureWidth(), layout.width / divisor);
    EXPECT_EQ(filter->GetCaptureHeight(), layout.height / divisor);
    ASSERT_NE(filter->GetBlurBuffer(1), nullptr);
    EXPECT_EQ(filter->GetBlurBuffer(1)->GetWidth(), layout.width >> 1);
    EXPECT_EQ(filter->GetResultIndex(), 1) << "six passes end in buffer B";
    EXPECT_EQ(filter->GetNodeFlags() & SurfNode::kOverlay, SurfNode::kOverlay);
    EXPECT_EQ(filter->GetEffectiveAlpha(), 0) << "computed again each frame";
    EXPECT_EQ(pass_.resolutionDivisor, 0) << "back on the real target";
    EXPECT_EQ(pass_.stencilOwner, wnd_.get());
    EXPECT_EQ(pass_.backdropTexture, c.mode == 3 ? filter->GetBlurredTexture() : 0u);
    if (c.alpha == 255) {
      EXPECT_EQ(frame_.At(kChildRect.x + 8, kChildRect.y + 8), kGreen & 0xFFFFFF)
          << "the child is drawn sharp, after the blur";
    }
    ASSERT_EQ(capture_.width, filter->GetCaptureWidth());
    if (divisor == 1) {
      // The capture holds what the walk drew before the filter: the plain frame.
      int differ = 0;
      for (int y = 0; y < plain.height; ++y) {
        for (int x = 0; x < plain.width; ++x) {
          if ((capture_.AtGL(x, y) & 0xFFFFFF) != (plain.AtGL(x, y) & 0xFFFFFF)) ++differ;
        }
      }
      EXPECT_EQ(differ, 0);
    }
    std::string first;
    const int tolerance = 8;  // one level per pass, the stretch and the mix
    EXPECT_EQ(Mismatches(AskOracle(c.mode == 7 ? 1 : c.mode, c.alpha), tolerance, &first), 0)
        << first;
  }
  // A short configuration changes nothing.
  CKTMSG shortConfig(0, 21000, 0, 0);
  shortConfig.WriteI32(2);
  shortConfig.Rewind();
  filter->ReadConfig(&shortConfig, 0);
  EXPECT_EQ(filter->GetMode(), 7);
  // Back to alpha 0: everything goes, the frame is the plain one.
  filter->SetAlpha(0, 1);
  Draw();
  EXPECT_EQ(frame_.pixels, plain.pixels);
  EXPECT_EQ(filter->GetFrameBufferName(), CSurf::kNoGLName);
  EXPECT_EQ(filter->GetBlurBuffer(1), nullptr);
  EXPECT_EQ(filter->GetResultIndex(), 0);
}

TEST_F(MainWndFilterGLTest, ModeThreeRedrawsOnlyItsOverlayOverTheKeptPicture) {
  Draw();
  CSurfFilter* filter = AddFilter(3, 255);
  Draw();
  std::string first;
  EXPECT_EQ(Mismatches(AskOracle(3, 255), 0, &first), 0) << first;
  const uint32_t blurred = filter->GetBlurredTexture();
  ASSERT_NE(blurred, 0u);
  EXPECT_EQ(pass_.backdropTexture, blurred);

  // A change inside the filter asks for an overlay frame only; the rectangle outside
  // changes silently and must keep its old colour, since the tree is not drawn.
  wnd_->SetStateFlags(wnd_->GetStateFlags() & ~(MainWndState::kRedraw |
                                                MainWndState::kPartialRedraw));
  auto* red = static_cast<CSurfRect*>(wnd_->FindSurfById(5));
  red->SetColor(0, kYellow);
  child_->SetColor(0, kBlue);
  child_->Invalidate();
  EXPECT_EQ(wnd_->GetStateFlags() & (MainWndState::kRedraw | MainWndState::kPartialRedraw),
            MainWndState::kPartialRedraw);
  EXPECT_EQ(filter->GetStateFlags() & CSurfFilter::kOverlayRedraw, CSurfFilter::kOverlayRedraw);
  pass_.backdropTexture = 0;
  Draw(0);
  EXPECT_EQ(filter->GetStateFlags() & CSurfFilter::kOverlayRedraw, 0u);
  EXPECT_EQ(frame_.At(kChildRect.x + 8, kChildRect.y + 8), kBlue & 0xFFFFFF);
  EXPECT_EQ(frame_.At(30, 30), kRed & 0xFFFFFF) << "the kept picture, not a new tree";
  EXPECT_EQ(pass_.backdropTexture, blurred) << "the overlay frame hands the blur again";

  // Mode 1 invalidations ask for a full frame.
  CKTMSG config(0, 21000, 0, 0);
  config.WriteI32(1);
  config.WriteColor24(0);
  for (int i = 0; i < 3; ++i) config.WriteI32(0);
  config.Rewind();
  filter->ReadConfig(&config, 0);
  filter->SetAlpha(0, 1);
  wnd_->SetStateFlags(0);
  child_->Invalidate();
  EXPECT_EQ(wnd_->GetStateFlags() & (MainWndState::kRedraw | MainWndState::kPartialRedraw),
            MainWndState::kRedraw);
  // The filter at alpha 0 lets its buffers go: a later overlay-only frame draws the tree.
  Draw();
  EXPECT_EQ(pass_.backdropTexture, 0u) << "no stale backdrop from the mode-3 frames";
  EXPECT_EQ(frame_.At(30, 30), kYellow & 0xFFFFFF);
  wnd_->SetStateFlags(0);
  Draw(MainWndState::kPartialRedraw);
  EXPECT_EQ(frame_.At(30, 30), kYellow & 0xFFFFFF) << "no capture: the tree is drawn";
}

// A filter that shows nothing takes no passes (no capture, no blur, no blit), and the frame
// is the one drawn without it: under a hidden parent, under a parent at alpha 0, and
// outside the window.
TEST_F(MainWndFilterGLTest, FiltersThatShowNothingTakeNoPasses) {
  Draw();
  const Frame plain = frame_;
  const CKTRect all = wnd_->GetRect(0);
  const struct {
    const char* why;
    uint32_t parentStyle;
    int parentAlpha;
    CKTRect parentRect;
  } cases[] = {
      {"hidden parent (style 0x20)", SurfStyle::kHiddenLayout0, 255,
       CKTRect(0, 0, all.width, all.height)},
      {"parent at alpha 0", 0, 0, CKTRect(0, 0, all.width, all.height)},
      {"outside the window", 0, 255, CKTRect(all.width + 10, 0, all.width, all.height)},
  };
  int id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CSurf* parent = nullptr;
    {
      CKTLock lock(wnd_->GetTreeLock());
      parent = new CSurf(wnd_.get(), ++id, c.parentRect, c.parentRect, 0);
      wnd_->AddChild(parent);
      parent->SetStyle(parent->GetStyle() | c.parentStyle);
      parent->SetAlphaDirect(c.parentAlpha);
    }
    CSurfFilter* filter = AddFilter(2, 255, parent);
    Draw();
    EXPECT_EQ(filter->GetFrameBufferName(), CSurf::kNoGLName) << "no capture";
    EXPECT_EQ(filter->GetBlurBuffer(0), nullptr) << "no blur";
    EXPECT_EQ(pass_.resolutionDivisor, 0);
    EXPECT_EQ(pass_.stencilOwner, wnd_.get());
    EXPECT_EQ(frame_.pixels, plain.pixels) << "drawn as without the filter";
    CKTLock lock(wnd_->GetTreeLock());
    wnd_->RemoveChild(parent);
    delete parent;
  }
}

}  // namespace
