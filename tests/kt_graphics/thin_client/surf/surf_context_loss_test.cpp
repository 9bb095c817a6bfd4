// The configurator's rebuild of a lost GL context on a tree of every landed surface class
// and store items of every source kind: the window's context is deleted and made again
// (Mesa then hands out names from 1 again, so a kept stale name would draw another
// object), and the next frame equals the first.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store_test_messages.h"
#include "anim_test_clock.h"
#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_test_env.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "offscreen_gl.h"
#include "particle_models.h"
#include "render_pass.h"
#include "report_capture.h"
#include "resource_cache.h"
#include "shader_set.h"
#include "surf_audio.h"
#include "surf_button.h"
#include "surf_button_bar.h"
#include "surf_button_round.h"
#include "surf_filter.h"
#include "surf_gradient.h"
#include "surf_image_store.h"
#include "surf_live_background.h"
#include "surf_panels.h"
#include "surf_rect.h"
#include "surf_scroll.h"
#include "surf_text.h"
#include "ui_thread.h"
#include "variant_scope.h"
#include "windows_fontserver.h"

namespace {

using namespace storetest;

constexpr int kWidth = 160;
constexpr int kHeight = 96;

// A configuration body read by a surface's ReadConfig.
class Config {
 public:
  Config() : msg_(0, 20117, 0, 0) {}
  Config& Color(uint32_t rgb) {
    msg_.WriteU8(rgb & 0xFF);
    msg_.WriteU8((rgb >> 8) & 0xFF);
    msg_.WriteU8((rgb >> 16) & 0xFF);
    return *this;
  }
  Config& U8(int v) {
    msg_.WriteU8(static_cast<uint8_t>(v));
    return *this;
  }
  Config& I32(int v) {
    msg_.WriteI32(v);
    return *this;
  }
  Config& Text(const char* text) {
    msg_.WriteString(CKTString(text));
    return *this;
  }
  void To(CSurf* surf) {
    msg_.Rewind();
    surf->ReadConfig(&msg_, 0);
  }

 private:
  CKTMSG msg_;
};

template <typename T>
T* Add(CSurf* parent, int id, const CKTRect& r, int code, uint32_t style = 0) {
  T* surf = new T(parent, id, r, r, code);
  surf->SetStyle(style);
  parent->AddChild(surf);
  return surf;
}

CSurfRect* Rect(CSurf* parent, int id, const CKTRect& r, uint32_t color, int radius = 0) {
  auto* rect = new CSurfRect(parent, id, r, r, color, 1);
  parent->AddChild(rect);
  Config().Color(color).Color(color).U8(radius).To(rect);
  return rect;
}

class ContextLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gl = std::make_unique<kttest::OffscreenGL>(kWidth, kHeight);
    ASSERT_TRUE(gl->Ready());
    DrainGLErrors();
    SetUIThread();
    saved = CurrentFontServer;
    CurrentFontServer = &fonts;
    store = std::make_unique<CGraphicStore>();
    store->SetResourceManager(&cache);
  }
  void TearDown() override {
    if (gl->Ready()) gl->Window().MakeCurrent();
    root.reset();
    store.reset();
    DeleteShaderSet();
    CurrentFontServer = saved;
    CSurf::ResetStencilCache();
    gl.reset();
    // The other tests of the binary draw on the shared context.
    kttest::SharedGL().Window().MakeCurrent();
  }

  void Handle(CKTMSG msg) { store->HandleMessage(&msg); }
  // Loading the entry points of a new context may leave an error behind (as GLTest knows).
  static void DrainGLErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  // Store items of every source kind, each shown by a panel of type 25.
  void PushItems(CSurf* parent) {
    const Bytes png = BuiltinPNG(121);
    Handle(AddMessage(1, 2, png));
    Handle(AddMessage(2, 1, PillowGIF(dir, 40, 30)));
    Handle(AddMessage(3, 10, QCF(8, 6, [](int x, int y) { return 0xFF000000u | (x * 30 << 8) | y * 40; })));
    Handle(TemplateMessage(0x55));
    Bytes instance;
    for (uint32_t field : {0x55u, 0xFF0000FFu, 0xFF00FF00u, 255u, 12u}) PutLE32(&instance, field);
    Handle(AddMessage(4, 11, instance));
    Handle(AddMessage(5, 2, png, kPngDigest));
    Handle(LoadMessage(5, kPngDigest));
    ASSERT_EQ(store->GetItemCount(), 5);
    for (int id = 1; id <= 5; ++id) {
      ASSERT_TRUE(store->GetItem(static_cast<uint32_t>(id), 0)->HasSource()) << id;
      auto* panel =
          Add<CSurfPanel>(parent, 60 + id, CKTRect(4 + 20 * (id - 1), 66, 18, 28), 25, 0x10000);
      Config().I32(id).To(panel);
    }
  }

  void BuildTree() {
    root = std::make_unique<CSurfRect>(nullptr, 1, CKTRect(0, 0, kWidth, kHeight),
                                       CKTRect(0, 0, kWidth, kHeight), 0x00202020, 0);
    CSurf* r = root.get();
    Rect(r, 2, CKTRect(2, 2, 40, 30), 0x000000C0);
    Rect(r, 3, CKTRect(44, 2, 40, 30), 0x0000C000, 8);  // rounded
    auto* border = Add<CSurfBorderBox>(r, 4, CKTRect(86, 2, 34, 30), 21);
    Config cfg;
    for (uint32_t c : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u, 0x00FFFFu, 0x808080u}) {
      cfg.Color(c).U8(255);
    }
    cfg.U8(4).To(border);
    auto* box = Add<CSurfColorBox>(r, 5, CKTRect(122, 2, 34, 30), 22);
    Config boxCfg;
    for (uint32_t c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu}) boxCfg.Color(c).U8(255);
    boxCfg.To(box);
    auto* gradient = Add<CSurfGradient>(r, 6, CKTRect(2, 34, 30, 30), 13);
    Config gradientCfg;
    for (uint32_t c : {0xFF8000u, 0x0080FFu, 0x00FF80u, 0x8000FFu, 0x808000u, 0x008080u}) {
      gradientCfg.Color(c);
    }
    gradientCfg.U8(1).To(gradient);
    // The round gradient passes the loss to its child.
    auto* round = Add<CSurfRoundGradient>(r, 7, CKTRect(34, 34, 30, 30), 42);
    Config().I32(50).I32(50).I32(60).I32(50).I32(50).I32(60).I32(0x00FF40C0).To(round);
    Rect(round, 8, CKTRect(10, 10, 10, 10), 0x00FFFFFF, 3);
    auto* text = Add<CSurfText>(r, 9, CKTRect(66, 34, 60, 30), 6);
    Config().Text("Ab").Color(0x0000FF).U8(20).U8(0x42).U8(0).U8(0).To(text);
    auto* flip = Add<CSurfFlip>(r, 10, CKTRect(128, 34, 28, 30), 72);
    Rect(flip, 11, CKTRect(2, 2, 24, 26), 0x00C0C000, 5)->SetStyle(CSurfFlip::kFront);
    // A cached group (a frame buffer with its texture and blit quad) around a rounded child.
    auto* cached = Add<CSurf>(r, 13, CKTRect(128, 66, 28, 28), 0, SurfStyle::kCachedGroup);
    Rect(cached, 14, CKTRect(2, 2, 24, 24), 0x004080FF, 6);
    auto* clipper = Add<CSurfRadiusClip>(r, 15, CKTRect(100, 66, 26, 28), 86);
    Config().I32(8).To(clipper);
    Rect(clipper, 16, CKTRect(0, 0, 26, 28), 0x0000FFFF);
    PushItems(r);
  }

  std::vector<uint32_t> Frame() {
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 projection;
    root->GetProjectionMatrix(projection, kWidth, kHeight);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kWidth, kHeight));
    CRenderPass pass;
    pass.stencilOwner = root.get();
    if (beforeRender) beforeRender(&pass);
    root->Render(255, &clip, projection, &pass);
    if (afterRender) afterRender(&pass);
    glDisable(GL_STENCIL_TEST);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return gl->ReadPixels();
  }

  // The main window's rebuild: the tree and the store forget, the shader programs and the
  // context go; `attempts` contexts cannot be made (the tree is told again each time, as
  // the window retries on later frames); then a new context, programs, items, tree.
  void LoseAndRestore(int failedAttempts) {
    root->CSurf::OnGLContextLost();
    store->OnGLContextLost();
    gl->LoseContext();
    // As the window's shutdown does once its context is gone: with none current, deleting the
    // programs frees only the objects (their names went with the context).
    DeleteShaderSet();
    for (int i = 0; i < failedAttempts; ++i) root->CSurf::OnGLContextLost();
    ASSERT_TRUE(gl->RecreateContext());
    DrainGLErrors();
    CSurf::ResetStencilCache();
    CreateShaderSet();
    store->OnGLContextRestore();
    root->CSurf::OnGLContextRestored();
  }

  // Set by a case whose surface takes part in the frame outside the walk (the filter).
  std::function<void(CRenderPass*)> beforeRender;
  std::function<void(CRenderPass*)> afterRender;
  int filterTook = -1;
  kttest::TempDir dir;
  kttest::TempDir cacheDir;
  CResourceManager cache{cacheDir.Path()};
  CWindowsFontServer fonts;
  CFontServer* saved = nullptr;
  std::unique_ptr<kttest::OffscreenGL> gl;
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CSurfRect> root;
};

TEST_F(ContextLossTest, TheFrameAfterARebuiltContextEqualsTheFirst) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CreateShaderSet();
  BuildTree();
  const std::vector<uint32_t> first = Frame();
  int lit = 0;
  for (uint32_t p : first) lit += (p & 0xFFFFFF) != 0x202020 && (p & 0xFFFFFF) != 0 ? 1 : 0;
  ASSERT_GT(lit, kWidth * kHeight / 3) << "the tree draws most of the frame";
  ASSERT_NE(root->FindSurfById(13)->GetFrameBufferName(), CSurf::kNoGLName);

  for (int failed : {0, 2}) {
    LoseAndRestore(failed);
    EXPECT_EQ(root->FindSurfById(13)->GetFrameBufferName(), CSurf::kNoGLName)
        << "forgotten, made again on the next draw";
    const std::vector<uint32_t> again = Frame();
    int differing = 0;
    int firstAt = -1;
    for (size_t i = 0; i < first.size(); ++i) {
      if (first[i] != again[i]) {
        if (firstAt < 0) firstAt = static_cast<int>(i);
        ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << "after " << failed << " failed attempts; first at x "
                            << firstAt % kWidth << ", y from the bottom " << firstAt / kWidth;
  }
}

// The surface classes with GL objects of their own, each in a cell of one tree among store
// items and shapes drawn after them (whose new names a kept stale one would alias), under a
// filter that blurs the whole frame: the frame after the rebuild equals the first, cell by
// cell, and what each class must forget is forgotten. One tree, so one rebuild (the
// shader programs are compiled again only once).
TEST_F(ContextLossTest, EachSurfaceClassDrawsTheSameAfterARebuiltContext) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  struct Case {
    const char* name;
    std::function<CSurf*(CSurf*, const CKTRect&)> build;
    // Checked right after the rebuild, before the next draw.
    std::function<void(CSurf*, const kttest::ReportCapture&)> check;
  };
  const Case cases[] = {
      {"image button",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* button = Add<CSurfButton>(r, 20, at, 4);
         for (int layout : {0, 1}) button->SetStateImageId(CSurfButton::kNormal, layout, 1);
         return button;
       },
       [](CSurf* s, const kttest::ReportCapture&) {
         EXPECT_EQ(static_cast<CSurfButton*>(s)->GetStateImage(0), nullptr)
             << "state images released, looked up again on the next draw";
       }},
      {"round button",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* button = new CSurfRoundButton(r, 20, at, at);
         r->AddChild(button);
         Config cfg;
         for (int set = 0; set < 3; ++set) {
           for (int layer = 0; layer < 3; ++layer) {
             const uint32_t color = layer == 0 ? 0xFF20A0F0u : layer == 1 ? 0xFFF02020u : 0;
             cfg.I32(static_cast<int>(color)).I32(static_cast<int>(color));
             cfg.U8(12 - 3 * layer).U8(0).U8(layer * 3).U8(0).U8(0).U8(0).U8(0).U8(0);
             cfg.I32(0);
           }
         }
         cfg.To(button);
         return button;
       },
       nullptr},
      {"tool-bar button",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* button = Add<CSurfToolBarButton>(r, 20, at, 8);
         Config cfg;
         for (int state = 0; state < 3; ++state) {
           cfg.Color(0x4080C0).Color(0x102040).Color(0xFFFFFF).Color(0x808080);
         }
         cfg.To(button);
         return button;
       },
       nullptr},
      {"image store with corner colours",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* image = Add<CSurfImageStore>(r, 20, at, 42, 0x200000);
         Config().I32(3).I32(3).Color(0xFF0000).Color(0x00FF00).Color(0x0000FF).Color(0xFFFFFF)
             .To(image);
         return image;
       },
       nullptr},
      {"image store",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* image = Add<CSurfImageStore>(r, 20, at, 2);
         Config().I32(2).I32(2).To(image);
         return image;
       },
       nullptr},
      {"segment meter",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* meter = Add<CSurfSegMeter>(r, 20, CKTRect(at.x, at.y + 10, at.width, 12), 73);
         Config().Color(0x00FFFF).I32(0).I32(0).I32(3).I32(8).I32(2).To(meter);
         meter->SetLevel(70);
         return meter;
       },
       nullptr},
      {"scope",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* scope = Add<CSurfAudioFX>(r, 20, at, 21);
         std::vector<int16_t> wave(300);
         for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>((i % 50) * 300);
         scope->ProcessAudio(wave.data(), static_cast<int>(wave.size()), 16000, 16);
         return scope;
       },
       nullptr},
      {"scroll area",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* scroll = Add<CSurfScroll>(r, 20, at, 5);
         Rect(scroll, 21, CKTRect(2, 2, 30, 60), 0x00F0F000, 6);
         return scroll;
       },
       [](CSurf*, const kttest::ReportCapture& reports) {
         int lost = 0;
         int restored = 0;
         for (const std::string& line : reports.LogLines()) {
           lost += line.find("CSurfScroll::OnGLContextLost()") != std::string::npos ? 1 : 0;
           restored += line.find("CSurfScroll::OnGLContextRestored()") != std::string::npos ? 1 : 0;
         }
         EXPECT_EQ(lost, 1);
         EXPECT_EQ(restored, 1);
       }},
      // Last child: everything before it is captured, blurred and mixed back.
      {"filter",
       [&](CSurf* r, const CKTRect& at) -> CSurf* {
         auto* filter = Add<CSurfFilter>(r, 90, CKTRect(0, 0, kWidth, kHeight), 56);
         Config().I32(1).Color(0).I32(0).I32(0).I32(0).To(filter);
         filter->SetAlpha(160, 1);
         beforeRender = [this, filter, r](CRenderPass* pass) {
           GLint target = 0;
           glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
           CFrameInfo frame;
           frame.targetFrameBuffer = target;
           frame.width = kWidth;
           frame.height = kHeight;
           frame.targetOwner = r;
           filterTook = filter->PrepareFrame(frame, pass);
         };
         afterRender = [filter](CRenderPass* pass) { filter->FinishFrame(pass); };
         return filter;
       },
       [](CSurf* s, const kttest::ReportCapture&) {
         auto* filter = static_cast<CSurfFilter*>(s);
         EXPECT_EQ(filter->GetBlurBuffer(0), nullptr);
         EXPECT_EQ(filter->GetBlurBuffer(1), nullptr);
       }},
  };
  CreateShaderSet();
  root = std::make_unique<CSurfRect>(nullptr, 1, CKTRect(0, 0, kWidth, kHeight),
                                     CKTRect(0, 0, kWidth, kHeight), 0x00202020, 0);
  PushItems(root.get());
  // Cells of 36 x 30 in rows of four above the store items; the filter covers the window.
  std::vector<CSurf*> built;
  std::vector<CKTRect> cells;
  int id = 100;
  for (const Case& c : cases) {
    const int index = static_cast<int>(cells.size());
    const CKTRect cell = std::string(c.name) == "filter"
                             ? CKTRect(0, 0, kWidth, kHeight)
                             : CKTRect(4 + 40 * (index % 4), 2 + 32 * (index / 4), 36, 30);
    CSurf* surf = c.build(root.get(), cell);
    // Ids of their own, so that the cases' surfaces do not share one.
    surf->SetId(id);
    id += 10;
    built.push_back(surf);
    cells.push_back(cell);
  }
  // Drawn after the cases' surfaces: their names come after theirs in each context.
  Rect(root.get(), 30, CKTRect(130, 40, 26, 22), 0x00C000C0, 7);
  // The filter, last child: everything before it is captured, blurred and mixed back.
  root->RemoveChild(built.back());
  root->AddChild(built.back());
  const std::vector<uint32_t> first = Frame();
  ASSERT_EQ(filterTook, 1) << "the filter blurred";
  const std::vector<uint32_t> second = Frame();
  ASSERT_EQ(first, second) << "the tree draws the same frame twice";
  for (size_t k = 0; k + 1 < cells.size(); ++k) {
    int lit = 0;
    for (int y = cells[k].y; y < cells[k].y + cells[k].height; ++y) {
      for (int x = cells[k].x; x < cells[k].x + cells[k].width; ++x) {
        const uint32_t p = first[static_cast<size_t>(kHeight - 1 - y) * kWidth + x] & 0xFFFFFF;
        lit += p != 0x202020 && p != 0 ? 1 : 0;
      }
    }
    EXPECT_GT(lit, 0) << cases[k].name << " draws in its cell";
  }

  kttest::ReportCapture reports;
  LoseAndRestore(0);
  for (size_t k = 0; k < cells.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    if (cases[k].check) cases[k].check(built[k], reports);
  }
  const std::vector<uint32_t> again = Frame();
  for (size_t k = 0; k < cells.size(); ++k) {
    int differing = 0;
    for (int y = cells[k].y; y < cells[k].y + cells[k].height; ++y) {
      for (int x = cells[k].x; x < cells[k].x + cells[k].width; ++x) {
        const size_t i = static_cast<size_t>(kHeight - 1 - y) * kWidth + x;
        differing += first[i] != again[i] ? 1 : 0;
      }
    }
    EXPECT_EQ(differing, 0) << cases[k].name << "'s cell differs after the rebuild";
  }
  beforeRender = nullptr;
  afterRender = nullptr;
}

// Live backgrounds hold GL objects in their models (frame buffers, vertex buffers, the
// sprite texture, the picture uploaded from the controller's PNG). After a rebuilt context
// the models make them again: the same frame, and no name of the lost context is deleted
// in the new one, where Mesa has handed the same numbers to other objects.
TEST_F(ContextLossTest, LiveBackgroundModelsMakeTheirTexturesAgainInTheNewContext) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  surftest::ClockedWindow window;
  CreateShaderSet();
  root = std::make_unique<CSurfRect>(nullptr, 1, CKTRect(0, 0, kWidth, kHeight),
                                     CKTRect(0, 0, kWidth, kHeight), 0x00202020, 0);
  auto addBackground = [&](int id, const CKTRect& at,
                           const std::vector<std::pair<const char*, const char*>>& pairs,
                           const Bytes* png) {
    auto* surf = Add<CSurfLiveBackground>(root.get(), id, at, CSurfLiveBackground::kTypeCode,
                                          CSurfLiveBackground::kStyleOwnSize);
    CKTMSG msg(0, 20117, 0, 0);
    msg.WriteI32(static_cast<int>(pairs.size()));
    for (const auto& [name, value] : pairs) {
      msg.WriteString(CKTString(name));
      msg.WriteString(CKTString(value));
    }
    if (png != nullptr) {
      msg.WriteI32(static_cast<int>(png->size()));
      msg.WriteBytesPadded(png->data(), static_cast<int>(png->size()));
    }
    msg.Rewind();
    surf->ReadConfig(&msg, 0);
    return surf;
  };
  auto* bubbles = addBackground(2, CKTRect(4, 4, 72, 72),
                                {{"Model", "Bubbles"}, {"SpriteCount", "6"}, {"Size1", "30"},
                                 {"Size2", "60"}, {"TTL1", "100000"}, {"TTL2", "100000"},
                                 {"Color1", "255,200,40"}, {"Color2", "40,200,255"}},
                                nullptr);
  const Bytes png = BuiltinPNG(121);
  auto* forward = addBackground(3, CKTRect(84, 4, 72, 72),
                                {{"Model", "MoveForward"}, {"SpriteCount", "4"}, {"TTL1", "100000"},
                                 {"TTL2", "100000"}},
                                &png);
  auto* bubbleModel = dynamic_cast<CBubbleModel*>(bubbles->GetModel());
  auto* forwardModel = dynamic_cast<CMoveForwardModel*>(forward->GetModel());
  ASSERT_NE(bubbleModel, nullptr);
  ASSERT_NE(forwardModel, nullptr);
  // The sprites are spawned from rand() when the textures are made.
  auto frame = [&] {
    std::srand(5);
    return Frame();
  };
  const std::vector<uint32_t> first = frame();
  int lit = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t p = first[static_cast<size_t>(y) * kWidth + x] & 0xFFFFFF;
      lit += p != 0x202020 && p != 0 ? 1 : 0;
    }
  }
  ASSERT_GT(lit, 200) << "both backgrounds draw";
  const int oldTextures[2] = {bubbleModel->GetTextureName(), forwardModel->GetTextureName()};
  ASSERT_NE(oldTextures[0], -1);
  ASSERT_NE(oldTextures[1], -1);

  LoseAndRestore(0);
  EXPECT_EQ(bubbleModel->GetTextureName(), -1) << "forgotten with the context";
  EXPECT_EQ(forwardModel->GetTextureName(), -1);
  EXPECT_TRUE(forwardModel->HasPendingPicture()) << "the kept picture waits for its upload";
  // Other owners' textures in the new context, numbered as the lost ones were.
  std::vector<GLuint> others(64);
  glGenTextures(static_cast<GLsizei>(others.size()), others.data());
  for (GLuint name : others) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  for (int old : oldTextures) {
    ASSERT_TRUE(glIsTexture(static_cast<GLuint>(old))) << "Mesa gave name " << old << " out again";
  }

  const std::vector<uint32_t> again = frame();
  int differing = 0;
  for (size_t i = 0; i < first.size(); ++i) differing += first[i] != again[i] ? 1 : 0;
  EXPECT_EQ(differing, 0);
  EXPECT_NE(bubbleModel->GetTextureName(), -1) << "made again in the new context";
  EXPECT_NE(forwardModel->GetTextureName(), -1) << "uploaded again from the kept picture";

  root.reset();
  for (int old : oldTextures) {
    EXPECT_TRUE(glIsTexture(static_cast<GLuint>(old))) << "another owner's texture " << old << " kept";
  }
  glDeleteTextures(static_cast<GLsizei>(others.size()), others.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
