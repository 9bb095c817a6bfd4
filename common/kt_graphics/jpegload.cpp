// libjpeg set-up over a memory source, decoding scanlines straight into the pixel words.
#include "jpegload.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "dibdc.h"
#include "ktreport.h"
#include "pixel_limits.h"

namespace {

// Rows handed to the library per read; it fills fewer when its output buffer is smaller.
constexpr int kScanlinesPerRead = 4;

struct JPEGErrorManager {
  jpeg_error_mgr standard;
  jmp_buf jumpBack;
};

// Everything a decode owns, released by the destructor whichever way the decode ends.
struct JPEGReadState {
  jpeg_decompress_struct decompressor{};
  JPEGErrorManager errors{};
  bool created = false;
  CKTDibDC* surface = nullptr;

  ~JPEGReadState() {
    if (created) jpeg_destroy_decompress(&decompressor);
    delete surface;
  }
};

// The library's own texts go to the information log, never to the standard streams.
void OnJPEGMessage(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  LogInfo("INFO: JPEG decoder: %s", text);
}

// The data running out (or a marker met) inside the first scan's first row of blocks:
// libjpeg would paint the whole announced image grey from a few bytes, so it is refused.
void OnJPEGWarning(j_common_ptr info, int level) {
  if (level < 0 && info->is_decompressor &&
      (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
    const auto* decompressor = reinterpret_cast<j_decompress_ptr>(info);
    if (decompressor->input_scan_number <= 1 &&
        decompressor->input_iMCU_row == 0) {
      LogError("ERROR: JPEG scan ends before its first row");
      longjmp(reinterpret_cast<JPEGErrorManager*>(info->err)->jumpBack, 1);
    }
  }
  if (level < 0 && info->err->num_warnings++ > 0 && info->err->trace_level < 3) return;
  if (level <= info->err->trace_level) info->err->output_message(info);
}

void OnJPEGError(j_common_ptr info) {
  info->err->output_message(info);
  longjmp(reinterpret_cast<JPEGErrorManager*>(info->err)->jumpBack, 1);
}

bool CheckImage(const jpeg_decompress_struct& decompressor) {
  const uint32_t width = decompressor.image_width;
  const uint32_t height = decompressor.image_height;
  if (width > kJPEGMaxSide || height > kJPEGMaxSide || !IsSurfaceSizeAllowed(width, height)) {
    LogError("ERROR: JPEG image of %ux%u refused", width, height);
    return false;
  }
  // libjpeg cannot turn these into RGB; Adobe's inverted CMYK needs its own handling.
  if (decompressor.jpeg_color_space == JCS_CMYK || decompressor.jpeg_color_space == JCS_YCCK) {
    LogError("ERROR: CMYK JPEG images are not supported");
    return false;
  }
  return true;
}

// Every libjpeg call that can fail lives here, between the setjmp and the return; a
// failure jumps back into this frame, whose locals need no destruction.
bool DecodeJPEG(JPEGReadState* state, const uint8_t* data, size_t length) {
  jpeg_decompress_struct* decompressor = &state->decompressor;
  decompressor->err = jpeg_std_error(&state->errors.standard);
  state->errors.standard.output_message = OnJPEGMessage;
  state->errors.standard.error_exit = OnJPEGError;
  state->errors.standard.emit_message = OnJPEGWarning;
  if (setjmp(state->errors.jumpBack)) return false;
  jpeg_create_decompress(decompressor);
  state->created = true;
  jpeg_mem_src(decompressor, data, static_cast<unsigned long>(length));
  if (jpeg_read_header(decompressor, TRUE) != JPEG_HEADER_OK) return false;
  if (!CheckImage(*decompressor)) return false;
  // Bytes R, G, B, 0xFF (RGBA output has its fourth byte set opaque) are the pixel word
  // red | green << 8 | blue << 16 | opaque alpha: the library writes the surface's rows
  // itself, with no copy and no clearing first.
  decompressor->out_color_space = JCS_EXT_RGBA;

  const uint32_t width = decompressor->image_width;
  const uint32_t height = decompressor->image_height;
  state->surface = new (std::nothrow) CKTDibDC(static_cast<int32_t>(width),
                                               static_cast<int32_t>(height));
  if (state->surface == nullptr || !state->surface->IsValid()) {
    LogError("ERROR: no surface for a JPEG image of %ux%u", width, height);
    return false;
  }
  CKTDibDC* surface = state->surface;
  const size_t stride = static_cast<size_t>(surface->GetStride());

  jpeg_start_decompress(decompressor);
  if (decompressor->output_components != 4 || decompressor->output_width != width ||
      decompressor->output_height != height) {
    LogError("ERROR: JPEG decoder gave %d components", decompressor->output_components);
    return false;
  }
  // Every row is written: the loop ends only at the last one, and a failure frees the
  // surface, so no row is left as the allocator gave it.
  while (decompressor->output_scanline < height) {
    const uint32_t first = decompressor->output_scanline;
    JSAMPROW rows[kScanlinesPerRead];
    const uint32_t count = std::min<uint32_t>(kScanlinesPerRead, height - first);
    for (uint32_t i = 0; i < count; ++i) {
      rows[i] = reinterpret_cast<JSAMPROW>(surface->GetPixels() + (first + i) * stride);
    }
    if (jpeg_read_scanlines(decompressor, rows, count) == 0) return false;
  }
  jpeg_finish_decompress(decompressor);
  return true;
}

}  // namespace

CKTDibDC* LoadJPEGFromMemory(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) {
    LogError("ERROR in JPEG Decoder: rtsp_jpeg");
    return nullptr;
  }
  JPEGReadState state;
  if (!DecodeJPEG(&state, data, length)) {
    LogError("ERROR in JPEG Decoder: rtsp_jpeg");
    return nullptr;
  }
  CKTDibDC* surface = state.surface;
  state.surface = nullptr;
  return surface;
}
