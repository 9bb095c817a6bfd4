// Build and parse of a typical 10-field controller message, against a plain memcpy of
// the same packet bytes as the baseline of the same run.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "ktmsg.h"
#include "ktrect.h"
#include "ktstring.h"

namespace {

void BuildTypical(CKTMSG& message, const CKTString& label, const CKTString& title) {
  message.WriteI32(1024);
  message.WriteI32(-7);
  message.WriteU16(300);
  message.WriteU8(1);
  message.WriteString(label);
  message.WriteString(title);
  message.WriteRect32(CKTRect(10, 20, 640, 480));
  message.WriteColor24(0x00FF8040);
  message.WriteFloat(0.75f);
  message.WriteI32(20203);
}

int64_t ParseTypical(CKTMSG& message, CKTString& label, CKTString& title) {
  int64_t sum = message.ReadI32();
  sum += message.ReadI32();
  sum += message.ReadU16();
  sum += message.ReadU8();
  message.ReadString(label);
  message.ReadString(title);
  CKTRect rect;
  message.ReadRect32(rect);
  sum += rect.width + message.ReadColor24();
  sum += static_cast<int64_t>(message.ReadFloat() * 4);
  sum += message.ReadI32();
  return sum + label.GetLength() + title.GetLength();
}

std::vector<unsigned char> TypicalPacket() {
  CKTMSG message(12, 20125, 0, 1);
  BuildTypical(message, CKTString("Living room lamp"), CKTString(u"K\u00fcche Decke"));
  const unsigned char* packet = message.GetPacket();
  return std::vector<unsigned char>(packet, packet + message.GetPacketSize());
}

void BM_KtmsgBuildAndParse(benchmark::State& state) {
  const CKTString label("Living room lamp");
  const CKTString title(u"K\u00fcche Decke");
  CKTString labelOut, titleOut;
  const size_t packetBytes = TypicalPacket().size();
  for (auto _ : state) {
    CKTMSG built(12, 20125, 0, 1);
    BuildTypical(built, label, title);
    CKTMSG received(built.GetPacket());
    benchmark::DoNotOptimize(ParseTypical(received, labelOut, titleOut));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packetBytes));
}
BENCHMARK(BM_KtmsgBuildAndParse);

void BM_MemcpyOfTheSamePacket(benchmark::State& state) {
  const std::vector<unsigned char> packet = TypicalPacket();
  std::vector<unsigned char> copy(packet.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), packet.data(), packet.size());
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_MemcpyOfTheSamePacket);

}  // namespace
