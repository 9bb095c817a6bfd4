// The surface tree: one 20114 body of 10,000 surfaces built into the tree, against
// reading the same bytes without building anything (the baseline of the same run); a
// lookup by id in a 10,000-surface tree; a flush of 256 queued surfaces; small surface
// messages dispatched through the main window against the same surface calls made
// directly (the baseline of the dispatch).
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "ui_thread.h"

namespace {

constexpr int kPanels = 99;
constexpr int kItemsPerPanel = 100;
constexpr int kSurfaceCount = 1 + kPanels + kPanels * kItemsPerPanel;  // 10,000
constexpr int kPageId = 1;

void WriteRecord(CKTMSG& msg, int id, int childCount) {
  msg.WriteI32(id);
  // Alpha 255; counts of 1023 and more take the escape.
  const uint32_t countBits = childCount >= 0x3FF ? 0x3FF : static_cast<uint32_t>(childCount);
  msg.WriteI32(static_cast<int32_t>((255u << 20) | (countBits << 8)));
  if (countBits == 0x3FF) msg.WriteI32(childCount);
  msg.WriteRect16(CKTRect(id % 500, id % 300, 40, 20));
  msg.WriteRect16(CKTRect(id % 300, id % 500, 20, 40));
  msg.WriteI32(0);
}

// One entry: a page holding 99 panels of 100 items.
std::unique_ptr<CKTMSG> PageBody() {
  auto msg = std::make_unique<CKTMSG>(0, kCodeAddSubSurfaces, 0, 0);
  msg->Reserve(kSurfaceCount * 32 + 64);
  msg->WriteI32(0);
  WriteRecord(*msg, kPageId, kPanels);
  int nextId = 2;
  for (int panel = 0; panel < kPanels; ++panel) {
    WriteRecord(*msg, nextId++, kItemsPerPanel);
    for (int item = 0; item < kItemsPerPanel; ++item) WriteRecord(*msg, nextId++, 0);
  }
  return msg;
}

// Reads a record and its children with the same readers, keeping nothing.
int64_t SkimRecord(CKTMSG& msg) {
  int64_t sum = msg.ReadI32();
  const uint32_t word = msg.ReadU32();
  int64_t children = (word >> 8) & 0x3FF;
  if (children == 0x3FF) children = msg.ReadI32();
  CKTRect rect;
  msg.ReadRect16(rect);
  sum += rect.width;
  msg.ReadRect16(rect);
  sum += rect.height + msg.ReadI32();
  for (int64_t i = 0; i < children && !msg.HasError(); ++i) sum += SkimRecord(msg);
  return sum;
}

void BM_ParseSurfaceBodyOnly(benchmark::State& state) {
  auto msg = PageBody();
  for (auto _ : state) {
    msg->Rewind();
    int64_t sum = msg->ReadI32();
    sum += SkimRecord(*msg);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSurfaceCount);
}
BENCHMARK(BM_ParseSurfaceBodyOnly)->Unit(benchmark::kMillisecond);

void BM_BuildSurfaceBody(benchmark::State& state) {
  auto msg = PageBody();
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  for (auto _ : state) {
    msg->Rewind();
    const int created = BuildSurfaceEntries(&main, msg.get(), 0, 1);
    if (created != kSurfaceCount) state.SkipWithError("not every surface was built");
    state.PauseTiming();
    delete main.RemoveChild(main.GetFirstChild());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSurfaceCount);
}
BENCHMARK(BM_BuildSurfaceBody)->Unit(benchmark::kMillisecond);

void BM_FindSurfById(benchmark::State& state) {
  auto msg = PageBody();
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  msg->Rewind();
  if (BuildSurfaceEntries(&main, msg.get(), 0, 1) != kSurfaceCount) {
    state.SkipWithError("not every surface was built");
  }
  // The last surface in depth-first order, one half way, and an absent id (the whole
  // tree is walked).
  const int id = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(main.FindSurfById(id));
}
BENCHMARK(BM_FindSurfById)->Arg(kSurfaceCount)->Arg(kSurfaceCount / 2)->Arg(-1);

void BM_FlushQueuedSurfaces(benchmark::State& state) {
  SetUIThread();
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  CGraphicStore store;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < CGraphicStore::kSurfQueueCapacity; ++i) {
      store.QueueDeleteSurf(new CSurf(&main, i, CKTRect(), CKTRect(), 0));
    }
    state.ResumeTiming();
    store.FlushDeferredDeletes();
  }
  state.SetItemsProcessed(state.iterations() * CGraphicStore::kSurfQueueCapacity);
  ClearUIThread();
}
BENCHMARK(BM_FlushQueuedSurfaces)->Unit(benchmark::kMicrosecond);

// One-entry SetSurfaceRect messages on the main window's first child, and as many codes
// the main window has no handler for: the cost of finding the handler and its locks.
constexpr int kSmallMessages = 1000;

std::unique_ptr<CKTMSG> SmallRectMessage(int id) {
  auto msg = std::make_unique<CKTMSG>(0, kCodeSetSurfaceRect0, 0, 0);
  msg->WriteI32(id);
  msg->WriteRect32(CKTRect(1, 2, 30, 40));
  return msg;
}

void BM_DirectSurfaceCalls(benchmark::State& state) {
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  main.AddChild(new CSurf(&main, 1, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0));
  auto msg = SmallRectMessage(1);
  for (auto _ : state) {
    for (int i = 0; i < kSmallMessages; ++i) {
      msg->Rewind();
      CSurf* surf = main.FindSurfById(msg->ReadI32());
      CKTRect rect;
      msg->ReadRect32(rect);
      CKTLock treeLock(main.GetTreeLock());
      surf->StopAnimationKind(surfkind::kRect, 0);
      surf->SetRect(0, rect, 0);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallMessages);
}
BENCHMARK(BM_DirectSurfaceCalls)->Unit(benchmark::kMicrosecond);

void BM_DispatchSmallMessages(benchmark::State& state) {
  CMainWndCore main(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  main.AddChild(new CSurf(&main, 1, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0));
  auto rect = SmallRectMessage(1);
  CKTMSG unhandled(0, 20155, 0, 0);
  for (auto _ : state) {
    for (int i = 0; i < kSmallMessages; ++i) {
      main.HandleControllerMessage(rect.get());
      main.HandleControllerMessage(&unhandled);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallMessages);
}
BENCHMARK(BM_DispatchSmallMessages)->Unit(benchmark::kMicrosecond);

}  // namespace
