// libpng set-up, transformations to 8-bit RGB(A) and the conversion to pixel words.
#include "pngload.h"

#include <csetjmp>
#include <new>

#include "alphadib.h"
#include "dibdc.h"
#include "ktreport.h"
#include "pixel_limits.h"
#include "png_memory_io.h"

namespace {

enum class PNGLoader { kMain, kEx };

// Everything a decode owns, released by the destructor whichever way the decode ends.
struct PNGReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PNGMemorySource source{};
  CKTDibDC* surface = nullptr;
  uint8_t* rowBuffer = nullptr;
  png_bytep* rowPointers = nullptr;

  ~PNGReadState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    delete surface;
    delete[] rowBuffer;
    delete[] rowPointers;
  }

  CKTDibDC* TakeSurface() {
    CKTDibDC* result = surface;
    surface = nullptr;
    return result;
  }
};

void OnPNGError(png_structp png, png_const_charp message) {
  LogError("ERROR: PNG decoder: %s", message);
  png_longjmp(png, 1);
}

void OnPNGWarning(png_structp, png_const_charp) {}

// 8-bit RGB or RGBA rows whatever the stored format.
void SetTransformations(png_structp png, png_infop info) {
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

bool AllocateRows(PNGReadState* state, size_t rowBytes, uint32_t height) {
  state->rowBuffer = new (std::nothrow) uint8_t[rowBytes * height];
  state->rowPointers = new (std::nothrow) png_bytep[height];
  if (state->rowBuffer == nullptr || state->rowPointers == nullptr) return false;
  for (uint32_t y = 0; y < height; ++y) state->rowPointers[y] = state->rowBuffer + rowBytes * y;
  return true;
}

// RGBA bytes are already the pixel words: rows can be decoded straight into the surface,
// which spares a second image-sized buffer.
bool PointRowsAtSurface(PNGReadState* state, uint32_t height) {
  state->rowPointers = new (std::nothrow) png_bytep[height];
  if (state->rowPointers == nullptr) return false;
  const size_t stride = static_cast<size_t>(state->surface->GetStride());
  for (uint32_t y = 0; y < height; ++y) {
    state->rowPointers[y] = reinterpret_cast<png_bytep>(state->surface->GetPixels() + y * stride);
  }
  return true;
}

bool CreateSurface(PNGReadState* state, uint32_t width, uint32_t height, bool alphaSurface) {
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  state->surface = alphaSurface ? new (std::nothrow) CAlphaDIB(w, h, 0, 0, 0x400, 0)
                                : new (std::nothrow) CKTDibDC(w, h);
  if (state->surface == nullptr || !state->surface->IsValid()) {
    LogError("ERROR: no surface for a PNG image of %dx%d", static_cast<int>(width),
             static_cast<int>(height));
    return false;
  }
  return true;
}

void ConvertRows(PNGReadState* state, int channels) {
  CKTDibDC* surface = state->surface;
  uint32_t* pixels = surface->GetPixels();
  const size_t stride = static_cast<size_t>(surface->GetStride());
  for (int32_t y = 0; y < surface->GetHeight(); ++y) {
    const uint8_t* in = state->rowPointers[y];
    uint32_t* row = pixels + y * stride;
    for (int32_t x = 0; x < surface->GetWidth(); ++x, in += channels) {
      const uint32_t alpha = channels == 4 ? in[3] : 0xFF;
      row[x] = in[0] | (in[1] << 8) | (in[2] << 16) | (alpha << 24);
    }
  }
}

// Rows decoded one by one, each premultiplied at once; interlaced pictures revisit their
// rows in later passes, so they take the whole-picture pass after the decode.
void ReadPremultipliedRows(png_structp png, png_infop info, PNGReadState* state) {
  CAlphaDIB* surface = state->surface->AsAlphaDIB();
  const int32_t height = surface->GetHeight();
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    png_read_image(png, state->rowPointers);
    surface->PremultiplyAlpha();
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    png_read_row(png, state->rowPointers[y], nullptr);
    // Each row while it is still in the cache, not in a second pass over the picture.
    PremultiplyAlphaRow(reinterpret_cast<uint32_t*>(state->rowPointers[y]), surface->GetWidth());
  }
  surface->SetAlphaFlags(surface->GetAlphaFlags() | CAlphaDIB::kAlphaPremultiplied);
}

constexpr png_alloc_size_t kPNGMaxChunkBytes = 8u << 20;
// Five bytes each: the chunk name and its terminator.
const png_byte kIgnoredChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf";

bool CheckSize(PNGLoader loader, uint32_t width, uint32_t height) {
  const bool allowed = loader == PNGLoader::kMain
                           ? width >= 1 && height >= 1 && width <= kPNGMaxSide &&
                                 height <= kPNGMaxSide
                           : IsSurfaceSizeAllowed(width, height);
  if (!allowed) {
    LogError("ERROR: PNG image of %ux%u refused", width, height);
  }
  return allowed;
}

// Every libpng call that can fail lives here, between the setjmp and the return; a
// failure jumps back into this frame, whose locals need no destruction.
bool DecodePNG(PNGReadState* state, PNGLoader loader, uint32_t options) {
  png_structp png = state->png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &state->source, PNGReadFromMemory);
  png_byte signature[8];
  PNGReadFromMemory(png, signature, sizeof signature);
  if (png_sig_cmp(signature, 0, sizeof signature) != 0) {
    LogError("ERROR: not PNG data");
    return false;
  }
  state->info = png_create_info_struct(png);
  if (state->info == nullptr) return false;
  png_set_sig_bytes(png, sizeof signature);
  if (loader == PNGLoader::kEx) png_set_user_limits(png, kPNGMaxSideEx, kPNGMaxSideEx);
  // A text or profile chunk may announce gigabytes, which libpng allocates and clears
  // before it finds the data missing. Pictures need none of them: skip them unread.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                              static_cast<int>(sizeof kIgnoredChunks / 5));
  png_set_chunk_malloc_max(png, kPNGMaxChunkBytes);
  png_read_info(png, state->info);
  const uint32_t width = png_get_image_width(png, state->info);
  const uint32_t height = png_get_image_height(png, state->info);
  if (!CheckSize(loader, width, height)) return false;
  // Only a real alpha channel makes an alpha surface of the Ex loader; a transparency
  // chunk (palette, grey or RGB) does not, though it decodes to four channels.
  const int sourceType = png_get_color_type(png, state->info);
  const bool alphaChannel =
      sourceType == PNG_COLOR_TYPE_GRAY_ALPHA || sourceType == PNG_COLOR_TYPE_RGB_ALPHA;
  SetTransformations(png, state->info);
  const int channels = png_get_channels(png, state->info);
  const size_t rowBytes = png_get_rowbytes(png, state->info);
  if ((channels != 3 && channels != 4) || rowBytes != size_t{width} * channels) {
    LogError("ERROR: PNG rows of %d channels unexpected", channels);
    return false;
  }

  if (loader == PNGLoader::kMain) {
    if (!CreateSurface(state, width, height, true)) return false;
    if (channels == 4) {
      if (!PointRowsAtSurface(state, height)) return false;
      if (options & kPNGKeepStraightAlpha) {
        png_read_image(png, state->rowPointers);
      } else {
        ReadPremultipliedRows(png, state->info, state);
      }
      return true;
    }
    if (!AllocateRows(state, rowBytes, height)) return false;
    png_read_image(png, state->rowPointers);
    ConvertRows(state, channels);
    return true;
  }

  if (alphaChannel && !(options & kPNGSkipAlphaConversion)) {
    if (!CreateSurface(state, width, height, true) || !PointRowsAtSurface(state, height)) {
      return false;
    }
    png_read_image(png, state->rowPointers);
    return true;
  }
  if (!AllocateRows(state, size_t{width} * 4, height)) return false;
  png_read_image(png, state->rowPointers);
  if (!CreateSurface(state, width, height, alphaChannel)) return false;
  // An image with alpha reaching here was asked to stay unconverted: its surface keeps its
  // initial (blank) content, which is what that option gives.
  // The words of a plain surface still carry what a transparency chunk gave.
  if (!alphaChannel) ConvertRows(state, channels);
  return true;
}

CKTDibDC* LoadPNG(const uint8_t* data, size_t length, uint32_t options, PNGLoader loader) {
  if (data == nullptr) return nullptr;
  PNGReadState state;
  state.source = PNGMemorySource{data, length, 0};
  state.png = png_create_read_struct("1.6.28", nullptr, OnPNGError, OnPNGWarning);
  if (state.png == nullptr) return nullptr;
  if (!DecodePNG(&state, loader, options)) return nullptr;
  return state.TakeSurface();
}

}  // namespace

CAlphaDIB* LoadPNGFromMemory(const uint8_t* data, size_t length, uint32_t options) {
  CKTDibDC* surface = LoadPNG(data, length, options, PNGLoader::kMain);
  return surface != nullptr ? surface->AsAlphaDIB() : nullptr;
}

CKTDibDC* LoadPNGFromMemoryEx(const uint8_t* data, size_t length, uint32_t options) {
  return LoadPNG(data, length, options, PNGLoader::kEx);
}
