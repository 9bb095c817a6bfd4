/*
 * Draws ring and arc surfaces in three ways. The first two rasterise the ring on the CPU, one as a
 * coverage mask coloured at draw time and one as a picture with coloured segments, and draw the
 * uploaded texture on a quad; the third uploads a fan of coloured vertices and leaves the ring
 * itself to a shader. Messages, properties and animation steps only change fields and, where the
 * stored picture or buffer depends on them, set m_rebuild. Draw then drops the old GL object and
 * builds a new one, so several changes between two frames cost one build. Animated properties go
 * through the base surface's animation list and come back through ApplyAnimation.
 */
#include "surf_arc.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dibdc_pixelops.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "gl_vbo.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "ui_thread.h"

using dibdc_pixelops::ISqrt64;

namespace {

// The controller's pixel loops convert angles with this value of pi; the pictures they
// expect follow it.
constexpr double kLoopPi = 3.1415915;

constexpr int kKindStart = 32;
constexpr int kKindSweep = 33;
constexpr int kKindColor = 39;
// Six kinds in a row, in pairs: an even offset is the start and an odd offset the end of segments
// 0, 1 and 2. SetProperty and ApplyAnimation of CSurfArc2 both count on this order.
constexpr int kKindSegmentFirst = 56;
constexpr int kKindSegmentLast = 61;

constexpr int kPropStart = 0x1000000;
constexpr int kPropSweep = 0x2000000;
// The same number as the first segment property. CSurfArc3 reads it as a colour and CSurfArc2 as a
// segment's start, so the two never meet in one class.
constexpr int kPropColors = 0x3000000;
constexpr int kPropSegmentFirst = 0x3000000;
constexpr int kPropSegmentLast = 0x8000000;

constexpr uint32_t kStyleTimerBits = 0x30000;

int MaxTextureSide() {
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  // The query leaves side at 0 when it fails, and 2048 is then assumed.
  return side > 0 ? side : 2048;
}

// A texture of the given format, linear and clamped, wrapped so that only side - 1 texels
// of each axis show; flagged as having alpha.
CGLDIB* UploadRing(const void* pixels, int side, GLenum format) {
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return nullptr;
  glBindTexture(GL_TEXTURE_2D, name);
  // Accepts rows of any byte length; the GL default of 4 is put back after the upload, because
  // this setting is shared by all later uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), side, side, 0, format,
               GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The ring's centre is texel side / 2 - 1, so it is the first side - 1 texels that lie evenly
  // around it: with side 8 the centre is 3, in the middle of 0 to 6.
  auto* dib = new CGLDIB(static_cast<int>(name), side - 1, side - 1, side, side);
  dib->SetFlags(CGLDIB::kFlagAlpha);
  return dib;
}

// A whole-degree (or tenth) angle brought into 0 .. turn by whole turns.
int IntoTurn(int angle, int turn) {
  // A full turn stays a full turn and does not collapse to 0: with turn 360, both 360 and 720 give
  // 360, while 370 gives 10 and -10 gives 350. This keeps a segment from 0 to 3600 a whole ring.
  if (angle > turn) angle = (angle - 1) % turn + 1;
  if (angle < 0) {
    angle %= turn;
    if (angle < 0) angle += turn;
  }
  return angle;
}

void MarkRebuilt(CSurf* surf, bool* rebuild) {
  *rebuild = true;
  surf->SetStateFlags(surf->GetStateFlags() | SurfState::kRedraw);
  // A surface not yet rendered is not asked to repaint; its first Draw finds the rebuild flag
  // anyway.
  if ((surf->GetStateFlags() & SurfState::kRendered) != 0) surf->Invalidate();
}

template <typename T>
CSurf* Make(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new T(parent, id, r0, r1, code);
}

}  // namespace

// ---------------------------------------------------------------- shared ring

namespace arcring {

// The diameter plus a centre pixel, rounded up to a multiple of 4: radius 50 gives 101 and then
// 104. Both the builders and the upload take the side from here, so they agree on the buffer's
// size.
int TextureSide(int radius) {
  const int64_t d = 2 * int64_t{radius} + 1;
  return static_cast<int>(std::min<int64_t>((d + 3) / 4 * 4, INT32_MAX));
}

// All three arguments are in sixteenths of a pixel. Between the radii the ring is opaque, and over
// one pixel beyond either edge it fades: at outer + 8 the answer is (16 - 8) * 16 = 128.
int Coverage(int64_t d, int inner, int outer) {
  if (d > inner && d < outer) return 255;
  if (d >= outer && d < int64_t{outer} + 16) {
    // Exactly on the edge the product is 256, which would wrap to 0 in the byte mask, hence the
    // limit of 255.
    return static_cast<int>(std::min<int64_t>(255, (outer - d + 16) * 16));
  }
  if (d > int64_t{inner} - 16 && d <= inner) {
    return static_cast<int>(std::min<int64_t>(255, (d - inner + 16) * 16));
  }
  return 0;
}

namespace {

// Callers scale pixel offsets by 16 first, so the integer root still resolves a sixteenth of a
// pixel for Coverage.
int64_t Distance16(int64_t dx, int64_t dy) { return ISqrt64(dx * dx + dy * dy); }

// The round end of the single-colour arc at `degrees`.
void StampCap(std::vector<uint8_t>* mask, int side, int center, double degrees, double radius,
              double middle) {
  // Angles run counter-clockwise from the right while rows grow downwards, which is why the sine
  // is subtracted. The cap's centre lies on the middle radius of the ring.
  const double a = degrees * kLoopPi / 180.0;
  const double x = center + std::cos(a) * middle;
  const double y = center - std::sin(a) * middle;
  // The box around the cap is clipped to the mask and leaves out its last row and column, which
  // are not shown.
  const int rowFirst = std::max(0, static_cast<int>(y - radius));
  const int rowEnd = std::min(side - 1, static_cast<int>(y + radius + 0.5));
  const int colFirst = std::max(0, static_cast<int>(x - radius));
  const int colEnd = std::min(side - 1, static_cast<int>(x + radius + 0.5));
  const int64_t x16 = static_cast<int64_t>(16 * x);
  const int64_t y16 = static_cast<int64_t>(16 * y);
  const int64_t limit = static_cast<int64_t>(16 * radius);
  for (int row = rowFirst; row < rowEnd; ++row) {
    for (int col = colFirst; col < colEnd; ++col) {
      if (Distance16(16 * int64_t{row} - y16, 16 * int64_t{col} - x16) < limit) {
        (*mask)[static_cast<size_t>(row) * side + col] = 255;
      }
    }
  }
}

}  // namespace

// Fills a square mask in one pass, keeping each pixel's ring coverage only where its angle lies in
// the arc, then stamps a round cap on both ends. A radius below 2 answers false and leaves out
// untouched.
bool BuildArc1Mask(int radius, int thickness, int start, int sweep, std::vector<uint8_t>* out) {
  if (radius < 2) return false;
  const int inner = 16 * (radius - thickness);
  const int outer = 16 * radius;
  const int side = TextureSide(radius);
  const int center = side / 2 - 1;
  start = IntoTurn(start, 360);
  const int end = start + sweep;
  out->assign(static_cast<size_t>(side) * side, 0);
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      const int64_t d = Distance16(16 * int64_t{std::abs(col - center)},
                                   16 * int64_t{std::abs(center - row)});
      const int coverage = Coverage(d, inner, outer);
      if (coverage == 0) continue;
      int b = static_cast<int>(std::atan2(center - row, col - center) * 180.0 / kLoopPi);
      if (b < 0) b += 360;
      // An arc that passes 360 is tested by its gap. Start 300 with sweep 120 ends at 420, so only
      // angles between 60 and 300 are left out. A sweep of 360 leaves an empty gap and thus a
      // whole ring.
      const bool kept = end < 360 ? (start <= b && b <= end) : !(end - 360 < b && b < start);
      if (kept) (*out)[static_cast<size_t>(row) * side + col] = static_cast<uint8_t>(coverage);
    }
  }
  // The caps are as wide as the ring: radius 50 and thickness 10 give a cap radius of 5 around the
  // middle radius 45.
  const double capRadius = thickness / 2.0;
  const double middle = (radius + (radius - thickness)) / 2.0;
  StampCap(out, side, center, start, capRadius, middle);
  StampCap(out, side, center, static_cast<double>(start) + sweep, capRadius, middle);
  return true;
}

// Lays src over dst with straight integer arithmetic. Two alphas of 128 give 255 - 127 * 127 / 255
// = 192. The colours are mixed by the alpha of src alone, so an opaque src replaces dst entirely
// and a fully transparent one leaves its colour as it was.
uint32_t Over(uint32_t dst, uint32_t src) {
  if (src == 0) return dst;
  if (dst == 0) return src;
  const uint32_t sa = src >> 24;
  const uint32_t na = 255 - sa;
  const uint32_t alpha = 255 - (255 - (dst >> 24)) * na / 255;
  uint32_t out = alpha << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t d = (dst >> shift) & 0xFF;
    const uint32_t s = (src >> shift) & 0xFF;
    out |= ((na * d + sa * s) / 255) << shift;
  }
  return out;
}

// The picture is never built with a radius above 128; larger rings are stretched by the quad.
// Thickness shrinks in proportion: radius 256 with thickness 40 becomes 128 with 20.
void Arc2Radius(int radius, int thickness, int* textureRadius, int* textureThickness) {
  const int rt = std::min(radius, 128);
  *textureRadius = rt;
  // Bounded so that the sixteenths of the inner radius stay within an int.
  const int64_t t = radius > 0 ? int64_t{thickness} * rt / radius : thickness;
  *textureThickness = static_cast<int>(std::clamp<int64_t>(t, -(1 << 20), 1 << 20));
}

namespace {

// A segment with its angles already brought into 0 to 3600 tenths of a degree. An end smaller than
// the start means that it crosses angle 0.
struct NormalSegment {
  int s, e;
  uint32_t a, b;
};

// Whether the segment holds angle `a`; the colour there and the distance to its nearer end.
bool SegmentAt(const NormalSegment& seg, int a, uint32_t* color, int* nearer) {
  int f, span;
  // f is how far the angle lies into the segment, both ends included. For a segment from 3500 to
  // 100, angle 50 gives f = 150 of a span of 200, and 50 to its nearer end.
  if (seg.e >= seg.s) {
    if (a < seg.s || a > seg.e) return false;
    f = a - seg.s;
    span = seg.e - seg.s;
  } else {
    if (seg.e < a && a < seg.s) return false;
    f = a - seg.s + (a < seg.s ? 3600 : 0);
    span = seg.e - seg.s + 3600;
  }
  *nearer = f < span / 2 ? f : seg.e - a + (a > seg.e ? 3600 : 0);
  // The share of the second colour, from 0 at the start to 255 at the end. An empty span shows the
  // first colour only and avoids a division by zero.
  const int g = span > 0 ? f * 255 / span : 0;
  const int h = 255 - g;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>((seg.a >> shift) & 0xFF);
    const int cb = static_cast<int>((seg.b >> shift) & 0xFF);
    out |= static_cast<uint32_t>((ca * h + cb * g) / 255) << shift;
  }
  *color = out;
  return true;
}

}  // namespace

// Composes each pixel from a glow as the bottom layer and at most one coloured segment over it.
// The distance table belongs to the caller and is kept between builds; a radius that scales to
// less than 2 answers false.
bool BuildArc2Texture(const Arc2Shape& shape, int radius, std::vector<int>* table,
                      int* tableSide, std::vector<uint32_t>* out) {
  int rt = 0, t = 0;
  Arc2Radius(radius, shape.thickness, &rt, &t);
  if (rt < 2) return false;
  const int r = rt - t;
  const int inner = 16 * r;
  const int outer = 16 * rt;
  const int side = TextureSide(rt);
  const int center = side / 2 - 1;
  // The far column and row lie W/2 from the centre: one more than the quadrant.
  const int half = side / 2 + 1;
  // Distances depend only on the size, so a rebuild for a new angle or colour reuses them. One
  // quadrant is enough, since the pixel loop looks it up by absolute offsets.
  if (*tableSide != half || table->size() != static_cast<size_t>(half) * half) {
    table->assign(static_cast<size_t>(half) * half, 0);
    for (int i = 0; i < half; ++i) {
      for (int j = 0; j < half; ++j) {
        (*table)[static_cast<size_t>(i) * half + j] =
            static_cast<int>(Distance16(16 * int64_t{j}, 16 * int64_t{i}));
      }
    }
    *tableSide = half;
  }
  std::vector<NormalSegment> segments;
  for (const Arc2Segment& s : shape.segments) {
    segments.push_back({IntoTurn(s.start, 3600), IntoTurn(s.end, 3600), s.colorA, s.colorB});
  }
  int capAngle = 0;
  if (shape.extended) {
    const double middle = (rt + r) / 2.0;
    // A ring as thick as its diameter has no middle radius: no rounded ends then.
    if (middle > 0) {
      const double c = (shape.thickness / 2.0) / (6.283185306 * middle) * 3.1415927 /
                       0.017453292519943295 * 10.0;
      capAngle = static_cast<int>(std::clamp(c, 0.0, 3600.0));
    }
  }
  int g0 = 0, g1 = 0;
  const bool glow = shape.extended && shape.glowStart < shape.glowEnd;
  if (glow) {
    const int64_t bound = 1 << 30;
    // The glow's bounds are percentages of the outer radius plus one pixel, in sixteenths. At
    // radius 128 that is 2064, so 50 percent becomes 1032.
    g0 = static_cast<int>(std::clamp<int64_t>(int64_t{shape.glowStart} * (16 * rt + 16) / 100, -bound, bound));
    g1 = static_cast<int>(std::clamp<int64_t>(int64_t{shape.glowEnd} * (16 * rt + 16) / 100, -bound, bound));
  }
  const uint32_t glowColor = shape.extended ? shape.glowColor : 0;
  out->assign(static_cast<size_t>(side) * side, 0);
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      const int d = (*table)[static_cast<size_t>(std::abs(center - row)) * half +
                             std::abs(col - center)];
      const int a = Coverage(d, inner, outer);
      int g = 0;
      // The bounds are compared again because different percentages can round to the same
      // distance, and the ramp divides by their difference.
      if (glow && g0 < g1 && d >= g0 && d < g1) {
        const int64_t ramp =
            int64_t{d - g0} * (int64_t{shape.glowAlphaEnd} - shape.glowAlphaStart) /
                (int64_t{g1} - g0) +
            shape.glowAlphaStart;
        g = static_cast<int>(std::clamp<int64_t>(ramp, 0, 255));
      }
      // Pixels outside both ring and glow keep the 0 from the fill, fully transparent, and skip
      // the costly angle.
      if (a == 0 && g == 0) continue;
      int angle = static_cast<int>(std::atan2(center - row, col - center) * 1800.0 / kLoopPi);
      if (angle < 0) angle += 3600;
      uint32_t pixel = (static_cast<uint32_t>(g) << 24) | glowColor;
      if (a != 0) {
        for (const NormalSegment& seg : segments) {
          uint32_t color = 0;
          int nearer = 0;
          if (!SegmentAt(seg, angle, &color, &nearer)) continue;
          int k = 255;
          if (shape.extended && capAngle > 0 && nearer < capAngle) {
            // l stands for the distance along the arc and o for the distance from the middle
            // radius, both in sixteenths. With t = 20 the cap's radius is 160: at the very end of
            // a segment l is 160, so only pixels with o = 0 remain, while at capAngle l is 0 and
            // the full thickness shows.
            const int64_t l = int64_t{capAngle - nearer} * 8 * t / capAngle;
            const int64_t o = d - (16 * int64_t{rt} + 16 * int64_t{r}) / 2;
            if (ISqrt64(l * l + o * o) > 8 * int64_t{t}) k = 0;
          }
          const uint32_t alpha = static_cast<uint32_t>(a * k / 255);
          pixel = Over(pixel, (alpha << 24) | color);
          // The first segment holding the angle wins, even where its rounded end has cut the pixel
          // away; an overlapping later segment does not show through.
          break;
        }
      }
      (*out)[static_cast<size_t>(row) * side + col] = pixel;
    }
  }
  return true;
}

}  // namespace arcring

// ---------------------------------------------------------------- CSurfArc1

CSurfArc1::CSurfArc1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code)
    : CSurf(parent, id, rect0, rect1, code) {}

CSurfArc1::~CSurfArc1() {
  if ((m_style & kStyleTimerBits) != 0) KillTimer(0);
  delete m_pQuad;
  if (m_pMask != nullptr) m_pMask->Release();
}

void CSurfArc1::DropTexture() {
  if (m_pMask != nullptr) m_pMask->Release();
  m_pMask = nullptr;
}

// GL names die with their context, so the mask is detached from its texture before it is released,
// and the quad forgets its buffer. The rebuild flag makes the next Draw upload new ones.
int CSurfArc1::OnGLContextLost() {
  if (m_pQuad != nullptr) m_pQuad->ForgetGLBuffer();
  if (m_pMask != nullptr) m_pMask->DetachTexture();
  DropTexture();
  m_rebuild = true;
  return CSurf::OnGLContextLost();
}

void CSurfArc1::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const uint32_t color0 = msg->ReadColor24();
  const uint32_t color1 = msg->ReadColor24();
  const int thickness = msg->ReadU8();
  // The angle travels as 16 bits and is signed: 0xFFF6 is read as -10.
  const int start = static_cast<int16_t>(msg->ReadU16());
  const int sweep = static_cast<int16_t>(msg->ReadU16());
  // The values are held in locals until the whole message has been read, so a short one never
  // leaves the arc half changed.
  if (msg->HasError()) {
    LogError("Arc %d: configuration cut short; kept as it was", m_id);
    return;
  }
  // The same configuration sent again keeps the finished mask, and nothing is repainted.
  if (color0 == m_color[0] && color1 == m_color[1] && thickness == m_thickness &&
      start == m_start && sweep == m_sweep) {
    return;
  }
  m_color[0] = color0;
  m_color[1] = color1;
  m_thickness = thickness;
  m_start = start;
  m_sweep = sweep;
  MarkRebuilt(this, &m_rebuild);
}

void CSurfArc1::SetProperty(int code, int value, int durationMs) {
  if (code == kPropStart || code == kPropSweep) {
    // Degrees as the configuration carries them, 16-bit.
    const int bounded = std::clamp(value, static_cast<int>(INT16_MIN), static_cast<int>(INT16_MAX));
    if (bounded != value) LogError("Arc %d: angle %d out of the 16-bit range, bounded", m_id, value);
    value = bounded;
  }
  if (code == kPropStart) {
    // Even a duration of 0 goes through the animation list, so ApplyAnimation remains the place
    // where the field changes. End mode 1 puts it among the animations for which RunAnimations
    // answers 2.
    StartAnimation(kKindStart, m_start, value, durationMs, 0, surfcurve::kLinear, 0, 0, 1, nullptr);
  } else if (code == kPropSweep) {
    StartAnimation(kKindSweep, m_sweep, value, durationMs, 0, surfcurve::kLinear, 0, 0, 1, nullptr);
  } else {
    CSurf::SetProperty(code, value, durationMs);
  }
}

void CSurfArc1::ApplyAnimation(CSurfAnimation* animation) {
  const int kind = animation->GetKind();
  if (kind != kKindStart && kind != kKindSweep) {
    CSurf::ApplyAnimation(animation);
    return;
  }
  (kind == kKindStart ? m_start : m_sweep) = animation->GetCurrent();
  MarkGroupDirty(true);
  // The angles are baked into the mask, so each applied step costs a full rasterising in the next
  // Draw.
  m_rebuild = true;
  Invalidate();
}

void CSurfArc1::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  const CKTRect rect = GetBlendedRect(pass);
  if (rect.width <= 0 || rect.height <= 0 || alpha <= 0) return;
  if (m_rebuild) DropTexture();
  if (m_pMask == nullptr) {
    const int radius = std::min(rect.width, rect.height) / 2;
    const int side = arcring::TextureSide(radius);
    // The mask is built at full size, unlike that of CSurfArc2, so it can outgrow the driver's
    // limit. The message is logged once, not on each frame.
    if (side > MaxTextureSide()) {
      if (!m_loggedTooLarge) {
        LogError("Arc %d: a mask of %d pixels across exceeds the driver's textures; not drawn",
                 m_id, side);
        m_loggedTooLarge = true;
      }
      return;
    }
    std::vector<uint8_t> mask;
    // A return here or after a failed upload leaves m_rebuild and the empty mask pointer as they
    // are, so the next Draw tries again.
    if (!arcring::BuildArc1Mask(radius, m_thickness, m_start, m_sweep, &mask)) return;
    m_pMask = UploadRing(mask.data(), side, GL_ALPHA);
    if (m_pMask == nullptr) return;
    ++m_builds;
  }
  if (m_pQuad == nullptr) m_pQuad = new CVBO();
  m_pQuad->UpdateTexturedRect(0, 0, rect.width, rect.height, m_pMask, 0, nullptr);
  m_rebuild = false;
  ComputeLayoutMatrix(matrix, pass);
  CShaderText* shader = ShaderText();
  if (shader == nullptr) return;
  const int destination = (m_style & kStyleAdditive) != 0 ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA;
  // The mask holds coverage only. The colour is chosen per layout at draw time, so both layouts
  // share one texture.
  shader->Draw(pass, m_renderMatrix, alpha, m_color[pass->layout & 1], m_pQuad->GetBuffer(),
               m_pMask->GetTexture(), GL_ONE, destination, GL_TRIANGLE_STRIP, 4);
}

// ---------------------------------------------------------------- CSurfArc2

CSurfArc2::CSurfArc2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code)
    : CSurf(parent, id, rect0, rect1, code) {
  // The type code decides whether rounded ends and the glow exist at all; ReadConfig derives the
  // flag from it again for each new shape.
  m_shape.extended = code == kExtendedCode;
}

CSurfArc2::~CSurfArc2() {
  if ((m_style & kStyleTimerBits) != 0) KillTimer(0);
  delete m_pQuad;
  if (m_pTexture != nullptr) m_pTexture->Release();
}

void CSurfArc2::DropTexture() {
  if (m_pTexture != nullptr) m_pTexture->Release();
  m_pTexture = nullptr;
}

int CSurfArc2::OnGLContextLost() {
  if (m_pQuad != nullptr) m_pQuad->ForgetGLBuffer();
  if (m_pTexture != nullptr) m_pTexture->DetachTexture();
  DropTexture();
  m_rebuild = true;
  return CSurf::OnGLContextLost();
}

int CSurfArc2::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  return CSurf::Render(alpha, clip, matrix, pass);
}

void CSurfArc2::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  // Read into a separate shape that replaces m_shape only after the error check. A negative count
  // reads no segments.
  arcring::Arc2Shape shape;
  shape.extended = m_typeCode == kExtendedCode;
  shape.thickness = msg->ReadI32();
  const int32_t count = msg->ReadI32();
  // The table holds 16 entries; a longer list is read through, so that the glow fields
  // after it stay where the sender put them, and its surplus dropped.
  for (int32_t i = 0; i < count && !msg->HasError(); ++i) {
    arcring::Arc2Segment seg;
    seg.start = msg->ReadI32();
    seg.end = msg->ReadI32();
    seg.colorA = msg->ReadColor24();
    seg.colorB = msg->ReadColor24();
    if (i < kMaxSegments) shape.segments.push_back(seg);
  }
  if (shape.extended) {
    shape.glowStart = msg->ReadI32();
    shape.glowEnd = msg->ReadI32();
    shape.glowAlphaStart = msg->ReadI32();
    shape.glowAlphaEnd = msg->ReadI32();
    shape.glowColor = msg->ReadU32();
  }
  if (msg->HasError()) {
    LogError("Arc %d: configuration cut short (%d segments announced); kept as it was", m_id,
             count);
    return;
  }
  if (count > kMaxSegments) {
    LogError("Arc %d: %d segments announced, the first %d kept", m_id, count, kMaxSegments);
  }
  m_shape = shape;
  MarkRebuilt(this, &m_rebuild);
}

void CSurfArc2::SetProperty(int code, int value, int durationMs) {
  if (code < kPropSegmentFirst || code > kPropSegmentLast || (code & 0xFFFFFF) != 0) {
    CSurf::SetProperty(code, value, durationMs);
    return;
  }
  // Code 0x6000000 gives 6 - 3 = 3: segment 3 / 2 = 1, and being odd its end, animated as kind 56
  // + 3 = 59. ApplyAnimation undoes the same arithmetic.
  const int index = (code >> 24) - 3;  // 0 .. 5: start, end of segments 0, 1, 2
  const size_t segment = static_cast<size_t>(index / 2);
  // A property for a segment that the configuration did not bring is dropped.
  if (segment >= m_shape.segments.size()) return;
  const arcring::Arc2Segment& seg = m_shape.segments[segment];
  const int from = index % 2 == 0 ? seg.start : seg.end;
  StartAnimation(kKindSegmentFirst + index, from, value, durationMs, 0, surfcurve::kLinear, 0, 0,
                 1, nullptr);
}

void CSurfArc2::ApplyAnimation(CSurfAnimation* animation) {
  const int kind = animation->GetKind();
  if (kind < kKindSegmentFirst || kind > kKindSegmentLast) {
    CSurf::ApplyAnimation(animation);
    return;
  }
  const size_t segment = static_cast<size_t>((kind - kKindSegmentFirst) / 2);
  // Checked again at each step, because a new configuration with fewer segments may arrive while
  // the animation is running.
  if (segment < m_shape.segments.size()) {
    arcring::Arc2Segment& seg = m_shape.segments[segment];
    ((kind - kKindSegmentFirst) % 2 == 0 ? seg.start : seg.end) = animation->GetCurrent();
  }
  MarkGroupDirty(true);
  m_rebuild = true;
  Invalidate();
}

void CSurfArc2::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  const CKTRect rect = GetBlendedRect(pass);
  if (rect.width <= 0 || rect.height <= 0 || alpha <= 0) return;
  if (m_rebuild) DropTexture();
  if (m_pTexture == nullptr) {
    const int radius = std::min(rect.width, rect.height) / 2;
    std::vector<uint32_t> pixels;
    if (!arcring::BuildArc2Texture(m_shape, radius, &m_distances, &m_distanceSide, &pixels)) {
      return;
    }
    int rt = 0, t = 0;
    // Repeats the scaling done inside BuildArc2Texture, so that the upload uses the same side as
    // the pixels. It is at most 260, for a radius of 128, which is why no driver limit is asked
    // for here.
    arcring::Arc2Radius(radius, m_shape.thickness, &rt, &t);
    m_pTexture = UploadRing(pixels.data(), arcring::TextureSide(rt), GL_RGBA);
    if (m_pTexture == nullptr) return;
    ++m_builds;
  }
  if (m_pQuad == nullptr) m_pQuad = new CVBO();
  m_pQuad->UpdateTexturedRect(0, 0, rect.width, rect.height, m_pTexture, 0, nullptr);
  m_rebuild = false;
  ComputeLayoutMatrix(matrix, pass);
  CShaderTexture* shader = ShaderTexture();
  if (shader == nullptr) return;
  shader->Draw(pass, m_renderMatrix, alpha, m_pQuad->GetBuffer(), m_pTexture->GetTexture(),
               GL_TRIANGLE_STRIP, 4, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0);
}

// ---------------------------------------------------------------- CSurfArc3

CSurfArc3::CSurfArc3(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code)
    : CSurf(parent, id, rect0, rect1, code) {}

CSurfArc3::~CSurfArc3() { DropBuffer(); }

// -1 stands for no buffer. Resetting it keeps the same name from being queued twice and makes Draw
// build a new one.
void CSurfArc3::DropBuffer() {
  if (m_buffer != -1) QueueGLBufferDelete(m_buffer);
  m_buffer = -1;
}

int CSurfArc3::OnGLContextLost() {
  // The name is forgotten and not queued for deletion, since it died with its context and a new
  // context may hand out the same number.
  m_buffer = -1;
  return CSurf::OnGLContextLost();
}

void CSurfArc3::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int blend = msg->ReadI32();
  const int flags = msg->ReadI32();
  const int ignored = static_cast<int16_t>(msg->ReadU16());
  const int thickness = static_cast<int16_t>(msg->ReadU16());
  const int fade = static_cast<int16_t>(msg->ReadU16());
  const int start = static_cast<int16_t>(msg->ReadU16());
  const int sweep = static_cast<int16_t>(msg->ReadU16());
  const int interior = static_cast<int16_t>(msg->ReadU16());
  const int count = static_cast<int16_t>(msg->ReadU16());
  std::vector<uint32_t> colors;
  for (int i = 0; i < count && !msg->HasError(); ++i) colors.push_back(msg->ReadColor24());
  // A negative count skips the loop without raising a read error, so it has to be tested by
  // itself.
  if (msg->HasError() || count < 0) {
    LogError("Arc %d: configuration with %d colours cut short or negative; kept as it was", m_id,
             count);
    return;
  }
  m_blendMode = blend;
  m_flags = flags;
  m_ignored = ignored;
  m_thickness = thickness;
  m_fade = fade;
  // Angles arrive in whole degrees and are kept in tenths, which gives animations finer steps;
  // Draw divides by 10 again.
  m_start = start * 10;
  m_sweep = sweep * 10;
  m_interiorAlpha = interior;
  m_colors = std::move(colors);
  m_rebuild = true;
}

void CSurfArc3::SetProperty(int code, int value, int durationMs) {
  if (code == kPropStart || code == kPropSweep) {
    // Start and sweep are handed to the shader at each draw, so changing them needs a repaint but
    // no new buffer.
    int& field = code == kPropStart ? m_start : m_sweep;
    // Multiplied in 64 bits and then clamped, since ten times a large value no longer fits an int.
    const int target = static_cast<int>(std::clamp<int64_t>(int64_t{value} * 10, INT32_MIN, INT32_MAX));
    if (durationMs <= 0) {
      field = target;
      Invalidate();
    } else {
      StartAnimation(code == kPropStart ? kKindStart : kKindSweep, field, target, durationMs, 0,
                     surfcurve::kLinear, 0, 0, 1, nullptr);
    }
    return;
  }
  if (code == kPropColors) {
    const uint32_t color = static_cast<uint32_t>(value) & 0xFFFFFF;
    if (durationMs <= 0) {
      std::fill(m_colors.begin(), m_colors.end(), color);
      m_rebuild = true;
      Invalidate();
    } else {
      // AddColorAnimation does not replace a running one, and two colour animations would
      // overwrite each other's result on each frame.
      StopAnimationKind(kKindColor, kAnyLayout);
      AddColorAnimation(kKindColor, m_colors.empty() ? 0 : m_colors[0], color, durationMs, 0);
    }
  }
  // Colour changes reach the base class as well, whereas start and sweep have returned before this
  // point.
  CSurf::SetProperty(code, value, durationMs);
}

void CSurfArc3::ApplyAnimation(CSurfAnimation* animation) {
  switch (animation->GetKind()) {
    case kKindStart: m_start = animation->GetCurrent(); break;
    case kKindSweep: m_sweep = animation->GetCurrent(); break;
    case kKindColor:
      std::fill(m_colors.begin(), m_colors.end(), animation->GetColor() & 0xFFFFFF);
      // Colours are stored in the vertices, so unlike the angles they need a new buffer.
      m_rebuild = true;
      break;
    default:
      CSurf::ApplyAnimation(animation);
      return;
  }
  Invalidate();
}

// Vertex 0 is the centre, followed by one rim vertex per colour, so the GPU blends between
// neighbouring colours. Fewer than two colours give an empty fan, as the angle step divides by n -
// 1.
std::vector<float> CSurfArc3::BuildFan(int width, int height) const {
  const int n = static_cast<int>(m_colors.size());
  std::vector<float> fan;
  if (n < 2) return fan;
  fan.assign(static_cast<size_t>(n + 1) * kFloatsPerVertex, 0.0f);
  const float cx = static_cast<float>(width / 2);
  float cy = static_cast<float>(height / 2);
  // Bit 4 is tested before bit 2, here and for the angles below, so it wins when both are set.
  if ((m_flags & 4) != 0) {
    cy = static_cast<float>(width / 2);
  } else if ((m_flags & 2) != 0) {
    cy = static_cast<float>(height);
  }
  // Reaches beyond the ring's outer edge and its fade: width 200, thickness 20 and fade 5 give
  // (100 + 10 + 5) * 1.1 = 126.5.
  const float reach =
      static_cast<float>(width / 2 + m_thickness / 2 + m_fade) * 1.1f;
  int base = 0, span = 360;
  if ((m_flags & 4) != 0) {
    base = -55;
    span = 290;
  } else if ((m_flags & 2) != 0) {
    base = -10;
    span = 200;
  }
  fan[0] = cx;
  fan[1] = cy;
  fan[10] = 1.0f;
  for (int i = 0; i < n; ++i) {
    float* v = &fan[static_cast<size_t>(i + 1) * kFloatsPerVertex];
    // Spreads the colours evenly with both ends included: 5 colours over 360 degrees stand at 0,
    // 90, 180, 270 and 360, so the last rim vertex meets the first and closes the circle.
    const int angle = base + span * i / (n - 1);
    const float theta = static_cast<float>(angle) * 0.017453292f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    v[0] = cx + c * reach;
    v[1] = cy - s * reach;
    v[2] = 0.0f;
    v[3] = c;
    v[4] = -s;
    // The offset from the centre in quarter units, the same scale in which Draw passes the radius,
    // thickness and fade to the shader.
    v[5] = c * reach / 4.0f;
    v[6] = -s * reach / 4.0f;
    const uint32_t color = m_colors[static_cast<size_t>(i)];
    v[7] = static_cast<float>(color & 0xFF) / 255.0f;
    v[8] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
    v[9] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
    v[10] = 1.0f;
  }
  return fan;
}

void CSurfArc3::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  const CKTRect rect = m_rect[pass->layout & 1];
  // The fan is built for one size, so a switch to a layout of another size rebuilds it as well.
  if (rect.width != m_builtWidth || rect.height != m_builtHeight || m_rebuild) {
    DropBuffer();
    m_rebuild = false;
  }
  const int n = static_cast<int>(m_colors.size());
  if (n < 2) return;
  if (m_buffer == -1) {
    const std::vector<float> fan = BuildFan(rect.width, rect.height);
    const unsigned name = GLGenBuffer();
    // m_rebuild is already cleared here, but m_buffer is still -1, so the next Draw tries again.
    if (name == 0) return;
    glBindBuffer(GL_ARRAY_BUFFER, name);
    GLBufferData(GL_ARRAY_BUFFER, static_cast<int64_t>(fan.size() * sizeof(float)), fan.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_buffer = static_cast<int>(name);
    m_builtWidth = rect.width;
    m_builtHeight = rect.height;
  }
  ComputeLayoutMatrix(matrix, pass);
  CShaderRoundRect* shader = ShaderRoundRect();
  if (shader == nullptr) return;
  // With bit 1 set the arc ends at m_start instead of beginning there: start 900 and sweep 300 are
  // drawn from 60 to 90 degrees.
  const int start = (m_flags & 1) != 0 ? m_start - m_sweep : m_start;
  // Blend modes other than 1 and 2 fall back to 0 before they reach the shader.
  const int blend = m_blendMode == 1 || m_blendMode == 2 ? m_blendMode : 0;
  shader->DrawArc(pass, m_renderMatrix, alpha, m_interiorAlpha,
                  static_cast<float>(rect.width / 2) / 4.0f, m_thickness / 4.0f, m_fade / 4.0f,
                  static_cast<float>(start) / 10.0f, static_cast<float>(m_sweep) / 10.0f, m_buffer,
                  GL_TRIANGLE_FAN, n + 1, blend);
}

// CSurfArc2 is entered under two codes, and its constructor tells them apart by the code that Make
// passes on.
void RegisterArcSurfClasses() {
  RegisterSurfClass(CSurfArc1::kTypeCode, &Make<CSurfArc1>);
  RegisterSurfClass(CSurfArc2::kPlainCode, &Make<CSurfArc2>);
  RegisterSurfClass(CSurfArc2::kExtendedCode, &Make<CSurfArc2>);
  RegisterSurfClass(CSurfArc3::kTypeCode, &Make<CSurfArc3>);
}
