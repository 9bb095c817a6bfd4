/*
 * Measures, wraps, cuts and draws text through one rasterizer, which has a single height and face
 * selected at a time. Each path to a width therefore goes through SelectFont first. RenderText
 * runs RenderToBlock, which wraps or shortens the text by layout mode, measures the result and
 * draws it line by line into a coverage block for MakeTextDIB to upload. BuildGlyphAtlas instead
 * selects face 1 and packs single characters into a 16 x 16 grid; the text methods select face 0.
 */
#include "windows_fontserver.h"

#include <algorithm>

#include "gl_es.h"
#include "ktreport.h"
#include "ktstring_units.h"
#include "text_texture.h"

namespace {

std::u16string ToU16(const CKTString& text) {
  return ToUnits(text);
}

// Adding 3 and clearing the two low bits gives the next multiple of 4: 13 becomes 16, and 16 stays
// 16.
int64_t RoundUp4(int64_t value) { return (value + 3) & ~int64_t(3); }

// A text texture larger than this is damage, not text: refused before allocating.
constexpr int64_t kMaxTextPixels = int64_t(64) * 1024 * 1024;

}  // namespace

CTextAtlas::~CTextAtlas() { texture_ = DeleteTextTextureNow(texture_); }

void CWindowsFontServer::SelectFont(int32_t height, int32_t face) {
  // selected_ is needed because height and face both start at 0: without it, a first request for
  // exactly those values would return before the rasterizer was given a font.
  if (selected_ && height == fontHeight_ && face == faceIndex_) return;
  fontHeight_ = height;
  faceIndex_ = face;
  selected_ = true;
  rasterizer_.Select(height, face);
}

int32_t CWindowsFontServer::LineWidth(const char16_t* text, int32_t count) {
  return rasterizer_.MeasureLine(text, count);
}

void CWindowsFontServer::MeasureText(TextExtent* out, int32_t size, int32_t, const char16_t* text,
                                     int32_t count, int32_t, int32_t, float scale) {
  *out = TextExtent();
  // The negated test also turns a NaN scale into 1, along with zero and negatives; the scale is a
  // divisor below.
  if (!(scale > 0.0f)) scale = 1.0f;
  // Text is measured at the scaled height and the result divided back: size 12 at scale 2 measures
  // at 24, and a widest line of 51 comes out as 25.
  SelectFont(int32_t(size * scale), 0);
  if (text == nullptr || count <= 0 || !rasterizer_.IsReady()) return;
  // Units past kMaxMeasured count neither toward the widest line nor toward the height.
  count = std::min(count, kMaxMeasured);
  int32_t widest = 0;
  int32_t lines = 0;
  int32_t begin = 0;
  // The loop runs on to i == count so that the last line is closed without an LF. That case is
  // tested first, so text[count] is not read. "ab" followed by an LF counts as two lines, the
  // second one empty.
  for (int32_t i = 0; i <= count; ++i) {
    if (i == count || text[i] == u'\n') {
      widest = std::max(widest, LineWidth(text + begin, i - begin));
      ++lines;
      begin = i + 1;
    }
  }
  const int32_t height = lines * rasterizer_.LineHeight();
  out->width = int32_t(widest / scale);
  out->height = int32_t(height / scale);
  out->baseline = int32_t(height / (2 * scale));
}

void CWindowsFontServer::MeasureString(TextExtent* out, int32_t size, int32_t secondarySize,
                                       const CKTString& text, int32_t reserved, int32_t flags,
                                       float scale) {
  const std::u16string wide = ToU16(text);
  MeasureText(out, size, secondarySize, wide.data(), int32_t(wide.size()), reserved, flags, scale);
}

int32_t CWindowsFontServer::MeasureWidthBelow(int32_t size, const CKTString& text, int32_t limit) {
  // MeasureText's widest line, stopped once it reaches the limit: the widths of the
  // lines only grow along the text.
  const std::u16string wide = ToU16(text);
  SelectFont(int32_t(size * 1.0f), 0);
  const int32_t count = std::min(int32_t(wide.size()), kMaxMeasured);
  if (count <= 0 || !rasterizer_.IsReady()) return 0;
  int32_t widest = 0;
  int32_t line = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (wide[size_t(i)] == u'\n') {
      widest = std::max(widest, line);
      line = 0;
      continue;
    }
    line += rasterizer_.Advance(wide[size_t(i)]);
    // A result below the limit is the full width; one at or above it only tells that the limit was
    // reached. Three advances of 7 with limit 10 give 14, not 21. The trip through float matches
    // MeasureText's division by a scale of 1.
    if (int32_t(float(std::max(widest, line))) >= limit) break;
  }
  return int32_t(float(std::max(widest, line)));
}

// Indices are taken as font heights. False can also mean that the question was too large to check.
// Each verdict is kept in codeGrows_ and covers heights 1 to 255, so it serves later calls with
// another range as well.
bool CWindowsFontServer::WidthsGrowWithSize(const CKTString& text, int32_t fromIndex,
                                            int32_t toIndex) {
  // Heights of one byte are checked, and at most 64 characters not checked before.
  constexpr int32_t kCheckedHeights = 255;
  constexpr size_t kNewCodesChecked = 64;
  fromIndex = std::max(fromIndex, 1);
  if (toIndex > kCheckedHeights) return false;
  if (toIndex <= fromIndex) return true;
  const std::u16string wide = ToU16(text);
  const size_t count = std::min(wide.size(), size_t(kMaxMeasured));
  std::vector<bool> seen(0x10000, false);
  std::vector<char16_t> fresh;
  for (size_t i = 0; i < count; ++i) {
    const char16_t c = wide[i];
    if (c == u'\n' || seen[c]) continue;
    seen[c] = true;
    const auto known = codeGrows_.find(c);
    if (known != codeGrows_.end()) {
      if (!known->second) return false;
    } else {
      fresh.push_back(c);
      // Giving up here stores no verdict, so the same text is refused again until other texts have
      // made some of its characters known.
      if (fresh.size() > kNewCodesChecked) return false;
    }
  }
  if (fresh.empty()) return true;
  std::vector<int> previous(fresh.size(), 0);
  std::vector<bool> grows(fresh.size(), true);
  // Heights form the outer loop so that each font is selected once for all the fresh characters;
  // the other nesting could need 64 times as many selections. A height that is not ready counts as
  // advance 0, which marks a character as shrinking if it had a width before.
  for (int32_t height = 1; height <= kCheckedHeights; ++height) {
    SelectFont(height, 0);
    const bool ready = rasterizer_.IsReady();
    for (size_t j = 0; j < fresh.size(); ++j) {
      const int advance = ready ? rasterizer_.Advance(fresh[j]) : 0;
      if (advance < previous[j]) grows[j] = false;
      previous[j] = advance;
    }
  }
  bool all = true;
  for (size_t j = 0; j < fresh.size(); ++j) {
    codeGrows_[fresh[j]] = grows[j];
    all = all && grows[j];
  }
  return all;
}

int32_t CWindowsFontServer::FitText(int32_t size, const char16_t* text, int32_t count, int32_t width,
                                    int32_t, bool) {
  if (text == nullptr || count < 1) return count;
  SelectFont(size, 0);
  // Prefix widths only grow, so the estimate-and-adjust search ends on the longest prefix
  // that fits: found here in one pass that stops at the first character past the width.
  int64_t sum = 0;
  // The character that passes the width is left out: advances of 5 with width 12 reach 15 at n =
  // 2, so 2 is returned. An LF gets no special handling here and adds its advance like other
  // characters.
  for (int32_t n = 0; n < count; ++n) {
    sum += rasterizer_.Advance(text[n]);
    if (sum > width) return n;
  }
  return count;
}

int32_t CWindowsFontServer::FitTextWidth(int32_t size, const std::u16string& text, int32_t width) {
  if (text.empty()) {
    ReportAssertion("windows_fontserver", 625, 1);
    return 0;
  }
  const int32_t length = int32_t(text.size());
  int32_t n = FitText(size, text.data(), length, width, 0, false);
  if (n == length) return n;
  // A cut inside a word moves back to the last space. If 12 characters of "hello big world" fit,
  // the cut falls before "r" and returns to 9, leaving "hello big". The search stops at index 1,
  // so a leading space cannot make the result 0, and a word without a space before it is split
  // where it stops fitting.
  if (n > 0 && n < length && text[size_t(n)] != u' ') {
    for (int32_t k = n - 1; k >= 1; --k) {
      if (text[size_t(k)] == u' ') {
        n = k;
        break;
      }
    }
  }
  return n;
}

std::u16string CWindowsFontServer::WrapText(int32_t size, const std::u16string& text, int32_t width,
                                            int32_t* lineLimit) {
  std::u16string result;
  size_t at = 0;
  int32_t lines = text.empty() ? 0 : 1;
  const int32_t limit = lineLimit != nullptr ? *lineLimit : 0;
  while (at < text.size()) {
    // The cap bounds the copy made for each line; a longer run that would still fit is broken at
    // 4096 units.
    const std::u16string rest = text.substr(at, std::min<size_t>(text.size() - at, 4096));
    const int32_t n = FitTextWidth(size, rest, width);
    // When not even one character fits, at would stop advancing and the loop would never end; the
    // remaining text is dropped instead.
    if (n <= 0) break;
    if (!result.empty() || at > 0) result.push_back(u'\n');
    result.append(text, at, size_t(n));
    at += size_t(n);
    while (at < text.size() && text[at] == u' ') ++at;
    if (at < text.size()) {
      // A line is counted only when text remains after the skipped spaces, so trailing spaces do
      // not open one. Past the limit the count steps back and the remaining text is dropped. A
      // limit of 0 means no limit.
      ++lines;
      if (limit > 0 && lines > limit) {
        lines = limit;
        break;
      }
    }
  }
  if (lineLimit != nullptr) *lineLimit = lines;
  return result;
}

void CWindowsFontServer::AddEllipsis(int32_t size, std::u16string* text, int32_t* length, int32_t width) {
  SelectFont(size, 0);
  const int32_t dots = LineWidth(u"...", 3);
  if (*length < 4 || LineWidth(text->data(), *length) <= width) return;
  // With 10-wide letters, dots of 12 and width 50, six letters shrink until they fit in 38: three
  // remain and the new length is 6. If the dots alone exceed the width, n reaches 0 and just the
  // dots are left.
  int32_t n = *length;
  while (n > 0 && LineWidth(text->data(), n) > width - dots) --n;
  text->resize(size_t(n));
  text->append(u"...");
  *length = n + 3;
}

int32_t CWindowsFontServer::CountLines(int32_t size, int32_t, int32_t width, int32_t maxLines,
                                       const CKTString& text) {
  const std::u16string wide = ToU16(text);
  if (maxLines < 2 || width == 0 || wide.empty()) return 1;
  // WrapText reads this as its limit and overwrites it with the number of lines it made.
  int32_t lines = maxLines;
  WrapText(size, wide, width, &lines);
  return std::max(1, std::min(lines, maxLines));
}

bool CWindowsFontServer::RenderToBlock(const CKTString& source, TextStyle* style, Block* block) {
  SelectFont(style->size, 0);
  std::u16string text = ToU16(source);
  if (style->layoutMode == 1) {
    int32_t limit = style->maxLines != 0 ? style->maxLines : 100;
    // Only whole lines that fit the box are kept: a box height of 50 at size 16 allows 3.
    if (style->size != 0) limit = std::min(limit, style->boxHeight / style->size);
    // A box lower than one line would give 0, which WrapText takes as no limit at all.
    limit = std::max(limit, 1);
    text = WrapText(style->size, text, style->boxWidth, &limit);
  } else if (style->layoutMode != 6) {
    TextExtent measured;
    MeasureText(&measured, style->size, 0, text.data(), int32_t(text.size()), 1, 0, 1.0f);
    int32_t length = int32_t(text.size());
    AddEllipsis(style->size, &text, &length, style->boxWidth);
    // Reports the width of the uncut text back through the style. This has to come after
    // AddEllipsis, which still needs the caller's box width.
    style->boxWidth = measured.width;
  }
  if (text.empty()) return false;
  TextExtent extent;
  MeasureText(&extent, style->size, 0, text.data(), int32_t(text.size()), 1, 0, 1.0f);
  if (extent.width < 1 || extent.height <= 0) return false;
  const int64_t W = RoundUp4(extent.width);
  const int64_t H = RoundUp4(extent.height);
  // The product is formed in 64 bits, so large extents cannot wrap around and slip under the
  // limit.
  if (W * H > kMaxTextPixels) {
    LogError("WARN: text of %lldx%lld pixels not drawn", (long long)W, (long long)H);
    return false;
  }
  block->width = extent.width;
  block->height = extent.height;
  block->textureWidth = int32_t(W);
  block->textureHeight = int32_t(H);
  block->pixels.assign(size_t(W * H), 0);
  const int32_t lineHeight = rasterizer_.LineHeight();
  int32_t top = 0;
  size_t begin = 0;
  for (size_t i = 0; i <= text.size() && top < H; ++i) {
    if (i == text.size() || text[i] == u'\n') {
      rasterizer_.DrawLine(text.data() + begin, int32_t(i - begin), block->pixels.data(), int32_t(W),
                           int32_t(W), int32_t(H), 0, top);
      top += lineHeight;
      begin = i + 1;
    }
  }
  // Underlines the block with one full row, second from the bottom of the text. It spans the
  // texture width, padding included: 16 bytes for a text 13 wide.
  if ((style->optionsB & 0x2) != 0 && extent.height - 2 >= 0) {
    std::fill_n(block->pixels.begin() + (extent.height - 2) * W, size_t(W), uint8_t(255));
  }
  return true;
}

CGLDIB* CWindowsFontServer::RenderText(const CKTString& text, TextStyle* style) {
  if (style == nullptr) return nullptr;
  Block block;
  if (!RenderToBlock(text, style, &block)) return nullptr;
  return MakeTextDIB(block.pixels.data(), block.width, block.height, block.textureWidth,
                     block.textureHeight, false, CGLDIB::kFlagAlpha, block.height / 2);
}

// The atlas starts with one reference, which belongs to the caller; null means that the font, its
// cell size or the texture was not available.
CTextAtlas* CWindowsFontServer::BuildGlyphAtlas(int32_t height) {
  SelectFont(height, 1);
  if (!rasterizer_.IsReady()) return nullptr;
  const int32_t cellWidth = LineWidth(u"ABCD", 4) / 4;
  const int32_t lineHeight = rasterizer_.LineHeight();
  if (cellWidth <= 0 || lineHeight <= 0) return nullptr;
  // The line is ascent plus descent rounded apart, and at some heights the low rows of "_"
  // and the descenders lie below it: the cell reaches down to the lowest inked row.
  const int32_t probeRows = lineHeight * 2;
  std::vector<uint8_t> probe(size_t(cellWidth) * size_t(probeRows));
  int32_t cellHeight = lineHeight;
  for (int code = 33; code <= 255; ++code) {
    const char16_t character = char16_t(code);
    std::fill(probe.begin(), probe.end(), uint8_t{0});
    rasterizer_.DrawLine(&character, 1, probe.data(), cellWidth, cellWidth, probeRows, 0, 0);
    // Rows are scanned upward from the bottom and only down to the current cell height, so the
    // cell can grow but not shrink. With a line height of 18, ink in row 18 makes the cell 19 rows
    // high.
    for (int32_t r = probeRows - 1; r >= cellHeight; --r) {
      if (std::any_of(probe.begin() + r * cellWidth, probe.begin() + (r + 1) * cellWidth,
                      [](uint8_t v) { return v != 0; })) {
        cellHeight = r + 1;
        break;
      }
    }
  }
  const int32_t width = cellWidth * 16;
  const int32_t rows = cellHeight * 16;
  std::vector<uint8_t> pixels(size_t(width) * size_t(rows), 0);
  for (int code = 33; code <= 255; ++code) {
    const char16_t character = char16_t(code);
    // The low four bits choose the column and the rest the row: "A" is 65, so column 1 and row 4.
    // Cells of 8 x 19 put it at x = 8, y = 76. Codes 0 to 32 are not drawn and their cells stay
    // blank.
    const int32_t x = (code & 15) * cellWidth;
    const int32_t y = (code / 16) * cellHeight;
    // Each glyph is clipped to its own cell, as drawing into the cell's rectangle does.
    std::vector<uint8_t> cell(size_t(cellWidth) * size_t(cellHeight), 0);
    rasterizer_.DrawLine(&character, 1, cell.data(), cellWidth, cellWidth, cellHeight, 0, 0);
    for (int32_t r = 0; r < cellHeight; ++r) {
      std::copy_n(cell.begin() + r * cellWidth, cellWidth, pixels.begin() + (y + r) * width + x);
    }
  }
  const int texture = CreateTextTexture(pixels.data(), width, rows, false);
  if (texture < 0) return nullptr;
  return new CTextAtlas(texture, height, cellWidth, cellHeight);
}
