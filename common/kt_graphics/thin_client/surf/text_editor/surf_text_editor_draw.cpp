// Render and draw of the code editor: recolouring and the undo report after a change, the
// line buffers (rebuilt only when a line changed or was renumbered), selection, caret,
// highlight, gutter, marks and scroll bars. UI thread.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "find_dlg.h"
#include "gl_calls.h"
#include "gl_shape_vbo.h"
#include "launcher_surf.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_text_editor.h"
#include "windows_fontserver.h"

namespace {

constexpr int kBarThickness = 20;
constexpr int kThumbInset = 6;
constexpr int kThumbRadius = 3;
constexpr int kDotRadius = 4;
// Three floats of position, two of texture coordinate and four of colour. The order PushGlyph
// writes them in has to match what the glyph shader reads.
constexpr int kFloatsPerVertex = 9;

// Appends two triangles for one character. The atlas is a grid of 16 by 16 cells indexed by
// character code: code 65 gives column 1 and row 4, so u0 is 0.0625 and v0 is 0.25. The low byte
// of the colour is red.
void PushGlyph(std::vector<float>* out, float x, float y, float w, float h, uint8_t code,
               uint32_t color) {
  const float u0 = static_cast<float>(code % 16) / 16.0f;
  const float v0 = static_cast<float>(code / 16) / 16.0f;
  const float u1 = u0 + 1.0f / 16.0f;
  const float v1 = v0 + 1.0f / 16.0f;
  const float r = static_cast<float>(color & 0xFF) / 255.0f;
  const float g = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  const float b = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  const float corners[6][4] = {{x, y, u0, v0},     {x + w, y, u1, v0}, {x, y + h, u0, v1},
                               {x + w, y, u1, v0}, {x + w, y + h, u1, v1}, {x, y + h, u0, v1}};
  for (const auto& c : corners) {
    const float vertex[kFloatsPerVertex] = {c[0], c[1], 0.0f, c[2], c[3], r, g, b, 1.0f};
    out->insert(out->end(), vertex, vertex + kFloatsPerVertex);
  }
}

// Blends the three colour bytes separately; percent must stay within 0 to 100, or a byte could
// spill into its neighbour. At 50 percent a channel going from 38 to 255 becomes 38 + 217 * 50 /
// 100 = 146.
uint32_t Mix(uint32_t from, uint32_t to, int percent) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>((from >> shift) & 0xFF);
    const int b = static_cast<int>((to >> shift) & 0xFF);
    out |= static_cast<uint32_t>(a + (b - a) * percent / 100) << shift;
  }
  return out;
}

}  // namespace

// Puts the gutter label first and the text cells after it in one buffer, so Draw can draw either
// part by vertex range. Scrolling is left to the matrix and needs no rebuild. It makes GL calls,
// so the context must be current.
void CTextLine::BuildVertexBuffer(int lineNumber, int charWidth, int lineHeight, int gutterWidth,
                                  uint32_t labelColor) {
  std::string label = (m_flags & kHasTag) != 0 ? std::string(m_tag) : std::to_string(lineNumber);
  std::vector<float> vertices;
  vertices.reserve((label.size() + m_cells.size()) * 6 * kFloatsPerVertex);
  const float w = static_cast<float>(charWidth);
  const float h = static_cast<float>(lineHeight);
  for (size_t k = 0; k < label.size(); ++k) {
    PushGlyph(&vertices, static_cast<float>((k + 1) * size_t(charWidth)), 0.0f, w, h,
              static_cast<uint8_t>(label[k]), labelColor);
  }
  for (size_t k = 0; k < m_cells.size(); ++k) {
    PushGlyph(&vertices, static_cast<float>(k * size_t(charWidth) + size_t(gutterWidth)), 0.0f, w,
              h, m_cells[k].ch, m_cells[k].color);
  }
  if (m_buffer == -1) m_buffer = static_cast<int>(GLGenBuffer());
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_buffer));
  GLBufferData(GL_ARRAY_BUFFER, static_cast<int64_t>(vertices.size() * sizeof(float)),
               vertices.empty() ? nullptr : vertices.data(), GL_STATIC_DRAW);
  // Draw needs the label's length to find the first text vertex, and the number drawn to notice
  // that lines above were added or removed.
  m_labelLength = static_cast<int>(label.size());
  m_drawnIndex = lineNumber;
  m_flags &= ~kChanged;
}

// ---------------------------------------------------------------- geometry

int CSurfTextEditor::ScrollBarThickness() const { return ScaleByDPI(kBarThickness); }
int CSurfTextEditor::ContentHeight() const { return GetLineCount() * m_lineHeight; }
// The eight spare columns equal kRightMargin in ScrollCaretIntoView, so a caret at the end of the
// longest line scrolls exactly to the end of this width. A longest line of 92 cells of 10 pixels
// gives 1000.
int CSurfTextEditor::ContentWidth() const { return (m_longest + 8) * m_charWidth; }
int CSurfTextEditor::ViewWidth() const { return EditorRect().width - GetGutterWidth(); }
bool CSurfTextEditor::VerticalBarShown() const { return ContentHeight() > EditorRect().height; }
bool CSurfTextEditor::HorizontalBarShown() const { return ContentWidth() > ViewWidth(); }

void CSurfTextEditor::RecomputeLongest() {
  int longest = 0;
  for (const CTextLine* line : m_lines) longest = std::max(longest, line->Length());
  m_longest = longest;
}

uint32_t CSurfTextEditor::SelectionColor() const { return Mix(kSelectionColor, kFlashColor, m_flash); }

// Bounds outside the text are cut to the lines that exist. The colouriser is reset and then fed
// the lines in order; a nonzero result makes Draw rebuild that line's buffer.
void CSurfTextEditor::Recolor(int from, int to) {
  if (m_colorizer == nullptr) return;
  m_colorizer->Reset();
  to = std::min(to, GetLineCount() - 1);
  for (int i = std::max(0, from); i <= to; ++i) {
    CTextLine* line = m_lines[size_t(i)];
    if (m_colorizer->Colorize(line->Cells(), line->Length()) != 0) line->MarkChanged();
  }
}

// ---------------------------------------------------------------- render

int CSurfTextEditor::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  // Colouring and measuring wait until here, so a run of edits between two frames costs one pass
  // over the text. Draw then reads the new cell colours and m_longest.
  if ((m_flags & kTextChanged) != 0) {
    Recolor(0, GetLineCount() - 1);
    const bool hasRecords = !m_undo.IsEmpty();
    // The controller hears only when the undo stack turns from empty to filled or back;
    // kUndoReported holds the last state sent.
    if (hasRecords != ((m_flags & kUndoReported) != 0)) {
      const int32_t state = hasRecords ? 1 : 0;
      SendEvent(kUndoState, &state, 1, nullptr, 0);
      m_flags = hasRecords ? (m_flags | kUndoReported) : (m_flags & ~kUndoReported);
    }
    RecomputeLongest();
    m_flags &= ~kTextChanged;
  }
  if (m_findDlg != nullptr) {
    const CKTRect r = EditorRect();
    int w = 0, h = 0;
    m_findDlg->GetSize(Layout(), &w, &h);
    int right = r.width;
    if (m_lineHeight > 0 && VerticalBarShown()) right -= ScrollBarThickness();
    const CKTRect place(right - w, 0, w, h);
    for (int layout = 0; layout < kLayoutCount; ++layout) {
      // Compared first, so the dialog is laid out again only when its place has changed, not on
      // each frame.
      if (m_findDlg->GetRect(layout) != place) {
        m_findDlg->CSurf::SetRect(layout, place, 0);
        m_findDlg->LayoutAll();
      }
    }
  }
  return CSurf::Render(alpha, clip, matrix, pass);
}

void CSurfTextEditor::FillRect(const Matrix4 matrix, CRenderPass* pass, int alpha, int x, int y,
                               int w, int h, uint32_t color) {
  if (w <= 0 || h <= 0 || ShaderFill() == nullptr) return;
  const float* m = ComputeLayoutMatrixAt(matrix, pass, x, y);
  ShaderFill()->DrawRect(pass, m, alpha, w, h, color, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void CSurfTextEditor::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  // 1. The atlas, and a caret asked for before it existed.
  if (!EnsureGlyphAtlas()) return;
  // 2. Lines removed by edits go here, on the UI thread.
  for (CTextLine* line : m_pool) delete line;
  m_pool.clear();
  const CKTRect r = EditorRect();
  if (r.width <= 0 || r.height <= 0 || m_lineHeight <= 0) return;
  const int cw = m_charWidth;
  const int lh = m_lineHeight;
  const int gutter = GetGutterWidth();
  const bool hBar = HorizontalBarShown();
  // The last line is drawn whole though only its top may fit, and the caret reaches a tenth
  // below its line: what passes the editor's edges is cut there. (The clip is drawn with the
  // fill shader; without one nothing is filled and no clip is set.)
  const bool clipped = ShaderFill() != nullptr && PushStencilClip(matrix, pass, 3, 0) != 0;
  // 3. Scroll y within the content.
  const int visibleHeight = r.height - (hBar ? ScrollBarThickness() : 0);
  // Two lines of slack stay below the text. With 100 lines of 16 pixels and 400 visible, the
  // largest scroll is 1600 + 32 - 400 = 1232. The inner max keeps the range valid when the text is
  // shorter than the view.
  m_scrollY = std::clamp(m_scrollY, 0, std::max(0, ContentHeight() + 2 * lh - visibleHeight));
  // 4. Selection, the line break shown on all but the last line.
  if (HasSelection()) {
    Pos start, end;
    SelectionRange(&start, &end);
    for (int l = start.line; l <= end.line; ++l) {
      const int y = l * lh - m_scrollY;
      if (y + lh < 0 || y > r.height) continue;
      const int from = l == start.line ? start.column : 0;
      // One cell past the end stands for the selected line break, which also makes an empty line
      // inside the selection visible.
      const int to = l == end.line ? end.column : m_lines[size_t(l)]->Length() + 1;
      FillRect(matrix, pass, alpha, from * cw + gutter - m_scrollX, y, (to - from) * cw, lh,
               SelectionColor());
    }
  }
  // 5. Caret.
  if ((m_flags & kFocused) != 0 && IsCaretVisible()) {
    FillRect(matrix, pass, alpha, m_caretColumn * cw + gutter - m_scrollX, m_caretLine * lh - m_scrollY,
             std::max(1, ScaleByDPI(1)), lh * 11 / 10, kCaretColor);
  }
  // 6. Highlighted line.
  if (m_highlight >= 0 && m_highlight < GetLineCount()) {
    FillRect(matrix, pass, alpha, gutter, m_highlight * lh - m_scrollY, r.width - gutter, lh,
             kHighlightColor);
  }
  // 7. Text.
  const int first = m_scrollY / lh;
  const int firstCell = m_scrollX / cw;
  // Two cells are added because the first and the last visible cell can both be cut. A text area
  // of 745 pixels at 10 a cell, scrolled by 9, touches cells 0 to 75, which is 74 + 2.
  const int cells = (r.width - gutter) / cw + 2;
  const bool gutterShown = (m_style & kNoGutter) == 0;
  if (ShaderText() != nullptr) {
    ShaderText()->BeginColoredGlyphs(m_atlas->GetTexture());
    for (int l = first; l < GetLineCount() && l * lh - m_scrollY < r.height; ++l) {
      CTextLine* line = m_lines[size_t(l)];
      // Numbers count from 1. A line inserted above leaves this one unchanged but renumbered, so
      // its label has to be rebuilt as well.
      if (line->IsChanged() || line->GetDrawnIndex() != l + 1) {
        line->BuildVertexBuffer(l + 1, cw, lh, gutter, kLineNumberColor);
        ShaderText()->BeginColoredGlyphs(m_atlas->GetTexture());
      }
      // Lines that are empty or end left of the view are skipped only after the rebuild above,
      // because the gutter step draws its labels from the same buffers.
      const int count = std::min(cells, line->Length() - firstCell);
      if (count <= 0) continue;
      const float* m = ComputeLayoutMatrixAt(matrix, pass, -m_scrollX, l * lh - m_scrollY);
      ShaderText()->DrawColoredGlyphs(m, line->GetBuffer(), 6 * (line->GetLabelLength() + firstCell),
                                      6 * count);
    }
  }
  // 8. Gutter and line numbers.
  if (gutterShown) {
    // Painted after the text so that it covers glyphs and selection scrolled under the gutter. The
    // labels are placed at x = 0 and so ignore the horizontal scroll.
    FillRect(matrix, pass, alpha, 0, 0, gutter, r.height, kGutterColor);
    if (ShaderText() != nullptr) {
      ShaderText()->BeginColoredGlyphs(m_atlas->GetTexture());
      for (int l = first; l < GetLineCount() && l * lh - m_scrollY < r.height; ++l) {
        const CTextLine* line = m_lines[size_t(l)];
        const float* m = ComputeLayoutMatrixAt(matrix, pass, 0, l * lh - m_scrollY);
        ShaderText()->DrawColoredGlyphs(m, line->GetBuffer(), 0, 6 * line->GetLabelLength());
      }
    }
  }
  // 9. Mark dots.
  if (MarksEnabled() && ShaderDisc() != nullptr) {
    const int radius = ScaleByDPI(kDotRadius);
    // The mark set holds kMaxMarks bits and test() throws beyond them, so the loop has to stop
    // there.
    for (int l = first; l < GetLineCount() && l < kMaxMarks && l * lh - m_scrollY < r.height; ++l) {
      if (!m_marks.test(size_t(l))) continue;
      const float* m = ComputeLayoutMatrixAt(matrix, pass, gutter - cw, l * lh - m_scrollY + lh / 2);
      ShaderDisc()->Draw(pass, m, alpha, kHighlightColor, static_cast<float>(radius), 0, nullptr);
    }
  }
  if (clipped) PopStencilClip(pass);
  ComputeLayoutMatrix(matrix, pass);
}

void CSurfTextEditor::DrawScrollBars(const Matrix4 matrix, CRenderPass* pass, int alpha) {
  const CKTRect r = EditorRect();
  const int bar = ScrollBarThickness();
  const int inset = ScaleByDPI(kThumbInset);
  const int radius = ScaleByDPI(kThumbRadius);
  // Cleared first, so a bar that isn't shown leaves empty rectangles behind.
  m_vThumb = m_hThumb = m_vTrack = m_hTrack = CKTRect(0, 0, 0, 0);
  auto thumb = [&](CRoundRectVBO** shape, const CKTRect& t) {
    if (t.width <= 0 || t.height <= 0 || ShaderRoundRect() == nullptr) return;
    if (*shape == nullptr) *shape = new CRoundRectVBO();
    const uint32_t color = static_cast<uint32_t>(kThumbAlpha) << 24 | kThumbColor;
    (*shape)->Update(t.width, t.height, radius, color, color, 0, 1, 0, -1);
    const CCircleDims dims{radius, 1, 1, 1};
    const float* m = ComputeLayoutMatrixAt(matrix, pass, t.x, t.y);
    ShaderRoundRect()->DrawVBO(pass, m, alpha, &dims, *shape, 0);
  };
  const int content = ContentHeight();
  if (content > r.height && r.height > 0) {
    m_vTrack = CKTRect(r.width - bar, 0, bar, r.height);
    // Length and position are the content scaled down to the view: a view of 400 over 1600 of
    // content gives a thumb of 100, and a scroll of 800 puts it at 200. The products are taken in
    // 64 bits because they could pass the int range.
    const int length = static_cast<int>(int64_t{r.height} * r.height / content);
    const int top = static_cast<int>(int64_t{m_scrollY} * r.height / content);
    m_vThumb = CKTRect(r.width - bar, top, bar, length);
    FillRect(matrix, pass, alpha, m_vTrack.x, m_vTrack.y, m_vTrack.width, m_vTrack.height, kTrackColor);
    thumb(&m_vThumbShape, CKTRect(m_vThumb.x + inset, m_vThumb.y, bar - 2 * inset, length));
  }
  const int contentWidth = ContentWidth();
  const int view = ViewWidth();
  if (contentWidth > view && view > 0) {
    m_hTrack = CKTRect(0, r.height - bar, r.width, bar);
    const int length = static_cast<int>(int64_t{view} * view / contentWidth);
    const int left = static_cast<int>(int64_t{m_scrollX} * view / contentWidth);
    m_hThumb = CKTRect(left, r.height - bar, length, bar);
    FillRect(matrix, pass, alpha, m_hTrack.x, m_hTrack.y, m_hTrack.width, m_hTrack.height, kTrackColor);
    thumb(&m_hThumbShape, CKTRect(m_hThumb.x, m_hThumb.y + inset, length, bar - 2 * inset));
  }
}

void CSurfTextEditor::RenderChildren(int alpha, CClipStack* clip, const Matrix4 matrix,
                                     CRenderPass* pass) {
  // 10. The find dialog; 11-12. the scroll bars over it.
  CSurf::RenderChildren(alpha, clip, matrix, pass);
  // After a context loss the old cell size is still set, so the atlas is tested as well as the
  // sizes.
  if (m_atlas == nullptr || m_lineHeight <= 0 || m_charWidth <= 0) return;
  DrawScrollBars(matrix, pass, alpha);
  ComputeLayoutMatrix(matrix, pass);
}

// ---------------------------------------------------------------- theme and GL loss

void CSurfTextEditor::OnThemeChanged() {
  if (m_colorizer != nullptr) {
    m_colorizer->SetDefaultColors();
    for (CTextLine* line : m_lines) {
      // All cells go back to the new default before the colouriser runs, and the lines are marked
      // whatever Colorize returns, since the default itself may have changed.
      for (TextCell& cell : line->CellVector()) cell.color = m_colorizer->GetDefaultColor();
      line->MarkChanged();
    }
    Recolor(0, GetLineCount() - 1);
  } else {
    for (CTextLine* line : m_lines) {
      for (TextCell& cell : line->CellVector()) cell.color = kTextColor;
      line->MarkChanged();
    }
  }
  CSurf::OnThemeChanged();
  Invalidate();
}

int CSurfTextEditor::OnGLContextLost() {
  // The names went with the context: forgotten, never deleted through the new one.
  for (CTextLine* line : m_lines) line->ForgetBuffer();
  // Removed lines wait in the pool until the next Draw deletes them, so they too must let go of
  // their names before that.
  for (CTextLine* line : m_pool) line->ForgetBuffer();
  for (CRoundRectVBO** shape : {&m_vThumbShape, &m_hThumbShape}) {
    if (*shape == nullptr) continue;
    (*shape)->ForgetGLBuffer();
    delete *shape;
    *shape = nullptr;
  }
  if (m_atlas != nullptr && GetTextEditorShell().releaseTextAtlas != nullptr) {
    GetTextEditorShell().releaseTextAtlas(m_atlas);
  }
  // A null atlas makes the next Draw take a new one through EnsureGlyphAtlas, which also marks the
  // lines changed.
  m_atlas = nullptr;
  return CSurf::OnGLContextLost();
}
