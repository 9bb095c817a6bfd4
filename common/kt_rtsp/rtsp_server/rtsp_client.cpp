/*
 * Carries a media client's packets to its receiver, either through a relayed stream or from a UDP
 * socket that is bound locally or mapped by a background thread. Before a frame goes out, the
 * Wants methods run TransmitLoop, which also reads the receiver's datagrams, sends hellos and
 * closes a silent client. The newest report goes to EvaluateReport, which compares it with the
 * sequence numbers handed out and the bytes sent, then adjusts bit rate, frame rate or audio
 * skipping. Voice clients bypass the socket and send microphone frames over the controller
 * session. The socket is atomic because the mapping thread publishes it while others may be
 * sending.
 */
#include "rtsp_client.h"

#include <cstring>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "rtsp_server.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "stun_transport.h"
#include "turn_stream.h"
#include "webrtc_ec.h"

namespace {

constexpr uint16_t kCodeStreamAddressReport = 20300;
constexpr uint16_t kCodeVoicePacket = 20265;
constexpr int kTOSVideo = 0x28;
constexpr int kTOSAudio = 0xB8;
// OnAudioFrame ignores its rate argument and gives the detector this value, so its frames must
// already be 16 kHz samples.
constexpr int kVADRate = 16000;

// Reads byte by byte because report fields sit at odd offsets (1, 5 and 9). The casts come before
// the shifts so that a top byte of 0x80 or more does not shift into the sign bit of an int.
uint32_t LoadLE32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreLE32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// 0 means that the step sets no limit, not that no frames go. Step 2 gives 10 frames a second. The
// clamp protects the table read only while kMaxStep stays within the nine entries.
int FrameRateOfStep(int step) {
  static const int kRates[] = {0, 15, 10, 6, 5, 3, 2, 1, 1};
  if (step < 0) return 0;
  if (step > CRTSPClient::kMaxStep) step = CRTSPClient::kMaxStep;
  return kRates[step];
}

// Kinds other than video and audio are marked 0. Both callers here ignore a false result, so a
// socket that could not be marked is still used.
bool SetTypeOfService(CRTSPClient* client, int socket, int kind) {
  (void)client;
  int tos = 0;
  if (kind == CRTSPClient::kKindVideo) tos = kTOSVideo;
  if (kind == CRTSPClient::kKindAudio || kind == CRTSPClient::kKindAudioFrames) tos = kTOSAudio;
  if (!::SetTypeOfService(socket, tos)) {
    LogError("Error setting type of service (0x%02X)", tos);
    return false;
  }
  return true;
}

// The unpadded length goes first, then the port from the peer's path (0 without a path), then the
// packet. Without a connected controller session the packet is dropped, not queued.
bool SendVoicePacket(const uint8_t* packet, int length, const uint8_t peerPath[kSTUNPathRecordBytes]) {
  CKTServer* session = GetGlobalServer();
  if (session == nullptr || !session->IsConnected()) return false;
  CKTMSG message(0, kCodeVoicePacket, length + 12, 0);
  message.WriteI32(length);
  message.WriteI32(peerPath != nullptr ? STUN_ImagePort(peerPath) : 0);
  message.WriteBytesPadded(packet, length);
  return session->Send(&message);
}

// Takes over the caller's reference to the stream, which the destructor releases. The other
// timestamps copy m_lastReceive, so the class must declare it before them: members initialise in
// declaration order. Starting it at the present time lets the silence limit run from creation.
CRTSPClient::CRTSPClient(CRTSPServer* server, int clientId, const uint8_t* peerPath, CTURNStream* stream,
                         int kind, const QoSLimits* qos, uint32_t flags, int width, int height)
    : m_server(server),
      m_kind(kind),
      m_clientId(clientId),
      m_lastReceive(GetTickCount()),
      m_lastRateMeasure(m_lastReceive),
      m_lastSlowDown(m_lastReceive),
      m_flags(flags),
      m_width(width),
      m_height(height),
      m_stream(stream),
      m_lastVideoSend(m_lastReceive) {
  if (peerPath != nullptr) std::memcpy(m_peerPath, peerPath, kSTUNPathRecordBytes);
  if (qos != nullptr) m_qos = *qos;
}

CRTSPClient::~CRTSPClient() {
  // The STUN thread writes this client's socket and path: it is stopped and joined
  // before the memory goes, however long its current attempt takes.
  m_stopThread = true;
  // On the relayed path the thread is inside the stream's Init, where RunSTUNThread checks no
  // flag, so the stream itself is signalled before the join.
  if (m_stream != nullptr) m_stream->SignalStop();
  if (m_thread.IsStarted()) m_thread.StopAndJoin();
  CloseSocket(m_socket.exchange(-1));
  // The thread uses m_stream without a lock, so the reference may go only after the join.
  if (m_stream != nullptr) {
    m_stream->Close();
    m_stream->Release();
    m_stream = nullptr;
  }
}

// Counting wraps from 65534 to 0, so 65535 is not reached. m_nextSequence is always one step ahead
// of the last number returned, and EvaluateReport measures lag from it.
int CRTSPClient::NextSequenceNumber() {
  const uint32_t number = m_nextSequence;
  m_nextSequence = number >= 65534 ? 0 : number + 1;
  return static_cast<int>(number);
}

int CRTSPClient::SendDatagram(const uint8_t* bytes, int length) {
  // Pairs with the release store in RunSTUNThread: whoever sees the mapped socket also sees the
  // local path written before it.
  const int socket = m_socket.load(std::memory_order_acquire);
  if (socket < 0) return 0;
  return STUN_SendPacket(socket, bytes, length, m_scratch, m_localPath, m_peerPath);
}

bool CRTSPClient::Send(const uint8_t* bytes, int length, int reserved) {
  (void)reserved;
  if (IsClosed()) return false;
  if (m_stream != nullptr) return m_stream->SendData(bytes, length);
  if (m_socket.load() < 0) return false;
  if (m_kind == kKindVideo) m_lastVideoSend = GetTickCount();
  // Counted before the send and whatever its outcome; EvaluateReport turns the sum into a send
  // rate and resets it.
  m_bytesSent += static_cast<uint32_t>(length);
  // Relay wrapping needs 17 bytes more than the payload in the scratch buffer.
  if (length + 17 > kScratchBytes) {
    LogError("WARN: media packet of %d bytes is too large to send", length);
    return false;
  }
  return SendDatagram(bytes, length) == 1;
}

int CRTSPClient::PushVideoFrame(const CameraFrameRecord& frame) {
  (void)frame;
  return 0;
}

int CRTSPClient::OnAudioFrame(int, const int16_t*, int, int, int) { return 0; }

void CRTSPClient::OnMessage(CKTMSG* message) { (void)message; }

bool CRTSPClient::BindLocalSocket(int port) {
  // port 0 gives an unbound socket that the first send binds; a failed bind is not
  // reported (the client then sends nothing).
  const int socket = CreateUDPSocket(port, false, false);
  if (socket >= 0) SetTypeOfService(this, socket, m_kind);
  // The exchange closes an earlier socket on a repeated call. If creation failed it leaves -1, and
  // SendDatagram then returns 0.
  CloseSocket(m_socket.exchange(socket));
  m_localPort = port;
  return socket >= 0;
}

void CRTSPClient::StartSTUNThread() {
  if (m_threadRunning.load()) return;
  // Set before the thread exists, so that IsBusy reports the client as busy from here until
  // STUNThreadProc clears it.
  m_threadRunning = true;
  m_thread.Start(&CRTSPClient::STUNThreadProc, this, 0, "RTSPClient STUN");
}

uint32_t CRTSPClient::STUNThreadProc(void* self) {
  auto* client = static_cast<CRTSPClient*>(self);
  client->RunSTUNThread();
  client->m_threadRunning = false;
  return 0;
}

void CRTSPClient::RunSTUNThread() {
  if (m_stream != nullptr) {
    if (!m_stream->Init()) LogError("WARN: relayed stream of media client %d did not open", m_clientId);
    return;
  }
  uint8_t path[kSTUNPathRecordBytes] = {};
  int socket = -1;
  for (int attempt = 0; attempt < kMappedAttempts && socket < 0; ++attempt) {
    // A stop takes effect between attempts; one already under way runs to its end.
    if (m_stopThread.load() || CKTThread::StopRequested()) return;
    socket = STUN_CreateMappedSocket(path);
  }
  // The client may have been stopped or closed during the last attempt. The socket is still local
  // to this thread, so it is closed here instead of being published.
  if (m_stopThread.load() || IsClosed()) {
    CloseSocket(socket);
    return;
  }
  if (socket >= 0) {
    SetTypeOfService(this, socket, m_kind);
    // The path must be complete before the store below, since a sender may use both as soon as the
    // socket is visible.
    std::memcpy(m_localPath, path, kSTUNPathRecordBytes);
    m_socket.store(socket, std::memory_order_release);
  } else {
    LogError("WARN: media client %d has no mapped path after %d attempts", m_clientId, kMappedAttempts);
  }
  // Kinds other than these two leave the field out of the report, so the client id then follows
  // the two zeros directly. The report goes out even when no socket was obtained.
  int32_t reportKind = 0;
  if (m_kind == kKindVideo) reportKind = 2;
  if (m_kind == kKindAudio) reportKind = 3;
  CKTServer* session = GetGlobalServer();
  if (session == nullptr) return;
  CKTMSG report(0, kCodeStreamAddressReport, 48, 0);
  report.WriteI32(0);
  report.WriteI32(0);
  if (reportKind != 0) report.WriteI32(reportKind);
  report.WriteI32(m_clientId);
  report.WriteBytes(path, kSTUNPathRecordBytes);
  session->Send(&report);
}

// Does not wait for the STUN thread, which checks IsClosed before publishing a socket; the join is
// left to the destructor.
void CRTSPClient::Close() {
  if (m_stream != nullptr) m_stream->Close();
  CloseSocket(m_socket.exchange(-1));
  m_state = kStateClosed;
}

bool CRTSPClient::IsBusy() {
  return m_threadRunning.load() || (m_stream != nullptr && m_stream->IsActive()) || m_socket.load() >= 0;
}

// Calling this has effects: TransmitLoop reads reports, may send a hello and may close the client.
// The lower of the configured rate and the step's rate applies, 0 meaning no limit. With a maximum
// of 25 at step 2 the rate is 10, the interval 100 ms, and a frame is wanted from 85 ms on, the 15
// ms absorbing camera jitter. At 30 or more, frames are not spaced.
bool CRTSPClient::WantsVideoFrame() {
  if (m_kind != kKindVideo || !TransmitLoop()) return false;
  int rate = m_maxFrameRate;
  const int stepRate = FrameRateOfStep(m_step);
  if (stepRate != 0 && (rate == 0 || rate >= stepRate)) rate = stepRate;
  if (rate >= 1 && rate <= 29) return ElapsedMs(m_lastVideoSend.load()) + 15 >= static_cast<uint32_t>(1000 / rate);
  return true;
}

bool CRTSPClient::WantsAudio() {
  if (!IsAudioClient()) return false;
  // A countdown of n drops n - 1 frames: from 3, two calls return false and the third goes on to
  // TransmitLoop. The return path is not read while frames are dropped.
  if (m_skipCountdown > 0) {
    const int was = m_skipCountdown--;
    if (was != 1) return false;
  }
  return TransmitLoop();
}

void CRTSPClient::SendHello() {
  LogInfo("SENDING HELLO PACKET FROM TRANSMIT SIDE LOCAL PORT %d", m_localPort);
  static const uint8_t kHello[kHelloBytes] = {};
  SendDatagram(kHello, kHelloBytes);
  ++m_hellosSent;
  m_lastHello = GetTickCount();
  m_helloSent = true;
}

// True means that media may be sent now.
bool CRTSPClient::TransmitLoop() {
  if (IsClosed()) return false;
  if (m_stream != nullptr) return m_stream->IsReady();
  const int socket = m_socket.load();
  if (socket < 0 || m_kind == kKindAudioFrames || (m_audioFlags & kAudioNoReturn) != 0) return true;
  // Reports steer the bit rate and frame rate, and receptions keep the client open: only
  // the receiver's own address and port (or the relay that carries its path) may send them.
  uint32_t receiverIp = 0;
  uint16_t receiverPort = 0;
  // If no receiver address can be derived, every datagram below counts as a stranger's.
  const bool known = STUN_ImageTarget(STUN_SendTarget(m_localPath, m_peerPath), kSTUNAddrImageBytes, &receiverIp,
                                      &receiverPort);
  // Everything waiting is read now (up to a bound): one datagram a call let anyone's
  // backlog hold the receiver's reports back, and a late report reads as lag. Of the
  // receiver's reports in one read only the newest counts; the earlier ones it replaces.
  bool fromReceiver = false;
  bool failed = false;  // a read error, or an empty datagram from the receiver
  bool haveReport = false;
  uint8_t report[kHelloBytes];
  uint8_t datagram[kReturnDatagramBytes];
  // The zero wait keeps this from blocking the media path: a read happens only when something is
  // already there.
  for (int read = 0; read < kDrainDatagrams && WaitReadable(socket, 0); ++read) {
    uint32_t from = 0;
    uint16_t fromPort = 0;
    const int64_t got = ReceiveFromIPv4(socket, datagram, sizeof datagram, &from, &fromPort);
    if (got < 0) {
      failed = true;
      break;
    }
    // Tested before the empty-datagram check, so that a stranger's empty datagram cannot make the
    // call fail.
    if (!known || from != receiverIp || fromPort != receiverPort) {
      const uint8_t* a = reinterpret_cast<const uint8_t*>(&from);
      LogThrottled(&m_strangerLog,
                   "WARN: media client %d: return-path datagram from %u.%u.%u.%u, not the receiver, dropped (port %u)",
                   m_clientId, a[0], a[1], a[2], a[3], fromPort);
      continue;
    }
    if (got == 0) {
      failed = true;
      break;
    }
    if (m_bytesReceived == 0) LogInfo("Received Initial Packet (TRANSMIT SIDE)");
    // A report is exactly kHelloBytes long, starts with 0xFF and names a nonzero sequence number.
    // Anything else from the receiver still counts as a sign of life.
    if (got == kHelloBytes && datagram[0] == 0xFF && LoadLE32(datagram + 5) != 0) {
      std::memcpy(report, datagram, kHelloBytes);
      haveReport = true;
    }
    // Tested before the bytes are added, so the receiver's first datagram is always answered with
    // a hello.
    if (m_bytesReceived < 10) SendHello();
    m_lastReceive = GetTickCount();
    m_bytesReceived += got;
    fromReceiver = true;
  }
  // Comes before the failure return, so a report read ahead of a socket error still counts.
  if (haveReport) EvaluateReport(report);
  if (failed) return false;
  if (fromReceiver) return true;
  // Nothing from the receiver: strangers' datagrams neither keep the client open nor stop
  // its hellos.
  if (m_bytesReceived > 0 && ElapsedMs(m_lastReceive) <= kReadyAfterReceiveMs) return true;
  if (!m_helloSent || ElapsedMs(m_lastHello) > kHelloIntervalMs) SendHello();
  // Also closes a client whose receiver has never answered, as m_lastReceive starts at
  // construction.
  if (ElapsedMs(m_lastReceive) > kSilenceCloseMs) {
    LogInfo("Safety Timeout Shutting down client");
    Close();
  }
  return false;
}

void CRTSPClient::SlowDown(bool tellServer) {
  if (m_step >= kMaxStep) {
    // At the last step nothing changes: a report stream would write one line each.
    if (tellServer) m_server->OnFrameRateStep();
    LogThrottled(&m_lowestStepLog, "Slowing down frame rate QoS now = %d", m_step);
    return;
  }
  ++m_step;
  if (tellServer) m_server->OnFrameRateStep();
  LogInfo("Slowing down frame rate QoS now = %d", m_step);
}

// The report holds little-endian fields: rate at byte 1, highest sequence at 5, loss at 9, so
// kHelloBytes must be at least 13. After the sequence wraps, a reported number above the next one
// gives a lag of 0, not a huge unsigned value.
void CRTSPClient::EvaluateReport(const uint8_t* report) {
  const uint32_t reportedRate = LoadLE32(report + 1);
  const uint32_t reportedSequence = LoadLE32(report + 5);
  const uint32_t loss = LoadLE32(report + 9);
  const uint32_t next = m_nextSequence;
  const uint32_t lag = next > reportedSequence ? next - reportedSequence : 0;

  uint32_t sendRate = 0;
  const uint32_t elapsed = ElapsedMs(m_lastRateMeasure);
  // Bytes times 8 over milliseconds gives kbit/s: 100000 bytes in 2000 ms is 400. The exchange
  // starts the next window, and a zero interval is skipped to avoid dividing by it.
  if (elapsed > 0) {
    sendRate = static_cast<uint32_t>(static_cast<uint64_t>(m_bytesSent.exchange(0)) * 8 / elapsed);
    m_lastRateMeasure = GetTickCount();
  }
  // Also keeps the division by lag further down from meeting zero.
  if (lag == 0) return;
  if (IsAudioClient()) {
    // A lag of 13 sets 3, which makes WantsAudio drop two frames. A countdown still running is not
    // replaced.
    if (m_skipCountdown == 0 && lag > 10) m_skipCountdown = static_cast<int>(lag - 10);
    return;
  }
  if (m_kind != kKindVideo) return;
  uint32_t fps = 30;
  if (m_maxFrameRate > 0 && static_cast<uint32_t>(m_maxFrameRate) < fps) fps = static_cast<uint32_t>(m_maxFrameRate);
  const uint32_t stepRate = static_cast<uint32_t>(FrameRateOfStep(m_step));
  if (stepRate != 0 && stepRate < fps) fps = stepRate;
  // The tolerated lag is about one second of frames plus five. At step 2 that is 15: a lag of 20
  // gives 133 percent, the moderate branch, and 31 gives 206, the severe one.
  const uint32_t threshold = fps + 5;
  if (lag > threshold || loss > 1) {
    // Stamped even when neither branch below applies, so a mild lag still postpones any speeding
    // up.
    m_lastSlowDown = GetTickCount();
    const uint64_t pct = static_cast<uint64_t>(lag) * 100 / threshold;
    // Bit rate is cut first; the frame rate drops only when the server declines the cut.
    if (pct > 200 || loss > 32) {
      if (m_server->DecreaseBitrate(m_qos, 1000)) {
        LogInfo("-------- Decrease Encoder Bitrate->%u", m_qos.current);
      } else {
        SlowDown(false);
      }
    } else if (pct > 125 || loss > 5) {
      // The moderate cut is what was sent beyond the rate the receiver reported, or 0 if nothing
      // was.
      const uint32_t step = sendRate > reportedRate ? sendRate - reportedRate : 0;
      if (m_server->DecreaseBitrate(m_qos, step)) {
        LogInfo("-------- Decrease Encoder Bitrate->%u", m_qos.current);
      } else {
        SlowDown(true);
      }
    }
    return;
  }
  // Recovery needs a lag well below the threshold: at 35, a lag of 23 gives 152 and passes, 24
  // gives 145 and does not. Frame rate is restored before bit rate, the reverse of slowing down.
  // m_lastSlowDown is not renewed here, so each further good report can take another step.
  if (static_cast<uint64_t>(threshold) * 100 / lag > 150 && loss == 0 && ElapsedMs(m_lastSlowDown) > 3500) {
    if (m_step > 0) {
      --m_step;
      m_server->OnFrameRateStep();
      LogInfo("Speeding up frame rate QoS now = %d", m_step);
    } else if (m_server->IncreaseBitrate(m_qos)) {
      LogInfo("++++++++ Increase Encoder Bitrate->%u", m_qos.current);
    }
  }
}

CAudioClientVAD::CAudioClientVAD(CRTSPServer* server, int clientId, const uint8_t* peerPath, CTURNStream* stream,
                                 int kind, const QoSLimits* qos, uint32_t flags, int width, int height)
    : CRTSPClient(server, clientId, peerPath, stream, kind, qos, flags, width, height) {
  // Mode 3 is the detector's most aggressive setting at rejecting non-speech. If set-up fails, the
  // pointer stays null and frames still go out, with voice 0.
  m_vad = WebRtcVad_Create();
  if (m_vad != nullptr && (WebRtcVad_Init(m_vad) != 0 || WebRtcVad_set_mode(m_vad, 3) != 0)) {
    LogError("ERROR: voice-activity detector did not initialise");
    WebRtcVad_Free(m_vad);
    m_vad = nullptr;
  }
}

CAudioClientVAD::~CAudioClientVAD() {
  if (m_vad != nullptr) WebRtcVad_Free(m_vad);
}

bool CAudioClientVAD::DeliverVoicePacket(const uint8_t* packet, int length) {
  return SendVoicePacket(packet, length, GetPeerPath());
}

int CAudioClientVAD::OnAudioFrame(int source, const int16_t* samples, int count, int rate, int bits) {
  (void)source;
  (void)rate;
  (void)bits;
  const int payloadBytes = count * 2;
  // Each sample takes two bytes and the header 16. A frame refused here leaves the start packet
  // pending for the next one.
  if (samples == nullptr || count < 0 || payloadBytes + 16 > kScratchBytes) {
    LogError("WARN: microphone frame of %d samples does not fit a voice packet; dropped", count);
    return 2;
  }
  int32_t voice = 0;
  if (m_vad != nullptr) {
    // At 16 kHz the detector accepts 160, 320 or 480 samples; other counts give -1. That value is
    // sent in the packet and the audio goes out regardless.
    const int result = WebRtcVad_Process(m_vad, kVADRate, samples, static_cast<size_t>(count));
    voice = result < 0 ? -1 : result;
  }
  if (m_startPending) {
    uint8_t start[16] = {};
    StoreLE32(start, static_cast<uint32_t>(m_clientId));
    StoreLE32(start + 4, kStartPacket);
    // Cleared before delivery, so the start packet is tried once, ahead of the first audio, and
    // not repeated if sending fails.
    m_startPending = false;
    DeliverVoicePacket(start, sizeof start);
  }
  StoreLE32(m_scratch, static_cast<uint32_t>(m_clientId));
  StoreLE32(m_scratch + 4, kAudioPacket);
  StoreLE32(m_scratch + 8, static_cast<uint32_t>(voice));
  StoreLE32(m_scratch + 12, 0);
  std::memcpy(m_scratch + 16, samples, static_cast<size_t>(payloadBytes));
  return DeliverVoicePacket(m_scratch, 16 + payloadBytes) ? 1 : 2;
}

// Takes ownership of the TCP socket, which the destructor closes; it is kept apart from the base
// class's UDP socket.
CMJPGClient::CMJPGClient(CRTSPServer* server, int socket, int clientId, uint32_t flags, int width, int height)
    : CRTSPClient(server, clientId, nullptr, nullptr, kKindVideo, nullptr, flags, width, height),
      m_tcpSocket(socket) {
  LogInfo("CMJPGClient Created OK");
}

CMJPGClient::~CMJPGClient() { CloseSocket(m_tcpSocket); }

int CMJPGClient::PushVideoFrame(const CameraFrameRecord& frame) {
  (void)frame;
  return m_tcpSocket >= 0 ? 1 : 0;
}
