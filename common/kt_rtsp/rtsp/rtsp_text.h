#pragma once
// The text side of an RTSP/1.0 client session, free of sockets so tables and fuzz targets
// drive it: request forming, the streaming reply reader (interleaved '$' frames before a
// reply, headers, body), header look-ups, login challenges and answers, and the interleaved
// frame header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Requests above this are refused: no camera URL or login line comes near it.
constexpr size_t kRTSPMaxRequestBytes = 16384;
constexpr char kRTSPUserAgent[] = "User-Agent: KARV RTP Client";
// Bodies above this fail the reply: dropping them would hold the session for minutes.
constexpr int64_t kRTSPMaxBodyBytes = 1000000;
constexpr size_t kRTSPMaxChallengeField = 255;  // realm and nonce, as their 256-byte fields

// The whole request text of RFC 2326 with the client's header lines; `extraHeaders` may hold
// several lines joined by CR LF. False (nothing formed) when it would pass kRTSPMaxRequestBytes.
bool RTSP_FormRequest(std::string_view method, std::string_view url, uint32_t cseq,
                      std::string_view extraHeaders, std::string* request);

// True when the text may stand in a request line or header: no CR, LF or NUL.
bool RTSP_IsSafeHeaderText(std::string_view text);
// "rtsp://" followed by a host part ending at a '/' (which may be empty for no path).
bool RTSP_IsValidUrl(std::string_view url);
// The host part of the URL (after "rtsp://" up to the next '/'); empty without that slash.
std::string RTSP_HostPart(std::string_view url);

// Reads one reply off a byte stream fed in any pieces. Before the reply, whole interleaved
// frames are skipped (when asked). The status line and headers are kept in the reply text
// (at most `capacity` - 1 bytes); the body goes after them while room is left and the rest
// of it is read and dropped, so the next reply starts at its status line.
class CRTSPReplyReader {
 public:
  enum State {
    kReading,           // more bytes wanted
    kDone,              // a whole reply (status line, headers, body) was taken
    kHeadersTooLong,    // the headers do not fit into the reply text
    kBadStatusLine,     // not "RTSP/<version> <3 digits>"
    kBadContentLength,  // negative, not a number, overflowing or above kRTSPMaxBodyBytes
  };
  CRTSPReplyReader(size_t capacity, bool skipFrames);

  // Takes bytes from the front of `data` and answers how many it used; stops at the end of
  // the reply (bytes after it belong to the next reader) or on an error.
  size_t Feed(const uint8_t* data, size_t length);
  State GetState() const { return state_; }
  bool Failed() const { return state_ > kDone; }
  // The reply text taken so far (headers and the body part that fits).
  const std::string& GetText() const { return text_; }
  // Whether any reply byte (not a skipped frame) arrived.
  bool HasReplyBytes() const { return !text_.empty(); }
  bool HeadersComplete() const { return headersComplete_; }
  // Interleaved frames skipped before the reply, and their bytes (header included).
  int SkippedFrames() const { return skippedFrames_; }
  int64_t SkippedBytes() const { return skippedBytes_; }
  static const char* StateName(State state);

 private:
  bool FinishHeaders();

  size_t capacity_;
  bool skipFrames_;
  State state_ = kReading;
  std::string text_;
  bool headersComplete_ = false;
  uint8_t frameHeader_[4] = {};
  int frameHeaderBytes_ = 0;
  uint32_t frameSkip_ = 0;
  int64_t bodyLeft_ = 0;
  int skippedFrames_ = 0;
  int64_t skippedBytes_ = 0;
};

// The status code of "RTSP/1.0 200 OK", -1 for anything else.
int RTSP_StatusCode(std::string_view reply);
// Values of the header lines named `name` (case-insensitive, colon after the name), leading
// blanks skipped, up to the line's end; the status line is never a header.
std::vector<std::string> RTSP_HeaderValues(std::string_view reply, std::string_view name);
// The first such value; false when there is none.
bool RTSP_HeaderValue(std::string_view reply, std::string_view name, std::string* value);
// The first number after "key=" in a header value such as a Transport line; false when the
// key is absent or no number follows. `value` gets the digits' value (clamped to INT32_MAX).
bool RTSP_ParameterNumber(std::string_view headerValue, std::string_view key, int64_t* value);
// The session id of a "Session:" value: up to the first ';', at most 255 characters.
std::string RTSP_SessionId(std::string_view sessionValue);
// The back-channel SSRC of a Transport value: hexadecimal after "ssrc=" up to ';' or the
// end; 0 when absent, longer than 24 characters or not hexadecimal.
uint32_t RTSP_TransportSSRC(std::string_view transportValue);
// Whether a reply answers the request sent with `cseq` (RFC 2326, 12.17): its first CSeq
// value is that number, or it has no CSeq at all. Any other value (another number, text,
// several numbers) belongs to another request.
bool RTSP_ReplyAnswers(std::string_view reply, uint32_t cseq);

// What a 401 reply asks for.
struct RTSPChallenge {
  enum Scheme { kNone = 0, kBasic = 1, kDigest = 2 } scheme = kNone;
  std::string realm;
  std::string nonce;
  std::string error;  // why no scheme could be taken, for the log line
};
// Digest wins when any WWW-Authenticate line offers it; Basic only when one says Basic.
// A Digest offer without a usable realm or nonce (missing, unterminated, too long) gives
// kNone with the reason: no credentials are sent on a guess.
RTSPChallenge RTSP_ParseChallenge(std::string_view reply);

// "Authorization: Basic <base64 of user:password>".
std::string RTSP_BasicAuthorization(const std::string& user, const std::string& password);
// RFC 2617 without qop: "Authorization: Digest username=..., response=\"...\"".
std::string RTSP_DigestAuthorization(const std::string& user, const std::string& password,
                                     const std::string& realm, const std::string& nonce,
                                     std::string_view method, std::string_view uri);

// An interleaved frame header ('$', channel, 16-bit big-endian length); false when the
// four bytes do not begin with '$'.
bool RTSP_ParseFrameHeader(const uint8_t header[4], uint8_t* channel, uint16_t* length);
// Bytes at the front of `data` that cannot start a frame: up to the first '$' (all when
// there is none). The reader drops them while it looks for the next frame.
size_t RTSP_BytesBeforeFrame(const uint8_t* data, size_t length);

// What the front of an interleaved connection's unread bytes holds.
struct RTSPFrameStep {
  enum Kind {
    kNeedMore,  // a frame or a reply has begun and is not whole yet (or nothing is there)
    kFrame,     // a whole frame: `channel`, payload of `length` bytes after the 4-byte header
    kReply,     // an RTSP reply starts here (a keep-alive answer between frames)
    kSkip,      // `consumed` bytes that start neither: dropped to find the next frame
  } kind = kNeedMore;
  size_t consumed = 0;  // kFrame: 4 + length; kSkip: bytes to drop
  uint8_t channel = 0;
  uint16_t length = 0;
};
RTSPFrameStep RTSP_NextFrameStep(const uint8_t* data, size_t length);
