// A video surface under a 3-D plan view finds the mesh grid that maps its picture: the view
// answers the entity key (the grid's id, the id of the mesh holding it, or an entity index)
// with the grid's render delegate; the grid and the surface forget each other whichever goes
// first.
#include <gtest/gtest.h>

#include "plan_layout.h"
#include "plan_mesh.h"
#include "plan_view_fixture.h"
#include "video_metadata.h"

using namespace planviewtest;

namespace {

// Stands in for a video surface: it hands itself to the delegate its parent finds, as the
// image and camera surfaces do.
class StandInVideo : public CSurf {
 public:
  explicit StandInVideo(CSurf* parent) : CSurf(parent, 77, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48), 0) {}
  ~StandInVideo() override { SetVideoSource(nullptr); }
  void Attach(int key) {
    SetVideoSource(nullptr);
    void* found = m_pParent != nullptr ? m_pParent->QueryAncestor(key, reinterpret_cast<intptr_t>(this)) : nullptr;
    if (found != nullptr) SetVideoSource(found);
  }
  void SetVideoSource(void* source) override {
    auto* delegate = static_cast<CRenderDelegate*>(source);
    ++calls;
    if (delegate_ != nullptr && delegate_ != delegate) delegate_->SetRenderSource(nullptr);
    delegate_ = delegate;
    if (delegate != nullptr) delegate->SetRenderSource(this);
  }
  CRenderDelegate* delegate_ = nullptr;
  int calls = 0;
};

std::string MeshWithGrid(int meshId, int gridId) {
  return R"({"kind":11,"id":)" + std::to_string(meshId) +
         R"(,"object_type":53,"children":[{"child_type":1,"id":)" + std::to_string(gridId) +
         R"(,"name":"grid","grid":{"columns":2,"rows":2}}]})";
}

// Grids are child type 1, which records carry from version 1716 (the flag nibble's value 2
// puts the version in the configuration).
constexpr int kNibble = 2;
const char kVersion[] = R"({"version":1744})";

class PlanMeshGridTest : public PlanViewTest {};

}  // namespace

TEST_F(PlanMeshGridTest, AVideoSurfaceFindsTheGridByMeshGridOrIndexAndLosesItWithItsLevel) {
  CSurfPlanView1* view = AddView(75, ConfigOf(75, {Level(5, {Polygon(3, Square(0, 0, 1, 0)), MeshWithGrid(20, 21)})}, kVersion), 0,
                                 kNibble);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->GetLevelCount(), 1);
  auto* grid = dynamic_cast<CPlanLayoutMeshGrid*>(view->GetLevel(0)->FindEntityById(21));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->points().size(), 9u);
  auto* video = new StandInVideo(view);
  view->AddChild(video);
  for (int key : {20, 21, 1}) {  // the mesh, the grid, the mesh's index in the level
    video->Attach(key);
    EXPECT_EQ(video->delegate_, static_cast<CRenderDelegate*>(grid)) << key;
    EXPECT_EQ(grid->GetRenderSource(), video) << key;
  }
  // The polygon holds no grid, nor does a key that names nothing: the walk goes on up and
  // ends at the root with nothing, and the old grid is told to forget the surface.
  for (int key : {3, 0, 99, 0x7fff}) {
    video->Attach(key);
    EXPECT_EQ(video->delegate_, nullptr) << key;
    EXPECT_EQ(grid->GetRenderSource(), nullptr) << key;
  }
  video->Attach(21);
  ASSERT_EQ(grid->GetRenderSource(), video);
  // A new configuration deletes the level: the grid tells the surface on its way out.
  const int before = video->calls;
  Reconfigure(kNibble, ConfigOf(75, {Level(5, {Polygon(3, Square(0, 0, 1, 0))})}, kVersion));
  EXPECT_GT(video->calls, before);
  EXPECT_EQ(video->delegate_, nullptr);
  // And a surface that goes first leaves the grid without a source.
  Reconfigure(kNibble, ConfigOf(75, {Level(5, {MeshWithGrid(20, 21)})}, kVersion));
  auto* again = dynamic_cast<CPlanLayoutMeshGrid*>(view->GetLevel(0)->FindEntityById(21));
  ASSERT_NE(again, nullptr);
  video->Attach(20);
  ASSERT_EQ(again->GetRenderSource(), video);
  view->RemoveChild(video);
  delete video;
  EXPECT_EQ(again->GetRenderSource(), nullptr);
}
