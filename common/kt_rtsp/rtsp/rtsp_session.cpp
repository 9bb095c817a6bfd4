/*
 * Runs one RTSP client session and delivers its packets from UDP sockets, frames interleaved in
 * the control connection, a relayed stream or a relay socket. Requests go through Exchange, which
 * sends, reads the matching reply and answers one login challenge. It shares m_input with
 * ReceiveInterleaved, so bytes one leaves behind are taken up by the other. CreateRTPSockets must
 * come before SetupAndPlay, which announces its ports; SETUP then yields the session id, server
 * ports and channel that later steps use. ReceivePacket also sends due reports and keep-alives, so
 * it has to be called regularly while playing.
 */
#include "rtsp_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "httpconnection.h"
#include "ktreport.h"
#include "ktserver.h"
#include "net_socket.h"
#include "rtsp_profile.h"
#include "rtsp_text.h"
#include "stun_packets.h"
#include "stun_transport.h"
#include "tick_clock.h"
#include "turn_stream.h"

namespace {

constexpr uint16_t kFirstLocalPort = 4232;
constexpr uint32_t kLocalPortSpan = 10000;
constexpr uint32_t kDefaultRTCPIntervalMs = 5000;
constexpr uint32_t kMinRTCPIntervalMs = 1000;
constexpr uint32_t kMaxRTCPIntervalMs = 65535;  // the interval is a 16-bit field
constexpr int kRTCPReadBytes = 2048;
constexpr uint32_t kReplyLimitMs = 15000;
constexpr int kOptionsReplyBytes = 4096;
constexpr int kDescribeReplyBytes = 2048;
constexpr int kSetupReplyBytes = 1024;
constexpr int kTeardownReplyBytes = 2048;
constexpr size_t kInputBytes = 65536 + 4 + 65536;  // a whole frame always fits beside a partial one
constexpr size_t kStrayReplyBytes = 4096;
// Spacing of the startup packets on the relay path, which are repeated until the first media
// packet arrives.
constexpr uint32_t kStartupIntervalMs = 250;
constexpr uint32_t kKeepAliveReportMs = 5000;
// Checked after each accepted media packet, so reports go out more often while media flows than
// the 5000 ms used when it pauses.
constexpr uint32_t kKeepAliveWhileFlowingMs = 1500;
constexpr int kMinRTPBytes = 12;
constexpr char kBackChannelRequire[] = "Require: www.onvif.org/ver20/backchannel";

// Shared by all sessions of the process; being atomic, it gives sessions starting at the same time
// different counter values.
std::atomic<uint32_t> g_portCounter{0};

uint32_t Now() { return platform::GetTickCount32(); }

std::string Narrow(const CKTString& text) {
  CKTString copy(text);
  return copy.GetNarrow();
}


void StoreBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The first "server_port=" number of a Transport value; 0 when absent or not a port.
uint16_t ServerPort(const std::string& reply) {
  std::string transport;
  int64_t port = 0;
  if (!RTSP_HeaderValue(reply, "Transport", &transport) || !RTSP_ParameterNumber(transport, "server_port", &port)) {
    return 0;
  }
  if (port < 1 || port > 65535) {
    LogError("WARN: RTSP server_port %lld is not a port; no reports go to it", static_cast<long long>(port));
    return 0;
  }
  return static_cast<uint16_t>(port);
}

}  // namespace

// Steps of 2 leave the next port free for RTCP. Counter 0 gives 4232, 9998 gives 14230 and 10000
// starts over at 4232, so a port can come round again while still in use; the bind in
// CreateRTPSockets then fails.
uint16_t RTSP_TakeLocalPort() {
  uint32_t counter = g_portCounter.fetch_add(2);
  return static_cast<uint16_t>(kFirstLocalPort + (counter & 0xFFFF) % kLocalPortSpan);
}

void RTSP_SetPortCounter(uint32_t value) { g_portCounter.store(value); }

// Construction may already connect, and blocks while it does. A failure is not thrown but shows in
// IsOpen.
CRTSP::CRTSP(const RTSPSessionRecord& record)
    : m_baseUrl(Narrow(record.baseUrl)),
      m_setupUrl(Narrow(record.setupUrl)),
      m_user(Narrow(record.user)),
      m_password(Narrow(record.password)),
      m_transport(record.transport),
      m_relaySocket(record.relaySocket),
      m_relayedStream(record.relayedStream),
      m_input(kInputBytes) {
  std::memcpy(m_pathA, record.pathA, sizeof m_pathA);
  std::memcpy(m_pathB, record.pathB, sizeof m_pathB);
  // A fixed value per session: the reports of one session must carry one reporter.
  std::random_device random;
  m_reporterSSRC = random();
  CKTServer* server = GetGlobalServer();
  // With a side channel the media has to travel inside the control connection, so the recorded
  // transport is overridden.
  if (server != nullptr && server->HasSideChannel()) m_transport = 1;
  if (m_relaySocket == kInvalidSocket && m_relayedStream == nullptr) Connect();
}

CRTSP::~CRTSP() = default;  // the owned sockets close themselves

// These texts are pasted into request lines and headers, where a CR or LF would end the line early
// and turn the rest into another header.
bool CRTSP::CredentialsSafe() const {
  if (!RTSP_IsValidUrl(m_baseUrl)) {
    LogError("ERROR: RTSP URL refused: it must start with rtsp:// and hold no CR, LF or NUL");
    return false;
  }
  if (!RTSP_IsSafeHeaderText(m_setupUrl) || !RTSP_IsSafeHeaderText(m_user) || !RTSP_IsSafeHeaderText(m_password)) {
    LogError("ERROR: RTSP set-up URL or login holds CR, LF or NUL; session refused");
    return false;
  }
  return true;
}

void CRTSP::Connect() {
  if (!CredentialsSafe()) {
    // This blocks every later Exchange, not just this connection attempt.
    m_validInput = false;
    return;
  }
  // The host part is never logged: it may carry "user:password@".
  std::string host = RTSP_HostPart(m_baseUrl);
  if (host.empty()) {
    LogError("ERROR: RTSP URL without a host part");
    return;
  }
  CKTServer* server = GetGlobalServer();
  if (server != nullptr && server->HasSideChannel()) {
    // The side channel takes the host by name, so m_serverAddress is not filled on this path.
    m_control.Reset(server->OpenSideChannel(CKTString(host.c_str()), kDefaultPort));
    return;
  }
  if (!ResolveHostAddress(host.c_str(), &m_serverAddress, kDefaultPort)) {
    LogError("ERROR: RTSP host cannot be resolved");
    return;
  }
  CKTOwnedSocket socket(CreateTCPSocket());
  if (!socket.IsValid()) return;
  // m_cancelConnect lets Cancel, called from another thread, end this wait before the time-out.
  if (!ConnectWithTimeout(socket.Get(), &m_serverAddress, &m_cancelConnect, kConnectTimeoutMs)) {
    LogError("ERROR: RTSP connect failed");
    return;
  }
  m_control = std::move(socket);
}

// A relay socket or relayed stream counts as open for the session's whole life; only the control
// connection can turn this false later.
bool CRTSP::IsOpen() const {
  return m_relaySocket != kInvalidSocket || m_relayedStream != nullptr || m_control.IsValid();
}

void CRTSP::Cancel() {
  // The flags are set before the signal, so a wait that wakes up already sees the cancel.
  m_cancelled.store(1);
  m_cancelConnect.store(1);
  m_wake.Signal();
}

void CRTSP::CloseControl() {
  m_control.Close();
  // Buffered bytes belong to the closed connection; half a frame kept here would be joined to
  // whatever came next.
  m_inputStart = m_inputEnd = 0;
}

// Built anew for every request because a Digest answer covers the method and URI. Mode 1 is Basic
// and needs only the login.
std::string CRTSP::AuthorizationLine(const char* method, const std::string& url) const {
  if (m_authMode == 1) return RTSP_BasicAuthorization(m_user, m_password);
  const std::string& uri = m_contentBase.empty() ? url : m_contentBase;
  return RTSP_DigestAuthorization(m_user, m_password, m_realm, m_nonce, method, uri);
}

// Answers the number of bytes added, 0 when nothing came in time, -1 when the connection is closed
// or broken and -2 after a cancel. Callers rely on -1 alone meaning that m_lastReadError is set.
int CRTSP::FillInput(int waitMs) {
  if (IsCancelled()) return -2;
  if (!m_control.IsValid()) {
    m_lastReadError = 0;
    return -1;
  }
  // Moving happens only when the buffer is empty, where it just resets both positions, or full, so
  // the bytes are not shifted on each read. Pointers into m_input are stale afterwards.
  if (m_inputStart > 0 && (m_inputStart == m_inputEnd || m_inputEnd == m_input.size())) {
    std::memmove(m_input.data(), m_input.data() + m_inputStart, m_inputEnd - m_inputStart);
    m_inputEnd -= m_inputStart;
    m_inputStart = 0;
  }
  if (m_inputEnd == m_input.size()) {  // cannot happen: a frame fits twice
    m_lastReadError = 0;
    return -1;
  }
  // The wake socket is polled as well, so Cancel ends the wait at once; its readiness alone counts
  // as no data.
  int ready = WaitReadable2(m_control.Get(), m_wake.GetReadSocket(), std::max(waitMs, 0));
  if (IsCancelled()) return -2;
  if (ready != m_control.Get()) return 0;
  int64_t got = ReceiveSome(m_control.Get(), m_input.data() + m_inputEnd, m_input.size() - m_inputEnd);
  if (got <= 0) {
    // A close is no system error: the errno of an earlier call would mislead.
    m_lastReadError = got == 0 ? 0 : errno;
    return -1;
  }
  m_inputEnd += static_cast<size_t>(got);
  return static_cast<int>(got);
}

void CRTSP::LogParseFailure(const char* what) {
  LogThrottled(&m_parseLog, "WARN: %s", what);
}

bool CRTSP::AnswersRequest(const std::string& reply, uint32_t cseq) {
  if (RTSP_ReplyAnswers(reply, cseq)) return true;
  LogParseFailure("RTSP reply skipped: its CSeq is not the request's");
  return false;
}

// Feeds buffered and new bytes to a reader until a whole reply with this CSeq is there. kPartial
// means the server fell silent inside the reply and the text so far is handed over; on kFailed the
// text must not be used.
CRTSP::ReadResult CRTSP::ReadReply(int replySize, uint32_t cseq, std::string* text) {
  CRTSPReplyReader reader(static_cast<size_t>(replySize), m_transport == 1);
  // Frames streaming in before the reply do not extend the first wait, and a server that
  // drips its reply cannot hold the session beyond kReplyLimitMs.
  const uint32_t start = Now();
  for (;;) {
    bool answered = false;
    while (InputAvailable() > 0) {
      // Feed answers how much it consumed, so bytes behind the reply, such as the first media
      // frames after PLAY, stay in m_input for ReceiveInterleaved.
      m_inputStart += reader.Feed(m_input.data() + m_inputStart, InputAvailable());
      if (reader.GetState() != CRTSPReplyReader::kDone) break;
      if (AnswersRequest(reader.GetText(), cseq)) {
        answered = true;
        break;
      }
      // The answer to another request (a keep-alive's, a repeated one): read the next.
      reader = CRTSPReplyReader(static_cast<size_t>(replySize), m_transport == 1);
    }
    if (answered) break;
    if (reader.Failed()) {
      LogError("ERROR: RTSP reply refused: %s", CRTSPReplyReader::StateName(reader.GetState()));
      // The stream cannot be trusted to be in step any more.
      CloseControl();
      return ReadResult::kFailed;
    }
    const uint32_t elapsed = Now() - start;
    // Both limits run from the same start: the short one holds until the first reply byte, then
    // the total of 15000 ms applies.
    const uint32_t limit = reader.HasReplyBytes() ? kReplyLimitMs : kFirstReplyWaitMs;
    if (elapsed >= limit && reader.HasReplyBytes()) LogError("WARN: RTSP reply still incomplete after %u ms", limit);
    int waitMs = elapsed >= limit ? 0 : static_cast<int>(limit - elapsed);
    // Once a reply has begun, a single gap may last no longer than kNextReplyWaitMs before it is
    // taken as cut off.
    if (reader.HasReplyBytes()) waitMs = std::min(waitMs, kNextReplyWaitMs);
    int got = elapsed >= limit ? 0 : FillInput(waitMs);
    if (got == 0) {
      if (!reader.HasReplyBytes()) {
        LogError("ERROR: No Bytes Received");
        return ReadResult::kFailed;
      }
      *text = reader.GetText();
      if (RTSP_StatusCode(*text) < 0) {
        LogError("ERROR: RTSP reply refused: not an RTSP status line");
        return ReadResult::kFailed;
      }
      // Cut-off headers that name another request are no answer either.
      if (!AnswersRequest(*text, cseq)) {
        text->clear();
        return ReadResult::kFailed;
      }
      return ReadResult::kPartial;
    }
    if (got < 0) {
      if (got == -1) LogError("ERROR: Error Reading from Socket (%d)", m_lastReadError);
      return ReadResult::kFailed;
    }
  }
  *text = reader.GetText();
  return ReadResult::kComplete;
}

// True means a reply was taken, not that the request succeeded: apart from 400 and an unanswerable
// 401, error statuses are left to StatusFails in the caller.
bool CRTSP::Exchange(const char* method, const std::string& url, const std::string& extraHeaders, int replySize,
                     std::string* reply) {
  if (reply != nullptr) reply->clear();
  if (IsCancelled() || !m_validInput || !m_control.IsValid()) return false;
  if (!RTSP_IsValidUrl(url)) {
    LogError("ERROR: RTSP %s refused: the URL must start with rtsp:// and hold no CR, LF or NUL", method);
    return false;
  }
  std::string headers = extraHeaders;
  if (m_authMode != 0) {
    // Header lines are joined by CRLF without one at the end, so `extraHeaders` must not end in
    // CRLF either.
    if (!headers.empty()) headers += "\r\n";
    headers += AuthorizationLine(method, url);
  }
  std::string request;
  if (!RTSP_FormRequest(method, url, m_cseq, headers, &request)) {
    LogError("ERROR: RTSP %s request longer than %d bytes refused", method, static_cast<int>(kRTSPMaxRequestBytes));
    return false;
  }
  int64_t sent = SendAll(m_control.Get(), request.data(), request.size());
  if (sent != static_cast<int64_t>(request.size())) {
    LogError("ERROR: RTSP %s could not be sent", method);
    // A request that went out only in part leaves the server in the middle of a message; anything
    // sent after it would be read as its rest.
    CloseControl();
    return false;
  }
  // The number advances only after a full send, and the repeat after a login challenge gets a new
  // one, so an answer to the first attempt is not taken for the second.
  const uint32_t cseq = m_cseq++;
  // A reply size of 0 means send only. The answer still arrives and is dropped later by whichever
  // path reads the connection.
  if (replySize <= 0) return true;

  std::string text;
  ReadResult result = ReadReply(replySize, cseq, &text);
  if (result == ReadResult::kFailed) return false;
  m_lastStatus = RTSP_StatusCode(text);
  if (reply != nullptr) *reply = text;
  // Headers cut off by a silent server: taken as they are, no challenge answered.
  if (result == ReadResult::kPartial) return true;

  if (m_lastStatus == 401) {
    // A mode already set means this request carried a login, so a second 401 is final. That also
    // limits the repeat below to one level.
    if (m_authMode != 0) {
      LogError("ERROR: Error Bad Authorization");
      return false;
    }
    RTSPChallenge challenge = RTSP_ParseChallenge(text);
    if (challenge.scheme == RTSPChallenge::kNone) {
      LogError("ERROR: RTSP login refused: %s", challenge.error.c_str());
      return false;
    }
    // Scheme, realm and nonce stay for the session, so later requests carry the login from the
    // start.
    m_authMode = challenge.scheme;
    m_realm = challenge.realm;
    m_nonce = challenge.nonce;
    return Exchange(method, url, extraHeaders, replySize, reply);
  }
  if (m_lastStatus == 400) {
    LogError("ERROR: RTSP %s: Bad Request", method);
    return false;
  }
  std::string contentBase;
  if (RTSP_HeaderValue(text, "Content-Base", &contentBase) && RTSP_IsSafeHeaderText(contentBase)) {
    m_contentBase = contentBase;
  }
  return true;
}

// Judges the status stored by the last Exchange, so it must be called before another request goes
// out.
bool CRTSP::StatusFails(const char* method, const std::string& reply) const {
  if (m_lastStatus >= 400) {
    std::string statusLine = reply.substr(0, reply.find('\r'));
    LogError("ERROR: RTSP %s failed: %s", method, statusLine.c_str());
    return true;
  }
  return false;
}

bool CRTSP::Options() {
  if (m_relaySocket != kInvalidSocket || m_relayedStream != nullptr) return true;
  std::string reply;
  bool ok = Exchange("OPTIONS", m_baseUrl, std::string(), kOptionsReplyBytes, &reply);
  // Cameras that lack OPTIONS still play: any status passes.
  if (ok) LogInfo("LOGIN OK\n");
  else LogError("OPTIONS FAILED");
  return ok;
}

bool CRTSP::Describe() {
  if (m_relaySocket != kInvalidSocket || m_relayedStream != nullptr) return true;
  std::string headers = "Accept: application/sdp";
  if (m_backChannel) headers += std::string("\r\n") + kBackChannelRequire;
  std::string reply;
  if (!Exchange("DESCRIBE", m_baseUrl, headers, kDescribeReplyBytes, &reply)) return false;
  // Only the status counts here; the description text itself is dropped with `reply`.
  return !StatusFails("DESCRIBE", reply);
}

// Stream 0 is the received media and stream 1 the back channel. Transport 1 needs no sockets for
// stream 0, but the back channel gets its UDP pair with either transport.
bool CRTSP::CreateRTPSockets(const CRTSPProfile& profile, int stream) {
  if (m_relaySocket != kInvalidSocket || m_relayedStream != nullptr) return true;
  if (stream != 0 && stream != 1) return false;
  if (stream == 1) {
    m_backChannelUrl = Narrow(profile.m_setupUrl);
    // Set before Describe runs, this makes DESCRIBE carry the Require line for the back channel.
    m_backChannel = true;
  } else if (m_transport == 1) {
    return true;
  }
  uint16_t port = RTSP_TakeLocalPort();
  CKTOwnedSocket rtp(CreateUDPSocket(port, false, false));
  if (!rtp.IsValid()) {
    LogError("ERROR: cannot bind RTP port %d", port);
    m_clientPorts[stream] = 0;
    return false;
  }
  if (!SetRecvBufferSize(rtp.Get(), kReceiveBufferBytes)) LogError("Error cannot set socket buffer size");
  m_rtp[stream] = std::move(rtp);
  if (stream == 0) m_queuedCount = m_queuedNext = 0;  // nothing of an earlier socket
  m_clientPorts[stream] = port;
  // RTCP on the next port; a session without it only sends no reports.
  m_rtcp[stream].Reset(CreateUDPSocket(port + 1, false, false));
  return true;
}

// With the floor of 1000 used for PLAY, a value of 200 becomes 1000 and 100000 becomes 65535.
// `absent` is taken when the header is missing or holds no number.
void CRTSP::TakeRTCPInterval(const std::string& reply, uint32_t* interval, uint32_t floor, uint32_t absent) {
  std::string value;
  int64_t number = 0;
  if (RTSP_HeaderValue(reply, "RTCP-Interval", &value)) {
    // The bare number is dressed up as a parameter so that the existing parser can read it.
    std::string digits = "x=" + value;
    if (RTSP_ParameterNumber(digits, "x", &number)) {
      *interval = static_cast<uint32_t>(std::clamp<int64_t>(number, floor, kMaxRTCPIntervalMs));
      return;
    }
  }
  *interval = absent;
}

bool CRTSP::ReadBackChannelReply(const std::string& reply) {
  uint16_t port = ServerPort(reply);
  m_serverPorts[1] = port;
  m_backChannelDest = m_serverAddress;
  // The address structure holds the port in network byte order: 6970 is 0x1B3A and is stored as
  // 0x3A1B. Port 0, from a reply without one, makes SendBackChannel refuse to send.
  m_backChannelDest.port = static_cast<uint16_t>(port >> 8 | port << 8);
  std::string transport;
  m_backChannelSSRC = RTSP_HeaderValue(reply, "Transport", &transport) ? RTSP_TransportSSRC(transport) : 0;
  return true;
}

bool CRTSP::SetupBackChannelTrack() {
  // No back channel is no failure: SetupTrack returns this result as its own.
  if (m_backChannelUrl.empty()) return true;
  // The Session header puts this track into the session opened by the first SETUP, which is why
  // SetupTrack stores the id before calling here.
  std::string headers = "Session: " + m_sessionId + "\r\nTransport: RTP/AVP;unicast;client_port=" +
                        std::to_string(m_clientPorts[1]) + "-" + std::to_string(m_clientPorts[1] + 1) + "\r\n" +
                        kBackChannelRequire;
  std::string reply;
  if (!Exchange("SETUP", m_backChannelUrl, headers, kSetupReplyBytes, &reply) || StatusFails("SETUP", reply)) {
    LogError("RTSPExchange(SETUP) Failed");
    return false;
  }
  return ReadBackChannelReply(reply);
}

bool CRTSP::SetupTrack(bool transportZero) {
  std::string reply;
  std::string headers = transportZero ? "Transport: RTP/AVP;unicast;client_port=" + std::to_string(m_clientPorts[0]) +
                                            "-" + std::to_string(m_clientPorts[0] + 1)
                                      : std::string("Transport: RTP/AVP/TCP;unicast;interleaved=0-1");
  if (!Exchange("SETUP", m_setupUrl, headers, kSetupReplyBytes, &reply) || StatusFails("SETUP", reply)) {
    LogError("RTSPExchange(SETUP) Failed");
    return false;
  }
  if (!transportZero && reply.find("Service Unavailable") != std::string::npos) {
    LogError("Service Not Available");
    return false;
  }
  // Stays 0 when the reply names no port. Datagrams are then matched by address alone and no
  // receiver reports go out.
  m_serverPorts[0] = ServerPort(reply);
  if (!transportZero) {
    std::string transport;
    int64_t channel = 0;
    // The server may assign another channel than the 0-1 asked for, so its answer decides which
    // frames ReceiveInterleaved hands out. Without the parameter the previous value stays.
    if (RTSP_HeaderValue(reply, "Transport", &transport) && RTSP_ParameterNumber(transport, "interleaved", &channel)) {
      if (channel > 255) {
        LogError("ERROR: RTSP interleaved channel %lld is not a channel", static_cast<long long>(channel));
        return false;
      }
      m_interleaveChannel = static_cast<uint8_t>(channel);
    } else if (transport.find("interleaved=") != std::string::npos) {
      LogError("ERROR: RTSP interleaved value is not a channel");
      return false;
    }
  }
  std::string session;
  bool hasSession = RTSP_HeaderValue(reply, "Session", &session);
  // Transport 0 goes on without a session id, whereas transport 1 requires one.
  if (!transportZero && !hasSession) {
    LogError("ERROR: No Session ID");
    return false;
  }
  m_sessionId = hasSession ? RTSP_SessionId(session) : std::string();
  if (!transportZero && m_sessionId.empty()) {
    LogError("Bad SessionID");
    return false;
  }
  return SetupBackChannelTrack();
}

bool CRTSP::SetupAndPlay() {
  if (m_relaySocket != kInvalidSocket || m_relayedStream != nullptr) return true;
  if (m_transport != 0 && m_transport != 1) return false;
  const bool transportZero = m_transport == 0;
  LogInfo(transportZero ? "InitSession:UDP" : "InitSession:TCP");
  if (!SetupTrack(transportZero)) return false;
  std::string headers = "Session: " + m_sessionId;
  if (transportZero) headers += "\r\nRange: npt=0.000-";
  else if (m_backChannel) headers += std::string("\r\n") + kBackChannelRequire;
  std::string reply;
  if (!Exchange("PLAY", m_baseUrl, headers, kSetupReplyBytes, &reply) || StatusFails("PLAY", reply)) {
    LogError("RTSPExchange(PLAY) Failed");
    return false;
  }
  TakeRTCPInterval(reply, &m_rtcpInterval, kMinRTCPIntervalMs, kDefaultRTCPIntervalMs);
  // Both timers start at PLAY, so the first report and keep-alive fall due one interval later
  // instead of immediately.
  m_lastKeepAliveTick = m_lastReceiverReportTick = Now();
  return true;
}

// Opens a session for the back channel alone: this SETUP carries no Session header, and the id in
// its reply replaces m_sessionId. Stream 1 must have been prepared by CreateRTPSockets, which
// supplies the URL and ports.
bool CRTSP::SetupAndPlayBackChannel() {
  if (m_relaySocket != kInvalidSocket) return true;
  if (m_relayedStream != nullptr || m_backChannelUrl.empty()) return false;
  std::string headers = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(m_clientPorts[1]) + "-" +
                        std::to_string(m_clientPorts[1] + 1) + "\r\n" + kBackChannelRequire;
  std::string reply;
  if (!Exchange("SETUP", m_backChannelUrl, headers, kSetupReplyBytes, &reply) || StatusFails("SETUP", reply)) {
    LogError("RTSPExchange(SETUP) Failed");
    return false;
  }
  ReadBackChannelReply(reply);
  std::string session;
  m_sessionId = RTSP_HeaderValue(reply, "Session", &session) ? RTSP_SessionId(session) : std::string();
  headers = "Session: " + m_sessionId + "\r\n" + kBackChannelRequire;
  if (!Exchange("PLAY", m_baseUrl, headers, kSetupReplyBytes, &reply) || StatusFails("PLAY", reply)) {
    LogError("RTSPExchange(PLAY) Failed");
    return false;
  }
  // Floor and default are both 0 here, so a missing header leaves the interval at 0.
  TakeRTCPInterval(reply, &m_backChannelRTCPInterval, 0, 0);
  return true;
}

// The SSRC's four bytes go into the report exactly as they lie in memory, while the sequence
// number is converted to big-endian. HandleRTCP overwrites the same SSRC when a sender report
// arrives.
void CRTSP::SetDepacketizerStats(uint32_t sourceSSRC, uint32_t highestSequence) {
  m_sourceSSRC = sourceSSRC;
  m_highestSequence = highestSequence;
}

bool CRTSP::SendBackChannel(const void* bytes, int length) {
  if (!m_rtp[1].IsValid() || length <= 0 || m_backChannelDest.port == 0) return false;
  // A datagram sent short counts as failed.
  return SendTo(m_rtp[1].Get(), bytes, length, m_backChannelDest) == length;
}

void CRTSP::Teardown() {
  if (m_relaySocket != kInvalidSocket || m_relayedStream != nullptr) return;
  std::string headers = "Session: " + m_sessionId;
  if (m_backChannel) headers += std::string("\r\n") + kBackChannelRequire;
  std::string reply;
  // The result is ignored, as nothing depends on it at the end. After Cancel, Exchange sends
  // nothing, so this has to be called before it to reach the server.
  Exchange("TEARDOWN", m_baseUrl, headers, kTeardownReplyBytes, &reply);
}

CRTSP::RelayCounters CRTSP::GetRelayCounters() const {
  return RelayCounters{m_relayLastSequence, m_relayLost, m_relayPackets, m_relayBytes,
                       m_controlSent,       m_mediaReceived, m_keepAlivesSent};
}

// Two RTCP packets in one datagram: a receiver report with one report block, then a source
// description naming the reporter.
void CRTSP::BuildReceiverReport(uint8_t report[kReceiverReportBytes]) const {
  std::memset(report, 0, kReceiverReportBytes);
  report[0] = 0x81;
  report[1] = 201;
  // RTCP lengths count 32-bit words less one: 7 stands for 32 bytes, which is why the second
  // packet starts at offset 32.
  StoreBE16(report + 2, 7);
  StoreLE32(report + 4, m_reporterSSRC);
  std::memcpy(report + 8, &m_sourceSSRC, 4);  // kept as received
  report[13] = report[14] = report[15] = 0xFF;
  StoreBE32(report + 16, m_highestSequence);
  report[32] = 0x81;
  report[33] = 202;
  StoreBE16(report + 34, 5);
  StoreLE32(report + 36, m_reporterSSRC);
  // Item type 1 is the CNAME, followed by its length of 4 and the text.
  report[40] = 1;
  report[41] = 4;
  std::memcpy(report + 42, "KARV", 4);
}

void CRTSP::HandleRTCP(const uint8_t* packet, int length) {
  // Type 200 is a sender report, whose SSRC fills bytes 4 to 7, hence the minimum of 8. Other RTCP
  // types are ignored.
  if (length >= 8 && packet[1] == 200) std::memcpy(&m_sourceSSRC, packet + 4, 4);
}

void CRTSP::SendReceiverReport() {
  // Port 0 or 65535 has no RTCP port beside it: nothing goes out rather than to port 1 or 0.
  if (!m_rtcp[0].IsValid() || m_serverPorts[0] == 0 || m_serverPorts[0] == 65535) return;
  uint8_t report[kReceiverReportBytes];
  BuildReceiverReport(report);
  KTSockAddr to = m_serverAddress;
  uint16_t port = static_cast<uint16_t>(m_serverPorts[0] + 1);
  to.port = static_cast<uint16_t>(port >> 8 | port << 8);
  SendTo(m_rtcp[0].Get(), report, kReceiverReportBytes, to);
}

void CRTSP::DrainControlReplies() {
  // Transport 0: keep-alive replies are read without waiting and dropped, so they never
  // pile up in the socket over days of playing.
  while (m_control.IsValid() && WaitReadable(m_control.Get(), 0)) {
    uint8_t scratch[2048];
    int64_t got = ReceiveSome(m_control.Get(), scratch, sizeof scratch);
    if (got <= 0) {
      LogError("WARN: RTSP control connection closed by the server");
      CloseControl();
      return;
    }
  }
}

// Runs at the start of every ReceivePacket on a direct connection. The unsigned tick differences
// stay right when the 32-bit counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
void CRTSP::ControlDuties() {
  uint32_t now = Now();
  // An interval of 0 switches the reports off.
  if (m_rtcpInterval != 0 && now - m_lastReceiverReportTick > m_rtcpInterval) {
    SendReceiverReport();
    m_lastReceiverReportTick = now;
  }
  if (m_control.IsValid() && now - m_lastKeepAliveTick > kKeepAliveMs) {
    // Noted before sending, so a failed keep-alive is not retried on every packet.
    m_lastKeepAliveTick = now;
    // Size 0 avoids waiting for the answer in the middle of the media. DrainControlReplies removes
    // it with transport 0, the stray-reply reader with transport 1.
    Exchange("OPTIONS", m_baseUrl, "Session: " + m_sessionId, 0, nullptr);
  }
}

// Answers the packet length, or 0 for a time-out, a cancel or a dropped packet; the caller just
// calls again. A failed receive on the direct UDP path can come back negative.
int CRTSP::ReceivePacket(void* buffer, int size, int timeoutMs) {
  if (IsCancelled() || buffer == nullptr || size <= 0) return 0;
  if (m_relaySocket != kInvalidSocket) return ReceiveRelayPath(buffer, size, timeoutMs);
  if (m_relayedStream != nullptr) return m_relayedStream->ReceiveFrame(buffer, size, timeoutMs);
  ControlDuties();
  if (m_transport == 0) return ReceiveDatagram(buffer, size, timeoutMs);
  if (m_transport == 1) return ReceiveInterleaved(buffer, size, timeoutMs);
  return 0;
}

int CRTSP::ReceiveDatagram(void* buffer, int size, int timeoutMs) {
  if (!m_rtp[0].IsValid()) {
    // Waiting on the wake socket spends the caller's time-out, so its loop does not spin, and
    // still ends on Cancel.
    WaitReadable(m_wake.GetReadSocket(), timeoutMs);
    return 0;
  }
  // One poll covers the RTP socket, the sender reports, the keep-alive replies and a cancel.
  const uint32_t start = Now();
  for (;;) {
    // Datagrams from the last batch come first. They are older than what the socket holds, and the
    // next batch overwrites their storage.
    while (m_queuedNext < m_queuedCount) {
      const int got = TakeQueued(buffer, size);
      if (got != 0) return got;
    }
    uint32_t elapsed = Now() - start;
    // The remaining time is worked out anew on each round, so reports and foreign datagrams cannot
    // stretch the call far beyond its time-out.
    int waitMs = elapsed >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(elapsed);
    const int sockets[4] = {m_rtp[0].Get(), m_rtcp[0].Get(), m_control.Get(), m_wake.GetReadSocket()};
    bool ready[4] = {};
    if (PollSockets(sockets, 4, false, waitMs, ready) <= 0 || IsCancelled()) return 0;
    if (ready[1]) {
      uint8_t packet[kRTCPReadBytes];
      int got = ReceiveChecked(m_rtcp[0].Get(), packet, sizeof packet, true);
      if (got > 0) HandleRTCP(packet, got);
    }
    if (ready[2]) DrainControlReplies();
    if (ready[0]) {
      int got = ReceiveStreamDatagrams(buffer, size);
      if (got != 0) return got;
      // The first datagram of the batch was dropped but others wait behind it, and they must be
      // tried even when the time is up.
      if (m_queuedNext < m_queuedCount) continue;
    }
    if (waitMs == 0) return 0;
  }
}

bool CRTSP::FromStreamSource(uint32_t address, uint16_t port, bool rtcp) {
  if (address != m_serverAddress.address) return false;
  // Without a server port in the SETUP reply any port of the server's address is taken.
  if (m_serverPorts[0] == 0) return true;
  // RTCP comes from the port above RTP: with server port 6970, media must come from 6970 and
  // reports from 6971.
  return port == static_cast<uint16_t>(m_serverPorts[0] + (rtcp ? 1 : 0));
}

bool CRTSP::FromRelayPath(uint32_t address, uint16_t port) {
  // The far end the control packets go to (as STUN_SendPacket chooses it) sends the media.
  const bool ownRelay = STUN_IsAddrSet(m_pathA);
  const bool peerRelay = STUN_IsAddrSet(m_pathB);
  // m_pathA is the target only when it is set and m_pathB is not; in the other cases m_pathB is.
  // This must stay in step with STUN_SendPacket, or the media would be dropped as foreign.
  const uint8_t* target = !peerRelay && ownRelay ? m_pathA : m_pathB;
  uint32_t wantAddress = 0;
  uint16_t wantPort = 0;
  if (!STUN_ImageTarget(target, kSTUNAddrImageBytes, &wantAddress, &wantPort)) return false;
  return address == wantAddress && port == wantPort;
}

// One datagram of the stream's socket: its length, 0 when it came from another sender (it
// is dropped and counted: the ports are predictable and bound on every interface), the
// negative result of a failed receive.
int CRTSP::ReceiveChecked(int socket, void* buffer, int size, bool rtcp) {
  uint32_t address = 0;
  uint16_t port = 0;
  const int64_t got = ReceiveFromIPv4(socket, buffer, static_cast<size_t>(size), &address, &port);
  return Screened(got, address, port, rtcp);
}

// Shared by single and batched receives. A negative result passes through unchanged, and a foreign
// datagram becomes 0, which the callers treat as nothing received.
int CRTSP::Screened(int64_t got, uint32_t address, uint16_t port, bool rtcp) {
  if (got < 0) return static_cast<int>(got);
  const bool expected = m_relaySocket != kInvalidSocket ? FromRelayPath(address, port)
                                                        : FromStreamSource(address, port, rtcp);
  if (expected) return static_cast<int>(got);
  // Note limits the logging: a line is written only when it hands back a count, which then covers
  // several drops.
  const uint32_t count = m_foreignLog.Note(Now());
  if (count > 0) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&address);
    LogError("WARN: %u RTP/RTCP datagram(s) from a sender other than the stream's dropped (last %u.%u.%u.%u:%u)",
             count, a[0], a[1], a[2], a[3], port);
  }
  return 0;
}

int CRTSP::ReceiveStreamDatagrams(void* buffer, int size) {
  // Slots as large as the caller's buffer (a datagram is never larger than 64 KiB), so a
  // queued datagram is cut exactly where a receive into that buffer would cut it.
  const size_t slot = std::min(static_cast<size_t>(size), kLargestDatagram);
  // Storage only grows. After a call with a smaller buffer the slots keep their old spacing, so
  // offsets use m_batchSlotBytes while the capacity uses `slot`.
  if (m_batchSlotBytes < slot) {
    m_batchBytes.resize(slot * (kDatagramBatch - 1));
    m_batchSlotBytes = slot;
  }
  platform::ReceivedDatagram datagrams[kDatagramBatch];
  // The first datagram goes straight into the caller's buffer without a copy; only the others pass
  // through the batch storage.
  datagrams[0].buffer = buffer;
  datagrams[0].capacity = static_cast<size_t>(size);
  for (int i = 1; i < kDatagramBatch; ++i) {
    // Datagram i lies in slot i - 1: with slots of 2048 bytes, datagram 3 starts at 4096.
    datagrams[i].buffer = m_batchBytes.data() + static_cast<size_t>(i - 1) * m_batchSlotBytes;
    datagrams[i].capacity = slot;
  }
  const int n = platform::ReceiveAvailableIPv4(m_rtp[0].Get(), datagrams, kDatagramBatch);
  if (n <= 0) return n;
  // Replacing the queue is right only because ReceiveDatagram empties it before calling here.
  m_queuedNext = 0;
  m_queuedCount = n - 1;
  for (int i = 1; i < n; ++i) {
    m_queued[i - 1] = {datagrams[i].length, datagrams[i].address, datagrams[i].port};
  }
  return Screened(static_cast<int64_t>(datagrams[0].length), datagrams[0].address, datagrams[0].port, false);
}

int CRTSP::TakeQueued(void* buffer, int size) {
  // The position moves on even if the datagram is then dropped as foreign, so the caller's loop
  // always makes progress.
  const int index = m_queuedNext++;
  const QueuedDatagram& queued = m_queued[index];
  // Cut again because this call may bring a smaller buffer than the one the batch was received
  // for.
  const size_t length = std::min(queued.length, static_cast<size_t>(size));
  std::memcpy(buffer, m_batchBytes.data() + static_cast<size_t>(index) * m_batchSlotBytes, length);
  return Screened(static_cast<int64_t>(length), queued.address, queued.port, false);
}

// Takes the buffered bytes step by step as frames, replies or noise, and reads more only when no
// whole step is left. Unfinished input stays in m_input and m_strayReply, so the next call carries
// on where this one stopped.
int CRTSP::ReceiveInterleaved(void* buffer, int size, int timeoutMs) {
  const uint32_t start = Now();
  for (;;) {
    uint32_t elapsed = Now() - start;
    if (IsCancelled() || elapsed > static_cast<uint32_t>(timeoutMs)) return 0;
    int waitMs = timeoutMs - static_cast<int>(elapsed);
    size_t available = InputAvailable();
    const uint8_t* data = m_input.data() + m_inputStart;
    // A reply that has begun must be finished before the bytes are looked at as frames again, even
    // across calls.
    if (m_strayReply && available > 0) {
      m_inputStart += m_strayReply->Feed(data, available);
      if (m_strayReply->GetState() != CRTSPReplyReader::kReading) {
        if (m_strayReply->Failed()) LogParseFailure("RTSP reply between frames could not be read; resynchronising");
        m_strayReply.reset();
      }
      continue;
    }
    RTSPFrameStep step = RTSP_NextFrameStep(data, available);
    if (step.kind == RTSPFrameStep::kFrame) {
      m_resyncLogged = false;
      m_inputStart += step.consumed;
      if (step.channel == m_interleaveChannel) {
        // A frame longer than the buffer is cut; its rest is skipped by its length.
        int copied = std::min<int>(step.length, size);
        // The payload starts behind the 4-byte frame header. An empty frame is passed over, since
        // 0 would read as a time-out.
        std::memcpy(buffer, data + 4, static_cast<size_t>(copied));
        if (copied > 0) return copied;
      } else {
        // Frames on any other channel are treated as RTCP; HandleRTCP takes only sender reports
        // from them.
        HandleRTCP(data + 4, std::min<int>(step.length, kRTCPReadBytes));
      }
      continue;
    }
    if (step.kind == RTSPFrameStep::kReply) {
      // Nothing is consumed yet: the next round feeds the reply to this reader from its first
      // byte. It is typically the answer to a keep-alive.
      m_strayReply = std::make_unique<CRTSPReplyReader>(kStrayReplyBytes, false);
      continue;
    }
    if (step.kind == RTSPFrameStep::kSkip) {
      if (!m_resyncLogged) LogParseFailure("RTSP interleaved stream out of step; resynchronising");
      // One line per loss of step; the next good frame arms the message again.
      m_resyncLogged = true;
      m_inputStart += step.consumed;
      continue;
    }
    const bool partial = available > 0;
    // The later parts of a started frame may take longer than the caller's time-out.
    int got = FillInput(partial ? std::max(waitMs, kNextReplyWaitMs) : waitMs);
    if (got == -1) {
      // A closed connection stays closed: the owner's loop waits out its time-out rather
      // than spinning on it.
      if (m_control.IsValid()) LogError("WARN: RTSP connection closed while receiving");
      CloseControl();
      WaitReadable(m_wake.GetReadSocket(), waitMs);
      return 0;
    }
    if (got < 0) return 0;
    // A frame still incomplete after the wait stays buffered, and the caller gets control back.
    if (got == 0 && partial) return 0;
  }
}

// A startup packet is all zeros. A keep-alive starts with 0xFF, followed by the bit rate, last
// sequence number and loss, each as 4 little-endian bytes.
void CRTSP::SendRelayControl(bool startup) {
  uint8_t packet[kControlPacketBytes] = {};
  uint32_t now = Now();
  if (!startup) {
    LogInfo("Sending Keep-Alive packet (Receive Side)");
    uint32_t elapsed = now - m_lastReportTick;
    uint32_t rate = 0;
    if (elapsed != 0) {
      // Bits per millisecond equal kbit/s: 125000 bytes in 1000 ms give 1000. The product is taken
      // in 64 bits because it can exceed 32. With no time elapsed the division is skipped and the
      // bytes count towards the next report.
      rate = static_cast<uint32_t>(static_cast<uint64_t>(m_relayBytes) * 8 / elapsed);
      m_relayBytes = 0;
      m_lastReportTick = now;
    }
    uint32_t loss = 0;
    if (m_relayPackets != 0 && m_relayLost < m_relayPackets) {
      // Loss is in thousandths: 5 lost beside 200 received gives 25. The first keep-alive reports
      // 0, and its counts are cleared like the others.
      if (m_keepAlivesSent != 0) loss = static_cast<uint32_t>(static_cast<uint64_t>(m_relayLost) * 1000 / m_relayPackets);
      m_relayLost = 0;
      m_relayPackets = 0;
    }
    packet[0] = 0xFF;
    StoreLE32(packet + 1, rate);
    StoreLE32(packet + 5, m_relayLastSequence);
    StoreLE32(packet + 9, loss);
    ++m_keepAlivesSent;
  } else {
    LogInfo("Sending Startup Packet (Receive Side) %u", m_controlSent);
  }
  uint8_t scratch[kControlPacketBytes + 1 + kSTUNAddrImageBytes];
  if (STUN_SendPacket(m_relaySocket, packet, kControlPacketBytes, scratch, m_pathA, m_pathB)) {
    ++m_controlSent;
    // Set only after a successful send, so a failed packet is tried again on the next call.
    m_lastControlTick = now;
  } else {
    LogError("Error Sending Startup Packet");
  }
}

// Startup packets go out until media arrives, then periodic reports take over. One datagram at
// most is read per call, and anything that is not media from the path's far end gives 0.
int CRTSP::ReceiveRelayPath(void* buffer, int size, int timeoutMs) {
  uint32_t now = Now();
  if (m_mediaReceived == 0) {
    if (m_controlSent == 0 || now - m_lastControlTick > kStartupIntervalMs) SendRelayControl(true);
  } else if (now - m_lastControlTick > kKeepAliveReportMs) {
    SendRelayControl(false);
  }
  if (WaitReadable2(m_relaySocket, m_wake.GetReadSocket(), timeoutMs) != m_relaySocket) return 0;
  uint32_t fromAddress = 0;
  uint16_t fromPort = 0;
  int64_t got = ReceiveFromIPv4(m_relaySocket, buffer, static_cast<size_t>(size), &fromAddress, &fromPort);
  // The sender is checked first, so foreign datagrams touch neither the counters nor the startup
  // exchange.
  if (got >= 0 && !FromRelayPath(fromAddress, fromPort)) {
    const uint32_t count = m_foreignLog.Note(Now());
    if (count > 0) LogError("WARN: %u relay-path datagram(s) from a sender other than the path's dropped", count);
    return 0;
  }
  if (got < 0) {
    LogError("________\nWARN: recv returns %d bytes on recv (DGRAM)\n________", static_cast<int>(got));
    return 0;
  }
  const uint8_t* datagram = static_cast<const uint8_t*>(buffer);
  static const uint8_t kZero[kControlPacketBytes] = {};
  // An all-zero packet is the far end's startup packet. It is answered at once, without waiting
  // for the 250 ms spacing, but only until media has begun.
  if (got == kControlPacketBytes && std::memcmp(datagram, kZero, kControlPacketBytes) == 0) {
    if (m_mediaReceived == 0) {
      LogInfo("RECEIVED RETURNING STARTUP PACKET");
      SendRelayControl(true);
    }
    return 0;
  }
  if (got < kMinRTPBytes) {
    LogError("WARN: relay-path datagram of %d bytes is no RTP packet; dropped", static_cast<int>(got));
    return 0;
  }
  ++m_mediaReceived;
  // Bytes 2 and 3 hold the RTP sequence number in big-endian order, which the length check above
  // makes readable.
  uint32_t sequence = static_cast<uint32_t>(datagram[2]) << 8 | datagram[3];
  if (sequence != m_relayLastSequence + 1) {
    LogInfo("Lost Packet expected %u got %u", m_relayLastSequence + 1, sequence);
    ++m_relayLost;
  }
  m_relayLastSequence = sequence;
  ++m_relayPackets;
  m_relayBytes += static_cast<uint32_t>(got);
  // Checked again here because steady media would otherwise leave the reports to the longer
  // interval at the top.
  if (Now() - m_lastControlTick > kKeepAliveWhileFlowingMs) SendRelayControl(false);
  return static_cast<int>(got);
}
