/*
 * Plays a live camera stream in a view. Controller messages fill a stream profile,
 * UpdateVisibleState decides whether the playback thread may run, and that thread opens an RTSP
 * session, decodes MJPEG, H.264, H.265 or VP8 and leaves the picture in a render object that Draw
 * uploads and shows. The threads meet through atomic flags and small locks: m_objectLock for the
 * render objects and the decoder, m_sessionLock for the session pointer that a stop cancels,
 * m_textLock for the statistics text. The profile is read by the thread without a lock, so it is
 * replaced only after StopPlayback has joined. A failed or silent run is repeated after a growing
 * pause. An optional STUN thread prepares the UDP socket beforehand.
 */
#include "surf_rtsp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "graphstore.h"
#include "h264_sps.h"
#include "h264decoder.h"
#include "isqrt.h"
#include "h264depacketizer.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "mjpegframes.h"
#include "msgcipher.h"
#include "render_object.h"
#include "render_pass.h"
#include "rtsp_profile.h"
#include "rtsp_session.h"
#include "surf_animation.h"
#include "surf_factory.h"
#include "surf_text.h"
#include "turbojpeg_decoder.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "turn_stream.h"
#include "video_metadata.h"
#include "videocodec.h"
#include "vpxbuffer.h"
#include "yuv.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

namespace {

constexpr int kCodeZoomEvent = 20185;
constexpr int kCodeActive = 20217;
constexpr int kCodeRate = 20218;
constexpr int kCodeSize = 20221;
constexpr int kCodeStreamAddress = 20300;
constexpr int kStunAttempts = 5;
constexpr int kConsumerKey = 0x7FFF;

// Bounds in milliseconds of the pause between runs, shared by all views and read by their playback
// threads. With 500 and 30000, a stream that gives no picture pauses 500, 1000, 2000, 4000, 8000,
// 16000 and then 30000 ms each time.
std::atomic<uint32_t> g_retryFirstMs{500};
std::atomic<uint32_t> g_retryMaxMs{30000};

CSurf* MakeCamera(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new CSurfRTSP(parent, id, r0, r1, code);
}

// The unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
// present tick of 0x10 give 32.
uint32_t Since(uint32_t start) { return GetTickCount() - start; }

// Returns string literals, so the pointer kept in m_formatName stays valid while other functions
// read it.
const char* FormatName(int kind) {
  switch (kind) {
    case kVideoCodecMJPEG: return "MJPEG";
    case kVideoCodecH264: return "H.264";
    case kVideoCodecVP8: return "VP8";
    case kVideoCodecH265: return "H.265";
    default: return "UNKNOWN";
  }
}

}  // namespace

// State shared by a view and its STUN thread, each holding a shared_ptr to it. The lock guards the
// fields and is also held while the thread calls back into the view, so a destructor that wants to
// clear the view pointer waits for that call to end.
struct CSurfRTSP::StunRecord {
  std::mutex lock;
  CSurfRTSP* view = nullptr;  // null once the view is destroyed
  bool running = false;
  int socket = -1;  // the view's socket when the thread started
};

// Threads already running follow a change: the maximum is read at each doubling, the first value
// when a loop begins and after a run that gave pictures.
void CSurfRTSP::SetRetryLimits(uint32_t firstMs, uint32_t maxMs) {
  g_retryFirstMs = firstMs;
  g_retryMaxMs = maxMs;
}

CSurfRTSP::CSurfRTSP(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                     int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  const uint32_t now = GetTickCount();
  m_framesStart = now;
  m_bytesStart = now;
  LogInfo("Calling KHRINIT()...");
  // The platform offers no external images: the render object is always a CYUVDIB.
  LogInfo("Calling KHRINIT Done() success  = %d...", 0);
  // A consumer found among the ancestors is attached at once. UpdateVisibleState then counts the
  // view as visible even when it cannot be touched.
  void* consumer = parent != nullptr ? parent->QueryAncestor(kConsumerKey, 0) : nullptr;
  if (consumer != nullptr) SetVideoSource(consumer);
  m_metaData = std::make_unique<CVideoMetaData>();
}

// The consumer is let go first and the playback thread joined next, because that thread uses the
// decoder, the session's socket and the relayed stream released further down.
CSurfRTSP::~CSurfRTSP() {
  SetVideoSource(nullptr);
  StopPlayback();
  m_flags = 0;
  // A STUN thread still asking the relays finds the view gone and closes its late socket.
  if (m_stun != nullptr) {
    // Once the view pointer is null no mapped socket can arrive any more. m_socket is therefore
    // emptied after this point, which also catches a socket stored just before.
    std::lock_guard<std::mutex> lock(m_stun->lock);
    m_stun->view = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    QueueOrReleaseRenderObject(m_pRenderObject);
    m_pRenderObject = nullptr;
    QueueOrReleaseRenderObject(m_pBorrowed);
    m_pBorrowed = nullptr;
    QueueOrDeleteVideoDecoder(m_pDecoder);
    m_pDecoder = nullptr;
  }
  // The exchange gives the descriptor to exactly one taker, so two threads cannot both close it.
  const int socket = m_socket.exchange(-1);
  if (socket != -1) CloseSocket(socket);
  if (m_pRelayed != nullptr) m_pRelayed->Release();
}

// ---------------------------------------------------------------- zoom mapping

int64_t CSurfRTSP::ZoomFromController(int v) {
  // The controller's scale is quadratic and 1000 means unmagnified on both sides. A value of 4000
  // gives d = 3000, and 9000000 / 9000 + 1000 = 2000, twice the size. The answer -1 marks a
  // refused value, and callers test for it.
  const int64_t d = int64_t{v} - 1000;
  // The square must fit the 32-bit arithmetic the controller's scale was made for.
  if (d < -65535 || d > 65535) return -1;
  // The largest square let through is 65535 * 65535 = 4294836225, just below 2^32, so the cast
  // loses nothing.
  const uint32_t square = static_cast<uint32_t>(d * d);
  return square / 9000u + 1000u;
}

// Inverse of ZoomFromController: 2000 gives 9000 * 2000 - 9000000 = 9000000, whose root 3000 plus
// 1000 is 4000. Both directions round, so a round trip can miss slightly: 2000 becomes 1111 inside
// and comes back as 1999.
int CSurfRTSP::ZoomToController(int z) {
  const int64_t inside = int64_t{9000} * z - 9000000;
  if (inside <= 0) return 1000;
  return static_cast<int>(ISqrt64(inside) + 1000);
}

// Hands the stored values on as they stand, without clamping them or asking for a redraw; the
// caller does the latter.
void CSurfRTSP::ApplyZoomPan() {
  std::lock_guard<std::mutex> lock(m_objectLock);
  if (m_pRenderObject != nullptr) m_pRenderObject->SetZoomPan(m_zoom, m_panX, m_panY);
}

void CSurfRTSP::ClampAndApplyZoomPan() {
  // The lower bound also keeps the division below away from zero and d from going negative, which
  // std::clamp would not accept as a range.
  if (m_zoom < 1000) m_zoom = 1000;
  // Half of the hidden part in thousandths, so the visible window cannot leave the picture. Zoom
  // 2000 shows 500 of 1000, d is 250 and each pan stays within 250 to 750; at zoom 1000 d is 0 and
  // both pans are held at 500.
  const int d = (1000 - 1000000 / m_zoom) / 2;
  m_panX = std::clamp(m_panX, 500 - d, 500 + d);
  m_panY = std::clamp(m_panY, 500 - d, 500 + d);
  bool has = false;
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_pRenderObject != nullptr) {
      m_pRenderObject->SetZoomPan(m_zoom, m_panX, m_panY);
      has = true;
    }
  }
  if (has) Invalidate();
}

// ---------------------------------------------------------------- configuration

void CSurfRTSP::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  // 1.
  const int borrowId = msg->ReadI32();
  // Nothing has been touched yet, so a message that fails here leaves a running stream as it is.
  if (msg->HasError()) return;
  if (borrowId != 0 && g_pMainWnd != nullptr) {
    CSurf* other = g_pMainWnd->FindSurfById(borrowId);
    if (other != nullptr && other != this) {
      CRenderObject* object = other->GetRenderObject();
      // GetRenderObject adds no reference, and m_pBorrowed is released later: when another is
      // borrowed, once this view has drawn its own picture, or in the destructor. The reference
      // taken here balances that release.
      if (object != nullptr) object->AddRef();
      std::lock_guard<std::mutex> lock(m_objectLock);
      QueueOrReleaseRenderObject(m_pBorrowed);
      m_pBorrowed = object;
    }
  }
  // 2.
  const bool configuredBefore = HasFlag(RTSPFlag::kConfigured);
  if (configuredBefore) SetActive(0);
  // The join has to come before the reset: the playback thread reads m_profile without a lock and
  // would be left with a freed object.
  StopPlayback();
  m_profile.reset();
  // 3.
  const int mode = msg->ReadU8();
  if (msg->HasError()) return;
  // Mode 0 describes no stream. The view counts as configured, but the missing profile keeps
  // UpdateVisibleState from starting a thread.
  if (mode == 0) {
    SetFlag(RTSPFlag::kConfigured);
    return;
  }
  // 4.
  CKTServer* server = GetGlobalServer();
  // The profile is built in a local and moved to m_profile only when the rest of the message has
  // been accepted. An early return below therefore leaves m_profile null, and playback cannot
  // start.
  auto profile = std::make_unique<CRTSPProfile>();
  if (!profile->Read(*msg, 0, server != nullptr ? server->GetCipher() : nullptr)) {
    LogError("RTSP %d: stream profile unreadable, view stays unconfigured", m_id);
    return;
  }
  // 5.
  if (mode == 2 || mode == 3) {
    // Minimum crops in the order left, right, top, bottom. All four are read before any is copied,
    // so a short message keeps the earlier set.
    int crop[4];
    for (int& c : crop) c = msg->ReadU8();
    if (msg->HasError()) return;
    std::copy(crop, crop + 4, m_cropMin);
  }
  // 6. A relayed stream goes only to a host the installation trusts.
  if (mode == 3) {
    // The stream is reference counted: each path below either releases the new object or hands it
    // to m_pRelayed. When the description matches the stream already held, the old object stays.
    CTURNStream* stream = new CTURNStream();
    if (!stream->ReadFromMessage(msg)) {
      LogError("RTSP %d: relayed-stream description unreadable", m_id);
      stream->Release();
      return;
    }
    const uint32_t controller = server != nullptr ? server->GetLastAddress().address : 0;
    if (!TURN_IsTrustedRelayHost(stream->GetHost(), controller)) {
      LogError("RTSP %d: relayed stream to unlisted host %s refused", m_id, stream->GetHost());
      stream->Release();
      return;
    }
    if (m_pRelayed != nullptr && m_pRelayed->Matches(*stream)) {
      stream->Release();
    } else {
      if (m_pRelayed != nullptr) m_pRelayed->Release();
      m_pRelayed = stream;
    }
  }
  m_profile = std::move(profile);
  // 8.
  if (m_pRelayed == nullptr && (m_style & RTSPStyle::kStun) != 0) StartStunThread();
  // 9. Fixed-port mode: a socket on 9500 plus the style's signed top byte.
  if ((m_style & RTSPStyle::kFixedPort) != 0) {
    // The old socket is closed before the new one is made because it may hold the very port that
    // is about to be bound.
    const int old = m_socket.exchange(-1);
    if (old != -1) CloseSocket(old);
    // The cast to a signed type makes the shift carry the sign, so the top byte counts from -128
    // to 127: 0x05 adds 5 to the base and 0xFF subtracts 1.
    const int port = kFixedPortBase + (static_cast<int32_t>(m_style) >> 24);
    const int socket = port > 0 && port < 65536 ? CreateUDPSocket(port, false, false) : -1;
    if (socket == -1) {
      LogError("RTSP %d: UDP port %d cannot be bound", m_id, port);
    } else {
      m_socket = socket;
    }
  }
  // 10, then 7: the configured bit first, so that the start it triggers sees it.
  SetFlag(RTSPFlag::kConfigured);
  // A first configuration of a direct stream does not start it here; that waits for another caller
  // of UpdateVisibleState, such as the enabling property. A view configured before, or one with a
  // relayed stream, tries at once.
  if (configuredBefore || m_pRelayed != nullptr) UpdateVisibleState();
}

// ---------------------------------------------------------------- start and stop

void CSurfRTSP::UpdateVisibleState() {
  const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  const bool visible = IsTouchable(layout) != 0 || m_pConsumer != nullptr;
  const bool enabled = HasFlag(RTSPFlag::kEnabled);
  if (visible && enabled && HasFlag(RTSPFlag::kConfigured) && m_profile != nullptr) {
    LogInfo("We're visible and enabled");
    // Set before the thread starts, because PlaybackLoop tests it on entry and would otherwise end
    // immediately.
    SetFlag(RTSPFlag::kRun);
    if (!m_playback.IsRunning()) {
      if (m_pRelayed == nullptr && (m_style & (RTSPStyle::kStun | RTSPStyle::kFixedPort)) != 0) {
        static const uint8_t kZero[16] = {};
        // These styles need a prepared socket and the far end's address. Until both are there the
        // start is put off, and OnStreamAddress calls this method again when the address arrives.
        if (std::memcmp(m_sourceAddress, kZero, 16) == 0 || m_socket.load() == -1) return;
      }
      m_playback.Start(&CSurfRTSP::PlaybackProc, this, 128000, "RTSP Playback");
      m_playback.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
    }
  } else {
    LogInfo("Not starting video state = %d IsVisible() returns %d",
            static_cast<int>(m_flags.load()), visible ? 1 : 0);
    // The thread is told to end but not joined; StopPlayback does that where its resources are
    // about to be changed.
    ClearFlag(RTSPFlag::kRun | RTSPFlag::kPlaying);
    // Wake the thread so that it ends now rather than at its next receive.
    {
      // The run flag is cleared before this lock is taken. StartSession publishes its session
      // under the same lock and then tests the flag, so either the session is found here and
      // cancelled, or StartSession sees the cleared flag and cancels it itself.
      std::lock_guard<std::mutex> lock(m_sessionLock);
      if (m_pSession != nullptr) m_pSession->Cancel();
    }
    m_wake.notify_all();
  }
  CSurf::UpdateVisibleState();
}

// Ends the thread in a fixed order: flag, cancel, wake, join. Harmless when no thread was started.
// A caller must hold none of the view's locks, since the thread may need one of them before it can
// finish, and must not be the playback thread itself, which would wait for its own end.
void CSurfRTSP::StopPlayback() {
  ClearFlag(RTSPFlag::kRun | RTSPFlag::kPlaying);
  {
    std::lock_guard<std::mutex> lock(m_sessionLock);
    if (m_pSession != nullptr) m_pSession->Cancel();
  }
  {
    // The lock closes the gap between a sleeper's test of the flag and its wait. Without it the
    // notification could fall into that gap and the join would last a whole back-off pause.
    std::lock_guard<std::mutex> lock(m_sleepLock);
    m_wake.notify_all();
  }
  // Every wait of the thread ends at the cancel or the wake: the join is short.
  if (m_playback.IsStarted()) m_playback.StopAndJoin();
}

// Returns true when the full time passed with the run flag still set, false when a stop came. The
// predicate is tested before waiting too, so a flag cleared earlier means no sleep at all, and a
// spurious wake does not shorten the pause.
bool CSurfRTSP::SleepWhileRunning(uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_sleepLock);
  m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !HasFlag(RTSPFlag::kRun); });
  return HasFlag(RTSPFlag::kRun);
}

void CSurfRTSP::SetProperty(int code, int value, int durationMs) {
  switch (code) {
    case 0x20000:
      if (value != 0) {
        SetFlag(RTSPFlag::kEnabled);
        // PlaybackLoop closes the STUN socket when it ends, so enabling the view again has to
        // obtain a new one. A relayed stream needs none.
        if ((m_style & RTSPStyle::kStun) != 0 && m_socket.load() == -1 && m_pRelayed == nullptr) {
          StartStunThread();
        }
      } else {
        // With the enabled flag gone, the call below takes its stopping branch and cancels the
        // session.
        ClearFlag(RTSPFlag::kEnabled | RTSPFlag::kRun | RTSPFlag::kPlaying);
      }
      UpdateVisibleState();
      return;
    case 0x200000:
      if (value != 0) {
        m_state |= 0x8000;
      } else {
        m_state &= ~0x8000u;
      }
      return;
    case 0x4000000:
      // Each step comes back through ApplyAnimation, which stores it in m_drawParameter; Draw
      // passes that on as yuvWord.
      StartAnimation(kKindDrawParameter, m_drawParameter, value, durationMs, 0, 2, 1, 0, 0,
                     nullptr);
      return;
    default:
      CSurf::SetProperty(code, value, durationMs);
  }
}

int CSurfRTSP::SetAlpha(int alpha, int quiet) {
  const int result = CSurf::SetAlpha(alpha, quiet);
  UpdateVisibleState();
  return result;
}

void CSurfRTSP::OnActivate(int activity) {
  if (activity == 0) {
    // The enabled and configured flags stay, so activity 1 can start playback again. The session
    // is not cancelled here: a thread inside a receive notices the cleared flag when that call
    // returns, one in its back-off pause is woken.
    ClearFlag(RTSPFlag::kRun);
    m_wake.notify_all();
  } else if (activity == 1) {
    UpdateVisibleState();
  }
}

void CSurfRTSP::OnDisconnect() {
  // This also drops the enabled and configured flags, so playback stays off until the controller
  // has configured and enabled the view again.
  m_flags = 0;
  LogInfo("RTSP: On Disconnect()");
  StopPlayback();
  LogInfo("RTSP: Thread shutdown OK");
  CSurf::OnDisconnect();
}

void CSurfRTSP::Detach() {
  CSurf::Detach();
  m_flags = 0;
  StopPlayback();
}

void CSurfRTSP::OnStreamAddress(CKTMSG* msg) {
  const int kind = msg->ReadI32();
  if (msg->HasError() || kind != 2) return;
  // Read into a local first, so a short message cannot leave half an address in m_sourceAddress.
  uint8_t address[32];
  if (!msg->ReadBytesPadded(address, sizeof(address))) {
    LogError("RTSP %d: source address shorter than 32 bytes dropped", m_id);
    return;
  }
  LogInfo("Got source address information");
  std::memcpy(m_sourceAddress, address, sizeof(address));
  UpdateVisibleState();
}

// ---------------------------------------------------------------- STUN thread

bool CSurfRTSP::IsStunRunning() {
  if (m_stun == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_stun->lock);
  return m_stun->running;
}

// Starts one round at a time: the running mark is set under the lock before the thread exists, so
// a second call returns early.
void CSurfRTSP::StartStunThread() {
  if (m_stun == nullptr) {
    m_stun = std::make_shared<StunRecord>();
    m_stun->view = this;
  }
  {
    std::lock_guard<std::mutex> lock(m_stun->lock);
    if (m_stun->running) return;
    m_stun->running = true;
    // A snapshot for the thread. If the view already has a socket, StunProc asks for no new
    // mapping, but the round still ends with a report to the controller.
    m_stun->socket = m_socket.load();
  }
  // The thread holds its own reference: the record outlives a view destroyed meanwhile.
  m_stunThread.Start(&CSurfRTSP::StunProc, new std::shared_ptr<StunRecord>(m_stun), 0,
                     "STUN Thread");
}

uint32_t CSurfRTSP::StunProc(void* parameter) {
  // Takes over the heap copy of the shared_ptr made by StartStunThread, so the thread's reference
  // goes away on either return.
  std::unique_ptr<std::shared_ptr<StunRecord>> holder(
      static_cast<std::shared_ptr<StunRecord>*>(parameter));
  StunRecord& record = **holder;
  int socket = -1;
  int existing = -1;
  {
    std::lock_guard<std::mutex> lock(record.lock);
    existing = record.socket;
  }
  uint8_t mapped[kSTUNPathRecordBytes] = {};
  // Runs without the lock, so destroying the view does not have to wait for up to five network
  // attempts.
  for (int attempt = 0; existing == -1 && socket == -1 && attempt < kStunAttempts; ++attempt) {
    socket = STUN_CreateMappedSocket(mapped);
  }
  // Held until the thread returns, including the call into the view, so that the view cannot be
  // destroyed in the middle of OnMappedSocket.
  std::lock_guard<std::mutex> lock(record.lock);
  record.running = false;
  if (record.view == nullptr) {
    if (socket != -1) CloseSocket(socket);
    return 0;
  }
  record.view->OnMappedSocket(socket, mapped);
  return 0;
}

void CSurfRTSP::OnMappedSocket(int socket, const uint8_t mapped[kSTUNPathRecordBytes]) {
  // Runs with the STUN record's lock held. A socket of -1 has two meanings: the view kept the one
  // it had, or the attempts failed. Only the second, with m_socket empty as well, is logged as an
  // error.
  if (socket != -1) {
    std::memcpy(m_mappedAddress, mapped, sizeof(m_mappedAddress));
    const int old = m_socket.exchange(socket);
    if (old != -1) CloseSocket(old);
    LogInfo("RTSP %d: UDP socket mapped to %s via %s", m_id, STUN_FormatAddr(mapped),
            STUN_FormatAddrB(mapped + kSTUNAddrImageBytes));
  } else if (m_socket.load() == -1) {
    LogError("RTSP %d: no mapped UDP socket after %d attempts", m_id, kStunAttempts);
  }
  // Sent either way: the controller learns that the round ended.
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeStreamAddress, 0, 0);
  message.WriteI32(m_pParent != nullptr ? m_pParent->GetId() : 0);
  message.WriteI32(m_id);
  message.WriteI32(0);
  // The stored mapping is sent rather than the argument: a round that kept its existing socket
  // made no attempt, and its argument holds only zeros.
  message.WriteBytesPadded(m_mappedAddress, sizeof(m_mappedAddress));
  server->Send(&message);
}

// ---------------------------------------------------------------- commands, animations

void CSurfRTSP::OnCommand(CKTMSG* msg) {
  const int command = msg->ReadI32();
  if (msg->HasError()) return;
  switch (command) {
    case 35: {
      const int animate = msg->ReadI32();
      const int zoom = msg->ReadI32();
      const int panX = msg->ReadI32();
      const int panY = msg->ReadI32();
      // One test after the four reads covers them all, so a short message changes nothing.
      if (msg->HasError()) return;
      const int64_t internal = ZoomFromController(zoom);
      if (internal < 0) {
        LogError("RTSP %d: zoom %d out of range dropped", m_id, zoom);
        return;
      }
      if (animate != 0) {
        // Zoom animations run in the controller's units, and ApplyAnimation converts each step.
        // Starting from m_zoom directly would make the animation jump, since 2000 inside is 4000
        // on the controller's scale.
        const int current = ZoomToController(m_zoom);
        if (zoom != current) StartAnimation(kKindZoom, current, zoom, animate, 0, 2, 1, 0, 0, nullptr);
        if (panX != m_panX) StartAnimation(kKindPanX, m_panX, panX, animate, 0, 2, 1, 0, 0, nullptr);
        if (panY != m_panY) StartAnimation(kKindPanY, m_panY, panY, animate, 0, 2, 1, 0, 0, nullptr);
      } else {
        // The direct path stores the values as sent, while the animated one clamps at each step.
        m_zoom = static_cast<int>(internal);
        m_panX = panX;
        m_panY = panY;
        ApplyZoomPan();
        Invalidate();
      }
      return;
    }
    case 36: {
      const int selector = msg->ReadI32();
      const int a = msg->ReadI32();
      const int b = msg->ReadI32();
      if (msg->HasError()) return;
      const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
      if (selector == 1) {
        // Selectors 1, 2 and 3 pick zoom, horizontal and vertical pan. The zoom start value is
        // converted because animations of that kind count in the controller's units.
        StartJogAnimation(layout, kKindZoom, ZoomToController(m_zoom), a, b, 100);
      } else if (selector == 2) {
        StartJogAnimation(layout, kKindPanX, m_panX, a, b, 100);
      } else if (selector == 3) {
        StartJogAnimation(layout, kKindPanY, m_panY, a, b, 100);
      } else if (selector == 0) {
        // Selector 0 ends all three movements and reports where they stopped, with the zoom
        // converted back to the controller's scale.
        for (int kind : {kKindZoom, kKindPanX, kKindPanY}) StopAnimationKind(kind, 2);
        CKTMSG report(0, kCodeZoomEvent, 0, 0);
        for (int32_t v : {m_id, 36, ZoomToController(m_zoom), m_panX, m_panY}) report.WriteI32(v);
        if (CKTServer* server = GetGlobalServer()) server->Send(&report);
      }
      return;
    }
    case 38:
    case 39:
      if (m_metaData != nullptr) m_metaData->HandleCommand(command, msg);
      return;
    case 94: {
      const int key = msg->ReadI32();
      if (msg->HasError()) return;
      // The old consumer is detached before the search, so an unknown key leaves the view without
      // any.
      SetVideoSource(nullptr);
      void* consumer = m_pParent != nullptr ? m_pParent->QueryAncestor(key, 0) : nullptr;
      if (consumer == nullptr) {
        LogInfo("RTSP %d: no video consumer for key %d", m_id, key);
        return;
      }
      SetVideoSource(consumer);
      // The new consumer alone makes the view count as visible, so playback may start here.
      UpdateVisibleState();
      return;
    }
    default:
      return;
  }
}

void CSurfRTSP::ApplyAnimation(CSurfAnimation* animation) {
  CSurf::ApplyAnimation(animation);
  if (animation == nullptr) return;
  const int value = animation->GetCurrent();
  switch (animation->GetKind()) {
    case 7:
      UpdateVisibleState();
      return;
    case kKindDrawParameter:
      m_drawParameter = value;
      Invalidate();
      return;
    case kKindZoom: {
      const int64_t z = ZoomFromController(value);
      // A refused value keeps the present zoom; the clamp and redraw below still take place.
      if (z >= 0) m_zoom = static_cast<int>(std::min<int64_t>(z, INT32_MAX));
      ClampAndApplyZoomPan();
      return;
    }
    case kKindPanX:
      m_panX = value;
      ClampAndApplyZoomPan();
      return;
    case kKindPanY:
      m_panY = value;
      ClampAndApplyZoomPan();
      return;
    case kKindRotation: {
      m_rotationAxis3 = value;
      // Changes the object in use. One created later takes the angle from m_rotationAxis3 in
      // ReplaceRenderObject.
      std::lock_guard<std::mutex> lock(m_objectLock);
      if (m_pRenderObject != nullptr) m_pRenderObject->SetRotation(value);
      return;
    }
    default:
      return;
  }
}

void CSurfRTSP::SetRotation(int axis, int degrees) {
  if (axis != 3) {
    CSurf::SetRotation(axis, degrees);
    return;
  }
  // Only remembered: the angle reaches a render object when the next one is installed or when
  // RunH264 starts.
  m_rotationAxis3 = degrees;
}

int CSurfRTSP::GetRotation(int axis) { return axis == 3 ? m_rotationAxis3 : CSurf::GetRotation(axis); }

void CSurfRTSP::SetZoom(int zoom, int /*centreX*/, int /*centreY*/, int panX, int panY,
                        int /*layout*/) {
  m_panX = panX;
  m_panY = panY;
  std::lock_guard<std::mutex> lock(m_objectLock);
  if (m_pRenderObject != nullptr) m_pRenderObject->SetZoomPan(zoom, panX, panY);
}

CSurf* CSurfRTSP::CreateChild(int typeCode, int id, const CKTRect& rect0, const CKTRect& rect1) {
  // The text overlay is the one child type this view builds. m_pStatistics does not own it, which
  // is why Draw checks that it is still linked before using it.
  if (typeCode != 38) return nullptr;
  // Built by the factory, which links it; the overlay only reads it.
  m_pStatistics = new CSurfText(this, id, rect0, rect1, typeCode);
  return m_pStatistics;
}

// Gives out the bare pointer without a reference, and the lock ends with the call. A caller that
// keeps the object needs its own AddRef, as ReadConfig takes.
CRenderObject* CSurfRTSP::GetRenderObject() {
  std::lock_guard<std::mutex> lock(m_objectLock);
  return m_pRenderObject;
}

void* CSurfRTSP::GetVideoSource() { return m_metaData.get(); }

// The pointer is cast without a check, so it must really be a CRenderDelegate. The old consumer is
// told to let go before the new one is attached, and null only detaches. The view does not own the
// consumer.
void CSurfRTSP::SetVideoSource(void* source) {
  // A consumer is attached by calling its first operation with the view.
  if (m_pConsumer != nullptr && m_pConsumer != source) {
    static_cast<CRenderDelegate*>(m_pConsumer)->SetRenderSource(nullptr);
  }
  m_pConsumer = source;
  if (source != nullptr) static_cast<CRenderDelegate*>(source)->SetRenderSource(this);
}

void CSurfRTSP::ReleaseVideoFrame() {
  std::lock_guard<std::mutex> lock(m_objectLock);
  if (m_pDecoder != nullptr) m_pDecoder->ReleaseGL();
  // Uploads a waiting picture and clears the flag, so that Draw does not upload it a second time.
  if (HasFlag(RTSPFlag::kNewPicture) && m_pRenderObject != nullptr) {
    m_pRenderObject->UpdateGL();
    ClearFlag(RTSPFlag::kNewPicture);
  }
}

void CSurfRTSP::PostDraw() {
  std::lock_guard<std::mutex> lock(m_objectLock);
  if (HasFlag(RTSPFlag::kNewPicture) && m_pRenderObject != nullptr) {
    m_pRenderObject->UpdateGL();
    ClearFlag(RTSPFlag::kNewPicture);
  }
}

// ---------------------------------------------------------------- render object owner

void CSurfRTSP::ReleaseRenderObject(CRenderObject* object) {
  // Called by a decoder on the playback thread, which holds no lock of ours then.
  std::lock_guard<std::mutex> lock(m_objectLock);
  // An object that is no longer the current one was already given up by whoever replaced it;
  // releasing it here again would drop one reference too many.
  if (object == nullptr || object != m_pRenderObject) return;
  m_pRenderObject = nullptr;
  QueueOrReleaseRenderObject(object);
}

// Overwrites the pointer without releasing the old object, so the caller first gives that one back
// through ReleaseRenderObject. Zoom and rotation are not applied as they are in
// ReplaceRenderObject.
void CSurfRTSP::SetRenderObject(CRenderObject* object) {
  std::lock_guard<std::mutex> lock(m_objectLock);
  m_pRenderObject = object;
}

int CSurfRTSP::OnGLContextLost() {
  // Joined before the lock is taken, because the thread itself needs that lock to finish.
  StopPlayback();
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_pDecoder != nullptr) m_pDecoder->OnContextLost();
    if (m_pRenderObject != nullptr) {
      // The GL names died with the context, so the object forgets them before its release instead
      // of trying to delete them.
      m_pRenderObject->ForgetGL();
      m_pRenderObject->Release();
      m_pRenderObject = nullptr;
    }
  }
  return CSurf::OnGLContextLost();
}

void CSurfRTSP::OnGLContextRestored() {
  // StopPlayback left the enabled and configured flags alone, so a stream that ran before the loss
  // can start again here.
  UpdateVisibleState();
  CSurf::OnGLContextRestored();
}

void CSurfRTSP::CreateRenderObject() { ReplaceRenderObject(new CYUVDIB(0)); }

// Takes over the caller's reference and gives the new object the view's present zoom, pan and
// rotation, so a new run keeps the picture placed as before. Null just drops the current object.
void CSurfRTSP::ReplaceRenderObject(CRenderObject* object) {
  std::lock_guard<std::mutex> lock(m_objectLock);
  if (m_pRenderObject != nullptr) {
    QueueOrReleaseRenderObject(m_pRenderObject);
  }
  m_pRenderObject = object;
  if (object != nullptr) {
    object->SetZoomPan(m_zoom, m_panX, m_panY);
    object->SetRotation(m_rotationAxis3);
  }
}

// ---------------------------------------------------------------- reports and statistics

void CSurfRTSP::Send(int code, std::initializer_list<int32_t> fields) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, static_cast<uint16_t>(code), 0, 0);
  for (int32_t v : fields) message.WriteI32(v);
  server->Send(&message);
}

void CSurfRTSP::SetActive(int active) {
  // fetch_or and fetch_and return the flags as they were, so when two threads set the same state
  // only the one that really flipped the bit goes on to report it.
  const uint32_t before = active != 0 ? m_flags.fetch_or(RTSPFlag::kActive)
                                      : m_flags.fetch_and(~RTSPFlag::kActive);
  const bool was = (before & RTSPFlag::kActive) != 0;
  if (was == (active != 0)) return;
  // A disabled view changes its flag but sends nothing.
  if ((before & RTSPFlag::kEnabled) == 0) return;
  const int parent = m_pParent != nullptr ? m_pParent->GetId() : 0;
  Send(kCodeActive, {parent, m_id, active != 0 ? 1 : 0});
}

void CSurfRTSP::ReportSize(int width, int height) {
  const int rotation = m_pictureRotation.load();
  // These two rotations exchange the sides: 1920 by 1080 is reported as 1080 by 1920. The swapped
  // values are the ones stored, so a change of rotation alone also counts as a new size.
  if (rotation == 3 || rotation == 4) std::swap(width, height);
  if (width == m_reportedWidth.load() && height == m_reportedHeight.load()) return;
  m_reportedWidth = width;
  m_reportedHeight = height;
  const int parent = m_pParent != nullptr ? m_pParent->GetId() : 0;
  Send(kCodeSize, {parent, m_id, width, height});
}

void CSurfRTSP::CountBytes(int bytes) {
  m_bytesCounted += bytes;
  if (m_pStatistics != nullptr) m_ring[m_ringPosition].bytes += bytes;
  const uint32_t elapsed = Since(m_bytesStart);
  // Passing this test also means elapsed is not zero in the division below.
  if (elapsed <= kReportMs) return;
  // Bits per millisecond equal kilobits per second: 250000 bytes in 1000 ms give 2000.
  const int kbps = static_cast<int>(m_bytesCounted * 8 / elapsed);
  m_lastKbps = kbps;
  m_bytesCounted = 0;
  m_bytesStart = GetTickCount();
  const int parent = m_pParent != nullptr ? m_pParent->GetId() : 0;
  // The frame rate travels in hundredths, as Draw computes it: 25 frames a second are sent as
  // 2500.
  Send(kCodeRate, {parent, m_id, kbps, m_lastFps.load()});
  LogInfo("SURF_RTSP kbitrate %d fps %.1f\n", kbps, m_lastFps.load() / 100.0);
}

void CSurfRTSP::UpdateStatisticsLine() {
  if (m_pStatistics == nullptr) return;
  const uint32_t now = GetTickCount();
  m_ring[m_ringPosition].tick = now;
  // Each picture closes its ring entry and moves on. The position now points at the oldest entry,
  // so the span reaches from that entry's tick to now.
  m_ringPosition = (m_ringPosition + 1) % kStatisticsRing;
  const uint32_t span = now - m_ring[m_ringPosition].tick;
  double fps = 0;
  double kbps = 0;
  if (span != 0) {
    int64_t bytes = 0;
    for (const RingEntry& e : m_ring) bytes += e.bytes;
    // In floating point: under a second of span the integer form divides by zero.
    fps = kStatisticsRing * 1000.0 / span;
    kbps = static_cast<double>(bytes) * 8.0 / (span / 1000.0) / 1000.0;
  }
  const char* decoder = "";
  {
    // Of the three run methods only RunH264 fills m_pDecoder, so the decoder field of the line
    // stays empty for MJPEG and VP8.
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_pDecoder != nullptr) decoder = "Software";
  }
  char text[256];
  std::snprintf(text, sizeof(text), "F:%s D:%s %dx%d FPS %.1f BR %.0f kbps", m_formatName.load(),
                decoder, m_reportedWidth.load(), m_reportedHeight.load(), fps, kbps);
  SetStatisticsText(text);
  // Cleared only after the sum was taken: the oldest entry becomes the one in which CountBytes
  // gathers the next picture's bytes.
  m_ring[m_ringPosition].bytes = 0;
}

// Only leaves the text for Draw, because the overlay is changed on the drawing thread. A text not
// yet fetched is replaced by the newer one.
void CSurfRTSP::SetStatisticsText(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_textLock);
  m_pendingText = text;
  m_textPending = true;
}

std::string CSurfRTSP::GetStatisticsText() {
  std::lock_guard<std::mutex> lock(m_textLock);
  return m_pendingText;
}

void CSurfRTSP::NotePicture() {
  // Raised after the picture is in the render object, so a drawing thread that sees the flag finds
  // something new to upload. The counter is what PlaybackLoop compares to tell a good run from a
  // failed one.
  SetFlag(RTSPFlag::kNewPicture);
  ++m_counters.pictures;
  InvalidateAnyThread();
}

void CSurfRTSP::HandPictureOver(CVideoFrameInfo* frame) {
  // Raises each crop to the configured minimum: a decoder's 8 with a minimum of 12 becomes 12,
  // while a larger crop stays. The caller's frame itself is changed, so RunH264 reports the size
  // that is left after this.
  frame->cropLeft = std::max(frame->cropLeft, m_cropMin[0]);
  frame->cropRight = std::max(frame->cropRight, m_cropMin[1]);
  frame->cropTop = std::max(frame->cropTop, m_cropMin[2]);
  frame->cropBottom = std::max(frame->cropBottom, m_cropMin[3]);
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_pRenderObject != nullptr) m_pRenderObject->SetFrame(frame);
  }
  NotePicture();
}

void CSurfRTSP::OnVideoFrame(CVideoFrameInfo* frame) {
  if (frame == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    // Without a render object the frame is dropped. The lock ends with this block because
    // HandPictureOver takes the same mutex, which a thread cannot lock twice.
    if (m_pRenderObject == nullptr) return;
  }
  HandPictureOver(frame);
  SetActive(1);
  UpdateStatisticsLine();
  ReportSize(frame->width, frame->height);
  SetFlag(RTSPFlag::kFirstPicture);
}

// ---------------------------------------------------------------- playback thread

uint32_t CSurfRTSP::PlaybackProc(void* self) {
  static_cast<CSurfRTSP*>(self)->PlaybackLoop();
  return 0;
}

void CSurfRTSP::PlaybackLoop() {
  if (m_profile == nullptr) return;
  uint32_t retryMs = g_retryFirstMs.load();
  while (HasFlag(RTSPFlag::kRun)) {
    const int run = ++m_runNumber;
    ++m_counters.runs;
    LogInfo("##########################");
    LogInfo("Starting RTSP run #%d", run);
    LogInfo("##########################");
    const int kind = m_profile->m_codecKind;
    m_formatName = FormatName(kind);
    const int picturesBefore = m_counters.pictures.load();
    if (kind == 0) return;
    if (kind == kVideoCodecMJPEG) {
      RunMJPEG(&retryMs);
    } else if (kind == kVideoCodecH264 || kind == kVideoCodecH265) {
      RunH264(&retryMs);
    } else if (kind == kVideoCodecVP8) {
      RunVP8();
    } else {
      LogError("RTSP %d: codec kind %d cannot be shown", m_id, kind);
      SleepWhileRunning(50);
    }
    // A run that gave pictures starts the back-off again; one that failed doubles it.
    if (m_counters.pictures.load() != picturesBefore) {
      retryMs = g_retryFirstMs.load();
    }
    if (!HasFlag(RTSPFlag::kRun)) break;
    LogInfo("RTSP %d: next run in %u ms", m_id, retryMs);
    SleepWhileRunning(retryMs);
    // Doubled after the pause, so a run that gave pictures is followed by the shortest pause and
    // the next failure by twice that.
    retryMs = std::min(retryMs * 2, g_retryMaxMs.load());
  }
  // The mapping is given up with the thread. With socket and addresses cleared, UpdateVisibleState
  // refuses a start until a new STUN round and a new source address have come in.
  if ((m_style & RTSPStyle::kStun) != 0) {
    const int socket = m_socket.exchange(-1);
    if (socket != -1) CloseSocket(socket);
    std::memset(m_sourceAddress, 0, sizeof(m_sourceAddress));
    std::memset(m_mappedAddress, 0, sizeof(m_mappedAddress));
  }
}

// Opens a session for one run, or returns null after cleaning up. The previous render object is
// dropped first, so each run begins without one and its picture size or format cannot linger.
std::unique_ptr<CRTSP> CSurfRTSP::StartSession() {
  // 1. A new render object for the run.
  ReplaceRenderObject(nullptr);
  // 2.
  if (m_pRelayed != nullptr && !m_pRelayed->Init()) {
    LogError("RTSP %d: relayed stream does not open", m_id);
    return nullptr;
  }
  // 3.
  RTSPSessionRecord record;
  record.baseUrl = m_profile->m_url;
  record.setupUrl = m_profile->m_setupUrl;
  record.transport = m_profile->m_transport;
  record.user = m_profile->m_user;
  record.password = m_profile->m_password;
  record.relaySocket = m_socket.load();
  std::memcpy(record.pathA, m_mappedAddress, sizeof(record.pathA));
  std::memcpy(record.pathB, m_sourceAddress, sizeof(record.pathB));
  record.relayedStream = m_pRelayed;
  auto session = std::make_unique<CRTSP>(record);
  {
    std::lock_guard<std::mutex> lock(m_sessionLock);
    // Published before the first step that may block, so that StopPlayback can cancel it from
    // another thread.
    m_pSession = session.get();
    // A stop between the flag test and here must still cancel this session.
    if (!HasFlag(RTSPFlag::kRun)) session->Cancel();
  }
  // The run flag is tested again between the steps, so a stop does not have to sit through the
  // rest of the handshake. The sockets come before SETUP, since that request names the client's
  // ports when RTP goes over UDP.
  const bool ok = HasFlag(RTSPFlag::kRun) && session->IsOpen() && session->Options() &&
                  HasFlag(RTSPFlag::kRun) && session->Describe() && HasFlag(RTSPFlag::kRun) &&
                  session->CreateRTPSockets(*m_profile, 0) && HasFlag(RTSPFlag::kRun) &&
                  session->SetupAndPlay();
  if (!ok) {
    LogError("RTSP %d: session to %s did not start", m_id, m_profile->m_url.GetNarrow());
    DropSession(&session, false);
    return nullptr;
  }
  return session;
}

void CSurfRTSP::DropSession(std::unique_ptr<CRTSP>* session, bool teardown) {
  if (*session == nullptr) return;
  // Sent while m_pSession still points at the session, so a stop can cancel this step as well. The
  // pointer is cleared before the object is destroyed, or a Cancel could reach freed memory.
  if (teardown) (*session)->Teardown();
  {
    std::lock_guard<std::mutex> lock(m_sessionLock);
    m_pSession = nullptr;
  }
  session->reset();
}

void CSurfRTSP::RunH264(uint32_t* /*retryMs*/) {
  const int kind = m_profile->m_codecKind;
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_pDecoder != nullptr && g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteVideoDecoder(m_pDecoder);
    } else {
      delete m_pDecoder;
    }
    m_pDecoder = nullptr;
  }
  std::unique_ptr<CRTSP> session = StartSession();
  if (session == nullptr) return;
  {
    auto* decoder = new CH264Decoder(m_profile.get(), kind, 1);
    std::lock_guard<std::mutex> lock(m_objectLock);
    m_pDecoder = decoder;
  }
  bool hasObject = false;
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    hasObject = m_pRenderObject != nullptr;
  }
  // CreateRenderObject locks m_objectLock itself, so it is called after the block that tested for
  // an object.
  if (!hasObject) CreateRenderObject();
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferBytes]);
  CH264Depacketizer depacketizer(m_profile->m_payloadType, kind);
  SetFlag(RTSPFlag::kPlaying);
  // Until the first picture is decoded, the overlay shows the drop count instead of rates.
  ClearFlag(RTSPFlag::kFirstPicture);
  const bool relayed = m_pRelayed != nullptr;
  if (m_pStatistics != nullptr) {
    char text[128];
    std::snprintf(text, sizeof(text), "Starting %s decoder = %s TURN = %s", m_formatName.load(),
                  "Software", relayed ? "YES" : "NO");
    SetStatisticsText(text);
  }
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_pRenderObject != nullptr) m_pRenderObject->SetRotation(m_rotationAxis3);
  }
  // One access unit's units, copied (their bytes live only until the next GetPacket) and
  // decoded in one call at its mark, or when a new timestamp closes a unit that lost it.
  std::vector<uint8_t> unit;
  bool haveUnit = false;
  uint32_t unitTimestamp = 0;
  bool failed = false;
  auto decodeUnit = [&]() {
    if (!haveUnit || unit.empty()) {
      haveUnit = false;
      unit.clear();
      return;
    }
    CVideoFrameInfo frame;
    int result = CVideoDecoder::kNoPicture;
    {
      // Draw calls ReleaseGL on the same decoder, so decoding holds the lock. It is released
      // before HandPictureOver, which locks it again.
      std::lock_guard<std::mutex> lock(m_objectLock);
      if (m_pDecoder != nullptr) {
        result = m_pDecoder->Decode(unit.data(), unit.size(), unitTimestamp, &frame, 0, nullptr, 0);
      }
    }
    ++m_counters.decodeCalls;
    unit.clear();
    haveUnit = false;
    if (result == CVideoDecoder::kFailed) {
      // Draw turns this into a style bit, so m_style is not written from the playback thread.
      m_decoderFailed = true;
      failed = true;
      return;
    }
    if (result == CVideoDecoder::kPicture) {
      SetFlag(RTSPFlag::kFirstPicture);
      // The frame's planes stay valid until the next Decode call, which is ours.
      HandPictureOver(&frame);
      SetActive(1);
      ReportSize(frame.width - frame.cropLeft - frame.cropRight,
                 frame.height - frame.cropTop - frame.cropBottom);
      UpdateStatisticsLine();
    }
  };
  uint32_t lastPacket = GetTickCount();
  bool silent = false;
  while (HasFlag(RTSPFlag::kRun) && !failed) {
    const int length = session->ReceivePacket(buffer.get(), kBufferBytes, 250);
    if (length > 0) {
      CountBytes(length);
      lastPacket = GetTickCount();
      depacketizer.AddPacket(buffer.get(), length);
      session->SetDepacketizerStats(depacketizer.GetSSRC(),
                                    static_cast<uint32_t>(depacketizer.GetExpectedSequence()));
      // One datagram may complete no unit or several, so the depacketizer is emptied each time. It
      // passes ownership of each packet on, and the unique_ptr frees it on the continue paths too.
      while (CDataPacket* raw = depacketizer.GetPacket()) {
        std::unique_ptr<CDataPacket> packet(raw);
        // Three bytes stand before the NAL header, so a shorter packet has no header to read. In
        // H.264 a header of 0x65 means type 5, an IDR slice.
        if (packet->length < 4) continue;
        const int nal = NalTypeOf(packet->bytes[3], kind);
        if (!HasFlag(RTSPFlag::kFirstPicture) && m_pStatistics != nullptr) {
          char text[128];
          std::snprintf(text, sizeof(text), "H.264 dec=%s trn=%s drop: %d", "Software",
                        relayed ? "YES" : "NO", depacketizer.GetGapCount());
          SetStatisticsText(text);
        }
        // After a loss only a key frame ends the error state, since it does not depend on the
        // pictures that went missing. The units in between still go to the decoder.
        if (depacketizer.IsInErrorState()) {
          ClearFlag(RTSPFlag::kFirstPicture);
          if (IsKeyFrame(nal, kind)) {
            LogInfo("Depacketizer recovered error state");
            depacketizer.ClearErrorState();
          }
        }
        // Parameter sets pass the filter along with the key frames, because the decoder needs them
        // to read those. A packet skipped here takes its end mark with it, and the next timestamp
        // then closes the unit.
        if ((m_style & RTSPStyle::kKeyFramesOnly) != 0 && !IsKeyFrame(nal, kind) &&
            !IsVPS(nal, kind) && !IsSPS(nal, kind) && !IsPPS(nal, kind)) {
          continue;
        }
        // Must come before the insert: with 3000 collected and a packet of 6000 arriving, the new
        // bytes would otherwise be decoded as part of the old picture.
        if (haveUnit && packet->timestamp != unitTimestamp) decodeUnit();
        unit.insert(unit.end(), packet->bytes, packet->bytes + packet->length);
        unitTimestamp = packet->timestamp;
        haveUnit = true;
        if (packet->endOfAccessUnit) decodeUnit();
        if (failed) break;
      }
      continue;
    }
    // Silence ends a run only when the session uses neither a prepared socket nor a relay; with
    // those it goes on waiting until it is stopped.
    if (Since(lastPacket) > kSilenceMs && m_socket.load() == -1 && !relayed) {
      silent = true;
      break;
    }
  }
  if (silent || failed) {
    if (silent) SetStatisticsText("Stream Lost");
    SetActive(0);
    ClearFlag(RTSPFlag::kPlaying | RTSPFlag::kNewPicture);
    // A silent server gets no TEARDOWN; after a decoder failure the server is still sending and is
    // told to stop.
    DropSession(&session, failed);
  } else {
    ClearFlag(RTSPFlag::kPlaying);
    DropSession(&session, true);
    ClearFlag(RTSPFlag::kNewPicture);
  }
  std::lock_guard<std::mutex> lock(m_objectLock);
  if (m_pDecoder != nullptr) {
    QueueOrDeleteVideoDecoder(m_pDecoder);
    m_pDecoder = nullptr;
  }
}

void CSurfRTSP::RunMJPEG(uint32_t* /*retryMs*/) {
  // Declared before the frame assembler, whose callback refers to it, so it is destroyed after the
  // assembler.
  std::unique_ptr<CTurboJPEGDecoder> decoder;
  std::unique_ptr<CRTSP> session = StartSession();
  if (session == nullptr) return;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferBytes]);
  SetFlag(RTSPFlag::kPlaying);
  CMJPEGFrames frames([&](const unsigned char* bytes, int length) {
    // Built at the first complete frame, and again after kCannotGoOn has dropped it.
    if (decoder == nullptr) decoder = std::make_unique<CTurboJPEGDecoder>(1);
    CVideoFrameInfo frame;
    // The view is passed as owner, so the decoder can replace the render object through it. Those
    // methods lock m_objectLock, so it must not be held during this call.
    const int result = decoder->Decode(bytes, static_cast<size_t>(length), 0, &frame, 1, this, 0);
    ++m_counters.decodeCalls;
    if (result == CVideoDecoder::kPlacedInRenderObject) {
      int width = 0;
      int height = 0;
      {
        std::lock_guard<std::mutex> lock(m_objectLock);
        // When the decoder placed the picture itself, the size is asked from the object and not
        // taken from frame.
        if (m_pRenderObject != nullptr) m_pRenderObject->GetSize(&width, &height);
      }
      ReportSize(width, height);
    } else if (result == CVideoDecoder::kPicture) {
      ReportSize(frame.width - frame.cropLeft - frame.cropRight,
                 frame.height - frame.cropTop - frame.cropBottom);
      std::lock_guard<std::mutex> lock(m_objectLock);
      if (m_pRenderObject != nullptr) m_pRenderObject->SetFrame(&frame);
    } else {
      if (result == CVideoDecoder::kCannotGoOn) decoder.reset();
      return;
    }
    NotePicture();
    UpdateStatisticsLine();
    SetActive(1);
  });
  uint32_t lastPacket = GetTickCount();
  bool silent = false;
  while (HasFlag(RTSPFlag::kRun)) {
    const int length = session->ReceivePacket(buffer.get(), kBufferBytes, 500);
    if (length > 0) {
      // The stop came during the receive: the datagram is discarded and the session dropped
      // without a TEARDOWN.
      if (!HasFlag(RTSPFlag::kRun)) {
        DropSession(&session, false);
        return;
      }
      CountBytes(length);
      lastPacket = GetTickCount();
      frames.AddPacket(buffer.get(), length);
      continue;
    }
    // Unlike in RunH264, silence ends the run here whatever socket or relay is in use.
    if (Since(lastPacket) > kSilenceMs) {
      silent = true;
      break;
    }
  }
  if (silent) {
    SetStatisticsText("Stream Lost");
    SetActive(0);
    ClearFlag(RTSPFlag::kPlaying);
    DropSession(&session, false);
    return;
  }
  DropSession(&session, true);
  ClearFlag(RTSPFlag::kPlaying);
}

void CSurfRTSP::RunVP8() {
  // 1. (The two formatters write separate buffers, so both texts stand in one line.)
  LogInfo("This End %s via %s", STUN_FormatAddr(m_mappedAddress),
          STUN_FormatAddrB(m_mappedAddress + kSTUNAddrImageBytes));
  LogInfo("Far End  %s via %s", STUN_FormatAddr(m_sourceAddress),
          STUN_FormatAddrB(m_sourceAddress + kSTUNAddrImageBytes));
  std::unique_ptr<CRTSP> session = StartSession();
  if (session == nullptr) return;
  // 2.
  vpx_codec_ctx_t codec;
  if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
    LogError("Failed to init vpx codec!\n");
    DropSession(&session, false);
    return;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferBytes]);
  CVPXBuffer frames;
  bool hasObject = false;
  {
    std::lock_guard<std::mutex> lock(m_objectLock);
    hasObject = m_pRenderObject != nullptr;
  }
  if (!hasObject) CreateRenderObject();
  SetFlag(RTSPFlag::kPlaying);
  // A fragment repeated after its frame completed answers that frame again: decoded once.
  const CVPXFrame* lastDecoded = nullptr;
  uint16_t lastDecodedId = 0;
  uint32_t lastPacket = GetTickCount();
  bool silent = false;
  // 3.
  while (HasFlag(RTSPFlag::kRun)) {
    const int length = session->ReceivePacket(buffer.get(), kBufferBytes, 250);
    if (length <= 0) {
      // 5.
      if (Since(lastPacket) > kVP8SilenceMs) {
        silent = true;
        break;
      }
      continue;
    }
    // 4.
    CountBytes(length);
    lastPacket = GetTickCount();
    int rotation = -1;
    CVPXFrame* frame = frames.AddDatagram(buffer.get(), length, &rotation);
    // Stays at -1 when the datagram tells no rotation, and the last known one is kept. ReportSize
    // and Draw both use it.
    if (rotation >= 0) m_pictureRotation = rotation;
    if (frame == nullptr) continue;
    // The id is compared as well as the pointer, so the same frame object filled with another
    // picture still counts as new.
    if (frame == lastDecoded && frame->GetFrameId() == lastDecodedId) continue;
    lastDecoded = frame;
    lastDecodedId = frame->GetFrameId();
    ++m_counters.decodeCalls;
    if (vpx_codec_decode(&codec, frame->GetData(), static_cast<unsigned int>(frame->GetLength()),
                         nullptr, 0) != VPX_CODEC_OK) {
      // One refused frame does not end the run. It is already noted as decoded, so a repeated
      // fragment does not bring it back.
      LogError("RTSP %d: VP8 frame %u refused by the decoder: %s", m_id, frame->GetFrameId(),
               vpx_codec_error(&codec));
      continue;
    }
    vpx_codec_iter_t iter = nullptr;
    // The iterator has to start as null for each decoded frame; the loop then takes pictures until
    // the codec has no more.
    while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iter)) {
      UpdateStatisticsLine();
      CVideoFrameInfo info;
      info.width = static_cast<int>(image->d_w);
      info.height = static_cast<int>(image->d_h);
      // The panel's encoder swaps the chroma planes: its third plane holds U, its second V.
      info.planes[0] = image->planes[VPX_PLANE_Y];
      info.planes[1] = image->planes[VPX_PLANE_V];
      info.planes[2] = image->planes[VPX_PLANE_U];
      info.strides[0] = image->stride[VPX_PLANE_Y];
      info.strides[1] = image->stride[VPX_PLANE_U];
      info.strides[2] = image->stride[VPX_PLANE_V];
      HandPictureOver(&info);
      SetActive(1);
      ReportSize(info.width, info.height);
    }
  }
  if (silent) {
    SetStatisticsText("Stream Lost");
    SetActive(0);
    ClearFlag(RTSPFlag::kPlaying | RTSPFlag::kNewPicture);
    DropSession(&session, false);
  } else {
    // 6.
    ClearFlag(RTSPFlag::kPlaying);
    DropSession(&session, true);
    ClearFlag(RTSPFlag::kNewPicture);
  }
  // The loop above has no return, so the codec context is freed whether the run ended by silence
  // or by a stop.
  vpx_codec_destroy(&codec);
}

// ---------------------------------------------------------------- drawing

void CSurfRTSP::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  // The statistics text the playback thread left: set here, on the thread that draws it.
  // The controller may have deleted the overlay on its own: it must still be a child.
  bool overlayLinked = false;
  // Compares pointers only and never follows m_pStatistics, which may point at a child that is
  // already deleted.
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    overlayLinked = overlayLinked || child == m_pStatistics;
  }
  if (!overlayLinked) m_pStatistics = nullptr;
  if (m_pStatistics != nullptr) {
    std::string text;
    bool pending = false;
    {
      // The text is copied under the lock and set after it, so the playback thread does not wait
      // for the overlay's work.
      std::lock_guard<std::mutex> lock(m_textLock);
      pending = m_textPending;
      m_textPending = false;
      text = m_pendingText;
    }
    if (pending) m_pStatistics->SetText(CKTString(text.c_str()));
  }
  // The exchange takes the mark once, so one failure sets the style bit a single time.
  if (m_decoderFailed.exchange(false)) m_style |= RTSPStyle::kDecoderFailed;
  // 1.
  if ((m_style & RTSPStyle::kRotation3) != 0) {
    // If several of these style bits are set, 3 wins over 2 and 2 over 4.
    m_drawRotation = 3;
  } else if ((m_style & RTSPStyle::kRotation2) != 0) {
    m_drawRotation = 2;
  } else if ((m_style & RTSPStyle::kRotation4) != 0) {
    m_drawRotation = 4;
  }
  if ((m_style & (RTSPStyle::kRotation3 | RTSPStyle::kRotation2 | RTSPStyle::kRotation4)) != 0) {
    // A rotation fixed by the style overrides the one found in the stream, again at each draw.
    // Without such a bit the stream's own value stands.
    m_pictureRotation = m_drawRotation;
  }
  const int layout = pass->layout & 1;
  // 3.
  const CKTRect rect = GetLayoutSizeRect(layout);
  CFitViewOptions options;
  options.alpha = alpha;
  options.yuvWord = m_drawParameter;
  CFitRecord fit;
  fit.target = rect;
  fit.mirror = m_pictureRotation.load();
  fit.pass = pass;
  bool drew = false;
  {
    // Held through upload and drawing, so the playback thread cannot replace the render object or
    // the decoder in between.
    std::lock_guard<std::mutex> lock(m_objectLock);
    // 2.
    if (m_pDecoder != nullptr) m_pDecoder->ReleaseGL();
    // 4.
    if (m_pRenderObject != nullptr) {
      if (HasFlag(RTSPFlag::kNewPicture)) {
        m_pRenderObject->UpdateGL();
        ++m_counters.uploads;
        ++m_framesCounted;
        ClearFlag(RTSPFlag::kNewPicture);
        const uint32_t elapsed = Since(m_framesStart.load());
        if (elapsed > kReportMs) {
          // Hundredths of a frame per second: 125 frames in 5000 ms give 12500000 / 5000 = 2500,
          // which is 25.00.
          m_lastFps = static_cast<int>(int64_t{m_framesCounted.load()} * 100000 / elapsed);
          m_framesCounted = 0;
          m_framesStart = GetTickCount();
        }
      }
      fit.matrix = ComputeLayoutMatrix(matrix, pass);
      fit.options = &options;
      drew = m_pRenderObject->DrawFitted(&fit) != 0;
      // Once the view has drawn a picture of its own, the borrowed one has done its work and its
      // reference is given back.
      if (drew && m_pBorrowed != nullptr) {
        QueueOrReleaseRenderObject(m_pBorrowed);
        m_pBorrowed = nullptr;
      }
    }
    // 5.
    if (!drew && m_pBorrowed != nullptr) {
      // Bridges the time before the first own picture with the other view's object. The return
      // skips the metadata, which belongs to this view's stream.
      fit.matrix = ComputeLayoutMatrix(matrix, pass);
      fit.options = &options;
      m_pBorrowed->DrawFitted(&fit);
      return;
    }
  }
  // 4 and 6: the overlay.
  if (m_metaData != nullptr) {
    m_metaData->Draw(pass, m_renderMatrix, rect, m_drawRotation);
  }
}

// Has to run before the factory is asked for a surface of this type code.
void RegisterCameraSurfClasses() { RegisterSurfClass(CSurfRTSP::kTypeCode, &MakeCamera); }
