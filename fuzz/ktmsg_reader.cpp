// Arbitrary bytes as the body of a received controller packet, read by every reader.
// Invariants: nothing is read outside the body (ASan), the cursor never leaves the body
// except by a field's own padding, and a failed basic read leaves the cursor alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ktmsg.h"
#include "ktrect.h"
#include "ktstring.h"
#include "kttime.h"

namespace {

const unsigned char* gBodyBegin = nullptr;
const unsigned char* gBodyEnd = nullptr;

// Checks that the container only ever hands it bytes of the body.
class BoundsCheckingCipher : public CMsgCipher {
 public:
  int Encrypt(const unsigned char*, int, unsigned char*, int) override { return 0; }
  bool Decrypt(const unsigned char* blob, int n, int charWidth, CKTString& target) override {
    if (n < 0 || blob < gBodyBegin || blob + n > gBodyEnd || (charWidth != 8 && charWidth != 16)) {
      std::abort();
    }
    return n % 2 == 0;
  }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

// Clears the sticky flag without moving the cursor.
void ClearError(CKTMSG& message) {
  const int at = message.GetCursor();
  message.Rewind();
  message.Skip(at);
}

// Runs every reader once; answers whether the cursor moved.
bool ReadEverything(CKTMSG& message, CMsgCipher* cipher) {
  const int start = message.GetCursor();
  auto basic = [&message](bool ok, int before) {
    if (!ok) Check(message.GetCursor() == before && message.HasError());
  };
  int before = message.GetCursor();
  uint8_t byte = 0;
  basic(message.Read8(&byte), before);
  message.ReadU8();
  message.ReadChar();
  before = message.GetCursor();
  basic(message.Read16(nullptr), before);
  message.ReadU16();
  int32_t value = 0;
  before = message.GetCursor();
  basic(message.ReadI32(value), before);
  message.ReadU32();
  message.ReadFloat();
  unsigned char eight[8];
  before = message.GetCursor();
  basic(message.Read64(eight), before);
  message.ReadI64();
  message.ReadDouble();
  uint64_t varint = 0;
  before = message.GetCursor();
  basic(message.ReadVarUInt(varint), before);
  ClearError(message);  // composite readers below need a clear flag to run at all
  CKTString text;
  if (message.ReadString(text, cipher)) {
    Check(text.GetLength() <= CKTMSG::kMaxStringBytes);
  }
  std::unique_ptr<char16_t[]> wide;
  int count = 0;
  if (message.ReadStringAlloc(wide, count)) {
    Check(count >= 0 && count <= CKTMSG::kMaxStringBytes && wide[count] == 0);
  }
  CKTRect rect;
  message.ReadRect32(rect);
  message.ReadRect16(rect);
  int l, t, r, b;
  message.ReadRectLTRB(l, t, r, b);
  message.ReadColor24();
  uint32_t colour;
  message.ReadColorInts(colour);
  message.ReadColor4x16();
  CKTTime time(0);
  message.ReadTime(time);
  unsigned char padded[16];
  message.ReadBytesPadded(padded, message.ReadU8() % 16);
  Check(message.GetCursor() >= 0 && message.GetCursor() <= message.GetLength() + 3);
  return message.GetCursor() != start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(CKTMSG::kMaxBodyLength)) return 0;
  // Exactly header + body on the heap, so that any read past the body is caught.
  std::vector<unsigned char> packet(8 + size);
  const uint32_t length = static_cast<uint32_t>(size);
  packet[2] = 0x9D;
  packet[3] = 0x4E;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<unsigned char>(length >> (8 * i));
  if (size > 0) std::memcpy(packet.data() + 8, data, size);
  gBodyBegin = packet.data() + 8;
  gBodyEnd = gBodyBegin + size;

  CKTMSG message(packet.data());
  Check(message.GetLength() == static_cast<int>(size));
  BoundsCheckingCipher cipher;
  for (int shift = 0; shift < 4; ++shift) {
    message.Rewind();
    message.Skip(shift);
    for (int round = 0; round < 64 && message.GetCursor() < message.GetLength(); ++round) {
      ClearError(message);
      if (!ReadEverything(message, round % 2 ? &cipher : nullptr)) break;
    }
  }

  auto clone = message.Clone();
  Check(clone && clone->IsEqual(message));
  message.Rewind();
  message.Skip(static_cast<int>(size / 2));
  auto rest = message.CloneRemainder();
  Check(rest && rest->GetLength() == static_cast<int>(size - size / 2));
  CKTMSG loaded(true);
  Check(loaded.LoadPacket(packet.data()));
  Check(loaded.GetLength() == static_cast<int>((size + 3) & ~size_t{3}));
  return 0;
}
