// Live backgrounds: the configuration's pairs and model names, the effect model's keys and
// text, bad bodies, the frame timer against the main window's tasks, the 30 s cycle plan,
// and the effect drawn on Mesa (corner colours and the cross-fade's weights) against
// tools/oracles/shader_oracle.py.
#include "surf_live_background.h"

#include <GL/glew.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "anim_test_clock.h"
#include "clip_stack.h"
#include "ktmsg.h"
#include "live_background_test_util.h"
#include "program_vetter.h"
#include "render_pass.h"
#include "report_capture.h"
#include "shader_glsl.h"
#include "shader_test_util.h"
#include "surf_factory.h"
#include "surf_wait.h"
#include "test_support.h"
#include "vet_test_settings.h"

namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>;

std::unique_ptr<CKTMSG> Config(const Pairs& pairs, int announced = -1) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->WriteI32(announced < 0 ? static_cast<int>(pairs.size()) : announced);
  for (const auto& [name, value] : pairs) {
    msg->WriteString(CKTString(name));
    msg->WriteString(CKTString(value));
  }
  return msg;
}

void WriteEffectText(CKTMSG* msg, uint8_t idByte, const std::string& text, int64_t length = -1) {
  uint8_t id[16] = {idByte};
  msg->WriteBytesPadded(id, 16);
  msg->WriteI32(static_cast<int32_t>(length < 0 ? static_cast<int64_t>(text.size()) : length));
  if (!text.empty()) msg->WriteBytesPadded(text.data(), static_cast<int>(text.size()));
}

void Apply(CSurfLiveBackground* surf, CKTMSG* msg) {
  msg->Rewind();
  surf->ReadConfig(msg, 0);
}

CEffectModel* Effect(CSurfLiveBackground& surf) { return dynamic_cast<CEffectModel*>(surf.GetModel()); }

TEST(LiveBackgroundConfig, KeysBeforeTheModelAreDroppedExceptFrameDwell) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  CSurfLiveBackground surf(&root, 2, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 49);
  auto msg = Config({{"Speed", "50"},
                     {"FrameDwell", "40"},
                     {"Model", "GLSL-Texture"},
                     {"AlphaRampT1", "20"},
                     {"Color1", "10,20,30"},
                     {"Color_FG_LR", "1,2,3"},
                     {"Color_BG_UR", "4,5"},  // a part missing: 0
                     {"TextureXMin", "-1.5"},
                     {"ImageScaleMode", "Stretch"},
                     {"Model", "Bubbles"}});  // a model exists: just a pair
  msg->WriteI32(0);                           // no picture
  WriteEffectText(msg.get(), 7, "void main() { gl_FragColor = vec4(1.0); }");
  Apply(&surf, msg.get());
  CEffectModel* model = Effect(surf);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetMode(), CEffectModel::kTexture);
  EXPECT_EQ(surf.GetFrameInterval(), 40);
  EXPECT_EQ(model->GetSpeed(), 100);
  EXPECT_FLOAT_EQ(model->rampT1, 0.2f);
  EXPECT_FLOAT_EQ(model->rampT2, 0.8f);
  EXPECT_EQ(model->GetForeground(CEffectModel::kUL), 0x1E140Au);
  EXPECT_EQ(model->GetBackground(CEffectModel::kLL), 0x1E140Au);
  EXPECT_EQ(model->GetForeground(CEffectModel::kLR), 0x030201u);
  EXPECT_EQ(model->GetBackground(CEffectModel::kUR), 0u);
  EXPECT_FALSE(model->GetImageZoom());
  EXPECT_TRUE(model->HasSource());
  EXPECT_EQ(surf.GetFlags() & 0xE, 0xEu);

  // "Color" sets the foreground only; an unknown model name leaves none.
  auto plain = Config({{"Model", "GLSL"}, {"Color", "255,0,0"}, {"FrameDwell", "25"}});
  WriteEffectText(plain.get(), 8, "");
  Apply(&surf, plain.get());
  ASSERT_NE(Effect(surf), nullptr);
  EXPECT_EQ(Effect(surf)->GetForeground(CEffectModel::kLL), 0x0000FFu);
  EXPECT_EQ(Effect(surf)->GetBackground(CEffectModel::kLL), 0u);
  EXPECT_EQ(surf.GetFrameInterval(), 25);
  kttest::ReportCapture reports;
  Apply(&surf, Config({{"Model", "Sparkles"}}).get());
  EXPECT_EQ(surf.GetModel(), nullptr);
  EXPECT_TRUE(reports.LogContains("Sparkles"));
}

TEST(LiveBackgroundConfig, BodiesShorterThanTheirCountsAreRefusedBeforeAllocating) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0);
  kttest::ReportCapture reports;
  // 1,000,000 pairs announced, two present: the two apply, reading stops.
  {
    CSurfLiveBackground surf(&root, 2, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 49);
    auto msg = Config({{"Model", "GLSL"}, {"Speed", "300"}}, 1000000);
    Apply(&surf, msg.get());
    ASSERT_NE(Effect(surf), nullptr);
    EXPECT_EQ(Effect(surf)->GetSpeed(), 300);
    EXPECT_FALSE(Effect(surf)->HasSource());
  }
  struct Case {
    const char* label;
    const char* model;
    std::function<void(CKTMSG*)> body;
  } const cases[] = {
      {"text of 64,001 bytes", "GLSL",
       [](CKTMSG* m) { WriteEffectText(m, 1, std::string(64001, ' ')); }},
      {"text length beyond the body", "GLSL",
       [](CKTMSG* m) { WriteEffectText(m, 1, "void main() {}", 1000); }},
      {"text length 0xFFFFFFFF", "GLSL", [](CKTMSG* m) { WriteEffectText(m, 1, "", -1LL & 0xFFFFFFFF); }},
      {"picture length beyond the body", "GLSL-Overlay",
       [](CKTMSG* m) {
         m->WriteI32(0x7FFFFFF0);
         WriteEffectText(m, 1, "void main() {}");
       }},
      {"second picture beyond the body", "GLSL-Overlay-Filter",
       [](CKTMSG* m) {
         m->WriteI32(4);
         m->WriteI32(0x01020304);
         m->WriteI32(-1);
       }},
      {"picture that does not decode", "GLSL-Overlay",
       [](CKTMSG* m) {
         m->WriteI32(5);
         m->WriteBytesPadded("\x89PNG!", 5);
         WriteEffectText(m, 1, "void main() {}");
       }},
  };
  for (const Case& c : cases) {
    CSurfLiveBackground surf(&root, 3, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 49);
    auto msg = Config({{"Model", c.model}});
    c.body(msg.get());
    Apply(&surf, msg.get());
    ASSERT_NE(Effect(surf), nullptr) << c.label;
    EXPECT_EQ(Effect(surf)->GetPendingPicture(), nullptr) << c.label;
    const bool decodedTextOnly = std::string(c.label) == "picture that does not decode";
    EXPECT_EQ(Effect(surf)->HasSource(), decodedTextOnly) << c.label;
  }
  // The rounded type reads its radius first and hands it to the model.
  CSurfLiveBackground round(&root, 4, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 65);
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->WriteI32(12);
  msg->WriteI32(0);
  auto pairs = Config({{"Model", "GLSL"}});
  msg->WriteBytes(pairs->GetBody(), pairs->GetLength());
  Apply(&round, msg.get());
  EXPECT_EQ(round.GetCornerRadius(), 12);
  EXPECT_NE(Effect(round), nullptr);
}

TEST(LiveBackgroundModel, ValueParsersAndRandomRanges) {
  EXPECT_EQ(CBackgroundModel::ParseRGB("1,2,3"), 0x030201u);
  EXPECT_EQ(CBackgroundModel::ParseRGB("1,2"), 0u);
  EXPECT_EQ(CBackgroundModel::ParseRGBA("1,2,3,4"), 0x04030201u);
  EXPECT_EQ(CBackgroundModel::ParseRGBA("1,2,3"), 0u);
  float x = -1, y = -1;
  CBackgroundModel::ParsePoint("2.5", &x, &y);
  EXPECT_EQ(x, 0.0f);
  CBackgroundModel::ParsePoint("2.5,-1", &x, &y);
  EXPECT_EQ(x, 2.5f);
  EXPECT_EQ(y, -1.0f);
  int a = -1, b = -1;
  CBackgroundModel::ParseIntPair("7", &a, &b);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 0);
  std::srand(5);
  for (int i = 0; i < 200; ++i) {
    const int v = CBackgroundModel::RandomBetween(10, 20);
    EXPECT_TRUE(v >= 10 && v <= 20) << v;  // c = 0 gives b, c = 999 nearly a
    const uint32_t c = CBackgroundModel::RandomColorBetween(0x000000FFu, 0x0000FF00u);
    EXPECT_EQ((c & 0xFF) + ((c >> 8) & 0xFF), 255u) << std::hex << c;
  }
}

TEST(LiveBackgroundModel, CyclePlanAtTheCrossFade) {
  struct Case {
    uint32_t e;
    int speed;
    int count;
    int alpha1;
    uint32_t t0, t1;
    bool restarted;
  } const cases[] = {
      {0, 100, 1, 0, 0, 0, false},
      {29500, 100, 1, 0, 29500, 0, false},
      {30000, 100, 1, 0, 30000, 0, false},
      {30500, 100, 2, 127, 30500, 500, false},
      {31000, 100, 2, 255, 31000, 1000, false},
      {31500, 100, 1, 0, 1000, 0, true},
      {30500, 1000, 2, 127, 305000, 5000, false},
      // A controller speed whose product needs 64 bits.
      {30000, 2000000000, 1, 0, static_cast<uint32_t>(30000LL * 2000000000 / 100), 0, false},
  };
  for (const Case& c : cases) {
    const CEffectModel::CycleDraw plan = CEffectModel::PlanCycle(c.e, c.speed);
    EXPECT_EQ(plan.count, c.count) << c.e;
    EXPECT_EQ(plan.alpha[0], 255) << c.e;
    EXPECT_EQ(plan.timeMs[0], c.t0) << c.e;
    if (c.count == 2) {
      EXPECT_EQ(plan.alpha[1], c.alpha1) << c.e;
      EXPECT_EQ(plan.timeMs[1], c.t1) << c.e;
    }
    EXPECT_EQ(plan.restarted, c.restarted) << c.e;
  }
  float uv[4];
  CEffectModel::OverlayCoordinates(200, 100, 100, 100, true, uv);
  EXPECT_FLOAT_EQ(uv[0], 0.25f);
  EXPECT_FLOAT_EQ(uv[2], 0.75f);
  EXPECT_FLOAT_EQ(uv[1], 0.0f);
  CEffectModel::OverlayCoordinates(100, 400, 100, 100, true, uv);
  EXPECT_FLOAT_EQ(uv[1], 0.375f);
  EXPECT_FLOAT_EQ(uv[3], 0.625f);
  CEffectModel::OverlayCoordinates(100, 400, 100, 100, false, uv);
  EXPECT_FLOAT_EQ(uv[3], 1.0f);
}

TEST(LiveBackgroundModel, CyclePlanAsTheModelRunsIt) {
  std::vector<std::pair<uint32_t, int>> points;
  for (int speed : {100, 37, 1000, 2000000000}) {
    for (uint32_t e = 0; e <= 32000; e += 250) points.emplace_back(e, speed);
    for (uint32_t e : {29999u, 30001u, 30999u, 31000u, 31001u, 4000000000u}) points.emplace_back(e, speed);
  }
  std::vector<std::string> cases;
  for (const auto& [e, speed] : points) {
    cases.push_back("{\"kind\":\"cycle\",\"e\":" + std::to_string(e) + ",\"speed\":" + std::to_string(speed) + "}");
  }
  const std::vector<std::string> want = kttest::RunPythonCases("tools/oracles/live_background_oracle.py", cases);
  for (size_t i = 0; i < points.size(); ++i) {
    const CEffectModel::CycleDraw plan = CEffectModel::PlanCycle(points[i].first, points[i].second);
    const std::vector<double> draws = kttest::NumbersAfter(want[i], "\"draws\":", "]]");
    ASSERT_EQ(draws.size(), static_cast<size_t>(plan.count) * 2) << cases[i];
    for (int d = 0; d < plan.count; ++d) {
      EXPECT_EQ(plan.alpha[d], static_cast<int>(draws[d * 2])) << cases[i];
      EXPECT_EQ(plan.timeMs[d], static_cast<uint32_t>(draws[d * 2 + 1])) << cases[i];
    }
    EXPECT_EQ(plan.restarted, want[i].find("\"restarted\": true") != std::string::npos) << cases[i];
  }
}

TEST(LiveBackgroundTimer, AlphaStartsAndStopsTheMainWindowsTask) {
  surftest::ClockedWindow window;
  auto* surf = new CSurfLiveBackground(window.wnd, 2, CKTRect(0, 0, 100, 100),
                                       CKTRect(0, 0, 100, 100), 49);
  window.wnd->AddChild(surf);
  // Before a configuration alpha does not start it.
  surf->SetAlpha(200, 1);
  EXPECT_EQ(surf->GetFlags() & CSurfLiveBackground::kFlagTimerRunning, 0u);
  Apply(surf, Config({{"Model", "GLSL"}, {"FrameDwell", "40"}}).get());
  surf->SetAlpha(0, 1);
  EXPECT_EQ(surf->GetFlags() & CSurfLiveBackground::kFlagTimerRunning, 0u);
  surf->SetAlpha(180, 1);
  EXPECT_NE(surf->GetFlags() & CSurfLiveBackground::kFlagTimerRunning, 0u);
  EXPECT_EQ(window.wnd->GetShortestTaskInterval(), 40);
  // A new interval replaces the running one rather than adding a second task.
  Apply(surf, Config({{"FrameDwell", "25"}, {"Model", "GLSL"}}).get());
  EXPECT_EQ(window.wnd->GetShortestTaskInterval(), 25);
  surf->SetAlphaDirect(0);
  EXPECT_EQ(surf->GetFlags() & CSurfLiveBackground::kFlagTimerRunning, 0u);
  EXPECT_EQ(window.wnd->GetShortestTaskInterval(), 0);  // no task left
  surf->SetAlphaDirect(255);
  window.wnd->RemoveChild(surf);
  delete surf;  // stops the task
  EXPECT_EQ(window.wnd->GetShortestTaskInterval(), 0);  // no task left
}

class LiveBackgroundPixelTest : public shadertest::ShaderSetTest {};

TEST_F(LiveBackgroundPixelTest, CornerColoursAndTheCrossFadeWeights) {
  surftest::ClockedWindow window;
  CSurf root(nullptr, 1, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0);
  const CKTRect r(8, 8, 32, 32);
  auto* corners = new CSurfLiveBackground(&root, 2, r, r, 49);
  root.AddChild(corners);
  // Background corners whose colour is affine across the quad: (u, v, 1 - u).
  auto msg = Config({{"Model", "GLSL"},
                     {"Color_BG_UL", "0,0,255"},
                     {"Color_BG_UR", "255,0,0"},
                     {"Color_BG_LL", "0,255,255"},
                     {"Color_BG_LR", "255,255,0"}});
  WriteEffectText(msg.get(), 1,
                  "precision mediump float;\nvarying vec3 InputColor1Out;\n"
                  "varying vec3 InputColor2Out;\n"
                  "void main() { gl_FragColor = vec4(InputColor1Out * InputColor2Out, 1.0); }\n");
  Apply(corners, msg.get());

  // A second background whose grey level is its clock: time / 40 s.
  auto* clock = new CSurfLiveBackground(&root, 3, r, r, 49);
  auto timed = Config({{"Model", "GLSL"}});
  WriteEffectText(timed.get(), 2, "uniform float time;\nvoid main() { gl_FragColor = vec4(vec3(time / 40.0), 1.0); }\n");
  Apply(clock, timed.get());

  // The surfaces' own draw with the shader tests' pixel matrix (pixel centres exact).
  auto render = [](CSurf* surf) {
    Matrix4 matrix;
    shadertest::PixelMatrix(matrix);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, 256, 256));
    CRenderPass pass;
    pass.offsetX = surf->GetX(0);  // as the render walk hands it down
    pass.offsetY = surf->GetY(0);
    surf->Draw(255, &clip, matrix, &pass);
  };
  root.AddChild(clock);
  render(clock);  // the clock's cycle starts now

  static const unsigned kBg[4] = {40, 80, 120, 255};
  auto grey = [](double level) {
    std::ostringstream out;
    out << ",\"src\":[[" << level << "," << level << "," << level << ",1]]";
    return out.str();
  };
  // The grey each clock leaves, from the model of the cycle and its cross-fade.
  std::vector<std::string> clockCases;
  for (int e : {29500, 30500, 31500}) {
    clockCases.push_back("{\"kind\":\"cycle_grey\",\"e\":" + std::to_string(e) +
                         ",\"speed\":100,\"scale\":40}");
  }
  const std::vector<std::string> levels =
      kttest::RunPythonCases("tools/oracles/live_background_oracle.py", clockCases);
  auto level = [&](int i) { return kttest::NumbersAfter(levels[i], "\"grey\":", "}").at(0); };
  struct Step {
    const char* label;
    int advanceMs;
    std::string src;
  } const steps[] = {
      {"29.5 s: one draw", 29500, grey(level(0))},
      {"30.5 s: the old cycle and the new at 127", 1000, grey(level(1))},
      {"31.5 s: restarted, one second in", 1000, grey(level(2))},
  };
  std::vector<shadertest::PixelCase> cases;
  cases.push_back({"corner colours", "{" + shadertest::CaseHead("glsl_draw", 48, 48, kBg) +
                                         ",\"quad\":[8,8,32,32],\"src\":\"uv\"}",
                   48, 48, {40, 80, 120, 255}, [&] { render(corners); }});
  for (const Step& s : steps) {
    cases.push_back({s.label, "{" + shadertest::CaseHead("glsl_draw", 48, 48, kBg) +
                                  ",\"quad\":[8,8,32,32]" + s.src + "}",
                     48, 48, {40, 80, 120, 255}, [&, s] {
                       window.clock.Advance(s.advanceMs);
                       render(clock);
                     }});
  }
  shadertest::RunPixelCases(gl(), cases, 3);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Both share nothing but the effects object: two slots in use, one reference each.
  EXPECT_EQ(ShaderEffects()->GetSlot(0).useCount, 1);
  EXPECT_EQ(ShaderEffects()->GetSlot(1).useCount, 1);
}

TEST_F(LiveBackgroundPixelTest, CachedStyleKeepsItsPictureUntilTheFrameTick) {
  surftest::ManualClock clock;
  platform::SetTickSource(&clock);
  InitTimerFrequencyB();
  CSurf root(nullptr, 1, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0);
  auto* surf = new CSurfLiveBackground(&root, 2, CKTRect(8, 8, 32, 32), CKTRect(8, 8, 32, 32), 49);
  root.AddChild(surf);
  surf->SetStyle(SurfStyle::kCachedGroup);
  auto msg = Config({{"Model", "GLSL"}});
  WriteEffectText(msg.get(), 4,
                  "uniform float time;\n"
                  "void main() { gl_FragColor = vec4(vec3(0.25 + time / 40.0), 1.0); }\n");
  Apply(surf, msg.get());
  surf->StartFrameTimer();
  // The whole tree's walk, as the window draws it.
  auto renderTree = [&root] {
    Matrix4 matrix;
    shadertest::PixelMatrix(matrix);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, 256, 256));
    CRenderPass pass;
    root.Render(255, &clip, matrix, &pass);
  };
  // The blit quad takes the right and bottom edges as inclusive, as every cached group's
  // does, so the picture is checked inside a one-pixel margin and well outside the surface.
  auto expect = [this](const CKTRect& r, int level, const char* label) {
    const int grey = level * 0x010101;
    for (const auto& [x, y] : {std::pair<int, int>{r.x + 1, r.y + 1}, {r.x + r.width / 2, r.y + r.height / 2},
                               {r.x + r.width - 2, r.y + r.height - 2}}) {
      const uint32_t pixel = gl().PixelAt(x, y) & 0xFFFFFF;
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(static_cast<int>((pixel >> (8 * ch)) & 0xFF), (grey >> (8 * ch)) & 0xFF, 3)
            << label << " at " << x << "," << y;
      }
    }
    EXPECT_EQ(gl().PixelAt(r.x + r.width + 2, r.y + r.height / 2) & 0xFFFFFF, 0x785028u) << label;
    EXPECT_EQ(gl().PixelAt(r.x + r.width / 2, r.y + r.height + 2) & 0xFFFFFF, 0x785028u) << label;
  };
  auto frame = [&] {
    glClearColor(40 / 255.0f, 80 / 255.0f, 120 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    renderTree();
  };
  frame();
  const uint32_t firstBuffer = surf->GetFrameBufferName();
  expect(CKTRect(8, 8, 32, 32), 64, "first frame, made in the surface's own buffer");
  clock.Advance(10000);
  frame();
  expect(CKTRect(8, 8, 32, 32), 64, "ten seconds on, no tick: the cached picture");
  EXPECT_EQ(surf->GetFrameBufferName(), firstBuffer);
  surf->OnTimer();
  frame();
  expect(CKTRect(8, 8, 32, 32), 128, "the frame tick redraws the buffer");
  clock.Advance(10000);
  surf->SetRect(0, CKTRect(4, 12, 40, 20), 0);
  frame();
  expect(CKTRect(4, 12, 40, 20), 191, "a new size makes a new buffer of that size");
  EXPECT_NE(firstBuffer, CSurf::kNoGLName);
  EXPECT_NE(surf->GetFrameBufferName(), CSurf::kNoGLName);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  root.RemoveChild(surf);
  delete surf;
  platform::SetTickSource(nullptr);
  InitTimerFrequencyB();
}

TEST_F(LiveBackgroundPixelTest, ReducedResolutionAndAModelReplacedOffTheUIThread) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0);
  const CKTRect r(8, 8, 32, 32);
  auto* surf = new CSurfLiveBackground(&root, 2, r, r, 49);
  root.AddChild(surf);
  auto configure = [surf](const char* scale) {
    auto msg = Config({{"Model", "GLSL"}, {"Scale", scale}});
    WriteEffectText(msg.get(), 3, "void main() { gl_FragColor = vec4(0.2, 0.4, 0.6, 1.0); }\n");
    Apply(surf, msg.get());
  };
  auto draw = [surf] {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    Matrix4 matrix;
    shadertest::PixelMatrix(matrix);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, 256, 256));
    CRenderPass pass;
    pass.offsetX = 8;
    pass.offsetY = 8;
    surf->Draw(255, &clip, matrix, &pass);
  };
  // "Scale" 2 draws at 16 x 16; a divisor beyond the size still gets one pixel.
  for (const auto& [scale, side] : {std::pair<const char*, int>{"2", 16}, {"1000", 1}}) {
    configure(scale);
    draw();
    ASSERT_NE(surf->GetModel(), nullptr);
    EXPECT_EQ(surf->GetModel()->GetFrameWidth(), side) << scale;
    EXPECT_EQ(surf->GetModel()->GetFrameHeight(), side) << scale;
    for (const auto& [x, y] : {std::pair<int, int>{9, 9}, {24, 24}, {38, 38}}) {
      EXPECT_EQ(gl().PixelAt(x, y) & 0xFFFFFF, 0x996633u) << scale << " at " << x << "," << y;
    }
    EXPECT_EQ(gl().PixelAt(41, 24) & 0xFFFFFF, 0u) << scale;
  }
  // A configuration on another thread (the pump) deletes no GL object there: the old model
  // waits for the UI thread's next draw.
  const GLuint texture = static_cast<GLuint>(surf->GetModel()->GetFrameTexture());
  ASSERT_EQ(glIsTexture(texture), GL_TRUE);
  std::thread pump([&] { configure("2"); });
  pump.join();
  EXPECT_EQ(glIsTexture(texture), GL_TRUE);
  draw();
  EXPECT_EQ(glIsTexture(texture), GL_FALSE);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The wait ring's program is our own: with the viewer's vetter installed it is built at the
// ring's first draw, which shows the ring at once; no vetting child is started for it.
TEST_F(LiveBackgroundPixelTest, TheWaitRingDrawsAtItsFirstDrawWithoutTheVettingChild) {
  surftest::ClockedWindow window;
  CProgramVetter vetter(vettest::Settings(32, 3000, 500));
  SetControllerProgramVetter(&vetter);
  struct Restore {
    ~Restore() { SetControllerProgramVetter(nullptr); }
  } restore;
  CSurf root(nullptr, 1, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0);
  const CKTRect r(8, 8, 40, 40);
  auto* ring = new CSurfWaitGraphic2(&root, 2, r, r, 0);
  root.AddChild(ring);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  livebgtest::DrawAt(ring, 8, 8, 256);
  glFinish();
  EXPECT_GE(Effect(*ring)->GetEffectSlot(), 0) << "built at the first draw";
  int lit = 0;
  for (int y = 8; y < 48; ++y)
    for (int x = 8; x < 48; ++x) lit += (gl().PixelAt(x, y) & 0xFFFFFFu) != 0 ? 1 : 0;
  EXPECT_GT(lit, 0) << "the ring shows in the first frame";
  EXPECT_EQ(vetter.GetChildCount(), 0);
}

// Controller programs on live backgrounds go through the vetting child while the others
// draw on. A program whose cost grows with `time` passes the child (its one draw there is at
// time 0) and is refused once its draws in the viewer take over twice the draw budget; a
// `while (true)` is refused by the child within its draw budget, its child ended and
// reaped; the plain background draws in every frame throughout.
TEST_F(LiveBackgroundPixelTest, GrowingAndEndlessProgramsAreRefusedWhileTheOthersDrawOn) {
  surftest::ClockedWindow window;
  // Compile, link and a 1 x 1 draw (where softpipe's endless loop already hangs), then the
  // draw at size (llvmpipe's): each ends the endless text's child, so kept short; plain
  // texts need a fraction of either, and both grow on a loaded machine as the suite's
  // limits do.
  VetSettings settings = vettest::Settings(32, kttest::ScaledMs(3000), kttest::ScaledMs(500));
  // A time-out is refused only the second time: the endless text's second child gets the
  // same budgets, so that it is not held four times as long.
  settings.retryFactor = 1;
  CProgramVetter vetter(settings);
  SetControllerProgramVetter(&vetter);
  SetControllerDrawBudgetMs(50.0);
  struct Restore {
    ~Restore() {
      SetControllerProgramVetter(nullptr);
      SetControllerDrawBudgetMs(250.0);
    }
  } restore;
  kttest::ReportRecorder reports;

  CSurf root(nullptr, 1, CKTRect(0, 0, 256, 256), CKTRect(0, 0, 256, 256), 0);
  auto add = [&](int id, int x, uint8_t idByte, const char* text) {
    const CKTRect r(x, 8, 32, 32);
    auto* surf = new CSurfLiveBackground(&root, id, r, r, 49);
    root.AddChild(surf);
    auto msg = Config({{"Model", "GLSL"}});
    WriteEffectText(msg.get(), idByte, text);
    Apply(surf, msg.get());
    return surf;
  };
  auto* steady = add(2, 8, 1, "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
  // 1,024 x 16 sines a pixel per second of its clock: none at time 0, most of a second a
  // draw on llvmpipe by 16 s.
  auto* growing = add(3, 48, 2,
                      "precision mediump float;\nuniform float time;\nvarying vec2 TexCoordOut;\n"
                      "void main() {\n  float a = TexCoordOut.x;\n"
                      "  for (int i = 0; i < 65535; i++) {\n"
                      "    if (float(i) >= time * 1024.0) break;\n"
                      "    for (int j = 0; j < 16; j++) { a = sin(a * 1.0001 + float(j)); }\n  }\n"
                      "  gl_FragColor = vec4(fract(a), 0.0, 1.0, 1.0);\n}\n");
  auto* endless = add(4, 88, 3,
                      "uniform float time;\nvoid main() {\n  float a = 0.0;\n"
                      "  while (true) { for (int j = 0; j < 16; j++) { a += sin(a + float(j)); }\n"
                      "    if (a > 1e30 && time < -1.0) break; }\n  gl_FragColor = vec4(a);\n}\n");
  CSurfLiveBackground* all[] = {steady, growing, endless};
  auto frame = [&] {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    for (CSurfLiveBackground* surf : all) livebgtest::DrawAt(surf, surf->GetX(0), surf->GetY(0), 256);
    glFinish();
  };
  auto green = [&] { return gl().PixelAt(24, 24) & 0xFFFFFFu; };

  // Frames go on while the child works through the three texts, one at a time.
  int frames = 0;
  double waitedMs = 0.0;
  while (waitedMs < kttest::ScaledMs(60000) &&
         (Effect(*steady)->GetEffectSlot() < 0 || Effect(*growing)->GetEffectSlot() < 0 ||
          Effect(*endless)->HasSource())) {
    frame();
    ++frames;
    if (Effect(*steady)->GetEffectSlot() >= 0) {
      ASSERT_EQ(green(), 0x00FF00u) << "frame " << frames;
    }
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    waitedMs += 20.0;
  }
  ASSERT_GE(Effect(*steady)->GetEffectSlot(), 0);
  ASSERT_GE(Effect(*growing)->GetEffectSlot(), 0) << "cheap at the child's one draw, time 0";
  EXPECT_FALSE(Effect(*endless)->HasSource()) << "refused, not asked for again";
  EXPECT_EQ(Effect(*endless)->GetEffectSlot(), -1);
  EXPECT_EQ(vetter.GetChildCount(), 4) << "one child each, and a second for the endless text";
  const int pid = vetter.GetLastChildPid();
  EXPECT_TRUE(pid > 0 && waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD) << "reaped";
  EXPECT_TRUE(reports.LogContains("took over") || reports.LogContains("crashed"))
      << "the endless text, refused at a budget";

  // The growing program's clock runs on; each draw reads the one before.
  const int slot = Effect(*growing)->GetEffectSlot();
  // (On llvmpipe every few draws are timed by the clock.)
  const bool timed = ControllerDrawsTimed();
  frame();
  for (int advance : {250, 250, 500, 1000, 2000, 4000, 8000}) {
    window.clock.Advance(static_cast<uint32_t>(advance));
    frame();
    EXPECT_EQ(green(), 0x00FF00u) << "at +" << advance << " ms";
    if (ShaderEffects()->IsRefused(slot)) break;
  }
  // Clock-timed draws come every few frames, and a refusal takes two over the budget in a
  // row: the last of them may still be due.
  for (int more = 0; more < 2 * kClockTimedEvery && !ShaderEffects()->IsRefused(slot); ++more) {
    frame();
    EXPECT_EQ(green(), 0x00FF00u) << "at 16 s, frame " << more;
  }
  EXPECT_EQ(ShaderEffects()->IsRefused(slot), timed);
  EXPECT_EQ(reports.LogContains("budget"), timed);
  frame();
  EXPECT_EQ(green(), 0x00FF00u) << "the plain background draws on";
  if (timed) {
    EXPECT_EQ(gl().PixelAt(64, 24) & 0xFFFFFFu, 0u) << "the refused one draws nothing";
  }
  EXPECT_FALSE(ShaderEffects()->IsRefused(Effect(*steady)->GetEffectSlot()));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
