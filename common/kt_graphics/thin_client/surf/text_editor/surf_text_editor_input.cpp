// Touches, wheel and pointer kind of the code editor. Each is offered to the base first
// (the find dialog lies over the editor); the editor acts only when the base leaves it.
#include <algorithm>
#include <cctype>

#include "ktticks.h"
#include "surf_text_editor.h"

namespace {
constexpr uint32_t kDoubleClickMs = 200;
// The uint8_t parameter keeps the value non-negative, which std::isalnum requires; a plain char
// above 127 could arrive negative.
bool IsWordCell(uint8_t ch) { return std::isalnum(ch) != 0 || ch == '_'; }
}  // namespace

// Turns a surface-local point into a line and column. Below the last line it gives the end of the
// text, or {-1, -1} without clampBelow, so such callers must check the line before indexing with
// it.
CSurfTextEditor::Pos CSurfTextEditor::PointToPos(int x, int y, bool clampBelow) const {
  Pos pos{0, 0};
  if (m_lineHeight <= 0 || m_charWidth <= 0) return pos;
  pos.line = (y + m_scrollY) / m_lineHeight;
  // Half a character is added so that the caret goes to the nearer cell edge: with 8-pixel
  // characters, a 40-pixel gutter and no scroll, x = 51 gives column 1 and x = 52 gives column 2.
  pos.column = (x + m_scrollX + m_charWidth / 2 - GetGutterWidth()) / m_charWidth;
  if (pos.line < 0) pos.line = 0;
  if (pos.line >= GetLineCount()) {
    if (!clampBelow) return Pos{-1, -1};
    pos.line = GetLineCount() - 1;
    pos.column = m_lines.back()->Length();
  }
  pos.column = std::clamp(pos.column, 0, m_lines[size_t(pos.line)]->Length());
  return pos;
}

// Needs a valid line. In "ab_1 = x", column 2 grows both ways to anchor 0 and caret 4. At the end
// of a line the selection stays as it was.
void CSurfTextEditor::SelectWordAt(Pos pos) {
  const CTextLine* line = m_lines[size_t(pos.line)];
  const int length = line->Length();
  if (pos.column < length && IsWordCell(line->Cells()[pos.column].ch)) {
    int from = pos.column;
    int to = pos.column;
    while (from > 0 && IsWordCell(line->Cells()[from - 1].ch)) --from;
    while (to < length && IsWordCell(line->Cells()[to].ch)) ++to;
    m_anchorLine = m_caretLine = pos.line;
    m_anchorColumn = from;
    m_caretColumn = to;
  } else if (pos.column < length) {
    m_anchorLine = m_caretLine = pos.line;
    // A cell outside a word is selected alone, with the caret before it: column 4 gives anchor 5
    // and caret 4.
    m_anchorColumn = pos.column + 1;
    m_caretColumn = pos.column;
  }
  Invalidate();
}

int CSurfTextEditor::OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) {
  const int base = CSurf::OnTouchDown(layout, x, y, keyFlags, clip);
  if (base != 2) return base;
  const CKTRect r = GetRect(layout & 1);
  if (x < 0 || y < 0 || x >= r.width || y >= r.height || IsTouchable(layout) == 0) return 2;
  if ((m_flags & kFocused) == 0) SetFocus();
  if (m_vThumb.width > 0 && m_vThumb.Contains(x, y)) {
    m_touchMode = 1;
  } else if (m_hThumb.width > 0 && m_hThumb.Contains(x, y)) {
    m_touchMode = 2;
  } else {
    m_touchMode = 3;
    const uint32_t now = GetTickCount();
    // The unclamped lookup tells blank space below the text from the last line, so a double press
    // there selects no word; the clamped one still places the caret.
    const Pos under = PointToPos(x, y, false);
    const Pos pos = PointToPos(x, y, true);
    // Unsigned subtraction stays right when the tick count wraps: 0xFFFFFFF0 to 0x10 is 32 ms.
    if (m_hasLastPress && now - m_lastPressTime < kDoubleClickMs && under.line >= 0 &&
        pos.line == m_lastPressPos.line && pos.column == m_lastPressPos.column) {
      SelectWordAt(under);
      // Forgetting the press makes a third quick one count as a first press again.
      m_hasLastPress = false;
      return 1;
    }
    m_hasLastPress = true;
    m_lastPressTime = now;
    m_lastPressPos = pos;
    SetCaret(pos.line, pos.column, 1);
    return 1;
  }
  // Only thumb drags get here. Moves are measured from this start, so rounding does not add up
  // over a drag.
  m_touchStartX = x;
  m_touchStartY = y;
  m_touchScrollX = m_scrollX;
  m_touchScrollY = m_scrollY;
  return 1;
}

int CSurfTextEditor::OnTouchMove(int layout, int x, int y, int keyFlags) {
  const int base = CSurf::OnTouchMove(layout, x, y, keyFlags);
  if (base != 2) return base;
  const CKTRect r = GetRect(layout & 1);
  switch (m_touchMode) {
    case 1: {
      const int content = ContentHeight();
      // An editor 0 high has no thumb to drag.
      if (r.height <= 0 || content <= r.height) return 1;
      // Scales thumb travel to content: 10 pixels in a 200-pixel view of 1000 move the text by 50.
      // The 64-bit product cannot overflow.
      const int64_t moved = int64_t{y - m_touchStartY} * content / r.height;
      m_scrollY = static_cast<int>(std::clamp<int64_t>(m_touchScrollY + moved, 0, content - r.height));
      Invalidate();
      return 1;
    }
    case 2: {
      const int content = ContentWidth();
      const int view = ViewWidth();
      if (view <= 0 || content <= view) return 1;
      const int64_t moved = int64_t{x - m_touchStartX} * content / view;
      m_scrollX = static_cast<int>(std::clamp<int64_t>(m_touchScrollX + moved, 0, content - view));
      Invalidate();
      return 1;
    }
    case 3: {
      const Pos pos = PointToPos(x, y, true);
      SetCaret(pos.line, pos.column, 2);
      return 1;
    }
    default:
      return 2;
  }
}

int CSurfTextEditor::OnTouchUp(int layout, int x, int y, int keyFlags) {
  const int base = CSurf::OnTouchUp(layout, x, y, keyFlags);
  const CKTRect r = GetRect(layout & 1);
  const int mode = m_touchMode;
  // Cleared before the base's answer is looked at, so a drag ends even when the base takes the
  // release.
  m_touchMode = 0;
  if (base != 2) return base;
  if (MarksEnabled() && x >= 0 && y >= 0 && x < r.width && y < r.height && x < GetGutterWidth()) {
    const Pos pos = PointToPos(x, y, false);
    if (pos.line >= 0) {
      ToggleMark(pos.line);
      return 1;
    }
  }
  return mode != 0 ? 1 : 2;
}

int CSurfTextEditor::OnMouseWheel(int layout, int x, int y, int delta) {
  // The wheel's point is in screen coordinates, as the base walks it.
  const int base = CSurf::OnMouseWheel(layout, x, y, delta);
  // Here 0 means the base left the event, where the touch handlers use 2.
  if (base != 0) return base;
  const CKTRect r = GetRect(layout & 1);
  if (IsTouchable(layout) == 0 || !GetScreenRect(layout, 0).Contains(x, y)) return 0;
  if (m_lineHeight <= 0 || ContentHeight() <= r.height || delta == 0) return 0;
  // The wheel may go two lines past the thumb's limit: 832 instead of 800 for content 1000, height
  // 200 and 16-pixel lines.
  const int limit = std::max(0, ContentHeight() + 2 * m_lineHeight - r.height);
  // Only the sign of delta counts, one line per event.
  const int next = std::clamp(m_scrollY + (delta > 0 ? -m_lineHeight : m_lineHeight), 0, limit);
  if (next == m_scrollY) return 0;
  m_scrollY = next;
  Invalidate();
  return 1;
}

// Gives 1 over the gutter and scroll tracks, 2 over the text and 0 outside, unless the base
// answers first.
int CSurfTextEditor::HitTestHover(int layout, int x, int y, CClipStack* clip) {
  const int base = CSurf::HitTestHover(layout, x, y, clip);
  if (base != 0 || IsVisible() == 0) return base;
  const CKTRect r = GetRect(layout & 1);
  if (x < 0 || y < 0 || x >= r.width || y >= r.height) return 0;
  if (x < GetGutterWidth()) return 1;
  if ((m_vTrack.width > 0 && m_vTrack.Contains(x, y)) || (m_hTrack.width > 0 && m_hTrack.Contains(x, y))) {
    return 1;
  }
  return 2;
}
