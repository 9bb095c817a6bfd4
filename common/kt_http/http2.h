#pragma once
// HTTP/2 framing for traces and probes: the client preface, frames collected in an output
// buffer and sent over a CHTTPConnection, and the names of types, flags, settings and errors.
#include <cstdint>

class CHTTPConnection;

class CHTTP2Frame {
 public:
  static constexpr int kPayloadStep = 512;

  CHTTP2Frame(uint8_t type, uint8_t flags, uint32_t streamId);
  virtual ~CHTTP2Frame();
  CHTTP2Frame(const CHTTP2Frame&) = delete;
  CHTTP2Frame& operator=(const CHTTP2Frame&) = delete;

  int AppendPayload(const void* bytes, int n);
  uint8_t GetType() const { return m_type; }
  uint8_t GetFlags() const { return m_flags; }
  const unsigned char* GetPayload() const { return m_payload; }
  int GetLength() const { return m_length; }
  int GetCapacity() const { return m_capacity; }
  uint32_t GetStreamId() const { return m_streamId; }

 private:
  unsigned char* m_payload = nullptr;
  int m_capacity = 0;
  int m_length = 0;
  uint8_t m_type;
  uint8_t m_flags;
  uint32_t m_streamId;
};

class CHTTP2 {
 public:
  static constexpr int kBufferStep = 32000;
  static constexpr int kFrameHeaderSize = 9;

  CHTTP2() = default;
  virtual ~CHTTP2();
  CHTTP2(const CHTTP2&) = delete;
  CHTTP2& operator=(const CHTTP2&) = delete;

  // Each answers the new length, or -1 when the buffer cannot grow.
  int Append(const void* bytes, int n);
  int AppendPreface();
  int AppendFrame(const CHTTP2Frame& frame);
  // The buffer stays as it is.
  bool Send(CHTTPConnection* connection);

  const unsigned char* GetBuffer() const { return m_buffer; }
  int GetLength() const { return m_length; }
  int GetCapacity() const { return m_capacity; }

 private:
  unsigned char* m_buffer = nullptr;
  int m_capacity = 0;
  int m_length = 0;
};

extern const char kHTTP2Preface[];  // 24 bytes, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

const char* HTTP2_FrameTypeName(int type);
const char* HTTP2_SettingName(int identifier);
const char* HTTP2_ErrorName(int code);
const char* HTTP2_ErrorText(int code);
// Writes the names of the set flags of the type from `text` on (each with a blank after it)
// and terminates; answers the end of what was written. `text` needs 48 bytes.
char* HTTP2_FlagsText(int type, int flags, char* text);
