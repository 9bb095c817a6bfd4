// The plan editor's commands on the controller's thread (39, 43, 45 and 46, under the tree
// lock as the dispatcher holds it) while the UI thread draws frames and drags a vertex and
// an anchor: the editor's view lock keeps the picture, the anchors and the selection whole.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "ktmsg.h"
#include "matrix.h"
#include "plan_geometry.h"
#include "plan_view_fixture.h"
#include "render_pass.h"
#include "surf_planview_edit.h"
#include "test_support.h"
#include "variant_scope.h"

using namespace planviewtest;

namespace {

// The message is rewound after writing, so OnCommand starts reading at the command code, the first
// word.
std::unique_ptr<CKTMSG> Body(std::initializer_list<int32_t> words, const std::vector<uint8_t>& tail = {}) {
  auto msg = std::make_unique<CKTMSG>(0, 20185, 0, 0);
  for (int32_t w : words) msg->WriteI32(w);
  if (!tail.empty()) msg->WriteBytes(tail.data(), static_cast<int>(tail.size()));
  msg->Rewind();
  return msg;
}

// Carries a float unchanged through WriteI32: 1.0f travels as 0x3F800000, not as the integer 1.
int32_t Bits(float value) {
  int32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

class PlanEditorThreadsTest : public PlanViewGLTest {
 protected:
  // The test body registers the class, and this also runs when an ASSERT ends that body early.
  void TearDown() override {
    UnregisterSurfClass(CSurfPlanViewEdit::kTypeCode);
    PlanViewGLTest::TearDown();
  }
  kttest::VariantScope configurator{ProgramVariant::kConfigurator};
};

TEST_F(PlanEditorThreadsTest, CommandsOnASecondThreadMeetDrawsAndDragsWhole) {
  RegisterPlanViewEditSurfClass();
  auto* editor = dynamic_cast<CSurfPlanViewEdit*>(AddView(
      CSurfPlanViewEdit::kTypeCode,
      ConfigOf(75, {Level(5, {Polygon(1, Square(0, 0, 2, 0.0f)), Polygon(2, Square(5, 5, 1, 0.0f))})}), 0, 0,
      CKTRect(0, 0, 400, 300)));
  ASSERT_NE(editor, nullptr);
  kttest::TempDir dir;
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  const std::string file = dir.File("p.jpg");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 " + file).c_str()), 0);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Taken before the padding: the command states the JPEG's own length, and the zeros only bring
  // the floats to a 4-byte boundary, so 4001 bytes get three.
  const int32_t size = static_cast<int32_t>(jpeg.size());
  while (jpeg.size() % 4 != 0) jpeg.push_back(0);
  // The five placement floats follow low byte first: 10.0f (0x41200000) is appended as 00 00 20
  // 41.
  for (float f : {0.0f, 0.0f, 0.0f, 10.0f, 6.0f}) {
    const int32_t b = Bits(f);
    for (int k = 0; k < 4; ++k) jpeg.push_back(static_cast<uint8_t>(static_cast<uint32_t>(b) >> (8 * k)));
  }
  CKTCritical* tree = wnd.GetTreeLock();
  std::atomic<bool> stop{false};
  std::thread controller([&] {
    // At most 15 rounds of six commands; stop is read only between rounds, so a round once begun
    // is sent whole.
    for (int i = 0; i < 15 && !stop; ++i) {
      // Each round selects, sets anchors, loads the picture, removes entity 2 (present only the
      // first time), deselects and drops the picture, perhaps while it still decodes.
      for (auto& msg : {Body({39, 1}), Body({46, 1, Bits(-3.0f), Bits(0.0f), Bits(3.0f), Bits(1.0f)}),
                        Body({45, size}, jpeg), Body({43, 2}), Body({39, 0x7fff}), Body({45, 0})}) {
        tree->Enter();
        editor->OnCommand(msg.get());
        tree->Leave();
      }
    }
  });
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  for (int frame = 0; frame < 12; ++frame) {
    // Held for the draw and both drags, so a command falls between frames and the anchor pointer
    // below stays valid while used.
    tree->Enter();
    CRenderPass pass;
    editor->Draw(255, &clip, identity, &pass);
    Matrix4 plan;
    if (editor->GetPlanTransform(0, plan, nullptr, false)) {
      // The first corner of square 1 as built, in pixels of the 400 x 300 view; the move before
      // the press hovers it.
      const PlanProjected v = ProjectPointToScreen(-2.0f, 2.0f, 0.0f, plan, 400.0f, 300.0f);
      editor->OnTouchMove(0, static_cast<int>(v.x), static_cast<int>(v.y), 0);
      editor->OnTouchDown(0, static_cast<int>(v.x), static_cast<int>(v.y), 0, &clip);
      editor->OnTouchMove(0, static_cast<int>(v.x) + 3, static_cast<int>(v.y), 0);
      editor->OnTouchUp(0, static_cast<int>(v.x) + 3, static_cast<int>(v.y), 0);
      // Null until a command 46 has run, so early frames may skip this drag.
      if (CRefAnchor* anchor = editor->GetAnchor(0)) {
        const CFloatRect r = anchor->GetHandleRect(plan, 400, 300);
        const int x = static_cast<int>(r.x + r.width / 2), y = static_cast<int>(r.y + r.height / 2);
        editor->OnTouchDown(0, x, y, 0, &clip);
        editor->OnTouchMove(0, x + 2, y + 1, 0);
        editor->OnTouchUp(0, x + 2, y + 1, 0);
      }
    }
    tree->Leave();
    glFinish();
  }
  stop = true;
  // Joined before the editor is read without the tree lock.
  controller.join();
  const int32_t id = editor->GetSelectedId();
  // Timing decides whether a click or a command selected last, so only the agreement of id and
  // entity is checked.
  EXPECT_TRUE(id == CSurfPlanViewEdit::kNoSelection || editor->GetSelectedEntity() != nullptr);
  if (g_pGraphicStore != nullptr) g_pGraphicStore->FlushDeferredDeletes();
}

}  // namespace
