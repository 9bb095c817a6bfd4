// The overlays and labels a plan view carries for its entities: built by the scripted
// controller inside a camera view, placed at the edge or on the entity's rectangle, their
// leader lines on Mesa, their anchor reports read by the controller's decoder.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gl_test_env.h"
#include "matrix.h"
#include "plan_label_placement.h"
#include "plan_polygon.h"
#include "plan_view_fixture.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_planview_overlay.h"
#include "test_support.h"
#include "ui_thread.h"
#include "windows_fontserver.h"

using namespace planviewtest;
using inputtest::Report;

namespace {

constexpr uint32_t kReportsViewChanges = 0x20000000;
constexpr uint32_t kLineColour = 0xFF00FF00;  // opaque green

std::string RegionAt(int id, float x0, float y0, float x1, float y1, const std::string& extra = "") {
  std::ostringstream out;
  out << R"({"kind":12,)" << extra << R"("id":)" << id << R"(,"points":[[)" << x0 << "," << y0 << "],[" << x0 << "," << y1
      << "],[" << x1 << "," << y1 << "],[" << x1 << "," << y0 << "]]}";
  return out.str();
}

class PlanOverlayTest : public PlanViewGLTest {
 protected:
  // A camera view with one level (layout id 5) holding region 9 around the plan's middle.
  CSurfPlanView2* Camera(uint32_t style = 0, const std::string& regionExtra = "") {
    const std::string level = Level(5, {RegionAt(9, -2, -2, 2, 2, regionExtra)});
    const std::string kwargs = R"({"params":[[186,)" + std::to_string(kLineColour) + "]]}";
    return dynamic_cast<CSurfPlanView2*>(AddView(75, ConfigOf(75, {level}, kwargs), style, 0, kViewRect));
  }

  // A child of the view by 20114 with its configuration from the controller's encoder.
  CSurf* AddChild(int code, int id, const CKTRect& rect, const std::string& fn, const std::string& args,
                  uint32_t style = 0) {
    const std::string hex = inputtest::ConfigHex(R"({"fn":")" + fn + R"(","args":)" + args + "}");
    std::ostringstream json;
    json << R"([{"code":20114,"entries":[["add_surface",)" << kViewId << R"(,{"id":)" << id << R"(,"code":)"
         << code << R"(,"nibble":0,"style":)" << style << R"(,"rect0":[)" << rect.x << "," << rect.y << ","
         << rect.width << "," << rect.height << R"(],"rect1":[)" << rect.x << "," << rect.y << ","
         << rect.width << "," << rect.height << R"(],"config":")" << hex << R"("}]]}])";
    Deliver(json.str());
    return wnd.FindSurfById(id);
  }
  CSurfPlanViewOverlay* Overlay(int id, int level, int entity, int mode, const CKTRect& rect,
                                uint32_t style = 0, const std::string& sizes = "") {
    return dynamic_cast<CSurfPlanViewOverlay*>(
        AddChild(35, id, rect, "plan_overlay",
                 "[" + std::to_string(level) + "," + std::to_string(entity) + "," + std::to_string(mode) +
                     sizes + "]",
                 style));
  }

  // A 256-pixel frame in pixels, y down, with the view at its origin.
  static void PixelFrame(Matrix4 outer) {
    glViewport(0, 0, 256, 256);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    PixelMatrix(outer);
  }
  static void PixelMatrix(Matrix4 outer) {
    glViewport(0, 0, 256, 256);
    glDisable(GL_DEPTH_TEST);
    MatrixLoadIdentity(outer);
    outer[0] = 2.0f / 256;
    outer[5] = -2.0f / 256;
    outer[12] = -1.0f;
    outer[13] = 1.0f;
  }
  // Bounds of the pixels whose channel (0 red, 8 green) is above 96, in a 256 frame.
  struct Inked {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
  };
  static Inked InkedPixels(int shift) {
    Inked box;
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        if (((kttest::SharedGL().PixelAt(x, y) >> shift) & 0xFF) <= 96) continue;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        ++box.count;
      }
    }
    return box;
  }
};

TEST_F(PlanOverlayTest, ViewCreatesOverlaysAndLabelsAndReadsTheirConfiguration) {
  CSurfPlanView2* view = Camera();
  ASSERT_NE(view, nullptr);
  CSurfPlanViewOverlay* overlay = Overlay(70, 5, 9, 4, CKTRect(0, 0, 30, 20), 0, ",100,40,7,3,-1,0");
  ASSERT_NE(overlay, nullptr) << "type 35 comes through the view's factory";
  EXPECT_EQ(overlay->GetTypeCode(), 35);
  EXPECT_EQ(overlay->GetMode(), 4);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(overlay->GetConfigValue(i), (std::vector<int>{100, 40, 7, 3, -1, 0})[i]);
  EXPECT_NE(overlay->GetProvider(), nullptr);
  auto* label = dynamic_cast<CSurfPlanViewText*>(
      AddChild(34, 71, CKTRect(), "plan_label", R"([5,9,"Hall",16777215,12])"));
  ASSERT_NE(label, nullptr) << "type 34 gives the label";
  EXPECT_EQ(label->GetTypeCode(), 24);
  EXPECT_NE(label->GetProvider(), nullptr);
  EXPECT_EQ(label->GetText(), CKTString(u"Hall"));
  // Missing level or entity: no provider, weight 255, no touches, nothing drawn.
  CSurfPlanViewOverlay* lost = Overlay(72, 6, 9, 2, CKTRect(0, 0, 200, 200));
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->GetProvider(), nullptr);
  EXPECT_EQ(lost->GetWeight(), 255);
  EXPECT_EQ(lost->OnTouchDown(0, 10, 410, 0, &clip), 2);
  CRenderPass pass;
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  EXPECT_EQ(lost->Render(255, &clip, identity, &pass), 0);
  // Other child codes are not the view's to make.
  EXPECT_EQ(view->CreateChild(36, 73, CKTRect(), CKTRect()), nullptr);
}

TEST_F(PlanOverlayTest, SelfPlacementAndEdgePlacementMoveTheOverlay) {
  CSurfPlanView2* view = Camera();
  ASSERT_NE(view, nullptr);
  CSurfPlanViewOverlay* edge = Overlay(70, 5, 9, 1, CKTRect(0, 0, 30, 20));
  CSurfPlanViewOverlay* framed = Overlay(71, 5, 9, 2, CKTRect(0, 0, 1, 1), 0, ",150,0");
  ASSERT_NE(edge, nullptr);
  ASSERT_NE(framed, nullptr);
  DrawFrame(view);
  // The edge label goes where the placement puts it for its anchor.
  std::vector<PlanEdgeLabel> labels(1);
  labels[0].anchorX = edge->GetAnchorX();
  labels[0].anchorY = edge->GetAnchorY();
  labels[0].width = labels[0].rectWidth = 30;
  labels[0].height = labels[0].rectHeight = 20;
  labels[0].weight = edge->GetWeight();
  PlacePlanEdgeLabels(&labels, 200, 200, view->GetLabelFrame(0));
  ASSERT_TRUE(labels[0].placed);
  EXPECT_EQ(edge->GetRect(0), labels[0].rect) << "the first placement is set at once";
  EXPECT_EQ(edge->GetTarget(), labels[0].rect);
  // The framed box lies on the entity's rectangle, widened to its width value around it.
  const CKTRect r = view->GetProviderRect(framed->GetProvider(), 0, view->GetLastPlanMatrix(), 200, 200);
  ASSERT_LT(r.width, 150);
  const int grow = (150 - r.width) / 2;
  EXPECT_EQ(framed->GetRect(0), CKTRect(r.x - grow, r.y, r.width + 2 * grow, r.height));
  // A new edge rect is animated to; the same one again does nothing.
  const CKTRect elsewhere(5, 5, 30, 20);
  edge->MoveToPlacement(0, elsewhere);
  EXPECT_EQ(edge->GetTarget(), elsewhere);
  EXPECT_NE(edge->GetRect(0), elsewhere);
  EXPECT_NE(edge->FindAnimation(6), nullptr);
  Settle(600);
  EXPECT_EQ(edge->GetRect(0), elsewhere);
  edge->MoveToPlacement(0, elsewhere);
  EXPECT_EQ(edge->FindAnimation(6), nullptr);
}

TEST_F(PlanOverlayTest, SelfPlacementRectsOfEachMode) {
  // Placement by mode for an entity rectangle (10, 10, 50, 30): rows of mode, own size,
  // width and height values, expected rect.
  struct Row { int mode; CKTRect own; int wv, hv; CKTRect expected; };
  const Row rows[] = {
      {4, CKTRect(0, 0, 5, 5), 100, 40, CKTRect(59, 5, 101, 41)},
      {2, CKTRect(0, 0, 5, 5), 80, 0, CKTRect(-5, 10, 80, 30)},
      {2, CKTRect(0, 0, 5, 5), 20, 50, CKTRect(10, 0, 50, 50)},
      {3, CKTRect(0, 0, 20, 11), 0, 0, CKTRect(25, 20, 20, 11)},
      {2, CKTRect(0, 0, 5, 5), -40, -40, CKTRect(10, 10, 50, 30)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PlaceOverlayRect(row.mode, CKTRect(10, 10, 50, 30), row.own, row.wv, row.hv), row.expected)
        << "mode " << row.mode << " values " << row.wv << "," << row.hv;
  }
}

TEST_F(PlanOverlayTest, LeaderLineWaitsForTheEdgeAndSkipsAnAnchorInside) {
  CSurfPlanView2* view = Camera();
  ASSERT_NE(view, nullptr);
  CSurfPlanViewOverlay* edge = Overlay(70, 5, 9, 1, CKTRect(0, 0, 30, 20));
  ASSERT_NE(edge, nullptr);
  DrawFrame(view);
  ASSERT_TRUE(edge->LastMarkerDrawn());
  EXPECT_TRUE(edge->LastLineDrawn()) << "at its edge place, away from its anchor";
  // Drawn again in frame pixels (y down): the marker on the anchor, the line's middle
  // halfway to the rect's centre, nothing a few pixels beside the line.
  glViewport(0, 0, 256, 256);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  Matrix4 outer;
  MatrixLoadIdentity(outer);
  outer[0] = 2.0f / 256;
  outer[5] = -2.0f / 256;
  outer[12] = -1.0f;
  outer[13] = 1.0f;
  CRenderPass framePass;
  edge->Draw3D(255, &clip, outer, &framePass);
  glFinish();
  ASSERT_TRUE(edge->LastLineDrawn());
  const int ax = edge->GetAnchorX(), ay = edge->GetAnchorY();
  const CKTRect placed = edge->GetRect(0);
  const int ex = placed.x + placed.width / 2, ey = placed.y + placed.height / 2;
  auto green = [](int x, int y) { return (kttest::SharedGL().PixelAt(x, y) >> 8) & 0xFF; };
  EXPECT_GT(green(ax, ay), 0xC0u) << "the marker at the anchor " << ax << "," << ay;
  const int mx = (ax + ex) / 2, my = (ay + ey) / 2;
  EXPECT_GT(green(mx, my), 0x60u) << "the line's middle at " << mx << "," << my;
  // 6 pixels off the line, across it: past its 2.25-pixel half width.
  const double len = std::hypot(ex - ax, ey - ay);
  const int ox = static_cast<int>(std::lround(mx + 6 * (ey - ay) / len));
  const int oy = static_cast<int>(std::lround(my - 6 * (ex - ax) / len));
  EXPECT_EQ(green(ox, oy), 0u) << "beside the line at " << ox << "," << oy;
  // Moving to a new edge place: the marker only.
  const CKTRect rect = edge->GetRect(0);
  edge->MoveToPlacement(0, CKTRect(rect.x, rect.y + 40, rect.width, rect.height));
  wnd.StepAnimations();
  clock.Advance(100);
  wnd.StepAnimations();
  DrawFrame(view);
  EXPECT_TRUE(edge->LastMarkerDrawn());
  EXPECT_FALSE(edge->LastLineDrawn()) << "still moving";
  // An anchor inside its own rect: no line and no marker.
  edge->DeleteAllAnimations();
  edge->SetRect(0, CKTRect(edge->GetAnchorX() - 10, edge->GetAnchorY() - 10, 20, 20), 0);
  CRenderPass pass;
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  edge->Draw3D(255, &clip, identity, &pass);
  EXPECT_FALSE(edge->LastMarkerDrawn());
  EXPECT_FALSE(edge->LastLineDrawn());
}

TEST_F(PlanOverlayTest, ViewChangesReportAnAnchorOnceAndALabelOfAGoneLevelIsNotDrawn) {
  CSurfPlanView2* view = Camera();
  ASSERT_NE(view, nullptr);
  CSurfPlanViewOverlay* reporting = Overlay(70, 5, 9, 1, CKTRect(0, 0, 30, 20), kReportsViewChanges);
  CSurfPlanViewOverlay* quiet = Overlay(71, 5, 9, 1, CKTRect(0, 0, 30, 20));
  ASSERT_NE(reporting, nullptr);
  ASSERT_NE(quiet, nullptr);
  Reports();
  Command({2, 30000, 0, 0, 0, 0, 100});
  Settle(200);
  const PlanScreenPoint p = view->ProjectToScreen(reporting->GetProvider(), 0);
  // Each view animation that ends tells the overlays; the last report has the final anchor.
  const std::vector<Report> sent = Reports();
  ASSERT_FALSE(sent.empty());
  for (const Report& report : sent) {
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0], 20227);
    EXPECT_EQ(report[1], 70) << "only the overlay with the style bit";
  }
  EXPECT_EQ(sent.back(), (Report{20227, 70, p.x, p.y}));
  Command({2, 30000, 0, 0, 0, 0, 100});
  Settle(200);
  EXPECT_TRUE(Reports().empty()) << "the anchor stayed: no second report";

  auto* label = dynamic_cast<CSurfPlanViewText*>(
      AddChild(34, 72, CKTRect(), "plan_label", R"([5,9,"Hall",16777215,12])"));
  ASSERT_NE(label, nullptr);
  label->SetRect(0, CKTRect(0, 0, 40, 10), 0);
  CRenderPass pass;
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  label->Render(255, &clip, identity, &pass);
  const CKTRect at = label->GetRect(0);
  EXPECT_EQ(at.x, p.x - at.width / 2) << "centred on the entity's point";
  EXPECT_EQ(at.y, p.y - at.height / 2);
  // A new configuration without that level: the label finds no provider and draws nothing.
  Reconfigure(0, ConfigOf(75, {Level(6, {RegionAt(9, -2, -2, 2, 2)})}));
  EXPECT_EQ(label->GetProvider(), nullptr);
  EXPECT_EQ(label->Render(255, &clip, identity, &pass), 0);
  EXPECT_EQ(reporting->GetProvider(), nullptr);
  DrawFrame(view);  // placing overlays whose level is gone must not touch freed entities
}


TEST_F(PlanOverlayTest, EdgeOverlaysOfAViewLandWhereThePythonModelPutsThem) {
  const std::string level =
      Level(5, {RegionAt(1, -20, -3, -18, -1), RegionAt(2, -19, 1, -17, 3), RegionAt(3, 1, 18, 3, 20),
                RegionAt(4, 15, 15, 17, 17)});
  const std::string kwargs = R"({"frames":[[10,10,180,180],[10,10,180,180]],"params":[[186,4278255360]]})";
  auto* view = dynamic_cast<CSurfPlanView2*>(AddView(75, ConfigOf(75, {level}, kwargs), 0, 0, kViewRect));
  ASSERT_NE(view, nullptr);
  const std::vector<CKTRect> sizes = {CKTRect(0, 0, 40, 20), CKTRect(0, 0, 30, 24), CKTRect(0, 0, 50, 16),
                                      CKTRect(0, 0, 20, 20)};
  std::vector<CSurfPlanViewOverlay*> overlays;
  for (int i = 0; i < 4; ++i) {
    overlays.push_back(Overlay(80 + i, 5, i + 1, 1, sizes[i]));
    ASSERT_NE(overlays.back(), nullptr);
  }
  DrawFrame(view);
  std::ostringstream json;
  json << R"({"view":[200,200],"frame":[10,10,180,180],"labels":[)";
  for (size_t i = 0; i < overlays.size(); ++i) {
    const CSurfPlanViewOverlay* o = overlays[i];
    json << (i ? "," : "") << "{\"anchor\":[" << o->GetAnchorX() << "," << o->GetAnchorY() << "],\"size\":["
         << sizes[i].width << "," << sizes[i].height << "],\"rect\":[" << sizes[i].width << ","
         << sizes[i].height << "],\"weight\":" << o->GetWeight() << "}";
  }
  json << "]}";
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/plan_label_oracle.py", {}, json.str(), &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream lines(out);
  std::string line;
  std::vector<int> edges;
  for (const CSurfPlanViewOverlay* o : overlays) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::string rect = line.substr(line.find('|') + 2);
    const CKTRect r = o->GetRect(0);
    EXPECT_EQ(std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                  std::to_string(r.height),
              rect)
        << "overlay " << o->GetId() << " anchored at " << o->GetAnchorX() << "," << o->GetAnchorY();
    edges.push_back(std::stoi(line));
  }
  std::sort(edges.begin(), edges.end());
  EXPECT_GT(std::unique(edges.begin(), edges.end()) - edges.begin(), 1) << "the case spans more than one edge";
}

TEST_F(PlanOverlayTest, FramedOverlayPassesTouchesToItsEntityAndAnimatesItsSize) {
  // The region (a class-3 area) is bound to device (3, 4): its presses become device commands.
  CSurfPlanView2* view = Camera(0, R"("object_type":51,"ref_a":3,"ref_b":4,)");
  ASSERT_NE(view, nullptr);
  CSurfPlanViewOverlay* framed = Overlay(70, 5, 9, 2, CKTRect(0, 0, 1, 1), 0, ",150,0");
  CSurfPlanViewOverlay* edge = Overlay(71, 5, 9, 1, CKTRect(0, 0, 30, 20));
  ASSERT_NE(framed, nullptr);
  ASSERT_NE(edge, nullptr);
  DrawFrame(view);
  // Touches come in the overlay's own coordinates.
  const CKTRect own = framed->GetRect(0);
  ASSERT_GT(own.width, 10);
  const int x = own.width / 2, y = own.height / 2;
  EXPECT_EQ(framed->OnTouchDown(0, x, y, 0, &clip), 1) << "the press goes to the region";
  EXPECT_TRUE(framed->IsPressed());
  EXPECT_EQ(framed->OnTouchUp(0, x, y, 0), 1);
  EXPECT_FALSE(framed->IsPressed());
  EXPECT_EQ(Reports(), (std::vector<Report>{{20185, kViewId, 50, 5, 3, 3, 4, 52, 1, x, y},
                                            {20185, kViewId, 50, 5, 3, 3, 4, 52, 0, x, y}}));
  EXPECT_EQ(framed->OnTouchDown(0, -5, y, 0, &clip), 2) << "outside its rect";
  EXPECT_EQ(edge->OnTouchDown(0, x, y, 0, &clip), 2) << "edge labels pass no touches";
  // Sizes 0x10000 and 0x20000 animate the rect and ask the view to place labels again.
  edge->SetProperty(0x10000, 90, 100);
  edge->SetProperty(0x20000, 33, 100);
  Settle(200);
  EXPECT_EQ(edge->GetRect(0).width, 90);
  EXPECT_EQ(edge->GetRect(0).height, 33);
  EXPECT_NE(view->GetStateFlags() & CSurfPlanView1::kStatePlaceLabels, 0u);
}

}  // namespace

namespace {

TEST_F(PlanOverlayTest, FramedBoxIsDrawnOnItsRectWithTheBufferValuesItWasGiven) {
  CSurfPlanView2* view = Camera();
  ASSERT_NE(view, nullptr);
  CSurfPlanViewOverlay* framed = Overlay(70, 5, 9, 2, CKTRect(0, 0, 1, 1), 0, ",120,60,3,1,-1,0");
  ASSERT_NE(framed, nullptr);
  DrawFrame(view);
  const CKTRect r = framed->GetRect(0);
  ASSERT_GE(r.width, 120);
  ASSERT_GE(r.height, 60);
  Matrix4 outer;
  PixelFrame(outer);
  CRenderPass pass;
  framed->Render(255, &clip, outer, &pass);
  glFinish();
  // A frame in the line colour around the rect (border 1 grows it a pixel), open inside.
  const Inked box = InkedPixels(8);
  ASSERT_GT(box.count, 0);
  EXPECT_NEAR(box.left, r.x, 1.0);
  EXPECT_NEAR(box.top, r.y, 1.0);
  EXPECT_NEAR(box.right, r.x + r.width - 1, 1.0);
  EXPECT_NEAR(box.bottom, r.y + r.height - 1, 1.0);
  EXPECT_EQ((kttest::SharedGL().PixelAt(r.x + r.width / 2, r.y + r.height / 2) >> 8) & 0xFF, 0u)
      << "a frame, not a filled box";
  EXPECT_LT(box.count, 2 * (r.width + r.height) * 4) << "only the outline";

  // The first buffer value caps the vertices drawn: 18 only the top corners and edge.
  const std::string config = inputtest::ConfigHex(R"({"fn":"plan_overlay","args":[5,9,2,120,60,3,1,18,0]})");
  Deliver(R"([{"code":21147,"entries":[["reconfigure",70,0,")" + config + R"("]]}])");
  EXPECT_EQ(framed->GetConfigValue(4), 18);
  PixelFrame(outer);
  framed->Render(255, &clip, outer, &pass);
  glFinish();
  const Inked top = InkedPixels(8);
  ASSERT_GT(top.count, 0);
  EXPECT_LT(top.count, box.count);
  EXPECT_LT(top.bottom, r.y + 8) << "the bands and the bottom are left out";
  // Floats per vertex the shaders cannot read are refused: the box keeps its format.
  const std::string odd = inputtest::ConfigHex(R"({"fn":"plan_overlay","args":[5,9,2,120,60,3,1,-1,7]})");
  Deliver(R"([{"code":21147,"entries":[["reconfigure",70,0,")" + odd + R"("]]}])");
  PixelFrame(outer);
  framed->Render(255, &clip, outer, &pass);
  glFinish();
  EXPECT_EQ(InkedPixels(8).count, top.count);
}

TEST_F(PlanOverlayTest, LabelTextIsDrawnCentredOnItsEntity) {
  CWindowsFontServer server;
  CFontServer* saved = CurrentFontServer;
  CurrentFontServer = &server;
  CSurfPlanView2* view = Camera();
  ASSERT_NE(view, nullptr);
  // Red text (colour bytes red first), size 20.
  auto* label = dynamic_cast<CSurfPlanViewText*>(AddChild(34, 72, CKTRect(), "plan_label", R"([5,9,"HHH",255,20])"));
  ASSERT_NE(label, nullptr);
  label->SetRect(0, CKTRect(0, 0, 60, 30), 0);
  DrawFrame(view);
  Matrix4 outer;
  PixelFrame(outer);
  CRenderPass pass;
  label->Render(255, &clip, outer, &pass);
  glFinish();
  const PlanScreenPoint p = view->ProjectToScreen(label->GetProvider(), 0);
  const Inked ink = InkedPixels(0);
  CurrentFontServer = saved;
  ASSERT_GT(ink.count, 20) << "the text is drawn";
  EXPECT_NEAR((ink.left + ink.right) / 2.0, p.x, 3.0);
  EXPECT_NEAR((ink.top + ink.bottom) / 2.0, p.y, 4.0);
  EXPECT_EQ(InkedPixels(8).count, 0) << "red only";
}

}  // namespace

namespace {

// Every mode against the Python model of the rule, over entity rects of odd and even sizes
// (some off the screen) and size values below, at and above them, negative ones included.
TEST(PlanOverlayPlacementTest, SelfPlacementMatchesThePythonModel) {
  const std::vector<CKTRect> entities = {CKTRect(10, 10, 50, 30), CKTRect(-7, 3, 1, 0), CKTRect(101, -40, 33, 17),
                                         CKTRect(0, 0, 0, 0)};
  const std::vector<CKTRect> owns = {CKTRect(0, 0, 5, 5), CKTRect(0, 0, 20, 11)};
  const std::vector<int> values = {-41, -1, 0, 1, 20, 49, 80, 101};
  struct Case { int mode; CKTRect entity; CKTRect own; int wv, hv; };
  std::vector<Case> cases;
  std::ostringstream json;
  json << "[";
  for (int mode = 1; mode <= 5; ++mode) {
    for (const CKTRect& e : entities) {
      for (const CKTRect& own : owns) {
        for (size_t i = 0; i < values.size(); ++i) {
          const int wv = values[i], hv = values[(i + 3) % values.size()];
          json << (cases.empty() ? "" : ",") << R"({"mode":)" << mode << R"(,"entity":[)" << e.x << "," << e.y
               << "," << e.width << "," << e.height << R"(],"own":[)" << own.width << "," << own.height
               << R"(],"values":[)" << wv << "," << hv << "]}";
          cases.push_back({mode, e, own, wv, hv});
        }
      }
    }
  }
  json << "]";
  bool ok = false;
  const std::string out = kttest::RunPythonWithInput("tools/oracles/plan_overlay_oracle.py", {}, json.str(), &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream lines(out);
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const CKTRect r = PlaceOverlayRect(c.mode, c.entity, c.own, c.wv, c.hv);
    EXPECT_EQ(std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                  std::to_string(r.height),
              line)
        << "mode " << c.mode << " entity " << c.entity.x << "," << c.entity.y << "," << c.entity.width << ","
        << c.entity.height << " own " << c.own.width << "x" << c.own.height << " values " << c.wv << "," << c.hv;
  }
}

}  // namespace

namespace {

// Compares the test frame with a reviewed golden picture; edge pixels may round differently
// between the rasterisers.
void ExpectGolden(const std::string& name) {
  kttest::TempDir work;
  const std::string ppm = work.File(name + ".ppm");
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(kttest::WritePixelsAsPPM(ppm, gl.Width(), gl.Height(), gl.ReadPixels()));
  bool ok = false;
  const std::string answer = kttest::RunPython(
      "tools/oracles/golden_compare.py", {ppm, kttest::SourceDir() + "/tests/data/golden/" + name + ".png", "4"}, &ok);
  ASSERT_TRUE(ok) << answer << " (ImageMagick's compare: Debian package imagemagick)";
  EXPECT_LE(std::stoi(answer), 300) << name << ": pixels off the golden picture";
}

// Both view kinds in one reviewed frame each: the flat view's two levels of fills, and the
// camera view tilted and turned over three spaced levels with an edge overlay's leader line
// and marker and a framed box over it.
TEST_F(PlanOverlayTest, FlatAndCameraViewsMatchTheirGoldenFrames) {
  const uint32_t red = 0xFF2020E0, blue = 0xFFE02020;
  auto* flat = AddView(32, ConfigOf(32, {Level(5, {Polygon(1, Square(300, 300, 150, 0.0f), 0, 0, 0, 0, red)}),
                                         Level(6, {Polygon(1, Square(650, 600, 200, 0.0f), 0, 0, 0, 0, blue)})}));
  ASSERT_NE(flat, nullptr);
  // Window pixels (y down) to the frame, plan heights well inside the depth range, lit
  // from straight above (as the flat view test draws).
  Matrix4 outer;
  PixelFrame(outer);
  outer[10] = -0.001f;
  float* light = PlanLightRecord();
  light[4] = 1.0f;
  light[5] = 1.0f;
  CRenderPass pass;
  flat->Draw(255, &clip, outer, &pass);
  glFinish();
  ExpectGolden("plan_view_flat");
  Deliver(R"([{"code":20115,"entries":[["delete_child",10,50]]}])");

  const std::string kwargs = R"({"pose":[0,0,40000,20000,1000],"frames":[[10,10,180,180],[10,10,180,180]],"params":[[186,)" + std::to_string(kLineColour) + "]]}";
  auto* camera = dynamic_cast<CSurfPlanView2*>(
      AddView(75,
              ConfigOf(75, {Level(5, {RegionAt(9, -2, -2, 2, 2)}),
                            Level(6, {Polygon(1, Square(0, 0, 3, 0.0f), 0, 0, 0, 0, red), RegionAt(8, 2, 2, 3, 3)}),
                            Level(7, {Polygon(1, Square(1, 1, 2, 0.0f), 0, 0, 0, 0, blue)})},
                       kwargs),
              0, 0, kViewRect));
  ASSERT_NE(camera, nullptr);
  Command({68, 1500, 0});
  Settle();
  CSurfPlanViewOverlay* edge = Overlay(70, 5, 9, 1, CKTRect(0, 0, 30, 20));
  CSurfPlanViewOverlay* framed = Overlay(71, 6, 8, 2, CKTRect(0, 0, 1, 1), 0, ",40,30");
  ASSERT_NE(edge, nullptr);
  ASSERT_NE(framed, nullptr);
  DrawFrame(camera);  // places the overlays
  // The 3-D pass lands in the view's viewport, the bottom-left 200 x 200 of the frame; the
  // overlays are drawn in view pixels moved to that place.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  CRenderPass viewPass;
  camera->Draw(255, &clip, identity, &viewPass);
  Matrix4 overlayFrame;
  PixelMatrix(overlayFrame);
  overlayFrame[13] = 1.0f - 2.0f * 56 / 256;
  CRenderPass overlayPass;
  edge->Draw3D(255, &clip, overlayFrame, &overlayPass);
  framed->Render(255, &clip, overlayFrame, &overlayPass);
  glFinish();
  ASSERT_TRUE(edge->LastLineDrawn());
  ExpectGolden("plan_view_camera");
}

}  // namespace
