// Rectangle, colour and time fields.
#include <cstdint>

#include "ktmsg.h"
#include "ktmsg_bytes.h"
#include "ktrect.h"
#include "kttime.h"

using ktmsg_detail::GetLE;
using ktmsg_detail::PutLE;

namespace {

// Wire arithmetic wraps at 32 bits as the controller's does; done unsigned to stay defined.
int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

// The four signed values go out as 32-bit two's complement, x, y, width, height. They are packed
// first and appended in one call, so a refused growth leaves no half-written rectangle.
bool CKTMSG::WriteRect32(const CKTRect& rect) {
  unsigned char bytes[16];
  PutLE(bytes, static_cast<uint32_t>(rect.x), 4);
  PutLE(bytes + 4, static_cast<uint32_t>(rect.y), 4);
  PutLE(bytes + 8, static_cast<uint32_t>(rect.width), 4);
  PutLE(bytes + 12, static_cast<uint32_t>(rect.height), 4);
  return AppendBytes(bytes, 16, 16, 16);
}

// The edges are inclusive on both sides, hence the + 1: left 10 and right 19 give width 10, and
// right = left - 1 gives width 0. The 64-bit subtraction keeps extreme edges from overflowing
// before Wrap32 cuts the result.
bool CKTMSG::WriteRectLTRB(int left, int top, int right, int bottom) {
  return WriteRect32(CKTRect(left, top, Wrap32(int64_t{right} - left + 1),
                             Wrap32(int64_t{bottom} - top + 1)));
}

// Each value keeps just its low 16 bits. ReadRect16 sign-extends them, so -5 survives the round
// trip, but 40000 comes back as -25536.
bool CKTMSG::WriteRect16(const CKTRect& rect) {
  unsigned char bytes[8];
  PutLE(bytes, static_cast<uint16_t>(rect.x), 2);
  PutLE(bytes + 2, static_cast<uint16_t>(rect.y), 2);
  PutLE(bytes + 4, static_cast<uint16_t>(rect.width), 2);
  PutLE(bytes + 6, static_cast<uint16_t>(rect.height), 2);
  return AppendBytes(bytes, 8, 8, 8);
}

// The lowest byte goes first and bits 24 to 31 are dropped: 0x00332211 is sent as 11 22 33. The
// field is 3 bytes with no padding, so whatever follows starts unaligned.
bool CKTMSG::WriteColor24(uint32_t colour) {
  const unsigned char bytes[3] = {static_cast<unsigned char>(colour),
                                  static_cast<unsigned char>(colour >> 8),
                                  static_cast<unsigned char>(colour >> 16)};
  return AppendBytes(bytes, 3, 3, 3);
}

bool CKTMSG::WriteColorInts(uint32_t colour) {
  unsigned char bytes[12];
  for (int i = 0; i < 3; ++i) {
    PutLE(bytes + 4 * i, (colour >> (8 * i)) & 0xFF, 4);
  }
  return AppendBytes(bytes, 12, 12, 12);
}

// Unlike the two forms above, this one keeps the top byte too: each of the four bytes becomes its
// own 16-bit word, lowest first.
bool CKTMSG::WriteColor4x16(uint32_t colour) {
  unsigned char bytes[8];
  for (int i = 0; i < 4; ++i) {
    PutLE(bytes + 2 * i, (colour >> (8 * i)) & 0xFF, 2);
  }
  return AppendBytes(bytes, 8, 8, 8);
}

// All 16 bytes are fetched before the first assignment, so a short body leaves `rect` untouched.
bool CKTMSG::ReadRect32(CKTRect& rect) {
  unsigned char bytes[16];
  if (!ReadRaw(bytes, 16)) {
    return false;
  }
  rect.x = static_cast<int32_t>(static_cast<uint32_t>(GetLE(bytes, 4)));
  rect.y = static_cast<int32_t>(static_cast<uint32_t>(GetLE(bytes + 4, 4)));
  rect.width = static_cast<int32_t>(static_cast<uint32_t>(GetLE(bytes + 8, 4)));
  rect.height = static_cast<int32_t>(static_cast<uint32_t>(GetLE(bytes + 12, 4)));
  return true;
}

bool CKTMSG::ReadRect16(CKTRect& rect) {
  unsigned char bytes[8];
  if (!ReadRaw(bytes, 8)) {
    return false;
  }
  rect.x = static_cast<int16_t>(static_cast<uint16_t>(GetLE(bytes, 2)));
  rect.y = static_cast<int16_t>(static_cast<uint16_t>(GetLE(bytes + 2, 2)));
  rect.width = static_cast<int16_t>(static_cast<uint16_t>(GetLE(bytes + 4, 2)));
  rect.height = static_cast<int16_t>(static_cast<uint16_t>(GetLE(bytes + 6, 2)));
  return true;
}

bool CKTMSG::ReadRectLTRB(int& left, int& top, int& right, int& bottom) {
  if (error_) {
    return false;
  }
  // The flag is raised in advance so that every early return leaves it set. ReadRect32 does not
  // test it and therefore still runs.
  error_ = true;
  CKTRect rect;
  if (!ReadRect32(rect)) {
    return false;
  }
  left = rect.x;
  top = rect.y;
  // Inverse of WriteRectLTRB: x 10 with width 10 gives right 19.
  right = Wrap32(int64_t{rect.x} + rect.width - 1);
  bottom = Wrap32(int64_t{rect.y} + rect.height - 1);
  error_ = false;
  return true;
}

uint32_t CKTMSG::ReadColor24() {
  unsigned char bytes[3];
  if (error_ || !ReadRaw(bytes, 3)) {
    return 0;
  }
  return static_cast<uint32_t>(GetLE(bytes, 3));
}

bool CKTMSG::ReadColorInts(uint32_t& colour) {
  if (error_) {
    return false;
  }
  error_ = true;
  unsigned char bytes[12];
  if (!ReadRaw(bytes, 12)) {
    return false;
  }
  // Only the low byte of each 4-byte integer counts; the upper three are ignored.
  colour = bytes[0] | (bytes[4] << 8) | (uint32_t{bytes[8]} << 16);
  error_ = false;
  return true;
}

// Black with a zero top byte also reads as 0, so only HasError tells a short body from that
// colour.
uint32_t CKTMSG::ReadColor4x16() {
  unsigned char bytes[8];
  if (!ReadRaw(bytes, 8)) {
    return 0;
  }
  return bytes[0] | (bytes[2] << 8) | (uint32_t{bytes[4]} << 16) | (uint32_t{bytes[6]} << 24);
}

bool CKTMSG::WriteTime(CKTTime time) {
  // Room for all eight words is secured first, so the loop below need not check each write.
  if (!Reserve(bodyLength_ + 16)) return false;
  const KTSystemTime fields = time.GetSystemTime();
  const uint16_t words[8] = {fields.year,   fields.month,  fields.dayOfWeek, fields.day,
                             fields.hour,   fields.minute, fields.second,    fields.milliseconds};
  for (uint16_t word : words) WriteU16(word);
  return true;
}

bool CKTMSG::ReadTime(CKTTime& time) {
  if (error_) {
    return false;
  }
  error_ = true;
  unsigned char bytes[16];
  if (!ReadRaw(bytes, 16)) {
    return false;
  }
  // Word 2, the weekday, is never used: the date follows from year, month and day alone.
  auto word = [&bytes](int index) { return static_cast<int>(GetLE(bytes + 2 * index, 2)); };
  // Day 1 first, so that moving to a shorter month cannot roll the date over.
  time.SetDay(1);
  time.SetYear(word(0));
  time.SetMonth(word(1));
  time.SetDay(word(3));
  time.SetHour(word(4));
  time.SetMinute(word(5));
  time.SetSecond(word(6));
  time.SetMilliseconds(word(7));
  error_ = false;
  return true;
}
