// 500 labels configured in one message (20114 of 500 text surfaces under one page) and
// drawn into their textures through the text surface with the start-up (GDI stand-in)
// server and with FreeType (DejaVu Sans), against FreeType's own glyph loading and
// rendering of the same 500 strings (FT_Load_Glyph with FT_LOAD_RENDER per character, no
// layout, no texture). Offscreen Mesa context.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_context.h"
#include "fontserver.h"
#include "ft_fontserver.h"
#include "ktmsg.h"
#include "surf.h"
#include "surf_factory.h"
#include "surf_text.h"
#include "windows_fontserver.h"

namespace {

constexpr int kLabels = 500;
constexpr int kSize = 20;
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The room repeats every five labels but the number makes each string unique: 7 gives "Bedroom
// light 7". The digits are ASCII, so widening them one by one is enough.
std::u16string LabelText(int i) {
  static const char16_t* rooms[] = {u"Living room", u"Kitchen", u"Bedroom", u"Hall", u"Garage"};
  std::u16string text = rooms[i % 5];
  text += u" light ";
  for (char c : std::to_string(i)) text += static_cast<char16_t>(c);
  return text;
}

// The body of one 20114: kLabels entries, each the parent id and a type-6 record.
std::unique_ptr<CKTMSG> LabelsMessage() {
  auto msg = std::make_unique<CKTMSG>(0, 20114, 0, 0);
  for (int i = 0; i < kLabels; ++i) {
    // Has to match the id of the page LabelLoop puts under its root, where the labels are later
    // looked for.
    msg->WriteI32(1);                          // parent
    msg->WriteI32(1000 + i);                   // id
    // The word comes to 0x0FF00006.
    msg->WriteI32(static_cast<int32_t>(6u | (255u << 20)));  // type 6, no children, alpha 255
    for (int layout = 0; layout < 2; ++layout) {  // 16-bit rectangles
      msg->WriteU16(0);
      // Grows by 20 per label up to 9,980 for the last, which fits both 16 bits and the page's
      // 12,000.
      msg->WriteU16(static_cast<uint16_t>(i * 20));
      msg->WriteU16(300);
      msg->WriteU16(30);
    }
    msg->WriteI32(0);                          // style
    msg->WriteString(CKTString(LabelText(i).c_str()));
    msg->WriteU8(0xFF);
    msg->WriteU8(0xFF);
    msg->WriteU8(0xFF);
    msg->WriteU8(kSize);
    msg->WriteU8(0x42);
    msg->WriteU8(0);
    msg->WriteU8(0);
  }
  msg->Rewind();
  return msg;
}

// Builds and draws all the labels once per iteration with the given server. A null server is
// reported as an error before any global is touched.
void LabelLoop(benchmark::State& state, CFontServer* server) {
  if (!benchsupport::SmallContext().Ready() || server == nullptr) {
    state.SkipWithError("no GL context or font server");
    return;
  }
  RegisterTextSurfClasses();
  CFontServer* saved = CurrentFontServer;
  // The font server is a global, so the previous one is put back after the loop for whatever runs
  // next.
  CurrentFontServer = server;
  const std::unique_ptr<CKTMSG> message = LabelsMessage();
  int made = 0;
  int drawn = 0;
  for (auto _ : state) {
    // The tree is new in each iteration, so its construction and teardown are part of the time;
    // the message is built once and only rewound.
    CSurf root(nullptr, 0, CKTRect(0, 0, 400, 12000), CKTRect(0, 0, 400, 12000), 0);
    auto* page = new CSurf(&root, 1, CKTRect(0, 0, 400, 12000), CKTRect(0, 0, 400, 12000), 0);
    root.AddChild(page);
    message->Rewind();
    made = BuildSurfaceEntries(&root, message.get(), 0, kLabels);
    drawn = 0;
    for (CSurf* s = page->GetFirstChild(); s != nullptr; s = s->GetNextSibling()) {
      // The cast relies on the page having no children but the type 6 records of this message.
      auto* text = static_cast<CSurfText*>(s);
      text->RenderGlyphs(0);
      drawn += text->GetTexture() != nullptr ? 1 : 0;
    }
    // Waits for the GL work, so the texture uploads fall within the iteration that issued them.
    glFinish();
  }
  CurrentFontServer = saved;
  // Both counts are overwritten on each pass, so this checks the last one.
  if (made != kLabels || drawn != kLabels) state.SkipWithError("not every label was built and drawn");
  state.SetItemsProcessed(state.iterations() * kLabels);
}

void BM_LabelsWithStandIn(benchmark::State& state) {
  static CWindowsFontServer server;
  LabelLoop(state, &server);
}

void BM_LabelsWithFreeType(benchmark::State& state) {
  // The font is loaded once, on the first call. A failed load leaves null for good, which
  // LabelLoop reports. The cast gives both returns of the lambda the same type, which its
  // deduction requires.
  static CFT_FontServer* server = [] {
    auto* made = new CFT_FontServer();
    if (!made->LoadFont(kFont)) {
      delete made;
      return static_cast<CFT_FontServer*>(nullptr);
    }
    return made;
  }();
  LabelLoop(state, server);
}

void BM_FreeTypeOwnRenderingOfTheLabels(benchmark::State& state) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFont, 0, &face) != 0) {
    state.SkipWithError("FreeType face");
    return;
  }
  // A width of 0 means the same as the height, so glyphs are 20 pixels in both directions.
  FT_Set_Pixel_Sizes(face, 0, kSize);
  std::vector<std::u16string> texts;
  for (int i = 0; i < kLabels; ++i) texts.push_back(LabelText(i));
  for (auto _ : state) {
    for (const std::u16string& text : texts) {
      for (char16_t c : text) {
        // Each load overwrites the face's single glyph slot, so nothing is kept or laid out.
        // Taking each char16_t as a whole code point works because the labels are plain ASCII.
        FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_RENDER);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
  // The face goes first, since it belongs to the library.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

BENCHMARK(BM_LabelsWithStandIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsWithFreeType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeOwnRenderingOfTheLabels)->Unit(benchmark::kMillisecond);
