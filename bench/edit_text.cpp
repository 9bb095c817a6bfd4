// The edit field with FreeType (DejaVu Sans): placing the caret at a point measures every
// prefix of the visible text, against one measurement of the whole text; a keystroke at the
// end of a long single-line field (insert, scroll, caret, event) against one measurement of
// the tail that fits the box. Sizes 1,000 and 5,000 characters: 5,000 UTF-16 units is the
// most a field keeps (one string field of 10,000 bytes).
#include <benchmark/benchmark.h>

#include <string>

#include "fontserver.h"
#include "ft_fontserver.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_edit_lines.h"
#include "surf_edit_text.h"
#include "gl_es.h"

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

CFontServer* FreeType() {
  static CFT_FontServer* server = [] {
    auto* made = new CFT_FontServer();
    if (!made->LoadFont(kFont)) {
      delete made;
      return static_cast<CFT_FontServer*>(nullptr);
    }
    return made;
  }();
  return server;
}

std::u16string Sample(int count) {
  std::u16string text;
  const char16_t words[] = u"the quick brown fox jumps over the lazy dog ";
  while (static_cast<int>(text.size()) < count) text += words;
  text.resize(static_cast<size_t>(count));
  return text;
}

// A main window with one field of `count` characters, `width` pixels wide.
struct Fixture {
  Fixture(int count, int width)
      : wnd(CKTRect(0, 0, 1920, 1080), CKTRect(0, 0, 1080, 1920), 0) {
    saved = CurrentFontServer;
    CurrentFontServer = FreeType();
    const CKTRect r(0, 0, width, 40);
    const std::u16string text = Sample(count);
    edit = new CSurfEditText(&wnd, 30, r, r, CKTString(text.c_str()), 18, nullptr);
    wnd.AddChild(edit);
  }
  ~Fixture() { CurrentFontServer = saved; }
  CMainWndCore wnd;
  CSurfEditText* edit = nullptr;
  CFontServer* saved = nullptr;
};

void BM_CharIndexAtPoint(benchmark::State& state) {
  if (FreeType() == nullptr) {
    state.SkipWithError("DejaVu Sans missing (package fonts-dejavu-core)");
    return;
  }
  Fixture fixture(static_cast<int>(state.range(0)), 100000);
  for (auto _ : state) benchmark::DoNotOptimize(fixture.edit->CharIndexAtPoint(5000, 10, 0));
}
BENCHMARK(BM_CharIndexAtPoint)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_MeasureWholeText(benchmark::State& state) {
  if (FreeType() == nullptr) {
    state.SkipWithError("DejaVu Sans missing (package fonts-dejavu-core)");
    return;
  }
  const CKTString text(Sample(static_cast<int>(state.range(0))).c_str());
  for (auto _ : state) {
    TextExtent extent;
    FreeType()->MeasureString(&extent, 18, 0, text, 0, 0, 1.0f);
    benchmark::DoNotOptimize(extent.width);
  }
}
BENCHMARK(BM_MeasureWholeText)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// One character typed and taken back at the end of a field of 4,998 characters.
void BM_KeystrokeAtTheEnd(benchmark::State& state) {
  if (FreeType() == nullptr) {
    state.SkipWithError("DejaVu Sans missing (package fonts-dejavu-core)");
    return;
  }
  Fixture fixture(4998, 400);
  fixture.edit->SetFocus();
  fixture.edit->OnKeyDown(35, 0);
  for (auto _ : state) {
    fixture.edit->OnChar('x', 0);
    fixture.edit->OnChar(8, 0);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeystrokeAtTheEnd)->Unit(benchmark::kMicrosecond);

// The tail that fits the same box, measured twice (once per keystroke of the pair above).
void BM_MeasureVisibleTail(benchmark::State& state) {
  if (FreeType() == nullptr) {
    state.SkipWithError("DejaVu Sans missing (package fonts-dejavu-core)");
    return;
  }
  Fixture fixture(4998, 400);
  fixture.edit->SetFocus();
  fixture.edit->OnKeyDown(35, 0);
  CKTString tail;
  fixture.edit->GetDisplayText(&tail);
  for (auto _ : state) {
    TextExtent extent;
    FreeType()->MeasureString(&extent, 18, 0, tail, 0, 0, 1.0f);
    FreeType()->MeasureString(&extent, 18, 0, tail, 0, 0, 1.0f);
    benchmark::DoNotOptimize(extent.width);
  }
}
BENCHMARK(BM_MeasureVisibleTail)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A multi-line field of `count` characters, 400 pixels wide, wrapped into rows.
struct MultiLineFixture : Fixture {
  explicit MultiLineFixture(int count) : Fixture(count, 400) {
    edit->SetStyle(edit->GetStyle() | EditStyle::kMultiLine);
    edit->CSurf::SetRect(0, CKTRect(0, 0, 400, 600), 1);
    edit->CSurf::SetRect(1, CKTRect(0, 0, 400, 600), 1);
    edit->SetFocus();
    edit->OnKeyDown(35, 0);
    // Type and take back once: the field splits its rows at its width.
    edit->OnChar('x', 0);
    edit->OnChar(8, 0);
  }
};

// A keystroke and its Backspace at the end of a multi-line field of 4,998 characters (a
// field keeps 5,000 UTF-16 units: ten thousand characters cannot be held): each splits the
// rows again (one FitText per row); the unchanged rows keep their textures.
void BM_MultiLineKeystroke(benchmark::State& state) {
  if (FreeType() == nullptr) {
    state.SkipWithError("DejaVu Sans missing (package fonts-dejavu-core)");
    return;
  }
  MultiLineFixture fixture(4998);
  if (fixture.edit->GetLineCount() < 50) {
    state.SkipWithError("the field did not wrap into rows");
    return;
  }
  for (auto _ : state) {
    fixture.edit->OnChar('x', 0);
    fixture.edit->OnChar(8, 0);
  }
  state.counters["rows"] = fixture.edit->GetLineCount();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MultiLineKeystroke)->Unit(benchmark::kMicrosecond);

// The one row a keystroke changes, rendered as its texture is (twice: once per keystroke).
void BM_RenderChangedRow(benchmark::State& state) {
  if (FreeType() == nullptr) {
    state.SkipWithError("DejaVu Sans missing (package fonts-dejavu-core)");
    return;
  }
  MultiLineFixture fixture(4998);
  const CEditTextLine* last = fixture.edit->LineAt(fixture.edit->GetLineCount() - 1);
  if (last == nullptr || last->GetCount() == 0) {
    state.SkipWithError("no last row");
    return;
  }
  const CKTString row(last->GetCharacters().c_str());
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      TextStyle style;
      style.size = last->GetSize();
      style.flags = 1;
      style.boxWidth = 4096;
      style.boxHeight = 4096;
      CGLDIB* texture = FreeType()->RenderText(row, &style);
      benchmark::DoNotOptimize(texture);
      if (texture != nullptr) texture->Release();
    }
  }
}
BENCHMARK(BM_RenderChangedRow)->Unit(benchmark::kMicrosecond);

}  // namespace
