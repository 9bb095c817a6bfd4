/*
 * Implements four surfaces: a vertical two-colour gradient, a radial gradient, a list of coloured
 * vertices with an optional shadow, and a card that flips between two sets of children. The first
 * three take their values from messages and build GL buffers lazily in Draw, so a size change or a
 * lost context only has to drop or mark the old buffer. The card owns no buffer: an animation
 * drives its angle, and the angle decides which side is drawn and takes input. A message that
 * fails to read leaves the earlier configuration in place.
 */
#include "surf_gradient.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl_calls.h"
#include "gl_shape_vbo.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_animation.h"
#include "surf_factory.h"
#include "surf_limits.h"

namespace {

// These surfaces live and die on the UI thread (the store's surface queue sees to it).
void DeleteBufferNow(int* buffer) {
  if (*buffer == -1) return;
  const unsigned name = static_cast<unsigned>(*buffer);
  GLDeleteBuffers(1, &name);
  *buffer = -1;
}

// One factory per class, with the signature that RegisterSurfClass takes.
template <typename T>
CSurf* Make(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new T(parent, id, r0, r1, code);
}

}  // namespace

// ---------------------------------------------------------------- linear gradient

CSurfGradient::~CSurfGradient() { delete m_pGradient; }

// The six colours are three for layout 0, then three for layout 1. They are read into locals
// first, so a short message changes nothing.
void CSurfGradient::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  uint32_t colors[6];
  for (uint32_t& c : colors) c = msg->ReadColor24();
  const int extra = msg->ReadU8();
  if (msg->HasError()) return;
  // Marking the content only on a real change lets a repeated configuration keep the gradient
  // already built.
  if (std::memcmp(colors, m_colors, sizeof(colors)) != 0 || extra != m_extra) {
    m_state |= SurfState::kContentDirty;
  }
  std::memcpy(m_colors, colors, sizeof(colors));
  m_extra = extra;
}

void CSurfGradient::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                         CRenderPass* pass) {
  const int layout = pass->layout & 1;
  const CKTRect s = GetLayoutSizeRect(layout);
  if (s.width < 1 || s.height < 1) return;
  // One gradient object serves both layouts, so switching layout has to discard it even when the
  // colours and sizes are unchanged.
  if (layout != m_drawnLayout) m_state |= SurfState::kContentDirty;
  m_drawnLayout = layout;
  if ((m_state & (SurfState::kContentDirty | SurfState::kSizeChanged)) != 0) {
    // The object queues its buffer to the store as it goes.
    delete m_pGradient;
    m_pGradient = nullptr;
    m_state &= ~(SurfState::kContentDirty | SurfState::kSizeChanged);
  }
  if (m_pGradient == nullptr) m_pGradient = new CGradientVBO();
  // Layout 1 takes entries 3 and 4. The alpha byte is forced to 255, so transparency comes only
  // from the alpha given to the shader.
  const uint32_t top = m_colors[3 * layout] | 0xFF000000u;
  const uint32_t bottom = m_colors[3 * layout + 1] | 0xFF000000u;
  m_pGradient->Update(s, top, top, bottom, bottom, false);
  ComputeLayoutMatrix(matrix, pass);
  if (ShaderColor() != nullptr) {
    ShaderColor()->Draw(pass, m_renderMatrix, alpha, m_pGradient->GetBuffer(), GL_TRIANGLE_STRIP, 4);
  }
}

// ---------------------------------------------------------------- radial gradient

CSurfRoundGradient::~CSurfRoundGradient() { DeleteBufferNow(&m_buffer); }

// Both coordinates are percentages of the rectangle's width and height, turned into pixels by
// BuildVertices. The mask keeps the layout index within the two entries.
void CSurfRoundGradient::SetCenter(int layout, int x, int y) {
  m_centerX[layout & 1] = x;
  m_centerY[layout & 1] = y;
}

void CSurfRoundGradient::SetRadius(int layout, int percent) { m_radius[layout & 1] = percent; }

// The values arrive as centre x, centre y and radius for layout 0, then the same three for layout
// 1, followed by one colour for both.
void CSurfRoundGradient::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  int values[6];
  for (int& v : values) v = msg->ReadI32();
  const uint32_t color = msg->ReadU32();
  if (msg->HasError()) return;
  for (int layout = 0; layout < 2; ++layout) {
    m_centerX[layout] = values[3 * layout];
    m_centerY[layout] = values[3 * layout + 1];
    m_radius[layout] = values[3 * layout + 2];
  }
  m_color = color;
}

// Writes four strip vertices of x, y, z, u, v, where u and v are the distance from the centre
// measured in radii. For 300 x 400 with centre 50, 50 and radius 50, the diagonal is 500, so r is
// 250 and the centre is (150, 200); the top left corner gets (-0.6, -0.8), exactly one radius
// away. A radius of 0 would divide by zero, so it yields zeros and false, which Draw keeps as
// m_flat.
bool CSurfRoundGradient::BuildVertices(int layout, int width, int height, float out[20]) const {
  const double w = width;
  const double h = height;
  const double cx = static_cast<double>(m_centerX[layout & 1]) * w / 100.0;
  const double cy = static_cast<double>(m_centerY[layout & 1]) * h / 100.0;
  const double r = static_cast<double>(m_radius[layout & 1]) * std::sqrt(w * w + h * h) / 100.0;
  const double corners[4][2] = {{0, 0}, {0, h}, {w, 0}, {w, h}};
  for (int i = 0; i < 4; ++i) {
    out[5 * i] = static_cast<float>(corners[i][0]);
    out[5 * i + 1] = static_cast<float>(corners[i][1]);
    out[5 * i + 2] = 0.0f;
    out[5 * i + 3] = r != 0.0 ? static_cast<float>((corners[i][0] - cx) / r) : 0.0f;
    out[5 * i + 4] = r != 0.0 ? static_cast<float>((corners[i][1] - cy) / r) : 0.0f;
  }
  return r != 0.0;
}

void CSurfRoundGradient::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                              CRenderPass* pass) {
  const int a = alpha * m_alpha / 255;
  if (a <= 0) return;
  const int layout = pass->layout & 1;
  const CKTRect rect = m_rect[layout];
  if (rect.width < 1 || rect.height < 1) return;
  // The vertices hold pixel positions, so a buffer built for another size can't be reused.
  if (rect.width != m_builtWidth || rect.height != m_builtHeight) {
    DeleteBufferNow(&m_buffer);
    m_builtWidth = rect.width;
    m_builtHeight = rect.height;
  }
  if (m_buffer == -1) {
    float vertices[20];
    m_flat = !BuildVertices(layout, rect.width, rect.height, vertices);
    m_buffer = static_cast<int>(GLGenBuffer());
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_buffer));
    GLBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  ComputeLayoutMatrix(matrix, pass);
  if (m_flat) {
    // A radius of 0: everything lies beyond it, so the whole rectangle has the outer colour.
    if (ShaderFill() != nullptr) {
      ShaderFill()->DrawRect(pass, m_renderMatrix, 255, rect.width, rect.height, 0, GL_SRC_ALPHA,
                             GL_ONE_MINUS_SRC_ALPHA);
    }
    return;
  }
  uint32_t color = m_color;
  // Opacity is folded into the colour by scaling its three low bytes: with a at 128, a channel of
  // 200 becomes 100. At 255 the colour passes unchanged.
  if (a < 255) {
    uint32_t scaled = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      scaled |= (((color >> shift) & 0xFF) * static_cast<uint32_t>(a) / 255) << shift;
    }
    color = scaled;
  }
  if (ShaderRoundGradient() != nullptr) {
    ShaderRoundGradient()->Draw(pass, m_renderMatrix, 0, color, m_buffer, 0);
  }
}

// ---------------------------------------------------------------- free vertices

CSurfVBO::CSurfVBO(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                   int /*typeCode*/)
    : CSurf(parent, id, rect0, rect1, 57) {}

CSurfVBO::~CSurfVBO() {
  DeleteBufferNow(&m_buffers[0]);
  DeleteBufferNow(&m_buffers[1]);
}

// Turns a stored coordinate into pixels. Mode 0 is absolute, mode 1 counts back from the far edge
// and mode 2 is in thousandths: with size 400, a value of 30 in mode 1 gives 370, and 250 in mode
// 2 gives 100. The 64-bit product keeps the multiplication from overflowing before the division.
int CSurfVBO::Place(int mode, int value, int size) {
  switch (mode) {
    case 0: return value;
    case 1: return static_cast<int>(int64_t{size} - value);
    case 2: return static_cast<int>(int64_t{size} * value / 1000);
    default: return 0;
  }
}

// The body is eight fields, a vertex count and that many records. Members are assigned only once
// the records have been read, so a rejected message leaves the old shape whole.
void CSurfVBO::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  int fields[8];
  for (int& f : fields) f = msg->ReadI32();
  const int n = msg->ReadI32();
  if (msg->HasError()) return;
  // The count is checked against what the body still holds before anything is allocated.
  const int64_t bytes = int64_t{n} * kRecordBytes;
  // Taken in 64 bits, as a large count times the record size could wrap in 32 bits and pass the
  // check.
  const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
  if (n < 0 || bytes > left) {
    LogError("CSurfVBO %d: %d vertices do not fit the %lld bytes left", m_id, n,
             static_cast<long long>(left));
    return;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  if (n > 0 && !msg->ReadBytesPadded(raw.data(), static_cast<int>(bytes))) return;
  m_reserved = fields[0];
  m_depthMode = fields[1];
  m_primitive = fields[2];
  m_blendMode = fields[3];
  // An alpha and sizes the drawing adds and multiplies: bounded to their ranges.
  if (fields[5] < 0 || fields[5] > 255 || fields[4] < -kMaxSurfExtent || fields[4] > kMaxSurfExtent ||
      fields[6] < -kMaxSurfExtent || fields[6] > kMaxSurfExtent) {
    LogError("CSurfVBO %d: radius %d, shadow alpha %d or size %d out of range, bounded", m_id,
             fields[4], fields[5], fields[6]);
  }
  m_radius = std::clamp(fields[4], -kMaxSurfExtent, kMaxSurfExtent);
  m_shadowAlpha = std::clamp(fields[5], 0, 255);
  m_shadowSize = std::clamp(fields[6], -kMaxSurfExtent, kMaxSurfExtent);
  m_shadowFade = fields[7];
  m_vertices.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + static_cast<size_t>(i) * kRecordBytes;
    int32_t words[5];
    // Copied rather than cast, because a byte buffer promises no alignment for 32-bit reads.
    std::memcpy(words, p, sizeof(words));
    m_vertices[static_cast<size_t>(i)] = {words[0], words[1], words[2], words[3],
                                          static_cast<uint32_t>(words[4])};
  }
  m_state |= SurfState::kRedraw | SurfState::kContentDirty;
}

// Commands 27 and 28 replace the x or the y of a run of existing vertices, leaving their modes and
// colours alone. The count comes before the first index. Other commands only cause a redraw.
void CSurfVBO::OnCommand(CKTMSG* msg) {
  const int command = msg->ReadI32();
  if (command == 27 || command == 28) {
    const int count = msg->ReadI32();
    const int first = msg->ReadI32();
    const int64_t end = int64_t{first} + count;
    const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
    // A range that does not fit (or that the body cannot hold) changes nothing.
    if (msg->HasError() || first < 0 || count < 0 ||
        end > static_cast<int64_t>(m_vertices.size()) || int64_t{count} * 2 > left) {
      return;
    }
    for (int i = 0; i < count; ++i) {
      // The cast restores the sign: 0xFFFE becomes -2, so coordinates can lie outside the
      // rectangle.
      const int value = static_cast<int16_t>(msg->ReadU16());
      Vertex& v = m_vertices[static_cast<size_t>(first + i)];
      if (command == 27) {
        v.x = value;
      } else {
        v.y = value;
      }
    }
    m_state |= SurfState::kContentDirty;
  }
  Invalidate();
}

// Draws the vertex list once: which 0 is the shadow, 1 the shape itself. The shadow places the
// same vertices in a rectangle larger by m_shadowSize on each side, so each pass needs its own
// buffer. With width 100 and shadow size 5, a vertex at the far edge sits at 110 and, after the
// shift below, at 105.
void CSurfVBO::RunPass(int which, int alpha, const CRenderPass* pass, bool rebuild) {
  const int count = static_cast<int>(m_vertices.size());
  int& buffer = m_buffers[which];
  const bool shadow = which == 0;
  const CKTRect s = GetLayoutSizeRect(m_builtLayout);
  const int grow = shadow ? 2 * m_shadowSize : 0;
  const int w = s.width + grow;
  const int h = s.height + grow;
  if (rebuild || buffer == -1) {
    // m_builtCounts is the capacity the buffer was created with, not the last count. A buffer made
    // for 100 vertices is refilled in place for 60 and then for 90, and is replaced only for more
    // than 100.
    if (buffer != -1 && m_builtCounts[which] < count) DeleteBufferNow(&buffer);
    struct PC {
      float x, y, z;
      uint8_t rgba[4];
    };
    std::vector<PC> data(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const Vertex& v = m_vertices[static_cast<size_t>(i)];
      // The tint touches only the colour channels; the vertex keeps its own alpha byte.
      const uint32_t c = TintColor(pass->tint, v.color & 0xFFFFFF);
      data[static_cast<size_t>(i)] = {static_cast<float>(Place(v.xMode, v.x, w)),
                                      static_cast<float>(Place(v.yMode, v.y, h)),
                                      -5.0f,
                                      {static_cast<uint8_t>(c & 0xFF),
                                       static_cast<uint8_t>((c >> 8) & 0xFF),
                                       static_cast<uint8_t>((c >> 16) & 0xFF),
                                       static_cast<uint8_t>(v.color >> 24)}};
    }
    const int64_t bytes = int64_t{count} * static_cast<int64_t>(sizeof(PC));
    if (buffer == -1) {
      buffer = static_cast<int>(GLGenBuffer());
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
      GLBufferData(GL_ARRAY_BUFFER, bytes, data.data(), GL_STATIC_DRAW);
      m_builtCounts[which] = count;
    } else {
      glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
      GLBufferSubData(GL_ARRAY_BUFFER, 0, bytes, data.data());
    }
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
  }
  const int primitive = m_primitive == 1 ? GL_TRIANGLE_STRIP
                        : m_primitive == 2 ? GL_LINE_STRIP
                                           : GL_TRIANGLES;
  // An unknown blend mode falls back to 0, just as an unknown primitive is drawn as triangles.
  const int blend = (m_blendMode >= 0 && m_blendMode <= 2) ? m_blendMode : 0;
  if (m_depthMode == 0) {
    glDisable(GL_DEPTH_TEST);
  } else if (m_depthMode == 1) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
  } else if (m_depthMode == 2) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
  }
  if (!shadow) {
    if (m_radius < 1) {
      if (ShaderColor() != nullptr) {
        ShaderColor()->DrawWithAlpha(m_renderMatrix, alpha, buffer, count, primitive, blend);
      }
    } else if (ShaderRoundRect() != nullptr) {
      const float r = static_cast<float>(m_radius);
      // The box handed over is inset by the radius on each side, and its far edges use the size of
      // this pass.
      ShaderRoundRect()->Draw(pass, m_renderMatrix, alpha, 255, r, r,
                              static_cast<float>(w) - r, static_cast<float>(h) - r + 1.0f, r,
                              0.0f, buffer, count, primitive, blend);
    }
  } else {
    const float size = static_cast<float>(m_shadowSize);
    // Shifts the grown rectangle so that it is centred on the shape. The shift is undone after
    // drawing because the shape's pass uses the same matrix.
    MatrixTranslateInPlace(-size, -size, 0.0f, m_renderMatrix);
    // The two alphas multiply: 128 with a shadow alpha of 100 gives 50.
    const int shadowAlpha = alpha * m_shadowAlpha / 255;
    // Growing the radius with the shadow keeps its corners concentric with the shape's: radius 8
    // and size 5 give 13, and the corner centre stays at -5 + 13 = 8.
    const int r = m_radius + m_shadowSize;
    if (r < 1) {
      if (ShaderColor() != nullptr) {
        ShaderColor()->DrawWithAlpha(m_renderMatrix, shadowAlpha, buffer, count, primitive, blend);
      }
    } else if (ShaderRoundRect() != nullptr) {
      const float rf = static_cast<float>(r);
      ShaderRoundRect()->Draw(pass, m_renderMatrix, shadowAlpha, 255, rf, rf,
                              static_cast<float>(w) - rf, static_cast<float>(h) + 1.0f - rf, rf,
                              static_cast<float>(m_shadowFade), buffer, count, primitive, blend);
    }
    MatrixTranslateInPlace(size, size, 0.0f, m_renderMatrix);
  }
  // Puts depth testing back to off with GL_LESS, so that the mode doesn't leak into whatever is
  // drawn next.
  if (m_depthMode != 0) {
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void CSurfVBO::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  if (m_vertices.empty()) return;
  // Positions depend on the layout's size and colours on the tint, and both are baked into the
  // buffers. The test must come before the flags are cleared and the built values updated, and its
  // one result serves both passes.
  const bool rebuild = (m_state & (SurfState::kContentDirty | SurfState::kSizeChanged)) != 0 ||
                       pass->layout != m_builtLayout || pass->tint != m_builtTint;
  m_state &= ~(SurfState::kContentDirty | SurfState::kSizeChanged);
  m_builtLayout = pass->layout & 1;
  m_builtTint = pass->tint;
  ComputeLayoutMatrix(matrix, pass);
  // The shadow goes first so that the shape covers it. RunPass takes its size from m_builtLayout,
  // which therefore has to be set by now.
  if (m_shadowAlpha > 0) RunPass(0, alpha, pass, rebuild);
  RunPass(1, alpha, pass, rebuild);
}

// ---------------------------------------------------------------- flip card

void CSurfFlip::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int side = msg->ReadI32();
  if (!msg->HasError()) m_side = side;
}

// Code 0x30000000 starts a flip from the resting angle of the shown side, 0 for the front and 180
// for the back, to the angle in value. Other codes go to the base class.
void CSurfFlip::SetProperty(int code, int value, int durationMs) {
  if (code != 0x30000000) {
    CSurf::SetProperty(code, value, durationMs);
    return;
  }
  StartAnimation(kFlipAnimation, m_side == 0 ? 0 : 180, value, durationMs, 0, 2, 0, 0, 1,
                 nullptr);
}

// Up to 90 degrees the front turns away; beyond that the back is shown at v - 180, so it ends
// upright instead of mirrored. An angle of 60 gives rotation 60, 120 gives -60, and 180 gives 0.
// The side changes between 90 and 91, when the card is edge-on.
void CSurfFlip::ApplyAngle(int v) {
  const int rotation = v > 90 ? v - 180 : v;
  SetRotation(1, rotation);
  m_side = v >= 91 ? 1 : 0;
  Invalidate();
}

void CSurfFlip::ApplyAnimation(CSurfAnimation* animation) {
  if (animation == nullptr || animation->GetKind() != kFlipAnimation) {
    CSurf::ApplyAnimation(animation);
    return;
  }
  ApplyAngle(animation->GetCurrent());
}

// A child is drawn if its style has the bit of the shown side; a child with both bits appears on
// both.
void CSurfFlip::RenderChildren(int alpha, CClipStack* clip, const Matrix4 matrix,
                               CRenderPass* pass) {
  const uint32_t shown = m_side == 0 ? kFront : kBack;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    if ((child->GetStyle() & shown) != 0) child->Render(alpha, clip, matrix, pass);
    // A filter surface ends what the card draws itself.
    if (child->GetTypeCode() == 56) break;
  }
}

// Uses the same style test as RenderChildren, so a child on the hidden side gets no input. A null
// child is not blocked.
int CSurfFlip::BlocksChildInput(CSurf* child) {
  const uint32_t shown = m_side == 0 ? kFront : kBack;
  return child != nullptr && (child->GetStyle() & shown) == 0 ? 1 : 0;
}

// Ties the type codes to their factories. The code for CSurfVBO must stay 57 here, because its
// constructor passes that number to the base class whatever it is given.
void RegisterGradientSurfClasses() {
  RegisterSurfClass(7, &Make<CSurfGradient>);
  RegisterSurfClass(78, &Make<CSurfRoundGradient>);
  RegisterSurfClass(57, &Make<CSurfVBO>);
  RegisterSurfClass(72, &Make<CSurfFlip>);
}

// The gradient must forget its buffer before it is deleted, or its destructor would queue a name
// from the lost context for deletion. The next Draw creates a new object.
int CSurfGradient::OnGLContextLost() {
  if (m_pGradient != nullptr) {
    m_pGradient->ForgetGLBuffer();
    delete m_pGradient;
    m_pGradient = nullptr;
  }
  return CSurf::OnGLContextLost();
}

int CSurfRoundGradient::OnGLContextLost() {
  // Only the number is dropped, with no GL call, since the buffer went with its context.
  m_buffer = -1;
  // The children forget theirs too: a kept name would draw an object of the new context.
  return CSurf::OnGLContextLost();
}

int CSurfVBO::OnGLContextLost() {
  // Both passes build their buffers again on the next draw.
  m_buffers[0] = -1;
  m_buffers[1] = -1;
  return CSurf::OnGLContextLost();
}
