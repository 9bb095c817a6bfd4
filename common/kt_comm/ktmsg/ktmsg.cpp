// Construction, buffer management, whole-message operations and the numeric fields.
#include "ktmsg.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ktmsg_bytes.h"
#include "ktreport.h"

using ktmsg_detail::GetLE;
using ktmsg_detail::PutLE;
using ktmsg_detail::RoundUp4;

namespace {

// Owned buffers have a capacity that is a multiple of this step.
constexpr int64_t kGrowthStep = 4096;
constexpr int64_t kLargestCapacity = INT32_MAX;

struct PacketHeader {
  uint16_t sinkId;
  uint16_t code;
  int32_t bodyLength;
};

// Fields are little-endian: bytes 05 00 E6 52 40 00 00 00 give sink id 5, code 21222 and a body
// length of 64.
PacketHeader ParseHeader(const unsigned char* packet) {
  PacketHeader header;
  header.sinkId = static_cast<uint16_t>(GetLE(packet, 2));
  header.code = static_cast<uint16_t>(GetLE(packet + 2, 2));
  header.bodyLength = static_cast<int32_t>(static_cast<uint32_t>(GetLE(packet + 4, 4)));
  return header;
}

bool IsAcceptedBodyLength(int64_t bodyLength) {
  // An announced length with its top bit set parses as negative and is refused here, before it can
  // size a copy.
  return bodyLength >= 0 && bodyLength <= CKTMSG::kMaxBodyLength;
}

// Messages are made and dropped by the thousand on the pump thread: buffers of the first
// growth step are kept per thread for the next message instead of going back to the heap.
class BufferCache {
 public:
  // Runs when the thread ends and frees whatever the thread still keeps.
  ~BufferCache() {
    for (int i = 0; i < count_; ++i) std::free(buffers_[i]);
  }
  // The buffer comes back with its old content, which is why a first allocation sets `cleared_` to
  // 0.
  unsigned char* Take() { return count_ > 0 ? buffers_[--count_] : nullptr; }
  bool Give(unsigned char* buffer) {
    // On false the caller still owns the buffer and must free it. A thread keeps at most 16
    // buffers, 64 KiB in all.
    if (count_ == kKept) return false;
    buffers_[count_++] = buffer;
    return true;
  }

 private:
  static constexpr int kKept = 16;
  unsigned char* buffers_[kKept] = {};
  int count_ = 0;
};

thread_local BufferCache t_bufferCache;

}  // namespace

CMsgCipher::~CMsgCipher() = default;

CKTMSG::CKTMSG(uint16_t sinkId, uint16_t code, int initialLength, int tag)
    : sinkId_(sinkId), code_(code), tag_(tag) {
  if (!IsAcceptedBodyLength(initialLength)) {
    LogError("ERROR: message %u refused initial body length %d", code, initialLength);
    return;
  }
  // If the length is refused or memory runs out, the message is still usable, with an empty body.
  if (ReserveBytes(initialLength, true)) {
    bodyLength_ = initialLength;
  }
}

// Logs the announced code and length and changes nothing in the message.
void CKTMSG::RefuseReceivedPacket(const unsigned char* receivedPacket) {
  if (receivedPacket == nullptr) {
    KT_ASSERT(receivedPacket != nullptr);
    return;
  }
  const PacketHeader header = ParseHeader(receivedPacket);
  LogError("ERROR: received message %u announces body length %d", header.code,
           header.bodyLength);
}

CKTMSG::CKTMSG(bool owned) : owned_(owned) {}

CKTMSG::CKTMSG(const CKTMSG& other)
    : sinkId_(other.sinkId_), code_(other.code_), tag_(other.tag_) {
  if (other.buffer_ == nullptr) {
    return;
  }
  // The body alone is copied, since ReserveBytes writes a fresh header from the copied fields. If
  // it fails, the copy has an empty body.
  if (ReserveBytes(other.bodyLength_, false)) {
    std::memcpy(buffer_ + kHeaderSize, other.buffer_ + kHeaderSize,
                static_cast<size_t>(other.bodyLength_));
    bodyLength_ = other.bodyLength_;
    cleared_ = bodyLength_;
  }
}

void CKTMSG::ReleaseBuffer() {
  // Just buffers of exactly one growth step may enter the cache, because Take hands them out as
  // that size. The buffer must be an owned one: it ends in the cache or in free.
  if (capacity_ != kGrowthStep || !t_bufferCache.Give(buffer_)) std::free(buffer_);
  buffer_ = nullptr;
}

void CKTMSG::DropOwnedBuffer() {
  if (buffer_ != nullptr) ReleaseBuffer();
  owned_ = false;
}

void CKTMSG::WriteHeader(unsigned char* header) const {
  PutLE(header, sinkId_, 2);
  PutLE(header + 2, code_, 2);
  PutLE(header + 4, static_cast<uint32_t>(bodyLength_), 4);
}

bool CKTMSG::Reserve(int bodyBytes) { return ReserveBytes(bodyBytes, true); }

void CKTMSG::ClearUpTo(int64_t bodyBytes) {
  // `cleared_` marks how far the body is known to hold written or zeroed bytes, so only the part
  // beyond it is zeroed. With `cleared_` at 10 and a request for 16, bytes 10 to 15 are set to
  // zero. The request is capped at the buffer's end.
  const int64_t end = std::min<int64_t>(bodyBytes, int64_t{capacity_} - kHeaderSize);
  if (buffer_ == nullptr || end <= cleared_) return;
  std::memset(buffer_ + kHeaderSize + cleared_, 0, static_cast<size_t>(end - cleared_));
  cleared_ = static_cast<int32_t>(end);
}

bool CKTMSG::ReserveBytes(int64_t bodyBytes, bool clear) {
  if (bodyBytes < 0) {
    KT_ASSERT(bodyBytes >= 0);
    return false;
  }
  const int64_t needed = bodyBytes + kHeaderSize;
  // Enough room is a success for a borrowed buffer too; ownership matters only once the buffer has
  // to grow.
  if (capacity_ >= needed) {
    if (clear) ClearUpTo(bodyBytes);
    return true;
  }
  if (!owned_) {
    // A borrowed receive buffer belongs to the session and cannot move.
    KT_ASSERT(owned_);
    return false;
  }
  // This rounds up to the next step, and an exact multiple still gains a whole one: 100 body bytes
  // need 108 and get 4096, while 4088 need 4096 and get 8192. The 64-bit sum cannot overflow
  // before the limit check.
  const int64_t newCapacity = (needed / kGrowthStep) * kGrowthStep + kGrowthStep;
  if (newCapacity > kLargestCapacity) {
    LogError("ERROR: message %u cannot grow to %lld bytes", code_,
             static_cast<long long>(needed));
    return false;
  }
  unsigned char* grown = nullptr;
  // The cache serves first allocations only; a buffer already in use must go through realloc,
  // which carries its content over.
  if (buffer_ == nullptr && newCapacity == kGrowthStep) grown = t_bufferCache.Take();
  if (grown == nullptr) {
    grown = static_cast<unsigned char*>(std::realloc(buffer_, static_cast<size_t>(newCapacity)));
  }
  // When realloc fails the old buffer stays valid, and no member has been changed yet, so the
  // message keeps its body.
  if (grown == nullptr) {
    LogError("ERROR: out of memory growing message %u to %lld bytes", code_,
             static_cast<long long>(newCapacity));
    return false;
  }
  // New bytes are not cleared here: writers fill every byte they add (padding and gaps
  // included), and the bytes a caller reserves or a length claims are zeroed on demand,
  // so no stale heap content can reach the wire.
  const bool firstAllocation = buffer_ == nullptr;
  buffer_ = grown;
  capacity_ = static_cast<int32_t>(newCapacity);
  // On later growth realloc has moved the header and the cleared bytes along, so `cleared_` still
  // holds.
  if (firstAllocation) {
    cleared_ = 0;
    WriteHeader(buffer_);
  }
  if (clear) ClearUpTo(bodyBytes);
  return true;
}

bool CKTMSG::Init(uint16_t code, int capacity, int tag) {
  tag_ = tag;
  bodyLength_ = 0;
  cursor_ = 0;
  error_ = false;
  SetCode(code);
  if (buffer_ != nullptr) {
    WriteHeader(buffer_);
  }
  // The fields are already reset when this fails, so false means an empty message without the
  // requested room.
  return ReserveBytes(capacity, true);
}

bool CKTMSG::TakePacket(const unsigned char* packet, bool padded) {
  if (packet == nullptr) {
    KT_ASSERT(packet != nullptr);
    return false;
  }
  const PacketHeader header = ParseHeader(packet);
  // Checked before any member changes, so a refused packet leaves the message as it was.
  if (!IsAcceptedBodyLength(header.bodyLength)) {
    LogError("ERROR: packet of message %u announces body length %d", header.code,
             header.bodyLength);
    return false;
  }
  // Loading our own packet would read from memory that the growth below may move.
  std::vector<unsigned char> ownCopy;
  const unsigned char* body = packet + kHeaderSize;
  if (buffer_ != nullptr && packet >= buffer_ && packet < buffer_ + capacity_) {
    ownCopy.assign(body, body + header.bodyLength);
    body = ownCopy.data();
  }
  // The borrowed buffer is forgotten and not freed, as the session owns it. The write below then
  // allocates one for this message.
  if (!owned_) {
    buffer_ = nullptr;
    capacity_ = 0;
    cleared_ = 0;
    owned_ = true;
  }
  sinkId_ = header.sinkId;
  code_ = header.code;
  bodyLength_ = 0;
  cursor_ = 0;
  error_ = false;
  // With cursor and length at 0 the body goes through the normal write path. If that fails, the
  // new sink id and code remain with an empty body.
  const bool written = padded ? WriteBytesPadded(body, header.bodyLength)
                              : WriteBytes(body, header.bodyLength);
  cursor_ = 0;
  if (buffer_ != nullptr) {
    // Writing moves `bodyLength_` but not the length in the buffer's header, so the header is
    // stamped again.
    WriteHeader(buffer_);
  }
  return written;
}

// The body is zero-filled to a multiple of 4, and the length grows with it: 5 bytes become 8.
bool CKTMSG::LoadPacket(const unsigned char* packet) { return TakePacket(packet, true); }

// The length stays as announced: 5 bytes remain 5.
bool CKTMSG::CopyPacket(const unsigned char* packet) { return TakePacket(packet, false); }

std::unique_ptr<CKTMSG> CKTMSG::MakeCopy(const unsigned char* body, int64_t n,
                                         int64_t paddingBytes) const {
  auto copy = std::make_unique<CKTMSG>(sinkId_, code_, 0, tag_);
  if (!copy->ReserveBytes(n + paddingBytes, false)) {
    return nullptr;
  }
  // The source may be null when there is nothing to copy, and memcpy must not be given null.
  if (n > 0) {
    std::memcpy(copy->buffer_ + kHeaderSize, body, static_cast<size_t>(n));
  }
  std::memset(copy->buffer_ + kHeaderSize + n, 0, static_cast<size_t>(paddingBytes));
  // The cast cannot overflow, because ReserveBytes refuses sizes beyond the 32-bit capacity.
  copy->bodyLength_ = static_cast<int32_t>(n + paddingBytes);
  copy->cleared_ = copy->bodyLength_;
  copy->WriteHeader(copy->buffer_);
  return copy;
}

std::unique_ptr<CKTMSG> CKTMSG::Clone() const { return MakeCopy(GetBody(), bodyLength_, 0); }

std::unique_ptr<CKTMSG> CKTMSG::CloneRemainder() const {
  // A cursor moved outside the body by Skip leaves nothing unread.
  const bool inside = cursor_ >= 0 && cursor_ <= bodyLength_;
  // With a 20-byte body and the cursor at 12, the copy holds the last 8 bytes. A cursor at the end
  // gives an empty message, not null.
  const int64_t rest = inside ? bodyLength_ - cursor_ : 0;
  const unsigned char* from = inside && buffer_ != nullptr ? GetBody() + cursor_ : nullptr;
  return MakeCopy(from, rest, 0);
}

std::unique_ptr<CKTMSG> CKTMSG::CloneWithPadding(int paddingBytes) const {
  if (paddingBytes < 0) {
    KT_ASSERT(paddingBytes >= 0);
    return nullptr;
  }
  // The padding counts as body: 10 bytes with a padding of 6 give a length of 16 whose last 6
  // bytes are zero.
  return MakeCopy(GetBody(), bodyLength_, paddingBytes);
}

bool CKTMSG::IsEqual(const CKTMSG& other) const {
  // Sink id and tag are not compared, so the same message sent to two sinks is equal.
  if (bodyLength_ != other.bodyLength_ || code_ != other.code_) {
    return false;
  }
  return bodyLength_ == 0 ||
         std::memcmp(GetBody(), other.GetBody(), static_cast<size_t>(bodyLength_)) == 0;
}

unsigned char* CKTMSG::GetPacket() {
  // The header is written afresh on each call because writes leave its length field behind. A
  // message without a buffer uses a header kept in the object. The pointer does not survive a
  // later growth of the buffer.
  unsigned char* header = buffer_ ? buffer_ : bufferlessHeader_;
  WriteHeader(header);
  return header;
}

void CKTMSG::SetId(uint16_t sinkId) {
  sinkId_ = sinkId;
  if (buffer_ != nullptr) {
    PutLE(buffer_, sinkId, 2);
  }
}

void CKTMSG::SetCode(uint16_t code) {
  code_ = code;
  if (buffer_ != nullptr) {
    PutLE(buffer_ + 2, code, 2);
  }
}

bool CKTMSG::SetLength(int bodyLength) {
  // The length is limited by the current capacity and nothing is allocated here, so Reserve must
  // come first. Length 0 is accepted even without a buffer.
  if (bodyLength < 0 || (bodyLength > 0 && int64_t{bodyLength} + kHeaderSize > capacity_)) {
    LogError("ERROR: message %u body length %d beyond its %d-byte buffer", code_, bodyLength,
             capacity_);
    return false;
  }
  // A length past what was written or reserved claims bytes an earlier message may have
  // left in a recycled buffer: they go out as zeros.
  ClearUpTo(bodyLength);
  bodyLength_ = bodyLength;
  if (buffer_ != nullptr) {
    PutLE(buffer_ + 4, static_cast<uint32_t>(bodyLength), 4);
  }
  return true;
}

// ---- writing -------------------------------------------------------------------

unsigned char* CKTMSG::BeginWrite(int64_t n, int64_t reserveBytes) {
  if (cursor_ < 0) {
    LogError("ERROR: message %u write at cursor %d", code_, cursor_);
    return nullptr;
  }
  // Room is counted from the cursor or the body's end, whichever is further. With a 20-byte body,
  // cursor 24 and 4 bytes to reserve, 28 are reserved and bytes 20 to 23 are zeroed below.
  // `reserveBytes` must be at least `n`, as that alone sizes the buffer.
  const int64_t start = cursor_ > bodyLength_ ? cursor_ : bodyLength_;
  if (n < 0 || !ReserveBytes(start + reserveBytes, false)) {
    return nullptr;
  }
  // A cursor skipped past the end leaves a gap that must not carry stale bytes.
  if (cursor_ > bodyLength_) {
    std::memset(buffer_ + kHeaderSize + bodyLength_, 0,
                static_cast<size_t>(cursor_ - bodyLength_));
  }
  return buffer_ + kHeaderSize + cursor_;
}

void CKTMSG::EndWrite(int64_t n) {
  cursor_ = static_cast<int32_t>(cursor_ + n);
  // The body ends where the last write ended, so writing inside it cuts off the rest: 4 bytes
  // written at cursor 8 of a 20-byte body leave a length of 12.
  bodyLength_ = cursor_;
  if (cleared_ < cursor_) cleared_ = cursor_;
}

// Copies `n` bytes and zero-fills up to `fieldBytes`, which is how far cursor and length advance.
// Callers must keep n <= fieldBytes <= reserveBytes.
bool CKTMSG::AppendBytesSlow(const void* bytes, int64_t n, int64_t fieldBytes,
                             int64_t reserveBytes) {
  if (n < 0 || (bytes == nullptr && n > 0)) {
    KT_ASSERT(n >= 0 && (bytes != nullptr || n == 0));
    return false;
  }
  unsigned char* out = BeginWrite(fieldBytes, reserveBytes);
  if (out == nullptr) {
    return false;
  }
  if (n > 0) {
    std::memcpy(out, bytes, static_cast<size_t>(n));
  }
  std::memset(out + n, 0, static_cast<size_t>(fieldBytes - n));
  EndWrite(fieldBytes);
  return true;
}

bool CKTMSG::Write64(int64_t value) {
  unsigned char bytes[8];
  PutLE(bytes, static_cast<uint64_t>(value), 8);
  return AppendBytes(bytes, 8, 8, 8);
}

bool CKTMSG::WriteVarUInt(uint64_t value) {
  unsigned char bytes[10];
  int n = 0;
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 becomes
  // AC 02. The do loop gives 0 its one byte, and 64 bits need at most the 10 bytes of the array.
  do {
    unsigned char group = value & 0x7F;
    value >>= 7;
    bytes[n++] = static_cast<unsigned char>(value != 0 ? group | 0x80 : group);
  } while (value != 0);
  return AppendBytes(bytes, n, n, n);
}

bool CKTMSG::WriteBytes(const void* bytes, int n) {
  // Room is reserved for the rounded size but the length grows by `n` alone, so the next field may
  // start unaligned.
  return AppendBytes(bytes, n, n, RoundUp4(n));
}

bool CKTMSG::WriteBytesPadded(const void* bytes, int n) {
  return AppendBytes(bytes, n, RoundUp4(n), RoundUp4(n));
}

// ---- reading -------------------------------------------------------------------

int64_t CKTMSG::Remaining() const { return int64_t{bodyLength_} - cursor_; }

const unsigned char* CKTMSG::PeekBody(int64_t n) {
  // The cursor is not moved, so callers advance it once they have used the bytes. A failure sets
  // `error_`, which stays set through later successful reads.
  if (n < 0 || cursor_ < 0 || int64_t{cursor_} + n > bodyLength_ || buffer_ == nullptr) {
    error_ = true;
    return nullptr;
  }
  return buffer_ + kHeaderSize + cursor_;
}

int64_t CKTMSG::ReadI64() {
  unsigned char bytes[8];
  // A failed read also returns 0, so the value alone does not tell it from a stored 0.
  return ReadRaw(bytes, 8) ? static_cast<int64_t>(GetLE(bytes, 8)) : 0;
}

double CKTMSG::ReadDouble() {
  unsigned char bytes[8];
  if (!ReadRaw(bytes, 8)) {
    return 0.0;
  }
  const uint64_t bits = GetLE(bytes, 8);
  double value;
  // The bits are copied, not converted, so the double comes out exactly as it was stored.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool CKTMSG::Read64(void* out) { return ReadRaw(out, 8); }

bool CKTMSG::ReadVarUInt(uint64_t& value) {
  constexpr int kLongestVarUInt = 10;
  uint64_t result = 0;
  for (int i = 0; i < kLongestVarUInt; ++i) {
    // The check widens by one byte per round, so a short varint at the very end of the body still
    // reads.
    const unsigned char* in = PeekBody(i + 1);
    if (in == nullptr) {
      LogError("ERROR: message %u varint runs past the body", code_);
      return false;
    }
    const unsigned char byte = in[i];
    result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      // Cursor and `value` change only on success. AC 02 gives 44 + (2 << 7) = 300 and moves the
      // cursor by 2.
      cursor_ += i + 1;
      value = result;
      return true;
    }
  }
  error_ = true;
  LogError("ERROR: message %u varint longer than 10 bytes", code_);
  return false;
}

bool CKTMSG::ReadBytesPadded(void* out, int n) {
  const unsigned char* in = PeekBody(n);
  if (in == nullptr) {
    return false;
  }
  // A null `out` skips the field without copying it.
  if (out != nullptr && n > 0) {
    std::memcpy(out, in, static_cast<size_t>(n));
  }
  // Just the `n` data bytes have to be present, while the cursor moves by the rounded size.
  // Reading 5 bytes from a 5-byte body leaves it at 8, past the end, and the next read fails in
  // PeekBody.
  cursor_ = static_cast<int32_t>(cursor_ + RoundUp4(n));
  return true;
}
