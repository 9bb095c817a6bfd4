// The graphic store: 100 pushed 256 x 256 PNGs through 20110, and through 20167 with the
// cache write, against the bare PNG loader on the same bytes; a scan of a 5,000-file cache
// against a plain listing of the folder; a 1920 x 1080 RGB picture uploaded per frame
// through CRGBDIB against glTexSubImage2D of the same bytes. The configurator's restore of
// 512 items with 256 x 256 PNG sources after a context loss (OnGLContextRestore's decoding
// plus the first uploads) against the bare PNG loader on the same 512 PNGs. The PNGs come
// from Pillow (tools/image_fixtures.py --store-bench).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "alphadib.h"
#include "dibdc32.h"
#include "gl_es.h"
#include "bench_context.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "pngload.h"
#include "resource_cache.h"
#include "rgb_buf.h"
#include "rgb_dib.h"
#include "test_support.h"
#include "variant_scope.h"

namespace {

// Times the graphic store and its helpers against the bare work beneath them: pushed PNG messages
// against decoding alone, a restore after a lost GL context against the same decoding, a cache
// scan against a folder walk, and a frame upload through CRGBDIB against glTexSubImage2D. A Python
// script makes the PNGs once per set, and they are held in memory, so the timed loops do not read
// the source files. If the script fails, the set stays empty and the benchmarks that need it skip
// themselves.
constexpr int kPictures = 100;

// Runs the script on the first call only and reads bench_000.png to bench_099.png, names the
// script must match. The vector is never destroyed, so references to its pictures stay valid until
// the process ends.
const std::vector<std::vector<uint8_t>>& Pictures() {
  static std::vector<std::vector<uint8_t>>* pictures = [] {
    auto* made = new std::vector<std::vector<uint8_t>>();
    static kttest::TempDir folder;
    bool ok = false;
    kttest::RunPython("tools/fixtures/image_fixtures.py",
                      {"--store-bench", folder.Path(), std::to_string(kPictures)}, &ok);
    for (int i = 0; ok && i < kPictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "bench_%03d.png", i);
      std::ifstream in(folder.File(name), std::ios::binary);
      made->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return made;
  }();
  return *pictures;
}

// Builds one message per picture with ids from 1 to 100. The fields are the id, 0, 2, the hash if
// wanted, the PNG's length and its bytes; HandleMessage depends on this order. The extra 64 bytes
// of capacity cover the four integers (16), the hash (16) and the padding after the picture.
std::vector<std::unique_ptr<CKTMSG>> Messages(bool withHash) {
  std::vector<std::unique_ptr<CKTMSG>> messages;
  for (int i = 0; i < static_cast<int>(Pictures().size()); ++i) {
    const std::vector<uint8_t>& png = Pictures()[static_cast<size_t>(i)];
    auto msg = std::make_unique<CKTMSG>(0, withHash ? kCodeAddGraphicStoreHash : kCodeAddGraphicStore,
                                        static_cast<int>(png.size()) + 64, 0);
    msg->WriteI32(i + 1);
    msg->WriteI32(0);
    msg->WriteI32(2);
    if (withHash) {
      uint8_t hash[16] = {};
      // One byte is enough to tell 100 pictures apart. Above 256 pictures the hashes would repeat.
      hash[0] = static_cast<uint8_t>(i);
      msg->WriteBytes(hash, 16);
    }
    msg->WriteI32(static_cast<int32_t>(png.size()));
    msg->WriteBytesPadded(png.data(), static_cast<int>(png.size()));
    messages.push_back(std::move(msg));
  }
  return messages;
}

void PushPictures(benchmark::State& state, bool withHash) {
  if (Pictures().size() != kPictures) {
    state.SkipWithError("no bench pictures (python3-pil)");
    return;
  }
  // The order of these three matters at the end: the store goes first, then the cache it points
  // to, then the folder the cache works in. Store and cache outlive the passes, so from the second
  // pass on the same ids and hashes arrive again.
  kttest::TempDir cacheDir;
  CResourceManager cache(cacheDir.Path());
  CGraphicStore store;
  store.SetResourceManager(&cache);
  std::vector<std::unique_ptr<CKTMSG>> messages = Messages(withHash);
  for (auto _ : state) {
    for (auto& msg : messages) store.HandleMessage(msg.get());
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
}

void BM_Push20110(benchmark::State& state) { PushPictures(state, false); }
void BM_Push20167WithCache(benchmark::State& state) { PushPictures(state, true); }

void BM_BarePNGLoader(benchmark::State& state) {
  if (Pictures().size() != kPictures) {
    state.SkipWithError("no bench pictures (python3-pil)");
    return;
  }
  for (auto _ : state) {
    // The caller owns the decoded picture, so freeing it is part of the timed work. Deleting a
    // null result does nothing.
    for (const auto& png : Pictures()) delete LoadPNGFromMemory(png.data(), png.size(), 0);
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
}

constexpr int kRestoreItems = 512;

// Works as Pictures does, with a folder and a set of its own. The restore benchmark and its
// baseline both take their bytes from here, so their times cover the same 512 pictures.
const std::vector<std::vector<uint8_t>>& RestorePictures() {
  static std::vector<std::vector<uint8_t>>* pictures = [] {
    auto* made = new std::vector<std::vector<uint8_t>>();
    static kttest::TempDir folder;
    bool ok = false;
    kttest::RunPython("tools/fixtures/image_fixtures.py",
                      {"--store-bench", folder.Path(), std::to_string(kRestoreItems)}, &ok);
    for (int i = 0; ok && i < kRestoreItems; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "bench_%03d.png", i);
      std::ifstream in(folder.File(name), std::ios::binary);
      made->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return made;
  }();
  return *pictures;
}

// Fills a store with 512 PNG items, uploads them all once, then in each pass loses the GL context
// with the clock stopped and times only the restore and the new uploads.
void BM_Restore512PNGItems(benchmark::State& state) {
  if (RestorePictures().size() != kRestoreItems) {
    state.SkipWithError("no bench pictures (python3-pil)");
    return;
  }
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  // Declared before the store, so the configurator variant is in force from the store's creation
  // until after its destruction.
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  CGraphicStore store;
  for (int i = 0; i < kRestoreItems; ++i) {
    const std::vector<uint8_t>& png = RestorePictures()[static_cast<size_t>(i)];
    CKTMSG msg(0, kCodeAddGraphicStore, static_cast<int>(png.size()) + 64, 0);
    msg.WriteI32(i + 1);
    msg.WriteI32(0);
    msg.WriteI32(2);
    msg.WriteI32(static_cast<int32_t>(png.size()));
    msg.WriteBytesPadded(png.data(), static_cast<int>(png.size()));
    msg.Rewind();
    store.HandleMessage(&msg);
  }
  // Asks every item for its texture and counts those that have one; anything below 512 is reported
  // as an error. The glFinish makes the time include the uploads themselves, not just the queuing
  // of them.
  auto uploadAll = [&store] {
    int uploaded = 0;
    for (int i = 1; i <= kRestoreItems; ++i) {
      CDIBDC32* item = store.GetItem(static_cast<uint32_t>(i), 0);
      uploaded += item != nullptr && item->GetGLDIB() != nullptr ? 1 : 0;
    }
    glFinish();
    return uploaded;
  };
  // The first upload happens before the loop, so that the first pass already has textures to lose.
  if (uploadAll() != kRestoreItems) state.SkipWithError("items not uploaded");
  kttest::OffscreenGL& context = benchsupport::SmallContext();
  for (auto _ : state) {
    // A real loss: the store forgets, the context (and every texture in it) goes and a new
    // one is made, as the configurator's main window does.
    state.PauseTiming();
    // Must come before the context is replaced: the old texture names mean nothing in the new
    // context, which may give the same numbers to other textures.
    store.OnGLContextLost();
    if (!context.RecreateContext()) {
      state.SkipWithError("no new GL context");
      break;
    }
    // glGetError hands back one recorded error per call, so it is repeated until none is left and
    // the restore starts with a clean state. It is reached only with a working context, since a
    // failed one has already left the loop.
    while (glGetError() != GL_NO_ERROR) {
    }
    state.ResumeTiming();
    store.OnGLContextRestore();
    if (uploadAll() != kRestoreItems) state.SkipWithError("items not restored");
  }
  state.SetItemsProcessed(state.iterations() * kRestoreItems);
}

void BM_BarePNGLoader512(benchmark::State& state) {
  if (RestorePictures().size() != kRestoreItems) {
    state.SkipWithError("no bench pictures (python3-pil)");
    return;
  }
  for (auto _ : state) {
    for (const auto& png : RestorePictures()) delete LoadPNGFromMemory(png.data(), png.size(), 0);
  }
  state.SetItemsProcessed(state.iterations() * kRestoreItems);
}

// Fills the folder once, through a manager that is gone before the folder is used; both the scan
// and the plain listing then read the same 5,000 files.
const kttest::TempDir& CacheOf5000() {
  static kttest::TempDir* folder = [] {
    auto* made = new kttest::TempDir();
    CResourceManager cache(made->Path());
    const uint8_t bytes[64] = {1};
    for (int i = 0; i < 5000; ++i) {
      uint8_t hash[16] = {};
      // Copying the index into the hash makes each of the 5,000 hashes different, so no entry
      // replaces another.
      std::memcpy(hash, &i, sizeof(i));
      cache.Store(hash, 2, bytes, sizeof(bytes));
    }
    return made;
  }();
  return *folder;
}

void BM_ScanCache5000(benchmark::State& state) {
  CResourceManager cache(CacheOf5000().Path());
  for (auto _ : state) cache.ScanCache();
  state.SetItemsProcessed(state.iterations() * 5000);
}

void BM_PlainListing5000(benchmark::State& state) {
  const std::string path = CacheOf5000().Path();
  for (auto _ : state) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      // The type check is the only work done per entry, which makes this the lower bound for a
      // scan.
      count += entry.is_regular_file() ? 1 : 0;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}

// Returns a new frame of 1920 * 1080 * 3 = 6,220,800 bytes that the caller owns. The plain
// benchmark holds it in a unique_ptr, while the CRGBDIB one hands it to SetRGBBuf and does not
// free it itself.
CRGBBuf* Frame1080() {
  CRGBBuf* buffer = new CRGBBuf(1920, 1080, 3);
  uint8_t* block = buffer->GetBlock();
  for (int64_t i = 0; i < int64_t{1920} * 1080 * 3; ++i) block[i] = static_cast<uint8_t>(i * 31);
  return buffer;
}

void BM_RGBDIBUpload1080p(benchmark::State& state) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  CGraphicStore store;
  CRGBDIB* dib = new CRGBDIB();
  dib->SetRGBBuf(Frame1080());
  dib->UpdateGL();  // the texture exists from here on, as in a running camera view
  for (auto _ : state) {
    // Filling six million bytes would hide the upload's cost, so the clock stands still while the
    // frame is made.
    state.PauseTiming();
    CRGBBuf* frame = Frame1080();
    state.ResumeTiming();
    dib->SetRGBBuf(frame);
    dib->UpdateGL();
    glFinish();
  }
  // The picture is given to the store's delete queue and flushed at once, while the GL context
  // still exists, instead of being deleted directly.
  store.QueueDeleteRenderObject(dib);
  store.FlushDeferredDeletes();
  state.SetBytesProcessed(state.iterations() * int64_t{1920} * 1080 * 3);
}

void BM_PlainTexSubImage1080p(benchmark::State& state) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  std::unique_ptr<CRGBBuf> frame(Frame1080());
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The null pointer only reserves storage, so the loop replaces contents and never allocates a
  // texture.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1920, 1080, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<CRGBBuf> fresh(Frame1080());
    state.ResumeTiming();
    glBindTexture(GL_TEXTURE_2D, texture);
    // A row is 1920 * 3 = 5,760 bytes, a multiple of 4, so OpenGL's default row alignment fits the
    // tightly packed frame. A width such as 1,918 would need another alignment setting.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1920, 1080, GL_RGB, GL_UNSIGNED_BYTE, fresh->GetBlock());
    glFinish();
  }
  glDeleteTextures(1, &texture);
  state.SetBytesProcessed(state.iterations() * int64_t{1920} * 1080 * 3);
}

}  // namespace

// Each baseline is registered before what it is compared with, so the figures to compare stand
// next to each other in the report.
BENCHMARK(BM_BarePNGLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Push20110)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Push20167WithCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePNGLoader512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore512PNGItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainListing5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCache5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTexSubImage1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBDIBUpload1080p)->Unit(benchmark::kMillisecond);
