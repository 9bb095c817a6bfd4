// Surface messages over a large tree: 20154 and 20120 with 1,000 entries each, routed as
// the controller's messages are, against a tree of 100,000 surfaces and against one of
// 100 (the baseline of the same run), once with the id index and once with the plain
// walk every look-up took before it. With the index the two tree sizes cost about the
// same; with the walk the large tree costs about a thousand times more. Also one 20114
// adding a single surface to each tree.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ktmsg.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_id_index.h"
#include "surface_router.h"

namespace {

constexpr int kEntries = 1000;

// A page under the main window: panels of 100 items each, ids 1 .. count - 1.
void BuildTree(CMainWndCore* main, int count) {
  CSurf* page = new CSurf(main, 1, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
  main->AddChild(page);
  CSurf* panel = nullptr;
  for (int id = 2; id < count; ++id) {
    if (panel == nullptr || (id - 2) % 101 == 0) {
      panel = new CSurf(page, id, CKTRect(), CKTRect(), 0);
      page->AddChild(panel);
      continue;
    }
    panel->AddChild(new CSurf(panel, id, CKTRect(), CKTRect(), 0));
  }
}

// Entries naming surfaces spread evenly over the tree.
std::unique_ptr<CKTMSG> Message(int code, int count) {
  auto msg = std::make_unique<CKTMSG>(static_cast<uint16_t>(kEntries - 1), static_cast<uint16_t>(code), 0, 0);
  for (int i = 0; i < kEntries; ++i) {
    msg->WriteI32(2 + static_cast<int>((int64_t{i} * 7919) % (count - 2)));
    if (code == 20120) {
      msg->WriteI32(0x300000);  // tint colour: a plain store
      msg->WriteI32(i);
      msg->WriteI32(0);
    }
  }
  return msg;
}

// Arguments: message code, tree size, index used.
void BM_SurfaceMessage(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  CSurfIdIndex::SetUsedForBenchmarks(state.range(2) != 0);
  auto main = std::make_unique<CMainWndCore>(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  BuildTree(main.get(), count);
  auto msg = Message(code, count);
  for (auto _ : state) {
    if (!RouteSurfaceMessage(main.get(), msg.get())) state.SkipWithError("not routed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  main.reset();
  CSurfIdIndex::SetUsedForBenchmarks(true);
}
BENCHMARK(BM_SurfaceMessage)
    ->ArgNames({"code", "surfaces", "index"})
    ->Args({20154, 100, 1})
    ->Args({20154, 100000, 1})
    ->Args({20120, 100, 1})
    ->Args({20120, 100000, 1})
    ->Args({20154, 100, 0})
    ->Args({20154, 100000, 0})
    ->Args({20120, 100, 0})
    ->Args({20120, 100000, 0})
    ->Unit(benchmark::kMicrosecond);

// A one-entry 20120 (the controller's usual), each iteration for the next of 4,096
// surfaces spread over the tree, so that a large tree's surfaces are as cold as a
// controller's updates find them: a tree of 100,000 surfaces against one of 100.
void BM_OneEntry20120(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto main = std::make_unique<CMainWndCore>(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  BuildTree(main.get(), count);
  constexpr int kMessages = 4096;
  std::vector<std::unique_ptr<CKTMSG>> messages;
  for (int i = 0; i < kMessages; ++i) {
    auto msg = std::make_unique<CKTMSG>(static_cast<uint16_t>(0), static_cast<uint16_t>(20120), 0, 0);
    msg->WriteI32(2 + static_cast<int>((int64_t{i} * 7919) % (count - 2)));
    msg->WriteI32(0x300000);
    msg->WriteI32(i);
    msg->WriteI32(0);
    messages.push_back(std::move(msg));
  }
  size_t next = 0;
  for (auto _ : state) {
    CKTMSG* msg = messages[next].get();
    next = (next + 1) % kMessages;
    msg->Rewind();
    if (!RouteSurfaceMessage(main.get(), msg)) state.SkipWithError("not routed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneEntry20120)->ArgName("surfaces")->Arg(100)->Arg(100000);

// One 20114 adding one surface under the page of a tree of 100,000 surfaces and of one of
// 100 (the baseline of the same run); the surface is taken away again, untimed.
void BM_AddOneSurface(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto main = std::make_unique<CMainWndCore>(CKTRect(0, 0, 1280, 800), CKTRect(0, 0, 800, 1280), 0);
  BuildTree(main.get(), count);
  CSurf* page = main->FindSurfById(1);
  CKTMSG msg(0, 20114, 0, 0);  // sink id 0: one entry
  msg.WriteI32(1);             // under the page
  msg.WriteI32(count + 5);     // a new id
  msg.WriteI32(static_cast<int32_t>(255u << 20));
  msg.WriteRect16(CKTRect(10, 10, 40, 20));
  msg.WriteRect16(CKTRect(10, 10, 20, 40));
  msg.WriteI32(0);
  for (auto _ : state) {
    msg.Rewind();
    if (!RouteSurfaceMessage(main.get(), &msg)) state.SkipWithError("not routed");
    state.PauseTiming();
    CSurf* added = page->GetLastChild();
    if (added == nullptr || added->GetId() != count + 5) {
      state.SkipWithError("not added");
      break;
    }
    delete page->RemoveChild(added);
    state.ResumeTiming();
  }
  main.reset();
}
BENCHMARK(BM_AddOneSurface)->ArgName("surfaces")->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
