// The dial's and the alignment surfaces' configurations and the zoom limits come from the
// controller, touch coordinates from the window. The input configures a small tree (dial,
// alignment row, auto-positioned surface, pinch surface) and then plays a script of
// touches, pinches, wheel turns, hit tests, layouts and rectangle changes, checking after
// every step that every surface popped the clip it pushed and that the pinch zoom never
// drops below 1. No session exists: reports are dropped with a log line.
#include <cstdint>
#include <memory>

#include "clip_stack.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_align.h"
#include "surf_dial.h"

namespace {

// Opens the pinch zoom for the invariant.
class PinchSurf : public CSurf {
 public:
  PinchSurf(CSurf* parent, int id, const CKTRect& rect) : CSurf(parent, id, rect, rect, 0) {}
  int PinchZoom() const { return m_pinchZoom; }
};

CKTRect ReadRect(CKTMSG* msg) {
  CKTRect rect;
  msg->ReadRect32(rect);
  return rect;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->Reserve(static_cast<int>(size) + 8);
  if (size > 0) msg->WriteBytes(data, static_cast<int>(size));
  msg->Rewind();

  CMainWndCore wnd(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  auto* page = new CSurf(&wnd, 10, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  wnd.AddChild(page);
  auto* pinch = new PinchSurf(page, 20, CKTRect(50, 50, 400, 300));
  pinch->SetStyle(SurfStyle::kTouchSurface);
  page->AddChild(pinch);
  auto* inner = new CSurf(pinch, 21, CKTRect(10, 10, 100, 100), CKTRect(10, 10, 100, 100), 0);
  inner->SetStyle(SurfStyle::kTouchSurface | SurfStyle::kPinchZoom);
  pinch->AddChild(inner);
  auto* align = new CSurfXAlign(page, 30, CKTRect(0, 400, 800, 50), CKTRect(0, 400, 600, 50));
  page->AddChild(align);
  for (int i = 0; i < 3; ++i) {
    const CKTRect rect(0, 0, 100 + 50 * i, 20);
    auto* child = new CSurf(align, 31 + i, rect, rect, 0);
    if (i == 1) child->SetStateFlags(child->GetStateFlags() | SurfState::kShrinkable);
    align->AddChild(child);
  }
  auto* holder = new CSurf(page, 40, CKTRect(500, 50, 200, 100), CKTRect(0, 0, 200, 100), 0);
  holder->SetNodeFlags(holder->GetNodeFlags() | SurfNode::kPassRectToChildren);
  page->AddChild(holder);
  auto* follower = new CSurfAutoPosition(holder, 41, CKTRect(), CKTRect());
  holder->AddChild(follower);
  auto* dial = new CSurfDial(page, 50, CKTRect(450, 300, 300, 300), CKTRect(0, 0, 300, 300));
  page->AddChild(dial);

  // The configurations, each read as the controller sent it (a short one changes nothing).
  dial->ReadConfig(msg.get(), 0);
  msg->Rewind();
  msg->Skip(20);
  align->ReadConfig(msg.get(), 0);
  msg->Rewind();
  msg->Skip(24);
  follower->ReadConfig(msg.get(), 0);
  msg->Rewind();
  msg->Skip(36);
  pinch->ReadZoomLimits(msg.get());
  msg->Rewind();
  msg->Skip(68);

  CClipStack clip;
  clip.Init(wnd.GetRect(0));
  for (int step = 0; step < 64 && !msg->HasError(); ++step) {
    uint8_t op = 0;
    if (!msg->Read8(&op)) break;
    const int layout = op >> 7;
    const int32_t a = msg->ReadI32();
    const int32_t b = msg->ReadI32();
    switch (op & 0x0F) {
      case 0: wnd.OnTouchDown(layout, a, b, op, &clip); break;
      case 1: wnd.OnTouchMove(layout, a, b, op); break;
      case 2: wnd.OnTouchUp(layout, a, b, op); break;
      case 3: wnd.OnTouchCancel(layout, a, b); break;
      case 4: {
        const int32_t c = msg->ReadI32();
        const int32_t d = msg->ReadI32();
        wnd.OnTwoFingerDown(layout, a, b, c, d, op, &clip);
        break;
      }
      case 5: {
        const int32_t c = msg->ReadI32();
        const int32_t d = msg->ReadI32();
        wnd.OnTwoFingerMove(layout, a, b, c, d, op);
        break;
      }
      case 6: wnd.OnMouseWheel(layout, a, b, op); break;
      case 7: wnd.HitTest(layout, a, b, &clip); break;
      case 8:
        align->SetStyle(static_cast<uint32_t>(a));
        align->LayoutChildren(layout);
        break;
      case 9: holder->SetRect(ReadRect(msg.get()), layout); break;
      case 10: pinch->SetZoom(a, 0, 0, b, a, layout); break;
      case 11: align->GetFirstChild()->SetRect(layout, ReadRect(msg.get()), 1); break;
      case 12: wnd.CheckTimers(); break;
      default: pinch->SetZoomRect(CKTRect(a, b, a, b)); break;
    }
    if (clip.GetClipDepth() != 1) __builtin_trap();
    if (pinch->PinchZoom() < 1) __builtin_trap();
  }
  return 0;
}
