// Configurations and commands of the plan views (types 32, 60 and 75) come from the
// controller. Byte 0 picks the type (and the version flag), bytes 1-2 the configuration's
// length; then the configuration, then commands, each a length byte and its body. The
// animations the commands start are run to their end, and a few touches follow. No GL
// context exists; nothing here may draw. The last bytes (up to 36) also configure an
// overlay child, which is anchored, placed and touched.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_message.h"
#include "ktmsg.h"
#include "plan_layout.h"
#include "surf.h"
#include "surf_planview1.h"
#include "surf_planview2.h"
#include "surf_planview_overlay.h"

using fuzzsupport::SurfaceMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterBasicPlanEntityClasses();
    return true;
  }();
  (void)registered;
  if (size < 3) return 0;
  static const int kCodes[] = {32, 60, 75};
  const int code = kCodes[data[0] % 3];
  const int nibble = data[0] & 2;
  size_t configLength = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
  size_t at = 3;
  if (configLength > size - at) configLength = size - at;
  const CKTRect r(0, 0, 160, 120);
  CSurf root(nullptr, 1, r, r, 0);
  std::unique_ptr<CSurfPlanView1> view;
  if (code == 75) {
    view.reset(new CSurfPlanView2(&root, 2, r, r));
  } else {
    view.reset(new CSurfPlanView1(&root, 2, r, r, code));
  }
  view->SetStyle((data[0] & 0x80) != 0 ? CSurfPlanView1::kStyleGestures : 0u);
  view->ReadConfig(SurfaceMessage(data + at, configLength).get(), nibble);
  at += configLength;
  for (int i = 0; i < 32 && at < size; ++i) {
    size_t length = data[at++];
    if (length > size - at) length = size - at;
    view->OnCommand(SurfaceMessage(data + at, length).get());
    at += length;
  }
  auto* overlay = static_cast<CSurfPlanViewOverlay*>(view->CreateChild(CSurfPlanViewOverlay::kTypeCode, 3, r, r));
  view->AddChild(overlay);
  const size_t tail = size < 36 ? size : 36;
  overlay->ReadConfig(SurfaceMessage(data + size - tail, tail).get(), 0);
  if (code == 75) overlay->UpdateAnchor(0);  // the flat views assert on projection
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  overlay->PlaceSelf(0, kIdentity, 160, 120);
  overlay->MoveToPlacement(0, CKTRect(data[0], data[1], data[2], 10));
  overlay->MoveToPlacement(0, CKTRect(-data[2], data[1], 10, data[0]));
  if (overlay->GetWeight() < 0 || overlay->GetWeight() > 255) __builtin_trap();
  if (code == 75) overlay->OnViewChanged();
  overlay->OnTouchDown(0, 5, 5, 0, nullptr);
  overlay->OnTouchUp(0, 5, 5, 0);
  view->SetAnimationStartTime(0);
  for (int64_t now : {int64_t{1}, int64_t{1} << 40, int64_t{1} << 50}) view->RunAnimations(now);
  view->OnTouchDown(0, 80, 60, 0, nullptr);
  view->OnTouchMove(0, 95, 40, 8);
  view->OnTwoFingerDown(0, 60, 60, 100, 60, 0, nullptr);
  view->OnTwoFingerMove(0, 50, 70, 110, 50, 0);
  view->OnTouchUp(0, 95, 40, 0);
  view->OnTimer();
  if (view->GetLevelCount() > CSurfPlanView1::kMaxLevels || view->GetZoom() < 1 ||
      view->GetPose().tilt < 0.0f || view->GetPose().tilt > 90.0f) {
    __builtin_trap();
  }
  view->DeleteAllAnimations();
  return 0;
}
