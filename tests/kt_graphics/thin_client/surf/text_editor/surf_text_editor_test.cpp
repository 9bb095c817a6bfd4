// The code editor's editing, read at its state and at the controller's end: a table of
// (text, caret, anchor, keys, characters, clipboard commands, pauses) against (text, caret,
// anchor); undo bursts; commands 82-88 and their bad bodies; events 82, 83, 86, 87.
#include <chrono>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "editor_test_util.h"
#include "find_dlg.h"

namespace {

using editortest::EditorTest;
using editortest::Event;
using editortest::Shell;

// 'c' a character, 'k' a key (b: modifiers), 'x' a clipboard command, 't' a pause in ms.
struct Op {
  char kind;
  int a;
  int b = 0;
};
struct Position {
  int line, column;
};
struct EditCase {
  const char* name;
  const char* text;
  Position caret, anchor;
  std::vector<Op> ops;
  const char* expected;
  Position caretAfter, anchorAfter;
};

std::vector<Op> Typed(const std::string& s) {
  std::vector<Op> ops;
  for (char c : s) ops.push_back({'c', static_cast<unsigned char>(c)});
  return ops;
}
std::vector<Op> Join(std::vector<Op> a, const std::vector<Op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<EditCase>& Cases() {
  static const std::vector<EditCase> cases = {
      {"tab at column 5", "abcdefg", {0, 5}, {0, 5}, {{'c', 9}}, "abcde   fg", {0, 8}, {0, 8}},
      {"enter splits", "hello world", {0, 5}, {0, 5}, {{'c', 13}}, "hello\n world", {1, 0}, {1, 0}},
      {"enter then undo joins", "hello world", {0, 5}, {0, 5}, {{'c', 13}, {'x', 5}},
       "hello world", {0, 5}, {0, 5}},
      {"typing over three lines", "abc\ndef\nghi", {2, 2}, {0, 1}, {{'c', 'X'}}, "aXi", {0, 2}, {0, 2}},
      {"typing over three lines, one undo", "abc\ndef\nghi", {2, 2}, {0, 1}, {{'c', 'X'}, {'x', 5}},
       "abc\ndef\nghi", {2, 2}, {2, 2}},
      {"backspace at column 0 joins", "ab\ncd", {1, 0}, {1, 0}, {{'c', 8}}, "abcd", {0, 2}, {0, 2}},
      {"backspace at the very start", "ab", {0, 0}, {0, 0}, {{'c', 8}}, "ab", {0, 0}, {0, 0}},
      {"right at the end of the last line", "ab", {0, 2}, {0, 2}, {{'k', 39}}, "ab", {0, 2}, {0, 2}},
      {"right wraps, left wraps back", "ab\ncd", {0, 2}, {0, 2}, {{'k', 39}, {'k', 39}, {'k', 37}, {'k', 37}},
       "ab\ncd", {0, 2}, {0, 2}},
      {"shift+delete removes the line, no undo", "a\nb\nc", {1, 0}, {1, 0}, {{'k', 46, 1}, {'x', 5}},
       "a\nc", {1, 0}, {1, 0}},
      {"shift+delete empties the only line", "abc", {0, 2}, {0, 2}, {{'k', 46, 1}}, "", {0, 0}, {0, 0}},
      {"delete at a line end joins, undo splits", "ab\ncd", {0, 2}, {0, 2}, {{'k', 46}, {'x', 5}},
       "ab\ncd", {1, 0}, {1, 0}},
      {"delete at the end of the last line", "ab", {0, 2}, {0, 2}, {{'k', 46}}, "ab", {0, 2}, {0, 2}},
      {"shift extends, ctrl+end/home", "ab\ncde", {0, 1}, {0, 1}, {{'k', 35, 3}}, "ab\ncde", {1, 3}, {0, 1}},
      {"ctrl+home", "ab\ncde", {1, 2}, {1, 2}, {{'k', 36, 2}}, "ab\ncde", {0, 0}, {0, 0}},
      {"down clamps the column", "abcdef\nab", {0, 5}, {0, 5}, {{'k', 40}}, "abcdef\nab", {1, 2}, {1, 2}},
      {"up on the first line", "ab", {0, 1}, {0, 1}, {{'k', 38}}, "ab", {0, 1}, {0, 1}},
      {"select all, cut, paste back", "ab\ncd", {0, 0}, {0, 0}, {{'x', 1}, {'x', 2}, {'x', 4}},
       "ab\ncd", {1, 2}, {1, 2}},
      {"a burst undone whole", "", {0, 0}, {0, 0}, Join(Typed("word"), {{'x', 5}}), "", {0, 0}, {0, 0}},
      {"after a pause only the second word goes", "", {0, 0}, {0, 0},
       Join(Join(Typed("one "), {{'t', 1000}}), Join(Typed("two"), {{'x', 5}})), "one ", {0, 4}, {0, 4}},
      {"characters outside the filter", "", {0, 0}, {0, 0}, {{'c', 7}, {'c', 127}, {'c', 200}}, "", {0, 0}, {0, 0}},
  };
  return cases;
}

class EditorEditTest : public EditorTest {
 protected:
  void Run(const EditCase& c) {
    SetText(c.text);
    editor->SetCaret(c.anchor.line, c.anchor.column, 1);
    editor->SetCaret(c.caret.line, c.caret.column, 2);
    for (const Op& op : c.ops) {
      switch (op.kind) {
        case 'c':
          editor->OnChar(op.a, 0);
          clock.Advance(20);
          break;
        case 'k':
          editor->OnKeyDown(op.a, op.b);
          break;
        case 'x':
          editor->OnClipboardCommand(op.a);
          break;
        case 't':
          clock.Advance(op.a);
          break;
      }
    }
  }
};

TEST_F(EditorEditTest, EditingTable) {
  for (const EditCase& c : Cases()) {
    Run(c);
    EXPECT_EQ(editor->GetText(), c.expected) << c.name;
    EXPECT_EQ((std::vector<int>{editor->GetCaretLine(), editor->GetCaretColumn(),
                                editor->GetAnchorLine(), editor->GetAnchorColumn()}),
              (std::vector<int>{c.caretAfter.line, c.caretAfter.column, c.anchorAfter.line,
                                c.anchorAfter.column}))
        << c.name;
  }
}

// Random edits in bursts, then one undo per burst: the text is back byte for byte, and
// caret and anchor stayed in the document all the way.
TEST_F(EditorEditTest, RandomEditsUndoneBurstByBurst) {
  std::mt19937 random(1234);
  const std::string start = "local a = 1\nprint(a)\n\n  end";
  SetText(start);
  int bursts = 0;
  for (int burst = 0; burst < 40; ++burst) {
    const int edits = 1 + static_cast<int>(random() % 5);
    for (int e = 0; e < edits; ++e) {
      const int what = static_cast<int>(random() % 8);
      if (what == 0) editor->OnChar(13, 0);
      if (what == 1) editor->OnChar(8, 0);
      if (what == 2) editor->OnKeyDown(46, 0);
      if (what == 3) editor->OnChar(9, 0);
      if (what == 4) editor->OnKeyDown(37 + static_cast<int>(random() % 4), static_cast<int>(random() % 2));
      if (what >= 5) editor->OnChar('a' + static_cast<int>(random() % 26), 0);
      clock.Advance(10);
      ASSERT_LT(editor->GetCaretLine(), editor->GetLineCount());
      ASSERT_LE(editor->GetCaretColumn(), editor->GetLine(editor->GetCaretLine())->Length());
      ASSERT_LT(editor->GetAnchorLine(), editor->GetLineCount());
      ASSERT_LE(editor->GetAnchorColumn(), editor->GetLine(editor->GetAnchorLine())->Length());
    }
    ++bursts;
    clock.Advance(1000);
  }
  for (int i = 0; i < bursts; ++i) editor->OnClipboardCommand(5);
  EXPECT_EQ(editor->GetText(), start);
  EXPECT_TRUE(editor->GetUndoStack().IsEmpty());
}

// Read-only: typing, Delete, cut, paste and undo change nothing; copy still copies; the
// records stay for when editing is allowed again.
TEST_F(EditorEditTest, ReadOnlyChangesNothingButCopies) {
  SetText("abc");
  editor->SetCaret(0, 3, 1);
  editor->OnChar('d', 0);
  editor->SetProperty(CSurfTextEditor::kReadOnly, 1, 0);
  editor->OnClipboardCommand(1);
  for (int command : {2, 4, 5}) editor->OnClipboardCommand(command);
  editor->OnKeyDown(46, 0);
  editor->OnChar('x', 0);
  EXPECT_EQ(editor->GetText(), "abcd");
  editor->OnClipboardCommand(3);
  EXPECT_EQ(Shell::Clipboard(), u"abcd");
  editor->SetProperty(CSurfTextEditor::kReadOnly, 0, 0);
  editor->OnClipboardCommand(5);
  EXPECT_EQ(editor->GetText(), "abc");
}

// Paste: CR LF gives one break per line; units beyond 8 bits are dropped, not cut to their
// low byte (U+0141 would become "A").
TEST_F(EditorEditTest, PasteLineEndsAndWideUnits) {
  Shell::Clipboard() = u"x\r\ny\u0141z\n";
  editor->OnClipboardCommand(4);
  EXPECT_EQ(editor->GetText(), "x\nyz\n");
  EXPECT_EQ(editor->GetCaretLine(), 2);
}

// A long paste goes in one character at a time: the lines, the line list and the undo
// records must grow in proportion, not by a fixed step each (that took minutes here).
TEST_F(EditorEditTest, LongPasteKeepsEveryCharacterAndUndoesAsOneBurst) {
  std::u16string text;
  for (int line = 0; line < 3000; ++line) text += std::u16string(99, u'a' + line % 26) + u"\n";
  Shell::Clipboard() = text + std::u16string(200000, u'z');
  const auto start = std::chrono::steady_clock::now();
  editor->OnClipboardCommand(4);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 30.0);
  EXPECT_EQ(editor->GetLineCount(), 3001);
  EXPECT_EQ(editor->GetLine(3000)->Length(), 200000);
  EXPECT_EQ(editor->GetLine(1234)->Text(), std::string(99, 'a' + 1234 % 26));
  editor->OnClipboardCommand(5);
  EXPECT_EQ(editor->GetText(), "");
}

// F5 and F10 are events 87; F9 toggles the caret line's mark only with marks enabled.
TEST_F(EditorEditTest, FunctionKeysAndMarks) {
  SetText("a\nb\nc");
  editor->SetCaret(1, 0, 1);
  editor->OnKeyDown(0x74, 0);
  editor->OnKeyDown(0x79, 0);
  editor->OnKeyDown(0x78, 0);
  EXPECT_EQ(Events(), (std::vector<Event>{{87, {0}, ""}, {87, {1}, ""}}));
  editor->SetProperty(CSurfTextEditor::kMarksShown, 1, 0);
  editor->OnKeyDown(0x78, 0);
  EXPECT_EQ(Events(), (std::vector<Event>{{86, {1, 1}, ""}}));
  // Enter above the mark moves it down; Shift+Delete of its line drops it.
  editor->SetCaret(0, 0, 1);
  editor->OnChar(13, 0);
  EXPECT_EQ(editor->GetMarks(), (std::vector<int>{2}));
  editor->SetCaret(2, 0, 1);
  editor->OnKeyDown(46, 1);
  EXPECT_EQ(editor->GetMarks(), std::vector<int>{});
  EXPECT_EQ(Events(), (std::vector<Event>{{86, {1, 2}, ""}, {86, {0}, ""}}));
}

// Marks follow the lines they sit on through multi-line edits: a selection over lines 1-4
// drops the marks of the removed lines 2-4 and moves the rest up; a paste of two breaks on
// line 0 moves them down again; the last mark slot falls off the end.
TEST_F(EditorEditTest, MarksFollowMultiLineDeletesAndPastes) {
  SetText("l0\nl1\nl2\nl3\nl4\nl5\nl6");
  editor->SetProperty(CSurfTextEditor::kMarksShown, 1, 0);
  Command(86, {4}, std::string("\x00\x00\x02\x00\x05\x00\x06\x00", 8), true);
  EXPECT_EQ(editor->GetMarks(), (std::vector<int>{0, 2, 5, 6}));
  editor->SetCaret(1, 1, 1);
  editor->SetCaret(4, 1, 2);
  editor->OnClipboardCommand(2);
  EXPECT_EQ(editor->GetText(), "l0\nl4\nl5\nl6");
  EXPECT_EQ(editor->GetMarks(), (std::vector<int>{0, 2, 3}));
  Shell::Clipboard() = u"\n\n";
  editor->SetCaret(0, 2, 1);
  editor->OnClipboardCommand(4);
  EXPECT_EQ(editor->GetMarks(), (std::vector<int>{0, 4, 5}));
  Events();
}

// 82 with CR LF and tabs, 84 gives it back and forgets the undo history; event 83 follows
// the existence of records at each render after a change; 82 clears the history too.
TEST_F(EditorEditTest, TextCommandsAndTheUndoReport) {
  SetText("a\r\n\tb\r\nc\n");
  Command(84, {});
  EXPECT_EQ(Events(), (std::vector<Event>{{82, {9}, "a\n    b\nc"}}));
  editor->OnChar('x', 0);
  Render();
  EXPECT_EQ(Events(), (std::vector<Event>{{83, {1}, ""}}));
  Command(84, {});
  editor->OnClipboardCommand(5);
  EXPECT_EQ(editor->GetText().substr(0, 2), "xa") << "after 84 there is nothing to undo";
  editor->OnChar('y', 0);
  Render();
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (Event{83, {1}, ""}));
  SetText("new");
  Render();
  EXPECT_EQ(Events(), (std::vector<Event>{{83, {0}, ""}})) << "82 leaves no records";
  editor->OnClipboardCommand(5);
  EXPECT_EQ(editor->GetText(), "new");
}

// Bad bodies change nothing: 82 with a negative or oversized n; 85 out of the document;
// 86 indices of 3,200 or more and a count past the bytes; 88 with an unknown language.
TEST_F(EditorEditTest, BadCommandsAreDropped) {
  SetText("one\ntwo");
  Command(82, {-1});
  Command(82, {1000}, "abc", true);
  EXPECT_EQ(editor->GetText(), "one\ntwo");
  for (int line : {-1, 2, 1 << 30}) {
    Command(85, {line});
    EXPECT_EQ(editor->GetHighlightedLine(), -1) << line;
  }
  Command(85, {1});
  EXPECT_EQ(editor->GetHighlightedLine(), 1);
  editor->SetProperty(CSurfTextEditor::kMarksShown, 1, 0);
  Command(86, {3}, std::string("\x01\x00\x80\x0c\x01\x00", 6), true);  // 1, 3200, 1
  EXPECT_EQ(editor->GetMarks(), (std::vector<int>{1}));
  Command(86, {100}, std::string("\x00\x00", 2), true);
  EXPECT_EQ(editor->GetMarks(), (std::vector<int>{1}));
  Command(88, {5, 0});
  EXPECT_EQ(editor->GetColorizer(), nullptr);
  Command(88, {0, 0});
  ASSERT_NE(editor->GetColorizer(), nullptr);
  // Every byte value and a 1,024-character word survive a round trip.
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != '\r' && b != '\n' && b != '\t') bytes.push_back(static_cast<char>(b));
  }
  bytes += "\n" + std::string(1024, 'w');
  SetText(bytes);
  Render();
  Events();
  Command(84, {});
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].bytes, bytes);
}

// F3 finds an occurrence that ends at the line's end; the search wraps to line 0 and stops
// after as many lines as there are; without match case capitals find lower case.
TEST_F(EditorEditTest, FindNextWrapsAndFoldsCase) {
  SetText("x foo\nbar\nend FOO");
  editor->SetCaret(1, 0, 1);
  Command(0, {});
  // The find text comes from the dialog: open it, type, Enter, Escape.
  editor->OnClipboardCommand(6);
  ASSERT_NE(editor->GetFindDialog(), nullptr);
  CSurfEditText* field = editor->GetFindDialog()->GetEditBox()->GetEditText();
  ASSERT_NE(field, nullptr);
  for (char c : std::string("Foo")) field->OnChar(c, 0);
  field->OnChar(13, 0);
  EXPECT_EQ(editor->GetCaretLine(), 2);
  EXPECT_EQ(editor->GetCaretColumn(), 4);
  EXPECT_EQ(editor->GetAnchorColumn(), 7) << "the match ends at the line's end";
  EXPECT_EQ(editor->GetSelectionFlash(), 100);
  field->OnChar(27, 0);
  EXPECT_EQ(editor->GetFindDialog(), nullptr);
  EXPECT_EQ(Shell::Focus(), editor) << "Escape gives the key focus back";
  editor->OnKeyDown(0x72, 0);
  EXPECT_EQ(editor->GetCaretLine(), 0) << "wrapped to line 0";
  EXPECT_EQ(editor->GetCaretColumn(), 2);
  // Reopening shows the last text.
  editor->OnClipboardCommand(6);
  EXPECT_EQ(std::string(editor->GetFindDialog()->GetSearchText().GetNarrow()), "Foo");
}

}  // namespace
