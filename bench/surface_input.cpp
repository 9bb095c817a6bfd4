// Input routing and the alignment row. One press and one move routed from the main
// window through a 10,000-surface tree (a page of 99 panels of 100 touch surfaces; the
// press lands on an item of the bottom-most panel, so the walk goes through every panel
// above it first), against FindSurfById over the same tree in the same run (the plain walk
// to an absent id, which also visits every surface, and the indexed look-up). And
// The hover query (HitTestHover) to the press's point against the press's walk alone. And
// LayoutChildren of a row of 200 children, against the 200 SetRect calls it ends in.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "clip_stack.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_align.h"
#include "surf_id_index.h"

namespace {

constexpr int kPanels = 99;
constexpr int kItemsPerPanel = 100;
constexpr int kSurfaceCount = 1 + kPanels + kPanels * kItemsPerPanel;  // 10,000
constexpr int kRowChildren = 200;

// The page under the main window; items are touch surfaces of 40 x 20 in rows of 10. The
// first (bottom-most) panel stands alone at the lower right; the others share the rest.
CSurf* BuildPage(CMainWndCore* main) {
  auto* page = new CSurf(main, 1, CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  main->AddChild(page);
  int nextId = 2;
  for (int panel = 0; panel < kPanels; ++panel) {
    const CKTRect panelRect = panel == 0 ? CKTRect(950, 550, 420, 230)
                                         : CKTRect((panel % 3) * 300, (panel / 3 % 3) * 160, 290, 150);
    auto* p = new CSurf(page, nextId++, panelRect, panelRect, 0);
    page->AddChild(p);
    for (int item = 0; item < kItemsPerPanel; ++item) {
      const CKTRect itemRect((item % 10) * 41, (item / 10) * 21, 40, 20);
      auto* s = new CSurf(p, nextId++, itemRect, itemRect, 0);
      s->SetStyle(SurfStyle::kTouchSurface);
      p->AddChild(s);
    }
  }
  return page;
}

void BM_RoutePressAndMove(benchmark::State& state) {
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  BuildPage(&main);
  CClipStack clip;
  clip.Init(main.GetRect(0));
  // Inside the first item of the first panel: the last one the press reaches. The move
  // goes through every surface.
  for (auto _ : state) {
    if (main.OnTouchDown(0, 955, 555, 0, &clip) != 1) state.SkipWithError("press not taken");
    benchmark::DoNotOptimize(main.OnTouchMove(0, 957, 556, 0));
    state.PauseTiming();
    main.OnTouchUp(0, 957, 556, 0);
    state.ResumeTiming();
  }
  state.counters["surfaces"] = kSurfaceCount;
}
BENCHMARK(BM_RoutePressAndMove)->Unit(benchmark::kMicrosecond);

// The configurator's hover query over the same tree to the press's point, against the
// touch walk of that press alone (its release outside the timing).
void BM_HitTestHover10000(benchmark::State& state) {
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  BuildPage(&main);
  CClipStack clip;
  clip.Init(main.GetRect(0));
  for (auto _ : state) {
    if (main.HitTestHover(0, 955, 555, &clip) != HoverCursor::kArrow) state.SkipWithError("no arrow");
  }
  state.counters["surfaces"] = kSurfaceCount;
}
BENCHMARK(BM_HitTestHover10000)->Unit(benchmark::kMicrosecond);

void BM_TouchWalk10000(benchmark::State& state) {
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  BuildPage(&main);
  CClipStack clip;
  clip.Init(main.GetRect(0));
  for (auto _ : state) {
    if (main.OnTouchDown(0, 955, 555, 0, &clip) != 1) state.SkipWithError("press not taken");
    state.PauseTiming();
    main.OnTouchUp(0, 955, 555, 0);
    state.ResumeTiming();
  }
  state.counters["surfaces"] = kSurfaceCount;
}
BENCHMARK(BM_TouchWalk10000)->Unit(benchmark::kMicrosecond);

void BM_FindSurfByIdSameTree(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  BuildPage(&main);
  CSurfIdIndex::SetUsedForBenchmarks(indexed);
  for (auto _ : state) benchmark::DoNotOptimize(main.FindSurfById(-1));
  CSurfIdIndex::SetUsedForBenchmarks(true);
  state.counters["surfaces"] = kSurfaceCount;
}
BENCHMARK(BM_FindSurfByIdSameTree)->ArgName("indexed")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// A row of 200 children of 10 to 29 pixels in 4000, every fifth one a text; the anchor
// moves between two places so that every run sets every rectangle.
std::unique_ptr<CSurfXAlign> BuildRow(uint32_t style) {
  const CKTRect own(0, 0, 4000, 40);
  auto row = std::make_unique<CSurfXAlign>(nullptr, 1, own, own);
  row->SetStyle(style);
  for (int i = 0; i < kRowChildren; ++i) {
    const CKTRect rect(0, 5, 10 + i % 20, 30);
    auto* child = new CSurf(row.get(), 2 + i, rect, rect, 0);
    if (i % 5 == 0) child->SetStateFlags(child->GetStateFlags() | SurfState::kShrinkable);
    row->AddChild(child);
  }
  return row;
}

void SetAnchor(CSurfXAlign* row, int anchor) {
  CKTMSG msg(0, 20117, 0, 0);
  msg.WriteU16(static_cast<uint16_t>(anchor));
  msg.WriteU16(0);
  msg.Rewind();
  row->ReadConfig(&msg, 0);
}

void BM_LayoutRow200(benchmark::State& state) {
  auto row = BuildRow(0);
  int turn = 0;
  for (auto _ : state) {
    SetAnchor(row.get(), (++turn & 1) != 0 ? 2000 : 2100);
    row->LayoutChildren(0);
  }
  state.SetItemsProcessed(state.iterations() * kRowChildren);
}
BENCHMARK(BM_LayoutRow200)->Unit(benchmark::kMicrosecond);

// The same 200 rectangles set directly, alternating between the two placements.
void BM_SetRect200(benchmark::State& state) {
  auto row = BuildRow(0);
  std::vector<CKTRect> placements[2];
  for (int i = 0; i < 2; ++i) {
    SetAnchor(row.get(), i == 0 ? 2000 : 2100);
    row->LayoutChildren(0);
    for (CSurf* c = row->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      placements[i].push_back(c->GetRect(0));
    }
  }
  int turn = 0;
  for (auto _ : state) {
    const std::vector<CKTRect>& rects = placements[++turn & 1];
    size_t i = 0;
    for (CSurf* c = row->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      c->SetRect(0, rects[i++], 1);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRowChildren);
}
BENCHMARK(BM_SetRect200)->Unit(benchmark::kMicrosecond);

}  // namespace
