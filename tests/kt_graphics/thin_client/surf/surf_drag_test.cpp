// The drag surfaces, built from the scripted controller's records and driven through the
// main window's touch walk on the hand-driven clock: the rectangle's handles dragged past
// each limit in reference units, the handle clamped in its parent, the grip moving its
// ancestor, the polygon's vertices; what they report on release (20185, sub-code 20) read
// by the controller's own decoder. Bad counts and sizes are bounded, the hover shapes
// follow the handle table, and one frame on Mesa shows the snap guide and the outline in
// the active colour while a handle is held; the polygon's fill buffer, read back, covers
// exactly the polygon in either winding (shapely and earcut, tools/oracles).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_drag.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "test_support.h"
#include "ui_thread.h"

using inputtest::ConfigHex;
using inputtest::Report;

namespace {

// The parent of the drag surfaces: at (100, 100) of the window, 400 x 300.
constexpr int kPX = 100;
constexpr int kPY = 100;

std::unique_ptr<CKTMSG> Command(const std::string& hex) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  for (uint8_t b : kttest::FromHex(hex)) msg->WriteU8(b);
  msg->Rewind();
  return msg;
}

class DragTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    RegisterDragSurfClasses();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
    parent = Add(page, 20, CKTRect(kPX, kPY, 400, 300));
  }
  void TearDown() override {
    page->RemoveAllChildren();
    store.FlushDeferredDeletes();
    for (int code : {62, 64, 70, 85}) UnregisterSurfClass(code);
  }

  CSurf* AddDrag(int parentId, int id, int code, const CKTRect& r, const std::string& config) {
    std::ostringstream json;
    json << R"([{"code":20114,"entries":[["add_surface",)" << parentId << R"(,{"id":)" << id
         << R"(,"code":)" << code << R"(,"style":1024,"rect0":[)" << r.x << "," << r.y << ","
         << r.width << "," << r.height << R"(],"rect1":[)" << r.x << "," << r.y << ","
         << r.width << "," << r.height << R"(],"config":")" << ConfigHex(config) << R"("}]]}])";
    Deliver(json.str());
    return wnd.FindSurfById(id);
  }

  CSurf* page = nullptr;
  CSurf* parent = nullptr;
};

TEST_F(DragTest, RectHandlesStopAtEachLimitInReferenceUnitsAndReportOnRelease) {
  // 200 x 150 units on the 400 x 300 parent: two pixels a unit.
  auto* rect = dynamic_cast<CSurfDragRect*>(AddDrag(
      20, 30, 64, CKTRect(40, 60, 80, 100),
      R"({"fn":"drag_rect","args":[10,4278190335,4294967295,200,150,[20,30,40,50]]})"));
  ASSERT_NE(rect, nullptr);
  struct Case {
    int handle;     // for the message only
    int px, py;     // press, the surface's own pixels
    int dx, dy;     // finger travel, pixels
    CKTRect model;  // the model rect after it, units
    const char* why;
  };
  const Case cases[] = {
      {1, 0, 50, 100, 0, CKTRect(51, 30, 9, 50),
       "left edge 50 units right: width 9, the right edge stays at 60"},
      {7, 79, 50, 1000, 0, CKTRect(20, 30, 181, 50), "right edge past the limit: x + w = 201"},
      {0, 0, 0, -1000, -1000, CKTRect(0, 0, 60, 80), "top-left corner to the parent's corner"},
      {4, 40, 50, -1000, 2000, CKTRect(0, 101, 40, 50), "centre: moved, size kept, clamped"},
      {8, 79, 99, -1000, -1000, CKTRect(20, 30, 8, 8), "bottom-right: minimum 8 x 8"},
      {3, 40, 0, 0, 200, CKTRect(20, 71, 40, 9), "top edge down past the bottom: height 9"},
      {5, 40, 99, 0, 10, CKTRect(20, 30, 40, 55), "bottom edge 5 units down"},
  };
  for (const Case& c : cases) {
    rect->OnCommand(Command(ConfigHex(R"({"fn":"drag_rect_model","args":[[20,30,40,50],0]})")).get());
    rect->SetRect(0, CKTRect(40, 60, 80, 100), 1);
    const int wx = kPX + 40 + c.px, wy = kPY + 60 + c.py;
    ASSERT_EQ(Down(wx, wy), 1) << c.why;
    EXPECT_EQ(rect->GetActiveHandle(), c.handle) << c.why;
    EXPECT_EQ(rect->GetLevel(), 32);
    // In two steps: each move is computed from the press, not from the last move.
    Move(wx + c.dx / 2, wy + c.dy / 2);
    Move(wx + c.dx, wy + c.dy);
    EXPECT_EQ(rect->GetModelRect(), c.model) << c.why;
    // The surface follows the model, scaled to the parent.
    EXPECT_EQ(rect->GetRect(0), CKTRect(2 * c.model.x, 2 * c.model.y, 2 * c.model.width,
                                        2 * c.model.height))
        << c.why;
    ASSERT_EQ(Up(wx + c.dx, wy + c.dy), 1);
    EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 30, 20, 0, c.model.x, c.model.y,
                                               c.model.width, c.model.height}}))
        << c.why;
    EXPECT_EQ(rect->GetActiveHandle(), -1);
  }
  // The release fades the level back to 0 over 350 ms.
  clock.Advance(175);
  wnd.StepAnimations();
  EXPECT_GT(rect->GetLevel(), 0);
  EXPECT_LT(rect->GetLevel(), 32);
  clock.Advance(200);
  wnd.StepAnimations();
  EXPECT_EQ(rect->GetLevel(), 0);

  // Handle mode 1: only the centre takes a press.
  rect->OnCommand(Command(ConfigHex(R"({"fn":"drag_rect_model","args":[[20,30,40,50],1]})")).get());
  rect->SetRect(0, CKTRect(40, 60, 80, 100), 1);
  EXPECT_EQ(rect->OnTouchDown(0, 0, 50, 0, &clip), 2);
  EXPECT_EQ(rect->OnTouchDown(0, 40, 50, 0, &clip), 1);
  EXPECT_EQ(rect->GetActiveHandle(), 4);
  // A parent of no size mid-drag: the move is ignored, nothing divides by it.
  parent->SetRect(0, CKTRect(kPX, kPY, 0, 0), 1);
  EXPECT_EQ(rect->OnTouchMove(0, 60, 60, 0), 2);
  EXPECT_EQ(rect->GetModelRect(), CKTRect(20, 30, 40, 50));
  EXPECT_EQ(rect->OnTouchUp(0, 60, 60, 0), 1);
  Reports();
  EXPECT_EQ(rect->OnTouchUp(0, 60, 60, 0), 2) << "no drag running";
}

TEST_F(DragTest, ParentNarrowerThanTheReferenceKeepsTheScaledMinimum) {
  // 400 pixels for 1000 units: 2.5 units a pixel, so 8 pixels are 20 units. The integer
  // quotient 400 / 1000 would be 0 here.
  auto* rect = dynamic_cast<CSurfDragRect*>(
      AddDrag(20, 31, 64, CKTRect(40, 30, 40, 30),
              R"({"fn":"drag_rect","args":[10,0,4294967295,1000,1000,[100,100,100,100]]})"));
  ASSERT_NE(rect, nullptr);
  ASSERT_EQ(rect->OnTouchDown(0, 39, 15, 0, &clip), 1);
  EXPECT_EQ(rect->GetActiveHandle(), 7);
  rect->OnTouchMove(0, -500, 15, 0);
  EXPECT_EQ(rect->GetModelRect(), CKTRect(100, 100, 20, 100));
  rect->OnTouchUp(0, 0, 0, 0);
}

TEST_F(DragTest, HandleAndGripMoveWithinTheirLimits) {
  auto* handle = dynamic_cast<CSurfDragHandle*>(
      AddDrag(20, 40, 62, CKTRect(10, 20, 30, 30), R"({"fn":"drag_handle","args":[1,0,-1]})"));
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(Down(kPX + 15, kPY + 25), 1);
  Move(kPX + 1015, kPY + 525);
  EXPECT_EQ(handle->GetRect(0), CKTRect(370, 20, 30, 30)) << "at parent width - own width";
  Move(kPX - 985, kPY - 475);
  EXPECT_EQ(handle->GetRect(0), CKTRect(0, 20, 30, 30)) << "at 0, never vertical";
  Move(kPX + 55, kPY + 25);
  EXPECT_EQ(handle->GetRect(0), CKTRect(50, 20, 30, 30)) << "back from the press point";
  ASSERT_EQ(Up(kPX + 55, kPY + 25), 1);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 40, 20, 0, 50, 20}}));

  // Wider than its parent: stays at 0.
  handle->SetRect(0, CKTRect(0, 20, 500, 30), 1);
  ASSERT_EQ(handle->OnTouchDown(0, 5, 5, 0, &clip), 1);
  EXPECT_EQ(handle->OnTouchMove(0, 100, 5, 0), 1);
  EXPECT_EQ(handle->GetRect(0).x, 0);
  handle->OnTouchUp(0, 100, 5, 0);
  Reports();

  // The grip drags its grandparent; one whose target is no ancestor ignores touches.
  Add(parent, 50, CKTRect(200, 100, 100, 100));
  auto* grip = dynamic_cast<CSurfDragSurf*>(
      AddDrag(50, 51, 70, CKTRect(0, 0, 20, 20), R"({"fn":"drag_surf","args":[20]})"));
  auto* lost = dynamic_cast<CSurfDragSurf*>(
      AddDrag(50, 52, 70, CKTRect(40, 0, 20, 20), R"({"fn":"drag_surf","args":[999]})"));
  ASSERT_NE(grip, nullptr);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(grip->GetTarget(), parent);
  EXPECT_EQ(lost->GetTarget(), nullptr);
  EXPECT_EQ(lost->OnTouchDown(0, 5, 5, 0, &clip), 2);
  ASSERT_EQ(grip->OnTouchDown(0, 5, 5, 0, &clip), 1);
  EXPECT_EQ(grip->OnTouchMove(0, 35, 15, 0), 1);
  EXPECT_EQ(parent->GetRect(0), CKTRect(kPX + 30, kPY + 10, 400, 300));
  EXPECT_EQ(grip->OnTouchUp(0, 35, 15, 0), 1);
  EXPECT_TRUE(Reports().empty()) << "the grip reports nothing";
}

TEST_F(DragTest, PolygonVerticesFollowTheFingerInReferenceUnits) {
  auto* poly = dynamic_cast<CSurfDragPoly*>(AddDrag(
      20, 60, 85, CKTRect(0, 0, 400, 300),
      R"({"fn":"drag_poly","args":[1,10,0,-1,-16776961,200,150,[[10,10],[100,10],[100,100]]]})"));
  ASSERT_NE(poly, nullptr);
  // Vertex 1 is drawn at (200, 20); the press 2 right and 1 below its centre.
  ASSERT_EQ(Down(kPX + 202, kPY + 21), 1);
  EXPECT_EQ(poly->GetActiveVertex(), 1);
  Move(kPX + 302, kPY + 61);
  EXPECT_EQ(poly->GetVertices()[1].x, 150);
  EXPECT_EQ(poly->GetVertices()[1].y, 30);
  Move(kPX + 2000, kPY - 50);
  EXPECT_EQ(poly->GetVertices()[1].x, 200) << "clamped to the reference width";
  EXPECT_EQ(poly->GetVertices()[1].y, 0);
  ASSERT_EQ(Up(kPX + 2000, kPY - 50), 1);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, 60, 20, 0, 200, 0, 1}}));
  EXPECT_EQ(poly->GetActiveVertex(), -1);
  EXPECT_EQ(poly->OnTouchDown(0, 300, 250, 0, &clip), 2) << "no vertex there";

  // An axis without a reference size drags in pixels, inside the parent.
  poly->ReadConfig(Command(ConfigHex(
      R"({"fn":"drag_poly","args":[0,10,0,-1,-1,0,150,[[10,10],[100,10]]]})")).get(), 0);
  ASSERT_EQ(poly->OnTouchDown(0, 100, 20, 0, &clip), 1);
  poly->OnTouchMove(0, 900, 20, 0);
  EXPECT_EQ(poly->GetVertices()[1].x, 400);
  poly->OnTouchMove(0, 250, 20, 0);
  EXPECT_EQ(poly->GetVertices()[1].x, 250);
  // A parent of no size mid-drag: ignored.
  parent->SetRect(0, CKTRect(kPX, kPY, 0, 300), 1);
  poly->OnTouchMove(0, 50, 20, 0);
  EXPECT_EQ(poly->GetVertices()[1].x, 250);
  poly->OnTouchUp(0, 50, 20, 0);
  Reports();
}

TEST_F(DragTest, CountsBeyondTheTablesAreReadAndDropped) {
  auto* rect = dynamic_cast<CSurfDragRect*>(AddDrag(
      20, 30, 64, CKTRect(40, 60, 80, 100),
      R"({"fn":"drag_rect","args":[10,0,-1,200,150,[20,30,40,50]]})"));
  auto* poly = dynamic_cast<CSurfDragPoly*>(
      AddDrag(20, 60, 85, CKTRect(0, 0, 400, 300),
              R"({"fn":"drag_poly","args":[1,10,0,-1,-1,200,150,[[1,1],[2,2],[3,3]]]})"));
  ASSERT_NE(rect, nullptr);
  ASSERT_NE(poly, nullptr);
  std::string xs = "[", ys = "[";
  for (int i = 0; i < 65; ++i) {
    xs += (i ? "," : "") + std::to_string(i == 64 ? 20 : 1000 + i);
    ys += (i ? "," : "") + std::to_string(2000 + i);
  }
  xs += "]";
  ys += "]";
  // 65 x values, the 65th (20) dropped; 65 y values, then the list is read to its end.
  rect->OnCommand(Command(ConfigHex(R"({"fn":"drag_rect_snaps","args":[)" + xs + "," + ys +
                                    "]}")).get());
  EXPECT_EQ(rect->GetSnapX().size(), 64u);
  EXPECT_EQ(rect->GetSnapY().size(), 64u);
  EXPECT_EQ(rect->GetSnapFlags(), 0) << "the dropped 65th value does not snap";
  // x on a snap value, the bottom one past another: bits 1 and 8.
  rect->OnCommand(Command(ConfigHex(R"({"fn":"drag_rect_snaps","args":[[5,20],[79]]})")).get());
  EXPECT_EQ(rect->GetSnapFlags(), 1 | 8);
  // Negative counts: empty lists; a count past the body: the command is dropped.
  rect->OnCommand(Command(ConfigHex(
      R"({"fn":"drag_rect_snaps","args":[[],[],-5,-1]})")).get());
  EXPECT_TRUE(rect->GetSnapX().empty());
  rect->OnCommand(Command(ConfigHex(R"({"fn":"drag_rect_snaps","args":[[5],[6],1,100000]})")).get());
  EXPECT_TRUE(rect->GetSnapX().empty()) << "a cut-short list leaves the old ones";

  std::string vertices = "[";
  for (int i = 0; i < 11; ++i) vertices += (i ? "," : "") + ("[" + std::to_string(i) + ",7]");
  vertices += "]";
  poly->ReadConfig(Command(ConfigHex(R"({"fn":"drag_poly","args":[1,10,0,-1,-1,200,150,)" +
                                     vertices + "]}")).get(), 0);
  ASSERT_EQ(poly->GetVertices().size(), 10u);
  EXPECT_EQ(poly->GetVertices()[9].x, 9);
  poly->ReadConfig(Command(ConfigHex(
      R"({"fn":"drag_poly","args":[1,10,0,-1,-1,200,150,[],-4]})")).get(), 0);
  EXPECT_TRUE(poly->GetVertices().empty());
  poly->ReadConfig(Command(ConfigHex(
      R"({"fn":"drag_poly","args":[1,10,0,-1,-1,200,150,[[1,1]],2000000000]})")).get(), 0);
  EXPECT_TRUE(poly->GetVertices().empty()) << "a cut-short list leaves the old one";
}

TEST_F(DragTest, HoverShapesFollowTheHandleTable) {
  auto* rect = dynamic_cast<CSurfDragRect*>(AddDrag(
      20, 30, 64, CKTRect(40, 60, 80, 100),
      R"({"fn":"drag_rect","args":[10,0,-1,0,0,[40,60,80,100]]})"));
  auto* handle = dynamic_cast<CSurfDragHandle*>(
      AddDrag(20, 40, 62, CKTRect(10, 20, 30, 30), R"({"fn":"drag_handle","args":[2,0,-1]})"));
  auto* poly = dynamic_cast<CSurfDragPoly*>(
      AddDrag(20, 60, 85, CKTRect(0, 0, 400, 300),
              R"({"fn":"drag_poly","args":[0,10,0,-1,-1,400,300,[[50,50]]]})"));
  ASSERT_NE(rect, nullptr);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(poly, nullptr);
  // Grown rect (-5, -5, 90, 110): squares at x -5, 35, 74 and y -5, 45, 94.
  const struct {
    int x, y, shape;
  } points[] = {{-5, -5, 5}, {-3, 52, 3}, {0, 100, 6}, {44, -1, 4}, {40, 50, 7},
                {44, 103, 4}, {83, 0, 6}, {76, 54, 3}, {80, 100, 5}, {20, 20, 0},
                {-6, 50, 0},  {86, 50, 0}};
  for (const auto& p : points) {
    EXPECT_EQ(rect->HitTestHover(0, p.x, p.y, &clip), p.shape) << p.x << "," << p.y;
  }
  EXPECT_EQ(handle->HitTestHover(0, 5, 5, &clip), 4);
  EXPECT_EQ(handle->HitTestHover(0, 31, 5, &clip), 0);
  EXPECT_EQ(poly->HitTestHover(0, 52, 48, &clip), 7);
  EXPECT_EQ(poly->HitTestHover(0, 60, 60, &clip), 0);
}

// ---------------------------------------------------------------- on Mesa

class DragPixelTest : public DragTest {
 protected:
  void SetUp() override {
    DragTest::SetUp();
    ASSERT_TRUE(surfgltest::PrepareSharedGL());
    parent->SetRect(0, CKTRect(20, 20, 200, 200), 1);
  }
  void TearDown() override {
    DeleteShaderSet();
    DragTest::TearDown();
  }
  std::vector<uint32_t> Render() {
    return surfgltest::RenderFrame(wnd);
  }
  // The brightest of a 2 x 2 block (lines fall on either side of a whole coordinate).
  uint32_t Around(const std::vector<uint32_t>& frame, int x, int y) {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    uint32_t best = 0;
    int bestSum = -1;
    for (int dy = -1; dy <= 0; ++dy) {
      for (int dx = -1; dx <= 0; ++dx) {
        const uint32_t p = frame[static_cast<size_t>(gl.Height() - 1 - (y + dy)) * gl.Width() + x + dx];
        const int sum = static_cast<int>((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF));
        if (sum > bestSum) {
          bestSum = sum;
          best = p;
        }
      }
    }
    return best;
  }
};

using surfgltest::Channel;

TEST_F(DragPixelTest, HeldRectShowsItsGuideAndActiveColourAndThePolygonIsFilled) {
  // Idle blue, active white; the model's left edge lies on the snap value 40.
  auto* rect = dynamic_cast<CSurfDragRect*>(AddDrag(
      20, 30, 64, CKTRect(40, 60, 80, 60),
      R"({"fn":"drag_rect","args":[10,4294901760,4294967295,0,0,[40,60,80,60]]})"));
  ASSERT_NE(rect, nullptr);
  rect->OnCommand(Command(ConfigHex(R"({"fn":"drag_rect_snaps","args":[[40],[]]})")).get());
  ASSERT_EQ(rect->GetSnapFlags(), 1);
  ASSERT_EQ(rect->OnTouchDown(0, 40, 30, 0, &clip), 1);
  std::vector<uint32_t> frame = Render();
  // The vertical guide at the rect's left edge, from the parent's top: orange at 128.
  const uint32_t guide = Around(frame, 20 + 40, 20 + 5);
  EXPECT_NEAR(Channel(guide, 0), 128, 3);
  EXPECT_NEAR(Channel(guide, 1), 64, 3);
  EXPECT_NEAR(Channel(guide, 2), 0, 3);
  // The outline's top edge in the active colour (white).
  const uint32_t held = Around(frame, 20 + 60, 20 + 60);
  EXPECT_GT(Channel(held, 0), 240);
  EXPECT_GT(Channel(held, 2), 240);
  rect->OnTouchUp(0, 40, 30, 0);
  Reports();
  clock.Advance(400);
  wnd.StepAnimations();
  frame = Render();
  const uint32_t idle = Around(frame, 20 + 60, 20 + 60);
  EXPECT_LT(Channel(idle, 0), 8) << "back to the idle blue";
  EXPECT_GT(Channel(idle, 2), 240);
  EXPECT_EQ(Channel(Around(frame, 20 + 40, 20 + 5), 0), 0) << "no guide once released";

  // Closed polygons, concave, in both windings, white outlines (the fill takes their
  // alpha); the fill read back from its buffer.
  rect->Show(0);
  auto* poly = dynamic_cast<CSurfDragPoly*>(AddDrag(
      20, 60, 85, CKTRect(0, 0, 200, 200),
      R"({"fn":"drag_poly","args":[1,6,-1,-1,4278255360,200,200,[[10,10],[150,20],[60,60],[140,150],[20,120]]]})"));
  ASSERT_NE(poly, nullptr);
  std::string lines;
  for (bool reversed : {false, true}) {
    std::vector<CSurfDragPoly::Vertex> vertices = poly->GetVertices();
    if (reversed) {
      std::string list = "[";
      for (size_t i = vertices.size(); i-- > 0;) {
        list += "[" + std::to_string(vertices[i].x) + "," + std::to_string(vertices[i].y) + "]";
        if (i != 0) list += ",";
      }
      list += "]";
      poly->ReadConfig(Command(ConfigHex(
          R"({"fn":"drag_poly","args":[1,6,-1,-1,4278255360,200,200,)" + list + "]}")).get(), 0);
      vertices = poly->GetVertices();
    }
    frame = Render();
    ASSERT_GT(poly->GetFillCount(), 0);
    std::vector<float> points(static_cast<size_t>(poly->GetFillCount()) * 3);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(poly->GetFillBuffer()));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(points.size() * 4),
                       points.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    std::ostringstream p, t;
    p << "P 1 " << vertices.size();
    for (const auto& v : vertices) p << " " << v.x << " " << v.y;
    t << "T " << poly->GetFillCount() / 3;
    for (size_t i = 0; i < points.size(); i += 3) {
      int index = -1;
      for (size_t k = 0; k < vertices.size(); ++k) {
        if (vertices[k].x == points[i] && vertices[k].y == points[i + 1]) index = static_cast<int>(k);
      }
      ASSERT_GE(index, 0) << "a fill point that is no vertex";
      t << " " << index;
    }
    lines += p.str() + "\n" + t.str() + "\n";
    // Inside the polygon: green fill; in its notch: nothing.
    EXPECT_GT(Channel(Around(frame, 20 + 40, 20 + 80), 1), 200);
    EXPECT_EQ(Channel(Around(frame, 20 + 120, 20 + 70), 1), 0);
  }
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/tesselation_oracle.py",
                                                     {"check"}, lines, &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out, "ok\nok\n");

  // Two vertices: an outline, no fill.
  poly->ReadConfig(Command(ConfigHex(
      R"({"fn":"drag_poly","args":[1,6,-1,-1,4278255360,200,200,[[10,10],[150,20]]]})")).get(), 0);
  Render();
  EXPECT_EQ(poly->GetFillCount(), 0);
}

}  // namespace
