// Build and parse of a typical 10-field controller message, against two baselines of the
// same run: a hand-written, bounds-checked encoder and decoder of the same ten fields into
// the same bytes (what a container could at best cost), and a plain memcpy of the packet.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "ktmsg.h"
#include "ktrect.h"
#include "ktstring.h"

namespace {

// Field order and widths here are a contract: ParseTypical reads in this order and
// BM_HandCodecOfTheSameFields spells out the same bytes, so change all three together. The body
// comes to 86 bytes: 11 for the first four fields, 20 and 28 for the strings, 16 for the
// rectangle, then 3, 4 and 4.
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

// Folds the values into one sum, so a caller that keeps the result keeps the reads too. Reads must
// follow BuildTypical's order.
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
  // Scaling by 4 turns 0.75 into exactly 3, so the cast to an integer loses nothing.
  sum += static_cast<int64_t>(message.ReadFloat() * 4);
  sum += message.ReadI32();
  return sum + label.GetLength() + title.GetLength();
}

// Copies the bytes out because the message they belong to ends with this function.
std::vector<unsigned char> TypicalPacket() {
  CKTMSG message(12, 20125, 0, 1);
  BuildTypical(message, CKTString("Living room lamp"), CKTString(u"K\u00fcche Decke"));
  const unsigned char* packet = message.GetPacket();
  return std::vector<unsigned char>(packet, packet + message.GetPacketSize());
}

// The same ten fields written and read by hand: every access checked against the end.
class HandCodec {
 public:
  HandCodec(unsigned char* data, size_t capacity) : data_(data), capacity_(capacity) {}
  // Writes n bytes into a slot of field bytes. at_ never passes capacity_, so the subtraction
  // cannot wrap, whereas at_ + field could for a huge field. A refused write leaves the position
  // unchanged.
  bool Put(const void* bytes, size_t n, size_t field) {
    if (field > capacity_ - at_ || n > field) return false;
    std::memcpy(data_ + at_, bytes, n);
    // Zeroes the padding so that the packet can be compared byte for byte: 22 bytes of title in a
    // 24-byte slot get two zeros.
    std::memset(data_ + at_ + n, 0, field - n);
    at_ += field;
    return true;
  }
  // Shifts put the low byte first on any host: 20203 (0x4EEB) becomes EB 4E 00 00.
  bool PutU32(uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return Put(b, 4, 4);
  }
  // The length word goes first, then the text rounded up to a multiple of four: 16 stays 16, 22
  // becomes 24.
  bool PutText(uint32_t word, const void* bytes, size_t n) {
    return PutU32(word) && Put(bytes, n, (n + 3) & ~size_t{3});
  }
  // Mirror of Put: copies n bytes but advances by the whole field, which skips the padding. On
  // failure out is untouched.
  bool Get(void* out, size_t n, size_t field) {
    if (field > capacity_ - at_ || n > field) return false;
    std::memcpy(out, data_ + at_, n);
    at_ += field;
    return true;
  }
  // Past the end this yields 0, since b starts zeroed and Get leaves it alone.
  uint32_t GetU32() {
    unsigned char b[4] = {};
    Get(b, 4, 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  // A string field into a caller's buffer; the byte count of the text, or -1.
  int GetText(char* out, size_t room) {
    // The top bit marks 16-bit text and is not part of the length: the title's word 0x80000016
    // gives 22 bytes.
    const uint32_t count = GetU32() & 0x7FFFFFFF;
    // A count equal to room is refused as well, which keeps one byte for the terminator.
    if (count >= room || !Get(out, count, (count + 3) & ~size_t{3})) return -1;
    out[count] = 0;
    return static_cast<int>(count);
  }
  size_t Size() const { return at_; }

 private:
  unsigned char* data_;
  size_t capacity_;
  size_t at_ = 0;
};

// The strings and the packet size are prepared before the loop, so an iteration covers just
// building the message and parsing it from its own packet.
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

void BM_HandCodecOfTheSameFields(benchmark::State& state) {
  const char label[] = "Living room lamp";
  const char16_t title[] = u"K\u00fcche Decke";
  const std::vector<unsigned char> expected = TypicalPacket();
  unsigned char packet[512];
  char labelOut[64];
  char titleOut[64];
  const float quarter = 0.75f;
  uint32_t quarterBits;
  std::memcpy(&quarterBits, &quarter, 4);
  for (auto _ : state) {
    // The first 8 bytes are held back for the header, whose size word is known once the fields are
    // written.
    HandCodec out(packet + 8, sizeof packet - 8);
    const unsigned char colour[3] = {0x40, 0x80, 0xFF};
    // 300 low byte first (0x2C + 1 * 256), followed by the one-byte field's 1.
    const unsigned char shortFields[3] = {0x2C, 0x01, 1};
    // The chain stops at the first field that does not fit. The sizes leave out the terminators:
    // one byte for label (16 remain), two for title (22 remain).
    bool ok = out.PutU32(1024) && out.PutU32(static_cast<uint32_t>(-7)) &&
              out.Put(shortFields, 2, 2) && out.Put(shortFields + 2, 1, 1) &&
              out.PutText(sizeof label - 1, label, sizeof label - 1) &&
              out.PutText(static_cast<uint32_t>(sizeof title - 2) | 0x80000000u, title, sizeof title - 2) &&
              out.PutU32(10) && out.PutU32(20) && out.PutU32(640) && out.PutU32(480) &&
              out.Put(colour, 3, 3) && out.PutU32(quarterBits) && out.PutU32(20203);
    // 12 sits in the low half of the first word and 20125 in the high half; the second word is the
    // body size, 86.
    const uint32_t header[2] = {12u | 20125u << 16, static_cast<uint32_t>(out.Size())};
    std::memcpy(packet, header, 8);
    HandCodec in(packet + 8, out.Size());
    int64_t sum = static_cast<int32_t>(in.GetU32());
    sum += static_cast<int32_t>(in.GetU32());
    unsigned char small[3] = {};
    // ok comes last so that the reads run even after a failed build.
    ok = in.Get(small, 2, 2) && in.Get(small + 2, 1, 1) && ok;
    sum += small[0] | small[1] << 8;
    sum += small[2];
    sum += in.GetText(labelOut, sizeof labelOut);
    // Halved to count 16-bit units, as the title's 22 bytes are 11 characters.
    sum += in.GetText(titleOut, sizeof titleOut) / 2;
    // x and y are read just to move on to the width, the one rectangle value that ParseTypical
    // sums.
    in.GetU32();
    in.GetU32();
    sum += in.GetU32();
    in.GetU32();
    unsigned char rgb[3] = {};
    in.Get(rgb, 3, 3);
    sum += rgb[0] | rgb[1] << 8 | rgb[2] << 16;
    const uint32_t bits = in.GetU32();
    float value;
    std::memcpy(&value, &bits, 4);
    sum += static_cast<int64_t>(value * 4) + static_cast<int32_t>(in.GetU32());
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  // The comparison with the baseline holds only if both produce the same packet, so the last
  // iteration's bytes are checked, outside the timing.
  if (std::memcmp(packet, expected.data(), expected.size()) != 0) {
    state.SkipWithError("the hand codec's bytes differ from the message's");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(expected.size()));
}
BENCHMARK(BM_HandCodecOfTheSameFields);

void BM_MemcpyOfTheSamePacket(benchmark::State& state) {
  const std::vector<unsigned char> packet = TypicalPacket();
  std::vector<unsigned char> copy(packet.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), packet.data(), packet.size());
    // Makes the compiler assume the copied bytes are read, or it could drop the memcpy.
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}
BENCHMARK(BM_MemcpyOfTheSamePacket);

}  // namespace
