#pragma once
// Little-endian field access, the bounded writer and reader of version 2 payloads, and
// the field readers and writers of a controller message frame held as raw bytes.
#include <cstdint>

uint16_t STUN_LoadU16(const uint8_t* bytes);
uint32_t STUN_LoadU32(const uint8_t* bytes);
void STUN_StoreU16(uint8_t* bytes, uint16_t value);
void STUN_StoreU32(uint8_t* bytes, uint32_t value);

// The relay's own byte reader and writer: the H.264 code has a reader of the same name.
namespace karv_stun {

class CByteWriter {
 public:
  CByteWriter(uint8_t* buffer, int capacity) : m_buffer(buffer), m_capacity(capacity) {}
  // Each append happens only when all its bytes fit; false otherwise.
  bool PutByte(uint8_t value);
  bool PutInt16(uint16_t value);
  bool PutInt32(uint32_t value);
  // A length byte (the length cut to 8 bits), then the characters when they fit.
  bool PutString(const char* text);
  int Remaining() const { return m_capacity - m_length; }
  int GetLength() const { return m_length; }

 private:
  uint8_t* m_buffer;
  int m_capacity;
  int m_length = 0;
};

class CByteReader {
 public:
  CByteReader(const uint8_t* data, int length) : m_data(data), m_length(length < 0 ? 0 : length) {}
  uint8_t GetByte();     // 0 at the end
  uint16_t GetInt16();   // 0 when fewer than 2 bytes are left
  uint32_t GetInt32();   // 0 when fewer than 4 bytes are left
  // Reads a length byte and that many characters, without a terminator; false when the
  // length exceeds the capacity or the bytes left.
  bool GetString(char* buffer, int capacity);
  int Remaining() const { return m_length - m_cursor; }

 private:
  const uint8_t* m_data;
  int m_length;
  int m_cursor = 0;
};

}  // namespace karv_stun

// A controller message frame as raw bytes: an 8-byte header whose second word is the
// body length, then the body. The cursor counts body bytes. Each reader answers 0 when
// the body (bounded by the bytes really held) is too short; 1 otherwise.
class CSTUNMessageFrame {
 public:
  static constexpr int kHeaderBytes = 8;
  CSTUNMessageFrame(uint8_t* data, int length, int capacity);

  int ReadU32(uint32_t* value);
  int ReadU16(uint16_t* value);
  int ReadByte(uint8_t* value);
  // The 7-byte address field: a 16-bit word and five bytes.
  int SkipAddress();
  // A 32-bit length (below `capacity`), then the bytes; the cursor steps over the length
  // raised to a multiple of 4.
  int ReadBlock(uint8_t* buffer, int capacity, int* blockLength);
  // Appends update the header's body length; 0 when the frame's capacity is exceeded.
  int AppendU32(uint32_t value);
  int AppendString(const char* text, int length);

  int GetCursor() const { return m_cursor; }
  int GetLength() const { return m_length; }

 private:
  int BodyLength() const;
  bool Take(int bytes, const uint8_t** at);

  uint8_t* m_data;
  int m_length;
  int m_capacity;
  int m_cursor = 0;
};
