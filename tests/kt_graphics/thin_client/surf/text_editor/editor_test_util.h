#pragma once
// The code editor's fixture: the launcher tests' window on the hand-driven clock and the
// shared GL context, an editor of 400 x 200 with a real glyph atlas (the GDI stand-in's),
// the shell hooks recorded, a clipboard in memory, and the controller's end of a loopback
// session to read the editor's events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktmsg.h"
#include "lumoconnection.h"
#include "launcher_test_util.h"
#include "session_test_util.h"
#include "surf_text_editor.h"
#include "windows_fontserver.h"

namespace editortest {

struct Event {
  int number;
  std::vector<int32_t> words;
  std::string bytes;
  bool operator==(const Event& o) const {
    return number == o.number && words == o.words && bytes == o.bytes;
  }
};
// GoogleTest prints events through this when a comparison fails, for example "82: 3 'abc'".
inline std::ostream& operator<<(std::ostream& out, const Event& e) {
  out << e.number << ":";
  for (int32_t w : e.words) out << " " << w;
  if (!e.bytes.empty()) out << " '" << e.bytes << "'";
  return out;
}

// The hooks are static functions that receive no fixture pointer, so their state lives in
// function-local statics.
struct Shell {
  static CTextAtlas*& Atlas() {
    static CTextAtlas* atlas = nullptr;
    return atlas;
  }
  static int& Refs() {
    static int refs = 0;
    return refs;
  }
  static CKeyEventHandler*& Focus() {
    static CKeyEventHandler* focus = nullptr;
    return focus;
  }
  static std::u16string& Clipboard() {
    static std::u16string text;
    return text;
  }
  // Heights outside 1 to 200 get nullptr and are not counted. While an atlas is alive, every
  // caller shares it, whatever height is asked for.
  static CTextAtlas* Get(int height) {
    if (height <= 0 || height > 200) return nullptr;
    if (Atlas() == nullptr) {
      CWindowsFontServer fonts;
      Atlas() = fonts.BuildGlyphAtlas(height);
    } else {
      Atlas()->AddRef();
    }
    ++Refs();
    return Atlas();
  }
  static void Release(CTextAtlas* atlas) {
    --Refs();
    // A true result means the last reference is gone. Clearing the pointer makes the next Get
    // build a new atlas instead of touching the deleted one.
    if (atlas->Release()) {
      delete atlas;
      Atlas() = nullptr;
    }
  }
  static void SetFocus(CKeyEventHandler* handler) {
    // The old holder is told before the pointer changes, so if it releases the focus from
    // KillFocus, the assignment below still wins.
    if (Focus() != nullptr && Focus() != handler) Focus()->KillFocus();
    Focus() = handler;
  }
  static void ReleaseFocus(CKeyEventHandler* handler) {
    // A late release from a handler that has already lost the focus must not take it from the new
    // holder.
    if (Focus() == handler) Focus() = nullptr;
  }
  static bool SetClip(const std::u16string& text) {
    Clipboard() = text;
    return true;
  }
  static bool GetClip(std::u16string* text) {
    *text = Clipboard();
    return true;
  }
};

class EditorTest : public launchertest::LauncherTest {
 protected:
  static constexpr int kId = 4711;
  void SetUp() override {
    LauncherTest::SetUp();
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(session.server.GetConnection()->AttachSocket(pair.client), 1001);
    TextEditorShell shell;
    shell.getTextAtlas = &Shell::Get;
    shell.releaseTextAtlas = &Shell::Release;
    shell.setKeyFocus = &Shell::SetFocus;
    shell.releaseKeyFocus = &Shell::ReleaseFocus;
    SetTextEditorShell(shell);
    EditPlatformHooks hooks;
    hooks.setClipboardText = &Shell::SetClip;
    hooks.getClipboardText = &Shell::GetClip;
    SetEditPlatformHooks(hooks);
    Shell::Clipboard().clear();
    Shell::Focus() = nullptr;
    editor = new CSurfTextEditor(wnd, kId, CKTRect(0, 0, 400, 200), CKTRect(0, 0, 400, 200),
                                 CSurfTextEditor::kTypeCode);
    wnd->AddChild(editor);
    // The body is one word, the font size. Rewind moves back to the start so that ReadConfig reads
    // what was just written.
    CKTMSG config(0, 20185, 8, 0);
    config.WriteI32(16);
    config.Rewind();
    editor->ReadConfig(&config, 0);
    ASSERT_TRUE(editor->EnsureGlyphAtlas());
  }
  void TearDown() override {
    wnd->RemoveChild(editor);
    delete editor;
    // Checked after the delete, when the editor's reference must be gone, and before the hooks are
    // reset.
    EXPECT_EQ(Shell::Refs(), 0) << "the atlas is given back";
    SetTextEditorShell(TextEditorShell());
    SetEditPlatformHooks(EditPlatformHooks());
    LauncherTest::TearDown();
  }
  // Sends a command as the dispatcher hands it: the body after the surface id.
  void Command(int number, const std::vector<int32_t>& words, const std::string& bytes = "",
               bool withBytes = false) {
    CKTMSG msg(0, 20185, 64, 0);
    msg.WriteI32(number);
    for (int32_t w : words) msg.WriteI32(w);
    // A separate flag, because an empty text must still write its byte block.
    if (withBytes) msg.WriteBytesPadded(bytes.data(), static_cast<int>(bytes.size()));
    msg.Rewind();
    CKTLock lock(wnd->GetTreeLock());
    editor->OnCommand(&msg);
  }
  void SetText(const std::string& text) {
    Command(82, {static_cast<int32_t>(text.size())}, text, true);
  }
  // The editor's events read at the controller's end (each: surface id, number, rest).
  std::vector<Event> Events() {
    std::vector<Event> out;
    sessiontest::PeerPacket packet;
    while (sessiontest::PeerReadPacket(pair.peer, &packet, 150)) {
      if (packet.code != 20185 || packet.body.size() < 8) continue;
      // Assembles a little-endian word: 67 12 00 00 in hex gives 0x1267, which is 4711. The top
      // byte is widened to unsigned first, so the shift cannot overflow a signed int.
      auto word = [&](size_t at) {
        return static_cast<int32_t>(packet.body[at] | packet.body[at + 1] << 8 |
                                    packet.body[at + 2] << 16 |
                                    static_cast<uint32_t>(packet.body[at + 3]) << 24);
      };
      EXPECT_EQ(word(0), kId);
      Event e{word(4), {}, {}};
      // These two carry a count at offset 8 and data from 12: bytes for 82, 16-bit values for 86.
      // With 86, count 2 and bytes 01 00 02 00 become the words 2, 1, 2.
      if (e.number == 82 || e.number == 86) {
        const int32_t n = word(8);
        e.words.push_back(n);
        if (e.number == 82) {
          e.bytes.assign(reinterpret_cast<const char*>(packet.body.data()) + 12, size_t(n));
        } else {
          for (int i = 0; i < n; ++i) e.words.push_back(packet.body[12 + 2 * i] | packet.body[13 + 2 * i] << 8);
        }
      } else {
        for (size_t at = 8; at + 4 <= packet.body.size(); at += 4) e.words.push_back(word(at));
      }
      out.push_back(e);
    }
    return out;
  }
  // Render without drawing: the recolouring and the undo report.
  void Render() { RenderPass(editor, 0); }

  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  CSurfTextEditor* editor = nullptr;
};

}  // namespace editortest
