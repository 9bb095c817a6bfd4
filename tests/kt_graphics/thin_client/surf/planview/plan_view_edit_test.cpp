// The plan editor (type 74) built by the scripted controller on a loopback session: editor
// commands by 20185 frames, pointer scripts per frame on the hand-driven clock, and the
// editor events read back by the controller's own decoder; the picture command with real
// JPEG files from ffmpeg against djpeg's output; frames on Mesa.
#include <GL/glew.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "gl_test_env.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_geometry.h"
#include "plan_layout.h"
#include "plan_view_fixture.h"
#include "render_pass.h"
#include "rgb_buf.h"
#include "surf_gl_frame.h"
#include "surf_planview_edit.h"
#include "surf_rect.h"
#include "surf_text.h"
#include "test_support.h"
#include "turbojpeg_decoder.h"
#include "variant_scope.h"
#include "fontserver.h"
#include "windows_fontserver.h"

using namespace planviewtest;
using inputtest::Report;

int ScaleByDPI(int value);

namespace {

const CKTRect kEditorRect(0, 0, 800, 600);
constexpr int kPolygonId = 1;
constexpr int kOtherId = 2;

long long Bits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return static_cast<int32_t>(bits);
}

float FloatOf(long long word) {
  const auto bits = static_cast<uint32_t>(word);
  float value = 0.0f;
  std::memcpy(&value, &bits, 4);
  return value;
}

// The events of the editor among the reports (id, sub, then the words).
std::vector<Report> EditorEvents(const std::vector<Report>& reports) {
  std::vector<Report> out;
  for (const Report& r : reports) {
    if (r.size() >= 3 && r[0] == 20185 && r[1] == kViewId) out.push_back(Report(r.begin() + 2, r.end()));
  }
  return out;
}

class PlanEditorTest : public PlanViewGLTest {
 protected:
  void SetUp() override {
    PlanViewGLTest::SetUp();
    RegisterPlanViewEditSurfClass();
  }
  void TearDown() override {
    UnregisterSurfClass(CSurfPlanViewEdit::kTypeCode);
    PlanViewGLTest::TearDown();
  }
  CSurfPlanViewEdit* Editor(const std::vector<std::string>& levels, uint32_t style = 0x800) {
    auto* editor = dynamic_cast<CSurfPlanViewEdit*>(
        AddView(CSurfPlanViewEdit::kTypeCode, ConfigOf(75, levels), style, 0, kEditorRect));
    EXPECT_NE(editor, nullptr);
    return editor;
  }
  // A frame of the editor: the levels build their pick triangles as they draw.
  void DrawFrame(CSurfPlanViewEdit* editor) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4 identity;
    MatrixLoadIdentity(identity);
    CRenderPass pass;
    editor->Draw(255, &clip, identity, &pass);
    glFinish();
  }
  CSurfPlanViewEdit* SquareEditor() {
    return Editor({Level(5, {Polygon(kPolygonId, Square(0, 0, 2, 0.0f)), Polygon(kOtherId, Square(6, 0, 1, 0.0f))})});
  }
  // The pixel of a world point in the editor's view.
  static PlanProjected Pixel(CSurfPlanViewEdit* editor, float x, float y, float z = 0.0f) {
    Matrix4 plan;
    EXPECT_TRUE(editor->GetPlanTransform(0, plan, nullptr, false));
    return ProjectPointToScreen(x, y, z, plan, 800.0f, 600.0f);
  }
  // A command built by hand, delivered straight to the editor (bad-input tables).
  static void Direct(CSurfPlanViewEdit* editor, const std::vector<uint8_t>& body) {
    CKTMSG msg(0, 20185, 0, 0);
    if (!body.empty()) msg.WriteBytes(body.data(), static_cast<int>(body.size()));
    msg.Rewind();
    editor->OnCommand(&msg);
  }
  // Waits for the picture's decoding thread, then runs the procedure it queued for the UI
  // thread, which swaps the outcome in.
  void Decoded(CSurfPlanViewEdit* editor) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (editor->IsDecodingPicture() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(editor->IsDecodingPicture()) << "the picture's decode did not end";
    wnd.RunMainThreadProcs();
  }
  kttest::VariantScope configurator{ProgramVariant::kConfigurator};
};

std::vector<uint8_t> Words(std::initializer_list<long long> words) {
  std::vector<uint8_t> out;
  for (long long w : words) {
    const auto u = static_cast<uint32_t>(w);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  return out;
}

// One frame of an ffmpeg test source as a JPEG file's bytes; empty when ffmpeg fails.
std::vector<uint8_t> LavfiJpeg(kttest::TempDir& dir, const std::string& source) {
  const std::string file = dir.File("source.jpg");
  if (std::system(("ffmpeg -loglevel error -y -f lavfi -i " + source + " -frames:v 1 " + file).c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Command 45's body: the size, the bytes padded to 4, the five placement floats.
std::vector<uint8_t> PictureBody(const std::vector<uint8_t>& jpeg, const float (&placement)[5]) {
  std::vector<uint8_t> body = Words({45, static_cast<long long>(jpeg.size())});
  body.insert(body.end(), jpeg.begin(), jpeg.end());
  while (body.size() % 4 != 0) body.push_back(0);
  for (float f : placement) {
    const std::vector<uint8_t> w = Words({Bits(f)});
    body.insert(body.end(), w.begin(), w.end());
  }
  return body;
}

TEST_F(PlanEditorTest, BuiltWithItsReadoutAndSelectsSilentlyByCommand) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  CSurfText* readout = editor->GetReadout();
  ASSERT_NE(readout, nullptr);
  EXPECT_EQ(readout->GetId(), 0x7fff);
  EXPECT_EQ(readout->GetTypeCode(), 6);
  EXPECT_EQ(readout->GetAlignment(), 17);
  EXPECT_EQ(readout->GetConfiguredSize(), ScaleByDPI(20));
  EXPECT_EQ(editor->GetSelectedId(), CSurfPlanViewEdit::kNoSelection);
  // 39: the id becomes the selection; an absent one becomes 0x7fff; nothing goes back.
  Command({39, kPolygonId});
  EXPECT_EQ(editor->GetSelectedId(), kPolygonId);
  EXPECT_TRUE(editor->GetSelectedEntity()->IsSelected());
  Command({39, 99});
  EXPECT_EQ(editor->GetSelectedId(), CSurfPlanViewEdit::kNoSelection);
  EXPECT_EQ(editor->GetSelectedEntity(), nullptr);
  Command({41});
  // 43 removes an entity of the first level; an absent id nothing.
  Command({43, 77});
  EXPECT_EQ(editor->GetLevel(0)->GetEntityCount(), 2);
  Command({43, kOtherId});
  EXPECT_EQ(editor->GetLevel(0)->GetEntityCount(), 1);
  Wait(50);
  EXPECT_TRUE(EditorEvents(Reports()).empty());
}

TEST_F(PlanEditorTest, ClicksSelectReportAndClearAndADraggedViewSelectsNothing) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  DrawFrame(editor);
  const PlanProjected inside = Pixel(editor, 6.2f, 0.2f);
  const int ix = static_cast<int>(inside.x), iy = static_cast<int>(inside.y);
  // A click on the small square selects it and reports 39 with its id.
  EXPECT_EQ(editor->OnTouchDown(0, ix, iy, 0, &clip), 1);
  EXPECT_EQ(editor->GetTouchMode(), 1);
  EXPECT_EQ(editor->OnTouchUp(0, ix, iy, 0), 1);
  DrawFrame(editor);
  EXPECT_EQ(editor->GetSelectedId(), kOtherId);
  // Again: the selected entity is clicked, nothing is sent.
  editor->OnTouchDown(0, ix, iy, 0, &clip);
  editor->OnTouchUp(0, ix, iy, 0);
  // A drag of the view that ends over the big square selects nothing.
  const PlanProjected big = Pixel(editor, 0.5f, 0.5f);
  editor->OnTouchDown(0, 100, 500, 0, &clip);
  editor->OnTouchMove(0, 140, 520, 0);
  editor->OnTouchMove(0, static_cast<int>(big.x), static_cast<int>(big.y), 0);
  editor->OnTouchUp(0, static_cast<int>(big.x), static_cast<int>(big.y), 0);
  EXPECT_EQ(editor->GetSelectedId(), kOtherId);
  // A click on empty space clears the selection with 39 0x7fff.
  const PlanProjected empty = Pixel(editor, -10.0f, -8.0f);
  editor->OnTouchDown(0, static_cast<int>(empty.x), static_cast<int>(empty.y), 0, &clip);
  editor->OnTouchUp(0, static_cast<int>(empty.x), static_cast<int>(empty.y), 0);
  EXPECT_EQ(editor->GetSelectedId(), CSurfPlanViewEdit::kNoSelection);
  const std::vector<Report> events = EditorEvents(Reports());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Report{39, kOtherId}));
  EXPECT_EQ(events[1], (Report{39, 0x7fff}));
  EXPECT_EQ(editor->GetTouchMode(), 0);
}

TEST_F(PlanEditorTest, VertexDragDeleteAndRightPressReportGeometryAndPoint) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  Command({39, kPolygonId});
  ASSERT_EQ(editor->GetEditPlaneMode(), 1);
  // Hover the first vertex (-2, 2), press, drag to the pixel of (-3, 4), release.
  const PlanProjected v = Pixel(editor, -2.0f, 2.0f);
  const PlanProjected to = Pixel(editor, -3.0f, 4.0f);
  editor->OnTouchMove(0, static_cast<int>(v.x), static_cast<int>(v.y), 0);
  ASSERT_EQ(editor->OnTouchDown(0, static_cast<int>(v.x), static_cast<int>(v.y), 0, &clip), 1);
  EXPECT_EQ(editor->OnTouchMove(0, static_cast<int>(to.x), static_cast<int>(to.y), 0), 1);
  EXPECT_EQ(editor->OnTouchUp(0, static_cast<int>(to.x), static_cast<int>(to.y), 0), 1);
  std::vector<Report> events = EditorEvents(Reports());
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 2u + 1 + 1 + 12);
  EXPECT_EQ(events[0][0], 42);
  EXPECT_EQ(events[0][1], kPolygonId);
  EXPECT_EQ(events[0][2], 13);  // the words after the id
  EXPECT_EQ(events[0][3], 4);   // point count
  const Report& g = events[0];
  const float dx = FloatOf(g[4]) - -2.0f, dy = FloatOf(g[5]) - 2.0f;
  EXPECT_NEAR(FloatOf(g[4]), -3.0f, 0.05f);
  EXPECT_NEAR(FloatOf(g[5]), 4.0f, 0.05f);
  (void)dx, (void)dy;
  for (int i = 1; i < 4; ++i) {
    const std::vector<float> expected = Square(0, 0, 2, 0.0f)[static_cast<size_t>(i)];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g[static_cast<size_t>(4 + 3 * i + k)], Bits(expected[static_cast<size_t>(k)]));
  }
  // Delete over a hovered vertex shortens the outline; without one the key goes on.
  const PlanProjected second = Pixel(editor, 2.0f, 2.0f);
  editor->OnTouchMove(0, static_cast<int>(second.x), static_cast<int>(second.y), 0);
  EXPECT_EQ(editor->FilterKeyDown(46), 1);
  EXPECT_EQ(editor->FilterKeyUp(46), 0);
  EXPECT_EQ(editor->FilterKeyDown(46), 0);
  events = EditorEvents(Reports());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0][0], 42);
  EXPECT_EQ(events[0][3], 3);
  // A right press while selected reports 47 whatever the entity answers.
  editor->OnTouchDown(0, 30, 500, 2, &clip);
  editor->OnTouchUp(0, 30, 500, 2);
  events = EditorEvents(Reports());
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0], (Report{47, kPolygonId, 2, 30, 500}));
}

TEST_F(PlanEditorTest, PlaneModeTableFromHeadingAndTilt) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float tilt, heading;
    int mode;
  } cases[] = {{10, 123, 1},    {45, 0, 0},      {70, 300, 3},   {70, 305, 3},     {70, 315, 0},
               {70, 310, 0},    {70, 240, 0},    {70, 90, 3},    {70, 0, 2},       {70, 180, 2},
               {70, 150, 0},    {70, 331, 2},    {70, -30, 0},   {70, -60, 3},     {70, 2000000, 2},
               {70, -2000000, 2}, {70, 2000090, 3}, {70, nan, 0}, {nan, 0, 0}};
  for (const auto& c : cases) {
    PlanViewPose pose = editor->GetPose();
    pose.tilt = c.tilt;
    pose.heading = c.heading;
    editor->SetPose(pose);
    EXPECT_EQ(editor->GetEditPlaneMode(), c.mode) << "tilt " << c.tilt << " heading " << c.heading;
  }
  // A stored mode 1..3 wins.
  Command({40, 3});
  EXPECT_EQ(editor->GetEditPlaneMode(), 3);
}

TEST_F(PlanEditorTest, Mode2AnimatesToAnOrthographicFrontViewAndTheCornerBringsItBack) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  Command({40, 2});
  EXPECT_EQ(editor->GetStoredEditPlaneMode(), 2);
  wnd.StepAnimations();
  clock.Advance(250);
  wnd.StepAnimations();
  // Linear: half way at 250 ms.
  EXPECT_NEAR(editor->GetProjectionBlend(), 500, 20);
  EXPECT_NEAR(editor->GetPose().tilt, 45.0f, 2.0f);
  Settle();
  EXPECT_EQ(editor->GetProjectionBlend(), 1000);
  EXPECT_FLOAT_EQ(editor->GetPose().heading, 0.0f);
  EXPECT_FLOAT_EQ(editor->GetPose().tilt, 90.0f);
  // A press on the corner square: back to perspective, the mode automatic.
  const int c = ScaleByDPI(200);
  EXPECT_EQ(editor->OnTouchDown(0, 800 - c + 5, 5, 0, &clip), 1);
  EXPECT_EQ(editor->GetTouchMode(), 2);
  EXPECT_EQ(editor->GetStoredEditPlaneMode(), 0);
  editor->OnTouchUp(0, 800 - c + 5, 5, 0);
  Settle();
  EXPECT_EQ(editor->GetProjectionBlend(), 0);
  // Mode 0 with mode 0 stored animates nothing.
  Command({40, 0});
  EXPECT_EQ(editor->FindAnimation(17), nullptr);
}

TEST_F(PlanEditorTest, CornerGizmoTurnsAFullCircleOverTheWidthAndStopsTheTilt) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  const int c = ScaleByDPI(200);
  const int x0 = 800 - c / 2, y0 = c / 2;
  ASSERT_EQ(editor->OnTouchDown(0, x0, y0, 0, &clip), 1);
  EXPECT_EQ(editor->OnTouchMove(0, x0 - 800, y0, 0), 1);
  EXPECT_NEAR(editor->GetPose().heading, -360.0f, 1e-3);
  editor->OnTouchMove(0, x0, y0 + 600, 0);
  EXPECT_FLOAT_EQ(editor->GetPose().tilt, 90.0f);
  editor->OnTouchMove(0, x0, y0 - 600, 0);
  EXPECT_FLOAT_EQ(editor->GetPose().tilt, 0.0f);
  editor->OnTouchMove(0, x0, y0 + 30, 0);
  EXPECT_NEAR(editor->GetPose().tilt, 30 * 360.0f / 600, 1e-3);
  editor->OnTouchUp(0, x0, y0 + 30, 0);
  EXPECT_EQ(editor->GetTouchMode(), 0);
  EXPECT_TRUE(EditorEvents(Reports()).empty());
}

TEST_F(PlanEditorTest, ReadoutWheelAndPlacementProbe) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  editor->OnTouchMove(0, 12, 345, 0);
  CKTString text;
  editor->GetReadout()->GetDisplayText(&text);
  const std::string shown = text.GetNarrow();
  EXPECT_EQ(shown.substr(0, 14), "x 0012 y 0345 ");
  EXPECT_NE(shown.find(" xw "), std::string::npos);
  EXPECT_NE(shown.find(" zw 0.000"), std::string::npos);
  // The wheel: down to 100 and no further, no ceiling.
  const int start = editor->GetZoom();
  EXPECT_EQ(editor->OnMouseWheel(0, 400, 300, -32), 1);
  EXPECT_EQ(editor->GetZoom(), start - 32);
  editor->OnMouseWheel(0, 400, 300, -100000);
  EXPECT_EQ(editor->GetZoom(), 100);
  editor->OnMouseWheel(0, 400, 300, 1000000);
  EXPECT_EQ(editor->GetZoom(), 1000100);
  EXPECT_EQ(editor->OnMouseWheel(0, 900, 300, 32), 0);
  editor->OnMouseWheel(0, 400, 300, 1000 - 1000100);
  // Kind 6, parameters (2, 0.8, 0.5, 9): two squares of side 0.5 at 2.0 and 2.8 under
  // the pointer; a release reports 44 with the point and the normal (0, 0, 1).
  Command({44, 6, Bits(2.0f), Bits(0.8f), Bits(0.5f), Bits(9.0f)});
  EXPECT_EQ(editor->GetPlacementKind(), 6);
  EXPECT_FLOAT_EQ(editor->GetPlacementParams()[3], 9.0f);
  EXPECT_EQ(editor->OnTouchMove(0, 400, 300, 0), 2);
  ASSERT_EQ(editor->GetCurrentPlacement().found, 1);
  float marker[16][3];
  ASSERT_EQ(editor->BuildMarkerVertices(marker), 16);
  const float* p = editor->GetCurrentPlacement().point;
  EXPECT_FLOAT_EQ(p[2], 2.0f);
  EXPECT_FLOAT_EQ(marker[0][2], 2.0f);
  EXPECT_FLOAT_EQ(marker[8][2], 2.8f);
  EXPECT_FLOAT_EQ(marker[1][0] - marker[0][0], 0.5f);
  editor->OnTouchDown(0, 400, 300, 0, &clip);
  editor->OnTouchUp(0, 400, 300, 0);
  const std::vector<Report> events = EditorEvents(Reports());
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 9u);
  EXPECT_EQ(events[0][0], 44);
  EXPECT_EQ(events[0][2], 6);
  EXPECT_EQ(events[0][5], Bits(2.0f));
  EXPECT_EQ(events[0][8], Bits(1.0f));
  // 44 with kind 0 clears the probe.
  Command({44, 0, 0, 0, 0, 0});
  EXPECT_EQ(editor->GetCurrentPlacement().found, 0);
  EXPECT_EQ(editor->BuildMarkerVertices(marker), 0);
}

// The matrix, view size and the rest of an oracle case as JSON.
std::string OracleCase(const float* plan, const std::string& rest, int w = 800, int h = 600) {
  std::ostringstream json;
  json.precision(9);
  json << R"({"w":)" << w << R"(,"h":)" << h << R"(,"matrix":[)";
  for (int i = 0; i < 16; ++i) json << (i ? "," : "") << plan[i];
  json << "]," << rest << "}";
  return json.str();
}

std::vector<std::vector<double>> OracleLines(const std::string& command, const std::string& input) {
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/plan_editor_oracle.py", {command}, input, &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<std::vector<double>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<double> values;
    for (double v; words >> v;) values.push_back(v);
    lines.push_back(values);  // "none" gives no values
  }
  return lines;
}

// A vertex drag's 42 and the kind-2 probe over the top of a type-18 box, against the
// independent Python model of the pointer's ray.
TEST_F(PlanEditorTest, DragGeometryAndTopProbeAgreeWithThePythonModel) {
  const std::string box =
      R"({"kind":11,"id":3,"object_type":18,"primitive":1,"params":[3,3,2,0,0,0,0,0],"offset":[0,0,0]})";
  CSurfPlanViewEdit* editor = Editor({Level(5, {Polygon(kPolygonId, Square(-5, 0, 1.5f, 0.0f)), box})});
  ASSERT_NE(editor, nullptr);
  DrawFrame(editor);
  Matrix4 plan;
  ASSERT_TRUE(editor->GetPlanTransform(0, plan, nullptr, false));
  Command({39, kPolygonId});
  const PlanProjected v = Pixel(editor, -6.5f, 1.5f);
  const PlanProjected to = Pixel(editor, -7.2f, 3.1f);
  const int vx = static_cast<int>(v.x), vy = static_cast<int>(v.y);
  const int tx = static_cast<int>(to.x), ty = static_cast<int>(to.y);
  editor->OnTouchMove(0, vx, vy, 0);
  ASSERT_EQ(editor->OnTouchDown(0, vx, vy, 0, &clip), 1);
  editor->OnTouchMove(0, tx, ty, 0);
  editor->OnTouchUp(0, tx, ty, 0);
  std::vector<Report> events = EditorEvents(Reports());
  ASSERT_EQ(events.size(), 1u);
  const Report& g = events[0];
  ASSERT_EQ(g.size(), 16u);
  EXPECT_EQ((Report{g[0], g[1], g[2], g[3]}), (Report{42, kPolygonId, 13, 4}));
  std::ostringstream rest;
  rest << R"("points":[[-6.5,1.5,0],[-3.5,1.5,0],[-3.5,-1.5,0],[-6.5,-1.5,0]],"index":0,"press":[)" << vx << ","
       << vy << R"(],"to":[)" << tx << "," << ty << "]";
  const std::vector<std::vector<double>> outline = OracleLines("drag", OracleCase(plan, rest.str()));
  ASSERT_EQ(outline.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(outline[i].size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const long long word = g[4 + 3 * i + k];
      if (i == 0) {
        EXPECT_NEAR(FloatOf(word), outline[i][k], 1e-3) << "moved vertex, axis " << k;
      } else {
        EXPECT_EQ(word, Bits(static_cast<float>(outline[i][k]))) << "vertex " << i << " axis " << k;
      }
    }
  }
  EXPECT_GT(std::fabs(FloatOf(g[4]) - -6.5f), 0.3f) << "the vertex moved";

  // Kind 2 over the box (3 x 3 x 2 about the origin): its top at z = 1, found where the model
  // finds it and nowhere else.
  Command({39, 0x7fff});
  Command({44, 2, 0, 0, 0, 0});
  const float probes[][3] = {{0.3f, -0.4f, 1.0f}, {1.2f, 1.1f, 1.0f}, {-1.3f, 0.9f, 1.0f}, {3.5f, 3.5f, 1.0f}, {-3.0f, -4.0f, 0.0f}};
  std::ostringstream pixels;
  std::vector<std::pair<int, int>> at;
  for (const auto& p : probes) {
    const PlanProjected s = Pixel(editor, p[0], p[1], p[2]);
    at.emplace_back(static_cast<int>(s.x), static_cast<int>(s.y));
    pixels << (at.size() > 1 ? "," : "") << "[" << at.back().first << "," << at.back().second << "]";
  }
  const std::vector<std::vector<double>> model =
      OracleLines("probe", OracleCase(plan, R"("box":[0,0,0,3,3,2],"pixels":[)" + pixels.str() + "]"));
  ASSERT_EQ(model.size(), at.size());
  int found = 0;
  for (size_t i = 0; i < at.size(); ++i) {
    EXPECT_EQ(editor->OnTouchMove(0, at[i].first, at[i].second, 0), 2);
    const PlacementHit& hit = editor->GetCurrentPlacement();
    ASSERT_EQ(hit.found != 0, !model[i].empty()) << "probe " << i;
    if (model[i].empty()) continue;
    ++found;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(hit.point[k], model[i][static_cast<size_t>(k)], 2e-3) << "probe " << i << " axis " << k;
      EXPECT_NEAR(hit.normal[k], model[i][static_cast<size_t>(3 + k)], 1e-5) << "probe " << i << " axis " << k;
    }
  }
  EXPECT_EQ(found, 3);
  // A release over the top reports 44 with the kind, the point and the normal (0, 0, 1).
  editor->OnTouchMove(0, at[0].first, at[0].second, 0);
  editor->OnTouchDown(0, at[0].first, at[0].second, 0, &clip);
  editor->OnTouchUp(0, at[0].first, at[0].second, 0);
  events = EditorEvents(Reports());
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 9u);
  EXPECT_EQ(events[0][0], 44);
  EXPECT_EQ(events[0][1], 2);
  EXPECT_EQ(events[0][2], 6);  // the words after the kind
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(FloatOf(events[0][static_cast<size_t>(3 + k)]), model[0][static_cast<size_t>(k)], 2e-3);
    EXPECT_NEAR(FloatOf(events[0][static_cast<size_t>(6 + k)]), k == 2 ? 1.0 : 0.0, 1e-5);
  }
}

TEST_F(PlanEditorTest, MarkerVerticesByKind) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  const struct {
    int kind, count;
    float lastZ;
  } cases[] = {{1, 6, 0.5f}, {2, 6, 0.0f}, {5, 16, -1.0f}, {6, 16, 3.0f}, {7, 16, -1.0f}};
  for (const auto& c : cases) {
    Command({44, c.kind, Bits(1.0f), Bits(2.0f), Bits(1.0f), 0});
    if (c.kind >= 5) {
      editor->OnTouchMove(0, 400, 300, 0);
    } else {
      // The probe of surface kinds finds nothing over flat polygons: a hit by hand.
      PlacementHit& hit = const_cast<PlacementHit&>(editor->GetCurrentPlacement());
      hit.point[0] = 1, hit.point[1] = 2, hit.point[2] = 0;
      hit.normal[0] = 1, hit.normal[1] = 0, hit.normal[2] = 0;
      hit.found = 1;
    }
    float v[16][3];
    ASSERT_EQ(editor->BuildMarkerVertices(v), c.count) << c.kind;
    EXPECT_FLOAT_EQ(v[c.count - 1][2], c.lastZ) << c.kind;
    if (c.kind == 1) {
      // The wall's horizontal line runs along the wall: (N.x, N.y) turned by 90 degrees.
      EXPECT_NEAR(v[2][1], 2.0f - 0.25f, 1e-5);
      EXPECT_NEAR(v[3][1], 2.0f + 0.25f, 1e-5);
      EXPECT_FLOAT_EQ(v[1][0], 2.0f);
    }
    if (c.kind == 2) {
      EXPECT_FLOAT_EQ(v[2][0], 0.75f);
    }
  }
}

TEST_F(PlanEditorTest, PictureCommandsDecodeRefuseAndRemove) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const std::vector<uint8_t> jpeg = LavfiJpeg(dir, "testsrc=size=320x240");
  ASSERT_GT(jpeg.size(), 100u);
  auto pictureCommand = [&](long long size, const std::vector<uint8_t>& bytes, int floats) {
    std::vector<uint8_t> body = Words({45, size});
    body.insert(body.end(), bytes.begin(), bytes.end());
    while (body.size() % 4 != 0) body.push_back(0);
    const std::vector<uint8_t> placement = Words({Bits(1.0f), Bits(2.0f), Bits(0.0f), Bits(30.0f), Bits(8.0f)});
    body.insert(body.end(), placement.begin(), placement.begin() + 4 * floats);
    return body;
  };
  const int n = static_cast<int>(jpeg.size());
  Direct(editor, pictureCommand(n, jpeg, 5));
  Decoded(editor);
  ASSERT_NE(editor->GetRefImage(), nullptr);
  EXPECT_EQ(editor->GetRefImage()->GetWidth(), 320u);
  EXPECT_FLOAT_EQ(editor->GetRefImage()->GetPlacement().rotation, 30.0f);
  CRefImage* kept = editor->GetRefImage();
  std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + n / 2);
  std::vector<uint8_t> corrupt = jpeg;
  for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 64; ++i) corrupt[i] = 0x5A;
  // Records that do not fit keep the old picture.
  const struct {
    long long size;
    std::vector<uint8_t> bytes;
    int floats;
    bool kept;
  } cases[] = {
      {0x7fffffff, jpeg, 5, true},   // past the body
      {n, jpeg, 4, true},            // a float missing
      {n + 8, jpeg, 5, true},        // the size runs into the floats
      {n / 2, truncated, 5, false},  // truncated: the old one gone, no new one
  };
  for (const auto& c : cases) {
    Direct(editor, pictureCommand(c.size, c.bytes, c.floats));
    Decoded(editor);
    if (c.kept) {
      EXPECT_EQ(editor->GetRefImage(), kept) << c.size;
    } else {
      EXPECT_EQ(editor->GetRefImage(), nullptr) << c.size;
    }
  }
  Direct(editor, pictureCommand(n, corrupt, 5));
  Decoded(editor);
  EXPECT_EQ(editor->GetRefImage(), nullptr);
  Direct(editor, pictureCommand(n, jpeg, 5));
  Decoded(editor);
  ASSERT_NE(editor->GetRefImage(), nullptr);
  // A size of -1 removes, as 0 does.
  Direct(editor, Words({45, -1}));
  EXPECT_EQ(editor->GetRefImage(), nullptr);
  // A removal right after a picture command wins over its decode; so does a later picture.
  Direct(editor, pictureCommand(n, jpeg, 5));
  Direct(editor, Words({45, 0}));
  Decoded(editor);
  EXPECT_EQ(editor->GetRefImage(), nullptr);
  Direct(editor, pictureCommand(n, corrupt, 5));
  Direct(editor, pictureCommand(n, jpeg, 5));
  Decoded(editor);
  ASSERT_NE(editor->GetRefImage(), nullptr);
  EXPECT_EQ(editor->GetRefImage()->GetWidth(), 320u);
  Direct(editor, Words({45, 0}));
  // A start of frame declaring 65,535 x 65,535 is refused before decoding.
  std::vector<uint8_t> huge = jpeg;
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC1)) {
      huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
      break;
    }
  }
  Direct(editor, pictureCommand(n, huge, 5));
  Decoded(editor);
  EXPECT_EQ(editor->GetRefImage(), nullptr);
}

// The threads of this process (a decode still running is one of them).
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
  return count;
}

// An editor deleted in the middle of a large picture's decode ends the decode before it goes:
// a program that ends then leaves no thread behind.
TEST_F(PlanEditorTest, ADeletedEditorEndsItsPictureDecodeFirst) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const std::vector<uint8_t> large = LavfiJpeg(dir, "testsrc=size=4000x3000");
  ASSERT_FALSE(large.empty());
  const float placement[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const size_t before = ThreadCount();
  Direct(editor, PictureBody(large, placement));
  ASSERT_TRUE(editor->IsDecodingPicture());
  editor->GetParent()->RemoveChild(editor);
  delete editor;
  EXPECT_EQ(ThreadCount(), before) << "the decode outlived its editor";
  wnd.RunMainThreadProcs();
}

TEST_F(PlanEditorTest, AnchorCommandsSetThePlanPointsAndDragsReport46) {
  CSurfPlanViewEdit* editor = SquareEditor();
  ASSERT_NE(editor, nullptr);
  // A flag without its floats: nothing set, no anchors.
  Direct(editor, Words({46, 1, Bits(1.0f), Bits(2.0f)}));
  EXPECT_EQ(editor->GetAnchor(0), nullptr);
  EXPECT_FLOAT_EQ(editor->GetLevel(0)->referenceLine[0], -5.0f);
  Command({46, 1, Bits(-3.0f), Bits(1.0f), Bits(4.0f), Bits(-1.0f)});
  ASSERT_NE(editor->GetAnchor(0), nullptr);
  ASSERT_NE(editor->GetAnchor(1), nullptr);
  EXPECT_FLOAT_EQ(editor->GetLevel(0)->referenceLine[0], -3.0f);
  EXPECT_FLOAT_EQ(editor->GetLevel(0)->referenceLine[3], -1.0f);
  // Drag anchor 0 by (1, 2) world units.
  Matrix4 plan;
  ASSERT_TRUE(editor->GetPlanTransform(0, plan, nullptr, false));
  const CFloatRect r = editor->GetAnchor(0)->GetHandleRect(plan, 800, 600);
  const int px = static_cast<int>(r.x + r.width / 2), py = static_cast<int>(r.y + r.height / 2);
  const PlanProjected a = Pixel(editor, -3.0f, 1.0f), b = Pixel(editor, -2.0f, 3.0f);
  ASSERT_EQ(editor->OnTouchDown(0, px, py, 0, &clip), 1);
  const int mx = px + static_cast<int>(std::lround(b.x - a.x)), my = py + static_cast<int>(std::lround(b.y - a.y));
  EXPECT_EQ(editor->OnTouchMove(0, mx, my, 0), 1);
  EXPECT_EQ(editor->OnTouchUp(0, mx, my, 0), 1);
  const std::vector<Report> events = EditorEvents(Reports());
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 6u);
  EXPECT_EQ(events[0][0], 46);
  // 46, first point x, the count of the words after it, then y and the second point.
  EXPECT_NEAR(FloatOf(events[0][1]), -2.0f, 0.05f);
  EXPECT_NEAR(FloatOf(events[0][3]), 3.0f, 0.05f);
  EXPECT_EQ(events[0][4], Bits(4.0f));
  EXPECT_EQ(events[0][5], Bits(-1.0f));
  // A new configuration during an anchor drag: the anchor finds the new level.
  ASSERT_EQ(editor->OnTouchDown(0, mx, my, 0, &clip), 1);
  Reconfigure(0, ConfigOf(75, {Level(6, {Polygon(kPolygonId, Square(0, 0, 2, 0.0f))})}));
  editor->OnTouchMove(0, mx + 20, my, 0);
  editor->OnTouchUp(0, mx + 20, my, 0);
  Command({46, 0});
  EXPECT_EQ(editor->GetAnchor(0), nullptr);
}

TEST_F(PlanEditorTest, AnEditorWithoutLevelsTakesEveryCommandAndTouch) {
  CSurfPlanViewEdit* editor = Editor({});
  ASSERT_NE(editor, nullptr);
  Command({39, 1});
  Command({42, 1, 2, 3});
  Command({43, 1});
  Command({46, 1, Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f)});
  EXPECT_EQ(editor->GetAnchor(0), nullptr);
  Command({44, 2, 0, 0, 0, 0});
  editor->OnTouchMove(0, 300, 300, 0);
  EXPECT_EQ(editor->GetCurrentPlacement().found, 0);
  Command({44, 0, 0, 0, 0, 0});
  editor->OnTouchDown(0, 300, 300, 0, &clip);
  editor->OnTouchMove(0, 310, 300, 0);
  editor->OnTouchUp(0, 310, 300, 0);
  EXPECT_EQ(editor->FilterKeyDown(46), 0);
  EXPECT_EQ(editor->GetSelectedEntity(), nullptr);
}

TEST(PlanEditorPicture, LargePicturesDecodeAsDjpegShrinksThem) {
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  ASSERT_TRUE(kttest::ProgramAvailable("djpeg", "libjpeg-turbo-progs"));
  const struct {
    int width, height;
    const char* scale;
    int outWidth, outHeight;
  } cases[] = {{9000, 6000, "1/2", 4500, 3000}, {6000, 4000, "1/1", 6000, 4000}};
  for (const auto& c : cases) {
    const std::string jpg = dir.File("big.jpg"), ppm = dir.File("big.ppm");
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // testsrc2 draws in the JPEG's own 4:2:0: half the work of testsrc's RGB and its conversion.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                           ",format=yuvj420p -frames:v 1 -q:v 4 " + jpg).c_str()), 0);
    ASSERT_EQ(std::system(("djpeg -rgb -dct fast -scale " + std::string(c.scale) + " -outfile " + ppm + " " + jpg).c_str()), 0);
    // One read: a byte at a time costs seconds of megabytes under the sanitizers.
    std::ifstream in(jpg, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> jpeg(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    ASSERT_TRUE(in) << jpg;
    CTurboJPEGDecoder decoder(0);
    std::unique_ptr<CRGBBuf> picture(decoder.DecodeToRGB(jpeg.data(), jpeg.size(), 0, 4000, 3000));
    ASSERT_NE(picture, nullptr) << size;
    ASSERT_EQ(picture->GetWidth(), c.outWidth);
    ASSERT_EQ(picture->GetHeight(), c.outHeight);
    std::ifstream pin(ppm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    pin >> magic >> w >> h >> maxval;
    pin.get();
    ASSERT_EQ(w, c.outWidth);
    std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 3);
    pin.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
    const size_t row = static_cast<size_t>(w) * 3;
    const size_t pitch = static_cast<size_t>(picture->GetPitch()) * 3;
    int differing = 0;
    for (int y = 0; y < h; ++y) {
      if (std::memcmp(picture->GetBlock() + y * pitch, expected.data() + y * row, row) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0) << size;
  }
  // Unscaled, a side of 9000 still fails.
  const std::string jpg = dir.File("wide.jpg");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=9000x200 -frames:v 1 " + jpg).c_str()), 0);
  std::ifstream in(jpg, std::ios::binary);
  const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CTurboJPEGDecoder decoder(0);
  EXPECT_EQ(std::unique_ptr<CRGBBuf>(decoder.DecodeToRGB(jpeg.data(), jpeg.size(), 0, 0, 0)), nullptr);
}

}  // namespace

namespace {

class PlanEditorFrameTest : public PlanEditorTest {
 protected:
  // The view's 200 x 200 pixels, every fourth, as the camera view's tests read them.
  std::vector<uint32_t> Frame(CSurfPlanViewEdit* editor) {
    DrawFrame(editor);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 200; y += 4) {
      for (int x = 0; x < 200; x += 4) pixels.push_back(kttest::SharedGL().PixelAt(x, 56 + y));
    }
    return pixels;
  }
};

TEST_F(PlanEditorFrameTest, ALostContextIsForgottenAndTheNextFrameDrawsTheSame) {
  auto* editor = dynamic_cast<CSurfPlanViewEdit*>(AddView(
      CSurfPlanViewEdit::kTypeCode, ConfigOf(75, {Level(5, {Polygon(kPolygonId, Square(0, 0, 2, 0.0f))})}), 0x800, 0,
      CKTRect(0, 400, 200, 200)));
  ASSERT_NE(editor, nullptr);
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const std::vector<uint8_t> jpeg = LavfiJpeg(dir, "testsrc=size=160x120");
  ASSERT_FALSE(jpeg.empty());
  Direct(editor, PictureBody(jpeg, {0.0f, 0.0f, 0.0f, 30.0f, 12.0f}));
  Decoded(editor);
  ASSERT_NE(editor->GetRefImage(), nullptr);
  Command({46, 1, Bits(-3.0f), Bits(0.0f), Bits(3.0f), Bits(1.0f)});
  Command({44, 6, Bits(0.0f), Bits(1.0f), Bits(1.0f), 0});
  editor->OnTouchMove(0, 100, 100, 0);
  const std::vector<uint32_t> before = Frame(editor);
  CRefImage* image = editor->GetRefImage();
  EXPECT_EQ(image->GetPicture(), nullptr);  // handed to the texture at the first draw
  EXPECT_NE(image->GetQuadBuffer(), -1);
  EXPECT_NE(editor->GetGridBuffer(2), -1);
  EXPECT_NE(editor->GetAxesBuffer(), -1);
  EXPECT_NE(editor->GetMarkerBuffer(), -1);
  EXPECT_NE(editor->GetAnchor(1)->GetCrossBuffer(), -1);
  // Something of the picture shows: not every sampled pixel is the clear colour.
  int lit = 0;
  for (uint32_t p : before) lit += (p & 0xFFFFFFu) != 0 ? 1 : 0;
  EXPECT_GT(lit, 100);
  editor->OnGLContextLost();
  EXPECT_EQ(image->GetQuadBuffer(), -1);
  EXPECT_EQ(image->GetTexture(), -1);
  EXPECT_EQ(editor->GetGridBuffer(0), -1);
  EXPECT_EQ(editor->GetAxesBuffer(), -1);
  EXPECT_EQ(editor->GetMarkerBuffer(), -1);
  EXPECT_EQ(editor->GetAnchor(0)->GetCrossBuffer(), -1);
  // The picture is decoded again from its bytes on the decoding thread, as a new one is,
  // without a frame: no frame waits for a decode. Then the same frame.
  Decoded(editor);
  image = editor->GetRefImage();
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->GetPicture(), nullptr) << "no decode without a frame";
  const std::vector<uint32_t> after = Frame(editor);
  ASSERT_EQ(after.size(), before.size());
  int differing = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) {
      ++differing;
      ADD_FAILURE() << "pixel " << (i % 50) * 4 << "," << (i / 50) * 4 << ": " << std::hex << before[i] << " then " << after[i];
    }
    if (differing > 8) break;
  }
  EXPECT_NE(image->GetTexture(), -1);
}

// A context lost while pictures load: a new picture on its way is not replaced by the old
// one decoded again, and one in the middle of its upload starts it again without a decode.
TEST_F(PlanEditorFrameTest, ALostContextDuringAPictureLoadKeepsTheNewestPicture) {
  auto* editor = dynamic_cast<CSurfPlanViewEdit*>(
      AddView(CSurfPlanViewEdit::kTypeCode, ConfigOf(75, {Level(5, {})}), 0x800, 0, CKTRect(0, 400, 200, 200)));
  ASSERT_NE(editor, nullptr);
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const float placement[5] = {0.0f, 0.0f, 0.0f, 0.0f, 9.0f};
  const std::vector<uint8_t> old = LavfiJpeg(dir, "color=c=white:s=256x128");
  const std::vector<uint8_t> next = LavfiJpeg(dir, "testsrc=size=2048x1024");
  ASSERT_FALSE(old.empty());
  ASSERT_FALSE(next.empty());
  Direct(editor, PictureBody(old, placement));
  Decoded(editor);
  Frame(editor);
  ASSERT_EQ(editor->GetRefImage()->GetWidth(), 256u);
  Direct(editor, PictureBody(next, placement));
  editor->OnGLContextLost();
  Decoded(editor);
  ASSERT_NE(editor->GetRefImage(), nullptr);
  EXPECT_EQ(editor->GetRefImage()->GetWidth(), 2048u);
  // Lost after its first band: the upload starts again from the picture kept for it.
  Frame(editor);
  ASSERT_TRUE(editor->GetRefImage()->IsUploading());
  editor->OnGLContextLost();
  EXPECT_FALSE(editor->IsDecodingPicture());
  ASSERT_NE(editor->GetRefImage()->GetPicture(), nullptr);
  for (int i = 0; i < 20; ++i) {
    Frame(editor);
    if (!editor->GetRefImage()->IsUploading()) break;
  }
  EXPECT_FALSE(editor->GetRefImage()->IsUploading());
  EXPECT_NE(editor->GetRefImage()->GetTexture(), -1);
  EXPECT_EQ(editor->GetRefImage()->GetBandCount(), 4);
}

// A picture replaced by one of the same size goes up into the replaced one's textures, band
// for band, so that no frame makes and drops a picture's worth of them; its pixels are its
// own. A narrower one remakes the texture it takes, and those it leaves go once it is up.
TEST_F(PlanEditorFrameTest, AReplacingPictureUploadsIntoTheReplacedTextures) {
  auto* editor = dynamic_cast<CSurfPlanViewEdit*>(
      AddView(CSurfPlanViewEdit::kTypeCode, ConfigOf(75, {Level(5, {})}), 0x800, 0, CKTRect(0, 400, 200, 200)));
  ASSERT_NE(editor, nullptr);
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const float placement[5] = {0.2f, -0.1f, 0.0f, 20.0f, 9.0f};
  auto show = [&](const char* source) {
    const std::vector<uint8_t> jpeg = LavfiJpeg(dir, source);
    EXPECT_FALSE(jpeg.empty()) << source;
    Direct(editor, PictureBody(jpeg, placement));
    Decoded(editor);
    std::vector<uint32_t> pixels;
    for (int frame = 0; frame < 8; ++frame) {
      pixels = Frame(editor);
      if (editor->GetRefImage() == nullptr || !editor->GetRefImage()->IsUploading()) break;
    }
    return pixels;
  };
  const std::vector<uint32_t> red = show("color=c=red:s=256x128");
  show("color=c=white:s=2048x1024");
  CRefImage* white = editor->GetRefImage();
  ASSERT_NE(white, nullptr);
  ASSERT_EQ(white->GetBandCount(), 4);
  std::vector<int> names;
  for (int band = 0; band < 4; ++band) names.push_back(white->GetBandTexture(band));
  EXPECT_EQ(show("color=c=red:s=2048x1024"), red);
  CRefImage* next = editor->GetRefImage();
  ASSERT_NE(next, white);
  ASSERT_EQ(next->GetBandCount(), 4);
  for (int band = 0; band < 4; ++band) EXPECT_EQ(next->GetBandTexture(band), names[static_cast<size_t>(band)]) << band;
  EXPECT_EQ(show("color=c=red:s=1024x512"), red);
  EXPECT_EQ(editor->GetRefImage()->GetBandCount(), 1);
  EXPECT_EQ(editor->GetRefImage()->GetSpareTextureCount(), 0);
  EXPECT_FALSE(editor->GetRefImage()->IsUploading());
}

// A picture of two megapixels goes up a band of rows (half a megapixel) a frame, each frame asking for the
// next, and is drawn once whole: a white 2048 x 1024 one then covers exactly the pixels a
// white 256 x 128 one covers at the same placement (no seam between its bands).
TEST_F(PlanEditorFrameTest, ALargePictureUploadsABandAFrameAndShowsWithoutSeams) {
  auto* editor = dynamic_cast<CSurfPlanViewEdit*>(
      AddView(CSurfPlanViewEdit::kTypeCode, ConfigOf(75, {Level(5, {})}), 0x800, 0, CKTRect(0, 400, 200, 200)));
  ASSERT_NE(editor, nullptr);
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const float placement[5] = {0.2f, -0.1f, 0.0f, 20.0f, 9.0f};
  const std::vector<uint8_t> small = LavfiJpeg(dir, "color=c=white:s=256x128");
  ASSERT_FALSE(small.empty());
  Direct(editor, PictureBody(small, placement));
  Decoded(editor);
  ASSERT_NE(editor->GetRefImage(), nullptr);
  const std::vector<uint32_t> expected = Frame(editor);
  EXPECT_EQ(editor->GetRefImage()->GetBandCount(), 1);
  int lit = 0;
  for (uint32_t p : expected) lit += (p & 0xFFFFFFu) != 0 ? 1 : 0;
  ASSERT_GT(lit, 100);

  const std::vector<uint8_t> large = LavfiJpeg(dir, "color=c=white:s=2048x1024");
  ASSERT_FALSE(large.empty());
  Direct(editor, PictureBody(large, placement));
  Decoded(editor);
  CRefImage* image = editor->GetRefImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetWidth(), 2048u);
  wnd.SetStateFlags(wnd.GetStateFlags() & ~SurfState::kRedraw);
  Frame(editor);
  EXPECT_TRUE(image->IsUploading());
  EXPECT_EQ(image->GetBandCount(), 1);
  EXPECT_NE(wnd.GetStateFlags() & SurfState::kRedraw, 0u) << "the next band asks for its frame";
  std::vector<uint32_t> whole;
  for (int frame = 0; frame < 8 && image->IsUploading(); ++frame) whole = Frame(editor);
  EXPECT_FALSE(image->IsUploading());
  EXPECT_EQ(image->GetBandCount(), 4) << "bands of 256 rows";
  EXPECT_EQ(image->GetPicture(), nullptr);
  ASSERT_EQ(whole.size(), expected.size());
  int differing = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] != expected[i] && ++differing <= 8) {
      ADD_FAILURE() << "pixel " << (i % 50) * 4 << "," << (i / 50) * 4 << ": " << std::hex << expected[i] << " vs "
                    << whole[i];
    }
  }
}

// A white picture turned 30 degrees: its handle centres, its corners on the frame and the
// anchors' handle centres where the Python model of T x Rz x S and the projection puts them.
TEST_F(PlanEditorFrameTest, PictureCornersAndHandleCentresAgreeWithThePythonModel) {
  auto* editor = dynamic_cast<CSurfPlanViewEdit*>(
      AddView(CSurfPlanViewEdit::kTypeCode, ConfigOf(75, {Level(5, {})}), 0x800, 0, CKTRect(0, 400, 200, 200)));
  ASSERT_NE(editor, nullptr);
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const std::vector<uint8_t> jpeg = LavfiJpeg(dir, "color=c=white:s=160x120");
  ASSERT_FALSE(jpeg.empty());
  const float placement[5] = {0.5f, -0.3f, 0.0f, 30.0f, 14.0f};
  Direct(editor, PictureBody(jpeg, placement));
  Decoded(editor);
  ASSERT_NE(editor->GetRefImage(), nullptr);
  // The anchors away from the picture, their handles off its corners.
  Command({46, 1, Bits(-7.0f), Bits(5.0f), Bits(7.0f), Bits(-5.0f)});
  DrawFrame(editor);
  Matrix4 plan;
  ASSERT_TRUE(editor->GetPlanTransform(0, plan, nullptr, false));
  std::ostringstream rest;
  rest.precision(9);
  rest << R"("placement":[)" << placement[0] << "," << placement[1] << "," << placement[2] << "," << placement[3]
       << "," << placement[4] << R"(],"aspect":0.75,"anchors":[[-7,5],[7,-5]],"e":)" << ScaleByDPI(20);
  const std::vector<std::vector<double>> model = OracleLines("picture", OracleCase(plan, rest.str(), 200, 200));
  ASSERT_EQ(model.size(), 9u);
  auto centre = [](const CFloatRect& r) { return std::vector<double>{r.x + r.width / 2.0, r.y + r.height / 2.0}; };
  CRefImage* image = editor->GetRefImage();
  const std::vector<std::vector<double>> ours = {
      centre(image->GetHandleRect(2, plan, 200, 200)), centre(image->GetHandleRect(4, plan, 200, 200)),
      centre(image->GetHandleRect(5, plan, 200, 200))};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(ours[i][0], model[i][0], 0.02) << "picture handle " << i;
    EXPECT_NEAR(ours[i][1], model[i][1], 0.02) << "picture handle " << i;
  }
  // The rotate handle sits on the top right corner.
  EXPECT_NEAR(model[1][0], model[4][0], 1e-3);
  for (int a = 0; a < 2; ++a) {
    const std::vector<double> c = centre(editor->GetAnchor(a)->GetHandleRect(plan, 200, 200));
    EXPECT_NEAR(c[0], model[7 + a][0], 0.02) << "anchor " << a;
    EXPECT_NEAR(c[1], model[7 + a][1], 0.02) << "anchor " << a;
  }
  // The corners without a handle: white just inside, no white just outside.
  auto white = [](int x, int y) {
    const uint32_t p = kttest::SharedGL().PixelAt(x, 56 + y);
    return (p & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && ((p >> 16) & 0xFF) > 200;
  };
  auto whiteAround = [&](double x, double y) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) n += white(static_cast<int>(std::lround(x)) + dx, static_cast<int>(std::lround(y)) + dy);
    }
    return n;
  };
  int checked = 0;
  for (size_t k : {3u, 5u, 6u}) {
    const double cx = model[k][0], cy = model[k][1];
    const double tx = model[0][0] - cx, ty = model[0][1] - cy, length = std::hypot(tx, ty);
    ASSERT_GT(length, 20.0) << "the picture is too small on the screen for this check";
    const double ux = tx / length * 6.0, uy = ty / length * 6.0;
    if (cx < 10 || cy < 10 || cx > 190 || cy > 190) continue;
    // Nothing of a handle's square (s(20)) over the pixels looked at.
    bool clear = true;
    for (size_t h = 0; h < 3; ++h) clear = clear && std::hypot(cx + ux - model[h][0], cy + uy - model[h][1]) > 16.0;
    if (!clear) continue;
    ++checked;
    EXPECT_GE(whiteAround(cx + ux, cy + uy), 5) << "inside corner " << k << " at " << cx << "," << cy << " centre "
                                                 << model[0][0] << "," << model[0][1];
    EXPECT_EQ(whiteAround(cx - ux, cy - uy), 0) << "outside corner " << k << " at " << cx << "," << cy;
  }
  EXPECT_GE(checked, 2);
}

// The readout stays the editor's last child: a surface the controller adds to the editor
// later draws under it, and clearing the editor's children leaves an editor without one.
TEST_F(PlanEditorFrameTest, TheReadoutDrawsOverChildrenAddedLaterAndMayBeCleared) {
  // At the window's top left: the tree's 2-D part lies in the 256 x 256 frame.
  auto* editor = dynamic_cast<CSurfPlanViewEdit*>(AddView(
      CSurfPlanViewEdit::kTypeCode, ConfigOf(75, {Level(5, {Polygon(kPolygonId, Square(0, 0, 2, 0.0f))})}), 0x800, 0,
      CKTRect(0, 0, 200, 200)));
  ASSERT_NE(editor, nullptr);
  // A blue block over the readout's strip, added after the editor was built.
  RegisterBasicSurfClasses();
  const std::string blue = inputtest::ConfigHex(R"({"fn":"rect","args":[1,16711680,16711680]})");
  Deliver(R"([{"code":20114,"entries":[["add_surface",)" + std::to_string(kViewId) +
          R"(,{"id":81,"code":1,"nibble":0,"style":0,"rect0":[0,160,200,40],"rect1":[0,160,200,40],"config":")" +
          blue + R"("}]]}])");
  ASSERT_NE(editor->FindSurfById(81), nullptr);
  EXPECT_EQ(editor->GetLastChild(), editor->GetReadout());
  editor->OnTouchMove(0, 88, 88, 0);
  const int strip = ScaleByDPI(20);
  auto count = [&](const std::vector<uint32_t>& frame, bool white) {
    int n = 0;
    for (int y = 200 - strip; y < 200; ++y) {
      for (int x = 0; x < 200; ++x) {
        const uint32_t p = surfgltest::PixelAt(frame, x, y);
        const int r = surfgltest::Channel(p, 0), g = surfgltest::Channel(p, 1), b = surfgltest::Channel(p, 2);
        n += white ? (r > 200 && g > 200 && b > 200) : (r < 40 && g < 40 && b > 200);
      }
    }
    return n;
  };
  // The editor gives the viewport back to the whole window: the window is the frame here.
  wnd.SetRect(0, CKTRect(0, 0, kttest::SharedGL().Width(), kttest::SharedGL().Height()), 1);
  // The platform's fonts for the label's text, as the text surfaces' pixel tests take them.
  CFontServer* savedFonts = CurrentFontServer;
  CWindowsFontServer fonts;
  CurrentFontServer = &fonts;
  surfgltest::RenderFrame(wnd);  // the text's glyphs are measured and uploaded
  const std::vector<uint32_t> frame = surfgltest::RenderFrame(wnd);
  CurrentFontServer = savedFonts;
  EXPECT_GT(count(frame, false), 200 * strip / 2) << "the block shows around the text";
  EXPECT_GT(count(frame, true), 20) << "the readout's text is drawn over the block";
  // 20116 clears the editor's children, the readout among them: moves and frames go on.
  Deliver(R"([{"code":20116,"entries":[["surface_only",)" + std::to_string(kViewId) + "]]}]");
  EXPECT_EQ(editor->GetFirstChild(), nullptr);
  editor->OnTouchMove(0, 89, 89, 0);  // unlinked, not yet deleted
  if (g_pGraphicStore != nullptr) g_pGraphicStore->FlushDeferredDeletes();
  EXPECT_EQ(editor->GetReadout(), nullptr);
  editor->OnTouchMove(0, 90, 90, 0);
  surfgltest::RenderFrame(wnd);
  for (int code : {1, 39, 41, 47, 58, 69}) UnregisterSurfClass(code);
}

}  // namespace
