// End to end: the scripted controller sends one 20114 page of plain surfaces over a
// loopback session; the main window builds it and one frame rendered offscreen matches
// the numpy model of where each surface lands.
#include <GL/glew.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clip_stack.h"
#include "gl_test_env.h"
#include "render_pass.h"
#include "shader_set.h"
#include "input_test_fixture.h"
#include "program_vetter.h"
#include "surf_button_glsl.h"
#include "surf_factory.h"
#include "surf_glsl_layer.h"
#include "surf_live_background.h"
#include "surf_rect.h"
#include "ui_thread.h"
#include "surface_message_fixture.h"
#include "test_support.h"
#include "vet_test_settings.h"

namespace {

// The frame's RGB against the surface oracle's answer for `model`, away from the lines in
// `edges` (x or y within a pixel of one), where the projection rounds either way. Answers
// the mismatching pixels; `first` names the first.
int CompareWithSurfaceModel(kttest::OffscreenGL& gl, const std::string& model,
                            const std::vector<int>& edges, std::string* first) {
  const std::vector<uint32_t> frame = gl.ReadPixels();
  bool ok = false;
  const std::string answer =
      kttest::RunPythonWithInput("tools/oracles/surface_oracle.py", {}, model, &ok);
  EXPECT_TRUE(ok) << "the surface oracle failed: it needs python3-numpy";
  const std::vector<unsigned char> want = kttest::FromHex(answer.substr(0, answer.find('\n')));
  EXPECT_EQ(want.size(), static_cast<size_t>(gl.Width() * gl.Height() * 3));
  if (want.size() != static_cast<size_t>(gl.Width() * gl.Height() * 3)) return -1;
  auto nearEdge = [&](int v) {
    for (int e : edges) {
      if (std::abs(v - e) <= 1) return true;
    }
    return false;
  };
  int mismatches = 0;
  for (int y = 0; y < gl.Height(); ++y) {
    for (int x = 0; x < gl.Width(); ++x) {
      if (nearEdge(x) || nearEdge(y)) continue;
      const uint32_t got = frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
      for (int ch = 0; ch < 3; ++ch) {
        const int g = static_cast<int>((got >> (8 * ch)) & 0xFF);
        const int w = want[static_cast<size_t>(y * gl.Width() + x) * 3 + ch];
        if (std::abs(g - w) > 3) {
          if (mismatches++ == 0) {
            *first = std::to_string(x) + "," + std::to_string(y) + " got " + std::to_string(g) +
                     " want " + std::to_string(w);
          }
          break;
        }
      }
    }
  }
  return mismatches;
}

class PageRenderTest : public surfmsgtest::SurfaceMessageTest {
 protected:
  // Store messages (store_messages.py JSON) sent by the controller and handled.
  void SendStore(const std::string& json) {
    bool ok = false;
    const std::string storeFrames =
        kttest::RunPythonScriptServed("tools/peers/controller/store_messages.py", {}, json, &ok);
    ASSERT_TRUE(ok) << "the store encoder failed (it needs python3-pil)";
    std::istringstream lines(storeFrames);
    std::string line;
    int target = sink.handled;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      ASSERT_TRUE(pair.PeerSend(kttest::FromHex(line)));
      ++target;
    }
    for (int i = 0; i < 200 && sink.handled < target; ++i) session.server.Pump(20);
    ASSERT_EQ(sink.handled, target);
  }

  // One frame of the whole window as the main loop renders it.
  void RenderWindow(kttest::OffscreenGL& gl) {
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    Matrix4 projection;
    wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    CClipStack clip;
    clip.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
    CRenderPass pass;
    pass.stencilOwner = &wnd;
    CKTLock lock(wnd.GetTreeLock());
    EXPECT_EQ(wnd.Render(255, &clip, projection, &pass), 1);
  }
};

TEST_F(PageRenderTest, ControllerPageRendersAsTheModelSays) {
  RegisterBasicSurfClasses();
  bool ok = false;
  const std::string lines =
      kttest::RunPythonWithInput("tools/peers/controller/plain_page.py", {"0x203040"}, "", &ok);
  ASSERT_TRUE(ok) << "the page script failed (it needs /usr/bin/python3)";
  const size_t cut = lines.find('\n');
  ASSERT_NE(cut, std::string::npos);
  const size_t cut2 = lines.find('\n', cut + 1);
  ASSERT_NE(cut2, std::string::npos);
  const std::string frames = lines.substr(0, cut);
  const std::string model = lines.substr(cut + 1, cut2 - cut - 1);
  const std::string push = lines.substr(cut2 + 1);

  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  // The full-window picture the type-25 panel shows: a PNG pushed with 20110.
  SendStore(push);
  ASSERT_NE(store.GetItem(500, 0), nullptr);
  Deliver(frames);
  CSurf* page = wnd.FindSurfById(100);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(wnd.FindSurfById(104), nullptr);

  CreateShaderSet();
  // The main window is a rectangle of code 0: its draw sets the frame's clear colour.
  wnd.SetColor(0, 0x00336699);
  wnd.SetStateFlags(wnd.GetStateFlags() | SurfState::kContentDirty);
  RenderWindow(gl);
  float clearColor[4] = {0, 0, 0, 0};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
  EXPECT_NEAR(clearColor[0], 0x99 / 255.0f, 0.01f);
  EXPECT_NEAR(clearColor[2], 0x33 / 255.0f, 0.01f);
  EXPECT_EQ(wnd.GetStateFlags() & SurfState::kContentDirty, 0u);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  // Away from the surfaces' edges (the panel lies at 140..240 too).
  std::string first;
  const int mismatches =
      CompareWithSurfaceModel(gl, model, {0, 16, 36, 76, 116, 26, 56, 140, 240, 255}, &first);
  EXPECT_EQ(mismatches, 0) << first;
  DeleteShaderSet();
  store.FlushDeferredDeletes();
  for (int code : {1, 39, 41, 47, 58, 69, 86, 20, 22, 25, 28, 36, 9, 7, 78, 57, 72}) {
    UnregisterSurfClass(code);
  }
}

// The controller-programmed page of tools/peers/controller/glsl_page.py, built and drawn once.
class GLSLPageTest : public PageRenderTest {
 protected:
  static constexpr int kCodes[] = {1,  39, 41, 47, 58, 69, 86, 20, 22, 25, 28,
                                   36, 9,  7,  78, 57, 72, 84, 49, 65, 83};
  // Window lines the surfaces' edges lie on (and the overlays' halves, at 66 and 190), where
  // the projection rounds either way.
  const std::vector<int> kEdges = {0, 16, 66, 76, 84, 116, 132, 140, 190, 240, 255};

  void SetUp() override {
    PageRenderTest::SetUp();
    RegisterBasicSurfClasses();
    RegisterGLSLLayerSurfClass();
    RegisterGLSLButtonSurfClass();
    RegisterLiveBackgroundSurfClasses();
  }
  void TearDown() override {
    {
      CKTLock lock(wnd.GetTreeLock());
      wnd.RemoveAllChildren();
    }
    // The surfaces give their program slots back while the shader set still exists.
    store.FlushDeferredDeletes();
    DeleteShaderSet();
    store.FlushDeferredDeletes();
    for (int code : kCodes) UnregisterSurfClass(code);
    PageRenderTest::TearDown();
  }

  // The script's three lines for `step` ("" or "reconfigure"): store JSON, frames, model.
  static void Script(const char* step, std::string* push, std::string* frames,
                     std::string* model) {
    bool ok = false;
    std::vector<std::string> args = {"0x203040"};
    if (*step != '\0') args.push_back(step);
    const std::string lines =
        kttest::RunPythonWithInput("tools/peers/controller/glsl_page.py", args, "", &ok);
    ASSERT_TRUE(ok) << "the page script failed (it needs /usr/bin/python3 with python3-pil, "
                       "and cjpeg from libjpeg-turbo-progs): "
                    << lines;
    std::istringstream in(lines);
    ASSERT_TRUE(std::getline(in, *push) && std::getline(in, *frames) && std::getline(in, *model));
  }

  // Sends the page, renders it once and compares it with the model.
  void OpenPage(kttest::OffscreenGL& gl) {
    std::string push, frames, model;
    ASSERT_NO_FATAL_FAILURE(Script("", &push, &frames, &model));
    gl.Window().MakeCurrent();
    SetUIThread();
    // The layer's and the button's programs arrive in the store (21143) before the page.
    SendStore(push);
    Deliver(frames);
    CreateShaderSet();
    wnd.SetStateFlags(wnd.GetStateFlags() | SurfState::kContentDirty);
    RenderWindow(gl);
    std::string first;
    EXPECT_EQ(CompareWithSurfaceModel(gl, model, kEdges, &first), 0) << first;
  }
};

TEST_F(GLSLPageTest, ControllerProgrammedLayerButtonAndLiveBackgroundsDrawTheirPrograms) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  ASSERT_NO_FATAL_FAILURE(OpenPage(gl));
  ASSERT_NE(dynamic_cast<CSurfGLSLLayer*>(wnd.FindSurfById(301)), nullptr);
  auto* button = dynamic_cast<CSurfButtonGLSL*>(wnd.FindSurfById(305));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(dynamic_cast<CSurfLiveBackground*>(wnd.FindSurfById(303)), nullptr);
  EXPECT_EQ(dynamic_cast<CSurfLiveBackground*>(wnd.FindSurfById(302))->GetFrameInterval(), 40);
  // The GLSL2 program the compiler refused: its log went back to the controller.
  sessiontest::PeerPacket log;
  ASSERT_TRUE(NextSent(20249, &log, 10000));
  const std::string logText(log.body.begin(), log.body.end());
  EXPECT_NE(logText.find("undeclared_colour"), std::string::npos) << logText;
  // The GLSL button is a button: a press and a release inside reach the controller.
  CClipStack clip;
  clip.Init(wnd.GetRect(wnd.GetLayoutIndex()));
  EXPECT_EQ(wnd.OnTouchDown(0, 60, 100, 0, &clip), 1);
  EXPECT_EQ(wnd.OnTouchUp(0, 62, 104, 0), 1);
  const std::vector<inputtest::Report> reports = inputtest::ReadReports(pair.peer, pair.client);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (inputtest::Report{20201, 300, 305, 1, 0}));
  EXPECT_EQ(reports[1], (inputtest::Report{20201, 300, 305, 0, 0}));
  // Each program took one slot of its object.
  EXPECT_EQ(ShaderLayerGLSL()->GetSlot(0).useCount, 1);
  EXPECT_EQ(ShaderButtonGLSL()->GetSlot(button->GetSlot()).useCount, 1);
  EXPECT_EQ(ShaderEffects()->GetSlot(0).useCount + ShaderEffects()->GetSlot(1).useCount, 2);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The controller's 20117s on the live page, handled on the session's thread as the viewer
// does: the layer and the button take new programs, the effect background a new program and
// frame interval, and the two lower backgrounds become overlay models with pictures made by
// Pillow (PNG) and cjpeg (JPEG). Models replaced there wait for the UI thread's next draw,
// which deletes them and gives their programs back.
TEST_F(GLSLPageTest, ReconfiguredSurfacesDropTheirOldProgramsAndDrawTheNewOnes) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  ASSERT_NO_FATAL_FAILURE(OpenPage(gl));
  auto* button = dynamic_cast<CSurfButtonGLSL*>(wnd.FindSurfById(305));
  ASSERT_NE(button, nullptr);
  const uint8_t layerA[16] = {0x48, 0x61}, layerB[16] = {0x48, 0x62};
  const uint8_t buttonA[16] = {0x83, 0x01}, buttonB[16] = {0x83, 0x02};
  const uint8_t effect49[16] = {0x31}, effect65[16] = {0x41};
  const int slot49 = ShaderEffects()->FindEffect(effect49);
  const int slot65 = ShaderEffects()->FindEffect(effect65);
  ASSERT_GE(slot49, 0);
  ASSERT_GE(slot65, 0);
  const int layerSlotA = ShaderLayerGLSL()->FindProgram(layerA);
  const int buttonSlotA = ShaderButtonGLSL()->FindProgram(buttonA);
  ASSERT_GE(layerSlotA, 0);
  ASSERT_GE(buttonSlotA, 0);

  std::string push, frames, model;
  ASSERT_NO_FATAL_FAILURE(Script("reconfigure", &push, &frames, &model));
  SendStore(push);
  std::thread pump([&] { Deliver(frames); });
  pump.join();
  // The old models wait for the UI thread: their effect programs are still held.
  EXPECT_EQ(ShaderEffects()->GetSlot(slot49).useCount, 1);
  EXPECT_EQ(ShaderEffects()->GetSlot(slot65).useCount, 1);
  // The layer's and the button's old programs lost their use at once (no GL call needed).
  EXPECT_EQ(ShaderLayerGLSL()->GetSlot(layerSlotA).useCount, 0);
  EXPECT_EQ(ShaderButtonGLSL()->GetSlot(buttonSlotA).useCount, 0);
  EXPECT_EQ(dynamic_cast<CSurfLiveBackground*>(wnd.FindSurfById(302))->GetFrameInterval(), 80);

  wnd.SetStateFlags(wnd.GetStateFlags() | SurfState::kContentDirty);
  RenderWindow(gl);
  std::string first;
  EXPECT_EQ(CompareWithSurfaceModel(gl, model, kEdges, &first), 0) << first;
  EXPECT_EQ(ShaderEffects()->GetSlot(slot49).useCount, 0);
  EXPECT_EQ(ShaderEffects()->GetSlot(slot65).useCount, 0);
  const uint8_t effect49B[16] = {0x31, 0x02}, effect65B[16] = {0x41, 0x02},
                filter[16] = {0x52, 0x02};
  for (const uint8_t* id : {effect49B, effect65B, filter}) {
    const int slot = ShaderEffects()->FindEffect(id);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(ShaderEffects()->GetSlot(slot).useCount, 1);
  }
  const int layerSlotB = ShaderLayerGLSL()->FindProgram(layerB);
  ASSERT_GE(layerSlotB, 0);
  EXPECT_EQ(ShaderLayerGLSL()->GetSlot(layerSlotB).useCount, 1);
  EXPECT_EQ(button->GetSlot(), ShaderButtonGLSL()->FindProgram(buttonB));
  EXPECT_EQ(ShaderButtonGLSL()->GetSlot(button->GetSlot()).useCount, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Under load a plain program's first vetting child can run out of time: every controller
// program of the page (layer, button, the live backgrounds' effects) times out in its first
// child here (a link budget of 1 ms), is vetted again with the longer budget, and the page
// then draws as the model says, frame by frame as the verdicts come.
TEST_F(GLSLPageTest, ProgramsWhoseFirstVettingTimesOutDrawOnceVettedAgain) {
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  VetSettings settings = vettest::Settings(32, 1, kttest::ScaledMs(5000));
  settings.retryFactor = kttest::ScaledMs(15000);
  settings.retryDelayMs = 100;
  std::atomic<int> verdicts{0};
  settings.onVerdict = [&verdicts] { ++verdicts; };
  CProgramVetter vetter(settings);
  SetControllerProgramVetter(&vetter);
  struct Restore {
    ~Restore() { SetControllerProgramVetter(nullptr); }
  } restore;
  std::string push, frames, model;
  ASSERT_NO_FATAL_FAILURE(Script("", &push, &frames, &model));
  gl.Window().MakeCurrent();
  SetUIThread();
  SendStore(push);
  Deliver(frames);
  CreateShaderSet();
  RenderWindow(gl);
  std::string first;
  EXPECT_GT(CompareWithSurfaceModel(gl, model, kEdges, &first), 0) << "drawn before any verdict";
  // The owner is told of each verdict and draws again (here also every 200 ms, for what a
  // draw builds after its verdict); bounded by the children's budgets.
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(120000));
  int mismatches = -1;
  while (mismatches != 0 && std::chrono::steady_clock::now() < end) {
    const int seen = verdicts.load();
    wnd.SetStateFlags(wnd.GetStateFlags() | SurfState::kContentDirty);
    RenderWindow(gl);
    mismatches = CompareWithSurfaceModel(gl, model, kEdges, &first);
    for (int i = 0; i < 10 && mismatches != 0 && verdicts.load() == seen; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(mismatches, 0) << first;
  // Layer, button and the two effects: each text went to a second child.
  EXPECT_GE(vetter.GetChildCount(), 8);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
