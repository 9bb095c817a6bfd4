// Arbitrary bytes as a run of controller frames (8-byte header: sink id, code, body length;
// the length is cut to what the input holds) taken by the viewer's main window: its own rows
// (the disconnect request, the session's title and volumes, web addresses, the clipboard,
// the file save and open requests with the saved file's pieces and its cancel), the
// self-view's place and the remote-access result, and the link going down and up again
// between them. The sink id's low bit marks a frame as relayed. The window and what it
// reaches are set up by fuzz_viewer_window.h.
// Invariants after each frame: the queue holds at most 32 copies; the volumes stay 0..100.
#include <cstdint>

#include "fuzz_viewer_window.h"
#include "mainwnd_codes.h"

namespace {

const uint16_t kCodes[] = {20150, 20156, 20226, 21148, 20134, 21205, 20135, 21128, 20161,
                           kCodeRemoteAccessCheckResult, fuzzsupport::ViewerWindow::kLinkLossFrame};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ViewerWindow& viewer = fuzzsupport::ViewerWindow::Get("viewer_messages");
  // A file left half received by the last input goes, as a cancel would take it.
  viewer.Window()->CancelSavedFile();
  viewer.Run(data, size, kCodes, [](CMainWnd* wnd) {
    fuzzsupport::Check(wnd->GetClipLevel() >= 0 && wnd->GetClipLevel() <= 100);
  });
  return 0;
}
