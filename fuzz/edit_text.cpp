// An edit field's configuration comes from the controller; keys, characters, pastes and
// touches from the user. The first four bytes are the style, the fifth the font's advance
// (0: a server that measures nothing), the sixth the configuration's length; the body
// follows, and what is left is played as operations: characters (any 16-bit value), key
// downs, clipboard commands (the clipboard filled from the input), touches, focus changes,
// timer ticks and new configurations. After every step the caret, the anchor and the first
// visible character stay inside the text, the text stays within what one string field
// carries, and the lines of a multi-line field cover the text exactly. Draws (which split
// lines and build the grid's glyphs) and the wheel run too. A main window exists; no
// session and no GL context.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fontserver.h"
#include "fuzz_clipboard.h"
#include "fuzz_input.h"
#include "fuzz_quiet.h"
#include "key_event_handler.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "render_pass.h"
#include "surf_edit_lines.h"
#include "surf_edit_text.h"

namespace {

using fuzzsupport::g_clipboard;
using fuzzsupport::Take;

class AdvanceServer : public CFontServer {
 public:
  void MeasureString(TextExtent* out, int32_t, int32_t, const CKTString& text, int32_t, int32_t,
                     float) override {
    out->width = CKTString(text).GetLength() * advance;
    out->height = 20;
    out->baseline = 10;
  }
  int32_t FitText(int32_t, const char16_t*, int32_t count, int32_t width, int32_t,
                  bool) override {
    return advance > 0 ? std::min(count, std::max(width, 0) / advance) : count;
  }
  int advance = 10;
};

void Check(CSurfEditText* edit) {
  const int length = edit->GetEditText().GetLength();
  if (length > CSurfEditText::kMaxUnits) __builtin_trap();
  if (edit->GetCaret() < 0 || edit->GetCaret() > length) __builtin_trap();
  if (edit->GetAnchor() < 0 || edit->GetAnchor() > length) __builtin_trap();
  if (edit->GetFirstVisible() < 0 || edit->GetFirstVisible() > length) __builtin_trap();
  if (edit->GetLineCount() > 0) {
    std::u16string joined;
    for (int i = 0; i < edit->GetLineCount(); ++i) joined += edit->LineAt(i)->GetCharacters();
    CKTString text = edit->GetEditText();
    const std::u16string units(text.IsEmpty() ? u"" : text.GetWide(),
                               static_cast<size_t>(text.GetLength()));
    if (joined != units) __builtin_trap();
    if (edit->GetFirstVisibleLine() < 0 || edit->GetFirstVisibleLine() >= edit->GetLineCount()) {
      __builtin_trap();
    }
  }
}

std::unique_ptr<CKTMSG> Body(const uint8_t* p, size_t n) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  if (n > 0) msg->WriteBytes(p, static_cast<int>(n));
  msg->Rewind();
  return msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    fuzzsupport::SilenceLogAndReports();
    fuzzsupport::InstallClipboard();
    RegisterEditTextSurfClass();
    return true;
  }();
  (void)quiet;
  if (size < 6) return 0;
  uint32_t style = 0;
  std::memcpy(&style, data, 4);
  AdvanceServer server;
  server.advance = data[4] % 24;
  CFontServer* saved = CurrentFontServer;
  CurrentFontServer = &server;
  const uint8_t* p = data + 6;
  const uint8_t* end = data + size;
  const size_t configLength = std::min<size_t>(data[5], static_cast<size_t>(end - p));

  {
    CMainWndCore wnd(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
    auto* page = new CSurf(&wnd, 10, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
    wnd.AddChild(page);
    const CKTRect r(10, 10, 100, 40);
    auto* edit = new CSurfEditText(page, 30, r, r);
    page->AddChild(edit);
    edit->SetStyle(style);
    edit->ReadConfig(Body(p, configLength).get(), 0);
    p += configLength;
    Check(edit);
    while (p < end) {
      const uint8_t op = *p++;
      switch (op % 10) {
        case 0: edit->OnChar(Take(p, end) & 0xFFFF, op >> 4 & 3); break;
        case 1: edit->OnKeyDown(p < end ? *p++ : 0, op >> 4 & 3); break;
        case 2: edit->OnClipboardCommand((op >> 4) % 5); break;
        case 3: {
          // The clipboard: up to 64 units, or a long run of one unit.
          const int n = p < end ? *p++ : 0;
          g_clipboard.clear();
          if (n & 0x80) {
            g_clipboard.assign(static_cast<size_t>(n & 0x7F) * 200, static_cast<char16_t>(Take(p, end)));
          } else {
            for (int i = 0; i < (n & 0x3F) && p < end; ++i) {
              g_clipboard.push_back(static_cast<char16_t>(Take(p, end)));
            }
          }
          break;
        }
        case 4: {
          const int x = static_cast<int16_t>(Take(p, end) & 0xFFFF);
          edit->OnTouchDown(0, x, op >> 4, 0, nullptr);
          break;
        }
        case 5: {
          const int x = static_cast<int16_t>(Take(p, end) & 0xFFFF);
          edit->OnTouchMove(0, x, 10, 0);
          break;
        }
        case 6: {
          const int x = static_cast<int16_t>(Take(p, end) & 0xFFFF);
          edit->OnTouchUp(0, x, 10, 0);
          break;
        }
        case 7:
          if (op & 0x10) {
            edit->SetFocus();
          } else {
            edit->KillFocus();
          }
          break;
        case 8:
          if ((op & 0x30) == 0x10) {
            CRenderPass pass;
            pass.layout = 0;
            const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            edit->Draw(255, nullptr, identity, &pass);
          } else if ((op & 0x30) == 0x20) {
            edit->OnMouseWheel(0, 0, 0, op & 0x40 ? 0xFF88 : 120);
          } else {
            edit->OnTimer();
          }
          break;
        case 9: {
          const size_t wanted = p < end ? *p++ : 0;
          const size_t n = std::min<size_t>(wanted, static_cast<size_t>(end - p));
          edit->ReadConfig(Body(p, n).get(), 0);
          p += n;
          break;
        }
      }
      Check(edit);
    }
  }
  CurrentFontServer = saved;
  return 0;
}
