#pragma once
// The message of the controller protocol: an 8-byte header (sink id, code, body length)
// followed by typed little-endian fields written and read at one cursor.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ktmsg_bytes.h"

class CKTString;
class CKTRect;
class CKTTime;

// Enciphers and deciphers the string fields whose word carries bit 27.
class CMsgCipher {
 public:
  virtual ~CMsgCipher();
  // Answers the enciphered length written to `out`, or 0 on failure.
  virtual int Encrypt(const unsigned char* plain, int n, unsigned char* out, int capacity) = 0;
  // `charWidth` is 8 (narrow) or 16 (UTF-16); the target is unchanged on failure.
  virtual bool Decrypt(const unsigned char* blob, int n, int charWidth, CKTString& target) = 0;
};

class CKTMSG {
 public:
  static constexpr int kHeaderSize = 8;
  // Largest body a constructed or received message may hold.
  static constexpr int kMaxBodyLength = 3000000;
  // Longest string field (in bytes) that is copied out; longer ones are skipped.
  static constexpr int kMaxStringBytes = 10000;
  static constexpr uint32_t kWideStringBit = 0x80000000u;
  static constexpr uint32_t kCipherStringBit = 0x08000000u;

  // Owns a buffer reserved for `initialLength` body bytes (zero-filled) and takes that
  // length as its body length; outside 0..kMaxBodyLength the message stays bufferless.
  CKTMSG(uint16_t sinkId, uint16_t code, int initialLength, int tag);
  // Borrows a received packet (header + body) without copying. The caller guarantees
  // that the whole body the header announces lies in memory; the packet must outlive
  // this message.
  explicit CKTMSG(unsigned char* receivedPacket) : owned_(false) {
    // Inline: the session wraps every received packet in one.
    const int64_t bodyLength =
        receivedPacket != nullptr
            ? static_cast<int32_t>(static_cast<uint32_t>(ktmsg_detail::GetLE(receivedPacket + 4, 4)))
            : -1;
    if (bodyLength < 0 || bodyLength > kMaxBodyLength) {
      RefuseReceivedPacket(receivedPacket);
      return;
    }
    sinkId_ = static_cast<uint16_t>(ktmsg_detail::GetLE(receivedPacket, 2));
    code_ = static_cast<uint16_t>(ktmsg_detail::GetLE(receivedPacket + 2, 2));
    bodyLength_ = static_cast<int32_t>(bodyLength);
    buffer_ = receivedPacket;
    capacity_ = bodyLength_ + kHeaderSize;
    cleared_ = bodyLength_;
  }
  // An empty message (sink id and code 0xFFFF) that may grow only when `owned`.
  explicit CKTMSG(bool owned);
  CKTMSG(const CKTMSG& other);
  CKTMSG& operator=(const CKTMSG&) = delete;
  virtual ~CKTMSG() {
    if (owned_ && buffer_ != nullptr) ReleaseBuffer();
  }

  // Whole-message operations.
  bool Init(uint16_t code, int capacity, int tag);
  bool LoadPacket(const unsigned char* packet);
  bool CopyPacket(const unsigned char* packet);
  std::unique_ptr<CKTMSG> Clone() const;
  std::unique_ptr<CKTMSG> CloneRemainder() const;
  std::unique_ptr<CKTMSG> CloneWithPadding(int paddingBytes) const;
  bool IsEqual(const CKTMSG& other) const;

  uint16_t GetId() const { return sinkId_; }
  uint16_t GetCode() const { return code_; }
  int GetLength() const { return bodyLength_; }
  int GetFlag() const { return tag_; }
  int GetCapacity() const { return capacity_; }
  int GetCursor() const { return cursor_; }
  bool HasError() const { return error_; }
  bool IsOwned() const { return owned_; }
  unsigned char* GetBody() { return buffer_ != nullptr ? buffer_ + kHeaderSize : nullptr; }
  const unsigned char* GetBody() const { return buffer_ != nullptr ? buffer_ + kHeaderSize : nullptr; }
  // Inline: the one-entry readers take their fields in place on every message.
  unsigned char* GetReadPtr() { return buffer_ != nullptr ? buffer_ + kHeaderSize + cursor_ : nullptr; }
  unsigned char* GetPacket();
  int GetPacketSize() const { return bodyLength_ + kHeaderSize; }

  void SetId(uint16_t sinkId);
  void SetCode(uint16_t code);
  // Refused (false) outside 0 .. capacity - 8: no length may claim bytes the buffer lacks.
  bool SetLength(int bodyLength);

  // Marks a message that arrived through a relayed stream; never set by the container.
  void SetRelayed(bool relayed) { relayed_ = relayed; }
  bool IsRelayed() const { return relayed_; }

  void Rewind() {
    cursor_ = 0;
    error_ = false;
  }
  void Skip(int n) { cursor_ += n; }
  bool Reserve(int bodyBytes);

  // Writers append at the cursor and set the body length to the new cursor.
  // The fixed-size fields are defined here so that callers inline them.
  bool WriteU8(uint8_t value) { return AppendBytes(&value, 1, 1, 1); }
  bool WriteU16(uint16_t value) {
    unsigned char bytes[2];
    ktmsg_detail::PutLE(bytes, value, 2);
    return AppendBytes(bytes, 2, 2, 2);
  }
  bool WriteI32(int32_t value) {
    unsigned char bytes[4];
    ktmsg_detail::PutLE(bytes, static_cast<uint32_t>(value), 4);
    return AppendBytes(bytes, 4, 4, 4);
  }
  bool WriteFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return WriteI32(static_cast<int32_t>(bits));
  }
  bool Write64(int64_t value);
  bool WriteVarUInt(uint64_t value);
  bool WriteBytes(const void* bytes, int n);
  bool WriteBytesPadded(const void* bytes, int n);
  bool WriteString(const CKTString& text);
  bool WriteCipherBlob(const void* blob, int n, int charWidth);
  bool WriteRect32(const CKTRect& rect);
  bool WriteRectLTRB(int left, int top, int right, int bottom);
  bool WriteRect16(const CKTRect& rect);
  bool WriteColor24(uint32_t colour);
  bool WriteColorInts(uint32_t colour);
  bool WriteColor4x16(uint32_t colour);
  // The 16-byte time field that ReadTime reads (a SYSTEMTIME, weekday Monday 0); false,
  // with nothing written, when the buffer cannot grow by 16 bytes.
  bool WriteTime(CKTTime time);

  // Basic readers: fail (false or 0) and set the error flag when the body is short,
  // leaving the cursor where it was.
  uint8_t ReadU8() {
    uint8_t value = 0;
    ReadRaw(&value, 1);
    return value;
  }
  char ReadChar() { return static_cast<char>(ReadU8()); }
  bool Read8(void* out) { return ReadRaw(out, 1); }
  uint16_t ReadU16() {
    unsigned char bytes[2];
    return ReadRaw(bytes, 2) ? static_cast<uint16_t>(ktmsg_detail::GetLE(bytes, 2)) : 0;
  }
  bool Read16(void* out) { return ReadRaw(out, 2); }  // null skips
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  bool ReadI32(int32_t& value) {
    unsigned char bytes[4];
    if (!ReadRaw(bytes, 4)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(ktmsg_detail::GetLE(bytes, 4)));
    return true;
  }
  uint32_t ReadU32() {
    unsigned char bytes[4];
    return ReadRaw(bytes, 4) ? static_cast<uint32_t>(ktmsg_detail::GetLE(bytes, 4)) : 0;
  }
  bool Read32(void* out) { return ReadRaw(out, 4); }
  float ReadFloat() {
    const uint32_t bits = ReadU32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  int64_t ReadI64();
  double ReadDouble();
  bool Read64(void* out);  // null skips
  bool ReadVarUInt(uint64_t& value);
  bool ReadBytesPadded(void* out, int n);  // null skips
  bool ReadRect32(CKTRect& rect);
  bool ReadRect16(CKTRect& rect);
  uint32_t ReadColor24();  // 0 while the error flag is set
  uint32_t ReadColor4x16();

  // Composite readers: refuse while the error flag is set; clear it only on success.
  bool ReadString(CKTString& target, CMsgCipher* cipher = nullptr);
  CKTString ReadString(CMsgCipher* cipher = nullptr);
  // A new wide, terminated buffer of `count` characters.
  bool ReadStringAlloc(std::unique_ptr<char16_t[]>& buffer, int& count);
  bool ReadRectLTRB(int& left, int& top, int& right, int& bottom);
  bool ReadColorInts(uint32_t& colour);
  bool ReadTime(CKTTime& time);

 private:
  friend class CKTServer;
  // Aims a borrowed message (built with CKTMSG(false)) at a received packet whose header
  // the session has already read and checked (0 <= bodyLength <= kMaxBodyLength, the whole
  // body in memory). The session's cut loop aims one message at each packet of a burst in
  // turn: setting the fields costs less than building and destroying a message per packet.
  // Every field a receiver may have changed is set again.
  void AimAtReceived(unsigned char* checkedPacket, int32_t bodyLength) {
    if (owned_) DropOwnedBuffer();
    sinkId_ = static_cast<uint16_t>(ktmsg_detail::GetLE(checkedPacket, 2));
    code_ = static_cast<uint16_t>(ktmsg_detail::GetLE(checkedPacket + 2, 2));
    bodyLength_ = bodyLength;
    tag_ = 0;
    buffer_ = checkedPacket;
    capacity_ = bodyLength + kHeaderSize;
    cursor_ = 0;
    cleared_ = bodyLength;
    error_ = false;
    relayed_ = false;
  }
  // A receiver loaded another packet into an aimed message, which then owns its buffer.
  void DropOwnedBuffer();

  void WriteHeader(unsigned char* header) const;
  // The reports of a received packet that cannot be wrapped (null, or a bad length).
  void RefuseReceivedPacket(const unsigned char* receivedPacket);
  // Keeps an owned buffer for the next message of this thread, or frees it.
  void ReleaseBuffer();
  // Grows the buffer to hold `bodyBytes`; with `clear`, body bytes up to there that no
  // field has written yet are zeroed (writers zero their own padding instead).
  bool ReserveBytes(int64_t bodyBytes, bool clear);
  // Zeroes the body bytes from the clean mark up to `bodyBytes` (within the capacity).
  void ClearUpTo(int64_t bodyBytes);
  // Room for `n` bytes at the cursor (reserving `reserveBytes` >= n); answers where
  // they go, or null when growth is refused.
  unsigned char* BeginWrite(int64_t n, int64_t reserveBytes);
  void EndWrite(int64_t n);
  // Writes n bytes, then zeros up to `fieldBytes`; reserves `reserveBytes`. The common case
  // (room at the end of the body, no gap) is inline; the rest goes to AppendBytesSlow.
  bool AppendBytes(const void* bytes, int64_t n, int64_t fieldBytes, int64_t reserveBytes) {
    if (buffer_ != nullptr && n >= 0 && n <= fieldBytes && fieldBytes <= reserveBytes &&
        (bytes != nullptr || n == 0) && cursor_ >= 0 && cursor_ <= bodyLength_ &&
        int64_t{cursor_} + reserveBytes + kHeaderSize <= capacity_) {
      unsigned char* out = buffer_ + kHeaderSize + cursor_;
      if (n > 0) std::memcpy(out, bytes, static_cast<size_t>(n));
      if (fieldBytes > n) std::memset(out + n, 0, static_cast<size_t>(fieldBytes - n));
      cursor_ = static_cast<int32_t>(cursor_ + fieldBytes);
      bodyLength_ = cursor_;
      if (cleared_ < cursor_) cleared_ = cursor_;
      return true;
    }
    return AppendBytesSlow(bytes, n, fieldBytes, reserveBytes);
  }
  bool AppendBytesSlow(const void* bytes, int64_t n, int64_t fieldBytes, int64_t reserveBytes);
  std::unique_ptr<CKTMSG> MakeCopy(const unsigned char* body, int64_t n,
                                   int64_t paddingBytes) const;
  bool TakePacket(const unsigned char* packet, bool padded);
  bool AppendStringField(uint32_t word, const void* bytes, int64_t n);
  // Answers the bytes at the cursor when `n` of them lie inside the body; else sets
  // the error flag and answers null.
  const unsigned char* PeekBody(int64_t n);
  bool ReadRaw(void* out, int64_t n) {
    if (buffer_ == nullptr || n < 0 || cursor_ < 0 || int64_t{cursor_} + n > bodyLength_) {
      error_ = true;
      return false;
    }
    if (out != nullptr) std::memcpy(out, buffer_ + kHeaderSize + cursor_, static_cast<size_t>(n));
    cursor_ = static_cast<int32_t>(cursor_ + n);
    return true;
  }
  int64_t Remaining() const;
  // Reads a plain string word: sets byteCount and wide; false (cursor restored, flag
  // set) when the count is negative or runs past the body.
  bool ReadPlainStringWord(int32_t word, int fieldStart, int64_t& byteCount, bool& wide);
  bool SkipStringBytes(int64_t byteCount);

  uint16_t sinkId_ = 0xFFFF;
  uint16_t code_ = 0xFFFF;
  int32_t bodyLength_ = 0;
  int32_t tag_ = 0;
  unsigned char* buffer_ = nullptr;
  int32_t capacity_ = 0;
  int32_t cursor_ = 0;
  // Body bytes below this mark were written or zeroed; above it an owned buffer may hold
  // what an earlier message left, which must never reach the wire.
  int32_t cleared_ = 0;
  bool owned_ = true;
  bool error_ = false;
  bool relayed_ = false;
  unsigned char bufferlessHeader_[kHeaderSize] = {};
};
