/*
 * Converts between integers and little-endian bytes, and builds bounded access to packets on top
 * of that. The writer and reader walk a caller's buffer with one position each and check the
 * remaining room before they move. The message frame works on a caller's buffer too: reads advance
 * a cursor through the body, while appends go to the end of the held bytes and rewrite the body
 * length in the header. None of these classes owns or frees its buffer, so the buffer must outlive
 * them.
 */
#include "stun_bytes.h"

#include <cstring>

uint16_t STUN_LoadU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The top byte is cast before its shift because a uint8_t is promoted to a signed int, where 0x80
// << 24 would not fit. Bytes 78 56 34 12 give 0x12345678.
uint32_t STUN_LoadU32(const uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void STUN_StoreU16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void STUN_StoreU32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

namespace karv_stun {

bool CByteWriter::PutByte(uint8_t value) {
  if (Remaining() < 1) return false;
  m_buffer[m_length++] = value;
  return true;
}

bool CByteWriter::PutInt16(uint16_t value) {
  if (Remaining() < 2) return false;
  STUN_StoreU16(m_buffer + m_length, value);
  m_length += 2;
  return true;
}

bool CByteWriter::PutInt32(uint32_t value) {
  if (Remaining() < 4) return false;
  STUN_StoreU32(m_buffer + m_length, value);
  m_length += 4;
  return true;
}

// A null text is written as an empty string, a single 0 byte. When the characters do not fit, the
// length byte has already been written, so a false result means the buffer's content should be
// dropped.
bool CByteWriter::PutString(const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  if (!PutByte(static_cast<uint8_t>(length))) return false;
  if (length > static_cast<size_t>(Remaining())) return false;
  std::memcpy(m_buffer + m_length, text, length);
  m_length += static_cast<int>(length);
  return true;
}

uint8_t CByteReader::GetByte() { return Remaining() < 1 ? 0 : m_data[m_cursor++]; }

uint16_t CByteReader::GetInt16() {
  if (Remaining() < 2) return 0;
  uint16_t value = STUN_LoadU16(m_data + m_cursor);
  m_cursor += 2;
  return value;
}

uint32_t CByteReader::GetInt32() {
  if (Remaining() < 4) return 0;
  uint32_t value = STUN_LoadU32(m_data + m_cursor);
  m_cursor += 4;
  return value;
}

// A length equal to the capacity is accepted, so a caller that wants a C string must keep one
// zeroed byte behind the field. On a bad length the length byte is already consumed.
bool CByteReader::GetString(char* buffer, int capacity) {
  if (Remaining() < 1) return false;
  int length = GetByte();
  if (length > capacity || length > Remaining()) return false;
  std::memcpy(buffer, m_data + m_cursor, static_cast<size_t>(length));
  m_cursor += length;
  return true;
}

}  // namespace karv_stun

// The capacity is raised to at least the length, so the room left for appends is never negative.
// This reads m_length, which works because m_length is declared before m_capacity.
CSTUNMessageFrame::CSTUNMessageFrame(uint8_t* data, int length, int capacity)
    : m_data(data), m_length(length < 0 ? 0 : length), m_capacity(capacity < m_length ? m_length : capacity) {}

// Takes the smaller of the announced and the held body, in 64 bits so that a large announced
// length stays positive. A 20-byte frame announcing 100 has a body of 12; one announcing 8 has a
// body of 8.
int CSTUNMessageFrame::BodyLength() const {
  if (m_length < kHeaderBytes) return 0;
  int64_t announced = STUN_LoadU32(m_data + 4);
  int64_t held = m_length - kHeaderBytes;
  return static_cast<int>(announced < held ? announced : held);
}

// The cursor moves only on success, so a failed read can be followed by a shorter one at the same
// place.
bool CSTUNMessageFrame::Take(int bytes, const uint8_t** at) {
  if (static_cast<int64_t>(m_cursor) + bytes > BodyLength()) return false;
  *at = m_data + kHeaderBytes + m_cursor;
  m_cursor += bytes;
  return true;
}

int CSTUNMessageFrame::ReadU32(uint32_t* value) {
  const uint8_t* at;
  if (!Take(4, &at)) return 0;
  *value = STUN_LoadU32(at);
  return 1;
}

int CSTUNMessageFrame::ReadU16(uint16_t* value) {
  const uint8_t* at;
  if (!Take(2, &at)) return 0;
  *value = STUN_LoadU16(at);
  return 1;
}

int CSTUNMessageFrame::ReadByte(uint8_t* value) {
  const uint8_t* at;
  if (!Take(1, &at)) return 0;
  *value = *at;
  return 1;
}

int CSTUNMessageFrame::SkipAddress() {
  const uint8_t* at;
  return Take(7, &at) ? 1 : 0;
}

int CSTUNMessageFrame::ReadBlock(uint8_t* buffer, int capacity, int* blockLength) {
  int start = m_cursor;
  uint32_t length;
  if (!ReadU32(&length)) return 0;
  int64_t padded = (static_cast<int64_t>(length) + 3) & ~int64_t{3};
  // The padding must be present as well: a length of 5 needs 8 more body bytes. On failure the
  // cursor returns to the length word, so the block can be retried with a larger buffer.
  if (static_cast<int64_t>(length) >= capacity || m_cursor + padded > BodyLength()) {
    m_cursor = start;
    return 0;
  }
  std::memcpy(buffer, m_data + kHeaderBytes + m_cursor, length);
  m_cursor += static_cast<int>(padded);
  *blockLength = static_cast<int>(length);
  return 1;
}

int CSTUNMessageFrame::AppendU32(uint32_t value) {
  if (m_length < kHeaderBytes || m_capacity - m_length < 4) return 0;
  STUN_StoreU32(m_data + m_length, value);
  m_length += 4;
  STUN_StoreU32(m_data + 4, static_cast<uint32_t>(m_length - kHeaderBytes));
  return 1;
}

int CSTUNMessageFrame::AppendString(const char* text, int length) {
  if (length < 0) return 0;
  int64_t padded = (static_cast<int64_t>(length) + 3) & ~int64_t{3};
  // Room for the length word and the padded text is checked together, so the AppendU32 below
  // cannot fail and leave half a string. A text of 5 characters takes 4 + 8 = 12 bytes, the last 3
  // of them zero.
  if (m_length < kHeaderBytes || m_capacity - m_length < 4 + padded) return 0;
  AppendU32(static_cast<uint32_t>(length));
  std::memset(m_data + m_length, 0, static_cast<size_t>(padded));
  std::memcpy(m_data + m_length, text, static_cast<size_t>(length));
  m_length += static_cast<int>(padded);
  STUN_StoreU32(m_data + 4, static_cast<uint32_t>(m_length - kHeaderBytes));
  return 1;
}
