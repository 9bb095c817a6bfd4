// Commands 82, 85, 86 and 88 from a message thread, under the tree lock as the dispatcher
// holds it, while the UI thread types, undoes and renders: nothing races (ThreadSanitizer),
// and caret and anchor stay inside the document throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "anim_test_clock.h"
#include "clip_stack.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "surf_text_editor.h"

namespace {

void Command(CSurfTextEditor* editor, CMainWndCore* wnd, int number,
             const std::vector<int32_t>& words, const std::string& bytes) {
  CKTMSG msg(0, 20185, 64, 0);
  msg.WriteI32(number);
  for (int32_t w : words) msg.WriteI32(w);
  if (!bytes.empty()) msg.WriteBytesPadded(bytes.data(), static_cast<int>(bytes.size()));
  msg.Rewind();
  CKTLock lock(wnd->GetTreeLock());
  editor->OnCommand(&msg);
}

TEST(TextEditorConcurrency, CommandsWhileTheUIThreadEdits) {
  surftest::ClockedWindow window;
  CMainWndCore* wnd = window.wnd;
  auto* editor = new CSurfTextEditor(wnd, 5, CKTRect(0, 0, 200, 100), CKTRect(0, 0, 200, 100), 79);
  wnd->AddChild(editor);
  editor->SetProperty(CSurfTextEditor::kMarksShown, 1, 0);
  std::atomic<bool> stop{false};
  std::thread messages([&] {
    for (int i = 0; i < 300 && !stop.load(); ++i) {
      const std::string text = i % 2 == 0 ? "local a = 1\nprint(a)\n-- x" : "{\"k\": [1, 2]}";
      Command(editor, wnd, 82, {static_cast<int32_t>(text.size())}, text);
      Command(editor, wnd, 85, {i % 4}, "");
      Command(editor, wnd, 86, {2}, std::string("\x01\x00\x02\x00", 4));
      Command(editor, wnd, 88, {i % 2, 0}, "");
    }
  });
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 800, 480));
  Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 600; ++i) {
    editor->OnChar(i % 7 == 0 ? 13 : 'a' + i % 26, 0);
    if (i % 5 == 0) editor->OnKeyDown(46, 0);
    if (i % 11 == 0) editor->OnClipboardCommand(5);
    CKTLock lock(wnd->GetTreeLock());
    // The window's timer walk holds the tree lock, then the timer lock, around the blink.
    editor->OnTimer();
    CRenderPass pass;
    editor->Render(255, &clip, identity, &pass);
    ASSERT_LT(editor->GetCaretLine(), editor->GetLineCount());
    ASSERT_LE(editor->GetCaretColumn(), editor->GetLine(editor->GetCaretLine())->Length());
    ASSERT_LT(editor->GetAnchorLine(), editor->GetLineCount());
  }
  stop = true;
  messages.join();
  wnd->RemoveChild(editor);
  delete editor;
}

}  // namespace
