/*
 * Receives camera audio over RTSP, a relay or a plain UDP socket, decodes it and plays it through
 * the media server, and keeps a separate back-channel client for the other direction. Controller
 * messages start and stop both under m_controlLock, while the waiting, network exchanges and
 * decoding run on two thread objects. Joins happen with m_controlLock held, so the thread routines
 * must not take it. Members the receive thread reads without a lock are set before it starts and
 * freed after it is joined; m_sessionLock and m_backLock guard the pointers used from both sides.
 */
#include "rtsp_audio.h"

#include <chrono>
#include <cstring>
#include <string>

#include "audiocodec.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "msgcipher.h"
#include "ktticks.h"
#include "net_socket.h"
#include "rtpheader.h"
#include "rtsp_audio_backchannel.h"
#include "rtsp_server.h"
#include "rtsp_session.h"
#include "rtsp_text.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "turn_stream.h"
#include "wave_audio.h"

namespace {

constexpr uint32_t kLogIntervalMs = 1000;
constexpr int kStreamAddressReport = 1;

// The derived fields must agree with each other: one channel of 16 bits gives 2 bytes per block,
// and 16000 blocks a second give 32000 bytes. RunSession relies on the same 2 bytes per sample
// when it passes a length to PlayAudio.
platform::WaveFormat PlaybackFormat() {
  platform::WaveFormat format;
  format.formatTag = platform::kWaveFormatPCM;
  format.channels = 1;
  format.samplesPerSec = 16000;
  format.avgBytesPerSec = 32000;
  format.blockAlign = 2;
  format.bitsPerSample = 16;
  format.extraSize = 18;
  return format;
}

const char* ContextTrace(int context) {
  switch (context) {
    case CRTSPAudio::kContextRemote:
      return "ctx = REMOTE";
    case CRTSPAudio::kContextRTSP:
      return "ctx = RTSP";
    case CRTSPAudio::kContextRelayed:
      return "ctx = TURN";
    default:
      return "ctx = UNICAST";
  }
}

// The URL as a trace may show it: without "user:password@".
std::string UrlForTrace(const CKTString& url) {
  std::string text = const_cast<CKTString&>(url).GetNarrow();
  const size_t scheme = text.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t pathStart = text.find('/', hostStart);
  const size_t at = text.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
  if (at != std::string::npos && at >= hostStart) text.erase(hostStart, at + 1 - hostStart);
  return text;
}

std::string AddressText(const uint8_t* image) {
  const uint32_t address = STUN_ImageAddress(image);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
                address >> 24, STUN_ImagePort(image));
  return text;
}

bool IsMulticastGroup(uint32_t address) { return (address & 0xF0) == 0xE0; }

// The sender a path record names: its end half, else its first; 0 for none.
uint32_t SenderOf(const uint8_t path[kSTUNPathRecordBytes]) {
  const uint32_t end = STUN_ImageAddress(path + kSTUNAddrImageBytes);
  return end != 0 ? end : STUN_ImageAddress(path);
}

// Zero in `last` means nothing was logged yet, which is why a tick count of 0 is stored as 1. The
// unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it gives
// 512 ms.
bool ShouldLog(uint32_t* last) {
  const uint32_t now = GetTickCount();
  if (*last != 0 && now - *last < kLogIntervalMs) return false;
  *last = now == 0 ? 1 : now;
  return true;
}

}  // namespace

CRTSPAudio::CRTSPAudio(CRTSPServer* server, std::function<void(int)> setVolume)
    : m_server(server), m_setVolume(std::move(setVolume)) {}

CRTSPAudio::~CRTSPAudio() { Stop(); }

CRTSPServer* CRTSPAudio::Server() const { return m_server != nullptr ? m_server : g_pRTSPServer; }

// A cipher set on this object wins over the one of the global controller session. The answer is
// null when there is neither, and it goes to the profile reader as it is.
CMsgCipher* CRTSPAudio::Cipher() const {
  if (m_cipher != nullptr) return m_cipher;
  CKTServer* session = GetGlobalServer();
  return session != nullptr ? session->GetCipher() : nullptr;
}

bool CRTSPAudio::HasBackChannel() {
  std::lock_guard<std::mutex> lock(m_backLock);
  return m_backChannel != nullptr;
}

bool CRTSPAudio::IsBackChannelAttached() {
  std::lock_guard<std::mutex> lock(m_backLock);
  return m_backAttached;
}

uint32_t CRTSPAudio::GetBackChannelSSRC() {
  std::lock_guard<std::mutex> lock(m_backLock);
  return m_backChannel != nullptr ? m_backChannel->GetSSRC() : 0;
}

// ---- controller messages

void CRTSPAudio::HandleMessage(CKTMSG* message) {
  if (message == nullptr) return;
  const uint16_t code = message->GetCode();
  if (code == kCodeBackChannel) {
    HandleBackChannel(message);
    return;
  }
  if (code != kCodeAudioStream && code != kCodeRelayedAudioStream) {
    LogError("WARN: RTSPAudio: message %u is none of its own; dropped", code);
    return;
  }
  int32_t mode = 0;
  if (!message->ReadI32(mode)) {
    LogError("WARN: RTSPAudio: message %u without its mode; dropped", code);
    return;
  }
  if (mode == 0) {
    // Mode 0 ends the receive side only; the back-channel has its own message and keeps running.
    // Stop is the call that ends both.
    std::lock_guard<std::mutex> lock(m_controlLock);
    LogInfo("RTSP Audio Stop Debug State = %d", m_debugState.load());
    StopReceiving(true);
    return;
  }
  if (mode != 1 && mode != 2) return;
  StartStream(message, code == kCodeRelayedAudioStream);
}

void CRTSPAudio::StartStream(CKTMSG* message, bool relayed) {
  // The whole body is read before anything running is touched: a message cut short leaves
  // the stream that plays as it is.
  auto profile = std::make_unique<CRTSPProfile>();
  ReceiveFields fields;
  CTURNStream* stream = nullptr;
  // From success on, this function holds the reference to the relayed stream: it either releases
  // it on refusal or passes it to m_relayed, which StopReceiving releases.
  if (!ReadStart(message, relayed, Cipher(), profile.get(), &fields, &stream)) return;
  if (relayed) {
    // Only relays of the lists (or the controller itself) carry a stream: a controller
    // message must not make the panel connect anywhere.
    CKTServer* session = GetGlobalServer();
    const uint32_t controllerAddress = session != nullptr ? session->GetLastAddress().address : 0;
    if (!TURN_IsTrustedRelayHost(stream->GetHost(), controllerAddress)) {
      LogError("WARN: RTSPAudio: relayed stream names a host outside the relay lists; refused");
      stream->Release();
      return;
    }
  }

  std::lock_guard<std::mutex> lock(m_controlLock);
  LogInfo("RTSP Audio Start");
  // Must come before the assignments below, because it clears the profile, relay, context and path
  // members as well as joining the old thread. Called after them, it would wipe the new stream's
  // settings.
  StopReceiving(true);
  m_profile = std::move(profile);
  m_relayed = stream;
  m_context = fields.context;
  m_streamId = fields.streamId;
  m_volume.store(fields.volume);
  std::memcpy(m_pathB, fields.pathB, sizeof m_pathB);
  if (!relayed) LogInfo("Begin Audio Stream From %s", AddressText(m_pathB).c_str());
  LogInfo("%s", ContextTrace(m_context));
  if (m_context == kContextRemote) {
    // The sender's path comes later (20300 sub-code 3), after our mapped address went out.
    m_awaitingRemote.store(true);
    // Set before the thread starts, since RunMappedSocket tests it ahead of its first attempt and
    // would otherwise give up at once.
    m_running.store(true);
    m_thread.Start(MappedSocketThreadProc, this, 0, "RTSPAudio STUN Init");
    m_threadStarted.store(true);
    return;
  }
  // The remaining contexts listen on a UDP port of this machine without an RTSP exchange. The
  // socket is opened here, before the thread exists, so the thread can use m_socket without a
  // lock.
  if (m_context != kContextRTSP && m_context != kContextRelayed) OpenLocalSocket(fields);
  StartThread();
}

// Both message kinds begin with the profile and then differ: a relayed one carries the stream
// description, id and volume, with the context set here instead of read. `stream` is non-null only
// after a successful relayed read, and the caller then owns that reference; on failure it is
// released here.
bool CRTSPAudio::ReadStart(CKTMSG* message, bool relayed, CMsgCipher* cipher, CRTSPProfile* profile,
                           ReceiveFields* fields, CTURNStream** stream) {
  *stream = nullptr;
  if (!profile->Read(*message, 0, cipher)) {
    LogError("WARN: RTSPAudio: stream profile cut short; start dropped");
    return false;
  }
  if (relayed) {
    auto* relayedStream = new CTURNStream();
    if (!relayedStream->ReadFromMessage(message) || !message->ReadI32(fields->streamId) ||
        !message->ReadI32(fields->volume)) {
      LogError("WARN: RTSPAudio: relayed-stream description cut short; start dropped");
      relayedStream->Release();
      return false;
    }
    fields->context = kContextRelayed;
    *stream = relayedStream;
    return true;
  }
  if (!message->ReadI32(fields->context) || !message->ReadI32(fields->streamId) ||
      !message->ReadI32(fields->localPort) || !message->ReadBytesPadded(fields->pathB, kSTUNPathRecordBytes) ||
      !message->ReadBytesPadded(fields->group, 4) || !message->ReadBytesPadded(fields->interfaceAddress, 4) ||
      !message->ReadI32(fields->volume)) {
    LogError("WARN: RTSPAudio: receive fields cut short; start dropped");
    return false;
  }
  return true;
}

void CRTSPAudio::OpenLocalSocket(const ReceiveFields& fields) {
  m_socket = CreateUDPSocket(fields.localPort, false, true);
  if (m_socket < 0) {
    // The stream still starts: it receives nothing, as the controller expects of a port
    // another program holds.
    LogError("Error Initializing STUN Socket, cannot bind");
    return;
  }
  LogInfo("Audio Receiver Listening on %d", fields.localPort);
  if (fields.context != kContextMulticast) return;
  uint32_t group = 0;
  uint32_t interfaceAddress = 0;
  std::memcpy(&group, fields.group, 4);
  std::memcpy(&interfaceAddress, fields.interfaceAddress, 4);
  if (!IsMulticastGroup(group)) {
    LogError("Error Binding MCAST Socket, cannot bind: %u.%u.%u.%u is no multicast group", group & 0xFF,
             (group >> 8) & 0xFF, (group >> 16) & 0xFF, group >> 24);
    return;
  }
  // A refused join is only logged. The socket stays open and bound, and the receive thread still
  // starts on it.
  if (!platform::JoinMulticastIPv4(m_socket, group, interfaceAddress)) {
    LogError("Error Binding MCAST Socket, cannot bind");
  }
}

void CRTSPAudio::StartThread() {
  LogInfo("Starting RTSP Stream from %s", m_profile ? UrlForTrace(m_profile->m_url).c_str() : "");
  m_running.store(true);
  m_thread.Start(ReceiveThreadProc, this, 0, "RTSPAudio");
  m_threadStarted.store(true);
}

// Second half of a remote start: StartStream launched the mapped-socket routine, which reports our
// address, and this call brings the sender's path in answer. The path is read before the lock is
// taken, so a short message changes nothing.
void CRTSPAudio::Start(int subCode, CKTMSG* message) {
  if (subCode != 3 || message == nullptr) return;
  uint8_t pathB[kSTUNPathRecordBytes];
  if (!message->ReadBytesPadded(pathB, kSTUNPathRecordBytes)) {
    LogError("WARN: RTSPAudio: remote sender's path cut short; dropped");
    return;
  }
  std::lock_guard<std::mutex> lock(m_controlLock);
  if (!m_awaitingRemote.load() || m_context != kContextRemote || !m_profile) {
    LogError("WARN: RTSPAudio: remote sender's path without a remote stream started; dropped");
    return;
  }
  // The mapped-socket routine runs on the same thread object: it ends first.
  m_thread.StopAndJoin();
  m_threadStarted.store(false);
  // Can be judged only after the join: RunMappedSocket writes m_socket on its own thread and
  // leaves it at -1 when all its attempts failed.
  if (m_socket < 0) {
    LogError("WARN: RTSPAudio: no mapped socket for the remote stream; not started");
    return;
  }
  m_awaitingRemote.store(false);
  std::memcpy(m_pathB, pathB, sizeof m_pathB);
  StartThread();
}

void CRTSPAudio::Stop() {
  std::lock_guard<std::mutex> lock(m_controlLock);
  StopReceiving(true);
  StopBackChannel();
}

// The caller holds m_controlLock. Clearing m_running comes first, because each wait woken
// afterwards looks at that flag to decide whether to end.
void CRTSPAudio::StopReceiving(bool releaseResources) {
  m_running.store(false);
  m_awaitingRemote.store(false);
  m_wake.Signal();
  {
    // The empty locked block closes a gap in BackoffWait: a thread that saw m_running still true
    // holds this lock until it really waits. Taking the lock once means the notify below cannot
    // fall between its test and its wait and be lost.
    std::lock_guard<std::mutex> backoff(m_backoffLock);
  }
  m_backoffWake.notify_all();
  if (m_threadStarted.load()) {
    // A thread between packets ends by itself (with its TEARDOWN) within a receive wait;
    // one inside a set-up exchange is cancelled. Then a full join: nothing below is freed
    // under a running thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (m_thread.IsRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
      // RunSession needs this lock to clear m_session before its session is destroyed, so the
      // object cannot vanish while Cancel runs on it.
      std::lock_guard<std::mutex> session(m_sessionLock);
      if (m_session != nullptr) m_session->Cancel();
    }
    m_thread.StopAndJoin();
    m_threadStarted.store(false);
  }
  // A stop signal left pending would make the next stream's waits in ReceiveLocal return early. It
  // is drained after the join, when the old thread no longer needs it.
  m_wake.Drain();
  if (!releaseResources) return;
  CloseSocket(m_socket);
  m_socket = -1;
  if (m_relayed != nullptr) {
    m_relayed->Release();
    m_relayed = nullptr;
  }
  m_profile.reset();
  m_context = 0;
  m_streamId = 0;
  std::memset(m_pathA, 0, sizeof m_pathA);
  std::memset(m_pathB, 0, sizeof m_pathB);
}

// ---- threads

uint32_t CRTSPAudio::ReceiveThreadProc(void* self) {
  static_cast<CRTSPAudio*>(self)->RunReceive();
  return 0;
}

uint32_t CRTSPAudio::MappedSocketThreadProc(void* self) {
  static_cast<CRTSPAudio*>(self)->RunMappedSocket();
  return 0;
}

uint32_t CRTSPAudio::BackChannelThreadProc(void* self) {
  static_cast<CRTSPAudio*>(self)->RunBackChannelInit();
  return 0;
}

void CRTSPAudio::RunMappedSocket() {
  int socket = -1;
  uint8_t path[kSTUNPathRecordBytes] = {};
  // Each pass is a fresh attempt, and a stop is noticed between attempts, not inside one.
  for (int attempt = 0; attempt < kMappedAttempts && socket < 0 && m_running.load(); ++attempt) {
    socket = STUN_CreateMappedSocket(path);
  }
  if (socket < 0) {
    LogError("RTSPAudio: no mapped UDP socket after %d attempts", kMappedAttempts);
    return;
  }
  // A stop may arrive during the attempt that succeeded. The socket is not in m_socket yet, so
  // StopReceiving would not close it and it has to be closed here.
  if (!m_running.load()) {
    CloseSocket(socket);
    return;
  }
  // The controller lock keeps Start from reading these until this thread is joined.
  m_socket = socket;
  // Kept as well as reported: RunSession later puts this record into the session as pathA, next to
  // the sender's pathB that Start stores.
  std::memcpy(m_pathA, path, sizeof m_pathA);
  CKTMSG report(0, kCodeStreamAddress, 0, 0);
  report.WriteI32(0);
  report.WriteI32(0);
  report.WriteI32(kStreamAddressReport);
  report.WriteI32(m_streamId);
  report.WriteBytesPadded(m_pathA, kSTUNPathRecordBytes);
  CKTServer* session = GetGlobalServer();
  if (session != nullptr) session->Send(&report);
}

// Answers true when the stream is being stopped and false when the full time passed. The predicate
// makes a spurious wake-up go back to waiting.
bool CRTSPAudio::BackoffWait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(m_backoffLock);
  m_backoffWake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !m_running.load(); });
  return !m_running.load();
}

// Each pass is one complete session. A failed set-up waits, and the wait doubles up to
// kMaxBackoffMs; a session that ended in silence is restarted without a wait, as the silence limit
// already spaced it. Only a session that delivered a packet resets the wait, so one that was set
// up but stayed quiet leaves it where it was.
void CRTSPAudio::RunReceive() {
  if (!m_profile) {
    LogError("RTSPAudio Error no profile");
    return;
  }
  uint32_t backoff = kFirstBackoffMs;
  while (m_running.load()) {
    bool gotPacket = false;
    const bool ran = RunSession(&gotPacket);
    if (!m_running.load()) break;
    if (gotPacket) backoff = kFirstBackoffMs;
    if (ran) continue;
    // A camera that refuses or is away is asked again, but not in a tight loop.
    if (BackoffWait(backoff)) break;
    backoff = backoff * 2 > kMaxBackoffMs ? kMaxBackoffMs : backoff * 2;
  }
  m_debugState.store(kDebugFinished);
  LogInfo("RTSP Audio Thread Complete");
}

// False means the stream could not be set up and the caller should back off. True means the
// receive loop ran, whether a stop or silence ended it; the caller tells these apart by m_running.
bool CRTSPAudio::RunSession(bool* gotPacket) {
  m_sessions.fetch_add(1);
  m_debugState.store(kDebugWaiting);
  const bool localUdp =
      m_context != kContextRemote && m_context != kContextRTSP && m_context != kContextRelayed;
  std::unique_ptr<CRTSP> session;
  if (!localUdp) {
    if (m_relayed != nullptr && !m_relayed->Init()) {
      LogError("RTSPAudio: relayed stream did not open");
      return false;
    }
    RTSPSessionRecord record;
    record.baseUrl = m_profile->m_url;
    record.setupUrl = m_profile->m_setupUrl;
    record.transport = m_profile->m_transport;
    record.user = m_profile->m_user;
    record.password = m_profile->m_password;
    record.relaySocket = m_context == kContextRemote ? m_socket : kInvalidSocket;
    std::memcpy(record.pathA, m_pathA, sizeof m_pathA);
    std::memcpy(record.pathB, m_pathB, sizeof m_pathB);
    record.relayedStream = m_context == kContextRelayed ? m_relayed : nullptr;
    {
      std::lock_guard<std::mutex> lock(m_sessionLock);
      // Tested under the lock that StopReceiving takes to cancel, after it has cleared m_running.
      // So either the flag is already seen false here, or the session is published in m_session in
      // time for Cancel to find it.
      if (!m_running.load()) return false;
      session = std::make_unique<CRTSP>(record);
      m_session = session.get();
    }
    // The steps run in this order and the first failure skips the rest. They run without
    // m_sessionLock, so that StopReceiving can take it and cancel an exchange in progress.
    const bool ready = session->IsOpen() && session->Options() && session->Describe() &&
                       session->CreateRTPSockets(*m_profile, 0) && session->SetupAndPlay();
    if (!ready) {
      // Withdraws the pointer before `session` goes out of scope and deletes the object it points
      // to.
      std::lock_guard<std::mutex> lock(m_sessionLock);
      m_session = nullptr;
      return false;
    }
  }

  std::unique_ptr<CAudioDecoder> decoder(CreateAudioDecoder(m_profile->m_codecKind));
  // The loop still runs without a decoder: packets are received and counted, which keeps the
  // silence limit from restarting the session over and over.
  if (!decoder) LogError("RTSPAudio: no decoder for codec kind %d; nothing will play", m_profile->m_codecKind);
  auto packet = std::make_unique<uint8_t[]>(kPacketBytes);
  auto accumulator = std::make_unique<int16_t[]>(kAccumulatorSamples);
  int fill = 0;
  int playVolume = -1;
  // Taking the value leaves -1 behind, so a start message's volume is applied once and later
  // reconnects do not override a level set since. A failed set-up returns before this point and
  // leaves the volume for the next attempt.
  const int volume = m_volume.exchange(-1);
  if (volume >= 0) {
    if (m_setVolume) m_setVolume(volume);
    playVolume = volume;
  }
  CRTSPServer* server = Server();
  bool playbackStarted = false;
  uint32_t lastPacket = GetTickCount();
  bool stopped = false;
  while (true) {
    if (!m_running.load()) {
      stopped = true;
      break;
    }
    if (!playbackStarted && server != nullptr) {
      server->StartPlayback(PlaybackFormat(), playVolume);
      playbackStarted = true;
    }
    m_debugState.store(kDebugWaiting);
    const int got = session ? session->ReceivePacket(packet.get(), kPacketBytes, kReceiveWaitMs)
                            : ReceiveLocal(packet.get(), kPacketBytes, kReceiveWaitMs);
    if (got > 0) {
      lastPacket = GetTickCount();
      *gotPacket = true;
      m_debugState.store(kDebugReceived);
      const uint8_t* payload = nullptr;
      int payloadLength = 0;
      if (!PayloadOf(packet.get(), got, &payload, &payloadLength)) continue;
      m_packets.fetch_add(1);
      if (!decoder || payloadLength <= 0) continue;
      m_debugState.store(kDebugDecoding);
      // `fill` is below kPlaySamples here, because reaching that mark plays and empties the
      // buffer. The decoder appends behind it and gets no more room than the buffer has left, nor
      // more than kMaxDecodeSamples.
      int room = kAccumulatorSamples - fill;
      if (room > kMaxDecodeSamples) room = kMaxDecodeSamples;
      const int decoded = decoder->Decode(payload, payloadLength, accumulator.get() + fill, room);
      if (decoded < 1) continue;
      fill += decoded;
      if (fill >= kPlaySamples) {
        m_debugState.store(kDebugPlaying);
        // PlayAudio gets bytes, not samples: 320 samples of 16 bits are 640 bytes, which is 20 ms
        // at 16 kHz. All gathered samples go out together, including those beyond kPlaySamples.
        if (server != nullptr) server->PlayAudio(accumulator.get(), fill * 2);
        fill = 0;
        m_debugState.store(kDebugPlayed);
      }
      continue;
    }
    // Reached only when the wait brought no packet, since the branch above always continues.
    // Samples gathered below kPlaySamples are dropped when the session ends here.
    if (ElapsedMs(lastPacket) > kSilenceMs) {
      // No TEARDOWN: a camera that went quiet may no longer answer; a fresh session follows.
      if (server != nullptr) server->StopPlayback();
      LogInfo("Audio Read Timeout Failed");
      m_debugState.store(kDebugTimedOut);
      break;
    }
  }
  if (stopped) {
    m_debugState.store(kDebugTearingDown);
    if (session) session->Teardown();
    m_debugState.store(kDebugStoppingPlayback);
    if (server != nullptr) server->StopPlayback();
  }
  // The lock is declared after `session`, so it is released first and the session is destroyed
  // afterwards, when m_session no longer names it.
  std::lock_guard<std::mutex> lock(m_sessionLock);
  m_session = nullptr;
  return true;
}

// Answers a byte count, or 0 for a timeout, a wake-up, a receive error or a dropped datagram
// alike. The caller then looks at m_running and the silence limit, so no case needs a code of its
// own.
int CRTSPAudio::ReceiveLocal(uint8_t* buffer, int size, int timeoutMs) {
  if (m_socket < 0) {
    // Without a socket the wait on the wake signal takes the place of the receive wait. It keeps
    // the loop from spinning and still lets a stop end it early.
    m_wake.WaitSignal(timeoutMs);
    return 0;
  }
  if (WaitReadable2(m_socket, m_wake.GetReadSocket(), timeoutMs) != m_socket) return 0;
  uint32_t address = 0;
  uint16_t port = 0;
  const int64_t got = ReceiveFromIPv4(m_socket, buffer, static_cast<size_t>(size), &address, &port);
  if (got <= 0) return 0;
  // A named sender is the only one heard; the port is not compared, since a NAT on the way
  // may map it.
  const uint32_t sender = SenderOf(m_pathB);
  // A path record without an address gives 0, and then datagrams from any sender are accepted.
  if (sender != 0 && address != sender) {
    const uint32_t count = m_foreign.fetch_add(1) + 1;
    if (ShouldLog(&m_lastForeignLog)) {
      LogError("WARN: RTSPAudio: datagram from another sender than the stream's dropped (%u so far)", count);
    }
    return 0;
  }
  return static_cast<int>(got);
}

bool CRTSPAudio::ReadPayload(const uint8_t* packet, int length, const uint8_t** payload, int* payloadLength) {
  RTPHeader header;
  // The fixed RTP header alone is 12 bytes, so a datagram needs at least 13 to carry any payload.
  // On false the output values are left as they were.
  if (length <= 12 || ReadRTPHeader(packet, length, &header) != kRTPHeaderOk) return false;
  *payload = packet + header.payloadOffset;
  *payloadLength = header.payloadLength;
  return true;
}

bool CRTSPAudio::PayloadOf(const uint8_t* packet, int length, const uint8_t** payload, int* payloadLength) {
  if (ReadPayload(packet, length, payload, payloadLength)) return true;
  const uint32_t count = m_refused.fetch_add(1) + 1;
  if (ShouldLog(&m_lastRefusedLog)) {
    LogError("WARN: RTSPAudio: %d-byte datagram is no RTP audio packet; dropped (%u so far)", length, count);
  }
  return false;
}

// ---- back-channel

void CRTSPAudio::HandleBackChannel(CKTMSG* message) {
  int32_t mode = 0;
  if (!message->ReadI32(mode)) {
    LogError("WARN: RTSPAudio: back-channel message without its mode; dropped");
    return;
  }
  if (mode != 1) {
    std::lock_guard<std::mutex> lock(m_controlLock);
    StopBackChannel();
    return;
  }
  CRTSPProfile profile;
  // Read into a local before the lock and the stop below, so a message cut short leaves a running
  // back-channel untouched.
  if (!profile.Read(*message, 0, Cipher())) {
    LogError("WARN: RTSPAudio: back-channel profile cut short; dropped");
    return;
  }
  std::lock_guard<std::mutex> lock(m_controlLock);
  StopBackChannel();
  {
    // m_backLock is held for the swap because the query methods read these members from other
    // threads. The raw pointer is owned here: it is deleted by RunBackChannelInit when set-up
    // fails, otherwise by StopBackChannel.
    std::lock_guard<std::mutex> back(m_backLock);
    m_backChannel = new CRTSPAudioBackchannel(Server(), profile);
    m_backAttached = false;
  }
  m_backThread.Start(BackChannelThreadProc, this, 0, "BackChannelInit");
  m_backThreadStarted.store(true);
}

void CRTSPAudio::RunBackChannelInit() {
  CRTSPAudioBackchannel* client = nullptr;
  {
    // The lock covers only the copy of the pointer. Holding it through Init would block the
    // queries, and StopBackChannel could not reach Cancel to cut the exchanges short.
    std::lock_guard<std::mutex> back(m_backLock);
    client = m_backChannel;
  }
  if (client == nullptr) return;
  // The client stays while this runs: only StopBackChannel deletes it, after joining here.
  const bool ready = client->Init();
  std::lock_guard<std::mutex> back(m_backLock);
  if (!ready) {
    LogError("BackChannel Init failed; going on without back-channel");
    delete m_backChannel;
    m_backChannel = nullptr;
    return;
  }
  CRTSPServer* server = Server();
  // When the server is absent or refuses the client, the object is kept: HasBackChannel then
  // answers true and IsBackChannelAttached false until StopBackChannel removes it.
  m_backAttached = server != nullptr && server->AttachAudioClient(client);
  if (!m_backAttached) LogError("BackChannel could not join the media server");
}

void CRTSPAudio::StopBackChannel() {
  {
    // A set-up still in its exchanges is cut short; a set-up done keeps its session for
    // the TEARDOWN below.
    std::lock_guard<std::mutex> back(m_backLock);
    if (m_backChannel != nullptr && m_backThread.IsRunning()) m_backChannel->Cancel();
  }
  // The join runs with m_backLock released, because RunBackChannelInit takes that lock after Init;
  // holding it here would deadlock. The caller's m_controlLock keeps a new set-up from starting in
  // between.
  if (m_backThreadStarted.load()) {
    m_backThread.StopAndJoin();
    m_backThreadStarted.store(false);
  }
  std::lock_guard<std::mutex> back(m_backLock);
  // Null here means there never was a client, or that the set-up failed and its thread already
  // deleted it.
  if (m_backChannel == nullptr) return;
  CRTSPServer* server = Server();
  // The detach waits for a microphone frame in flight (the server's client lock).
  if (m_backAttached && server != nullptr) server->DetachAudioClient(m_backChannel);
  // Detaching comes before this, so the server no longer uses the client while its session is torn
  // down and the object deleted.
  m_backChannel->Teardown();
  delete m_backChannel;
  m_backChannel = nullptr;
  m_backAttached = false;
}
