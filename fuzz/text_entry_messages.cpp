// Arbitrary bytes as a run of controller frames (8-byte header: sink id, code, body length;
// the length is cut to what the input holds) taken by the viewer's main window: the text
// entry's open (its 308-byte record), close and commands, and the text edit dialog on a text
// surface, beside surface descriptions (20114) that may add more texts and the link going
// down and up again (the page goes, and the entry with it). Each input starts from a page
// holding one text surface (id 100) and no entry: the last input's page goes with a link
// loss, and the new page's text is added. The sink id's low bit marks a frame as relayed.
// The window and what it reaches are set up by fuzz_viewer_window.h.
// Invariants after each frame: the queue holds at most 32 copies; an open entry's surface is
// a child of the window.
#include <cstdint>

#include "fuzz_viewer_window.h"
#include "ktlock.h"
#include "surf_text.h"
#include "text_entry_overlay.h"

namespace {

const uint16_t kCodes[] = {20132, 20133, 21133, 21203, 20114,
                           fuzzsupport::ViewerWindow::kLinkLossFrame};

constexpr int kTextId = 100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ViewerWindow& viewer = fuzzsupport::ViewerWindow::Get("text_entry_messages");
  CMainWnd* wnd = viewer.Window();
  // The last input's page and entry go as a link loss takes them.
  viewer.LoseLink();
  {
    CKTLock tree(wnd->GetTreeLock());
    const CKTRect rect(10, 10, 200, 40);
    wnd->AddChild(new CSurfText(wnd, kTextId, rect, rect, 24));
  }
  viewer.Run(data, size, kCodes, [](CMainWnd* w) {
    CKTLock tree(w->GetTreeLock());
    if (CTextEntryOverlay* entry = w->GetTextEntry()) {
      fuzzsupport::Check(entry->GetOverlaySurface() != nullptr &&
                         entry->GetOverlaySurface()->GetParent() == w);
    }
  });
  return 0;
}
