/*
 * Drives animated wait indicators whose picture is worked out afresh from the tick count on every
 * draw, so no animation step is stored between frames. Two of them share a base that turns a
 * periodic task on and off as the alpha changes; the third runs on the frame timer of the live
 * background it derives from. Configuration stores plain numbers and marks old GL objects stale,
 * and the next draw builds new ones from those numbers. A lost context takes the same path, except
 * that the old GL names are forgotten instead of deleted. The classes become known to the surface
 * factory through the registration function at the end.
 */
#include "surf_wait.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "gl_vbo.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktticks.h"
#include "md5.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"

namespace {

constexpr int kAlphaProperty = 1;
constexpr int kEnableProperty = 0x10000;
constexpr uint32_t kStyleLines = 0x40000;
constexpr double kPi = 3.14159265358979323846;

// A u32 field as an int, bounded.
int Bounded(uint32_t v, uint32_t most) { return static_cast<int>(std::min(v, most)); }

template <typename T>
CSurf* Make(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  // The last argument is 0 for type 15 and 1 for every other code. The effect ring takes it as its
  // mode, and the dots start at once only on 0, so dots made here (type 52) wait for an alpha
  // above 0.
  return new T(parent, id, r0, r1, code == 15 ? 0 : 1);
}

}  // namespace

namespace waitanim {

bool RingAt(int64_t b, int64_t life, int64_t period, int* alphaFactor, float* scale) {
  // A period or life of 0 leaves no ring to show (and nothing to divide by).
  if (period <= 0 || life <= 0) return false;
  b %= period;
  // The remainder keeps the sign of b: with a period of 1500, -200 stays -200 and becomes 1300
  // here.
  if (b < 0) b += period;
  if (b > life) return false;
  const int64_t quarter = life * 25 / 100;
  const int64_t half = life * 50 / 100;
  int64_t factor;
  // The factor climbs over the first quarter of the life, holds to the half, then falls to 0 at
  // the end. With a life of 1000, b = 125 gives 125 * 255 / 250 = 127 and scale 0.34; b = 750
  // gives 127 again and scale 0.81. A life under 4 makes the quarter 0, but b is then never below
  // it, so the division is not reached.
  if (b < quarter) {
    factor = b * 255 / quarter;
  } else if (b <= half) {
    factor = 255;
  } else {
    factor = life - half > 0 ? (life - b) * 255 / (life - half) : 0;
  }
  *alphaFactor = static_cast<int>(std::clamp<int64_t>(factor, 0, 255));
  *scale = (static_cast<float>(b) * (1000 - 250) / static_cast<float>(life) + 250) / 1000;
  return true;
}

// The lower bound also keeps the divisor (segments - 1) in the ring's Draw above zero; the upper
// one limits the vertex buffer. A diameter of 40 gives 40 points, 500 gives 128.
int RingSegments(int64_t diameter) { return static_cast<int>(std::clamp<int64_t>(diameter, 16, 128)); }

std::vector<uint8_t> DotTexture(int dotSize, int* side) {
  // A dot of 30 gives (30 + 3) / 4 * 4 = 32. Zero or a negative size gives side 0 and an empty
  // vector.
  const int s = (std::max(dotSize, 0) + 3) / 4 * 4;
  *side = s;
  const int64_t r = s / 2;
  const int64_t inner = (r - 1) * (r - 1), outer = r * r;
  std::vector<uint8_t> bits(static_cast<size_t>(s) * s, 0);
  for (int row = 0; row < s; ++row) {
    for (int col = 0; col < s; ++col) {
      const int64_t d2 = (col - r) * (col - r) + (row - r) * (row - r);
      int64_t v = 0;
      if (d2 <= inner) {
        v = 255;
      } else if (d2 <= outer) {
        // The last pixel of the radius fades out, which smooths the edge. For side 32, r is 16,
        // inner 225 and outer 256: a texel 15 columns and 3 rows from the centre has d2 = 234 and
        // gets 22 * 255 / 31 = 180. The divisor is 2r - 1, positive for every side that enters the
        // loop.
        v = (outer - d2) * 255 / (outer - inner);
      }
      bits[static_cast<size_t>(row) * s + col] = static_cast<uint8_t>(v);
    }
  }
  return bits;
}

void DotAt(int64_t t0, int index, int64_t bounce, int64_t pause, int64_t stagger, uint32_t color1,
           uint32_t color2, int height, int dotSize, uint32_t* color, float* lift) {
  *color = color1;
  *lift = 0;
  const int64_t cycle = bounce + pause;
  // A cycle of 0 has no time in it: the dots rest.
  if (cycle <= 0 || bounce <= 0) return;
  // Each dot runs its index times the stagger behind the first. With bounce and pause 1000 and
  // stagger 200, at t0 = 500 dot 0 is at its peak, while dot 3 has -100, which wraps to 1900 and
  // falls in the pause.
  int64_t t = (t0 - index * stagger) % cycle;
  if (t < 0) t += cycle;
  if (t >= bounce) return;
  // Half a sine wave runs from 0 to 1 and back within the bounce, so height and colour meet the
  // resting values at both ends without a jump.
  const double f = std::sin(static_cast<double>(t) * kPi / static_cast<double>(bounce));
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>((color1 >> shift) & 0xFF);
    const int b = static_cast<int>((color2 >> shift) & 0xFF);
    // Each 8-bit channel is mixed apart, so none carries into its neighbour: from 0x80 to 0xFF at
    // f = 0.5 gives 128 + 63.5, cut to 191.
    out |= static_cast<uint32_t>(std::clamp(static_cast<int>(a + (b - a) * f), 0, 255)) << shift;
  }
  *color = out;
  *lift = static_cast<float>((height - dotSize) * f);
}

}  // namespace waitanim

// ---------------------------------------------------------------- shared

CSurfWaitBase::CSurfWaitBase(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                             int code)
    : CSurf(parent, id, rect0, rect1, code) {}

// The main window was given this object's pointer, so the task has to be removed before the object
// goes. Derived destructors stop it earlier still; the running flag makes the second call do
// nothing.
CSurfWaitBase::~CSurfWaitBase() { Stop(); }

// The flag lets callers ask on every alpha change while the task is added once per run.
void CSurfWaitBase::Start() {
  if (m_running) return;
  m_running = true;
  if (g_pMainWnd != nullptr) g_pMainWnd->AddPeriodicTask(this, kPeriodMs);
}

void CSurfWaitBase::Stop() {
  if (!m_running) return;
  m_running = false;
  if (g_pMainWnd != nullptr) g_pMainWnd->RemovePeriodicTask(this);
}

void CSurfWaitBase::SetAlphaDirect(int alpha) {
  if (alpha > 0) {
    Start();
  } else {
    Stop();
  }
  CSurf::SetAlphaDirect(alpha);
}

int CSurfWaitBase::SetAlpha(int alpha, int quiet) {
  if (alpha > 0) {
    Start();
  } else {
    Stop();
  }
  return CSurf::SetAlpha(alpha, quiet);
}

void CSurfWaitBase::SetProperty(int code, int value, int durationMs) {
  // A value of 0 does not stop the task here, because a change with a duration still needs frames
  // while it fades. The alpha setters and ApplyAnimation do the stopping.
  if (code == kAlphaProperty && value > 0) Start();
  CSurf::SetProperty(code, value, durationMs);
}

void CSurfWaitBase::ApplyAnimation(CSurfAnimation* animation) {
  // An alpha animation is judged by its current value at each step, so the redraws end when a fade
  // reaches 0 and begin again once it rises above it.
  if (animation->GetKind() == surfkind::kAlpha) {
    if (animation->GetCurrent() > 0) {
      Start();
    } else {
      Stop();
    }
  }
  CSurf::ApplyAnimation(animation);
}

int CSurfWaitBase::OnGLContextLost() {
  ForgetGLObjects();
  return CSurf::OnGLContextLost();
}

// ---------------------------------------------------------------- rings

CSurfWaitGraphic3::CSurfWaitGraphic3(CSurf* parent, int id, const CKTRect& rect0,
                                     const CKTRect& rect1, int /*arg*/)
    : CSurfWaitBase(parent, id, rect0, rect1, kTypeCode) {}

CSurfWaitGraphic3::~CSurfWaitGraphic3() {
  Stop();
  if (m_buffer != -1) QueueGLBufferDelete(m_buffer);
}

// The name is dropped, not queued for deletion: it belonged to the lost context, and the same
// number may name another object in the new one.
void CSurfWaitGraphic3::ForgetGLObjects() { m_buffer = -1; }

void CSurfWaitGraphic3::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const uint32_t color = msg->ReadColor24();
  const uint32_t count = msg->ReadU32();
  const uint32_t period = msg->ReadU32();
  const uint32_t life = msg->ReadU32();
  const uint32_t diameter = msg->ReadU32();
  const uint32_t width = msg->ReadU32();
  // All fields are read into locals and checked once, so a short message changes neither the
  // settings nor the buffer built from them.
  if (msg->HasError()) {
    LogError("wait rings %d: configuration cut short; kept as they were", m_id);
    return;
  }
  m_color = color;
  // Every ring is drawn on every frame: bounded.
  m_ringCount = Bounded(count, kMaxCount);
  // The fields are signed: without the bound, 0xFFFFFFFF would become -1. Zero is let through, and
  // RingAt answers it with no ring.
  m_period = Bounded(period, INT32_MAX);
  m_life = Bounded(life, INT32_MAX);
  m_diameter = Bounded(diameter, INT32_MAX);
  m_lineWidth = Bounded(width, 255);
  // The diameter is baked into the buffer's points, so the next Draw must build them again.
  // Colour, count and width are read on each draw.
  if (m_buffer != -1) QueueGLBufferDelete(m_buffer);
  m_buffer = -1;
}

void CSurfWaitGraphic3::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                             CRenderPass* pass) {
  m_style |= kStyleLines;
  if (m_buffer == -1) {
    m_segments = waitanim::RingSegments(m_diameter);
    std::vector<float> points;
    const double radius = m_diameter / 2.0;
    for (int i = 0; i < m_segments; ++i) {
      // Dividing by one less than the count puts the last point on the first, which closes the
      // circle when it is drawn as a line strip.
      const double a = 2 * kPi * i / (m_segments - 1);
      points.insert(points.end(), {static_cast<float>(std::cos(a) * radius),
                                   static_cast<float>(std::sin(a) * radius), 0.0f});
    }
    const unsigned name = GLGenBuffer();
    // The buffer stays at -1, so the next frame tries again.
    if (name == 0) return;
    glBindBuffer(GL_ARRAY_BUFFER, name);
    GLBufferData(GL_ARRAY_BUFFER, static_cast<int64_t>(points.size() * sizeof(float)),
                 points.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_buffer = static_cast<int>(name);
  }
  CShaderFill* fill = ShaderFill();
  if (fill == nullptr || m_ringCount <= 0) return;
  // GL refuses a width of 0.
  glLineWidth(static_cast<float>(std::max(m_lineWidth, 1)));
  const CKTRect rect = GetBlendedRect(pass);
  ComputeLayoutMatrix(matrix, pass);
  Matrix4 base;
  // Every ring starts from this copy, so the scale of one does not build up in the next.
  std::copy(m_renderMatrix, m_renderMatrix + 16, base);
  int64_t t = GetTickCount();
  // The rings are spread evenly over one life: 1000 ms and 3 rings give a step of 333, so when the
  // first is at 0 the others are at 333 and 666.
  const int64_t step = m_life / m_ringCount;
  for (int j = 0; j < m_ringCount; ++j, t += step) {
    int factor = 0;
    float s = 1;
    if (!waitanim::RingAt(t, m_life, m_period, &factor, &s) || s <= 0) continue;
    Matrix4 scaled, ring;
    MatrixScale(s, s, 1.0f, base, scaled);
    // The offset is applied inside the scaled space, so it is divided by s to cancel the scale:
    // width 100 at s = 0.5 gives 100, which lands at 50, the middle.
    MatrixTranslate(rect.width / 2.0f / s, rect.height / 2.0f / s, 0.0f, scaled, ring);
    fill->Draw(pass, ring, alpha * factor / 255, m_color, m_buffer, GL_LINE_STRIP, m_segments,
               12, 0, 0);
  }
  // Line width is state of the whole GL context and would otherwise carry over to later line
  // drawing.
  glLineWidth(1.0f);
}

// ---------------------------------------------------------------- dots

CSurfWaitGraphic4::CSurfWaitGraphic4(CSurf* parent, int id, const CKTRect& rect0,
                                     const CKTRect& rect1, int arg)
    : CSurfWaitBase(parent, id, rect0, rect1, kTypeCode) {
  if (arg == 0) Start();
}

CSurfWaitGraphic4::~CSurfWaitGraphic4() {
  Stop();
  DropTexture();
}

// Clearing both pointers lets this run again from a rebuild, a lost context or the destructor.
void CSurfWaitGraphic4::DropTexture() {
  delete m_pQuad;
  m_pQuad = nullptr;
  if (m_pTexture != nullptr) m_pTexture->Release();
  m_pTexture = nullptr;
}

void CSurfWaitGraphic4::ForgetGLObjects() {
  // Quad and texture must let go of their GL names before DropTexture gives them up, or names of
  // the lost context could be deleted in the new one.
  if (m_pQuad != nullptr) m_pQuad->ForgetGLBuffer();
  if (m_pTexture != nullptr) m_pTexture->DetachTexture();
  DropTexture();
  m_built = false;
}

void CSurfWaitGraphic4::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const uint32_t c1 = msg->ReadColor24();
  const uint32_t c2 = msg->ReadColor24();
  const uint32_t bounce = msg->ReadU32();
  const uint32_t pause = msg->ReadU32();
  const uint32_t count = msg->ReadU32();
  const uint32_t size = msg->ReadU32();
  const uint32_t stagger = msg->ReadU32();
  if (msg->HasError()) {
    LogError("wait dots %d: configuration cut short; kept as they were", m_id);
    return;
  }
  m_color1 = c1;
  m_color2 = c2;
  m_bounce = Bounded(bounce, INT32_MAX);
  m_pause = Bounded(pause, INT32_MAX);
  m_count = Bounded(count, kMaxCount);
  // The bound leaves room for the rounding up in DotTexture; Draw then holds the size against the
  // driver's own limit.
  m_dotSize = Bounded(size, 1 << 20);
  m_stagger = Bounded(stagger, INT32_MAX);
  // Only the flag changes here; the old texture and quad go at the next Draw, where the GL work is
  // done.
  m_built = false;
}

void CSurfWaitGraphic4::SetProperty(int code, int value, int durationMs) {
  // The enable property is swallowed: it neither starts nor stops the dots, and the base class
  // does not see it.
  if (code == kEnableProperty) return;
  CSurfWaitBase::SetProperty(code, value, durationMs);
}

void CSurfWaitGraphic4::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                             CRenderPass* pass) {
  if (!m_built) {
    DropTexture();
    // Set before the attempt, so a size that cannot be drawn or a failed texture name is not tried
    // again on every frame. A new configuration or a lost context clears it.
    m_built = true;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (m_dotSize <= 0 || m_dotSize > maxSide) {
      if (m_dotSize > 0 && !m_loggedTooLarge) {
        LogError("wait dots %d: dots of %d pixels exceed the driver's textures; not drawn", m_id,
                 m_dotSize);
        // Stays set through later configurations, so a surface logs this once in its life.
        m_loggedTooLarge = true;
      }
    } else {
      int side = 0;
      const std::vector<uint8_t> bits = waitanim::DotTexture(m_dotSize, &side);
      const unsigned name = GLGenTexture();
      if (name != 0) {
        glBindTexture(GL_TEXTURE_2D, name);
        // The rows are packed without padding. The unpack alignment is shared GL state, so it goes
        // back to its default of 4 after the upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, side, side, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                     bits.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        m_pTexture = new CGLDIB(static_cast<int>(name), side, side, side, side);
        m_pTexture->SetFlags(CGLDIB::kFlagAlpha);
        m_pQuad = new CVBO();
        m_pQuad->UpdateTexturedRect(0, 0, m_dotSize, m_dotSize, m_pTexture, 0, nullptr);
      }
    }
  }
  CShaderText* shader = ShaderText();
  if (m_pTexture == nullptr || m_pQuad == nullptr || shader == nullptr || m_count <= 0) return;
  const CKTRect rect = GetRect(pass->layout & 1);
  // One tick serves the whole row, so the dots differ by their stagger alone.
  const int64_t t0 = GetTickCount();
  const int dot = m_dotSize;
  // The first and last dots touch the sides of the rectangle. Width 300 with five dots of 32 puts
  // the centres at 16, 83, 150, 217 and 284.
  for (int i = 0; i < m_count; ++i) {
    uint32_t color = 0;
    float lift = 0;
    waitanim::DotAt(t0, i, m_bounce, m_pause, m_stagger, m_color1, m_color2, rect.height, dot,
                    &color, &lift);
    // A single dot has no spacing: it stands in the middle.
    const float x = m_count > 1 ? dot / 2.0f + float(int64_t{rect.width - dot} * i / (m_count - 1))
                                : rect.width / 2.0f;
    // This is the dot's centre, counted from the top. In a height of 100, a dot of 32 rests at 84
    // and peaks at 16, where the lift is 68.
    const float y = static_cast<float>(rect.height - dot) + dot / 2.0f - lift;
    ComputeLayoutMatrixAt(matrix, pass, static_cast<int>(std::lround(x - m_pTexture->GetWidth() / 2.0f)),
                          static_cast<int>(std::lround(y - m_pTexture->GetHeight() / 2.0f)));
    shader->Draw(pass, m_renderMatrix, alpha, color, m_pQuad->GetBuffer(), m_pTexture->GetTexture(),
                 GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
  }
}

// ---------------------------------------------------------------- effect ring

namespace {

// A soft ring of radius 0.9 (texture units -1..1) whose bright arcs turn with time.
const char kRingEffect[] = R"(#ifdef GL_ES
precision mediump float;
#endif
uniform float time;
varying vec2 TexCoordOut;
varying vec3 InputColor1Out;
const float RADIUS = 0.90;
const float THICKNESS = 0.1;
void main() {
  float r = length(TexCoordOut);
  float b = abs(cos(atan(TexCoordOut.x, TexCoordOut.y) + time)) < 0.7 ? 1.0 : 0.0;
  float a = clamp((THICKNESS - abs(r - RADIUS)) * 3.0 / THICKNESS, 0.0, 1.0) * (b + 0.1);
  gl_FragColor = vec4(InputColor1Out, a);
}
)";

}  // namespace

const char* CSurfWaitGraphic2::EffectSource() { return kRingEffect; }

CSurfWaitGraphic2::CSurfWaitGraphic2(CSurf* parent, int id, const CKTRect& rect0,
                                     const CKTRect& rect1, int mode)
    : CSurfLiveBackground(parent, id, rect0, rect1, CSurfLiveBackground::kTypeCode),
      m_mode(mode == 0 ? 0 : 1) {
  m_frameInterval = kFrameIntervalMs;
  auto* model = new CEffectModel(CEffectModel::kPlain, 0);
  CMD5 md5;
  // The terminating zero is left out of the hash, so the id depends on the program's text alone.
  md5.Update(kRingEffect, sizeof(kRingEffect) - 1);
  md5.Final();
  uint8_t id16[16];
  std::memcpy(id16, md5.GetDigest(), sizeof(id16));
  model->SetEffect(id16, kRingEffect);
  // Texture coordinates from -1 to 1 put the origin in the middle of the quad, where the program
  // measures its radius from.
  model->SetTextureRange(-1.0f, 1.0f, -1.0f, 1.0f);
  model->SetRenderModeAlpha(true);
  model->SetAllColors(0xFFFFFF, 0xFFFFFF);
  model->SetSpeed(1000);
  m_pModel = model;
}

// The live background's destructor stops the frame timer and deletes the model.
CSurfWaitGraphic2::~CSurfWaitGraphic2() = default;

void CSurfWaitGraphic2::SetAlphaDirect(int alpha) {
  CSurf::SetAlphaDirect(alpha);
  // Asked after the base class has taken the alpha, so the timer follows the resulting state and
  // not the argument.
  if (IsVisible() != 0) {
    StartFrameTimer();
  } else {
    StopFrameTimer();
  }
}

int CSurfWaitGraphic2::SetAlpha(int alpha, int quiet) {
  if (alpha > 0) {
    // A disabled ring stays still when its alpha rises; enabling it later starts the timer if the
    // alpha is above 0.
    if (m_enabled != 0) StartFrameTimer();
  } else {
    StopFrameTimer();
  }
  return CSurf::SetAlpha(alpha, quiet);
}

void CSurfWaitGraphic2::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  // Type 18 carries a colour and four bytes its ring does not use.
  if (m_mode == 1) {
    // The bytes are read only to move the cursor past them. Mode 0 reads nothing and leaves the
    // cursor where it was.
    for (int i = 0; i < 7; ++i) msg->ReadU8();
  }
}

void CSurfWaitGraphic2::SetProperty(int code, int value, int durationMs) {
  if (code == 0x10000) {
    // Kept here and not passed on to the base class. Enabling needs an alpha above 0 as well
    // before the timer runs.
    m_enabled = value;
    if (value != 0 && m_alpha > 0) {
      StartFrameTimer();
    } else {
      StopFrameTimer();
    }
    return;
  }
  if (code == kAlphaProperty && value > 0) StartFrameTimer();
  CSurf::SetProperty(code, value, durationMs);
}

void CSurfWaitGraphic2::OnShow(int shown) {
  // Showing a surface whose alpha is 0 leaves the timer off; a later rise of the alpha starts it.
  if (shown != 0 && m_alpha > 0) {
    StartFrameTimer();
  } else {
    StopFrameTimer();
  }
  CSurf::OnShow(shown);
}

void CSurfWaitGraphic2::ForgetGLObjects() {
  // The model itself survives with its program, colours and range, so only its GL side has to be
  // made again.
  if (m_pModel != nullptr) m_pModel->ResetGLObjects();
}

int CSurfWaitGraphic2::OnGLContextLost() {
  ForgetGLObjects();
  return CSurfLiveBackground::OnGLContextLost();
}

// Types 15 and 18 share one class and are told apart by the code that Make receives. The factory
// needs these entries before it can build such surfaces.
void RegisterWaitSurfClasses() {
  RegisterSurfClass(CSurfWaitGraphic2::kPlainTypeCode, &Make<CSurfWaitGraphic2>);
  RegisterSurfClass(CSurfWaitGraphic2::kTypeCode, &Make<CSurfWaitGraphic2>);
  RegisterSurfClass(CSurfWaitGraphic3::kTypeCode, &Make<CSurfWaitGraphic3>);
  RegisterSurfClass(CSurfWaitGraphic4::kTypeCode, &Make<CSurfWaitGraphic4>);
}
