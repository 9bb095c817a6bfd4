/*
 * Builds HTTP/2 output as one contiguous byte buffer and turns numeric protocol codes into text. A
 * frame object gathers its payload first; appending the frame to the output then writes a
 * nine-byte header from the length reached so far, followed by the payload, so a frame has to be
 * filled before it is appended. Both classes grow their storage through one shared helper and free
 * it in their destructors. The naming functions do not touch the buffers and answer a fallback
 * text for codes outside their tables.
 */
#include "http2.h"

#include <cstdlib>
#include <cstring>

#include "httpconnection.h"

const char kHTTP2Preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

namespace {

// Grows `block` to hold `needed` bytes, in whole steps; false when it cannot.
bool GrowBlock(unsigned char** block, int* capacity, int64_t needed, int step) {
  if (needed <= *capacity) return true;
  // Integer division rounds up to a whole step: 513 bytes with a step of 512 give (513 + 511) /
  // 512 * 512 = 1024. The arithmetic is 64-bit, so the sum does not wrap before it is compared
  // with INT32_MAX.
  int64_t rounded = (needed + step - 1) / step * step;
  if (rounded > INT32_MAX) return false;
  // The result goes into a separate pointer because a failed realloc leaves the old block
  // allocated; *block and *capacity then still describe it.
  unsigned char* grown = static_cast<unsigned char*>(std::realloc(*block, static_cast<size_t>(rounded)));
  if (grown == nullptr) return false;
  *block = grown;
  *capacity = static_cast<int>(rounded);
  return true;
}

}  // namespace

CHTTP2Frame::CHTTP2Frame(uint8_t type, uint8_t flags, uint32_t streamId)
    : m_type(type), m_flags(flags), m_streamId(streamId) {}

CHTTP2Frame::~CHTTP2Frame() { std::free(m_payload); }

int CHTTP2Frame::AppendPayload(const void* bytes, int n) {
  // A negative count, or a null source with bytes to copy, changes nothing and answers the current
  // length rather than -1.
  if (n < 0 || (n > 0 && bytes == nullptr)) return m_length;
  // The wire length field holds 24 bits.
  if (static_cast<int64_t>(m_length) + n > 0xFFFFFF) return -1;
  if (!GrowBlock(&m_payload, &m_capacity, static_cast<int64_t>(m_length) + n, kPayloadStep)) return -1;
  if (n > 0) std::memcpy(m_payload + m_length, bytes, static_cast<size_t>(n));
  m_length += n;
  return m_length;
}

CHTTP2::~CHTTP2() { std::free(m_buffer); }

int CHTTP2::Append(const void* bytes, int n) {
  if (n < 0 || (n > 0 && bytes == nullptr)) return m_length;
  if (!GrowBlock(&m_buffer, &m_capacity, static_cast<int64_t>(m_length) + n, kBufferStep)) return -1;
  if (n > 0) std::memcpy(m_buffer + m_length, bytes, static_cast<size_t>(n));
  m_length += n;
  return m_length;
}

// The count is explicit because the array also holds a terminating zero that must not go on the
// wire.
int CHTTP2::AppendPreface() { return Append(kHTTP2Preface, 24); }

int CHTTP2::AppendFrame(const CHTTP2Frame& frame) {
  const uint32_t length = static_cast<uint32_t>(frame.GetLength());
  const uint32_t stream = frame.GetStreamId();
  // Multi-byte fields go out highest byte first, each cast keeping the lowest eight bits of the
  // shifted value: a length of 300 (0x00012C) becomes 00 01 2C.
  const unsigned char header[kFrameHeaderSize] = {
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length),       frame.GetType(),
      frame.GetFlags(),                         static_cast<unsigned char>(stream >> 24),
      static_cast<unsigned char>(stream >> 16), static_cast<unsigned char>(stream >> 8),
      static_cast<unsigned char>(stream)};
  if (Append(header, kFrameHeaderSize) < 0) return -1;
  // A frame without payload passes null and 0 here, which Append accepts, so just the header is
  // added.
  return Append(frame.GetPayload(), frame.GetLength());
}

bool CHTTP2::Send(CHTTPConnection* connection) {
  if (connection == nullptr) return false;
  return connection->Write(m_buffer, m_length);
}

const char* HTTP2_FrameTypeName(int type) {
  static const char* const kNames[] = {
      "HTTP2_FRAME_DATA",     "HTTP2_FRAME_HEADER",       "HTTP2_FRAME_PRIORITY", "HTTP2_FRAME_RST",
      "HTTP2_FRAME_SETTINGS", "HTTP2_FRAME_PUSH_PROMISE", "HTTP2_FRAME_PING",     "HTTP2_FRAME_GOAWAY",
      "HTTP2_FRAME_WINDOW_UPDATE", "HTTP2_FRAME_CONTINUATION"};
  // Higher bits are dropped before the look-up: 0x104 gives 4 and so HTTP2_FRAME_SETTINGS.
  const int low = type & 0xFF;
  return low < 10 ? kNames[low] : "ERROR!";
}

const char* HTTP2_SettingName(int identifier) {
  static const char* const kNames[] = {"HEADER TABLE SIZE",   "ENABLE PUSH",    "MAX CONCURRENT STREAMS",
                                       "INITIAL WINDOW SIZE", "MAX FRAME SIZE", "MAX HEADER LIST SIZE"};
  // Identifiers start at 1 and the table at 0, so 3 reads kNames[2], "MAX CONCURRENT STREAMS".
  return (identifier >= 1 && identifier <= 6) ? kNames[identifier - 1] : "UNKNOWN";
}

namespace {
// An entry's position in kErrors is its error code (8 is "CANCEL"), so the order must stay, and
// the bound 13 in both look-ups has to follow the table's size.
struct ErrorNames {
  const char* name;
  const char* text;
};
// The controller's trace tools match these spellings as they stand.
const ErrorNames kErrors[] = {
    {"NO ERROR", "No Error"},
    {"PROTOCOL ERROR", "Protocol Error"},
    {"INTERNAL ERROR", "Internal Error"},
    {"FLOW CONTROL ERROR", "Flow Control Error"},
    {"SETTINGS TIMEOUT", "Settings Timeout"},
    {"STREAM CLOSED", "Stream Closed"},
    {"FRAME SIZE ERROR", "Frame Size Error"},
    {"REFUSED STREAM", "Refused Stream"},
    {"CANCEL", "Cancel"},
    {"COMPRESSION ERROR", "Compression Error"},
    {"CONNECT ERRROR", "Connect Error"},
    {"ENHANCE YOUR CALM", "Enhance your calm!"},
    {"INADEQUATE SECURITY", "Inadequate Security"},
    {"HTTP 1.1 REEQUIRED", "HTTP 1.1 Required"},
};
}  // namespace

const char* HTTP2_ErrorName(int code) { return (code >= 0 && code <= 13) ? kErrors[code].name : "UNKNOWN"; }

const char* HTTP2_ErrorText(int code) { return (code >= 0 && code <= 13) ? kErrors[code].text : "Unknown Error"; }

char* HTTP2_FlagsText(int type, int flags, char* text) {
  if (text == nullptr) return nullptr;
  struct Flag {
    int type;
    int bit;
    const char* name;
  };
  // The same bit differs by frame type: 0x1 is END_STREAM for types 0 and 1 but ACK for 4 and 6.
  // Type 1 gives the longest text, 11 + 12 + 7 + 9 = 39 characters plus the zero.
  static const Flag kFlags[] = {
      {0, 0x1, "END_STREAM "}, {0, 0x8, "PADDED "},      {1, 0x1, "END_STREAM "}, {1, 0x4, "END_HEADERS "},
      {1, 0x8, "PADDED "},     {1, 0x20, "PRIORITY "},   {4, 0x1, "ACK "},        {5, 0x4, "END_HEADERS "},
      {5, 0x8, "PADDED "},     {6, 0x1, "ACK "},         {9, 0x4, "END_HEADERS "},
  };
  char* at = text;
  for (const Flag& flag : kFlags) {
    if (flag.type == type && (flags & flag.bit) != 0) {
      const size_t n = std::strlen(flag.name);
      std::memcpy(at, flag.name, n);
      at += n;
    }
  }
  *at = 0;
  return at;
}
