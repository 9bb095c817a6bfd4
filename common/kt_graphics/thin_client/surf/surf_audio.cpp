/*
 * Shows audio in three ways: a row of lit segments for a level, a line through recent samples, and
 * spectrum bars fed by UDP datagrams. The segment meter needs only its configuration and SetLevel.
 * For the line, ProcessAudio fills one point array and hands it to Draw through a flag, which
 * keeps it from writing until Draw has copied the array. For the bars, a receive thread puts
 * frames into a ring of atomic levels, and Draw averages some rows of it. Configuration is read to
 * the end and checked before any member changes, so a short message leaves the old settings in
 * place.
 */
#include "surf_audio.h"

#include <GL/glew.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl_shape_vbo.h"
#include "graphstore.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "media_hooks.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_codes.h"
#include "surf_animation_curves.h"
#include "surf_factory.h"
#include "ui_thread.h"

extern CMainWndCore* g_pMainWnd;

namespace {

// One instance per class gives RegisterSurfClass a plain function pointer of a common signature.
// The new surface belongs to the caller.
template <typename T>
CSurf* Make(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new T(parent, id, r0, r1, code);
}

constexpr uint8_t kSubscription[10] = {};
// Bad datagrams are logged at most this often.
constexpr uint32_t kDropLogIntervalMs = 5000;

}  // namespace

// ---------------------------------------------------------------- segment meter

CSurfSegMeter::~CSurfSegMeter() { delete m_pShape; }

// The buffer name dies with the context, so the shape must drop it before anything draws with it
// again. The shape object itself is kept.
int CSurfSegMeter::OnGLContextLost() {
  if (m_pShape != nullptr) m_pShape->ForgetGLBuffer();
  return CSurf::OnGLContextLost();
}

void CSurfSegMeter::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const uint32_t color = msg->ReadColor24();
  // Fields that are not used are still read, because the reader moves on by each read and the
  // radius, width and gap come after them.
  msg->ReadI32();
  msg->ReadI32();
  const int radius = msg->ReadI32();
  const int segmentWidth = msg->ReadI32();
  const int gap = msg->ReadI32();
  if (msg->HasError()) return;
  m_color = color & 0xFFFFFF;
  m_radius = radius;
  m_segmentWidth = segmentWidth;
  m_gap = gap;
}

// Returns 1 only when the level really changed. The value is stored as given, without bounds;
// CountSegments limits its effect when drawing.
int CSurfSegMeter::SetLevel(int level) {
  if (level == m_level) return 0;
  m_level = level;
  return 1;
}

// Works out how many segments fit and how many of them are lit at a level in per cent. Width 100
// with segments of 8 and a gap of 2 gives a step of 10 and 10 segments; level 55 then lights 10 *
// 55 / 100 = 5, and level 9 lights none. Both results are 0 when the sizes make no sense.
void CSurfSegMeter::CountSegments(int width, int segmentWidth, int gap, int level,
                                  int* segments, int* lit) {
  *segments = 0;
  *lit = 0;
  // Summed in 64 bits, so that two large configured values cannot overflow. A negative gap is
  // accepted as long as the step stays at least 1.
  const int64_t step = int64_t{segmentWidth} + gap;
  // A segment and its gap must take room, or no count of them fits.
  if (step < 1 || segmentWidth < 1 || width < 1) return;
  *segments = static_cast<int>(width / step);
  const int64_t on = int64_t{*segments} * level / 100;
  *lit = static_cast<int>(std::clamp<int64_t>(on, 0, *segments));
}

// One segment shape is built for the current size and colour and then drawn once per lit segment,
// with the matrix moved along by a step each time. Unlit segments are not drawn at all.
void CSurfSegMeter::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                         CRenderPass* pass) {
  if (m_pShape == nullptr) m_pShape = new CRoundRectVBO();
  const uint32_t word = static_cast<uint32_t>(alpha & 0xFF) << 24 | m_color;
  const CKTRect rect = GetBlendedRect(pass);
  int segments = 0;
  int lit = 0;
  CountSegments(rect.width, m_segmentWidth, m_gap, m_level, &segments, &lit);
  if (lit < 1 || rect.height < 1) return;
  m_pShape->Update(m_segmentWidth, rect.height, m_radius, word, word, 0, 1, 0, 15);
  ComputeLayoutMatrix(matrix, pass);
  Matrix4 at;
  // The loop moves the matrix as it goes, so it works on a copy and m_renderMatrix keeps the place
  // of the surface itself.
  std::memcpy(at, m_renderMatrix, sizeof(at));
  CShaderRoundRect* shader = ShaderRoundRect();
  if (shader == nullptr) return;
  const CCircleDims dims{m_radius, 1, 1, 1};
  const float step = static_cast<float>(m_segmentWidth + m_gap);
  for (int i = 0; i < lit; ++i) {
    shader->DrawVBO(pass, at, alpha, &dims, m_pShape, 0);
    MatrixTranslateInPlace(step, 0.0f, 0.0f, at);
  }
}

// ---------------------------------------------------------------- oscilloscope

CSurfAudioFX::CSurfAudioFX(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                           int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  // The audio side reads only the published copies of the size, so they are filled before any
  // processor can be registered.
  PublishSize();
  // The main window draws at least every 30 ms while an oscilloscope exists.
  if (g_pMainWnd != nullptr) g_pMainWnd->AddPeriodicTask(this, kTaskIntervalMs);
}

// The order matters: the surface leaves the processor lists first, then the lock waits out a
// running block and m_closing turns away a later one, and only then do the buffers go.
CSurfAudioFX::~CSurfAudioFX() {
  if (IAudioProcessorHost* host = GetAudioProcessorHost()) {
    host->RemoveCaptureProcessor(this);
    host->RemovePlaybackProcessor(this);
  }
  {
    // A block still being taken in finishes before the points go.
    std::lock_guard<std::mutex> wait(m_processLock);
    m_closing = true;
  }
  for (int& buffer : m_buffers) {
    if (buffer == -1) continue;
    // GL calls need the UI thread with its context, so the names are queued with the graphic store
    // where there is one, and deleted directly only on the UI thread.
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteBuffer(buffer);
    } else if (IsUIThread()) {
      const GLuint name = static_cast<GLuint>(buffer);
      glDeleteBuffers(1, &name);
    }
    buffer = -1;
  }
  if (g_pMainWnd != nullptr) g_pMainWnd->RemovePeriodicTask(this);
}

// Copies the size of the current layout into atomics, because ProcessAudio must not walk the
// surface's rects while the UI changes them. Draw calls it each frame, so a new layout or size
// reaches the audio side with the next frame.
void CSurfAudioFX::PublishSize() {
  const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() & 1 : 0;
  const CKTRect rect = GetRect(layout);
  m_publishedWidth.store(rect.width, std::memory_order_relaxed);
  m_publishedHeight.store(rect.height, std::memory_order_relaxed);
}

// m_registered records which host lists hold this surface, and the host is called only when a
// style bit differs from it. With no host nothing is recorded, so a later SetStyle can still
// register the surface.
void CSurfAudioFX::SetStyle(uint32_t style) {
  CSurf::SetStyle(style);
  IAudioProcessorHost* host = GetAudioProcessorHost();
  if (host == nullptr) return;
  // Each list holds the surface once however often the style is set.
  const bool capture = (style & kStyleCapture) != 0;
  if (capture && (m_registered & kStyleCapture) == 0) {
    host->AddCaptureProcessor(this);
    m_registered |= kStyleCapture;
  } else if (!capture && (m_registered & kStyleCapture) != 0) {
    host->RemoveCaptureProcessor(this);
    m_registered &= ~kStyleCapture;
  }
  const bool playback = (style & kStylePlayback) != 0;
  if (playback && (m_registered & kStylePlayback) == 0) {
    host->AddPlaybackProcessor(this);
    m_registered |= kStylePlayback;
  } else if (!playback && (m_registered & kStylePlayback) != 0) {
    host->RemovePlaybackProcessor(this);
    m_registered &= ~kStylePlayback;
  }
}

void CSurfAudioFX::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const uint32_t color = msg->ReadColor24();
  msg->ReadI32();
  msg->ReadI32();
  const int count = msg->ReadI32();
  msg->ReadI32();
  if (msg->HasError()) return;
  // Only the three colour bytes are replaced; the top byte of m_color stays as it was, and Draw
  // masks it out.
  m_color = (m_color & 0xFF000000u) | (color & 0xFFFFFF);
  if (count < 0 || count > kMaxPoints) {
    LogError("AudioFX %d: point count %d out of 0..%d, bounded", m_id, count, kMaxPoints);
  }
  m_pointCount = std::clamp(count, 0, kMaxPoints);
  // ProcessAudio takes its count from this copy, and only while its point array is still empty. A
  // count configured after the first block therefore does not resize the array.
  m_publishedCount.store(m_pointCount, std::memory_order_relaxed);
  PublishSize();
}

// Turns a block of samples into x, y, z points across the surface, with the newest sample last.
// The lock is held for the whole block, which is what the destructor waits for. Blocks that arrive
// before Draw has taken the last points are discarded, not queued.
void CSurfAudioFX::ProcessAudio(const int16_t* samples, int sampleCount, int /*sampleRate*/,
                                int /*bitsPerSample*/) {
  std::lock_guard<std::mutex> hold(m_processLock);
  if (m_closing || samples == nullptr || sampleCount < 0) return;
  // This acquire pairs with the release in TakeNewPoints: once the flag reads false, the copy is
  // complete and the array may be overwritten.
  if (m_newData.load(std::memory_order_acquire)) return;  // the last block is not drawn yet
  if (m_points.empty()) {
    const int n = m_publishedCount.load(std::memory_order_relaxed);
    if (n < 1) return;
    m_points.assign(static_cast<size_t>(n) * 3, 0.0f);
  }
  const int n = static_cast<int>(m_points.size() / 3);
  const int64_t width = m_publishedWidth.load(std::memory_order_relaxed);
  const int64_t height = m_publishedHeight.load(std::memory_order_relaxed);
  const int64_t fullScale = m_fullScale.load(std::memory_order_relaxed);
  // Silence lies at half the height and full scale reaches the edges. With height 100 and a full
  // scale of 20000, a sample of 10000 gives 10000 * 50 / 20000 + 50 = 75. Louder samples are held
  // at 0 or at the height.
  auto yOf = [&](int16_t s) {
    int64_t y = s * (height / 2) / fullScale + height / 2;
    y = std::max<int64_t>(y, 0);
    y = std::min<int64_t>(y, height);
    return static_cast<float>(y);
  };
  const int k = sampleCount;
  // A block at least as long as the line replaces it with its last n samples: for n = 4 and k = 6,
  // samples 2 to 5 are used.
  if (k >= n) {
    const int16_t* last = samples + (k - n);
    for (int i = 0; i < n; ++i) m_points[static_cast<size_t>(i) * 3 + 1] = yOf(last[i]);
  } else {
    // A shorter block scrolls the line by k points and appends itself: for n = 4 and k = 1, points
    // 1 to 3 move to 0 to 2 and the new sample becomes point 3. Copying upwards from the front
    // never reads a value already overwritten.
    for (int i = 0; i < n - k; ++i) {
      m_points[static_cast<size_t>(i) * 3 + 1] = m_points[static_cast<size_t>(i + k) * 3 + 1];
    }
    for (int i = 0; i < k; ++i) m_points[static_cast<size_t>(n - k + i) * 3 + 1] = yOf(samples[i]);
  }
  for (int i = 0; i < n; ++i) {
    // The x positions are redone for each block, so a changed width takes effect. With width 200
    // and 4 points they are 0, 50, 100 and 150; the last point stays short of the right edge.
    m_points[static_cast<size_t>(i) * 3] = static_cast<float>(int64_t{i} * width / n);
    m_points[static_cast<size_t>(i) * 3 + 2] = 0.0f;
  }
  // Hands the points to Draw; the 30 ms task has the main window draw soon.
  m_newData.store(true, std::memory_order_release);
}

// Copies the points to the UI side's own array if a new block is ready. The copy needs no lock,
// because ProcessAudio leaves m_points alone while m_newData is set; clearing the flag before the
// copy would break that.
bool CSurfAudioFX::TakeNewPoints() {
  if (!m_newData.load(std::memory_order_acquire)) return false;
  m_uploaded = m_points;
  // The audio side may write the array again from here on.
  m_newData.store(false, std::memory_order_release);
  return true;
}

int CSurfAudioFX::OnGLContextLost() {
  // The next draw makes both buffers again from the points it last uploaded.
  m_buffers[0] = m_buffers[1] = -1;
  return CSurf::OnGLContextLost();
}

// Draws the current buffer first and then fills the other one with any new points, so data is not
// written into the buffer just used for drawing. Nothing appears until a first block has arrived.
void CSurfAudioFX::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                        CRenderPass* pass) {
  PublishSize();
  // Both buffers are created together with the same points, which gives each its full storage.
  // After a lost context there may be no new block, so the points of the last upload serve
  // instead.
  if (m_buffers[0] == -1 && (TakeNewPoints() || !m_uploaded.empty()) && !m_uploaded.empty()) {
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(m_uploaded.size() * sizeof(float));
    GLuint names[2] = {0, 0};
    glGenBuffers(2, names);
    for (int i = 0; i < 2; ++i) {
      m_buffers[i] = static_cast<int>(names[i]);
      glBindBuffer(GL_ARRAY_BUFFER, names[i]);
      glBufferData(GL_ARRAY_BUFFER, bytes, m_uploaded.data(), GL_DYNAMIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  if (m_buffers[m_current] == -1) return;
  const int drawn = static_cast<int>(m_uploaded.size() / 3);
  glLineWidth(2.0f);
  ComputeLayoutMatrix(matrix, pass);
  if (ShaderFill() != nullptr && alpha > 0 && drawn > 0) {
    // The stride of 12 bytes is one point of three floats, as laid out by ProcessAudio.
    ShaderFill()->Draw(pass, m_renderMatrix, alpha, m_color & 0xFFFFFF, m_buffers[m_current],
                       GL_LINE_STRIP, drawn, 12, 0, 0);
  }
  if (TakeNewPoints()) {
    // The line shown trails the newest block by a frame: the other buffer is filled now.
    m_current ^= 1;
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_buffers[m_current]));
    // Writes into storage allocated earlier and cannot enlarge it. It fits because the point array
    // keeps its first size for the life of the surface.
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(m_uploaded.size() * sizeof(float)),
                    m_uploaded.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
}

// ---------------------------------------------------------------- spectrum

CSurfAudioFFT::CSurfAudioFFT(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                             int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  for (std::atomic<int>& entry : m_ring) entry.store(0, std::memory_order_relaxed);
}

// The flag is cleared before the signal, so a thread woken from its wait finds it clear and leaves
// the loop; the join then need not sit out the wait time.
CSurfAudioFFT::~CSurfAudioFFT() {
  // The thread works on this surface's memory: it is joined, not waited for a while.
  m_receiving.store(false);
  m_wake.Signal();
  if (m_thread.IsStarted()) m_thread.StopAndJoin();
}

void CSurfAudioFFT::SetStyle(uint32_t style) { CSurf::SetStyle(style); }

void CSurfAudioFFT::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  uint8_t address[16];
  msg->ReadBytesPadded(address, 16);
  const int delay = msg->ReadI32();
  const int depth = msg->ReadI32();
  msg->ReadI32();
  int16_t rotation[2][3];
  for (auto& layout : rotation) {
    // The angles are signed but read as unsigned words; the cast restores the sign, so 0xFFA6
    // becomes -90.
    for (int16_t& axis : layout) axis = static_cast<int16_t>(msg->ReadU16());
  }
  const uint32_t low = msg->ReadColor24();
  const uint32_t high = msg->ReadColor24();
  const int backgroundAlpha = msg->ReadI32();
  const int ledAlpha = msg->ReadI32();
  if (msg->HasError()) return;
  {
    std::lock_guard<std::mutex> lock(m_addressLock);
    std::memcpy(m_sourceBytes, address, sizeof(address));
  }
  if (delay < 0 || delay >= kRows || depth < 1 || depth > kRows) {
    LogError("AudioFFT %d: delay %d or depth %d out of range, bounded", m_id, delay, depth);
  }
  // The delay must stay below the number of rows to name a row of the ring, and the depth must be
  // at least 1 because UpdateShownLevels divides by it.
  m_delay = std::clamp(delay, 0, kRows - 1);
  m_depth = std::clamp(depth, 1, kRows);
  for (int layout = 0; layout < kLayoutCount; ++layout) {
    m_rotationX[layout] = rotation[layout][0];
    m_rotationY[layout] = rotation[layout][1];
    m_rotationZ[layout] = rotation[layout][2];
  }
  m_colorLow = low & 0xFFFFFF;
  m_colorHigh = high & 0xFFFFFF;
  if (backgroundAlpha < 0 || backgroundAlpha > 255 || ledAlpha < 0 || ledAlpha > 255) {
    LogError("AudioFFT %d: alphas %d and %d out of 0..255, bounded", m_id, backgroundAlpha,
             ledAlpha);
  }
  m_backgroundAlpha = std::clamp(backgroundAlpha, 0, 255);
  m_ledAlpha = std::clamp(ledAlpha, 0, 255);
  // Makes the next Draw work out the extra bars again, even if the matrix has not changed.
  m_haveCachedModelView = false;
  // Set after the address bytes are stored, so a receive loop that sees the flag also reads the
  // new address. The loop looks at it once per turn.
  m_addressChanged.store(true);
  UpdateVisibleState();
}

// Handles only subcommand 1, which turns the surface to three target angles. Each axis starts from
// its present value, and any layout other than 1 counts as layout 0. All fields are read and
// checked before the first animation starts.
void CSurfAudioFFT::OnCommand(CKTMSG* msg) {
  const int sub = msg->ReadI32();
  if (msg->HasError() || sub != 1) return;
  const int layout = msg->ReadI32();
  int target[3];
  for (int& t : target) t = msg->ReadI32();
  const int duration = msg->ReadI32();
  if (msg->HasError()) return;
  const int li = layout == 1 ? 1 : 0;
  const int first = li == 1 ? surfkind::kRotationXLayout1 : surfkind::kRotationXLayout0;
  const int current[3] = {m_rotationX[li], m_rotationY[li], m_rotationZ[li]};
  for (int axis = 0; axis < 3; ++axis) {
    // Adding the axis number relies on the animation kinds for X, Y and Z being consecutive in
    // each layout.
    StartAnimation(first + axis, current[axis], target[axis], duration, 0, surfcurve::kLinear, 0,
                   0, 1, nullptr);
  }
}

// Runs the receive thread while the surface is touchable in the current layout. Hiding only clears
// the flag and does not join, so the UI thread is not held up while the thread finishes its wait.
void CSurfAudioFFT::UpdateVisibleState() {
  const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  if (IsTouchable(layout) != 0) {
    m_receiving.store(true);
    if (m_thread.IsRunning() && m_threadLeaving.load()) {
      // It saw the flag clear and is on its way out: let it end, then start afresh.
      m_thread.StopAndJoin();
    }
    if (!m_thread.IsRunning()) {
      // Cleared before the start, since the value left by the previous run would make the next
      // call stop a healthy thread.
      m_threadLeaving.store(false);
      m_thread.Start(&CSurfAudioFFT::ThreadProc, this, kStackSize, "FFT RX");
      m_thread.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
    }
  } else {
    m_receiving.store(false);
  }
  CSurf::UpdateVisibleState();
}

uint32_t CSurfAudioFFT::ThreadProc(void* parameter) {
  static_cast<CSurfAudioFFT*>(parameter)->ReceiveLoop();
  return 0;
}

// Opens a datagram socket for the configured source, subscribes at once and fills in the target
// address. Returns -1 when the family is not IPv4, which is logged once per surface, or when no
// socket can be had.
int CSurfAudioFFT::OpenSocket(sockaddr_in* to) {
  uint8_t bytes[16];
  {
    std::lock_guard<std::mutex> lock(m_addressLock);
    std::memcpy(bytes, m_sourceBytes, sizeof(bytes));
  }
  // The configuration carries a Windows socket address: family (little-endian), port and
  // address in network order. It is rebuilt from those fields.
  const int family = bytes[0] | bytes[1] << 8;
  if (family != AF_INET) {
    if (!m_familyLogged) {
      LogError("AudioFFT %d: source address family %d is not IPv4; not receiving", m_id, family);
      m_familyLogged = true;
    }
    return -1;
  }
  *to = sockaddr_in{};
  to->sin_family = AF_INET;
  // Port and address are already in network order, as sockaddr_in wants them, so they are copied
  // as bytes without swapping.
  std::memcpy(&to->sin_port, bytes + 2, 2);
  std::memcpy(&to->sin_addr, bytes + 4, 4);
  const int s = static_cast<int>(::socket(AF_INET, SOCK_DGRAM, 0));
  if (s < 0) return -1;
  Subscribe(s, *to);
  return s;
}

// The socket is never bound explicitly: the first send gives it its local port, which is where the
// sender's frames can come back to.
void CSurfAudioFFT::Subscribe(int s, const sockaddr_in& to) {
  // Unchecked: a sender that is not there just leaves the spectrum as it is.
  ::sendto(s, kSubscription, sizeof(kSubscription), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
}

// Body of the receive thread. Each turn it follows an address change, renews the subscription when
// due, waits for a datagram or a wake signal, and stores what the configured sender sent. The
// socket belongs to this loop alone and is closed on the way out.
void CSurfAudioFFT::ReceiveLoop() {
  // Cleared before the address is read: a change that comes in between sets the flag again and
  // reopens the socket, whereas clearing it afterwards could lose that change.
  m_addressChanged.store(false);
  sockaddr_in to{};
  int s = OpenSocket(&to);
  uint32_t subscribed = GetTickCount();
  m_wake.Drain();
  if (g_pMainWnd != nullptr) g_pMainWnd->AddPeriodicTask(this, 30);
  // Holds the largest frame the format can announce: 2 + 4 * 255 = 1022 bytes.
  uint8_t buffer[2048];
  while (m_receiving.load() && !CKTThread::StopRequested()) {
    if (m_addressChanged.exchange(false)) {
      if (s >= 0) CloseSocket(s);
      s = OpenSocket(&to);
      subscribed = GetTickCount();
    }
    if (ElapsedMs(subscribed) > static_cast<uint32_t>(kResubscribeMs)) {
      if (s >= 0) Subscribe(s, to);
      subscribed = GetTickCount();
    }
    // Without a socket the loop still waits and turns, so a corrected address can bring reception
    // to life without restarting the thread.
    if (s < 0) {
      m_wake.WaitSignal(kWaitMs);
      m_wake.Drain();
      continue;
    }
    const int ready = WaitReadable2(s, m_wake.GetReadSocket(), kWaitMs);
    if (ready != s) {
      // The wake signal has to be drained, or its socket would stay readable and the wait would
      // return at once on every turn.
      if (ready == m_wake.GetReadSocket()) m_wake.Drain();
      continue;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t got = ::recvfrom(s, buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) continue;
    uint8_t expected[4];
    {
      std::lock_guard<std::mutex> lock(m_addressLock);
      std::memcpy(expected, m_sourceBytes + 4, 4);
    }
    // Only the configured sender (from any port) feeds the ring.
    if (from.sin_family != AF_INET || std::memcmp(&from.sin_addr, expected, 4) != 0) {
      m_framesDropped.fetch_add(1);
      if (m_lastDropLog == 0 || ElapsedMs(m_lastDropLog) > kDropLogIntervalMs) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        LogError("AudioFFT %d: datagram from %s, not the configured sender: dropped", m_id, text);
        // Setting the lowest bit keeps the time from being 0, which stands for nothing logged yet.
        m_lastDropLog = GetTickCount() | 1;
      }
      continue;
    }
    StoreFrame(buffer, static_cast<int>(got));
  }
  // Told before the clean-up begins, so that UpdateVisibleState knows a thread still running here
  // will not return to its loop.
  m_threadLeaving.store(true);
  if (g_pMainWnd != nullptr) g_pMainWnd->RemovePeriodicTask(this);
  if (s >= 0) CloseSocket(s);
}

// Takes one frame into the ring: byte 1 is the number of bins, and from byte 2 on each bin has a
// little-endian 32-bit level. 64 bins need at least 258 bytes. Returns false for a frame too short
// for its own count, and the ring is then unchanged.
bool CSurfAudioFFT::StoreFrame(const uint8_t* data, int length) {
  if (length < 3) return false;
  const int announced = data[1];
  if (length < 2 + 4 * announced) {
    m_framesDropped.fetch_add(1);
    if (m_lastDropLog == 0 || ElapsedMs(m_lastDropLog) > kDropLogIntervalMs) {
      LogError("AudioFFT %d: frame of %d bytes for %d bins: dropped", m_id, length, announced);
      m_lastDropLog = GetTickCount() | 1;
    }
    return false;
  }
  // The ring holds 64 bins a row: further bins of a frame are not stored.
  const int n = std::min(announced, kMaxBins);
  const int row = m_writeRow.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = data + 2 + 4 * i;
    const uint32_t level = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    // Bounded while still unsigned, since a huge level would turn negative as an int. The bytes 10
    // 01 00 00 in hex give 272 before the bound.
    m_ring[row * n + i].store(static_cast<int>(std::min<uint32_t>(level, kMaxLevel)),
                              std::memory_order_relaxed);
  }
  m_binCount.store(n, std::memory_order_relaxed);
  // Advanced only after the levels are stored; the release pairs with the acquire in
  // UpdateShownLevels, so a reader that sees the new row number also sees its levels.
  m_writeRow.store((row + 1) % kRows, std::memory_order_release);
  m_framesTaken.fetch_add(1);
  return true;
}

// Averages m_depth rows ending at the delayed one into m_levels. m_writeRow names the row written
// next: at 5 with a delay of 1, row 4 is shown, and a depth of 3 averages rows 4, 3 and 2. Adding
// kRows before the second remainder keeps rows below 0 inside the ring.
void CSurfAudioFFT::UpdateShownLevels() {
  const int n = std::min(m_binCount.load(std::memory_order_relaxed), kMaxBins);
  const int shown = ((m_writeRow.load(std::memory_order_acquire) - m_delay) % kRows + kRows) % kRows;
  if (shown == m_lastRow) {
    ++m_staleFrames;
    // When the row has not moved for more than three draws, the bars sink by 70 a draw instead of
    // freezing: a level of 100 goes to 30 and then to 0.
    if (m_staleFrames > 3) {
      for (int& level : m_levels) level = std::max(level - 70, 0);
    }
    return;
  }
  m_lastRow = shown;
  m_staleFrames = 0;
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int d = 0; d < m_depth; ++d) {
      const int row = ((shown - d) % kRows + kRows) % kRows;
      sum += m_ring[row * n + i].load(std::memory_order_relaxed);
    }
    m_levels[i] = static_cast<int>(sum / m_depth);
  }
}

namespace {

// A projected coordinate as whole pixels. A zoomed or turned parent can put the point far
// off the screen (or at no finite place): held well inside the range, so that the
// differences taken of two of them stay in it too.
int ScreenPixel(float v) {
  constexpr float kFar = static_cast<float>(1 << 28);
  // Only a NaN differs from itself. The clamp would let it through, and converting it to an int is
  // undefined.
  if (!(v == v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, -kFar, kFar)));
}

// Screen pixel of a surface point under the model-view (W x H the window).
void Project(const Matrix4 m, float x, float y, int screenW, int screenH, int* sx, int* sy) {
  float v[4];
  MatrixTransformXYZ(v, m, x, y, 0.0f);
  if (v[3] == 0.0f) v[3] = 1e-6f;
  *sx = ScreenPixel(v[0] / v[3] * (screenW / 2)) + screenW / 2;
  *sy = ScreenPixel(-v[1] / v[3] * (screenH / 2)) + screenH / 2;
}

// The least and greatest screen x of the projected vertical line at rows 0 and H.
void LineSpan(const Matrix4 m, float x, int h, int screenW, int screenH, int* least,
              int* greatest) {
  int x0, y0, x1, y1;
  Project(m, x, 0.0f, screenW, screenH, &x0, &y0);
  Project(m, x, static_cast<float>(h), screenW, screenH, &x1, &y1);
  // Follows the projected line to screen row e. From (100, 200) to (140, 400) the slope k is 0.2,
  // so row 0 gives 60 and row 1000 gives 260. A line that is upright, or has both ends on one row,
  // keeps x0, which also avoids dividing by zero.
  auto at = [&](int e) {
    if (x0 == x1 || y0 == y1) return x0;
    const float k = static_cast<float>(x1 - x0) / static_cast<float>(y1 - y0);
    return ScreenPixel(e * k + x0 - y0 * k);
  };
  const int top = at(0);
  const int bottom = at(screenH);
  *least = std::min(top, bottom);
  *greatest = std::max(top, bottom);
}

}  // namespace

// Finds how far the row of bars must reach beyond the surface, in surface units, to fill the
// screen's width under a turned or zoomed view. Each search walks one bar at a time. The limit of
// 30 steps ends it when the bar width is 0 or the projection never reaches the edge.
void CSurfAudioFFT::ComputeExtensions(const Matrix4 modelView, int width, int height,
                                      int barWidth, int screenWidth, int screenHeight) {
  std::memcpy(m_cachedModelView, modelView, sizeof(Matrix4));
  m_haveCachedModelView = true;
  m_extensionLeft = 0;
  m_extensionRight = 0;
  const int b = barWidth;
  // a. The left edge off the screen: fewer bars on the left.
  float px = 0.0f;
  for (int i = 0; i < 30; ++i) {
    int sx, sy;
    Project(m_cachedModelView, px, static_cast<float>(height / 2), screenWidth, screenHeight, &sx,
            &sy);
    if (sx >= 0) break;
    px += b;
    m_extensionLeft -= b;
  }
  // b. Room on the left: more bars until the screen's left edge.
  float x = static_cast<float>(-m_extensionLeft);
  for (int i = 0; i < 30; ++i) {
    int least, greatest;
    LineSpan(m_cachedModelView, x, height, screenWidth, screenHeight, &least, &greatest);
    if (greatest <= 0) break;
    x -= b;
    m_extensionLeft += b;
  }
  // c. Room on the right.
  x = static_cast<float>(width);
  for (int i = 0; i < 30; ++i) {
    int least, greatest;
    LineSpan(m_cachedModelView, x, height, screenWidth, screenHeight, &least, &greatest);
    if (least >= screenWidth) break;
    x += b;
    m_extensionRight += b;
  }
}

// Draws the background, then one bar per bin, then empty bars on both sides as far as
// ComputeExtensions found room. Until a frame has arrived there are no bins and only the
// background shows.
void CSurfAudioFFT::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                         CRenderPass* pass) {
  if (alpha <= 0) return;
  ComputeLayoutMatrix(matrix, pass);
  Matrix4 modelView;
  std::memcpy(modelView, m_renderMatrix, sizeof(modelView));
  const CKTRect size = GetLayoutSizeRect(pass->layout);
  const int w = size.width;
  const int h = size.height;
  const int background = alpha * m_backgroundAlpha / 255;
  if (background > 0 && ShaderFill() != nullptr) {
    ShaderFill()->DrawRect(pass, modelView, background, w, h, 0x000000, GL_SRC_ALPHA,
                           GL_ONE_MINUS_SRC_ALPHA);
  }
  // One read of the bin count for the whole frame: the thread may change it meanwhile.
  const int n = std::min(m_binCount.load(std::memory_order_relaxed), kMaxBins);
  if (n <= 0) return;
  const int b = w / n;
  // Bars have a whole pixel width, and the rest is split between the sides: width 500 with 64 bins
  // gives bars of 7, 448 in all, starting at 250 - 224 = 26.
  const int x0 = w / 2 - (b * n) / 2;
  if (!m_haveCachedModelView || std::memcmp(modelView, m_cachedModelView, sizeof(Matrix4)) != 0) {
    int screenW = w;
    int screenH = h;
    if (g_pMainWnd != nullptr) {
      const CKTRect window = g_pMainWnd->GetRect(pass->layout & 1);
      screenW = window.width;
      screenH = window.height;
    }
    ComputeExtensions(modelView, w, h, b, screenW, screenH);
  }
  const int leftCount = b > 0 ? m_extensionLeft / b : 0;
  const int rightCount = b > 0 ? m_extensionRight / b : 0;
  UpdateShownLevels();
  CShaderLED* led = ShaderLED();
  if (led == nullptr || b < 1) return;
  led->BindLevelTexture(std::min(h, 100), m_ledAlpha);
  Matrix4 at;
  std::memcpy(at, modelView, sizeof(at));
  int placed = 0;
  // The matrix keeps its last shift, so each bar moves it only by the difference to the previous
  // position. That lets the calls jump back to the left for the side bars.
  auto bar = [&](int x, float fill, uint32_t color) {
    MatrixTranslateInPlace(static_cast<float>(x - placed), 0.0f, 0.0f, at);
    placed = x;
    led->Draw(at, alpha, b, h, fill, color, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  };
  for (int m = 0; m < n; ++m) {
    bar(m * b + x0, static_cast<float>(m_levels[m]) / kMaxLevel,
        BlendColorPercent(m_colorLow, m_colorHigh, m * 100 / n));
  }
  // The side bars carry no level and continue the colours of the two ends. A negative count, from
  // a left edge off the screen, simply draws none.
  for (int k = 0; k < leftCount; ++k) bar(x0 - (k + 1) * b, 0.0f, m_colorLow);
  for (int k = 0; k < rightCount; ++k) bar(x0 + (n + k) * b, 0.0f, m_colorHigh);
}

void RegisterAudioSurfClasses() {
  RegisterSurfClass(CSurfSegMeter::kTypeCode, &Make<CSurfSegMeter>);
  RegisterSurfClass(CSurfAudioFX::kTypeCode, &Make<CSurfAudioFX>);
  RegisterSurfClass(CSurfAudioFFT::kTypeCode, &Make<CSurfAudioFFT>);
}
