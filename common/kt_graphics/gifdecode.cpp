// GIF block parser, frame buffers and the conversion to a surface.
#include "gifdecode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "ktreport.h"
#include "pixel_limits.h"
#include "program_variant.h"

uint8_t GIFByteReader::ReadByte() {
  if (position_ >= size_) return 0;
  return data_[position_++];
}

bool GIFByteReader::Read(uint8_t* buffer, size_t n) {
  if (position_ >= size_ || n >= size_ - position_) return false;
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return true;
}

bool GIFByteReader::Seek(size_t position) {
  if (position >= size_) return false;
  position_ = position;
  return true;
}

namespace {
std::atomic<int64_t> g_pixelBytesTaken{0};
}  // namespace

int64_t GIFPixelBytesTaken() { return g_pixelBytesTaken.load(); }

CGIFDecoder::~CGIFDecoder() { Free(); }

void CGIFDecoder::Free() {
  delete[] pixels;
  delete[] palette;
  pixels = nullptr;
  palette = nullptr;
}

bool CGIFDecoder::SetSize(int newWidth, int newHeight, int bits) {
  Free();
  transparentIndex = -1;
  width = newWidth;
  height = newHeight;
  bitsPerPixel = bits;
  const int64_t rowBytes = bits == 24 ? int64_t{3} * newWidth : newWidth;
  const int64_t pitch = (rowBytes + 3) & ~int64_t{3};
  if (!IsSurfaceSizeAllowed(pitch, newHeight)) {
    LogError("ERROR: GIF frame %dx%d exceeds the surface size limit", newWidth, newHeight);
    rowPitch = 0;
    return false;
  }
  rowPitch = static_cast<int>(pitch);
  if (bits != 24) palette = new (std::nothrow) uint32_t[kPaletteEntries]();
  pixels = new (std::nothrow) uint8_t[static_cast<size_t>(pitch * newHeight)]();
  g_pixelBytesTaken += pitch * newHeight;
  if (pixels == nullptr || (bits != 24 && palette == nullptr)) {
    LogError("ERROR: out of memory for a GIF frame of %dx%d", newWidth, newHeight);
    Free();
    return false;
  }
  return true;
}

CKTDibDC* CGIFDecoder::ToDIB(bool alpha) const {
  if (pixels == nullptr || palette == nullptr) return nullptr;
  // The alpha surface's flags word is 1 for decoded GIFs: straight, not premultiplied.
  std::unique_ptr<CKTDibDC> surface(alpha ? new (std::nothrow) CAlphaDIB(width, height, 0, 0, 0x400, 1)
                                          : new (std::nothrow) CKTDibDC(width, height));
  if (!surface || !surface->IsValid()) {
    LogError("ERROR: no surface for a GIF image of %dx%d", width, height);
    return nullptr;
  }
  uint32_t* out = surface->GetPixels();
  const size_t stride = static_cast<size_t>(surface->GetStride());
  int transparent = transparentIndex;
  // The configurator takes the top-left pixel's colour as transparent when the image
  // names none; the plain output never uses the index.
  if (alpha && transparent < 0 && width > 0 && height > 0 &&
      GetProgramVariant() == ProgramVariant::kConfigurator) {
    transparent = pixels[0];
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* indices = pixels + static_cast<size_t>(y) * rowPitch;
    uint32_t* row = out + y * stride;
    for (int x = 0; x < width; ++x) {
      const uint8_t index = indices[x];
      if (!alpha) {
        row[x] = palette[index];
      } else {
        row[x] = index == transparent ? 0 : (palette[index] | 0xFF000000u);
      }
    }
  }
  return surface.release();
}

namespace {

// Sides from this size on are reported to the developer; they still decode.
constexpr int kReportedSide = 2000;

struct GIFGraphicControl {
  bool seen = false;
  uint8_t packed = 0;
  uint8_t transparentIndex = 0;
};

bool ReadColorTable(GIFByteReader* reader, uint32_t* palette, int entries) {
  uint8_t rgb[3 * CGIFDecoder::kPaletteEntries];
  if (!reader->Read(rgb, 3 * static_cast<size_t>(entries))) return false;
  for (int i = 0; i < entries; ++i) {
    palette[i] = rgb[3 * i] | (rgb[3 * i + 1] << 8) | (rgb[3 * i + 2] << 16);
  }
  return true;
}

void SkipSubBlocks(GIFByteReader* reader) {
  for (;;) {
    const uint8_t size = reader->ReadByte();
    if (size == 0) return;
    if (!reader->Seek(reader->GetPos() + size)) {
      while (!reader->AtEnd()) reader->ReadByte();
      return;
    }
  }
}

// The image data sub-blocks joined; a last block cut by the end of the data gives what
// is there.
std::vector<uint8_t> GatherSubBlocks(GIFByteReader* reader) {
  std::vector<uint8_t> codes;
  for (;;) {
    const uint8_t size = reader->ReadByte();
    if (size == 0) break;
    for (int i = 0; i < size && !reader->AtEnd(); ++i) codes.push_back(reader->ReadByte());
  }
  return codes;
}

// An upper bound of the pixels `byteCount` bytes of LZW codes can decode to (0 for a code
// size the decoder refuses). The k-th code after a clear gives at most k pixels, since each
// table entry is at most one longer than an earlier one, and no string is longer than the
// 4096-entry table; codes widen from minimum code size + 1 bits to 12 as the table fills.
// Clear codes restart both, which yields less per bit; the doubling covers when a decoder
// widens a code early or late.
int64_t MostLZWPixels(size_t byteCount, int minimumCodeSize) {
  constexpr int64_t kTableEntries = 4096;
  constexpr int kWidestCode = 12;
  if (minimumCodeSize < 2 || minimumCodeSize > 8) return 0;
  int64_t bits = static_cast<int64_t>(byteCount) * 8;
  int width = minimumCodeSize + 1;
  int64_t entries = (int64_t{1} << minimumCodeSize) + 2;
  int64_t codes = 0;
  int64_t pixels = 0;
  while (bits >= width) {
    if (entries >= kTableEntries) {
      pixels += bits / kWidestCode * kTableEntries;
      break;
    }
    bits -= width;
    ++codes;
    pixels += std::min(codes, kTableEntries);
    ++entries;
    if (entries == (int64_t{1} << width) && width < kWidestCode) ++width;
  }
  return 2 * pixels;
}

// One image of the file as read from its blocks, before any pixel memory is taken.
struct GIFImage {
  int width = 0;
  int height = 0;
  int bits = 0;
  bool interlaced = false;
  int minimumCodeSize = 0;
  GIFGraphicControl control;
  uint32_t palette[CGIFDecoder::kPaletteEntries] = {};
  std::vector<uint8_t> codes;
};

// Reads one image's blocks and reports its sizes; false for an image that cannot be
// decoded (the reader then stands where the failure left it).
bool ReadImage(GIFByteReader* reader, const uint32_t* globalPalette, int globalBits,
               const GIFGraphicControl& control, GIFImage* image) {
  uint8_t descriptor[9];
  if (!reader->Read(descriptor, sizeof descriptor)) {
    LogError("ERROR: GIF image descriptor cut by the end of the data");
    return false;
  }
  const int width = descriptor[4] | (descriptor[5] << 8);
  const int height = descriptor[6] | (descriptor[7] << 8);
  const uint8_t packed = descriptor[8];
  const bool hasLocalTable = (packed & 0x80) != 0;
  const int bits = hasLocalTable ? (packed & 7) + 1 : globalBits;
  uint32_t localPalette[CGIFDecoder::kPaletteEntries] = {};
  if (hasLocalTable && !ReadColorTable(reader, localPalette, 1 << bits)) {
    LogError("ERROR: GIF local colour table cut by the end of the data");
    return false;
  }
  image->minimumCodeSize = reader->ReadByte();
  image->codes = GatherSubBlocks(reader);

  if (width == 0 || height == 0) {
    LogError("ERROR: GIF frame of %dx%d pixels", width, height);
    return false;
  }
  if (width >= kReportedSide) ReportAssertion(__FILE__, __LINE__, 1);
  if (height >= kReportedSide) ReportAssertion(__FILE__, __LINE__, 1);
  const int64_t rowBytes = bits == 24 ? int64_t{3} * width : width;
  if (!IsSurfaceSizeAllowed((rowBytes + 3) & ~int64_t{3}, height)) {
    LogError("ERROR: GIF frame %dx%d exceeds the surface size limit", width, height);
    return false;
  }
  if (int64_t{width} * height > MostLZWPixels(image->codes.size(), image->minimumCodeSize)) {
    // A few bytes would otherwise cost a frame of millions of pixels, nearly all empty.
    LogError("ERROR: GIF frame %dx%d cannot come from %d bytes of image data", width, height,
             static_cast<int>(image->codes.size()));
    return false;
  }
  image->width = width;
  image->height = height;
  image->bits = bits;
  image->interlaced = (packed & 0x40) != 0;
  image->control = control;
  std::memcpy(image->palette, hasLocalTable ? localPalette : globalPalette,
              sizeof(uint32_t) << bits);
  return true;
}

std::unique_ptr<CGIFDecoder> DecodeImage(const GIFImage& image, bool alpha) {
  auto frame = std::make_unique<CGIFDecoder>();
  if (!frame->SetSize(image.width, image.height, image.bits)) return nullptr;
  if (image.control.seen && (image.control.packed & 1)) {
    frame->transparentIndex = image.control.transparentIndex;
  }
  std::memcpy(frame->palette, image.palette, sizeof(uint32_t) << image.bits);
  if (alpha && frame->transparentIndex >= 0) frame->palette[frame->transparentIndex] = 0;

  if (GIFDecodeLZW(image.codes.data(), image.codes.size(), frame->pixels, image.minimumCodeSize,
                   frame->rowPitch, image.width, image.height, image.interlaced) == 0) {
    LogError("ERROR: GIF frame of %dx%d could not be decoded", image.width, image.height);
    return nullptr;
  }
  return frame;
}

// The decoded image is as wide as its row pitch; the extra columns get the transparent
// index when it can show as transparent.
void PadRows(CGIFDecoder* frame, bool alpha) {
  const uint8_t padding =
      alpha && frame->transparentIndex > 0 ? static_cast<uint8_t>(frame->transparentIndex) : 0;
  for (int y = 0; y < frame->height; ++y) {
    uint8_t* row = frame->pixels + static_cast<size_t>(y) * frame->rowPitch;
    std::fill(row + frame->width, row + frame->rowPitch, padding);
  }
  frame->width = frame->rowPitch;
}

}  // namespace

CGIFDecoder* DecodeGIF(const uint8_t* data, size_t length, bool alpha) {
  if (data == nullptr) return nullptr;
  GIFByteReader reader(data, length);
  uint8_t header[6];
  if (!reader.Read(header, sizeof header) || header[0] != 'G' || header[1] != 'I') {
    LogError("ERROR: not GIF data (%d bytes)", static_cast<int>(length));
    return nullptr;
  }
  uint8_t screen[7];
  if (!reader.Read(screen, sizeof screen)) {
    LogError("ERROR: GIF screen descriptor cut by the end of the data");
    return nullptr;
  }
  const int globalBits = (screen[4] & 7) + 1;
  uint32_t globalPalette[CGIFDecoder::kPaletteEntries] = {};
  if (screen[4] & 0x80) {
    if (!ReadColorTable(&reader, globalPalette, 1 << globalBits)) {
      LogError("ERROR: GIF global colour table cut by the end of the data");
      return nullptr;
    }
  } else {
    for (uint32_t i = 0; i < CGIFDecoder::kPaletteEntries; ++i) {
      globalPalette[i] = i | (i << 8) | (i << 16);
    }
  }

  // Only the last image of the file is kept: the earlier ones are read and reported but
  // never given pixel memory, which a few bytes could otherwise make cost megabytes each.
  auto image = std::make_unique<GIFImage>();
  bool lastReadable = false;
  bool anyImage = false;
  GIFGraphicControl control;
  while (!reader.AtEnd()) {
    const uint8_t marker = reader.ReadByte();
    if (marker == ';') break;
    if (marker == '!') {
      const uint8_t label = reader.ReadByte();
      if (label == 0xF9) {
        uint8_t block[5];
        if (reader.Read(block, sizeof block)) {
          control.seen = true;
          control.packed = block[1];
          control.transparentIndex = block[4];
        }
        reader.ReadByte();
      } else {
        SkipSubBlocks(&reader);
      }
      continue;
    }
    if (marker != ',') continue;
    // Only the last image of the file is kept.
    anyImage = true;
    lastReadable = ReadImage(&reader, globalPalette, globalBits, control, image.get());
    control = GIFGraphicControl();
  }
  std::unique_ptr<CGIFDecoder> frame;
  if (anyImage && lastReadable) frame = DecodeImage(*image, alpha);
  if (!frame) {
    LogError("ERROR: no decodable image in the GIF data");
    return nullptr;
  }
  PadRows(frame.get(), alpha);
  return frame.release();
}

CKTDibDC* LoadGIFFromMemory(const uint8_t* data, size_t length, bool alpha) {
  std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data, length, alpha));
  if (!frame) return nullptr;
  return frame->ToDIB(alpha);
}
