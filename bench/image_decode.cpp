// Image decoders against their baselines in the same run: QCF decode against a memcpy
// of its output, GIF decode against giflib, and the PNG and JPEG loaders against a bare
// library decode of the same data. Inputs are made at start-up by the libraries' own
// encoders, so nothing large is stored.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "gifdecode.h"
#include "jpegload.h"
#include "png_memory_io.h"
#include "pngload.h"
#include "qcf.h"

namespace {

// The inputs share one size, 786,432 pixels, so the items-per-second figures can be compared
// across formats.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Interface art: flat bands with soft, anti-aliased edges between them.
uint32_t ArtPixel(int x, int y) {
  const int band = (x / 97 + y / 61) % 7;
  const int edge = (x % 97) < 3 ? x % 97 : 3;
  // edge climbs 0, 1, 2, 3 over a band's first columns, so at y = 0 the level goes 30, 37, 44, 51
  // from x = 97 to 100. The last gives 0xFFCC1933. The highest level is 6 * 30 + 21 = 201, so 255
  // - level cannot go negative.
  const uint32_t level = static_cast<uint32_t>(band * 30 + edge * 7);
  return 0xFF000000u | level | (level / 2) << 8 | (255 - level) << 16;
}

// A photograph-like gradient with texture, for the lossy and palette codecs.
uint8_t PhotoSample(int x, int y, int channel) {
  // The mask wraps the sum instead of clamping it: x = 100, y = 50, channel 0 gives 100 + 150 + 39
  // = 289, stored as 33. Channels run from 0 to 2.
  return static_cast<uint8_t>((x * (channel + 1) + y * (3 - channel) + ((x * y) >> 7)) & 0xFF);
}

// The lambda runs once, on the first call, and later calls return the same vector. Benchmarks
// fetch it before their loops, which keeps encoding out of the timing. The GIF, PNG and JPEG
// inputs work the same way.
const std::vector<uint8_t>& QCFData() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) pixels[static_cast<size_t>(y) * kWidth + x] = ArtPixel(x, y);
    std::vector<uint8_t> out;
    QCFEncode(pixels.data(), kWidth, kHeight, kWidth, 0, &out);
    return out;
  }();
  return data;
}

void BM_QCFDecode(benchmark::State& state) {
  const std::vector<uint8_t>& data = QCFData();
  // Allocated once and overwritten by each pass, so the loop times the decode and not the
  // allocation.
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    if (!QCFDecode(pixels.data(), kWidth, data.data(), data.size())) state.SkipWithError("decode");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_QCFDecode);

void BM_QCFBaselineMemcpy(benchmark::State& state) {
  // Copies 3,145,728 bytes per pass, the size of the decoded QCF picture, as a floor for any
  // decoder that has to write that much.
  std::vector<uint32_t> source(static_cast<size_t>(kWidth) * kHeight, 0x12345678);
  std::vector<uint32_t> pixels(source.size());
  for (auto _ : state) {
    std::memcpy(pixels.data(), source.data(), source.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_QCFBaselineMemcpy);

// ---- GIF ----

struct MemoryCursor {
  // Borrowed, so the vector must outlive the giflib handle that reads through this cursor.
  const std::vector<uint8_t>* data;
  // Stays at or below data->size(), which keeps the unsigned subtraction in ReadGifMemory from
  // wrapping.
  size_t position;
};

int ReadGifMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* cursor = static_cast<MemoryCursor*>(gif->UserData);
  // Clamped to what is left: a request for 255 bytes with 10 remaining copies 10 and returns 10,
  // and giflib takes the short count as a failed read.
  const size_t count = std::min<size_t>(n, cursor->data->size() - cursor->position);
  std::memcpy(out, cursor->data->data() + cursor->position, count);
  cursor->position += count;
  return static_cast<int>(count);
}

int WriteGifMemory(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + n);
  // giflib compares the result with the length it asked for, so anything but n would be treated as
  // a write error.
  return n;
}

const std::vector<uint8_t>& GIFData() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteGifMemory, &error);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i / 2)};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
    // With no local colour map the image uses the global one given to the screen descriptor.
    EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
    std::vector<GifPixelType> row(kWidth);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) row[x] = PhotoSample(x, y, 0) >> 2;  // 64 levels
      EGifPutLine(gif, row.data(), kWidth);
    }
    // Closing writes the GIF trailer through WriteGifMemory, so out is complete only after this
    // call.
    EGifCloseFile(gif, &error);
    // giflib made its own copy for the screen descriptor, so this one still belongs to the caller.
    GifFreeMapObject(map);
    return out;
  }();
  return data;
}

void BM_GIFDecode(benchmark::State& state) {
  const std::vector<uint8_t>& data = GIFData();
  for (auto _ : state) {
    // The decoder is created and freed inside the loop, so its allocations count towards the time,
    // as giflib's do in the baseline.
    std::unique_ptr<CGIFDecoder> frame(DecodeGIF(data.data(), data.size(), false));
    if (!frame) state.SkipWithError("decode");
    benchmark::DoNotOptimize(frame.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GIFDecode);

void BM_GIFBaselineGiflib(benchmark::State& state) {
  const std::vector<uint8_t>& data = GIFData();
  for (auto _ : state) {
    // A new cursor for each pass, since DGifOpen starts reading at once and needs the signature at
    // position 0.
    MemoryCursor cursor{&data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, ReadGifMemory, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib");
    // giflib leaves one palette index per pixel here and does not turn it into colour. It has to
    // be used before DGifCloseFile frees the saved images.
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GIFBaselineGiflib);

// ---- PNG ----

const std::vector<uint8_t>& PNGData() {
  static const std::vector<uint8_t> data = [] {
    // Room for the worst case: the unpacked rows with their filter bytes take 768 * 4097 =
    // 3,146,496 bytes, and this reserves 3,932,160, leaving space for chunk and compression
    // overhead.
    std::vector<uint8_t> buffer(static_cast<size_t>(kWidth) * kHeight * 5);
    // Holds a raw pointer into buffer, so the vector must not be resized until writing has
    // finished.
    PNGMemoryTarget target{buffer.data(), buffer.size(), 0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &target, PNGWriteToMemory, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(kWidth * 4);
    for (int y = 0; y < kHeight; ++y) {
      // Alpha is the low byte of x and runs from 0 to 255 four times across a row, so the
      // premultiplying loader meets every alpha value.
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 4; ++c) row[x * 4 + c] = c == 3 ? static_cast<uint8_t>(x) : PhotoSample(x, y, c);
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Cuts the spare room off, leaving only the bytes libpng wrote.
    buffer.resize(target.position);
    return buffer;
  }();
  return data;
}

void BM_PNGLoad(benchmark::State& state) {
  const std::vector<uint8_t>& data = PNGData();
  for (auto _ : state) {
    // The surface is destroyed at the end of each pass, so creating and freeing it is part of the
    // measured cost.
    std::unique_ptr<CAlphaDIB> surface(LoadPNGFromMemory(data.data(), data.size(), 0));
    if (!surface) state.SkipWithError("load");
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PNGLoad);

// The loader without its premultiplication: what that multiply per channel costs.
void BM_PNGLoadStraightAlpha(benchmark::State& state) {
  const std::vector<uint8_t>& data = PNGData();
  for (auto _ : state) {
    std::unique_ptr<CAlphaDIB> surface(LoadPNGFromMemory(data.data(), data.size(), kPNGKeepStraightAlpha));
    if (!surface) state.SkipWithError("load");
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PNGLoadStraightAlpha);

void BM_PNGLoadEx(benchmark::State& state) {
  const std::vector<uint8_t>& data = PNGData();
  for (auto _ : state) {
    // The same bytes as BM_PNGLoad, loaded into a CKTDibDC instead of a CAlphaDIB.
    std::unique_ptr<CKTDibDC> surface(LoadPNGFromMemoryEx(data.data(), data.size(), 0));
    if (!surface) state.SkipWithError("load");
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PNGLoadEx);

void BM_PNGBaselineLibpng(benchmark::State& state) {
  const std::vector<uint8_t>& data = PNGData();
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  std::vector<png_bytep> rows(kHeight);
  // One pointer per 4096-byte row into a single block, set up once. They stay valid because pixels
  // is not resized afterwards.
  for (int y = 0; y < kHeight; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * kWidth * 4;
  for (auto _ : state) {
    PNGMemorySource source{data.data(), data.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &source, PNGReadFromMemory);
    png_read_info(png, info);
    // No transforms are requested, so libpng writes the stored format. The rows fit because
    // PNGData is 8-bit RGBA; 16-bit samples would need twice the space.
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PNGBaselineLibpng);

// ---- JPEG ----

const std::vector<uint8_t>& JPEGData() {
  static const std::vector<uint8_t> data = [] {
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer and size 0, the library allocates the output and enlarges it as needed.
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = kWidth;
    compressor.image_height = kHeight;
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    // Reads in_color_space, so the input description must come first. It also installs default
    // quantisation tables, so the quality is set after it.
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, 85, TRUE);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<uint8_t> row(kWidth * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (compressor.next_scanline < compressor.image_height) {
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = PhotoSample(x, compressor.next_scanline, c);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&compressor, rows, 1);
    }
    // Flushes the last data and sets the final buffer and size, so the copy below must wait for
    // it.
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::vector<uint8_t> out(buffer, buffer + size);
    // The library's memory destination leaves this block to the caller; jpeg_destroy_compress does
    // not release it.
    free(buffer);
    return out;
  }();
  return data;
}

void BM_JPEGLoad(benchmark::State& state) {
  const std::vector<uint8_t>& data = JPEGData();
  for (auto _ : state) {
    std::unique_ptr<CKTDibDC> surface(LoadJPEGFromMemory(data.data(), data.size()));
    if (!surface) state.SkipWithError("load");
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_JPEGLoad);

// The bare library producing the loader's 4-byte pixels (R, G, B, opaque) row by row.
void BM_JPEGBaselineLibjpeg(benchmark::State& state) {
  const std::vector<uint8_t>& data = JPEGData();
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    jpeg_decompress_struct decompressor;
    jpeg_error_mgr errors;
    decompressor.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompressor);
    jpeg_mem_src(&decompressor, data.data(), data.size());
    jpeg_read_header(&decompressor, TRUE);
    // Must stand between jpeg_read_header, which sets a default output space, and
    // jpeg_start_decompress, which fixes it. The library fills the fourth byte with 255.
    decompressor.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&decompressor);
    while (decompressor.output_scanline < decompressor.output_height) {
      JSAMPROW rows[1] = {pixels.data() + static_cast<size_t>(decompressor.output_scanline) * kWidth * 4};
      jpeg_read_scanlines(&decompressor, rows, 1);
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_JPEGBaselineLibjpeg);

}  // namespace
