// The multi-line and hexadecimal-grid layouts of the edit field: line splitting, caret
// positions, hit testing, vertical scrolling, selection and drawing.
#include "surf_edit_lines.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "fontserver.h"
#include "fontserver_factory.h"
#include "gl_es.h"
#include "ktlock.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_edit_text.h"
#include "surf_rect.h"

namespace {

constexpr uint32_t kSelectionColor = 0x808080;
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Width of `count` characters at `size`; the GDI stand-in answers when the server gives 0.
int MeasureUnits(const char16_t* characters, int count, int size) {
  if (count <= 0 || characters == nullptr) return 0;
  // The range need not end in a terminator, so it is copied into a string that has one.
  const CKTString text(std::u16string(characters, static_cast<size_t>(count)).c_str());
  TextExtent extent;
  CFontServer* server = CurrentFontServer;
  if (server == nullptr) return 0;
  server->MeasureString(&extent, size, 0, text, 0, 0, 1.0f);
  if (extent.width == 0) {
    // A fresh server is made for each such measurement and freed at the end of this block.
    std::unique_ptr<CFontServer> gdi(MakeWindowsFontServer());
    if (gdi != nullptr) gdi->MeasureString(&extent, size, 0, text, 0, 0, 1.0f);
  }
  return extent.width;
}

}  // namespace

int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Outside 0..15, so callers must test for it before using the result as an index into the glyph
  // tables.
  return 255;
}

// ---------------------------------------------------------------- one line

CEditTextLine::~CEditTextLine() {
  // The line holds the reference that RenderText gave it, and drops it here or when the texture is
  // replaced or forgotten.
  if (m_pTexture != nullptr) m_pTexture->Release();
}

void CEditTextLine::Set(const char16_t* characters, int count, int size) {
  count = std::max(count, 0);
  const std::u16string text =
      count > 0 ? std::u16string(characters, static_cast<size_t>(count)) : std::u16string();
  // A line the split reproduces keeps its texture.
  if (m_pTexture != nullptr && text == m_characters && size == m_size) return;
  // Only marks the line as changed. The old texture stays until GetTexture replaces it, so
  // splitting the text costs no rendering.
  m_characters = text;
  m_size = size;
  m_changed = true;
}

CGLDIB* CEditTextLine::GetTexture() {
  if (!m_changed) return m_pTexture;
  if (m_pTexture != nullptr) {
    m_pTexture->Release();
    m_pTexture = nullptr;
  }
  // Cleared before rendering, so a line that yields no texture returns null on later calls without
  // another attempt, until Set marks it again.
  m_changed = false;
  m_glyph = CTexSubRect();
  // The line break ends the line; it has nothing to show.
  std::u16string shown = m_characters;
  while (!shown.empty() && (shown.back() == u'\n' || shown.back() == u'\r')) shown.pop_back();
  CFontServer* server = CurrentFontServer;
  if (server == nullptr || shown.empty()) return nullptr;
  TextStyle style;
  style.size = m_size;
  style.flags = 1;
  style.boxWidth = 4096;
  style.boxHeight = 4096;
  m_pTexture = server->RenderText(CKTString(shown.c_str()), &style);
  if (m_pTexture == nullptr) return nullptr;
  m_glyph.width = m_pTexture->GetWidth();
  m_glyph.height = m_pTexture->GetHeight();
  const int tw = m_pTexture->GetTextureWidth();
  const int th = m_pTexture->GetTextureHeight();
  // The text fills only part of a texture that may be larger: 100 pixels of text in a 128 pixel
  // texture give 0.78125.
  m_glyph.farU = tw > 0 ? static_cast<float>(m_glyph.width) / static_cast<float>(tw) : 0.0f;
  m_glyph.farV = th > 0 ? static_cast<float>(m_glyph.height) / static_cast<float>(th) : 0.0f;
  m_glyph.originU = 0.0f;
  m_glyph.originV = 0.0f;
  return m_pTexture;
}

// Detaching comes before Release, so the object is let go without the GL name that died with the
// context. Setting the changed flag is what makes the next GetTexture render again; a line without
// a texture has nothing to redo.
void CEditTextLine::ForgetTexture() {
  if (m_pTexture == nullptr) return;
  m_pTexture->DetachTexture();
  m_pTexture->Release();
  m_pTexture = nullptr;
  m_changed = true;
}

// Measures the first n characters as one string, while IndexAtX adds up characters measured
// singly. An n outside the line is clamped to its start or end.
int CEditTextLine::XAtSize(int n, int size) const {
  n = std::clamp(n, 0, GetCount());
  return MeasureUnits(m_characters.data(), n, size);
}

// Finds the character whose span contains x and picks the nearer side, with the middle counting as
// the right side. With two characters 10 wide, x = 14 gives index 1 and x = 15 gives index 2. A
// point left of the line gives 0, and one past its end gives the last caret place.
int CEditTextLine::IndexAtX(int x) const {
  const int count = GetCount();
  const bool endsWithBreak = count > 0 && m_characters[static_cast<size_t>(count - 1)] == u'\n';
  const int last = endsWithBreak ? count - 1 : count;
  int64_t left = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t right = left + MeasureUnits(&m_characters[static_cast<size_t>(i)], 1, m_size);
    if (right > x) {
      const int index = right - x <= x - left ? i + 1 : i;
      // The caret never goes behind the line break: that is the next line's start.
      return std::min(index, last);
    }
    left = right;
  }
  return last;
}

// True when the caret place just behind a line feed is asked for. CaretPosition uses this to show
// that place at the start of the following row.
bool CEditTextLine::EndsWithNewlineAt(int index) const {
  return index > 0 && index <= GetCount() &&
         m_characters[static_cast<size_t>(index - 1)] == u'\n';
}

// ---------------------------------------------------------------- hex glyphs

CHexGlyphAtlas::CHexGlyphAtlas(int size) : m_size(size) {
  // Each offset is the sum of the widths before it, so with digits 8 wide 'A' starts at 80.
  // DrawGlyph cuts the strip by these numbers, so they rely on the digits standing side by side at
  // their measured widths. The widest digit becomes the cell width of the grid.
  int offset = 0;
  for (int i = 0; i < 16; ++i) {
    m_offsets[i] = offset;
    m_widths[i] = MeasureUnits(&kHexDigits[i], 1, size);
    offset += m_widths[i];
    m_widest = std::max(m_widest, m_widths[i]);
  }
  Render();
}

CHexGlyphAtlas::~CHexGlyphAtlas() {
  if (m_pTexture != nullptr) m_pTexture->Release();
}

void CHexGlyphAtlas::Render() {
  CFontServer* server = CurrentFontServer;
  if (server == nullptr || m_widest <= 0) return;
  TextStyle style;
  style.size = m_size;
  // No digit is wider than the widest, so sixteen times that width has room for the whole strip.
  style.boxWidth = m_widest * 16;
  style.boxHeight = m_size;
  m_pTexture = server->RenderText(CKTString(kHexDigits), &style);
}

void CHexGlyphAtlas::ForgetTexture() {
  if (m_pTexture == nullptr) return;
  m_pTexture->DetachTexture();
  m_pTexture->Release();
  m_pTexture = nullptr;
}

int CHexGlyphAtlas::GlyphWidth(int character) const {
  const int digit = HexDigitValue(character);
  return digit == 255 ? 0 : m_widths[digit];
}

void CHexGlyphAtlas::DrawGlyph(const CRenderPass* pass, const Matrix4 matrix, int alpha,
                               uint32_t color, int character) {
  const int digit = HexDigitValue(character);
  if (digit == 255) return;
  if (m_pTexture == nullptr) Render();  // again after a lost context
  CShaderText* shader = ShaderText();
  if (m_pTexture == nullptr || !m_pTexture->HasTexture() || shader == nullptr) return;
  // At least 1, so a texture without a width cannot cause a division by zero below.
  const float tw = static_cast<float>(std::max(m_pTexture->GetTextureWidth(), 1));
  CTexSubRect glyph;
  glyph.width = m_widths[digit];
  glyph.height = m_pTexture->GetTextureHeight();
  // The width and the start of the digit are both fractions of the strip: a digit 8 wide at offset
  // 80 in a 128 pixel texture gives 0.0625 and 0.625.
  glyph.farU = static_cast<float>(m_widths[digit]) / tw;
  glyph.farV = 1.0f;
  glyph.originU = static_cast<float>(m_offsets[digit]) / tw;
  glyph.originV = 0.0f;
  shader->DrawGlyphRect(pass, matrix, alpha, color, m_pTexture->GetTexture(), &glyph);
}

// ---------------------------------------------------------------- the field's lines

CEditTextLine* CSurfEditText::GetLine(int index) {
  // Returns the line at the index, creating it when the slot is empty. The field owns the objects
  // through raw pointers. Growing the list leaves null in skipped slots, and the other methods use
  // entries without a test, so lines must be requested in order from 0, as SplitLines does.
  if (index < 0) return nullptr;
  if (static_cast<size_t>(index) >= m_lines.size()) {
    m_lines.resize(static_cast<size_t>(index) + 1, nullptr);
  }
  CEditTextLine*& line = m_lines[static_cast<size_t>(index)];
  if (line == nullptr) line = new CEditTextLine();
  return line;
}

// Line breaks count as characters of their line, so the sum is the text index at which the given
// line starts. A line number past the end gives the total.
int CSurfEditText::CharsBeforeLine(int line) const {
  int before = 0;
  for (int i = 0; i < line && i < GetLineCount(); ++i) {
    before += m_lines[static_cast<size_t>(i)]->GetCount();
  }
  return before;
}

// Cuts the text into rows no wider than the server says will fit. Each unit, line breaks included,
// lands in exactly one line, and the index arithmetic in CaretPosition, IndexAtLinePoint and
// CharsBeforeLine depends on that. When everything fits, "ab\ncd\n" becomes "ab\n", "cd\n" and an
// empty line.
void CSurfEditText::SplitLines(int width) {
  const std::u16string units = Units();
  const int lineHeight = LineHeight();
  CFontServer* server = CurrentFontServer;
  int count = 0;
  size_t pos = 0;
  while (pos < units.size()) {
    size_t end = pos;
    while (end < units.size() && units[end] != u'\n' && units[end] != u'\r') ++end;
    if (end < units.size()) ++end;  // the line break belongs to its line
    const int candidate = static_cast<int>(end - pos);
    int fit = server != nullptr
                  ? server->FitText(lineHeight, units.data() + pos, candidate, width, 0, true)
                  : 0;
    // At least one unit is taken even when the box is narrower than a character or there is no
    // font server; otherwise the loop would never advance.
    fit = std::clamp(fit, 1, candidate);
    // A surrogate pair stays on one line.
    if (fit < candidate && fit > 1 && units[pos + static_cast<size_t>(fit) - 1] >= 0xD800 &&
        units[pos + static_cast<size_t>(fit) - 1] <= 0xDBFF) {
      // The fit was above 1, so the line still keeps at least one unit.
      --fit;
    }
    // Existing line objects are reused by position, which lets Set keep the texture of a line that
    // comes out the same.
    GetLine(count++)->Set(units.data() + pos, fit, lineHeight);
    pos += static_cast<size_t>(fit);
  }
  // Text ending in a line feed gets an empty last line, so the caret behind the feed has a row
  // that MoveCaretLines can reach.
  if (!units.empty() && units.back() == u'\n') GetLine(count++)->Set(u"", 0, lineHeight);
  // Surplus lines are deleted before the list shrinks, because the list holds plain pointers and
  // would not free them.
  for (size_t i = static_cast<size_t>(count); i < m_lines.size(); ++i) delete m_lines[i];
  m_lines.resize(static_cast<size_t>(count));
  // A shorter text may leave the scroll position past the end. The inner max keeps the clamp's
  // upper bound from going below 0 when there are no lines.
  m_firstLine = std::clamp(m_firstLine, 0, std::max(count - 1, 0));
}

void CSurfEditText::SplitAfterEdit() {
  if (!IsMultiLine()) return;
  const int width = BoxWidth(Layout());
  SplitLines(width);
  // Records the width the lines were cut for; DrawLines splits again only when the box width
  // differs from it.
  m_splitWidth = width;
  // Typing past the last visible row keeps the caret in view.
  MoveCaretLines(0);
}

// Walks the lines, reducing the index to one within the line. At a soft wrap the caret stays at
// the end of the upper row, but behind a line feed it goes to the start of the next: index 3 in
// "abc", "de" is on row 0, index 4 in "abc\n", "de" is on row 1. The y counts from the first
// visible line, so it is negative for lines scrolled off the top.
void CSurfEditText::CaretPosition(int index, int* x, int* y) {
  const int lineHeight = LineHeight();
  int64_t top = -int64_t{m_firstLine} * lineHeight;
  for (CEditTextLine* line : m_lines) {
    if (index <= line->GetCount()) {
      if (line->EndsWithNewlineAt(index)) {
        *x = 0;
        *y = static_cast<int>(top + lineHeight);
      } else {
        *x = line->XAtSize(index, lineHeight);
        *y = static_cast<int>(top);
      }
      return;
    }
    index -= line->GetCount();
    top += lineHeight;
  }
  *x = 0;
  *y = static_cast<int>(top);
}

int CSurfEditText::IndexAtLinePoint(int x, int y) {
  if (m_lines.empty()) return 0;
  const int64_t lineHeight = LineHeight();
  const int64_t at = int64_t{y} + int64_t{m_firstLine} * lineHeight;
  int before = 0;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    const int64_t top = static_cast<int64_t>(i) * lineHeight;
    // Both edges are included and the first match wins, so a point exactly on a boundary belongs
    // to the upper line.
    if (at >= top && at <= top + lineHeight) return before + m_lines[i]->IndexAtX(x);
    before += m_lines[i]->GetCount();
  }
  return m_text.GetLength();
}

// Moves the caret by whole lines, keeping its pixel column, and scrolls so that the target line is
// visible. A target outside the text changes nothing. With a delta of 0 it only scrolls, leaving
// the caret and the selection alone.
void CSurfEditText::MoveCaretLines(int delta) {
  const int lineHeight = LineHeight();
  // Without a line height no line can be found or scrolled to.
  if (m_lines.empty() || lineHeight <= 0) return;
  int caretX = 0;
  int caretY = 0;
  CaretPosition(m_caret, &caretX, &caretY);
  const int target = m_firstLine + caretY / lineHeight + delta;
  if (target < 0 || target >= GetLineCount()) return;
  const int visible = std::max(GetRect(Layout()).height / lineHeight, 1);
  m_firstLine = std::min(m_firstLine, target);
  // Scrolls down just far enough to make the target the last visible row: target 7 with 3 visible
  // rows gives a first line of at least 5.
  if (target >= visible) m_firstLine = std::max(m_firstLine, target - visible + 1);
  if (delta == 0) return;
  // Caret and anchor move together, which drops the selection. IndexAtX keeps the new caret in
  // front of a line feed that ends the target line.
  m_caret = m_anchor =
      CharsBeforeLine(target) + m_lines[static_cast<size_t>(target)]->IndexAtX(caretX);
  ClampIndexes();
  UpdateCaret(Layout());
  Invalidate();
}

// Scrolls one line per call whatever the size of the delta, and returns 1 only when the view
// moved. The caret index is not changed, only its place on screen.
int CSurfEditText::OnMouseWheel(int layout, int /*x*/, int /*y*/, int delta) {
  const int lineHeight = LineHeight();
  if (!IsMultiLine() || lineHeight <= 0) return 0;
  const int visible = std::max(GetRect(layout & 1).height / lineHeight, 1);
  const int count = GetLineCount();
  if (count < visible) return 0;
  // This is the sign bit of a 16-bit value, so a negative delta such as -120 (0xFF88) scrolls
  // towards the end. With 10 lines and 4 visible, the first line stops at 6.
  if ((delta & 0x8000) != 0) {
    if (m_firstLine >= count - visible) return 0;
    ++m_firstLine;
  } else {
    if (m_firstLine <= 0) return 0;
    --m_firstLine;
  }
  UpdateCaret(layout);
  Invalidate();
  return 1;
}

void CSurfEditText::GetGridMetrics(GridMetrics* out, int layout) {
  *out = GridMetrics();
  // The cell size comes from the atlas, so before DrawGrid has built it the metrics keep their
  // defaults.
  if (m_pAtlas == nullptr) return;
  const CKTRect r = GetRect(layout & 1);
  out->boxWidth = r.width;
  out->boxHeight = r.height;
  out->cellWidth = m_pAtlas->GetWidest();
  out->groupLength = (m_style & EditStyle::kHexGrid) != 0       ? 5
                     : (m_style & EditStyle::kHexGridWide) != 0 ? 3
                                                                : 2;
  out->groupWidth = out->groupLength * out->cellWidth;
  const int lineHeight = LineHeight();
  // A zero-width atlas or a zero line height gives no cells: nothing is typed or drawn.
  if (out->groupWidth <= 0 || lineHeight <= 0) return;
  // Only whole groups go into a row, but at least one even in a narrow box. A box 200 wide with
  // cells of 8 and groups of 3 holds 200 / 24 = 8 groups, or 24 cells.
  out->groupsPerRow = std::max(r.width / out->groupWidth, 1);
  out->cellsPerRow = out->groupsPerRow * out->groupLength;
  out->rows = std::max(r.height / lineHeight, 1);
}

// ---------------------------------------------------------------- drawing

void CSurfEditText::DrawCell(int x, int y, int width, int height, uint32_t color, int alpha,
                             const Matrix4 matrix, CRenderPass* pass) {
  CShaderFill* fill = ShaderFill();
  // Callers may pass an empty span: in DrawGrid a selection that ends at the first cell of a row
  // gives that row a width of 0.
  if (fill == nullptr || width <= 0 || height <= 0) return;
  fill->DrawRect(pass, ComputeLayoutMatrixAt(matrix, pass, x, y), alpha, width, height, color,
                 GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void CSurfEditText::DrawLines(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                              CRenderPass* pass) {
  const int layout = pass->layout & 1;
  const CKTRect r = GetRect(layout);
  // The lines must match the current width before any caret position is taken from them below.
  if (r.width != m_splitWidth) {
    SplitLines(r.width);
    m_splitWidth = r.width;
  }
  const int lineHeight = LineHeight();
  if (lineHeight <= 0) return;
  // A row is shown when it fits the box whole; the first one always.
  const auto rowShown = [&](int64_t top) { return top >= 0 && top <= r.height - lineHeight; };
  // The highlight is drawn before the text so that the glyphs lie on top of it.
  if (m_caret != m_anchor) {
    const int s = std::min(m_caret, m_anchor);
    const int e = std::max(m_caret, m_anchor);
    int sx = 0, sy = 0, ex = 0, ey = 0;
    CaretPosition(s, &sx, &sy);
    CaretPosition(e, &ex, &ey);
    // CaretPosition counts rows from the first visible line; adding that line turns them back into
    // indexes of the line list.
    const int firstSelected = m_firstLine + sy / lineHeight;
    const int lastSelected = m_firstLine + ey / lineHeight;
    int before = 0;
    for (int i = 0; i <= lastSelected && i < GetLineCount(); ++i) {
      const CEditTextLine* line = m_lines[static_cast<size_t>(i)];
      const int si = s - before;
      const int ei = e - before;
      before += line->GetCount();
      if (i < firstSelected) continue;
      const int from = i == firstSelected ? line->XAt(si) : 0;
      const int to = i == lastSelected ? line->XAt(ei) : line->XAt(line->GetCount());
      const int64_t top = int64_t{i - m_firstLine} * lineHeight;
      if (rowShown(top) && to > from) {
        DrawCell(from, static_cast<int>(top), to - from, lineHeight, kSelectionColor, alpha,
                 matrix, pass);
      }
    }
  }
  CShaderText* shader = ShaderText();
  const uint32_t color = ApplyTint(pass, m_color);
  for (int i = m_firstLine, row = 0; i < GetLineCount(); ++i, ++row) {
    const int64_t top = int64_t{row} * lineHeight;
    // Tops only increase, so the first row that does not fit ends the loop: in a box 50 high with
    // lines of 20, tops 0 and 20 are drawn and 40 is not.
    if (row > 0 && !rowShown(top)) break;
    CEditTextLine* line = m_lines[static_cast<size_t>(i)];
    CGLDIB* texture = line->GetTexture();
    // An empty line has no texture, yet the lines below it must still be drawn, so this skips and
    // does not stop.
    if (texture == nullptr || !texture->HasTexture() || shader == nullptr) continue;
    shader->DrawGlyphRect(pass, ComputeLayoutMatrixAt(matrix, pass, 0, static_cast<int>(top)),
                          alpha, color, texture->GetTexture(), &line->GetGlyphRect());
  }
}

void CSurfEditText::DrawGrid(int alpha, const Matrix4 matrix, CRenderPass* pass) {
  // Built once, at the layout-0 size of the first draw.
  if (m_pAtlas == nullptr) m_pAtlas = new CHexGlyphAtlas(LineHeight());
  const int layout = pass->layout & 1;
  GridMetrics m;
  GetGridMetrics(&m, layout);
  const int lineHeight = LineHeight();
  if (m.cellsPerRow <= 0 || m.rows <= 0 || lineHeight <= 0) return;
  const std::u16string shown = Shown(m_firstVisible, m_text.GetLength());
  if (m_caret != m_anchor) {
    const int s = std::min(m_caret, m_anchor);
    const int e = std::max(m_caret, m_anchor);
    // The selection is split into rows by division: with 24 cells a row, 20 to 50 covers cells
    // 20..23 of row 0, all of row 1 and cells 0 and 1 of row 2. Rows below the box are cut off.
    const int firstRow = s / m.cellsPerRow;
    const int lastRow = std::min(e / m.cellsPerRow, m.rows - 1);
    for (int row = firstRow; row <= lastRow; ++row) {
      const int start = row == firstRow ? s % m.cellsPerRow : 0;
      // A row the selection runs past is highlighted to its last cell.
      const int end = row == e / m.cellsPerRow ? e % m.cellsPerRow : m.cellsPerRow;
      DrawCell(start * m.cellWidth, row * lineHeight, (end - start) * m.cellWidth, lineHeight,
               kSelectionColor, alpha, matrix, pass);
    }
  }
  const uint32_t color = ApplyTint(pass, m_color);
  for (size_t i = 0; i < shown.size(); ++i) {
    const int row = static_cast<int>(i) / m.cellsPerRow;
    if (row >= m.rows) break;
    const int column = static_cast<int>(i) % m.cellsPerRow;
    const int c = shown[i];
    // Narrow digits are centred in their cell: a glyph 6 wide in a cell of 10 starts 2 pixels in.
    const int x = column * m.cellWidth + (m.cellWidth - m_pAtlas->GlyphWidth(c)) / 2;
    // Other characters leave their cell blank but still occupy it, so the digits after them keep
    // their columns.
    if (HexDigitValue(c) == 255) continue;
    m_pAtlas->DrawGlyph(pass, ComputeLayoutMatrixAt(matrix, pass, x, row * lineHeight), alpha,
                        color, c);
  }
}

// The textures are forgotten, but the lines and the measured digit widths stay. GetTexture and
// DrawGlyph render again when next drawn, so no new split is needed.
int CSurfEditText::OnGLContextLost() {
  for (CEditTextLine* line : m_lines) line->ForgetTexture();
  if (m_pAtlas != nullptr) m_pAtlas->ForgetTexture();
  return CSurfText::OnGLContextLost();
}
