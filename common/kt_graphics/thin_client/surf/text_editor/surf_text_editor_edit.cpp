// Caret, editing, undo, keys, clipboard and find of the code editor. The key, character
// and clipboard entries run on the UI thread and take the tree lock, which the commands
// from the controller's thread hold too, so lines, colouriser and marks never change under
// a half-done edit.
#include <algorithm>
#include <cctype>
#include <string>

#include "find_dlg.h"
#include "graphstore.h"
#include "surf_animation.h"
#include "ktlock.h"
#include "ktticks.h"
#include "launcher_surf.h"
#include "mainwnd_core.h"
#include "surf_text_editor.h"
#include "windows_fontserver.h"

namespace {

CKTCritical* TreeLockOf() { return g_pMainWnd != nullptr ? g_pMainWnd->GetTreeLock() : nullptr; }

// Columns kept free to the right of the caret when the view scrolls; ContentWidth adds the same
// eight, and the two have to agree.
constexpr int kRightMargin = 8;

}  // namespace

// ---------------------------------------------------------------- atlas and caret

bool CSurfTextEditor::EnsureGlyphAtlas() {
  // A failure is not remembered: without a hook, a positive font size or an atlas from the shell
  // this returns false, and the next call tries again. Until it succeeds the first time, the cell
  // width and height are zero.
  if (m_atlas == nullptr) {
    const TextEditorShell& shell = GetTextEditorShell();
    if (shell.getTextAtlas == nullptr || m_fontSize <= 0) return false;
    m_atlas = shell.getTextAtlas(m_fontSize);
    if (m_atlas == nullptr) return false;
    m_charWidth = m_atlas->GetCellWidth();
    m_lineHeight = m_atlas->GetCellHeight();
    // The quads depend on the cell size, so buffers built for an earlier atlas can't be kept.
    for (CTextLine* line : m_lines) line->MarkChanged();
  }
  if (m_pendingCaret) {
    // The atlas is set by now, so SetCaret carries the request out instead of storing it again.
    m_pendingCaret = false;
    SetCaret(m_pendingLine, m_pendingColumn, m_pendingMode);
  }
  return true;
}

void CSurfTextEditor::SetCaret(int line, int column, int mode) {
  // Scrolling to the caret needs the cell size, so without an atlas the request is only stored. A
  // later request replaces an earlier one.
  if (m_atlas == nullptr) {
    m_pendingCaret = true;
    m_pendingLine = line;
    m_pendingColumn = column;
    m_pendingMode = mode;
    return;
  }
  // The list must hold at least one line, or the upper bound would be -1. The column is cut to the
  // new line's length and the wanted one isn't kept: moving from column 30 to a line of 12 cells
  // lands on 12, and moving on continues from 12.
  m_caretLine = std::clamp(line, 0, GetLineCount() - 1);
  m_caretColumn = std::clamp(column, 0, m_lines[size_t(m_caretLine)]->Length());
  if (mode == 1) {
    m_anchorLine = m_caretLine;
    m_anchorColumn = m_caretColumn;
  }
  ClampPositions();
  // Restarts the blink at a visible count, so the caret shows at once after each move.
  m_blink.store(1);
  ScrollCaretIntoView();
  Invalidate();
}

void CSurfTextEditor::ScrollCaretIntoView() {
  if (m_charWidth <= 0 || m_lineHeight <= 0) return;
  const CKTRect r = EditorRect();
  const int gutter = GetGutterWidth();
  if (m_caretColumn * m_charWidth < m_scrollX) {
    m_scrollX = m_caretColumn * m_charWidth;
  } else if ((m_caretColumn + kRightMargin) * m_charWidth + gutter - r.width > m_scrollX) {
    // Scrolls just far enough to leave the margin free. Column 50 with cells of 10, a gutter of 60
    // and a width of 500 gives 58 * 10 + 60 - 500 = 140.
    m_scrollX = (m_caretColumn + kRightMargin) * m_charWidth + gutter - r.width;
  }
  m_scrollX = std::max(0, m_scrollX);
  const int height = r.height - (HorizontalBarShown() ? ScrollBarThickness() : 0);
  const int top = m_caretLine * m_lineHeight;
  if (top < m_scrollY) {
    m_scrollY = top;
  } else if (top + m_lineHeight > m_scrollY + height) {
    m_scrollY = std::max(0, top + m_lineHeight - height);
  }
}

// Orders caret and anchor by line, then column, since the caret can stand at either end. The end
// is exclusive; with no selection both results are the same position.
void CSurfTextEditor::SelectionRange(Pos* start, Pos* end) const {
  const Pos caret{m_caretLine, m_caretColumn};
  const Pos anchor{m_anchorLine, m_anchorColumn};
  const bool caretFirst =
      caret.line < anchor.line || (caret.line == anchor.line && caret.column < anchor.column);
  *start = caretFirst ? caret : anchor;
  *end = caretFirst ? anchor : caret;
}

void CSurfTextEditor::GetSelectedText(CKTString* out) {
  Pos start, end;
  SelectionRange(&start, &end);
  const std::string text = HasSelection() ? TextBetween(start, end) : std::string();
  *out = CKTString(text.c_str());
}

// ---------------------------------------------------------------- editing

void CSurfTextEditor::InsertChar(int character, bool fromUndo) {
  // Typing replaces the selection. The deletion gets its own undo record, and for a backspace it
  // is the whole job. Read-only is not tested for the insertion itself, so callers such as OnChar
  // and Undo have to do that.
  if (HasSelection()) {
    DeleteSelectionOrChar(0, fromUndo);
    if (character == 8) return;
  }
  m_flags |= kTextChanged;
  CTextLine* line = m_lines[size_t(m_caretLine)];
  if (character == 13) {
    // An insertion record needs only its place and size, because undoing it deletes forward from
    // there. A line break counts as one character.
    if (!fromUndo) m_undo.Push(UndoRecord::kInsertion, m_caretLine, m_caretColumn, nullptr, 1);
    auto* next = new CTextLine();
    const int tail = line->Length() - m_caretColumn;
    // The tail is copied to the new line before it is cut from the old one. With the caret at 2 in
    // "hello", the new line gets "llo" and "he" stays.
    next->Insert(0, line->Cells() + m_caretColumn, tail);
    line->Erase(m_caretColumn, tail);
    if (m_lines.size() == m_lines.capacity()) {
      m_lines.reserve(m_lines.size() + std::max<size_t>(kLineStep, m_lines.size()));
    }
    m_lines.insert(m_lines.begin() + m_caretLine + 1, next);
    if (ShiftLineMarks(m_caretLine + 1, 1)) SendMarks();
    m_caretLine = m_anchorLine = m_caretLine + 1;
    m_caretColumn = m_anchorColumn = 0;
  } else if (character == 8) {
    if (m_caretColumn > 0) {
      const uint8_t removed = line->Cells()[m_caretColumn - 1].ch;
      if (!fromUndo) {
        m_undo.Push(UndoRecord::kDeletion, m_caretLine, m_caretColumn - 1, &removed, 1);
      }
      line->Erase(m_caretColumn - 1, 1);
      m_caretColumn = m_anchorColumn = m_caretColumn - 1;
    } else if (m_caretLine > 0) {
      // At column 0 the caret first moves to the end of the line above, and deleting forward from
      // there joins the two lines. That path records the line break and sets the changed flag
      // itself, hence the early return.
      m_caretLine = m_anchorLine = m_caretLine - 1;
      m_caretColumn = m_anchorColumn = m_lines[size_t(m_caretLine)]->Length();
      DeleteSelectionOrChar(0, fromUndo);
      return;
    }
  } else {
    int count = 1;
    uint8_t ch = static_cast<uint8_t>(character);
    if (character == 9) {
      // A tab becomes spaces up to the next multiple of 4: three of them from column 5, four from
      // column 8. They share one record, so undo takes them out together.
      count = 4 - m_caretColumn % 4;
      ch = ' ';
    }
    std::vector<TextCell> cells(size_t(count), TextCell{ch, kTextColor});
    line->Insert(m_caretColumn, cells.data(), count);
    if (!fromUndo) m_undo.Push(UndoRecord::kInsertion, m_caretLine, m_caretColumn, nullptr, count);
    m_caretColumn = m_anchorColumn = m_caretColumn + count;
    m_anchorLine = m_caretLine;
  }
  ClampPositions();
  // Undo replays its characters through here and scrolls once at the end instead.
  if (!fromUndo) ScrollCaretIntoView();
  Invalidate();
}

void CSurfTextEditor::DeleteCharAtCaret(bool fromUndo) {
  CTextLine* line = m_lines[size_t(m_caretLine)];
  if (m_caretColumn < line->Length()) {
    const uint8_t removed = line->Cells()[m_caretColumn].ch;
    if (!fromUndo) m_undo.Push(UndoRecord::kDeletion, m_caretLine, m_caretColumn, &removed, 1);
    line->Erase(m_caretColumn, 1);
    return;
  }
  if (m_caretLine + 1 >= GetLineCount()) return;
  const uint8_t lf = '\n';
  // The joined line break is stored as '\n', which ApplyUndoRecord turns back into character 13.
  if (!fromUndo) m_undo.Push(UndoRecord::kDeletion, m_caretLine, m_caretColumn, &lf, 1);
  CTextLine* next = m_lines[size_t(m_caretLine + 1)];
  // The next line's cells have to be copied before RemoveLine takes that line out of the list.
  line->Insert(line->Length(), next->Cells(), next->Length());
  RemoveLine(m_caretLine + 1);
  if (ShiftLineMarks(m_caretLine + 1, -1)) SendMarks();
}

void CSurfTextEditor::DeleteSelectionOrChar(int modifiers, bool fromUndo) {
  if (IsReadOnly()) return;
  if (HasSelection()) {
    Pos start, end;
    SelectionRange(&start, &end);
    if (!fromUndo) {
      // The text is saved while the cells still exist; it is what undo types back in.
      const std::string saved = TextBetween(start, end);
      m_undo.Push(UndoRecord::kDeletion, start.line, start.column,
                  reinterpret_cast<const uint8_t*>(saved.data()), static_cast<int>(saved.size()));
    }
    CTextLine* first = m_lines[size_t(start.line)];
    CTextLine* last = m_lines[size_t(end.line)];
    const int endColumn = std::min(end.column, last->Length());
    const int startColumn = std::min(start.column, first->Length());
    if (start.line == end.line) {
      first->Erase(startColumn, endColumn - startColumn);
    } else {
      first->Erase(startColumn, first->Length() - startColumn);
      // Joins the head of the first line to the tail of the last. Selecting from column 2 of
      // "abcd" to column 1 of "ghij" two lines below leaves "abhij". The last line must still be
      // in place here, so the removal comes after.
      first->Insert(first->Length(), last->Cells() + endColumn, last->Length() - endColumn);
      bool moved = false;
      // Runs from the bottom up so that removing a line doesn't shift the indexes still to be
      // visited. The marks are sent once, after the loop.
      for (int l = end.line; l > start.line; --l) {
        RemoveLine(l);
        moved |= ShiftLineMarks(l, -1);
      }
      if (moved) SendMarks();
    }
    m_caretLine = m_anchorLine = start.line;
    m_caretColumn = m_anchorColumn = startColumn;
  } else if ((modifiers & 1) != 0) {
    // No record: and the older records' positions no longer fit, so they go too.
    if (GetLineCount() > 1) {
      RemoveLine(m_caretLine);
      if (ShiftLineMarks(m_caretLine, -1)) SendMarks();
    } else {
      // The only line is emptied, not removed, because the caret code relies on there being at
      // least one line.
      m_lines[0]->Erase(0, m_lines[0]->Length());
      if (ShiftLineMarks(0, -1)) SendMarks();
    }
    m_undo.Clear();
    ClampPositions();
  } else {
    DeleteCharAtCaret(fromUndo);
  }
  ClampPositions();
  m_flags |= kTextChanged;
  Invalidate();
}

void CSurfTextEditor::ApplyUndoRecord(const UndoRecord& record) {
  // Records are clamped to the document: a record never reaches past its ends.
  const int line = std::clamp(record.line, 0, GetLineCount() - 1);
  const int column = std::clamp(record.column, 0, m_lines[size_t(line)]->Length());
  m_caretLine = m_anchorLine = line;
  m_caretColumn = m_anchorColumn = column;
  if (record.kind == UndoRecord::kInsertion) {
    const int size = std::clamp(record.size, 0, 1 << 30);
    // Deletes forward one character at a time, so an insertion that spans line breaks joins the
    // lines again. Passing true keeps the undo itself from being recorded.
    for (int i = 0; i < size; ++i) {
      const bool atEnd = m_caretLine == GetLineCount() - 1 &&
                         m_caretColumn >= m_lines[size_t(m_caretLine)]->Length();
      if (atEnd) break;
      DeleteCharAtCaret(true);
    }
  } else {
    for (int i = 0; i < record.size; ++i) {
      const uint8_t ch = record.data[i];
      InsertChar(ch == '\n' ? 13 : ch, true);
    }
  }
  m_flags |= kTextChanged;
  Invalidate();
}

void CSurfTextEditor::Undo() {
  // Deletions do nothing under read-only while insertions would: no undo there, and the
  // records stay for when editing is allowed again.
  if (IsReadOnly()) return;
  UndoRecord record;
  if (!m_undo.Top(&record)) return;
  ApplyUndoRecord(record);
  uint32_t time = record.time;
  m_undo.Pop();
  // Each record is compared with the one undone just before it, not with the first. A long run of
  // quick edits is therefore undone in one step, even if its two ends lie far apart in time.
  while (m_undo.Top(&record) && CUndoStack::InBurst(record.time, time)) {
    ApplyUndoRecord(record);
    time = record.time;
    m_undo.Pop();
  }
  ClampPositions();
  ScrollCaretIntoView();
}

// ---------------------------------------------------------------- keys

void CSurfTextEditor::OnChar(int character, int /*modifiers*/) {
  // Paste comes through here with the lock already taken by OnClipboardCommand, so the tree lock
  // must let the same thread enter again.
  CKTLock lock(TreeLockOf());
  if (IsReadOnly()) return;
  if (character == 8 || character == 9 || character == 13 || (character >= 32 && character <= 126)) {
    InsertChar(character, false);
  }
}

void CSurfTextEditor::OnKeyDown(int virtualKey, int modifiers) {
  CKTLock lock(TreeLockOf());
  const bool shift = (modifiers & 1) != 0;
  const bool ctrl = (modifiers & 2) != 0;
  // With shift the anchor stays and the selection grows or shrinks; without it the selection
  // collapses to the new caret.
  const int mode = shift ? 2 : 1;
  const int last = GetLineCount() - 1;
  const int lineLength = m_lines[size_t(m_caretLine)]->Length();
  switch (virtualKey) {
    case 33:
    case 34: {
      // A page is the number of whole lines in the editor's height, 25 for 410 pixels at 16 a
      // line. It is at least 1, also before the line height is known.
      const int page = m_lineHeight > 0 ? std::max(1, EditorRect().height / m_lineHeight) : 1;
      const int line = std::clamp(m_caretLine + (virtualKey == 33 ? -page : page), 0, last);
      SetCaret(line, m_caretColumn, mode);
      return;
    }
    case 35:
      if (ctrl) {
        SetCaret(last, m_lines[size_t(last)]->Length(), mode);
      } else {
        SetCaret(m_caretLine, lineLength, mode);
      }
      return;
    case 36:
      SetCaret(ctrl ? 0 : m_caretLine, 0, mode);
      return;
    case 37:
      if (m_caretColumn > 0) {
        SetCaret(m_caretLine, m_caretColumn - 1, mode);
      } else if (m_caretLine > 0) {
        SetCaret(m_caretLine - 1, m_lines[size_t(m_caretLine - 1)]->Length(), mode);
      }
      return;
    case 39:
      if (m_caretColumn < lineLength) {
        SetCaret(m_caretLine, m_caretColumn + 1, mode);
      } else if (m_caretLine < last) {
        SetCaret(m_caretLine + 1, 0, mode);
      }
      return;
    case 38:
    case 40: {
      const int step = virtualKey == 38 ? -1 : 1;
      // With ctrl only the view moves. The caret may leave it, and the next SetCaret scrolls back
      // to it.
      if (ctrl) {
        const int height = EditorRect().height;
        if (ContentHeight() > height) {
          const int limit = std::max(0, ContentHeight() - height);
          m_scrollY = std::clamp(m_scrollY + step * m_lineHeight, 0, limit);
          Invalidate();
        }
        return;
      }
      const int line = m_caretLine + step;
      if (line < 0 || line > last) return;
      SetCaret(line, m_caretColumn, mode);
      return;
    }
    case 46:
      // The modifiers go along because shift without a selection removes the whole line.
      DeleteSelectionOrChar(modifiers, false);
      return;
    case 0x72:
      FindNext();
      return;
    case 0x74:
    case 0x79: {
      const int32_t which = virtualKey == 0x74 ? 0 : 1;
      SendEvent(kFunctionKey, &which, 1, nullptr, 0);
      return;
    }
    case 0x78:
      if (MarksEnabled()) ToggleMark(m_caretLine);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------- clipboard

void CSurfTextEditor::Copy() {
  const EditPlatformHooks& hooks = GetEditPlatformHooks();
  // With nothing selected the clipboard keeps what it had.
  if (hooks.setClipboardText == nullptr || !HasSelection()) return;
  Pos start, end;
  SelectionRange(&start, &end);
  const std::string text = TextBetween(start, end);
  std::u16string wide(text.begin(), text.end());
  // Where char is signed, the copy above widens a byte such as 0xE9 to 0xFFE9; writing it again as
  // unsigned gives 0x00E9.
  for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<uint8_t>(text[i]);
  hooks.setClipboardText(wide);
}

void CSurfTextEditor::Paste() {
  const EditPlatformHooks& hooks = GetEditPlatformHooks();
  std::u16string text;
  if (hooks.getClipboardText == nullptr || !hooks.getClipboardText(&text)) return;
  for (char16_t unit : text) {
    // A unit beyond 8 bits has no cell: its low byte would be another character.
    if (unit > 255 || unit == u'\r') continue;
    OnChar(unit == u'\n' ? 13 : static_cast<int>(unit), 0);
  }
  Invalidate();
}

void CSurfTextEditor::OnClipboardCommand(int command) {
  CKTLock lock(TreeLockOf());
  switch (command) {
    case 1: {
      // Sets the positions directly, not through SetCaret, so selecting everything leaves the view
      // where it is.
      m_caretLine = 0;
      m_caretColumn = 0;
      m_anchorLine = GetLineCount() - 1;
      m_anchorColumn = m_lines.back()->Length();
      Invalidate();
      return;
    }
    case 2:
      // Tested before Copy, so a cut under read-only leaves the clipboard alone too.
      if (IsReadOnly()) return;
      Copy();
      DeleteSelectionOrChar(0, false);
      return;
    case 3:
      Copy();
      return;
    case 4:
      Paste();
      return;
    case 5:
      Undo();
      return;
    case 6:
      OpenFind();
      return;
    case 7:
      FindNext();
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------- focus

void CSurfTextEditor::SetFocus() {
  // A second call while focused must not start the blink timer again.
  if ((m_flags & kFocused) != 0) return;
  SetTimer(250, 1, 0);
  m_flags |= kFocused;
  const TextEditorShell& shell = GetTextEditorShell();
  if (shell.setKeyFocus != nullptr) shell.setKeyFocus(this);
  Invalidate();
}

void CSurfTextEditor::KillFocus() {
  m_flags &= ~kFocused;
  KillTimer(0);
  Invalidate();
}

void CSurfTextEditor::OnTimer() {
  // The counter is atomic: the window's timer walk holds the tree lock here, but the caret's
  // visibility is also read by tests and benchmarks outside it.
  const bool before = IsCaretVisible();
  // The caret is hidden when the count is a multiple of 4: shown at 1, 2 and 3, hidden at 4, shown
  // again at 5. A redraw is asked for only when that changes.
  m_blink.fetch_add(1);
  if (IsCaretVisible() != before) Invalidate();
}

void CSurfTextEditor::Detach() {
  const TextEditorShell& shell = GetTextEditorShell();
  // The key focus is given back before the surface is detached, so that keys no longer go to it.
  if (shell.releaseKeyFocus != nullptr) shell.releaseKeyFocus(this);
  CSurf::Detach();
}

// ---------------------------------------------------------------- find

void CSurfTextEditor::FindNext() {
  std::string needle;
  CKTString copy(m_findText);
  for (int i = 0; i < copy.GetLength(); ++i) {
    // Cells hold 8 bits, so characters above 255 can't be matched and are left out of the search
    // text.
    const int code = copy.GetAt(i);
    if (code > 0 && code <= 255) needle.push_back(static_cast<char>(code));
  }
  if (needle.empty()) return;
  const bool matchCase = m_matchCase != 0;
  auto fold = [&](uint8_t c) { return matchCase ? c : static_cast<uint8_t>(std::tolower(c)); };
  if (!matchCase) {
    for (char& c : needle) c = static_cast<char>(fold(static_cast<uint8_t>(c)));
  }
  Pos start, end;
  SelectionRange(&start, &end);
  int line = start.line;
  // A match leaves the caret on its first character, so starting one column further makes a
  // repeated search move on.
  int column = start.column + 1;
  const int n = static_cast<int>(needle.size());
  for (int examined = 0; examined < GetLineCount(); ++examined) {
    const CTextLine* l = m_lines[size_t(line)];
    for (int c = column; c + n <= l->Length(); ++c) {
      int k = 0;
      while (k < n && fold(l->Cells()[c + k].ch) == static_cast<uint8_t>(needle[size_t(k)])) ++k;
      if (k == n) {
        m_anchorLine = line;
        // The anchor goes behind the match and the caret to its start; mode 2 leaves that anchor
        // in place. Four characters found at column 10 give caret 10 and anchor 14.
        m_anchorColumn = c + n;
        SetCaret(line, c, 2);
        m_flash = 100;
        StartAnimation(0, 100, 0, 500, 0, 0, 0, 0, 0, nullptr);
        Invalidate();
        return;
      }
    }
    line = line + 1 < GetLineCount() ? line + 1 : 0;
    column = 0;
  }
}

void CSurfTextEditor::ApplyAnimation(CSurfAnimation* animation) {
  // Kind 0 is the flash FindNext starts. The clamp below keeps the value a percentage, as Mix
  // needs.
  if (animation->GetKind() != 0) {
    CSurf::ApplyAnimation(animation);
    return;
  }
  m_flash = std::clamp(animation->GetCurrent(), 0, 100);
  Invalidate();
}

int CSurfTextEditor::OnFindKey(int character) {
  if (m_findDlg == nullptr) return 0;
  if (character <= 4) return 0;
  if (character == 5 || character == 6) return 1;
  if (character == 13) {
    // Text and case setting are copied into the editor, so the search can be repeated after the
    // dialog has closed.
    m_findText = m_findDlg->GetSearchText();
    m_matchCase = m_findDlg->GetMatchCase();
    FindNext();
    return 1;
  }
  if (character == 27) {
    CloseFind();
    return 1;
  }
  return 0;
}

int CSurfTextEditor::OnFindKeyDown(int virtualKey) {
  if (virtualKey != 0x72) return 0;
  FindNext();
  return 1;
}

void CSurfTextEditor::OpenFind() {
  // There is one dialog at a time: asking again only gives it the keys. A new one starts with the
  // last search text, and Render places it.
  if (m_findDlg == nullptr) {
    m_findDlg = new CFindDlg(this, this, m_findText, m_matchCase);
    AddChild(m_findDlg);
  }
  m_findDlg->TakeKeyFocus();
  Invalidate();
}

void CSurfTextEditor::CloseFind() {
  CFindDlg* dialog = m_findDlg;
  if (dialog == nullptr) return;
  // Read while the dialog is still there, so the next OpenFind can offer the same search.
  m_findText = dialog->GetSearchText();
  m_matchCase = dialog->GetMatchCase();
  // Called from inside the dialog's own handlers: unlinked and forgotten now, deleted by
  // the UI thread's next flush, after those handlers have returned.
  m_findDlg = nullptr;
  dialog->ReleaseKeyFocus();
  RemoveChild(dialog);
  SetFocus();
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteSurf(dialog);
  } else {
    delete dialog;
  }
  Invalidate();
}

// ---------------------------------------------------------------- properties

void CSurfTextEditor::SetProperty(int code, int value, int durationMs) {
  if (code != static_cast<int>(kReadOnly) && code != static_cast<int>(kMarksShown)) {
    CSurf::SetProperty(code, value, durationMs);
    return;
  }
  // The property code is itself the style bit: code 0x10000 with value 0 clears kReadOnly.
  const uint32_t bit = static_cast<uint32_t>(code);
  SetStyle(value != 0 ? (m_style | bit) : (m_style & ~bit));
  Invalidate();
}
