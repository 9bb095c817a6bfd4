/*
 * Measures, lays out and draws text from a single font file through FreeType's cache manager.
 * LoadFont stores the path that RequestFace opens and drops what was cached for the previous font;
 * EffectiveMetrics then turns a requested size into row spacing, ascent, descent and the pixel
 * size used as cache key. For drawing, BuildItems maps UTF-16 units to glyphs with advances,
 * Layout cuts those into lines, and a painter walks each line with a pen: 8-bit coverage, an
 * outlined 32-bit texture, or an existing surface. Measuring skips the layout and sums advances
 * under rules that have to stay in step with BuildItems. The glyph caches, the size table and a
 * few remembered answers are shared between calls and belong to the loaded font.
 */
#include "ft_fontserver.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dibdc.h"
#include "dibdc_pixelops.h"
#include "gl_es.h"
#include "ktreport.h"
#include "ktstring_units.h"
#include "text_texture.h"

namespace {

// The cache tells faces apart by this value alone. It is the same for each font file, so a change
// of font has to reset the manager, and it is nonzero because FreeType does not accept a null face
// id.
constexpr uintptr_t kFaceId = 1;
// Item kinds. A space is a place where a line may be broken, a break ends a line and has no width,
// and a dot has no glyph of its own but still takes up an advance.
constexpr int kKindSpace = 0x1;
constexpr int kKindBreak = 0x2;
constexpr int kKindDot = 0x4;
// How many items before the overflowing one are searched for a place to wrap. A longer word is
// split at the edge of the box.
constexpr int kLookBack = 20;
// Layout of a text that would need a texture larger than this is refused.
constexpr int64_t kMaxTextPixels = int64_t(64) * 1024 * 1024;

FTC_FaceID FaceId() { return reinterpret_cast<FTC_FaceID>(kFaceId); }
// Advance of a masked character and of a tab the font has no glyph for; Percent45 gives the
// diameter of the disc drawn in it. Both truncate: size 20 gives an advance of 12 and a disc of 9.
int32_t Percent60(int32_t size) { return size * 60 / 100; }
int32_t Percent45(int32_t size) { return size * 45 / 100; }
bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

// Opens the first face of the file whose path requestData points to. The cache manager calls it
// when it needs the face and then owns the result; GetSizeMap and GetLineMetrics call it directly
// and must release the face themselves. The constructor hands over the address of fontPath_, not a
// copy, so rewriting that buffer changes which file is opened next.
FT_Error RequestFace(FTC_FaceID, FT_Library library, FT_Pointer requestData, FT_Face* face) {
  const char* path = static_cast<const char*>(requestData);
  const FT_Error error = FT_New_Face(library, path, 0, face);
  if (error != 0 || *face == nullptr) LogError("Error allocating face");
  return error;
}

// What the span callbacks draw into.
struct SpanTarget {
  uint8_t* coverage = nullptr;  // 8-bit target
  uint32_t* pixels = nullptr;   // 32-bit target
  int32_t pitch = 0;            // bytes (8-bit) or pixels (32-bit) a row
  uint32_t color = 0;
  // Colour of the outline, which FillSpans also mixes into the soft edge of the fill.
  uint32_t secondColor = 0;
  // Strength of the outline, 0 to 255. DrawGlyphRun clamps it, so that coverage * alpha / 255
  // stays within a byte.
  int32_t alpha = 0;
  int32_t width = 0;
  int32_t rows = 0;
  // Column of the glyph's origin; span columns are relative to it and may be negative.
  int32_t penX = 0;
  // Row of the glyph's origin. FreeType counts y upwards and rows count downwards, so a span at y
  // 3 with the baseline in row 20 lands in row 17.
  int32_t baselineRow = 0;
};

// Stores coverage by overwriting, without blending: where two glyphs overlap, the later one wins.
// Spans are cut to the block on both sides, because the rasteriser is given no clip box.
void CoverageSpans(int y, int count, const FT_Span* spans, void* user) {
  SpanTarget* t = static_cast<SpanTarget*>(user);
  const int row = t->baselineRow - y;
  if (row < 0 || row >= t->rows) return;  // clipped to the block
  uint8_t* target = t->coverage + int64_t(row) * t->pitch;
  for (int i = 0; i < count; ++i) {
    const int begin = std::max(0, t->penX + spans[i].x);
    const int end = std::min(t->width, t->penX + spans[i].x + int(spans[i].len));
    for (int x = begin; x < end; ++x) target[x] = spans[i].coverage;
  }
}

// The checks of the 32-bit callbacks: a bad row ends the call, a bad span ends the row.
template <typename Write>
void Spans32(const char* name, int y, int count, const FT_Span* spans, SpanTarget* t, Write write) {
  const int row = t->baselineRow - y;
  if (row < 0 || row >= t->rows) {
    LogError("FT_FontServer %s() raster y-value is invalid %d dy = %d.", name, row, t->rows);
    return;
  }
  uint32_t* target = t->pixels + int64_t(row) * t->pitch;
  for (int i = 0; i < count; ++i) {
    const int x = t->penX + spans[i].x;
    // A span that ends exactly at the width is refused as well: with width 64, x 60 and length 4
    // fails. BuildTextTexture allows for this by adding a spare column to the text width.
    if (x < 0 || x + int(spans[i].len) >= t->width) {
      LogError("FT_FontServer %s() raster x-value is invalid %d dx = %d.", name, x, t->width);
      return;
    }
    for (int n = 0; n < spans[i].len; ++n) write(&target[x + n], spans[i].coverage);
  }
}

// First pass of DrawGlyphRun. Keeps the larger alpha, so the faint edge of one glyph's border does
// not thin out the border of its neighbour: coverage 128 at full outline alpha leaves an existing
// 200 alone. The colour is stored at full strength, not scaled by alpha.
void OutlineSpans(int y, int count, const FT_Span* spans, void* user) {
  SpanTarget* t = static_cast<SpanTarget*>(user);
  Spans32("RasterCallback2", y, count, spans, t, [t](uint32_t* pixel, uint32_t v) {
    const uint32_t existing = *pixel >> 24;
    const uint32_t alpha = std::max(existing, v * uint32_t(t->alpha) / 255);
    *pixel = alpha << 24 | (t->secondColor & 0xFFFFFF);
  });
}

// Second pass of DrawGlyphRun. It does not read the pixel but assumes the outline lies under the
// whole glyph, giving it the share of coverage the fill leaves over. With coverage 102 and outline
// alpha 255 the shares are 102 and 153 and the alpha is 255; with outline alpha 128 the outline's
// share is 76 and the alpha 178. Each colour is scaled by its share.
void FillSpans(int y, int count, const FT_Span* spans, void* user) {
  SpanTarget* t = static_cast<SpanTarget*>(user);
  Spans32("RasterCallback2", y, count, spans, t, [t](uint32_t* pixel, uint32_t v) {
    const uint32_t w = (255 - v) * uint32_t(t->alpha) / 255;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t fill = (t->color >> shift) & 0xFF;
      const uint32_t outline = (t->secondColor >> shift) & 0xFF;
      out |= ((fill * v / 255 + outline * w / 255) & 0xFF) << shift;
    }
    *pixel = std::min<uint32_t>(v + w, 255) << 24 | out;
  });
}

// Into a surface the rows are clipped, not reported: text may run past any edge.
void SurfaceSpans(int y, int count, const FT_Span* spans, void* user) {
  SpanTarget* t = static_cast<SpanTarget*>(user);
  const int row = t->baselineRow - y;
  // A row outside the surface is logged and skipped; columns outside it are cut off without a
  // message.
  if (row < 0 || row >= t->rows) {
    LogError("FT_FontServer RasterCallback3() raster y-value is invalid %d dy = %d.", row, t->rows);
    return;
  }
  uint32_t* target = t->pixels + int64_t(row) * t->pitch;
  for (int i = 0; i < count; ++i) {
    const int begin = std::max(0, t->penX + spans[i].x);
    const int end = std::min(t->width, t->penX + spans[i].x + int(spans[i].len));
    // The colour is scaled by the coverage and the coverage goes into the top byte, so 128 turns a
    // channel of 255 into 128. The result replaces the pixel; the surface's former colour is not
    // mixed in.
    const uint32_t v = spans[i].coverage;
    uint32_t out = v << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      out |= (((t->color >> shift) & 0xFF) * v / 255) << shift;
    }
    for (int x = begin; x < end; ++x) target[x] = out;
  }
}

// Rasterises an outline glyph straight into a span callback, with no bitmap in between. Since no
// clip box is passed, spans may lie anywhere around the origin and each callback has to check its
// own bounds. A glyph in another format, such as an embedded bitmap, draws nothing.
void RenderOutline(FT_Library library, FT_Glyph glyph, FT_SpanFunc spans, SpanTarget* target) {
  if (glyph == nullptr || glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
  FT_Raster_Params params = {};
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
  params.gray_spans = spans;
  params.user = target;
  FT_Outline_Render(library, &reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, &params);
}

}  // namespace

struct CFT_FontServer::Effective {
  int32_t size = 0;        // the effective size (lines are this many rows apart)
  int32_t lineHeight = 0;  // pixel size of the cached glyph types
  // Ascent and descent are both distances from the baseline in whole pixels, so the descent is
  // positive here although FreeType reports it as negative.
  int32_t ascent = 0;
  int32_t descent = 0;
};

// A failure leaves library_ or manager_ unset rather than raising an error, and LoadFont then
// refuses each font. No font file is opened here: the manager asks RequestFace for it at the first
// lookup that needs it.
CFT_FontServer::CFT_FontServer() {
  type_ = kTypeFreeType;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    LogError("ERROR Initializing FT Library");
    return;
  }
  library_ = library;
  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(library, &major, &minor, &patch);
  LogInfo("FT_Init_FreeType() OK");
  LogInfo("======================\n");
  LogInfo("FT_VERSION %d.%d.%d\n", major, minor, patch);
  LogInfo("======================\n");
  FTC_Manager manager = nullptr;
  // The manager keeps at most one open face and four sizes, and about 1 MiB of cached glyphs.
  // Beyond that it evicts, so a cached glyph may only be used while its node is held or until the
  // next cache call.
  if (FTC_Manager_New(library, 1, 4, 1048576, &RequestFace, fontPath_, &manager) != 0) return;
  manager_ = manager;
  FTC_CMapCache_New(manager, &cmapCache_);
  FTC_SBitCache_New(manager, &sbitCache_);
  FTC_ImageCache_New(manager, &imageCache_);
}

CFT_FontServer::~CFT_FontServer() {
  // The manager goes first because its faces belong to the library. It also destroys the three
  // caches created on it, so they are not released separately.
  if (manager_ != nullptr) FTC_Manager_Done(manager_);
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

bool CFT_FontServer::IsFont(const char* name) { return name != nullptr && std::strcmp(name, fontPath_) == 0; }
bool CFT_FontServer::IsFontFile(const char* name) { return IsFont(name); }

// Makes the given file the current font. The path that is already loaded returns at once and keeps
// everything cached for it.
bool CFT_FontServer::LoadFont(const char* path) {
  if (path == nullptr || manager_ == nullptr) return false;
  // A path that is too long is cut so that a terminating zero still fits.
  const size_t length = std::min<size_t>(std::strlen(path), sizeof(fontPath_) - 1);
  if (length > 0 && std::strncmp(fontPath_, path, length) == 0 && fontPath_[length] == '\0') return true;
  // Another file: nothing cached for the old one may be served for it.
  CKTLock guard(&lock_);
  // Clearing the whole buffer first leaves a terminator after the copied bytes.
  std::memset(fontPath_, 0, sizeof(fontPath_));
  std::memcpy(fontPath_, path, length);
  // Both fonts use the same face id, so without this reset the cache would go on serving the old
  // font's glyphs. The metrics, refusals and remembered answers below were derived from those
  // glyphs and have to go with them.
  FTC_Manager_Reset(manager_);
  for (SizeMetrics& entry : sizeMap_) entry = SizeMetrics();
  for (bool& refused : sizeRefused_) refused = false;
  glyphGrows_.clear();
  unshowableText_.clear();
  growthText_.clear();
  growthValid_ = false;
  // Size 20 serves as the probe: the load counts as successful when the face opens and reports a
  // line height for it.
  return GetSizeMap(20) != nullptr;
}

// Returns the whole-pixel metrics of a size, reading them from the face at first use. A lineHeight
// of 0 marks an entry not yet filled. Sizes beyond the table share its last entry, and null means
// there are no metrics.
const CFT_FontServer::SizeMetrics* CFT_FontServer::GetSizeMap(int32_t size) {
  if (size < 1 || library_ == nullptr || fontPath_[0] == '\0') return nullptr;
  if (size > kSizeMapEntries - 1) size = kSizeMapEntries - 1;
  SizeMetrics& entry = sizeMap_[size];
  if (entry.lineHeight != 0) return &entry;
  // A size the face refused once is refused again: the face is not opened for it anew
  // at every measurement (a fit measures many sizes).
  if (sizeRefused_[size]) return nullptr;
  FT_Face face = nullptr;
  // A face that could not be opened is not noted as a refused size, so the next call tries the
  // file again.
  if (RequestFace(FaceId(), library_, fontPath_, &face) != 0 || face == nullptr) return nullptr;
  FT_Size_RequestRec request = {};
  // A BBOX request scales the font so that its bounding box, not its em square, matches the size.
  // The dimensions are in 1/64 pixel, hence the factor of 64.
  request.type = FT_SIZE_REQUEST_TYPE_BBOX;
  request.width = FT_Long(size) * 64;
  request.height = FT_Long(size) * 64;
  if (FT_Request_Size(face, &request) == 0) {
    const FT_Size_Metrics& m = face->size->metrics;
    entry.lineHeight = int32_t(m.height >> 6);
    entry.ascent = int32_t(m.ascender >> 6);
    // The shift rounds downwards and comes before the negation, so the descent is rounded up: -300
    // becomes -5 and then 5. The ascent above is rounded down: 1000 becomes 15.
    entry.descent = int32_t(-(m.descender >> 6));
  }
  FT_Done_Face(face);
  sizeRefused_[size] = entry.lineHeight == 0;
  return entry.lineHeight != 0 ? &entry : nullptr;
}

// Metrics for the second way of giving a size. secondarySize goes into the request unchanged, in
// units of 1/64 pixel, so 640 asks for 10 pixels, while GetSizeMap multiplies by 64. Nothing is
// kept: each call opens the face and closes it again.
bool CFT_FontServer::GetLineMetrics(int32_t secondarySize, SizeMetrics* metrics) {
  if (library_ == nullptr || fontPath_[0] == '\0' || secondarySize <= 0) return false;
  FT_Face face = nullptr;
  if (RequestFace(FaceId(), library_, fontPath_, &face) != 0 || face == nullptr) return false;
  FT_Size_RequestRec request = {};
  request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
  request.width = secondarySize;
  request.height = secondarySize;
  bool done = false;
  if (FT_Request_Size(face, &request) == 0) {
    const FT_Size_Metrics& m = face->size->metrics;
    metrics->lineHeight = int32_t(m.height >> 6);
    // Ascent and descent are scaled by 100/6144 instead of 1/64, which makes them slightly larger
    // than plain pixels. An ascender of 1280 gives 134300 / 6144 = 21 rather than 20, and a
    // descender of -320 gives 38300 / 6144 = 6 rather than 5.
    metrics->ascent = int32_t((int64_t(m.ascender) + 63) * 100 / 6144);
    metrics->descent = int32_t((63 - int64_t(m.descender)) * 100 / 6144);
    done = true;
  }
  FT_Done_Face(face);
  return done;
}

// Raises a line height until the text of secondarySize fits into it: ascent 21 and descent 6 need
// 28 rows, so 24 becomes 28 and 30 stays. Without usable metrics the given height is returned.
int32_t CFT_FontServer::LineHeight(int32_t height, int32_t secondarySize) {
  if (secondarySize <= 0) return height;
  SizeMetrics metrics;
  if (!GetLineMetrics(secondarySize, &metrics)) return height;
  return std::max(height, metrics.ascent + metrics.descent + 1);
}

// Chooses between the two ways of giving a size; a positive secondarySize takes precedence. The
// caller must not use the result when this returns false.
bool CFT_FontServer::EffectiveMetrics(int32_t size, int32_t secondarySize, Effective* out) {
  if (secondarySize > 0) {
    SizeMetrics metrics;
    if (!GetLineMetrics(secondarySize, &metrics) || metrics.lineHeight <= 0) return false;
    out->lineHeight = metrics.lineHeight;
    out->ascent = metrics.ascent;
    out->descent = metrics.descent;
    // The requested size is only a minimum here. Rows are spaced by this value, so it has to hold
    // ascent, descent and one extra row or neighbouring lines would overlap.
    out->size = std::max(size, metrics.ascent + metrics.descent + 1);
    return out->size > 0;
  }
  const SizeMetrics* entry = GetSizeMap(size);
  if (entry == nullptr) {
    LogError("Sizemap NULL for size %d", size);
    return false;
  }
  out->lineHeight = std::min(entry->lineHeight, kSizeMapEntries - 1);
  out->ascent = entry->ascent;
  out->descent = entry->descent;
  // The requested size is kept even when GetSizeMap answered with its last entry, so rows can be
  // spaced further apart than the glyphs are tall.
  out->size = size;
  return true;
}

// Returns 0 when the font has no glyph for the code. Each UTF-16 unit is looked up alone, so the
// two halves of a surrogate pair are never combined.
uint32_t CFT_FontServer::GlyphIndex(char16_t code) {
  if (cmapCache_ == nullptr) return 0;
  return FTC_CMapCache_Lookup(cmapCache_, FaceId(), -1, code);
}

// Advance in whole pixels, taken from the cached bitmap. Its xadvance is a signed 8-bit field that
// ends at 127, so large sizes need OutlineAdvance. No node is requested, which means the bitmap
// may be evicted by the next lookup; that is why the number is copied out here. On failure
// *advance is left alone.
bool CFT_FontServer::SmallAdvance(const Effective& metrics, uint32_t glyph, uint32_t loadFlags,
                                  int32_t* advance) {
  FTC_ImageTypeRec type = {FaceId(), FT_UInt(metrics.lineHeight), FT_UInt(metrics.lineHeight),
                           FT_Int32(loadFlags)};
  FTC_SBit sbit = nullptr;
  if (sbitCache_ == nullptr || FTC_SBitCache_Lookup(sbitCache_, &type, glyph, &sbit, nullptr) != 0 ||
      sbit == nullptr) {
    return false;
  }
  *advance = sbit->xadvance;
  return true;
}

// Counterpart of SmallAdvance for large sizes, without the 8-bit limit. The glyph's advance is a
// 16.16 fixed-point number, and the shift drops the fraction: 12.5 pixels count as 12.
bool CFT_FontServer::OutlineAdvance(const Effective& metrics, uint32_t glyph, uint32_t loadFlags,
                                    int32_t* advance) {
  FTC_ImageTypeRec type = {FaceId(), FT_UInt(metrics.lineHeight), FT_UInt(metrics.lineHeight),
                           FT_Int32(loadFlags)};
  FT_Glyph image = nullptr;
  if (imageCache_ == nullptr || FTC_ImageCache_Lookup(imageCache_, &type, glyph, &image, nullptr) != 0 ||
      image == nullptr) {
    return false;
  }
  *advance = int32_t(image->advance.x >> 16);
  return true;
}

// Adds the width of one character, or returns false when the font cannot show it, in which case
// the callers report 0 for the whole text. The order matters: masking comes first, then the font's
// own glyph, and only then the special treatment of breaks, spaces and tabs, which have no glyph
// at that point. From size 128 on there is neither masking nor a substitute tab.
bool CFT_FontServer::AddMeasuredAdvance(const Effective& metrics, char16_t c, int32_t flags,
                                        int64_t* width) {
  const bool large = metrics.size >= 128;
  if (!large && (flags & 0x2000) != 0 && c == u'*') {
    *width += Percent60(metrics.size);
    return true;
  }
  const uint32_t glyph = GlyphIndex(c);
  if (glyph != 0) {
    int32_t advance = 0;
    // A glyph whose advance cannot be looked up adds no width but still counts as showable.
    if (large ? OutlineAdvance(metrics, glyph, FT_LOAD_TARGET_LIGHT, &advance)
              : SmallAdvance(metrics, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT, &advance)) {
      *width += advance;
    }
    return true;
  }
  if (IsLineBreak(c) || c == u' ') return true;
  if (!large && c == u'\t') {
    *width += Percent60(metrics.size);
    return true;
  }
  return false;
}

// Measures the text as a single line, whatever breaks it contains. The result is zeroed at the
// start and filled only at the end, so each early return reports an empty extent.
void CFT_FontServer::MeasureRaw(TextExtent* out, int32_t size, int32_t secondarySize,
                                const char16_t* text, int32_t count, int32_t, int32_t flags) {
  *out = TextExtent();
  if ((size <= 0 && secondarySize <= 0) || text == nullptr || count < 0) return;
  Effective metrics;
  if (!EffectiveMetrics(size, secondarySize, &metrics)) return;
  int64_t width = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!AddMeasuredAdvance(metrics, text[i], flags, &width)) return;
  }
  out->width = int32_t(std::min<int64_t>(width, INT32_MAX));
  out->height = metrics.size;
  // The formula RenderTextRaw uses, reduced to one line, so measured and drawn text agree: ascent
  // 15 and size 20 give 37 / 4 = 9.
  out->baseline = (metrics.ascent + metrics.size + 2) / 4;
}

// Measures at the scaled size and divides the result back, so rounding and hinting are those of
// the size really drawn. Size 20 at scale 1.5 is measured at 30, and a width of 91 is reported as
// 60.
void CFT_FontServer::MeasureText(TextExtent* out, int32_t size, int32_t secondarySize,
                                 const char16_t* text, int32_t count, int32_t reserved,
                                 int32_t flags, float scale) {
  // Written as a negated comparison so that NaN falls back to 1 along with zero and negative
  // scales.
  if (!(scale > 0.0f)) scale = 1.0f;
  MeasureRaw(out, int32_t(size * scale), int32_t(secondarySize * scale), text, count, reserved, flags);
  out->width = int32_t(out->width / scale);
  out->height = int32_t(out->height / scale);
  out->baseline = int32_t(out->baseline / scale);
}

void CFT_FontServer::MeasureString(TextExtent* out, int32_t size, int32_t secondarySize,
                                   const CKTString& text, int32_t reserved, int32_t flags,
                                   float scale) {
  if (!(scale > 0.0f)) scale = 1.0f;
  const std::u16string units = ToUnits(text);
  // Measuring fills the size table and the glyph caches, so it runs under the lock; the text is
  // converted before that.
  CKTLock guard(&lock_);
  MeasureRaw(out, int32_t(size * scale), secondarySize, units.c_str(), int32_t(units.size()), reserved, flags);
  out->width = int32_t(out->width / scale);
  out->height = int32_t(out->height / scale);
}

// MeasureRaw's sum, kept after each character. MeasureString's scale of 1 passes the width
// through a float and back, which changes none below 2^24 (a field's text stays far below).
void CFT_FontServer::MeasurePrefixes(int32_t size, int32_t secondarySize, const char16_t* text,
                                     int32_t count, int32_t flags, std::vector<int32_t>* widths) {
  // One entry more than there are characters: entry n is the width of the first n, and entry 0
  // stands for no text. All start at 0, which is what a refused size or an early return leaves
  // behind.
  widths->assign(size_t(count > 0 ? count : 0) + 1, 0);
  size = int32_t(size * 1.0f);
  if ((size <= 0 && secondarySize <= 0) || text == nullptr || count <= 0) return;
  CKTLock guard(&lock_);
  Effective metrics;
  if (!EffectiveMetrics(size, secondarySize, &metrics)) return;
  int64_t width = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A character the font cannot show: this prefix and every longer one give 0.
    if (!AddMeasuredAdvance(metrics, text[i], flags, &width)) return;
    (*widths)[size_t(i) + 1] = int32_t(std::min<int64_t>(width, INT32_MAX));
  }
}

namespace {

// The width MeasureString reports for a sum of advances (its scale of 1 passes it through
// a float); never smaller for a larger sum.
int32_t ReportedWidth(int64_t width) {
  // INT32_MAX - 127 is 2147483520, the largest float below 2^31. INT32_MAX itself would round up
  // to 2^31 as a float, which does not fit when converted back.
  return int32_t(float(int32_t(std::min<int64_t>(width, INT32_MAX - 127))));
}

}  // namespace

// Returns the full width when it is below the limit. Otherwise it stops early and returns a
// partial sum that is at or above the limit: with limit 100 and sums of 60 and 104 it returns 104,
// however long the text goes on. A text with a character the font cannot show gives 0, as in a
// full measurement.
int32_t CFT_FontServer::MeasureWidthBelow(int32_t size, const CKTString& text, int32_t limit) {
  const std::u16string units = ToUnits(text);
  const int32_t count = int32_t(units.size());
  size = int32_t(float(std::min(size, kSizeMapEntries)) * 1.0f);
  if (size <= 0) return 0;
  CKTLock guard(&lock_);
  Effective metrics;
  if (!EffectiveMetrics(size, 0, &metrics)) return 0;
  const bool large = metrics.size >= 128;
  int64_t width = 0;
  int32_t i = 0;
  for (; i < count; ++i) {
    if (!AddMeasuredAdvance(metrics, units[size_t(i)], 0, &width)) return 0;
    if (ReportedWidth(width) >= limit) break;
  }
  if (i >= count) return ReportedWidth(width);
  // Past the limit only a character the font cannot show could change the answer: it
  // makes the whole measurement 0. A fit asks this of one text at many sizes: the
  // answer for the last text is kept.
  if (units != unshowableText_) {
    unshowableText_ = units;
    unshowableSmall_ = unshowableLarge_ = false;
    for (char16_t c : units) {
      if (IsLineBreak(c) || c == u' ' || GlyphIndex(c) != 0) continue;
      unshowableLarge_ = true;
      // Two answers are kept because a tab without a glyph has a substitute width below size 128
      // but makes larger sizes measure 0. A text whose only such character is a tab therefore sets
      // the large flag alone.
      if (c != u'\t') unshowableSmall_ = true;
    }
  }
  return (large ? unshowableLarge_ : unshowableSmall_) ? 0 : ReportedWidth(width);
}

// Tells whether a glyph's advance never drops from one size to the next over sizes 1 to
// kGrowthCheckedSizes. That takes a lookup at each size, so the answer is remembered until
// LoadFont clears it. Runs under the lock WidthsGrowWithSize holds.
bool CFT_FontServer::GlyphAdvanceGrows(uint32_t glyph) {
  const auto known = glyphGrows_.find(glyph);
  if (known != glyphGrows_.end()) return known->second;
  int32_t previous = 0;
  bool grows = true;
  bool measured = false;
  for (int32_t size = 1; size <= kGrowthCheckedSizes && grows; ++size) {
    Effective metrics;
    if (!EffectiveMetrics(size, 0, &metrics)) {
      // A size the face has no metrics for measures every text 0: below every size it
      // has metrics for, that keeps the widths growing.
      grows = !measured;
      continue;
    }
    measured = true;
    int32_t advance = 0;
    // The same switch at 128 as in AddMeasuredAdvance, so a drop between bitmap and outline
    // advances is noticed too.
    const bool found = size >= 128 ? OutlineAdvance(metrics, glyph, FT_LOAD_TARGET_LIGHT, &advance)
                                   : SmallAdvance(metrics, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT,
                                                  &advance);
    // A failed lookup counts as 0, because measuring adds nothing for it. After a size with a
    // positive advance that is a drop.
    if (!found) advance = 0;
    // Equal advances are accepted: 5, 5, 6 passes, while 6 followed by 5 fails and ends the loop.
    grows = advance >= previous;
    previous = advance;
  }
  glyphGrows_.emplace(glyph, grows);
  return grows;
}

// True when the text's width is shown not to fall as the size rises over the given range. False
// only means that this was not shown. A sum of advances that never fall cannot fall either, so
// checking each distinct glyph once is enough, however often it occurs.
bool CFT_FontServer::WidthsGrowWithSize(const CKTString& text, int32_t fromIndex, int32_t toIndex) {
  // A text of many new glyphs is left to the caller's steps: checking each costs a
  // measurement at every size.
  constexpr int kNewGlyphsChecked = 64;
  fromIndex = std::max(fromIndex, 1);
  // Nothing is known about sizes beyond the checked ones. A range of at most one size, on the next
  // line, has nothing to compare.
  if (toIndex > kGrowthCheckedSizes) return false;
  if (toIndex <= fromIndex) return true;
  const std::u16string units = ToUnits(text);
  CKTLock guard(&lock_);
  // Apart from the text, the answer depends only on whether the range crosses 128, since glyphs
  // are checked over all the sizes up to kGrowthCheckedSizes. The two sizes themselves need not be
  // part of what is remembered.
  const bool spansBoth = fromIndex < 128 && toIndex >= 128;
  // Each layout of a fit asks this of the same text.
  if (growthValid_ && units == growthText_ && spansBoth == growthSpansBoth_) return growthAnswer_;
  growthValid_ = true;
  growthText_ = units;
  growthSpansBoth_ = spansBoth;
  // Stored before the checks, so each return of false below leaves the matching answer behind for
  // the next call.
  growthAnswer_ = false;
  // The distinct characters, each looked up once.
  std::vector<bool> seen(0x10000, false);
  std::vector<char16_t> distinct;
  for (char16_t c : units) {
    if (seen[c]) continue;
    seen[c] = true;
    distinct.push_back(c);
  }
  bool hasTab = false;
  std::vector<uint32_t> glyphs;
  for (char16_t c : distinct) {
    // As AddMeasuredAdvance takes them: the font's glyph first.
    const uint32_t glyph = GlyphIndex(c);
    if (glyph != 0) {
      glyphs.push_back(glyph);
    } else if (c == u'\t') {
      hasTab = true;
    } else if (!IsLineBreak(c) && c != u' ') {
      growthAnswer_ = true;  // a character no size shows: every size measures 0
      return true;
    }
  }
  // A tab is measured below 128 and refused above: the widths drop to 0 there.
  if (hasTab && spansBoth) return false;
  int newGlyphs = 0;
  for (uint32_t glyph : glyphs) {
    // Glyphs whose answer is already known are free. The 65th new one ends the check, but the
    // answers found so far stay in glyphGrows_.
    if (glyphGrows_.count(glyph) == 0 && ++newGlyphs > kNewGlyphsChecked) return false;
    if (!GlyphAdvanceGrows(glyph)) return false;
  }
  growthAnswer_ = true;
  return true;
}

// Returns how many characters to keep for a width, or count when the limit is not reached. It
// leaves out the character that reached the limit and the one before it: with advances of 10 and
// width 30 the sum gets there at index 2 and the result is 1. Characters without a glyph add no
// width.
int32_t CFT_FontServer::FitText(int32_t size, const char16_t* text, int32_t count, int32_t width,
                                int32_t, bool) {
  if (text == nullptr || count <= 0) return count;
  Effective metrics;
  const SizeMetrics* entry = GetSizeMap(size);
  // Only lineHeight is filled because SmallAdvance reads nothing else. Without metrics it stays 0
  // and no advance is added.
  metrics.lineHeight = entry != nullptr ? entry->lineHeight : 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t glyph = GlyphIndex(text[i]);
    if (glyph == 0) continue;
    int32_t advance = 0;
    if (metrics.lineHeight > 0 &&
        SmallAdvance(metrics, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT, &advance)) {
      sum += advance;
    }
    if (sum >= width) return std::max(i - 1, 0);
  }
  return count;
}

// Turns text into items for Layout, or returns false when a character cannot be shown, so that the
// caller draws nothing instead of a text with gaps. Large sizes and surfaces use outline advances
// and know neither masking nor forced breaks; smaller sizes use bitmap advances. keptBreak tells
// Layout that the text must be split even if it would fit on one line.
bool CFT_FontServer::BuildItems(const char16_t* text, int32_t count, const TextStyle& style,
                                const Effective& metrics, bool forDIB, std::vector<Item>* items,
                                bool* keptBreak) {
  *keptBreak = false;
  // The three extra places are for the dots Layout may append.
  items->reserve(size_t(count) + 3);
  const bool large = forDIB || metrics.size > 127;
  for (int32_t i = 0; i < count; ++i) {
    const char16_t c = text[i];
    const int32_t kind = IsLineBreak(c) ? kKindBreak : (c == u' ' ? kKindSpace : 0);
    if (large) {
      const uint32_t glyph = GlyphIndex(c);
      int32_t advance = 0;
      if (glyph == 0) {
        if (IsLineBreak(c) || c == u' ') continue;
      } else if (OutlineAdvance(metrics, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT, &advance)) {
        // Some fonts have a glyph for line break characters; it is kept, but without any width.
        items->push_back({glyph, kind == kKindBreak ? 0 : advance, kind});
        continue;
      }
      LogError("FT_FontServer don't have character for 0x%04X bailing", unsigned(c));
      return false;
    }
    // A newline counts only when more than one line is allowed; otherwise it vanishes without
    // leaving a space.
    if (c == u'\n') {
      if (style.maxLines > 1) {
        items->push_back({0, 0, kKindBreak});
        *keptBreak = true;
      }
      continue;
    }
    if ((style.flags & 0x2000) != 0 && c == u'*') {
      // Glyph 0 together with kKindDot makes DrawLine8 paint a disc instead of looking up a glyph.
      items->push_back({0, Percent60(metrics.size), kKindDot});
      continue;
    }
    const uint32_t glyph = GlyphIndex(c);
    int32_t advance = 0;
    if (glyph != 0 && SmallAdvance(metrics, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT, &advance)) {
      items->push_back({glyph, kind == kKindBreak ? 0 : advance, kind});
      continue;
    }
    if (c == u'\t') {
      // The same width AddMeasuredAdvance gives a tab, so the laid-out line matches the measured
      // one.
      items->push_back({0, Percent60(metrics.size), kKindDot});
      continue;
    }
    if (glyph != 0) return false;  // the bitmap lookup failed
    if (c == u'\r' || c == u' ') continue;
    LogError("FT_FontServer don't have character for 0x%04X bailing", unsigned(c));
    return false;
  }
  return true;
}

// Splits the items into lines, each a range of item indices with its width. Mode 0 gives one line
// cut to the box, mode 1 wraps, and other modes leave the line whole. It may shorten items, append
// dots to them and change style->layoutMode, so callers sum the natural width beforehand. False
// means that the box cannot even hold the dots.
bool CFT_FontServer::Layout(std::vector<Item>* items, TextStyle* style, const Effective& metrics,
                            bool keptBreak, bool allowDots, std::vector<Line>* lines,
                            int32_t* textWidth) {
  int64_t natural = 0;
  for (const Item& item : *items) natural += item.advance;
  lines->clear();
  if (natural <= style->boxWidth && !keptBreak) {
    lines->push_back({0, int32_t(items->size()), int32_t(std::min<int64_t>(natural, INT32_MAX))});
    *textWidth = lines->back().width;
    return true;
  }
  // Wrapping needs room for two rows. With size 20 a box 39 high turns into single-line mode,
  // while one 40 high keeps wrapping.
  if (style->layoutMode == 1 && style->boxHeight / std::max(metrics.size, 1) < 2) style->layoutMode = 0;
  if (style->layoutMode != 0 && style->layoutMode != 1) {
    // The marquee (4) scrolls the whole line and shrinking (6) scales the whole line down
    // to the box: the text surface needs it uncut. Other modes lay nothing out either.
    lines->push_back({0, int32_t(items->size()), int32_t(std::min<int64_t>(natural, INT32_MAX))});
    *textWidth = lines->back().width;
    return true;
  }
  Item dot = {0, 0, 0};
  int32_t dotsWidth = 0;
  // Without permission for dots dotsWidth stays 0, and an overlong line is simply cut off.
  if (allowDots && (style->previousTextureFlags & 0x100) == 0) {
    dot.glyph = GlyphIndex(u'.');
    int32_t advance = 0;
    if (dot.glyph == 0 || !SmallAdvance(metrics, dot.glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT, &advance) ||
        advance <= 0) {
      // With no usable '.' the dots still count as one pixel each.
      advance = 1;
    }
    dot.advance = advance;
    dotsWidth = 3 * advance;
  }
  // Removes items from the end until the dots fit, but none before first, so earlier lines stay
  // intact. With box 100, dots 4 wide each and ten items of 11, the width goes from 110 through 99
  // to 88, and the dots bring it to exactly 100.
  auto cutWithDots = [&](size_t first, int64_t* width) {
    while (items->size() > first && *width > int64_t(style->boxWidth) - dotsWidth) {
      *width -= items->back().advance;
      items->pop_back();
    }
    if (dotsWidth > 0) {
      for (int n = 0; n < 3; ++n) items->push_back(dot);
      *width += dotsWidth;
    }
  };
  if (style->layoutMode == 0) {
    if (style->boxWidth < dotsWidth) return false;
    int64_t width = natural;
    cutWithDots(0, &width);
    lines->push_back({0, int32_t(items->size()), int32_t(width)});
    *textWidth = int32_t(width);
    return true;
  }

  // Limited by the caller and by the rows the box can hold, but at least one line, even for a box
  // lower than the text.
  const int32_t maxLines = std::max(1, std::min(style->maxLines, style->boxHeight / std::max(metrics.size, 1)));
  const size_t n = items->size();
  Line current = {0, 0, 0};
  size_t i = 0;
  while (i < n) {
    const Item& item = (*items)[i];
    // The sum is formed in 64 bits so that a very wide item cannot overflow it.
    if (item.kind != kKindBreak && int64_t(current.width) + item.advance <= style->boxWidth) {
      ++current.count;
      current.width += item.advance;
      ++i;
      continue;
    }
    // The last line allowed. It goes on taking items past the edge of the box and passes over
    // breaks, since there is no further line for them; the overflow then triggers the cut below.
    if (int32_t(lines->size()) + 1 >= maxLines) {
      while (i < n && current.width < style->boxWidth) {
        if ((*items)[i].kind != kKindBreak) {
          ++current.count;
          current.width += (*items)[i].advance;
        }
        ++i;
      }
      if (i < n && current.width > style->boxWidth) {
        // Drops everything behind this line first, because cutWithDots works on the end of the
        // vector.
        items->resize(size_t(current.first + current.count));
        int64_t width = current.width;
        cutWithDots(size_t(current.first), &width);
        current.count = int32_t(items->size()) - current.first;
        current.width = int32_t(width);
      }
      i = n;
      break;
    }
    size_t next = i;
    if (item.kind == kKindBreak) {
      next = i + 1;
    } else {
      // Looks back over at most 20 items and leaves out the first one of the line, so a line
      // broken at a space keeps at least one item.
      const int32_t limit = std::min(current.count - 1, kLookBack);
      int32_t found = -1;
      for (int32_t j = current.first + current.count - 1, looked = 0; looked < limit; --j, ++looked) {
        if (((*items)[size_t(j)].kind & (kKindSpace | kKindBreak)) != 0) {
          found = j;
          break;
        }
      }
      // The space belongs to neither line, and the width is summed again without what follows it.
      // If "hello world" overflows at index 8, the space is found at 5: the line keeps items 0 to
      // 4 and the next one starts at 6. When nothing is found, the line stays as it is and the
      // word continues on the next line.
      if (found >= 0) {
        current.count = found - current.first;
        current.width = 0;
        for (int32_t j = current.first; j < found; ++j) current.width += (*items)[size_t(j)].advance;
        next = size_t(found) + 1;
      } else if (current.count == 0) {
        // An item wider than the box takes a line of its own so the text moves on.
        current.count = 1;
        current.width = item.advance;
        next = i + 1;
      }
    }
    lines->push_back(current);
    while (next < n && (*items)[next].kind == kKindSpace) ++next;
    current = {int32_t(next), 0, 0};
    i = next;
  }
  // Also reached with an empty line, for instance after a break at the end of the text.
  lines->push_back(current);
  int32_t widest = 0;
  for (const Line& line : *lines) widest = std::max(widest, line.width);
  *textWidth = widest;
  return true;
}

// Keeps a square coverage mask of a disc in dot_ and rebuilds it only when the diameter changes.
// The clamp bounds the mask's memory, so users have to go by dotDiameter_ rather than by the
// diameter they asked for.
void CFT_FontServer::EnsureDot(int32_t diameter) {
  diameter = std::max(1, std::min(diameter, 1024));
  if (diameter == dotDiameter_) return;
  dot_.assign(size_t(diameter) * size_t(diameter), 255);
  dotDiameter_ = diameter;
  const int32_t h = diameter / 2;
  for (int32_t row = 0; row < diameter; ++row) {
    for (int32_t column = 0; column < diameter; ++column) {
      // Distances are in 1/16 pixel, which leaves room for a soft edge in integer arithmetic.
      const int32_t dx = (h - column) * 16;
      const int32_t dy = (h - row) * 16;
      const int32_t d = static_cast<int32_t>(dibdc_pixelops::ISqrt64(int64_t(dx) * dx + int64_t(dy) * dy));
      uint8_t value = 255;
      if (d <= 16 * h) {
        value = 255;
      } else if (d < 16 * h + 16) {
        // Full coverage up to the radius, then a ramp to 0 over one pixel. With h 4 the ramp runs
        // from 64 to 80, and a distance of 72 gives 8 * 255 / 16 = 127.
        value = uint8_t((16 * h + 16 - d) * 255 / 16);
      } else {
        value = 0;
      }
      dot_[size_t(row) * size_t(diameter) + size_t(column)] = value;
    }
  }
}

// Draws one line of items into an 8-bit block whose top row for this line is top. Each pixel is
// checked against the block, so text may hang over any edge. The block must have been cleared
// before, as only glyph pixels are written.
void CFT_FontServer::DrawLine8(const std::vector<Item>& items, const Line& line,
                               const Effective& metrics, int32_t styleSize, uint8_t* buffer,
                               int32_t pitch, int32_t width, int32_t rows, int32_t penX,
                               int32_t top) {
  const int32_t baselineRow = top + metrics.ascent + 1;
  int64_t pen = penX;
  for (int32_t k = 0; k < line.count && pen < width; ++k) {
    const Item& item = items[size_t(line.first + k)];
    if (item.kind == kKindBreak) continue;
    if (item.kind == kKindDot) {
      const int32_t diameter = Percent45(metrics.size);
      if (diameter > 0) {
        EnsureDot(diameter);
        // Centres the disc in its advance and around the middle of the row. At size 20 the advance
        // is 12 and the diameter 9, so it starts 1 pixel right of the pen and 6 rows below the
        // top.
        const int64_t left = pen + (item.advance - dotDiameter_) / 2;
        const int64_t dotTop = top + metrics.size / 2 - dotDiameter_ / 2;
        for (int32_t r = 0; r < dotDiameter_; ++r) {
          const int64_t y = dotTop + r;
          if (y < 0 || y >= rows) continue;
          for (int32_t c = 0; c < dotDiameter_; ++c) {
            const int64_t x = left + c;
            if (x >= 0 && x < width) buffer[y * pitch + x] = dot_[size_t(r) * size_t(dotDiameter_) + size_t(c)];
          }
        }
      }
      pen += item.advance;
      continue;
    }
    if (styleSize <= 128) {
      FTC_ImageTypeRec type = {FaceId(), FT_UInt(metrics.lineHeight), FT_UInt(metrics.lineHeight),
                               FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT};
      FTC_SBit sbit = nullptr;
      FTC_Node node = nullptr;
      const FT_Error error = FTC_SBitCache_Lookup(sbitCache_, &type, item.glyph, &sbit, &node);
      if (error != 0 || sbit == nullptr) {
        LogError("Error FTC_SBitCache_Lookup returned (%d)", int(error));
        pen += item.advance;
        continue;
      }
      // Blank glyphs such as a space have no buffer. They draw nothing but still move the pen.
      if (sbit->buffer != nullptr && sbit->format == FT_PIXEL_MODE_GRAY) {
        for (int32_t r = 0; r < sbit->height; ++r) {
          const int64_t y = int64_t(baselineRow) - sbit->top + r;
          if (y < 0 || y >= rows) continue;
          for (int32_t c = 0; c < sbit->width; ++c) {
            const int64_t x = pen + sbit->left + c;
            // sbit->top counts upwards from the baseline and sbit->left rightwards from the pen;
            // both may be negative, hence the check on each pixel.
            if (x >= 0 && x < width) buffer[y * pitch + x] = sbit->buffer[r * sbit->pitch + c];
          }
        }
      }
      pen += sbit->xadvance;
      // The lookup locks the node so that the bitmap stays in the cache while it is copied. Each
      // successful lookup needs this release, or the manager could no longer evict the entry.
      FTC_Node_Unref(node, manager_);
      continue;
    }
    const FT_Int32 flags = FT_LOAD_NO_BITMAP | (styleSize < 64 ? FT_LOAD_TARGET_LIGHT : 0);
    FTC_ImageTypeRec type = {FaceId(), FT_UInt(metrics.lineHeight), FT_UInt(metrics.lineHeight), flags};
    FT_Glyph glyph = nullptr;
    FTC_Node node = nullptr;
    if (FTC_ImageCache_Lookup(imageCache_, &type, item.glyph, &glyph, &node) == 0 && glyph != nullptr) {
      SpanTarget target;
      target.coverage = buffer;
      target.pitch = pitch;
      target.width = width;
      target.rows = rows;
      target.penX = int32_t(pen);
      target.baselineRow = baselineRow;
      RenderOutline(library_, glyph, &CoverageSpans, &target);
      // The pen follows the glyph actually drawn, which is loaded with other flags than the one
      // BuildItems measured.
      pen += glyph->advance.x >> 16;
      FTC_Node_Unref(node, manager_);
    } else {
      pen += item.advance;
    }
  }
}

// Draws one line with an outline into 32-bit pixels, in two passes over all its glyphs: first the
// borders, then the fills. Done glyph by glyph, the border of one letter would cover the fill of
// the letter before it.
void CFT_FontServer::DrawGlyphRun(const std::vector<Item>& items, const Line& line,
                                  const Effective& metrics, TextStyle* style, uint32_t* pixels,
                                  int32_t width, int32_t rows, int32_t penX, int32_t baselineRow) {
  const FT_Int32 flags = FT_LOAD_NO_BITMAP | (style->size < 64 ? FT_LOAD_TARGET_LIGHT : 0);
  FTC_ImageTypeRec type = {FaceId(), FT_UInt(metrics.lineHeight), FT_UInt(metrics.lineHeight), flags};
  SpanTarget target;
  target.pixels = pixels;
  target.pitch = width;
  target.width = width;
  target.rows = rows;
  target.baselineRow = baselineRow;
  target.color = uint32_t(style->fillColor);
  target.secondColor = uint32_t(style->outlineColor);
  target.alpha = std::max(0, std::min(style->outlineAlpha, 255));
  FT_Stroker stroker = nullptr;
  if (FT_Stroker_New(library_, &stroker) != 0) return;
  // The radius is in 1/64 pixel, so a unit of outlineWidth is a quarter of a pixel and a width of
  // 4 gives a border of one pixel.
  FT_Stroker_Set(stroker, FT_Fixed(style->outlineWidth) * 16, FT_STROKER_LINECAP_ROUND,
                 FT_STROKER_LINEJOIN_ROUND, 0);
  // The outer border is rendered as a filled shape that includes the inside of the glyph. When
  // both colours are the same and the outline is opaque, the first pass has already drawn
  // everything.
  const bool fillPass = !(style->fillColor == style->outlineColor && style->outlineAlpha == 255);
  for (int pass = 0; pass < (fillPass ? 2 : 1); ++pass) {
    int64_t pen = penX;
    for (int32_t k = 0; k < line.count; ++k) {
      const Item& item = items[size_t(line.first + k)];
      if (item.kind == kKindBreak) continue;
      FT_Glyph glyph = nullptr;
      FTC_Node node = nullptr;
      if (item.glyph == 0 ||
          FTC_ImageCache_Lookup(imageCache_, &type, item.glyph, &glyph, &node) != 0 || glyph == nullptr) {
        if (item.kind != kKindDot) ReportAssertion(__FILE__, __LINE__, 1);
        pen += item.advance;
        continue;
      }
      target.penX = int32_t(pen);
      if (pass == 0) {
        FT_Glyph border = nullptr;
        // Stroking with the destroy argument set replaces and frees the glyph passed in. The
        // cached glyph belongs to the cache, so a copy is stroked and then released.
        if (FT_Glyph_Copy(glyph, &border) == 0) {
          if (FT_Glyph_StrokeBorder(&border, stroker, 0, 1) == 0) {
            RenderOutline(library_, border, &OutlineSpans, &target);
          }
          FT_Done_Glyph(border);
        }
      } else {
        RenderOutline(library_, glyph, &FillSpans, &target);
      }
      pen += glyph->advance.x >> 16;
      // Comes after the last use of glyph, which may be evicted once its node is released.
      FTC_Node_Unref(node, manager_);
    }
  }
  FT_Stroker_Done(stroker);
}

// Draws the outlined text into a 32-bit picture and puts it into a texture. The outline width is
// reserved on each side, with one more column and row to spare. Text 100 wide with outline 4 needs
// 109 columns, which are rounded up to 128.
CGLDIB* CFT_FontServer::BuildTextTexture(const std::vector<Item>& items, const std::vector<Line>& lines,
                                         int32_t textWidth, const Effective& metrics, TextStyle* style) {
  const int32_t outline = std::max(0, style->outlineWidth);
  const int64_t width = int64_t(textWidth) + 2 * outline + 1;
  const int64_t height = int64_t(lines.size()) * metrics.size + 2 * outline + 1;
  const int64_t textureWidth = (width + 31) & ~int64_t(31);
  // Checked before the allocation and before the old texture is touched.
  if (textureWidth * height > kMaxTextPixels) return nullptr;
  std::vector<uint32_t> pixels(size_t(textureWidth * height), 0);
  for (size_t l = 0; l < lines.size(); ++l) {
    int32_t pen = outline;
    if ((style->flags & 0x2) != 0) pen = int32_t(width / 2 - lines[l].width / 2);
    DrawGlyphRun(items, lines[l], metrics, style, pixels.data(), int32_t(textureWidth), int32_t(height),
                 pen, int32_t(l) * metrics.size + metrics.ascent + outline);
  }
  std::vector<uint8_t> bytes(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Written out byte by byte, lowest first, so the layout does not depend on the processor's
    // byte order.
    bytes[i * 4] = uint8_t(pixels[i]);
    bytes[i * 4 + 1] = uint8_t(pixels[i] >> 8);
    bytes[i * 4 + 2] = uint8_t(pixels[i] >> 16);
    bytes[i * 4 + 3] = uint8_t(pixels[i] >> 24);
  }
  // The old texture is reused only if it is large enough and bit 0x1 of its flags is clear.
  // RenderTextRaw demands the opposite for its 8-bit block, so the two kinds do not share a
  // texture.
  if (style->reuseTexture >= 0 && style->textureWidth >= textureWidth && style->textureHeight >= height &&
      (style->previousTextureFlags & 0x1) == 0) {
    UpdateTextTexture(style->reuseTexture, bytes.data(), int32_t(textureWidth), int32_t(height), true);
    CGLDIB* dib = new CGLDIB(style->reuseTexture, int32_t(width), int32_t(height), style->textureWidth,
                             style->textureHeight);
    return dib;
  }
  DeleteTextTextureNow(style->reuseTexture);
  return MakeTextDIB(bytes.data(), int32_t(width), int32_t(height), int32_t(textureWidth),
                     int32_t(height), true, 0, 0);
}

CGLDIB* CFT_FontServer::RenderText(const CKTString& text, TextStyle* style) {
  const std::u16string units = ToUnits(text);
  return RenderTextRaw(units.c_str(), int32_t(units.size()), style);
}

// Lays the text out and delivers it in one of four ways: as an outlined texture, into the caller's
// buffer, as a block in memory (optionsB bit 0x1), or as an alpha texture. Null does not always
// mean failure, because the caller's buffer is also reported with null. Once the layout has been
// tried, style->boxWidth comes back holding the uncut width of the text on nearly all paths, so a
// caller that needs the box again must keep it.
CGLDIB* CFT_FontServer::RenderTextRaw(const char16_t* text, int32_t count, TextStyle* style) {
  if (style == nullptr || text == nullptr || count <= 0) return nullptr;
  CKTLock guard(&lock_);
  Effective metrics;
  if (!EffectiveMetrics(style->size, style->secondarySize, &metrics)) return nullptr;
  if (metrics.size > 127 && (style->optionsB & 0x1) != 0) return nullptr;
  std::vector<Item> items;
  bool keptBreak = false;
  if (!BuildItems(text, count, *style, metrics, false, &items, &keptBreak)) return nullptr;
  // Summed before Layout, which may remove items and add dots.
  int64_t natural64 = 0;
  for (const Item& item : items) natural64 += item.advance;
  const int32_t natural = int32_t(std::min<int64_t>(natural64, INT32_MAX));
  std::vector<Line> lines;
  int32_t textWidth = 0;
  if (!Layout(&items, style, metrics, keptBreak, true, &lines, &textWidth) || textWidth <= 0) {
    style->boxWidth = natural;
    return nullptr;
  }
  const int32_t lineCount = int32_t(lines.size());
  // One line of size 20 with ascent 15 gives 37 >> 2 = 9, as MeasureRaw reports; two lines give 97
  // >> 2 = 24.
  int32_t baseline = int32_t(((2 * int64_t(lineCount) - 2) * metrics.size + metrics.ascent +
                              int64_t(lineCount) * metrics.size + 2) >> 2);
  if (style->outlineAlpha != 0 && style->outlineWidth != 0) {
    if ((style->optionsB & 0x1) != 0) return nullptr;
    CGLDIB* dib = BuildTextTexture(items, lines, textWidth, metrics, style);
    if (dib != nullptr) dib->SetTextBaseline(baseline + style->outlineWidth);
    style->boxWidth = natural;
    return dib;
  }
  // Rows are rounded up to a multiple of 4, so a text 101 wide takes 104 bytes a row. Two spare
  // rows are added below the text.
  const int64_t W = (int64_t(textWidth) + 3) & ~int64_t(3);
  const int64_t textHeight = int64_t(lineCount) * metrics.size;
  const int64_t H = textHeight + 2;
  if (W * H > kMaxTextPixels) {
    LogError("WARN: text of %lldx%lld pixels not drawn", (long long)W, (long long)H);
    style->boxWidth = natural;
    return nullptr;
  }
  style->outWidth = textWidth;
  style->outHeight = int32_t(textHeight);
  auto lineX = [&](const Line& line, bool centre, bool right) {
    int32_t x = 0;
    if (centre) x = textWidth / 2 - line.width / 2;
    else if (right) x = textWidth - line.width;
    return std::max(x, 0);
  };
  if (style->callerBuffer != nullptr) {
    // The box is clipped to the buffer the caller describes.
    const int32_t pitch = std::max(0, style->textureWidth);
    const int32_t width = std::max(0, std::min(style->boxWidth, pitch));
    const int32_t rows = std::max(0, std::min(style->boxHeight, style->textureHeight));
    // Only the clipped box is cleared; the rest of the caller's buffer keeps its contents.
    for (int32_t r = 0; r < rows; ++r) std::memset(style->callerBuffer + int64_t(r) * pitch, 0, size_t(width));
    for (int32_t l = 0; l < lineCount; ++l) {
      const int32_t x = lineCount == 1 ? 0 : lineX(lines[size_t(l)], (style->flags & 0x2) != 0, false);
      DrawLine8(items, lines[size_t(l)], metrics, style->size, style->callerBuffer, pitch, width, rows, x,
                l * metrics.size);
    }
    // The drawing is in the caller's buffer, so there is no object to return; outWidth and
    // outHeight hold the size of the text.
    style->boxWidth = natural;
    return nullptr;
  }
  // The trailing parentheses zero the block, which DrawLine8 relies on, and nothrow turns a failed
  // allocation into a null result.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(W * H)]());
  if (!block) return nullptr;
  for (int32_t l = 0; l < lineCount; ++l) {
    // Here flag 0x40 switches centring off and flag 0x4 aligns to the right. A single line starts
    // at column 0 in any case, since the block is as wide as the line.
    const bool centre = (style->flags & 0x2) != 0 && (style->flags & 0x40) == 0;
    const int32_t x = lineCount == 1 ? 0 : lineX(lines[size_t(l)], centre, (style->flags & 0x4) != 0);
    DrawLine8(items, lines[size_t(l)], metrics, style->size, block.get(), int32_t(W), int32_t(W),
              int32_t(H), x, l * metrics.size);
  }
  if ((style->optionsB & 0x1) != 0) {
    style->reuseTexture = DeleteTextTextureNow(style->reuseTexture);
    style->boxWidth = natural;
    // The block is handed over to the new object, so block is empty afterwards.
    CGLDIB* dib = new CGLDIBMem(textWidth, int32_t(textHeight), int32_t(W), int32_t(H), std::move(block));
    dib->SetTextBaseline(baseline);
    return dib;
  }
  int32_t outWidth = textWidth;
  int32_t outHeight = int32_t(textHeight);
  // Crops the block to the pixels drawn and moves them into its top left corner. W and H stay as
  // they are; only the reported size shrinks. A block without any drawn pixel is left alone.
  if ((style->flags & 0x4000) != 0) {
    int64_t firstColumn = W, lastColumn = -1, firstRow = H, lastRow = -1;
    for (int64_t y = 0; y < H; ++y) {
      for (int64_t x = 0; x < W; ++x) {
        if (block[size_t(y * W + x)] == 0) continue;
        firstColumn = std::min(firstColumn, x);
        lastColumn = std::max(lastColumn, x);
        firstRow = std::min(firstRow, y);
        lastRow = std::max(lastRow, y);
      }
    }
    if (lastColumn >= 0) {
      for (int64_t y = firstRow; y < H; ++y) {
        // Rows move upwards in ascending order, so no source row is overwritten before it is read.
        // With firstRow 0 a row moves within itself, which is why memmove is needed.
        std::memmove(block.get() + (y - firstRow) * W, block.get() + y * W + firstColumn, size_t(W - firstColumn));
        std::memset(block.get() + (y - firstRow) * W + (W - firstColumn), 0, size_t(firstColumn));
      }
      // The last firstRow rows still hold copies of what was moved up.
      std::memset(block.get() + (H - firstRow) * W, 0, size_t(firstRow * W));
      outWidth = int32_t(std::min(W, lastColumn + 1) - firstColumn);
      // One row is kept below the last drawn one if the block has it: drawn rows 4 to 17 in a
      // block of 22 give 19 - 4 = 15, and the baseline becomes 7.
      outHeight = int32_t(std::min(H, lastRow + 2) - firstRow);
      baseline = outHeight / 2;
    }
  }
  style->boxWidth = natural;
  // Counterpart of the check in BuildTextTexture: the old texture must hold the whole block, not
  // just the reported size, and have bit 0x1 set.
  if (style->reuseTexture >= 0 && style->textureWidth >= W && style->textureHeight >= H &&
      (style->previousTextureFlags & 0x1) != 0) {
    UpdateTextTexture(style->reuseTexture, block.get(), int32_t(W), int32_t(H), false);
    CGLDIB* dib = new CGLDIB(style->reuseTexture, outWidth, outHeight, style->textureWidth,
                             style->textureHeight);
    dib->SetFlags(CGLDIB::kFlagAlpha);
    dib->SetTextBaseline(baseline);
    return dib;
  }
  style->reuseTexture = DeleteTextTextureNow(style->reuseTexture);
  return MakeTextDIB(block.get(), outWidth, outHeight, int32_t(W), int32_t(H), false, CGLDIB::kFlagAlpha,
                     baseline);
}

int32_t CFT_FontServer::CountLines(int32_t size, int32_t secondarySize, int32_t width,
                                   int32_t maxLines, const CKTString& text) {
  const std::u16string units = ToUnits(text);
  return CountLinesRaw(size, secondarySize, width, maxLines, units.c_str(), int32_t(units.size()));
}

// Counts the lines a text wraps into without drawing it, stopping at maxLines. The walk resembles
// Layout's, but characters without a usable glyph are skipped instead of refusing the text, and a
// limit of one line is answered without measuring.
int32_t CFT_FontServer::CountLinesRaw(int32_t size, int32_t secondarySize, int32_t width,
                                      int32_t maxLines, const char16_t* text, int32_t count) {
  if (maxLines <= 1 || text == nullptr) return 1;
  Effective metrics;
  if (!EffectiveMetrics(size, secondarySize, &metrics)) return 1;
  std::vector<Item> items;
  items.reserve(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    const char16_t c = text[i];
    if (IsLineBreak(c)) {
      items.push_back({0, 0, kKindBreak});
      continue;
    }
    const uint32_t glyph = GlyphIndex(c);
    int32_t advance = 0;
    if (glyph != 0 && SmallAdvance(metrics, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT, &advance)) {
      items.push_back({glyph, advance, c == u' ' ? kKindSpace : 0});
    }
  }
  int32_t lines = 1;
  int64_t lineWidth = 0;
  int32_t onLine = 0;
  size_t i = 0;
  const size_t n = items.size();
  while (i < n) {
    const Item& item = items[i];
    if (item.kind != kKindBreak && lineWidth + item.advance <= width) {
      lineWidth += item.advance;
      ++onLine;
      ++i;
      continue;
    }
    size_t next = i;
    if (item.kind == kKindBreak) {
      next = i + 1;
    } else {
      const int32_t limit = std::min(onLine, kLookBack);
      for (int32_t looked = 0; looked < limit; ++looked) {
        const size_t j = i - 1 - size_t(looked);
        if ((items[j].kind & (kKindSpace | kKindBreak)) != 0) {
          // Continues behind the space, so the part of the word already counted is measured again
          // on the new line. Without a space in reach next stays at i and the word is split there.
          next = j + 1;
          break;
        }
      }
      // Without this step an item wider than the line would be tried again on each new line.
      if (onLine == 0) next = i + 1;  // a single item wider than the line
    }
    // Further breaks and spaces after the end of a line are skipped together on the next line, so
    // "a\n\nb" counts as two lines.
    if (++lines >= maxLines) return maxLines;
    while (next < n && (items[next].kind & (kKindSpace | kKindBreak)) != 0) ++next;
    lineWidth = 0;
    onLine = 0;
    i = next;
  }
  return lines;
}

// Draws text straight into a 32-bit surface, with x and y as the top left corner of the first
// line. secondarySize is not used. The style's box still decides wrapping and cutting, while the
// surface only clips.
bool CFT_FontServer::DrawTextToDIB(const CKTString& text, TextStyle* style, int32_t x, int32_t y,
                                   CKTDibDC* target, uint32_t) {
  if (style == nullptr || target == nullptr || !target->IsValid() || target->IsView()) return false;
  const std::u16string units = ToUnits(text);
  const char16_t* wide = units.c_str();
  const int32_t count = int32_t(units.size());
  if (count <= 0) return false;
  Effective metrics;
  if (!EffectiveMetrics(style->size, 0, &metrics)) return false;
  std::vector<Item> items;
  bool keptBreak = false;
  if (!BuildItems(wide, count, *style, metrics, true, &items, &keptBreak)) return false;
  int64_t natural = 0;
  for (const Item& item : items) natural += item.advance;
  std::vector<Line> lines;
  int32_t textWidth = 0;
  // keptBreak can be passed as false because BuildItems keeps no forced breaks when it works for a
  // surface.
  if (!Layout(&items, style, metrics, false, true, &lines, &textWidth) || textWidth <= 0) {
    style->boxWidth = int32_t(std::min<int64_t>(natural, INT32_MAX));
    return false;
  }
  const FT_Int32 flags = FT_LOAD_NO_BITMAP;
  FTC_ImageTypeRec type = {FaceId(), FT_UInt(metrics.lineHeight), FT_UInt(metrics.lineHeight), flags};
  SpanTarget spans;
  spans.pixels = target->GetPixels();
  spans.pitch = target->GetRowPitch();
  spans.width = target->GetWidth();
  spans.rows = target->GetHeight();
  spans.color = uint32_t(style->fillColor);
  for (size_t l = 0; l < lines.size(); ++l) {
    const Line& line = lines[l];
    int32_t offset = 0;
    if ((style->flags & 0x2) != 0 && (style->flags & 0x40) == 0) offset = std::max(0, textWidth / 2 - line.width / 2);
    const int64_t lineY = int64_t(y) + int64_t(l) * metrics.size;
    const int64_t baselineRow = lineY + metrics.ascent + 1;
    // Skips a line whose top lies above the surface or whose baseline lies below it. With 100 rows
    // and ascent 15, a line at y 83 has its baseline in row 99 and is drawn; at y 84 it is left
    // out.
    if (lineY < 0 || baselineRow < 0 || baselineRow >= spans.rows) continue;
    spans.baselineRow = int32_t(baselineRow);
    int64_t pen = int64_t(x) + offset;
    for (int32_t k = 0; k < line.count && pen < spans.width; ++k) {
      const Item& item = items[size_t(line.first + k)];
      FT_Glyph glyph = nullptr;
      FTC_Node node = nullptr;
      if (item.kind == kKindBreak || item.glyph == 0 ||
          FTC_ImageCache_Lookup(imageCache_, &type, item.glyph, &glyph, &node) != 0 || glyph == nullptr) {
        // Items without a glyph still move the pen by their laid-out width, so the rest of the
        // line keeps its place.
        pen += item.advance;
        continue;
      }
      spans.penX = int32_t(pen);
      RenderOutline(library_, glyph, &SurfaceSpans, &spans);
      pen += glyph->advance.x >> 16;
      FTC_Node_Unref(node, manager_);
    }
  }
  return true;
}
