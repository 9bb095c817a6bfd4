/*
 * Finds, opens and sizes two system fonts through fontconfig and FreeType, and measures or draws
 * single lines with them into 8-bit coverage buffers. Select must succeed first: it takes the font
 * file's bytes from a process-wide store, or reads them into it, opens a FreeType face over them
 * and sets the size. Advance and Render then fill per-instance tables for the first 256 codes,
 * which MeasureLine and DrawLine draw on. The shared store is used under its mutex, whereas an
 * instance's own state has no lock, so one instance must not be used by two threads at once.
 */
#include "system_text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Indexed by face number, so the order here decides which font face 0 and face 1 get.
const char* const kFacePatterns[kSystemFaceCount] = {"Liberation Sans", "DejaVu Sans Mono"};

// State common to all rasterisers, guarded by lock. bytes[i] holds the contents of the file named
// in loadedPath[i], and the two must change together. A set libraryFailed makes a failed FreeType
// start final, so it is not tried again.
struct SharedFaces {
  std::mutex lock;
  FT_Library library = nullptr;
  bool libraryFailed = false;
  std::string overrides[kSystemFaceCount];
  std::string loadedPath[kSystemFaceCount];
  std::shared_ptr<const std::vector<uint8_t>> bytes[kSystemFaceCount];
};

SharedFaces& Shared() {
  // Never destroyed: rasterisers of static objects may outlive any exit order.
  static SharedFaces* shared = new SharedFaces();
  return *shared;
}

std::string MatchWithFontconfig(int face) {
  std::string found;
  if (!FcInit()) return found;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFacePatterns[face]));
  if (pattern == nullptr) return found;
  // Both substitutions have to come before FcFontMatch, which expects a completed pattern. The
  // match is the nearest installed font, so the result may be another family than the one asked
  // for.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match != nullptr) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
      // The string belongs to the match, so it is copied before the match is destroyed.
      found = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

// Shared lock held.
std::string FaceFileLocked(SharedFaces& shared, int face) {
  if (!shared.overrides[face].empty()) return shared.overrides[face];
  return MatchWithFontconfig(face);
}

}  // namespace

void SetSystemFaceFile(int face, const std::string& path) {
  if (face < 0 || face >= kSystemFaceCount) return;
  SharedFaces& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.lock);
  // Select reads this only when it opens a face; a rasteriser that already has this face open
  // keeps its file, even when it changes height.
  shared.overrides[face] = path;
}

std::string GetSystemFaceFile(int face) {
  if (face < 0 || face >= kSystemFaceCount) return std::string();
  SharedFaces& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.lock);
  return FaceFileLocked(shared, face);
}

struct SystemTextRasterizer::State {
  FT_Face face = nullptr;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // kept alive while the face lives
  int faceIndex = -1;
  int height = 0;
  int lineHeight = 0;
  int ascent = 0;
  // Advances of the Latin-1 range, filled on first use per selection (-1 unknown).
  int advances[256];
  // Rendered glyphs of the Latin-1 range, kept per selection: most panel text is drawn
  // from it again and again.
  struct Glyph {
    bool loaded = false;
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> coverage;
  };
  Glyph glyphs[256];

  // Empties the advance and the glyph tables together, because both hold only for one face at one
  // height.
  void ResetAdvances() {
    for (int& advance : advances) advance = -1;
    for (Glyph& glyph : glyphs) glyph = Glyph();
  }
  // The rendered glyph of `code`; null when the face has none.
  const Glyph* Render(char16_t code, Glyph* scratch) {
    // Codes from 256 up are rendered into the caller's scratch and not kept, so the returned
    // pointer is good only as long as scratch is.
    Glyph* glyph = code < 256 ? &glyphs[code] : scratch;
    if (code < 256 && glyph->loaded) return glyph->width > 0 ? glyph : nullptr;
    *glyph = Glyph();
    // Set before anything can fail, so that a missing or blank glyph is remembered: its width
    // stays 0 and later calls answer null without asking FreeType again.
    glyph->loaded = true;
    const FT_UInt index = FT_Get_Char_Index(face, code);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) return nullptr;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return nullptr;
    glyph->left = slot->bitmap_left;
    glyph->top = slot->bitmap_top;
    glyph->width = int(bitmap.width);
    glyph->rows = int(bitmap.rows);
    // The pixels are copied because the face has a single glyph slot, which the next FT_Load_Glyph
    // overwrites.
    glyph->coverage.resize(size_t(glyph->width) * size_t(glyph->rows));
    for (int row = 0; row < glyph->rows; ++row) {
      // FreeType's rows lie pitch bytes apart, which may be more than the width; the copy is
      // packed with no gaps.
      const uint8_t* source = bitmap.buffer + long(row) * bitmap.pitch;
      std::copy(source, source + glyph->width, glyph->coverage.begin() + long(row) * glyph->width);
    }
    return glyph;
  }
  // Takes the shared lock itself, so it must not be called with that lock held: the mutex is not
  // recursive. The font bytes must outlive this call, since the face reads from them.
  void CloseFace() {
    if (face == nullptr) return;
    SharedFaces& shared = Shared();
    // Face creation and disposal touch the library's face list: one at a time.
    std::lock_guard<std::mutex> guard(shared.lock);
    FT_Done_Face(face);
    face = nullptr;
  }
};

SystemTextRasterizer::SystemTextRasterizer() : state_(new State()) { state_->ResetAdvances(); }

// The face is closed here, before state_ is destroyed and lets go of the font bytes.
SystemTextRasterizer::~SystemTextRasterizer() { state_->CloseFace(); }

bool SystemTextRasterizer::IsReady() const { return state_->face != nullptr && state_->height > 0; }
int SystemTextRasterizer::LineHeight() const { return IsReady() ? state_->lineHeight : 0; }
int SystemTextRasterizer::Ascent() const { return IsReady() ? state_->ascent : 0; }

bool SystemTextRasterizer::Select(int height, int face) {
  State& s = *state_;
  if (face < 0 || face >= kSystemFaceCount) face = 0;
  // Selecting the same face and height again keeps the filled tables. After a failure the height
  // is 0, so a repeated request for height 0 answers false here.
  if (s.face != nullptr && s.faceIndex == face && s.height == height) return height > 0;
  s.ResetAdvances();
  // Stays 0 until the size is set at the end, so IsReady is false after each early return below.
  s.height = 0;
  // A new height alone reuses the open face; only another face, or none open yet, leads to the
  // file and the lock.
  if (s.face == nullptr || s.faceIndex != face) {
    s.CloseFace();
    SharedFaces& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.library == nullptr && !shared.libraryFailed) {
      if (FT_Init_FreeType(&shared.library) != 0) {
        shared.library = nullptr;
        shared.libraryFailed = true;
      }
    }
    if (shared.library == nullptr) return false;
    // The lock is already held, so GetSystemFaceFile would block here.
    const std::string path = FaceFileLocked(shared, face);
    if (path.empty()) {
      std::fprintf(stderr, "ERROR: no system font for face %d (install fonts-liberation2 "
                   "and fonts-dejavu-core)\n", face);
      return false;
    }
    // The file is read again only when the path differs from the loaded one. Rasterisers opened
    // over the former bytes keep them through their own shared pointer.
    if (shared.bytes[face] == nullptr || shared.loadedPath[face] != path) {
      std::ifstream in(path, std::ios::binary);
      auto data = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                         std::istreambuf_iterator<char>());
      if (data->empty()) {
        std::fprintf(stderr, "ERROR: system font %s cannot be read\n", path.c_str());
        return false;
      }
      shared.bytes[face] = std::move(data);
      shared.loadedPath[face] = path;
    }
    s.bytes = shared.bytes[face];
    // FreeType does not copy the memory it is given, which is why s.bytes is set first and held
    // with the face.
    if (FT_New_Memory_Face(shared.library, s.bytes->data(), FT_Long(s.bytes->size()), 0,
                           &s.face) != 0) {
      s.face = nullptr;
      s.bytes.reset();
      return false;
    }
    s.faceIndex = face;
  }
  if (height < 1) return false;
  // A cell request makes ascender - descender the requested height, as a GDI font of
  // that height is one line of it.
  FT_Size_RequestRec request = {};
  request.type = FT_SIZE_REQUEST_TYPE_CELL;
  // FreeType counts in 1/64 pixel: a height of 16 is passed as 1024.
  request.height = FT_Long(height) * 64;
  if (FT_Request_Size(s.face, &request) != 0) return false;
  s.height = height;
  s.lineHeight = height;
  // Adding 32 before the shift rounds to the nearest pixel: 925 (14.45 pixels) gives 957 >> 6 =
  // 14. The clamp below keeps the baseline within the line.
  const long ascent = (s.face->size->metrics.ascender + 32) >> 6;
  s.ascent = int(ascent < 0 ? 0 : (ascent > height ? height : ascent));
  return true;
}

int SystemTextRasterizer::Advance(char16_t code) {
  State& s = *state_;
  if (!IsReady()) return 0;
  if (code < 256 && s.advances[code] >= 0) return s.advances[code];
  int advance = 0;
  if (code < 0xD800 || code > 0xDFFF) {
    const FT_UInt glyph = FT_Get_Char_Index(s.face, code);
    if (glyph != 0 && FT_Load_Glyph(s.face, glyph, FT_LOAD_DEFAULT) == 0) {
      advance = int((s.face->glyph->advance.x + 32) >> 6);
    }
  }
  // A failed lookup is stored as 0, not -1, so it is not repeated for this selection.
  if (code < 256) s.advances[code] = advance;
  return advance;
}

// Adds up whole-pixel advances without kerning. DrawLine moves its pen by the same values, so the
// measured width agrees with where the pen ends up.
int SystemTextRasterizer::MeasureLine(const char16_t* text, int count) {
  int width = 0;
  for (int i = 0; i < count; ++i) width += Advance(text[i]);
  return width;
}

void SystemTextRasterizer::DrawLine(const char16_t* text, int count, uint8_t* buffer, int pitch,
                                    int width, int rows, int x, int top) {
  State& s = *state_;
  if (!IsReady() || buffer == nullptr) return;
  int pen = x;
  const int baseline = top + s.ascent;
  for (int i = 0; i < count; ++i) {
    const char16_t code = text[i];
    const int advance = Advance(code);
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    State::Glyph scratch;
    const State::Glyph* glyph = s.Render(code, &scratch);
    if (glyph != nullptr) {
      for (int row = 0; row < glyph->rows; ++row) {
        // glyph->top counts upwards from the baseline to the bitmap's first row: with top 2,
        // ascent 12 and glyph->top 9, the baseline is 14 and the first row lands on y = 5.
        const int y = baseline - glyph->top + row;
        if (y < 0 || y >= rows) continue;
        const uint8_t* source = glyph->coverage.data() + long(row) * glyph->width;
        uint8_t* target = buffer + long(y) * pitch;
        for (int column = 0; column < glyph->width; ++column) {
          const int px = pen + glyph->left + column;
          if (px < 0 || px >= width) continue;
          if (source[column] > target[px]) target[px] = source[column];
        }
      }
    }
    pen += advance;
    if (pen > width + 4096) break;  // nothing more can land in the buffer
  }
}

}  // namespace platform
