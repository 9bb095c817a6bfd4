// The code editor's commands come from the controller, its keys, characters, pastes and
// touches from the user. The input is played as operations: command bodies (82 to 88 and
// others, with counts and bytes from the input), characters, key downs with modifiers,
// clipboard commands (the clipboard filled from the input), touches, wheel steps, timer
// ticks, property changes and renders (recolouring, the undo report; no GL, so nothing is
// uploaded). After every step the document has a line and caret and anchor lie inside it.
// A main window exists; no session and no GL context; the atlas is a texture-less one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "clip_stack.h"
#include "fuzz_clipboard.h"
#include "fuzz_input.h"
#include "fuzz_quiet.h"
#include "key_event_handler.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "surf_text_editor.h"
#include "windows_fontserver.h"

namespace {

using fuzzsupport::g_clipboard;
using fuzzsupport::Take;

constexpr size_t kClipboardUnits = 4096;
constexpr int kMostPastes = 16;
CTextAtlas g_atlas(-1, 16, 8, 16);

void Check(CSurfTextEditor* editor) {
  const int lines = editor->GetLineCount();
  if (lines < 1) __builtin_trap();
  if (editor->GetCaretLine() < 0 || editor->GetCaretLine() >= lines) __builtin_trap();
  if (editor->GetAnchorLine() < 0 || editor->GetAnchorLine() >= lines) __builtin_trap();
  if (editor->GetCaretColumn() < 0 ||
      editor->GetCaretColumn() > editor->GetLine(editor->GetCaretLine())->Length()) {
    __builtin_trap();
  }
  if (editor->GetAnchorColumn() < 0 ||
      editor->GetAnchorColumn() > editor->GetLine(editor->GetAnchorLine())->Length()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    fuzzsupport::SilenceLogAndReports();
    // A copy keeps at most kClipboardUnits: with select-all, copy and paste an input could
    // otherwise double the document each three steps and never finish.
    fuzzsupport::InstallClipboard(kClipboardUnits);
    TextEditorShell shell;
    shell.getTextAtlas = [](int) {
      g_atlas.AddRef();
      return &g_atlas;
    };
    shell.releaseTextAtlas = [](CTextAtlas* atlas) { atlas->Release(); };
    SetTextEditorShell(shell);
    return true;
  }();
  (void)quiet;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  CMainWndCore wnd(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  const CKTRect r(10, 10, 300, 200);
  auto* editor = new CSurfTextEditor(&wnd, 30, r, r, CSurfTextEditor::kTypeCode);
  wnd.AddChild(editor);
  editor->EnsureGlyphAtlas();
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 800, 600));
  Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int steps = 0;
  int pastes = 0;
  while (p < end && steps++ < 2000) {
    const uint8_t op = *p++;
    switch (op & 15) {
      case 0:
      case 1: {
        // A command: its number, then up to 255 bytes of body as they come.
        CKTMSG msg(0, 20185, 64, 0);
        const int numbers[] = {82, 84, 85, 86, 88, 83, 0};
        msg.WriteI32(numbers[(op >> 4) % 7]);
        const size_t wanted = p < end ? *p++ : 0;
        const size_t n = std::min<size_t>(wanted, static_cast<size_t>(end - p));
        if (n > 0) msg.WriteBytes(p, static_cast<int>(n));
        p += n;
        msg.Rewind();
        editor->OnCommand(&msg);
        break;
      }
      case 2:
        editor->OnChar(Take(p, end) & 0xFFFF, op >> 4 & 3);
        break;
      case 3:
        editor->OnKeyDown(Take(p, end) & 0xFF, op >> 4 & 3);
        break;
      case 4:
        if ((op >> 4) % 9 == 4 && ++pastes > kMostPastes) break;
        editor->OnClipboardCommand((op >> 4) % 9);
        break;
      case 5: {
        const size_t wanted = p < end ? *p++ : 0;
        const size_t n = std::min<size_t>(wanted, static_cast<size_t>(end - p) / 2);
        g_clipboard.clear();
        for (size_t i = 0; i < n; ++i) g_clipboard.push_back(static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8));
        p += 2 * n;
        break;
      }
      case 6: {
        const int x = static_cast<int16_t>(Take(p, end) & 0xFFFF);
        const int y = static_cast<int16_t>(Take(p, end) & 0xFFFF);
        if ((op >> 4) % 3 == 0) editor->OnTouchDown(0, x, y, 0, &clip);
        if ((op >> 4) % 3 == 1) editor->OnTouchMove(0, x, y, 0);
        if ((op >> 4) % 3 == 2) editor->OnTouchUp(0, x, y, 0);
        break;
      }
      case 7:
        editor->OnMouseWheel(0, 20, 20, (op >> 4) - 8);
        break;
      case 8:
        editor->OnTimer();
        break;
      case 9:
        editor->SetProperty((op & 0x10) != 0 ? 0x10000 : 0x20000, (op >> 5) & 1, 0);
        break;
      case 10: {
        // The find bar's launcher widgets draw with GL, which a fuzz run has not.
        if (editor->GetFindDialog() != nullptr) break;
        CRenderPass pass;
        editor->Render(255, &clip, identity, &pass);
        break;
      }
      case 11:
        editor->SetCaret(Take(p, end), Take(p, end), 1 + ((op >> 4) & 1));
        break;
      case 12: {
        const int w = Take(p, end) & 0x3FF;
        const int h = Take(p, end) & 0x3FF;
        editor->SetRect(0, CKTRect(10, 10, w, h), 0);
        break;
      }
      default:
        editor->OnFindKeyDown(0x72);
        break;
    }
    Check(editor);
  }
  wnd.RemoveChild(editor);
  delete editor;
  return 0;
}
