// The configurator's trace windows: 10,000 lines handed to the trace manager as the
// dispatcher hands them (prepared 20185 appends), with the session's window open and a
// service round (at most one repaint) every 100 lines as the UI loop would run them,
// against writing the same lines into a plain 512 x 256 ring, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ktmsg.h"
#include "ktstring.h"
#include "trace_manager.h"
#include "window_events.h"

namespace {

constexpr int kLines = 10000;
constexpr int kLinesPerRound = 100;

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back("12:00:00.000  zone " + std::to_string(i % 17) + " state changed to " +
                    std::to_string(i));
  }
  return lines;
}

std::unique_ptr<CKTMSG> Message(int32_t kind, const std::string& text) {
  auto msg = std::make_unique<CKTMSG>(0, 20185, 0, 0);
  msg->WriteI32(0);
  msg->WriteI32(kind);
  msg->WriteI32(1);
  msg->WriteString(CKTString(text.c_str()));
  return msg;
}

void BM_TraceLinesWindowOpen(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  std::string error;
  if (!platform::InitVideo(&error)) {
    state.SkipWithError(("no video system: " + error).c_str());
    return;
  }
  std::vector<std::unique_ptr<CKTMSG>> appends;
  for (const std::string& line : Lines()) appends.push_back(Message(2, line));
  const CKTRect parent(0, 0, 1024, 768);
  for (auto _ : state) {
    state.PauseTiming();
    CTraceManager traces;
    auto open = Message(0, "Bench");
    open->Rewind();
    traces.HandleMessage(open.get());
    traces.Service(parent);  // the window is made and painted once
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i) {
      appends[i]->Rewind();
      traces.HandleMessage(appends[i].get());
      if ((i + 1) % kLinesPerRound == 0) traces.Service(parent);
    }
    state.PauseTiming();
    traces.RequestCloseAll();
    traces.Service(parent);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_TraceLinesWindowOpen)->Unit(benchmark::kMillisecond);

void BM_PlainRingWrites(benchmark::State& state) {
  const std::vector<std::string> lines = Lines();
  std::vector<char> ring(512 * 256);
  for (auto _ : state) {
    int head = 0;
    for (const std::string& line : lines) {
      head = (head + 1) % 512;
      char* slot = &ring[static_cast<size_t>(head) * 256];
      std::memset(slot, 0, 256);
      std::memcpy(slot, line.data(), std::min<size_t>(line.size(), 255));
    }
    benchmark::DoNotOptimize(ring.data());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PlainRingWrites)->Unit(benchmark::kMillisecond);

}  // namespace
