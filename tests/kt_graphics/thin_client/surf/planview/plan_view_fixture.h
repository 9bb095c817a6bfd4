#pragma once
// Plan views built by the scripted controller on a loopback session (its level encoder and
// its plan-view configuration), commanded by 20185 frames, with the viewer's reports read
// back through the controller's decoder; the hand-driven clock steps timers and animations.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "matrix.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_planview1.h"
#include "surf_planview2.h"
#include "ui_thread.h"

namespace planviewtest {

// A polygon entity (kind 0) as the controller's level encoder takes it.
inline std::string Polygon(int id, const std::vector<std::vector<float>>& points, int objectType = 0,
                           int refA = 0, int refB = 0, unsigned flags = 0,
                           unsigned colour1 = 0x00FFFFFF) {
  std::ostringstream out;
  out << R"({"kind":0,"id":)" << id << R"(,"object_type":)" << objectType << R"(,"ref_a":)" << refA
      << R"(,"ref_b":)" << refB << R"(,"flags":)" << flags << R"(,"colour1":)" << colour1
      << R"(,"points":[)";
  for (size_t i = 0; i < points.size(); ++i) {
    out << (i ? "," : "") << "[" << points[i][0] << "," << points[i][1] << "," << points[i][2] << "]";
  }
  out << "]}";
  return out.str();
}

// A square of side 2 * half around (cx, cy) at height z, clockwise as the plans give areas.
inline std::vector<std::vector<float>> Square(float cx, float cy, float half, float z) {
  return {{cx - half, cy + half, z}, {cx + half, cy + half, z}, {cx + half, cy - half, z}, {cx - half, cy - half, z}};
}

inline std::string Level(int layoutId, const std::vector<std::string>& entities, int levelId = 1) {
  std::ostringstream out;
  out << R"({"layout_id":)" << layoutId << R"(,"level_id":)" << levelId << R"(,"entities":[)";
  for (size_t i = 0; i < entities.size(); ++i) out << (i ? "," : "") << entities[i];
  out << "]}";
  return out.str();
}

constexpr int kPageId = 10;
constexpr int kViewId = 50;
// The drawn views lie at (0, 400) of the 800 x 600 window: their viewport is the bottom-left
// 200 x 200 of the 256 x 256 test frame.
inline const CKTRect kViewRect(0, 400, 200, 200);

class PlanViewTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterPlanViewSurfClasses();
    page = Add(&wnd, kPageId, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    for (int code : {32, 60, 75}) UnregisterSurfClass(code);
    InputTest::TearDown();
  }

  // The hex of a configuration (kt_controller.surface_configs.plan_view); `kwargs` is JSON.
  static std::string ConfigOf(int code, const std::vector<std::string>& levels,
                              const std::string& kwargs = "{}") {
    std::ostringstream json;
    json << R"({"fn":"plan_view","args":[)" << code << ",[";
    for (size_t i = 0; i < levels.size(); ++i) json << (i ? "," : "") << levels[i];
    json << "]],\"kwargs\":" << kwargs << "}";
    return inputtest::ConfigHex(json.str());
  }

  // A view of the code at (x, y, w, h) of the page, built by 20114.
  CSurfPlanView1* AddView(int code, const std::string& configHex, uint32_t style = 0, int nibble = 0,
                          CKTRect rect = CKTRect(0, 0, 200, 200), int id = kViewId) {
    std::ostringstream json;
    json << R"([{"code":20114,"entries":[["add_surface",)" << kPageId << R"(,{"id":)" << id
         << R"(,"code":)" << code << R"(,"nibble":)" << nibble << R"(,"style":)" << style
         << R"(,"rect0":[)" << rect.x << "," << rect.y << "," << rect.width << "," << rect.height
         << R"(],"rect1":[)" << rect.x << "," << rect.y << "," << rect.width << "," << rect.height
         << R"(],"config":")" << configHex << R"("}]]}])";
    Deliver(json.str());
    auto* view = dynamic_cast<CSurfPlanView1*>(wnd.FindSurfById(id));
    EXPECT_NE(view, nullptr);
    return view;
  }

  // A new configuration of the view by 21147.
  void Reconfigure(int nibble, const std::string& configHex) {
    Deliver(R"([{"code":21147,"entries":[["reconfigure",)" + std::to_string(kViewId) + "," +
            std::to_string(nibble) + R"(,")" + configHex + R"("]]}])");
  }

  // One command (20185) of i32 fields, the sub-code first.
  void Command(const std::vector<long long>& fields) {
    std::ostringstream hex;
    for (long long v : fields) {
      const auto u = static_cast<uint32_t>(v);
      for (int b = 0; b < 4; ++b) {
        static const char* digits = "0123456789abcdef";
        const unsigned byte = (u >> (8 * b)) & 0xFF;
        hex << digits[byte >> 4] << digits[byte & 15];
      }
    }
    Deliver(R"([{"code":20185,"entries":[["with_rest",)" + std::to_string(kViewId) + R"(,")" +
            hex.str() + R"("]]}])");
  }

  // Every animation run to its end.
  void Settle(int ms = 2000) {
    wnd.StepAnimations();
    for (int i = 0; i < 3; ++i) {
      clock.Advance(ms);
      wnd.StepAnimations();
    }
  }

  CSurf* page = nullptr;
};

// The views drawn on the shared offscreen context, made current on this thread as the UI
// thread with the shader set.
class PlanViewGLTest : public PlanViewTest {
 protected:
  // A camera view (75) built at kViewRect; `kwargs` is JSON.
  CSurfPlanView2* Camera(const std::vector<std::string>& levels, const std::string& kwargs = "{}",
                         uint32_t style = 0) {
    return dynamic_cast<CSurfPlanView2*>(AddView(75, ConfigOf(75, levels, kwargs), style, 0, kViewRect));
  }
  // One frame of the view alone on a black, depth-cleared target.
  void DrawFrame(CSurf* view) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 identity;
    MatrixLoadIdentity(identity);
    CRenderPass pass;
    view->Draw(255, &clip, identity, &pass);
    glFinish();
  }
  void SetUp() override {
    PlanViewTest::SetUp();
    ASSERT_TRUE(kttest::SharedGL().Ready());
    kttest::SharedGL().Window().MakeCurrent();
    SetUIThread();
    CreateShaderSet();
  }
  void TearDown() override {
    page->RemoveAllChildren();
    DeleteShaderSet();
    glUseProgram(0);
    glDepthMask(GL_TRUE);
    PlanViewTest::TearDown();
  }
};

}  // namespace planviewtest
