/*
 * Forms RTSP requests and takes replies apart, working on text and bytes alone, with no socket in
 * sight. Received bytes go through CRTSPReplyReader::Feed, which gathers one reply over as many
 * calls as it takes; the reader's fields are the only state kept between calls. The finished text
 * can then go to the status, header and parameter functions, which search it afresh on each call.
 * On a 401, RTSP_ParseChallenge yields the realm and nonce that RTSP_DigestAuthorization needs,
 * and the resulting line fits the extraHeaders of RTSP_FormRequest. For a connection that mixes
 * RTP frames and replies, RTSP_NextFrameStep tells what the next bytes are.
 */
#include "rtsp_text.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base64.h"
#include "md5.h"

namespace {

constexpr std::string_view kScheme = "rtsp://";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Folds ASCII letters only, so header matching does not depend on the process locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it is valid only as long as that text.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The header block: the text up to the blank line (or all of it when the reply was cut).
std::string_view HeaderBlock(std::string_view reply) {
  size_t end = reply.find(kHeaderEnd);
  // The + 2 keeps the line break of the last header and leaves out the blank line and the body, so
  // a body line that looks like a header is never matched.
  return end == std::string_view::npos ? reply : reply.substr(0, end + 2);
}

std::string HexDigest(const std::string& text) {
  CMD5 md5;
  md5.Update(text.data(), text.size());
  md5.Final();
  return md5.GetHexDigest();
}

// One challenge's parameters: key=value or key="value", comma separated. A quoted value
// without its closing quote fails the whole challenge.
bool ChallengeParameter(std::string_view params, std::string_view key, std::string* value, bool* present) {
  *present = false;
  size_t i = 0;
  // The walk goes on to the end after the key was found, so an unterminated quote in a later
  // parameter still fails the challenge.
  while (i < params.size()) {
    while (i < params.size() && (IsBlank(params[i]) || params[i] == ',')) ++i;
    size_t nameStart = i;
    while (i < params.size() && params[i] != '=' && params[i] != ',') ++i;
    std::string_view name = TrimBlanks(params.substr(nameStart, i - nameStart));
    std::string parsed;
    if (i < params.size() && params[i] == '=') {
      ++i;
      while (i < params.size() && IsBlank(params[i])) ++i;
      if (i < params.size() && params[i] == '"') {
        // Searching for the closing quote keeps a comma inside the value: realm="a,b" gives a,b. A
        // backslash does not hide a quote; it stays in the value, and RTSP_ParseChallenge refuses
        // such a realm or nonce.
        size_t close = params.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        parsed.assign(params.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        size_t valueStart = i;
        while (i < params.size() && params[i] != ',') ++i;
        parsed.assign(TrimBlanks(params.substr(valueStart, i - valueStart)));
      }
    }
    // The first of several equal names wins. A name without "=" counts as present with an empty
    // value.
    if (!*present && EqualsNoCase(name, key)) {
      *present = true;
      *value = parsed;
    }
  }
  return true;
}

}  // namespace

bool RTSP_FormRequest(std::string_view method, std::string_view url, uint32_t cseq,
                      std::string_view extraHeaders, std::string* request) {
  std::string text;
  // The 96 bytes make room for the fixed parts and only save reallocations; the size limit is
  // checked below.
  text.reserve(method.size() + url.size() + extraHeaders.size() + 96);
  text.append(method).append(" ").append(url).append(" RTSP/1.0\r\nCSeq: ");
  text.append(std::to_string(cseq)).append("\r\n").append(kRTSPUserAgent).append("\r\n");
  // The line break is added here, so extraHeaders comes without its last one; several headers are
  // separated by CRLF inside it.
  if (!extraHeaders.empty()) text.append(extraHeaders).append("\r\n");
  text.append("\r\n");
  // On failure the caller's request string keeps its former content.
  if (text.size() > kRTSPMaxRequestBytes) return false;
  *request = std::move(text);
  return true;
}

bool RTSP_IsSafeHeaderText(std::string_view text) {
  // The explicit length 3 is needed because a view built from the literal alone would end before
  // the NUL, and NUL would then pass.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool RTSP_IsValidUrl(std::string_view url) {
  return url.substr(0, kScheme.size()) == kScheme && RTSP_IsSafeHeaderText(url);
}

std::string RTSP_HostPart(std::string_view url) {
  if (url.substr(0, kScheme.size()) != kScheme) return std::string();
  std::string_view rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string();
  return std::string(rest.substr(0, slash));
}

CRTSPReplyReader::CRTSPReplyReader(size_t capacity, bool skipFrames)
    : capacity_(capacity), skipFrames_(skipFrames) {}

const char* CRTSPReplyReader::StateName(State state) {
  switch (state) {
    case kReading: return "reading";
    case kDone: return "done";
    case kHeadersTooLong: return "headers beyond the reply buffer";
    case kBadStatusLine: return "not an RTSP status line";
    case kBadContentLength: return "unusable Content-Length";
  }
  return "?";
}

// Returns how many bytes were used. Reading stops as soon as the state leaves kReading, so bytes
// behind a finished reply stay with the caller, who must keep them for the next reply or frame.
size_t CRTSPReplyReader::Feed(const uint8_t* data, size_t length) {
  size_t used = 0;
  while (used < length && state_ == kReading) {
    if (headersComplete_) {
      size_t take = static_cast<size_t>(std::min<int64_t>(bodyLeft_, static_cast<int64_t>(length - used)));
      // A body that outgrows the room is cut in the text but still consumed in full, so the stream
      // position stays right. With capacity 100 and 80 header bytes, a body of 50 stores 19 bytes,
      // drops 31 and uses all 50.
      size_t room = text_.size() + 1 < capacity_ ? capacity_ - 1 - text_.size() : 0;
      text_.append(reinterpret_cast<const char*>(data + used), std::min(take, room));
      used += take;
      bodyLeft_ -= static_cast<int64_t>(take);
      if (bodyLeft_ == 0) state_ = kDone;
      continue;
    }
    // The count outlives the call, so a frame's payload may arrive in several pieces.
    if (frameSkip_ > 0) {
      size_t take = std::min<size_t>(frameSkip_, length - used);
      frameSkip_ -= static_cast<uint32_t>(take);
      skippedBytes_ += static_cast<int64_t>(take);
      used += take;
      continue;
    }
    // Frames are skipped only before the first byte of the reply; later a '$' is ordinary text.
    // The frameHeaderBytes_ test continues a header split between calls, whose remaining bytes
    // need not start with '$'.
    if (skipFrames_ && text_.empty() && (frameHeaderBytes_ > 0 || data[used] == '$')) {
      frameHeader_[frameHeaderBytes_++] = data[used++];
      if (frameHeaderBytes_ == 4) {
        frameSkip_ = static_cast<uint32_t>(frameHeader_[2]) << 8 | frameHeader_[3];
        frameHeaderBytes_ = 0;
        ++skippedFrames_;
        skippedBytes_ += 4;
      }
      continue;
    }
    // Header text: take up to the blank line, never past the room of the reply text.
    size_t room = text_.size() + 1 < capacity_ ? capacity_ - 1 - text_.size() : 0;
    size_t take = std::min(room, length - used);
    // Input is left at this point, so a zero take means the text is full and the blank line has
    // not come.
    if (take == 0) {
      state_ = kHeadersTooLong;
      break;
    }
    // The four-byte blank line may straddle two pieces, so the search starts three bytes before
    // the new ones.
    size_t searchFrom = text_.size() >= 3 ? text_.size() - 3 : 0;
    text_.append(reinterpret_cast<const char*>(data + used), take);
    size_t end = text_.find(kHeaderEnd, searchFrom);
    if (end == std::string::npos) {
      used += take;
      // Refuses a wrong start as soon as five bytes are there, without waiting for a blank line
      // that may never come.
      if (text_.size() >= 5 && text_.compare(0, 5, "RTSP/") != 0) state_ = kBadStatusLine;
      continue;
    }
    size_t headerBytes = end + kHeaderEnd.size();
    // Gives back the bytes appended beyond the blank line, so the next pass counts them as body or
    // they stay unused. With 90 bytes held, 60 appended and headers ending at 120, 30 count as
    // used.
    used += take - (text_.size() - headerBytes);
    text_.resize(headerBytes);
    headersComplete_ = true;
    if (!FinishHeaders()) break;
    if (bodyLeft_ == 0) state_ = kDone;
  }
  return used;
}

bool CRTSPReplyReader::FinishHeaders() {
  if (RTSP_StatusCode(text_) < 0) {
    state_ = kBadStatusLine;
    return false;
  }
  std::string value;
  bodyLeft_ = 0;
  // Without Content-Length the reply has no body, and Feed finishes at the blank line.
  if (!RTSP_HeaderValue(text_, "Content-Length", &value)) return true;
  value = std::string(TrimBlanks(value));
  // Digits only rules out a sign, and at most ten of them keeps std::stoll from throwing on
  // overflow.
  if (value.empty() || value.size() > 10 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    state_ = kBadContentLength;
    return false;
  }
  int64_t number = std::stoll(value);
  if (number > kRTSPMaxBodyBytes) {
    state_ = kBadContentLength;
    return false;
  }
  bodyLeft_ = number;
  return true;
}

int RTSP_StatusCode(std::string_view reply) {
  // "RTSP/" digits "." digits, one blank, three digits, then a blank or the line's end.
  if (reply.substr(0, 5) != "RTSP/") return -1;
  size_t i = 5;
  size_t digits = 0;
  while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') ++i, ++digits;
  if (digits == 0 || i >= reply.size() || reply[i] != '.') return -1;
  ++i;
  digits = 0;
  while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') ++i, ++digits;
  if (digits == 0 || i >= reply.size() || reply[i] != ' ') return -1;
  ++i;
  if (i + 3 > reply.size()) return -1;
  int code = 0;
  for (size_t k = 0; k < 3; ++k) {
    char c = reply[i + k];
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  // A fourth digit must not pass: "2000" is refused, not read as 200. Text that ends right after
  // the three digits is accepted.
  if (i + 3 < reply.size() && reply[i + 3] != ' ' && reply[i + 3] != '\r' && reply[i + 3] != '\n') return -1;
  if (code < 100) return -1;
  return code;
}

std::vector<std::string> RTSP_HeaderValues(std::string_view reply, std::string_view name) {
  std::vector<std::string> values;
  std::string_view block = HeaderBlock(reply);
  size_t lineStart = block.find('\n');  // the status line is no header
  // lineStart holds the line break in front of the next header; npos, after a last line without a
  // break, ends the loop.
  while (lineStart != std::string_view::npos && lineStart + 1 < block.size()) {
    ++lineStart;
    size_t lineEnd = block.find('\n', lineStart);
    std::string_view line = block.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                                       : lineEnd - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The colon must follow the name directly, so asking for "Content" does not match
    // "Content-Length".
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      values.emplace_back(TrimBlanks(line.substr(name.size() + 1)));
    }
    lineStart = lineEnd;
  }
  return values;
}

bool RTSP_HeaderValue(std::string_view reply, std::string_view name, std::string* value) {
  std::vector<std::string> values = RTSP_HeaderValues(reply, name);
  if (values.empty()) return false;
  *value = values.front();
  return true;
}

bool RTSP_ReplyAnswers(std::string_view reply, uint32_t cseq) {
  std::string value;
  // A server that leaves CSeq out is taken at its word: its reply counts as the answer.
  if (!RTSP_HeaderValue(reply, "CSeq", &value)) return true;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  // Ten digits cannot overflow the 64-bit number, and comparing in 64 bits keeps 4294967298 from
  // wrapping round to match request 2.
  if (value.empty() || value.size() > 10) return false;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number == cseq;
}

bool RTSP_ParameterNumber(std::string_view headerValue, std::string_view key, int64_t* value) {
  size_t at = 0;
  while ((at = headerValue.find(key, at)) != std::string_view::npos) {
    // A key counts only at the start of a parameter ("server_port=", not "xserver_port=").
    bool atStart = at == 0 || headerValue[at - 1] == ';' || IsBlank(headerValue[at - 1]);
    size_t digitsAt = at + key.size();
    // The key may be given with or without its "=". Reading stops at the first non-digit, so
    // "server_port=5000-5001" gives 5000.
    if (atStart && digitsAt < headerValue.size() && headerValue[digitsAt] == '=') ++digitsAt;
    if (atStart && digitsAt < headerValue.size() && headerValue[digitsAt] >= '0' && headerValue[digitsAt] <= '9') {
      int64_t number = 0;
      for (size_t i = digitsAt; i < headerValue.size() && headerValue[i] >= '0' && headerValue[i] <= '9'; ++i) {
        // Clamping after each digit keeps the product within range however long the number is:
        // 3000000000 gives 2147483647.
        number = std::min<int64_t>(number * 10 + (headerValue[i] - '0'), INT32_MAX);
      }
      *value = number;
      return true;
    }
    // A hit inside another name or without a number is passed over: "xserver_port=1;server_port=2"
    // gives 2.
    at += key.size();
  }
  return false;
}

std::string RTSP_SessionId(std::string_view sessionValue) {
  size_t semicolon = sessionValue.find(';');
  // Without a semicolon the count is npos and the whole value is taken. "12345678;timeout=60"
  // gives "12345678".
  std::string_view id = TrimBlanks(sessionValue.substr(0, semicolon));
  return std::string(id.substr(0, 255));
}

// Returns 0 both when the parameter is absent and when it is unusable, so a caller cannot tell
// these from a real SSRC of 0.
uint32_t RTSP_TransportSSRC(std::string_view transportValue) {
  size_t at = transportValue.find("ssrc=");
  if (at == std::string_view::npos) return 0;
  std::string_view text = transportValue.substr(at + 5);
  text = TrimBlanks(text.substr(0, text.find(';')));
  if (text.empty() || text.size() > 24) return 0;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return 0;
    // The mask keeps the last eight hex digits of a longer text: "1A2B3C4D5E" gives 0x2B3C4D5E.
    value = (value << 4 | static_cast<uint64_t>(digit)) & 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

RTSPChallenge RTSP_ParseChallenge(std::string_view reply) {
  RTSPChallenge result;
  bool basicOffered = false;
  bool digestSeen = false;
  for (const std::string& offer : RTSP_HeaderValues(reply, "WWW-Authenticate")) {
    std::string_view text = offer;
    // The scheme must be a whole word, so "Basically" is not taken for Basic.
    if (StartsWithNoCase(text, "Basic") && (text.size() == 5 || IsBlank(text[5]))) {
      basicOffered = true;
      // The loop goes on, because a Digest offer further down is preferred whatever the order.
      continue;
    }
    if (!StartsWithNoCase(text, "Digest") || (text.size() > 6 && !IsBlank(text[6]))) continue;
    digestSeen = true;
    std::string_view params = text.substr(6);
    std::string realm;
    std::string nonce;
    bool hasRealm = false;
    bool hasNonce = false;
    if (!ChallengeParameter(params, "realm", &realm, &hasRealm) ||
        !ChallengeParameter(params, "nonce", &nonce, &hasNonce)) {
      // A refused offer only leaves its reason; a later usable Digest offer clears it and wins.
      result.error = "Digest challenge with an unterminated value";
      continue;
    }
    if (!hasNonce || nonce.empty()) {
      result.error = "Digest challenge without a nonce";
      continue;
    }
    if (realm.size() > kRTSPMaxChallengeField || nonce.size() > kRTSPMaxChallengeField) {
      result.error = "Digest realm or nonce longer than 255 characters";
      continue;
    }
    // Both values are sent back inside quotes in the Authorization line. A quote or backslash
    // would shift where the value ends, and a line break would start another header.
    if (!RTSP_IsSafeHeaderText(realm) || !RTSP_IsSafeHeaderText(nonce) ||
        realm.find_first_of("\"\\") != std::string::npos || nonce.find_first_of("\"\\") != std::string::npos) {
      result.error = "Digest realm or nonce with characters that cannot be quoted back";
      continue;
    }
    result.scheme = RTSPChallenge::kDigest;
    result.realm = realm;
    result.nonce = nonce;
    result.error.clear();
    return result;
  }
  // A Digest offer that cannot be answered is not replaced by Basic: the server asked
  // for Digest, and Basic would hand it the password in the clear.
  if (basicOffered && !digestSeen) {
    result.scheme = RTSPChallenge::kBasic;
  } else if (!digestSeen) {
    // When a Digest offer was seen, the error already holds the reason the last one was refused.
    result.error = "401 without a Basic or Digest challenge";
  }
  return result;
}

// User "a" with password "b" gives "Authorization: Basic YTpi". The line has no line break, as
// RTSP_FormRequest adds it.
std::string RTSP_BasicAuthorization(const std::string& user, const std::string& password) {
  std::string credentials = user + ":" + password;
  Base64Coder coder;
  coder.Encode(credentials.data(), credentials.size());
  return std::string("Authorization: Basic ") + coder.GetEncoded();
}

std::string RTSP_DigestAuthorization(const std::string& user, const std::string& password,
                                     const std::string& realm, const std::string& nonce,
                                     std::string_view method, std::string_view uri) {
  std::string ha1 = HexDigest(user + ":" + realm + ":" + password);
  // The hash covers method and URI, so both must be the ones of the request that carries the line,
  // and each different request needs its own line.
  std::string ha2 = HexDigest(std::string(method) + ":" + std::string(uri));
  std::string response = HexDigest(ha1 + ":" + nonce + ":" + ha2);
  std::string line = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                     "\", uri=\"" + std::string(uri) + "\", response=\"" + response + "\"";
  return line;
}

bool RTSP_ParseFrameHeader(const uint8_t header[4], uint8_t* channel, uint16_t* length) {
  // On a mismatch channel and length stay untouched.
  if (header[0] != '$') return false;
  *channel = header[1];
  *length = static_cast<uint16_t>(header[2] << 8 | header[3]);
  return true;
}

size_t RTSP_BytesBeforeFrame(const uint8_t* data, size_t length) {
  const void* dollar = std::memchr(data, '$', length);
  return dollar ? static_cast<size_t>(static_cast<const uint8_t*>(dollar) - data) : length;
}

RTSPFrameStep RTSP_NextFrameStep(const uint8_t* data, size_t length) {
  RTSPFrameStep step;
  if (length == 0) return step;
  if (data[0] == '$') {
    if (length < 4) return step;
    RTSP_ParseFrameHeader(data, &step.channel, &step.length);
    // The kind is set only once the whole frame is in the buffer; a frame of 1460 bytes then
    // consumes 1464.
    if (length < 4u + step.length) return step;
    step.kind = RTSPFrameStep::kFrame;
    step.consumed = 4u + step.length;
    return step;
  }
  static constexpr char kReplyStart[] = "RTSP/";
  // Compares only what has arrived: "RT" may still become a reply and asks for more, while "RX" is
  // skipped.
  const size_t compare = std::min<size_t>(length, 5);
  if (std::memcmp(data, kReplyStart, compare) == 0) {
    step.kind = compare == 5 ? RTSPFrameStep::kReply : RTSPFrameStep::kNeedMore;
    return step;
  }
  // Drop up to the next byte that may start a frame or a reply.
  size_t drop = 1;
  while (drop < length && data[drop] != '$' && data[drop] != 'R') ++drop;
  // At least one byte goes, since the first was already ruled out, even if it is an 'R'; this
  // guarantees progress. "xx$" drops two bytes.
  step.kind = RTSPFrameStep::kSkip;
  step.consumed = drop;
  return step;
}
