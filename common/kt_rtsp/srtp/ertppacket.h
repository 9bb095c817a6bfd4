#pragma once
// CERTPPacket: the byte buffer one RTP packet travels in, either owned or borrowed.

class CERTPPacket {
 public:
  // A plain RTP header (no contributing sources, no extension) is this long.
  static constexpr int kPlainHeaderSize = 12;

  // An owned copy of `length` bytes; a negative length or null bytes give an empty packet.
  CERTPPacket(const unsigned char* bytes, int length);
  // An owned, zero-filled buffer of `capacity` bytes holding no packet yet (length 0).
  explicit CERTPPacket(int capacity);
  // A view of bytes that stay the caller's; they must outlive the packet.
  struct Borrowed {};
  CERTPPacket(Borrowed, unsigned char* bytes, int length);
  virtual ~CERTPPacket();

  CERTPPacket(const CERTPPacket&) = delete;
  CERTPPacket& operator=(const CERTPPacket&) = delete;

  unsigned char* GetData() { return data_; }
  const unsigned char* GetData() const { return data_; }
  int GetLength() const { return length_; }
  int GetCapacity() const { return capacity_; }
  bool OwnsData() const { return owns_; }
  // Refused (false) outside 0 .. capacity.
  bool SetLength(int length);

 private:
  unsigned char* data_ = nullptr;
  int length_ = 0;
  int capacity_ = 0;
  bool owns_ = false;
};
