// The edit field's differences in the configurator build: the mouse places the caret, so a
// release over the field always completes the selection (a double click selects all), and
// the field tells the window which pointer to show.
#include "ktticks.h"
#include "program_variant.h"
#include "surf_edit_text.h"

int CSurfEditText::OnTouchUpConfigurator(int layout, int x, int y) {
  const uint32_t now = GetTickCount();
  const uint32_t since = now - m_lastTouchUp;
  m_lastTouchUp = now;
  const CKTRect r = GetRect(layout & 1);
  const bool inside = x >= 0 && y >= 0 && x < r.width && y < r.height;
  m_dragging = 0;
  if (!inside) return 2;
  // Also when the press began outside the field: the release places the caret.
  if (since > kDoubleTapMs) {
    m_caret = CharIndexAtPoint(x, y, layout);
  } else {
    m_anchor = 0;
    m_caret = m_text.GetLength();
  }
  UpdateCaret(layout);
  Invalidate();
  return 1;
}

int CSurfEditText::HitTestHover(int layout, int x, int y, CClipStack* clip) {
  if (GetProgramVariant() != ProgramVariant::kConfigurator) return CSurf::HitTestHover(layout, x, y, clip);
  const CKTRect r = GetRect(layout & 1);
  if (x < 0 || y < 0 || x >= r.width || y >= r.height) return HoverCursor::kNone;
  return m_enabled != 0 && !IsReadOnly() ? HoverCursor::kText : HoverCursor::kNone;
}
