// Text textures and measures of the three font servers against FreeType's own glyph
// loading and rendering of the same 20-character string (FT_Load_Glyph with
// FT_LOAD_RENDER per character, no layout, no texture), and the load of a font pack of
// about 40 MB unpacked. Offscreen Mesa context; packs made by the Python builder.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_context.h"
#include "fontserver.h"
#include "ft_fontserver.h"
#include "gl_es.h"
#include "ktfontserver.h"
#include "python_peer.h"
#include "windows_fontserver.h"

namespace {

// Compares rendering and measuring one short string through three CFontServer implementations with
// bare FreeType glyph loading, and times the load of a large font pack. Each server is made on
// first use by a function-local static and kept until the process ends; the pack server first has
// a Python script write its pack into a temporary folder. SetFontFolder is state that the pack
// benchmarks share: the large-pack run points it at its own folder and must set it back
// afterwards.
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// MeasureLoop passes this length as a literal 20, so a change of text has to be made there as
// well.
const char16_t kText[] = u"Living room lights 7";  // 20 characters

// Folders of the run's own for the packs, removed with the packs at exit.
struct Folders {
  std::vector<std::string> made;
  ~Folders() {
    for (const std::string& folder : made) {
      // rmdir removes only an empty folder, so the pack has to go first.
      std::remove((folder + "/PANORIX.FONT").c_str());
      rmdir(folder.c_str());
    }
  }
};

// mkdtemp writes the final name over the X characters, so the pattern must be a writable array,
// not a pointer to a literal. When it fails, the shared /tmp is returned but not recorded, which
// keeps the cleanup from trying to remove it.
std::string MakeFolder() {
  static Folders folders;
  char pattern[] = "/tmp/kt_bench_fonts_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return "/tmp";
  folders.made.push_back(made);
  return made;
}

const std::string& Folder() {
  static const std::string folder = MakeFolder();
  return folder;
}

// Runs the pack script and waits for it. The exit code starts at -1, so a run that never delivers
// one counts as failed. The size line goes to stderr, apart from the results on stdout.
bool BuildPack(const std::string& out, const std::string& sizes, int mode) {
  kttest::PythonPeer peer("tools/fixtures/font_pack.py",
                          {out, "--font", kFont, "--sizes", sizes, "--mode", std::to_string(mode)},
                          600000);
  int exitCode = -1;
  peer.WaitForExit(600000, &exitCode);
  if (peer.Started()) std::fprintf(stderr, "pack %s: %s unpacked bytes\n", out.c_str(), peer.FirstLine().c_str());
  return peer.Started() && exitCode == 0;
}

// LoadPack is given no path, so the folder must be set before it is called. If building or loading
// fails, the server is still returned, without a pack, and the failure is only printed.
CKTFontServer* PackServer() {
  static CKTFontServer* server = [] {
    SetFontFolder(Folder().c_str());
    auto* made = new CKTFontServer();
    if (!BuildPack(Folder() + "/PANORIX.FONT", "20,64,160", 1) || !made->LoadPack(false)) {
      std::fprintf(stderr, "font pack not built (python3-pil?)\n");
    }
    return made;
  }();
  return server;
}

CFT_FontServer* FreeTypeServer() {
  static CFT_FontServer* server = [] {
    auto* made = new CFT_FontServer();
    made->LoadFont(kFont);
    return made;
  }();
  return server;
}

CWindowsFontServer* StandIn() {
  static CWindowsFontServer* server = new CWindowsFontServer();
  return server;
}

void RenderLoop(benchmark::State& state, CFontServer* server) {
  if (!benchsupport::SmallContext().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  const CKTString text(kText);
  for (auto _ : state) {
    TextStyle style;
    style.size = int32_t(state.range(0));
    // Far wider than the text can get: even at 160 pixels a character, 20 characters take 3,200,
    // so the box does not limit the line.
    style.boxWidth = 100000;
    style.boxHeight = 1000;
    style.reuseTexture = -1;
    CGLDIB* dib = server->RenderText(text, &style);
    if (dib == nullptr) {
      state.SkipWithError("no texture");
      return;
    }
    dib->Release();
  }
  // The clock has stopped when the loop ends, so this wait for the GPU is not part of the result.
  glFinish();
  state.SetItemsProcessed(state.iterations());
}

void MeasureLoop(benchmark::State& state, CFontServer* server) {
  for (auto _ : state) {
    TextExtent extent;
    server->MeasureText(&extent, int32_t(state.range(0)), 0, kText, 20, 1, 0, 1.0f);
    benchmark::DoNotOptimize(extent);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FreeTypeLoadRenderBaseline(benchmark::State& state) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFont, 0, &face) != 0) {
    state.SkipWithError("FreeType face");
    return;
  }
  // A width of 0 tells FreeType to use the height for both.
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
  for (auto _ : state) {
    for (const char16_t* c = kText; *c != 0; ++c) {
      FT_Load_Glyph(face, FT_Get_Char_Index(face, *c), FT_LOAD_RENDER);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  // One item is the whole string, as in RenderLoop, not one glyph.
  state.SetItemsProcessed(state.iterations());
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

// The server is an argument, so building the pack or loading the font is finished before the loop
// starts and is not timed.
void BM_PackRenderText(benchmark::State& state) { RenderLoop(state, PackServer()); }
void BM_FreeTypeRenderText(benchmark::State& state) { RenderLoop(state, FreeTypeServer()); }
void BM_StandInRenderText(benchmark::State& state) { RenderLoop(state, StandIn()); }
void BM_PackMeasureText(benchmark::State& state) { MeasureLoop(state, PackServer()); }
void BM_FreeTypeMeasureText(benchmark::State& state) { MeasureLoop(state, FreeTypeServer()); }
void BM_StandInMeasureText(benchmark::State& state) { MeasureLoop(state, StandIn()); }

const std::string& BigPackFolder() {
  static const std::string folder = MakeFolder();
  return folder;
}

// Registered with atexit after both the folder name and the Folders object exist, so it runs
// before either is destroyed. The folder is then empty when Folders removes it.
void RemoveBigPack() { std::remove((BigPackFolder() + "/PANORIX.FONT").c_str()); }

void BM_LoadPack40MB(benchmark::State& state) {
  // 120 strip-mode fonts of sizes 11 to 130: just below the 40,000,000-byte limit unpacked.
  // Built once and kept for every repetition (each run used to remove it, so every
  // repetition after the first found no pack); removed when the program ends.
  static const bool built = [] {
    std::string sizes;
    // Gives "11,12,...,130," with a comma after the last size too, which the script has to accept.
    for (int size = 11; size <= 130; ++size) sizes += std::to_string(size) + ",";
    const bool done = BuildPack(BigPackFolder() + "/PANORIX.FONT", sizes, 2);
    std::atexit(RemoveBigPack);
    return done;
  }();
  const std::string& folder = BigPackFolder();
  if (!built) {
    state.SkipWithError("pack not built");
    return;
  }
  SetFontFolder(folder.c_str());
  for (auto _ : state) {
    CKTFontServer server;
    if (!server.LoadPack(false)) {
      state.SkipWithError("pack refused");
      // Leaves the loop instead of returning, so that the font folder is still set back below.
      break;
    }
    benchmark::DoNotOptimize(server.GetFontCount());
  }
  SetFontFolder(Folder().c_str());
}

}  // namespace

BENCHMARK(BM_FreeTypeLoadRenderBaseline)->Arg(20)->Arg(64)->Arg(160);
BENCHMARK(BM_PackRenderText)->Arg(20)->Arg(64)->Arg(160);
BENCHMARK(BM_FreeTypeRenderText)->Arg(20)->Arg(64)->Arg(160);
BENCHMARK(BM_StandInRenderText)->Arg(20)->Arg(64)->Arg(160);
BENCHMARK(BM_PackMeasureText)->Arg(20);
BENCHMARK(BM_FreeTypeMeasureText)->Arg(20);
BENCHMARK(BM_StandInMeasureText)->Arg(20);
BENCHMARK(BM_LoadPack40MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// Supplies main, which also runs benchmarks registered by other source files linked into the same
// program. A program can hold only one such line.
BENCHMARK_MAIN();
