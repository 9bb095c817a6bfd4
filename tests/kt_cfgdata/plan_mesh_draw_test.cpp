// Meshes drawn on Mesa at sample pixels: lit faces against the light shader's formula with
// the faces facing down left out, the white outline of a pressed mesh, and a light cone's
// faded additive band with its hole under the lamp.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "gl_test_env.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "plan_binding.h"
#include "plan_cone_model.h"
#include "plan_downlight.h"
#include "plan_draw_fixture.h"
#include "plan_layout.h"
#include "plan_mesh.h"
#include "plan_polygon.h"
#include "plan_test_util.h"
#include "rgb_buf.h"
#include "rgb_dib.h"
#include "shader_set.h"
#include "test_support.h"
#include "video_metadata.h"

namespace {

class PlanMeshDrawTest : public plantest::PlanDrawGLTest {
 protected:
  void SetUp() override {
    SetUpPlanDraw(matrix_, -0.001f);
    std::copy(PlanLightRecord(), PlanLightRecord() + 6, savedLight_);
  }
  void TearDown() override {
    std::copy(savedLight_, savedLight_ + 6, PlanLightRecord());
    TearDownPlanDraw(layout_);
    glDisable(GL_BLEND);
    kttest::GLTest::TearDown();
  }
  // The brightest value of channel c in the 3 x 3 pixels about (x, y): lines fall on either
  // side of a pixel border depending on the rasterizer.
  int MaxAround(int x, int y, int c) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) best = std::max(best, Channel(At(x + dx, y + dy), c));
    }
    return best;
  }

  CPlanLayoutMesh* NewBox(float size, float height, float x, float y) {
    auto* mesh = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
    mesh->primitiveKind = 1;
    mesh->floatParams[0] = mesh->floatParams[1] = size;
    mesh->floatParams[2] = height;
    mesh->offset[0] = x;
    mesh->offset[1] = y;
    mesh->offset[2] = height / 2;
    mesh->BuildGeometry();
    return mesh;
  }

  // A floor from z -2 to 0 as the part of a holder, so the level's bounds see it.
  void AddFloor() {
    auto* holder = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
    CPlanLayoutMesh* floor = holder->AddChild(0, CKTString("floor"));
    floor->primitiveKind = 1;
    floor->floatParams[0] = floor->floatParams[1] = 400;
    floor->floatParams[2] = 2;
    floor->offset[2] = -1;
    floor->BuildGeometry();
  }

  // A grid fixture (type 39) of 5 x 4 cells 20 and 15 apart, fades 0.75 to 0.1, bound to
  // device 9.
  CPlanLayoutMesh* NewGridFixture(float reach) {
    auto* grid = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
    grid->objectType = 39;
    grid->deviceRefA = 9;
    grid->intParams[0] = 5;
    grid->intParams[1] = 4;
    grid->floatParams[2] = 20;
    grid->floatParams[3] = 15;
    grid->floatParams[4] = 0.75f;
    grid->floatParams[5] = 0.1f;
    grid->floatParams[6] = reach;
    grid->RefreshStateFlags(0);
    grid->BindDevice();
    return grid;
  }

  Matrix4 matrix_;
  float savedLight_[6];
  CPlanLayout layout_;
};

}  // namespace

TEST_F(PlanMeshDrawTest, FacesAreLitAndFacesDownAreLeftOut) {
  const float light[6] = {50, 50, 1000, 100000, 0.6f, 0.2f};
  std::copy(light, light + 6, PlanLightRecord());
  CPlanLayoutMesh* box = NewBox(40, 20, 50, 50);
  box->colour1 = 0xFF0080FFu;
  // Two triangles side by side: the left one faces down, the right one up.
  auto* pair = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
  pair->colour1 = 0xFFFFFFFFu;
  pair->SetGeometry({0, 1, 2, 3, 4, 5}, {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                    {100, 100, 0, 140, 100, 0, 100, 140, 0, 150, 100, 0, 190, 100, 0, 150, 140, 0});
  box->DrawSolid(255, matrix_, nullptr, 0);
  pair->DrawSolid(255, matrix_, nullptr, 0);
  pair->DrawSolid(255, matrix_, nullptr, 1);  // pass 1 draws no faces
  EXPECT_EQ(box->GetFaceVertexCount(), 30);
  EXPECT_EQ(pair->GetFaceVertexCount(), 3);
  // s = max(n . normalize(L - p), 0) x max(0.2, 1 - |p - L| / range) x diffuse + ambient,
  // at the top's middle (50, 50, 20).
  const float s = 1.0f * (1.0f - 980.0f / 100000.0f) * 0.6f + 0.2f;
  const uint32_t top = At(45, 52);
  EXPECT_NEAR(Channel(top, 0), 255 * s, 3);
  EXPECT_NEAR(Channel(top, 1), 128 * s, 3);
  EXPECT_NEAR(Channel(top, 2), 0, 2);
  const uint32_t up = At(158, 108);
  // A vertex at z 0 on the plane: the light is still almost straight above.
  EXPECT_NEAR(Channel(up, 0), 255 * s, 3);
  EXPECT_EQ(At(108, 108) & 0xFFFFFFu, 0u);
  EXPECT_EQ(At(20, 20) & 0xFFFFFFu, 0u);
}

TEST_F(PlanMeshDrawTest, APressedMeshIsOutlinedInWhiteAndAReleasedOneIsNot) {
  CPlanLayoutMesh* box = NewBox(40, 20, 100, 100);
  box->objectType = 26;
  box->deviceRefA = 5;
  box->BindDevice();
  ASSERT_NE(box->binding(), nullptr);
  const int w = gl().Width(), h = gl().Height();
  Matrix4 pixels;
  // The outline is in pixels, y down; this library's ortho maps its "bottom" value to +1.
  MatrixOrtho(0, static_cast<float>(w), 0, static_cast<float>(h), -1, 1, pixels);
  box->DrawHighlight(255, pixels, matrix_, 0, 0, 0, 0, 0, w, h, 0);
  EXPECT_EQ(box->GetOutlineVertexCount(), 0);
  EXPECT_EQ(At(80, 100) & 0xFFFFFFu, 0u);
  box->binding()->SetState(PlanLayoutDeviceBinding::kCodePressed, 255);
  box->DrawHighlight(255, pixels, matrix_, 0, 0, 0, 0, 0, w, h, 0);
  // From above the outline is the top square: 4 edges.
  EXPECT_EQ(box->GetOutlineVertexCount(), 8);
  for (auto p : {std::pair<int, int>{80, 100}, {120, 100}, {100, 80}, {100, 120}}) {
    for (int c = 0; c < 3; ++c) EXPECT_GE(MaxAround(p.first, p.second, c), 250) << p.first << "," << p.second;
  }
  EXPECT_EQ(At(100, 100) & 0xFFFFFFu, 0u);
}

TEST_F(PlanMeshDrawTest, AConeIsAFadedAdditiveBandAroundTheLamp) {
  AddFloor();
  PlanLightConeParams cone;
  cone.x = 120;
  cone.y = 120;
  cone.z = 60;
  cone.sourceRadius = 5;
  cone.halfAngle = 30;
  cone.rays = 16;
  cone.reach = 40;
  cone.startFade = 0.75f;
  cone.endFade = 0.1f;
  cone.colour = 0xFF0000FFu;
  std::unique_ptr<CRenderDownlight> light(layout_.BuildDownlight(&cone));
  ASSERT_NE(light, nullptr);
  light->Draw(255, matrix_);
  ASSERT_NE(light->GetBuffer(), -1);
  const float reach = 40 * std::tan(30 * static_cast<float>(M_PI) / 180);
  // Half way out along the middle of a gap between two rays: about the mean fade, which
  // the faded shader applies to the colour and again as the additive blend's alpha.
  const double a = 11.25 * M_PI / 180;
  const float d = 5 + reach / 2;
  const uint32_t mid = At(120 + static_cast<int>(d * std::cos(a)), 120 + static_cast<int>(d * std::sin(a)));
  const float fade = (0.75f + 0.1f) / 2;
  EXPECT_NEAR(Channel(mid, 0), 255 * fade * fade, 8);
  EXPECT_LT(Channel(mid, 1), 3);
  const uint32_t inner = At(120 + 7, 120);
  EXPECT_GT(Channel(inner, 0), Channel(mid, 0));
  EXPECT_EQ(At(120, 120) & 0xFFFFFFu, 0u);  // the ring starts 5 from the lamp
  EXPECT_EQ(At(120 + 40, 120) & 0xFFFFFFu, 0u);
  // Alpha 0 draws nothing more; one ray never draws.
  ClearFrame();
  light->Draw(0, matrix_);
  cone.rays = 1;
  std::unique_ptr<CRenderDownlight> single(layout_.BuildDownlight(&cone));
  ASSERT_NE(single, nullptr);
  single->Draw(255, matrix_);
  EXPECT_EQ(single->GetBuffer(), -1);
  EXPECT_EQ(At(120 + 10, 120) & 0xFFFFFFu, 0u);
}

// Lamps of fixtures: a lamp of a 5 x 4 grid fixture shows 16 cones on the first 16 cells in
// row order and keeps them while the fixture is off; a cone-shaped lamp drawn lit builds its
// cone, loses it in the pass 1 after the fixture goes off and builds it again when it comes on.
TEST_F(PlanMeshDrawTest, LampsBuildTheirConesFromTheFixturesLightLevel) {
  AddFloor();

  CPlanLayoutMesh* grid = NewGridFixture(40);
  ASSERT_NE(grid->binding(), nullptr);
  CPlanLayoutMesh* lamp = grid->AddChild(0, CKTString("lamp"));
  lamp->objectType = 40;
  lamp->SetGeometry({0, 1, 2}, std::vector<float>(9, 0.0f), {0, 0, 60, 1, 0, 60, 0, 1, 61});
  lamp->DrawSolid(255, matrix_, nullptr, 1);
  EXPECT_EQ(lamp->GetDownlight(0), nullptr) << "the fixture is off";
  grid->binding()->SetState(PlanLayoutDeviceBinding::kCodeLevel, 200);
  lamp->DrawSolid(255, matrix_, nullptr, 1);
  for (int i = 0; i < CPlanLayoutMesh::kMaxCones; ++i) ASSERT_NE(lamp->GetDownlight(i), nullptr) << i;
  // Cone 7: column 2, row 1 of the 5 x 4 cells, 20 and 15 apart about the centre.
  const PlanRaySample& start = lamp->GetDownlight(7)->GetSample(4);  // the ray at 90 degrees
  EXPECT_NEAR(start.start[0], -40 + 2 * 20, 1e-3);
  EXPECT_NEAR(start.start[1], -22.5f + 15 + 0.07f, 1e-3);
  EXPECT_NEAR(start.start[2], 60, 1e-3);
  EXPECT_NEAR(start.end[2], 20, 1e-2);  // reach 40
  grid->binding()->SetState(PlanLayoutDeviceBinding::kCodeLevel, 0);
  lamp->DrawSolid(255, matrix_, nullptr, 1);
  EXPECT_NE(lamp->GetDownlight(0), nullptr) << "a grid lamp keeps its cones";

  auto* fixture = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
  fixture->objectType = 36;
  fixture->deviceRefA = 10;
  fixture->floatParams[4] = 0.75f;
  fixture->floatParams[5] = 0.1f;
  fixture->floatParams[6] = 40;
  fixture->RefreshStateFlags(0);
  fixture->BindDevice();
  ASSERT_NE(fixture->binding(), nullptr);
  CPlanLayoutMesh* shade = fixture->AddChild(0, CKTString("shade"));
  shade->objectType = 38;
  shade->colour1 = 0xFF808080u;
  shade->primitiveKind = 2;
  shade->floatParams[0] = 20;
  shade->floatParams[1] = 5;
  shade->floatParams[2] = 50;
  shade->floatParams[3] = 60;
  shade->BuildGeometry();
  EXPECT_EQ(shade->GetRenderClass(), kRenderTranslucent);
  fixture->binding()->SetState(PlanLayoutDeviceBinding::kCodeLevel, 255);
  shade->DrawSolid(255, matrix_, nullptr, 0);
  ASSERT_NE(shade->GetDownlight(0), nullptr);
  EXPECT_EQ(shade->GetDownlight(1), nullptr);
  EXPECT_NEAR(shade->GetDownlight(0)->GetSample(0).start[0], 5, 1e-3);  // the upper ring
  EXPECT_NEAR(shade->GetDownlight(0)->GetSample(0).start[2], 60, 1e-3);
  fixture->binding()->SetState(PlanLayoutDeviceBinding::kCodeLevel, 0);
  shade->DrawSolid(255, matrix_, nullptr, 1);
  EXPECT_EQ(shade->GetDownlight(0), nullptr);
  fixture->binding()->SetState(PlanLayoutDeviceBinding::kCodeLevel, 128);
  shade->DrawSolid(255, matrix_, nullptr, 0);
  EXPECT_NE(shade->GetDownlight(0), nullptr);
}

// A grid fixture turned by 35 degrees and moved: its lamp's 16 cones, each filled in the
// fixture's frame, carried into the level's, cut by a floor, a table and a pillar and carried
// back, against the cone model of tools/oracles/mesh_oracle.py.
TEST_F(PlanMeshDrawTest, GridLampConesOverBoxesAgreeWithTheNumpyModel) {
  std::vector<CPlanLayoutMesh*> holders;
  auto* room = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
  holders.push_back(room);
  auto part = [room](float sx, float sy, float sz, float ox, float oy, float oz) {
    CPlanLayoutMesh* box = room->AddChild(0, CKTString("box"));
    box->primitiveKind = 1;
    box->floatParams[0] = sx;
    box->floatParams[1] = sy;
    box->floatParams[2] = sz;
    box->offset[0] = ox;
    box->offset[1] = oy;
    box->offset[2] = oz;
    box->BuildGeometry();
  };
  part(400, 400, 2, 0, 0, -1);        // floor, top at 0
  part(60, 40, 4, 10.3f, -5.7f, 30);  // table top at 32
  part(10, 10, 50, -30.9f, 20.3f, 25);
  CPlanLayoutMesh* grid = NewGridFixture(70);
  ASSERT_NE(grid->binding(), nullptr);
  holders.push_back(grid);
  grid->offset[0] = 7.3f;
  grid->offset[1] = -4.1f;
  grid->offset[2] = 2;
  grid->angle = 35;
  CPlanLayoutMesh* lamp = grid->AddChild(0, CKTString("lamp"));
  lamp->objectType = 40;
  lamp->SetGeometry({0, 1, 2}, std::vector<float>(9, 0.0f), {-41, -23, 60, 43, -21, 60.5f, 1, 24, 61});
  grid->binding()->SetState(PlanLayoutDeviceBinding::kCodeLevel, 200);
  lamp->DrawSolid(255, matrix_, nullptr, 1);
  ASSERT_EQ(lamp->GetLightConeCount(), 16);

  std::string input;
  for (int i = 0; i < 16; ++i) {
    input += "{\"op\":\"cone\"," + plantest::HoldersJson(holders) + "," + plantest::GridJson(*grid, 1, 0, i) + "}\n";
  }
  bool ok = false;
  const std::string answer = kttest::RunPythonWithInput("tools/oracles/mesh_oracle.py", {}, input, &ok);
  ASSERT_TRUE(ok) << "the mesh oracle needs /usr/bin/python3 with numpy (package python3-numpy)\n" << answer;
  std::istringstream lines(answer);
  int decided = 0;
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE("cone " + std::to_string(i));
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(lines, line)));
    const std::vector<std::string> words = plantest::Words(line);
    ASSERT_EQ(words.size(), 13u) << line;
    PlanLightConeParams r;
    lamp->FillLightConeRecord(i, &r);
    EXPECT_EQ(std::stoi(words[0]), lamp->GetLightConeCount());
    const float got[] = {r.x, r.y, r.z, r.discX, r.discY};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], std::stod(words[1 + k]), 1e-4) << "record value " << k;
    EXPECT_EQ(r.discMode, std::stoi(words[6]));
    EXPECT_EQ(r.rays, static_cast<uint32_t>(std::stoul(words[7])));
    const float rest[] = {r.sourceRadius, r.halfAngle, r.reach, r.startFade, r.endFade};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(rest[k], std::stod(words[8 + k]), 1e-5) << "record value " << 8 + k;
    decided += plantest::ExpectConeAsModelled(lines, lamp->GetDownlight(i));
  }
  EXPECT_GT(decided, 16 * 16 * 9 / 10) << "the model left too many rays undecided";
}

// ---------------------------------------------------------------- the mapped picture's thumbnails

namespace {

// Stands in for a video surface: a 64 x 48 picture of four coloured quadrants and an
// analytics list fed by command 39 records.
class StandInVideo : public CSurf {
 public:
  StandInVideo() : CSurf(nullptr, 91, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48), 0) {
    dib_ = new CRGBDIB();
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    auto* picture = new CRGBBuf(64, 48, 3);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) std::memcpy(picture->GetPixel(x, y), colours[(y >= 24 ? 2 : 0) + (x >= 32 ? 1 : 0)], 3);
    }
    dib_->SetRGBBuf(picture);
  }
  ~StandInVideo() override { dib_->Release(); }
  CRenderObject* GetRenderObject() override { return dib_; }
  void ReleaseVideoFrame() override { dib_->UpdateGL(); }
  void* GetVideoSource() override { return &meta; }
  // One fixed object per record: id, class value, box per mille.
  void Report(const std::vector<std::array<int, 6>>& objects) {
    CKTMSG msg(0, 0, 512, 0);
    msg.WriteI32(static_cast<int32_t>(objects.size() * 16));
    for (const auto& o : objects) {
      const uint16_t words[8] = {static_cast<uint16_t>(o[0]), static_cast<uint16_t>(o[1]), 90, 0xFF | (1 << 8),
                                 static_cast<uint16_t>(o[2]), static_cast<uint16_t>(o[3]), static_cast<uint16_t>(o[4]),
                                 static_cast<uint16_t>(o[5])};
      msg.WriteBytes(words, 16);
    }
    msg.Rewind();
    meta.HandleCommand(39, &msg);
  }
  CVideoMetaData meta;

 private:
  CRGBDIB* dib_;
};

}  // namespace

class PlanMeshThumbnailTest : public PlanMeshDrawTest {
 protected:
  void SetUp() override {
    PlanMeshDrawTest::SetUp();
    wnd_ = std::make_unique<CMainWndCore>(CKTRect(0, 0, gl().Width(), gl().Height()),
                                          CKTRect(0, 0, gl().Width(), gl().Height()), 0);
    holder_ = static_cast<CPlanLayoutMesh*>(layout_.CreateEntity(kPlanKindMesh));
    holder_->offset[0] = holder_->offset[1] = 128;
    grid_ = static_cast<CPlanLayoutMeshGrid*>(holder_->AddChild(1, CKTString("grid")));
    ASSERT_TRUE(grid_->SetGridSize(2, 2));
    grid_->scaleX = grid_->scaleY = 200;
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
  }
  void TearDown() override {
    layout_.Clear();
    wnd_.reset();
    PlanMeshDrawTest::TearDown();
  }
  // Screen pixels, y down from the top.
  uint32_t Screen(int x, int y) { return gl().PixelAt(x, y) & 0xFFFFFFu; }

  std::unique_ptr<CMainWndCore> wnd_;
  CPlanLayoutMesh* holder_ = nullptr;
  CPlanLayoutMeshGrid* grid_ = nullptr;
};

// A thumbnail of 60 pixels centred where the object's middle lies on the plan: the picture
// around the object only inside the rounded shape, framed, the margin left as it was.
TEST_F(PlanMeshThumbnailTest, ThumbnailsShowThePictureInsideTheirRoundedShape) {
  GLint stencilBits = 0;
  glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
  ASSERT_GE(stencilBits, 8) << "the offscreen context has no stencil buffer";
  StandInVideo video;
  video.Report({{1, 1, 400, 400, 600, 600}, {2, 3, 0, 0, 100, 100}, {3, 2, 0, 0, 100, 100}});
  int seen = 0;
  video.meta.ForEach([&seen](CVideoMetaObject* o) {
    if (o->GetId() != 3) o->SetThumbnail(1, 60);  // id 3 (class 2) keeps no thumbnail flag
    ++seen;
  });
  ASSERT_EQ(seen, 3);
  grid_->SetRenderSource(&video);
  layout_.visibilityMask = 0x8000;  // thumbnails only
  grid_->DrawSolid(255, matrix_, nullptr, 0);
  grid_->SetRenderSource(nullptr);
  // The object's middle (0.5, 0.5) lies on the grid's centre: the holder's offset (128, 128),
  // y up on the plan, so row 127 from the top. Its square spans 60 pixels around it.
  const int cx = 128, cy = 256 - 1 - 128;
  std::set<uint32_t> quadrants;
  for (int dy : {-15, 15}) {
    for (int dx : {-15, 15}) quadrants.insert(Screen(cx + dx, cy + dy));
  }
  EXPECT_EQ(quadrants, (std::set<uint32_t>{0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu}))
      << "the picture's four quadrants meet at the object's middle";
  // The stencilled shape is the square with corners rounded by the border value (5): its
  // very corner stays black, the picture shows a few pixels in, the frame lies on the edge.
  EXPECT_EQ(Screen(cx - 30, cy - 30), 0u);
  EXPECT_EQ(Screen(cx - 27, cy - 27), 0x0000FFu);
  EXPECT_EQ(Screen(cx - 33, cy), 0u);
  bool framed = false;
  for (int d = -31; d <= -29; ++d) framed = framed || Screen(cx + d, cy) == (VideoMetaKindColor(1) & 0xFFFFFFu);
  EXPECT_TRUE(framed);
  // Nothing at the other objects' places (the picture's corner maps to (28, 28)).
  EXPECT_EQ(Screen(40, 256 - 1 - 40), 0u);
  GLboolean colourMask[4], depthMask = GL_FALSE;
  glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
  EXPECT_TRUE(colourMask[0] && colourMask[3] && depthMask);
}

TEST_F(PlanMeshThumbnailTest, OtherKindsDrawNothingAndLeaveTheStateAsItWas) {
  StandInVideo video;
  video.Report({{1, 3, 400, 400, 600, 600}, {2, 0, 100, 100, 300, 300}});
  video.meta.ForEach([](CVideoMetaObject* o) { o->SetThumbnail(1, 60); });
  grid_->SetRenderSource(&video);
  layout_.visibilityMask = 0x8000;
  grid_->DrawSolid(255, matrix_, nullptr, 0);
  grid_->SetRenderSource(nullptr);
  for (int y = 0; y < 256; y += 4) {
    for (int x = 0; x < 256; x += 4) ASSERT_EQ(Screen(x, y), 0u) << x << "," << y;
  }
  GLboolean colourMask[4], depthMask = GL_FALSE;
  glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
  EXPECT_TRUE(colourMask[0] && colourMask[1] && colourMask[2] && colourMask[3] && depthMask);
}

// The picture warped through a fresh 2 x 2 grid lies on the square (-0.5, -0.5)..(0.5, 0.5)
// of the holder's frame (scaled by 200 here); a hidden point fades the picture towards it.
TEST_F(PlanMeshThumbnailTest, ThePictureLiesOnTheGridAndAHiddenPointFadesItsCorner) {
  StandInVideo video;
  grid_->SetRenderSource(&video);
  layout_.visibilityMask = 0x2000;
  grid_->DrawSolid(255, matrix_, nullptr, 0);
  EXPECT_EQ(grid_->GetPictureVertexCount(), 2 * 2 * 6);
  // The square spans plan x and y 28..228 (y up): rows 27..227 from the top.
  std::set<uint32_t> quadrants;
  for (int y : {60, 196}) {
    for (int x : {60, 196}) quadrants.insert(Screen(x, y));
  }
  EXPECT_EQ(quadrants, (std::set<uint32_t>{0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu}));
  EXPECT_EQ(Screen(24, 128), 0u);
  EXPECT_EQ(Screen(232, 128), 0u);
  EXPECT_NE(Screen(31, 128), 0u);
  const uint32_t nearCorner = Screen(34, 256 - 1 - 34);
  ClearFrame();
  grid_->points()[0].flags = 1;
  CKTMSG same(0, 0, 512, 0);  // new points by the controller rebuild the picture buffer
  same.WriteI32(0);
  same.WriteFloat(200.0f);
  same.WriteFloat(200.0f);
  same.WriteI32(9);
  for (const auto& p : grid_->points()) {
    for (float f : {p.x, p.y, p.z, p.u, p.v}) same.WriteFloat(f);
    same.WriteI32(static_cast<int32_t>(p.flags));
  }
  same.Rewind();
  grid_->ExchangeGeometry(same, 2);
  grid_->DrawSolid(255, matrix_, nullptr, 0);
  grid_->SetRenderSource(nullptr);
  const uint32_t faded = Screen(34, 256 - 1 - 34);
  int before = 0, after = 0;
  for (int c = 0; c < 3; ++c) {
    before += Channel(nearCorner, c);
    after += Channel(faded, c);
  }
  EXPECT_GT(before, 200);
  EXPECT_LT(after, before / 3) << "the hidden point's corner fades out";
  EXPECT_NE(Screen(196, 196), 0u) << "the far corner still shows";
}
