// Commands of the plan editor (type 74) come from the controller. Byte 0 picks the style,
// bytes 1-2 the configuration's length; then the configuration of the levels, then
// commands, each a length byte and its body. After every command the selection is none or
// an entity of the first level, and a picture exists only with its decoded pixels (no GL
// context exists here, so nothing is drawn or uploaded). A few touches follow.
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "fuzz_message.h"
#include "ktmsg.h"
#include "plan_layout.h"
#include "program_variant.h"
#include "surf.h"
#include "surf_planview_edit.h"

namespace {

using fuzzsupport::SurfaceMessage;

void CheckInvariants(CSurfPlanViewEdit* editor) {
  const int32_t id = editor->GetSelectedId();
  if (id != CSurfPlanViewEdit::kNoSelection) {
    CPlanLayout* level = editor->GetLevel(0);
    if (level == nullptr || level->FindEntityById(id) == nullptr) __builtin_trap();
  }
  CRefImage* image = editor->GetRefImage();
  if (image != nullptr && (image->GetPicture() == nullptr || image->GetWidth() == 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterBasicPlanEntityClasses();
    SetProgramVariant(ProgramVariant::kConfigurator);
    return true;
  }();
  (void)registered;
  if (size < 3) return 0;
  size_t configLength = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
  size_t at = 3;
  if (configLength > size - at) configLength = size - at;
  const CKTRect r(0, 0, 400, 300);
  CSurf root(nullptr, 1, r, r, 0);
  std::unique_ptr<CSurfPlanViewEdit> editor(new CSurfPlanViewEdit(&root, 2, r, r));
  editor->SetStyle((data[0] & 0x80) != 0 ? CSurfPlanView1::kStyleGestures : 0u);
  editor->ReadConfig(SurfaceMessage(data + at, configLength).get(), data[0] & 2);
  at += configLength;
  CheckInvariants(editor.get());
  for (int i = 0; i < 32 && at < size; ++i) {
    // A length byte of 255 takes the rest, so a picture can be longer.
    size_t length = data[at++];
    if (length == 255 || length > size - at) length = size - at;
    editor->OnCommand(SurfaceMessage(data + at, length).get());
    at += length;
    CheckInvariants(editor.get());
  }
  editor->OnTouchMove(0, 120, 90, 0);
  editor->OnTouchDown(0, 120, 90, data[0] & 2, nullptr);
  editor->OnTouchMove(0, 150, 100, 0);
  editor->OnTouchUp(0, 150, 100, 0);
  editor->FilterKeyDown(46);
  editor->FilterKeyUp(46);
  editor->OnTouchDown(0, 390, 10, 0, nullptr);
  editor->OnTouchMove(0, 300, 60, 0);
  editor->OnTouchUp(0, 300, 60, 0);
  editor->SetAnimationStartTime(0);
  for (int64_t now : {int64_t{1}, int64_t{1} << 40}) editor->RunAnimations(now);
  editor->GetEditPlaneMode();
  // A picture decodes on a thread of its own: each input waits for it and takes its
  // outcome, so no work outlives the input and the invariants cover the decoded picture.
  while (editor->IsDecodingPicture()) std::this_thread::yield();
  editor->AdoptDecodedPicture();
  CheckInvariants(editor.get());
  return 0;
}
