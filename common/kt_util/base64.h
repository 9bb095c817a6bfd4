#pragma once
// Base64Coder: the Base64 alphabet and padding of RFC 4648, with owned byte and text
// buffers that grow in whole 4096-byte steps and always hold a terminator after the data.

#include <cstddef>

class Base64Coder {
 public:
  Base64Coder();
  Base64Coder(const Base64Coder&) = delete;
  Base64Coder& operator=(const Base64Coder&) = delete;
  virtual ~Base64Coder();

  // Encoding answers false only when a buffer cannot be allocated; a null text does nothing.
  virtual bool Encode(const char* text);
  virtual bool Encode(const void* bytes, size_t n);
  // Blanks (codes 7 to 13 and 32) are skipped. A character outside the alphabet, or a pad
  // where no pad can stand, fails the whole text: the result is false and nothing is decoded.
  virtual bool Decode(const char* text);
  virtual bool Decode(const char* chars, size_t n);
  // Zero-terminated; "" when nothing was coded.
  virtual const char* GetDecoded() const;
  virtual const char* GetEncoded() const;

  size_t GetDecodedLength() const { return byteLength_; }
  size_t GetEncodedLength() const { return textLength_; }

  virtual bool IsBlank(char c) const;

 protected:
  virtual bool ReserveText(size_t n);
  virtual bool ReserveBytes(size_t n);
  virtual void CopyWithoutBlanks(const char* chars, size_t n);
  virtual void SetByteInput(const void* bytes, size_t n);
  virtual void EncodeGroup(const unsigned char* bytes, size_t count, char* out);
  // Up to 4 characters; writes the group's bytes and answers their number, or -1.
  virtual int DecodeGroup(const char* chars, size_t count, unsigned char* out);
  virtual void SplitBytes(const unsigned char* bytes, unsigned char* sixBits);
  virtual void JoinSixBits(const unsigned char* sixBits, unsigned char* bytes);

 private:
  static bool Reserve(unsigned char** buffer, size_t* capacity, size_t* length, size_t n);

  unsigned char* bytes_ = nullptr;
  size_t byteCapacity_ = 0;
  size_t byteLength_ = 0;
  unsigned char* text_ = nullptr;
  size_t textCapacity_ = 0;
  size_t textLength_ = 0;
};
