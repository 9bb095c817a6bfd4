/*
 * Loads bitmap fonts from a packed file and uses them to measure, cut, wrap and draw text into
 * 8-bit alpha blocks. LoadPack reads the file, and ParseFontPack checks and inflates it into one
 * CKTFont per record, appended to the shared list fonts_. The server's calls pick a font from that
 * list by pixel size and hand the work to it, so until a pack is loaded they fall back to zeros,
 * nulls or the base class. To draw, a font fits the text to the style's box, measures it again,
 * sizes a texture, fills it glyph by glyph and wraps it as a CGLDIB.
 */
#include "ktfontserver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ezzlib.h"
#include "gl_es.h"
#include "ktfile.h"
#include "ktreport.h"
#include "ktstring_units.h"
#include "program_variant.h"
#include "text_texture.h"
#include "windows_fontserver.h"

namespace {

// Each glyph has one little-endian word: the low byte is its advance in pixels, the upper 24 bits
// its offset into the bitmap.
constexpr size_t kGlyphTableBytes = size_t(CKTFont::kGlyphCount) * 4;
// Size, mode, width, height and the glyph table precede the bitmap in a record.
constexpr uint64_t kRecordFixedBytes = 16 + kGlyphTableBytes;
// Glyph cells are pixel-size rows high and textures are at most this tall: larger sizes
// are not fonts but damage.
constexpr uint32_t kMaxPixelSize = 4096;

// Built byte by byte, so p needs no alignment and the host's byte order does not matter. The
// caller must have checked that four bytes are there.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CR and LF each count as a break, so a CR LF pair is two. Measure, by contrast, starts a new line
// at LF alone.
bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

const char16_t kDots[] = u"...";

}  // namespace

// Copies the bitmap, so the record it came from may be freed afterwards. The caller must already
// have checked that the glyph table and width times height bitmap bytes are readable. Each table
// entry is tested here once, which is what lets the drawing code use offsets without testing them
// again.
CKTFont::CKTFont(int32_t pixelSize, int32_t mode, int32_t bitmapWidth, int32_t bitmapHeight,
                 const uint8_t* glyphTable, const uint8_t* bitmap)
    : pixelSize_(pixelSize),
      glyphs_(kGlyphCount),
      bitmap_(bitmap, bitmap + size_t(bitmapWidth) * size_t(bitmapHeight)),
      bitmapWidth_(bitmapWidth),
      bitmapHeight_(bitmapHeight),
      mode_(mode) {
  const uint64_t bitmapBytes = uint64_t(bitmapWidth) * uint64_t(bitmapHeight);
  int refused = 0;
  for (int code = 0; code < kGlyphCount; ++code) {
    uint32_t entry = GetU32(glyphTable + size_t(code) * 4);
    const uint64_t advance = entry & 0xFF;
    const uint64_t offset = entry >> 8;
    // In a strip, bitmapWidth counts bytes and a byte holds four pixels, so an advance of 10 needs
    // (10 + 3) / 4 = 3 bytes from its offset to the end of the row.
    if (advance != 0) {
      // A run stream must at least start inside the bitmap; a strip glyph's bytes must
      // stay inside one row.
      const bool fits = mode == kModeRunLength ? offset < bitmapBytes
                                               : offset + (advance + 3) / 4 <= uint64_t(bitmapWidth);
      if (!fits) {
        // Clearing the whole word also clears the advance, and DrawGlyphs skips entries whose
        // advance is 0.
        entry = 0;
        ++refused;
      }
    }
    glyphs_[code] = entry;
  }
  if (refused > 0) {
    LogError("WARN: font pack size %d: %d glyphs lie outside the bitmap, treated as absent",
             pixelSize, refused);
  }
}

// Gives the widest line and the line count times the pixel size. An empty text still counts as one
// line: width 0, height one pixel size. The sums are 64-bit and clamped at the end, so a very long
// text cannot wrap to a negative width.
void CKTFont::Measure(const char16_t* text, int count, int32_t* width, int32_t* height) const {
  int lines = 1;
  int64_t line = 0;
  int64_t widest = 0;
  for (int i = 0; i < count; ++i) {
    if (text[i] == u'\n') {
      if (line > widest) widest = line;
      line = 0;
      ++lines;
    }
    // Reached for the line feed too: whatever advance the table gives it counts towards the line
    // it starts. MeasurePrefixes does the same, and the two must stay in step.
    line += Advance(text[i]);
  }
  if (line > widest) widest = line;
  *width = int32_t(widest > INT32_MAX ? INT32_MAX : widest);
  *height = int32_t(int64_t(lines) * pixelSize_ > INT32_MAX ? INT32_MAX : lines * pixelSize_);
}

// Returns how many leading characters fit in width, or count when they all do. The sum does not
// restart at a line break; with stopAtLineBreak set, the break's own index is returned instead. A
// negative width gives 0, which callers rely on when the box is narrower than the dots.
int CKTFont::FitText(const char16_t* text, int count, int width, int backOffLimit,
                     bool stopAtLineBreak) const {
  int64_t sum = 0;
  int k = count;
  for (int i = 0; i <= count; ++i) {
    // Tested before text[i] is read, so the element at count is never touched.
    if (i == count) return count;
    if (stopAtLineBreak && IsBreak(text[i])) return i;
    sum += Advance(text[i]);
    if (sum > width) {
      k = i;
      break;
    }
  }
  // Looks back over at most backOffLimit characters for a place to break, and never returns 0 from
  // here. With 10-pixel glyphs, "ab cd" in 45 pixels overflows at index 4; going back finds the
  // space at index 2, so 2 is returned and the space itself is left out. A limit of 0 cuts at the
  // exact character.
  for (int j = k - 1, looked = 0; j >= 1 && looked < backOffLimit; --j, ++looked) {
    const char16_t c = text[j];
    if (c == u' ' || c == u'/' || c == u'-' || c == u',') return j;
  }
  return k;
}

// Decodes one glyph cell, advance pixels wide and pixelSize_ rows high, from a stream of runs that
// continue across row ends. Pixels outside the buffer are skipped but still counted, otherwise the
// rest of the glyph would shift.
void CKTFont::DrawRunLength(uint32_t offset, int advance, uint8_t* buffer, int pitch, int width,
                            int rows, int x, int y) const {
  const int64_t cellPixels = int64_t(advance) * pixelSize_;
  int64_t pixel = 0;
  int column = 0;
  int row = 0;
  size_t read = offset;
  // The stream ends at the cell's last pixel or the bitmap's end, whichever comes first.
  while (pixel < cellPixels && read < bitmap_.size()) {
    const uint8_t run = bitmap_[read++];
    // The high four bits hold the run length less one, the low four the level in eighths. Byte
    // 0x38 is 4 pixels at 8 * 255 >> 3 = 255.
    int length = (run >> 4) + 1;
    const uint8_t level = uint8_t(((run & 0x0F) * 255) >> 3);
    while (length > 0 && pixel < cellPixels) {
      // A run is split where the row ends: with advance 5 and column 3, a run of 4 puts 2 pixels
      // in this row and 2 in the next.
      const int span = std::min(length, advance - column);
      const int py = y + row;
      if (py >= 0 && py < rows) {
        const int begin = std::max(x + column, 0);
        const int end = std::min(x + column + span, width);
        if (begin < end) std::memset(buffer + int64_t(py) * pitch + begin, level, size_t(end - begin));
      }
      length -= span;
      pixel += span;
      column += span;
      if (column == advance) {
        column = 0;
        ++row;
      }
    }
  }
}

// Draws one row of a glyph from the strip, where glyphs lie side by side and offset is a byte
// position within each row. Rows below the bitmap's height are left as they are in the target.
void CKTFont::DrawStripRow(uint32_t offset, int advance, int row, uint8_t* target, int width,
                           int x) const {
  if (row >= bitmapHeight_) return;
  const uint8_t* source = bitmap_.data() + size_t(row) * size_t(bitmapWidth_) + offset;
  static const uint8_t kLevels[4] = {0, 85, 170, 255};
  for (int p = 0; p < advance; ++p) {
    const int px = x + p;
    if (px < 0 || px >= width) continue;
    // Two bits per pixel, lowest bits first: pixel 5 is in byte 1, shifted right by 2.
    target[px] = kLevels[(source[p >> 2] >> ((p & 3) * 2)) & 3];
  }
}

// Draws one line with no handling of breaks, so callers split the text first. Output is clipped to
// width and rows, and the pen is 64-bit so that long texts cannot overflow it before it passes the
// right edge.
void CKTFont::DrawGlyphs(const char16_t* text, int count, uint8_t* buffer, int pitch, int width,
                         int rows, int x, int y) const {
  // A run stream can only be decoded from its start, so these glyphs are drawn whole, one after
  // another. Any other mode is read as a strip and drawn row by row across the text.
  if (mode_ == kModeRunLength) {
    int64_t pen = x;
    for (int i = 0; i < count && pen < width; ++i) {
      const uint32_t entry = GetGlyph(text[i]);
      const int advance = int(entry & 0xFF);
      if (advance == 0) continue;
      DrawRunLength(entry >> 8, advance, buffer, pitch, width, rows, int(pen), y);
      pen += advance;
    }
    return;
  }
  for (int row = 0; row < pixelSize_; ++row) {
    const int py = y + row;
    if (py < 0 || py >= rows) continue;
    uint8_t* target = buffer + int64_t(py) * pitch;
    int64_t pen = x;
    for (int i = 0; i < count && pen < width; ++i) {
      const uint32_t entry = GetGlyph(text[i]);
      const int advance = int(entry & 0xFF);
      if (advance == 0) continue;
      DrawStripRow(entry >> 8, advance, row, target, width, int(pen));
      pen += advance;
    }
  }
}

// Fits the text to the style's box and draws it into block. Text is altered only when its widest
// line exceeds boxWidth: layout mode 1 with more than one line wraps, anything else is cut to end
// in dots. False means nothing to draw or too large a texture, and block is then untouched.
bool CKTFont::RenderToBlock(const CKTString& source, TextStyle* style, Block* block) const {
  std::u16string text = ToUnits(source);
  int32_t width = 0;
  int32_t height = 0;
  Measure(text.data(), int(text.size()), &width, &height);
  if (style->boxWidth < width) {
    int32_t dotsWidth = 0;
    int32_t dotsHeight = 0;
    Measure(kDots, 3, &dotsWidth, &dotsHeight);
    // The unsigned comparison makes a negative maxLines practically unlimited, while 0 and 1 take
    // the single cut below.
    if (style->layoutMode == 1 && uint32_t(style->maxLines) > 1) {
      std::u16string wrapped;
      size_t p = 0;
      uint32_t lines = 1;
      while (p < text.size()) {
        const int rest = int(text.size() - p);
        int k = FitText(text.data() + p, rest, style->boxWidth, 8, true);
        // FitText stops at a break, so getting the full rest back means it fits and holds no
        // break; it is appended after the loop.
        if (k >= rest) break;
        const char16_t at = text[p + size_t(k)];
        // The break or space that ends a line is dropped, along with any that follow it. A line
        // ended at '/', '-' or ',' goes to the other branch, where that character is kept and
        // starts the next line.
        if (at == u'\n' || at == u'\r' || at == u' ') {
          wrapped.append(text, p, size_t(k));
          wrapped.push_back(u'\n');
          p += size_t(k) + 1;
          while (p < text.size() && (IsBreak(text[p]) || text[p] == u' ')) ++p;
        } else {
          // A glyph wider than the box still takes a line of its own: the text moves on.
          if (k == 0) k = 1;
          wrapped.append(text, p, size_t(k));
          wrapped.push_back(u'\n');
          p += size_t(k);
        }
        // lines now numbers the line that starts at p. With maxLines 3, this is reached after two
        // lines are cut, and the rest goes into the third without more wrapping, shortened with
        // dots if it is too wide.
        if (++lines >= uint32_t(style->maxLines)) {
          int32_t restWidth = 0;
          int32_t restHeight = 0;
          Measure(text.data() + p, int(text.size() - p), &restWidth, &restHeight);
          if (restWidth > style->boxWidth) {
            const int keep = FitText(text.data() + p, int(text.size() - p),
                                     style->boxWidth - dotsWidth, 0, false);
            wrapped.append(text, p, size_t(keep));
            wrapped.append(kDots);
            // Leaves nothing for the append after the loop, which would otherwise add the cut-off
            // text again.
            p = text.size();
          }
          break;
        }
      }
      wrapped.append(text, p, std::u16string::npos);
      text.swap(wrapped);
    } else {
      const int keep = FitText(text.data(), int(text.size()), style->boxWidth - dotsWidth, 0, false);
      text.resize(size_t(keep));
      text.append(kDots);
    }
    // The text has changed, and the sizes below must describe what is drawn.
    Measure(text.data(), int(text.size()), &width, &height);
  }
  if (width <= 0 || height <= 0 || pixelSize_ <= 0) return false;
  // Exact, because height is a whole number of pixel sizes. This counts LF lines, so a text with
  // CR but no LF is drawn as a single line.
  const int lines = height / pixelSize_;

  // Several lines are drawn one per CR and one per LF, so the texture is sized by that
  // rule; the text size (and the baseline from it) stays the LF-only measure, which the
  // controller hears back and the label is centred by.
  struct Line {
    size_t begin;
    size_t end;
  };
  std::vector<Line> drawn;
  int64_t drawWidth = width;
  int64_t drawHeight = height;
  if (lines > 1) {
    size_t begin = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      // The end of the text closes the last line. "a\r\nb" gives three entries, the middle one
      // empty, where Measure counted two lines: at 20 pixels the text height stays 40 but 60 rows
      // are needed.
      if (i == text.size() || IsBreak(text[i])) {
        drawn.push_back({begin, i});
        int32_t lineWidth = 0;
        int32_t lineHeight = 0;
        Measure(text.data() + begin, int(i - begin), &lineWidth, &lineHeight);
        if (lineWidth > drawWidth) drawWidth = lineWidth;
        begin = i + 1;
      }
    }
    const int64_t rowsNeeded = int64_t(drawn.size()) * pixelSize_;
    if (rowsNeeded > drawHeight) drawHeight = rowsNeeded;
  }
  // Adds at least two spare columns and rounds up to a multiple of 4: 30 becomes 32, 31 becomes
  // 36. One spare row is added below.
  const int64_t textureWidth = (drawWidth + 2 + 3) & ~int64_t(3);
  const int64_t textureHeight = drawHeight + 1;
  // One byte per pixel, so this caps the block at 64 MiB. The product is 64-bit and tested before
  // it is narrowed or allocated.
  if (textureWidth * textureHeight > int64_t(64) * 1024 * 1024) {
    LogError("WARN: font pack text of %lldx%lld pixels not drawn", (long long)textureWidth,
             (long long)textureHeight);
    return false;
  }
  block->width = width;
  block->height = height;
  block->textureWidth = int32_t(textureWidth);
  block->textureHeight = int32_t(textureHeight);
  // Zeroed because drawing writes only inside glyph cells; the margins and empty lines must stay
  // transparent.
  block->pixels.assign(size_t(textureWidth * textureHeight), 0);
  uint8_t* pixels = block->pixels.data();
  const int tw = block->textureWidth;
  const int th = block->textureHeight;
  if (lines > 1) {
    int y = 0;
    for (const Line& line : drawn) {
      const int count = int(line.end - line.begin);
      if (count > 0) {
        int32_t lineWidth = 0;
        int32_t lineHeight = 0;
        Measure(text.data() + line.begin, count, &lineWidth, &lineHeight);
        // Flag bit 0 aligns lines left; otherwise each is centred in the texture. A 40-pixel line
        // in a 64-pixel texture starts at 32 - 20 = 12.
        const int x = (style->flags & 0x1) != 0 ? 0 : tw / 2 - lineWidth / 2;
        if (y >= th || x >= tw) {
          ReportAssertion(__FILE__, __LINE__, 1);
        } else {
          DrawGlyphs(text.data() + line.begin, count, pixels, tw, tw, th, x, y);
        }
      }
      // Empty lines move down too, which matches the row count the texture was sized by.
      y += pixelSize_;
    }
  } else {
    DrawGlyphs(text.data(), int(text.size()), pixels, tw, tw, th, 0, 0);
  }
  return true;
}

// Returns null when there is nothing to draw. The baseline passed on is half the text height, the
// same value MeasureText reports, so the two must change together.
CGLDIB* CKTFont::RenderText(const CKTString& text, TextStyle* style) const {
  Block block;
  if (!RenderToBlock(text, style, &block)) return nullptr;
  return MakeTextDIB(block.pixels.data(), block.width, block.height, block.textureWidth,
                     block.textureHeight, false, CGLDIB::kFlagAlpha, block.height / 2);
}

// Reads a length-prefixed name, a 20-byte header and a compressed block of font records. On false,
// fonts is unchanged, though name may already be set. A damaged record ends the reading, but the
// fonts before it are kept and the result is still true, so true does not promise that every font
// named in the header was read.
bool ParseFontPack(const uint8_t* data, size_t size, std::vector<std::unique_ptr<CKTFont>>* fonts,
                   CKTString* name) {
  size_t pos = 0;
  if (size < 4) {
    LogError("WARN: font pack shorter than its name");
    return false;
  }
  const uint32_t nameWord = GetU32(data);
  pos = 4;
  // The top bit marks a name in 16-bit units; the rest is its length in bytes either way.
  // 0x8000000A is 10 bytes, or five units.
  const bool wideName = (nameWord & 0x80000000u) != 0;
  const uint64_t nameBytes = wideName ? (nameWord & 0x7FFFFFFFu) : nameWord;
  // Compared with what is left rather than by adding to pos, so a huge length cannot wrap past the
  // test.
  if (nameBytes > size - pos || (wideName && (nameBytes & 1) != 0)) {
    LogError("WARN: font pack name of %llu bytes runs past the file", (unsigned long long)nameBytes);
    return false;
  }
  if (name != nullptr) {
    if (wideName) {
      std::u16string wide(size_t(nameBytes / 2), u'\0');
      for (size_t i = 0; i < wide.size(); ++i) {
        wide[i] = char16_t(data[pos + 2 * i] | data[pos + 2 * i + 1] << 8);
      }
      *name = CKTString(wide.c_str());
    } else {
      CKTString narrow(CKTString::kNarrow);
      narrow.AssignRaw(CKTString::kNarrow, int(nameBytes), data + pos);
      *name = narrow;
    }
  }
  pos += size_t(nameBytes);
  if (size - pos < 20) {
    LogError("WARN: font pack header is short");
    return false;
  }
  const uint32_t fontCount = GetU32(data + pos + 8);
  const uint32_t unpackedSize = GetU32(data + pos + 12);
  const uint32_t packedSize = GetU32(data + pos + 16);
  pos += 20;
  // Checked before allocating, so a damaged header cannot ask for an arbitrary amount of memory.
  if (packedSize > CKTFontServer::kMaxPackedSize || unpackedSize > CKTFontServer::kMaxUnpackedSize) {
    LogError("WARN: font pack refused: packed %u, unpacked %u bytes", packedSize, unpackedSize);
    return false;
  }
  if (packedSize > size - pos) {
    LogError("WARN: font pack holds %zu of %u packed bytes", size - pos, packedSize);
    return false;
  }
  std::unique_ptr<uint8_t[]> unpacked(new (std::nothrow) uint8_t[unpackedSize + 1]);
  if (!unpacked) return false;
  unsigned long unpackedLength = unpackedSize;
  const int result = ezuncompress(unpacked.get(), &unpackedLength, data + pos, packedSize);
  std::printf("ezUncompress:%d\n", result);
  if (result != 0) {
    LogError("WARN: font pack does not inflate (%d)", result);
    return false;
  }

  std::vector<std::unique_ptr<CKTFont>> read;
  uint64_t at = 0;
  for (uint32_t index = 0; index < fontCount; ++index) {
    // at never exceeds unpackedLength, since each step adds a length already tested against the
    // remainder; the unsigned subtraction therefore cannot wrap.
    if (unpackedLength - at < 4) {
      LogError("WARN: font pack names %u fonts, holds %u", fontCount, index);
      break;
    }
    const uint8_t* record = unpacked.get() + at;
    const uint64_t length = GetU32(record);
    // The length does not count its own four bytes. The lower limit guarantees that the four
    // fields and the whole glyph table can be read.
    if (length > unpackedLength - at - 4 || length < kRecordFixedBytes) {
      LogError("WARN: font pack record %u of %llu bytes does not fit its block", index,
               (unsigned long long)length);
      break;
    }
    const uint32_t pixelSize = GetU32(record + 4);
    const uint32_t mode = GetU32(record + 8);
    const uint32_t bitmapWidth = GetU32(record + 12);
    const uint32_t bitmapHeight = GetU32(record + 16);
    if (kRecordFixedBytes + uint64_t(bitmapWidth) * bitmapHeight > length) {
      LogError("WARN: font pack record %u: bitmap %ux%u exceeds the record", index, bitmapWidth,
               bitmapHeight);
      break;
    }
    if (pixelSize == 0 || pixelSize > kMaxPixelSize) {
      LogError("WARN: font pack record %u has pixel size %u", index, pixelSize);
      break;
    }
    read.emplace_back(new CKTFont(int32_t(pixelSize), int32_t(mode), int32_t(bitmapWidth),
                                  int32_t(bitmapHeight), record + 20, record + 20 + kGlyphTableBytes));
    // Moves by the stated length, not the bitmap's size, so extra bytes after a bitmap are
    // skipped.
    at += 4 + length;
  }
  for (auto& font : read) fonts->push_back(std::move(font));
  return true;
}

// The face name that LoadPack(true) compares with the pack's, ignoring case.
CKTFontServer::CKTFontServer() : faceName_("Arial") {}

CKTFontServer::~CKTFontServer() { Unload(); }

// Destroys the fonts, so pointers obtained from FindFont are invalid afterwards.
void CKTFontServer::Unload() { fonts_.clear(); }

// Appends the pack's fonts to those already held; call Unload first to replace them. With
// checkOnly, the file must also have packSize_ bytes and carry the name in faceName_, but a pack
// that passes is loaded just the same.
bool CKTFontServer::LoadPack(bool checkOnly) {
  CKTFile file(GetFontPackPath());
  if (!file.Open(CKTFile::kModeRead)) return false;
  const uint32_t fileSize = file.GetSize();
  // The pack is at most its header, a name and 20,000,000 packed bytes.
  if (fileSize > kMaxPackedSize + 64 * 1024) {
    LogError("WARN: font pack file of %u bytes refused", fileSize);
    return false;
  }
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[fileSize + 1]);
  if (!bytes || (fileSize > 0 && !file.Read(bytes.get(), int(fileSize)))) return false;
  file.Close();
  std::vector<std::unique_ptr<CKTFont>> read;
  CKTString name(CKTString::kNarrow);
  if (checkOnly) {
    if (fileSize != packSize_) return false;
  }
  if (!ParseFontPack(bytes.get(), fileSize, &read, &name)) return false;
  if (checkOnly && name.CompareNoCase(faceName_.GetWide()) != 0) return false;
  for (auto& font : read) fonts_.push_back(std::move(font));
  return true;
}

// Returns the largest size not above the request, or the first font's size when all are larger.
// With 12, 16 and 24 loaded, 20 gives 16 and 10 gives 12. It relies on the pack listing its sizes
// in ascending order, as nothing here sorts them.
int32_t CKTFontServer::NearestSize(int32_t size) {
  if (fonts_.empty()) return 0;
  int32_t nearest = fonts_.front()->GetPixelSize();
  for (const auto& font : fonts_) {
    if (font->GetPixelSize() <= size) nearest = font->GetPixelSize();
  }
  return nearest;
}

// Same choice as NearestSize, but as a position, under the same ascending order. With 12, 16 and
// 24, size 20 gives 1 and size 10 gives 0. With no fonts the result is -1, which IndexToSize turns
// into 0.
int32_t CKTFontServer::SizeToIndex(int32_t size) {
  int32_t index = int32_t(fonts_.size()) - 1;
  for (size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i]->GetPixelSize() > size) return i == 0 ? 0 : int32_t(i) - 1;
  }
  return index;
}

int32_t CKTFontServer::IndexToSize(int32_t index) {
  if (index < 0 || index >= int32_t(fonts_.size())) return 0;
  return fonts_[size_t(index)]->GetPixelSize();
}

// The pointer still belongs to fonts_. Null means that no font is loaded; of two fonts with the
// same size, the first is used.
CKTFont* CKTFontServer::FindFont(int32_t size) {
  const int32_t nearest = NearestSize(size);
  for (const auto& font : fonts_) {
    if (font->GetPixelSize() == nearest) return font.get();
  }
  return nullptr;
}

void CKTFontServer::MeasureText(TextExtent* out, int32_t size, int32_t secondarySize,
                                const char16_t* text, int32_t count, int32_t, int32_t flags,
                                float scale) {
  *out = TextExtent();
  // MeasurePrefixes clamps to the same 11 to 199, so both measure with the same font.
  if (size > 199) size = 199;
  if (size < 11) size = 11;
  CKTFont* font = FindFont(size);
  if (font == nullptr && text != nullptr &&
      GetProgramVariant() == ProgramVariant::kConfigurator) {
    // The configurator measures with the system's faces until the pack has this size; the
    // whole text up to its terminator, whatever the count says.
    CWindowsFontServer system;
    system.MeasureString(out, size, secondarySize, CKTString(text), 1, flags, scale);
    return;
  }
  // out keeps the reset state given to it at the top.
  if (font == nullptr || text == nullptr || count < 0) return;
  font->Measure(text, count, &out->width, &out->height);
  out->baseline = out->height / 2;
}

void CKTFontServer::MeasureString(TextExtent* out, int32_t size, int32_t secondarySize,
                                  const CKTString& text, int32_t reserved, int32_t flags,
                                  float scale) {
  const std::u16string units = ToUnits(text);
  // c_str() supplies the terminator that the configurator's path in MeasureText reads up to.
  MeasureText(out, size, secondarySize, units.c_str(), static_cast<int32_t>(units.size()), reserved, flags,
              scale);
}

// Without a font, count comes back unchanged, as if everything fitted.
int32_t CKTFontServer::FitText(int32_t size, const char16_t* text, int32_t count, int32_t width,
                               int32_t backOffLimit, bool stopAtLineBreak) {
  CKTFont* font = FindFont(size);
  if (font == nullptr || text == nullptr || count <= 0) return count;
  return font->FitText(text, count, width, backOffLimit, stopAtLineBreak);
}

// CKTFont::Measure's widest line, kept after each character.
void CKTFontServer::MeasurePrefixes(int32_t size, int32_t secondarySize, const char16_t* text,
                                    int32_t count, int32_t flags, std::vector<int32_t>* widths) {
  CKTFont* font = FindFont(std::clamp(size, 11, 199));
  // Without the size the configurator measures with the system's faces: each on its own.
  if (font == nullptr || text == nullptr) {
    CFontServer::MeasurePrefixes(size, secondarySize, text, count, flags, widths);
    return;
  }
  // One entry more than there are characters: entry i is the width of the first i, and entry 0 is
  // 0.
  widths->assign(size_t(count > 0 ? count : 0) + 1, 0);
  int64_t line = 0;
  int64_t widest = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A new line restarts the sum but not the maximum. With 10-pixel letters and a zero-width line
    // feed, "ab\nc" gives 0, 10, 20, 20, 20.
    if (text[i] == u'\n') {
      widest = std::max(widest, line);
      line = 0;
    }
    line += font->Advance(text[i]);
    (*widths)[size_t(i) + 1] = int32_t(std::min<int64_t>(std::max(widest, line), INT32_MAX));
  }
}

// Null when there is no style, no font is loaded, or the font finds nothing to draw.
CGLDIB* CKTFontServer::RenderText(const CKTString& text, TextStyle* style) {
  if (style == nullptr) return nullptr;
  CKTFont* font = FindFont(style->size);
  return font != nullptr ? font->RenderText(text, style) : nullptr;
}

// Negative sizes become 0 in both the buffer and the stored dimensions, so the two agree. The
// factors are widened before multiplying, and the bytes start at zero.
CTextDIB::CTextDIB(int width, int height)
    : bytes_(size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0), 0),
      width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0) {}
