// The scroll area in the render walk: children drawn through the content offset and culled
// outside the view, sticky headers pinned at the top, the carousel, the edge fade through a
// frame buffer, the more-content indicators and the bars.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_es.h"
#include "gl_shape_vbo.h"
#include "gl_vbo.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_scroll.h"

namespace {

constexpr int kCodeScrollContentSize = 20235;
constexpr int kIndicatorMs = 250;

// Sums of offsets and sizes are formed in 64 bits and narrowed here at the end, so extreme scroll
// positions do not overflow in the middle of a calculation.
int Clamp32(int64_t v) { return ClampToInt32(v); }

}  // namespace

// ---------------------------------------------------------------- edge-fade buffer

CEdgeFadeVBO::~CEdgeFadeVBO() {
  // 0xFFFFFFFF marks a buffer that was never created. The name goes to the graphic store's queue
  // instead of being deleted here, and nothing is done once the store is gone.
  if (m_buffer != 0xFFFFFFFFu && g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteBuffer(static_cast<int>(m_buffer));
  }
}

// Writes one quad as 36 floats: six vertices of x, y, z, u, v and alpha. Alpha and v vary only
// from top to bottom, so interpolation between the two edges gives the gradient; u runs from 0 to
// 1 across the width.
void CEdgeFadeVBO::WriteQuad(float* out, float x, float y, float width, float height,
                             float alphaTop, float alphaBottom, float vTop, float vBottom) {
  const float x0 = x;
  const float x1 = x + width;
  const float y0 = y;
  const float y1 = y + height;
  // Two triangles: (x0, y1), (x0, y0), (x1, y0), (x0, y1), (x1, y0), (x1, y1).
  const float corners[6][2] = {{x0, y1}, {x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
  for (const auto& c : corners) {
    // The exact float comparison works because each corner holds an unmodified copy of y0 or y1.
    const bool top = c[1] == y0;
    *out++ = c[0];
    *out++ = c[1];
    *out++ = 0.0f;
    *out++ = c[0] == x0 ? 0.0f : 1.0f;
    *out++ = top ? vTop : vBottom;
    *out++ = top ? alphaTop : alphaBottom;
  }
}

// Rebuilds the three stacked quads (top strip, view, bottom strip) and returns 1, or returns 0 if
// the inputs match the last build. x and y are the scroll offset, with y zero or negative in
// normal scrolling. The record holds the top and bottom strip heights as 32-bit integers, then
// four alpha bytes: upper and lower edge of the top strip, then of the bottom strip.
int CEdgeFadeVBO::Update(int w, int h, int cw, int ch, const uint8_t record[12], int x, int y,
                         bool upload, bool flipV) {
  const int key[7] = {w, h, cw, ch, 0, x, y};
  // A matching key is not enough when an upload is wanted and none has been made yet: a build made
  // for the vertices alone must still reach the GL buffer.
  if (m_built && std::memcmp(key, m_key, sizeof(key)) == 0 &&
      std::memcmp(record, m_record, sizeof(m_record)) == 0 && (m_uploaded || !upload)) {
    return 0;
  }
  std::memcpy(m_key, key, sizeof(key));
  std::memcpy(m_record, record, sizeof(m_record));
  m_built = true;
  int32_t top = 0;
  int32_t bottom = 0;
  // Copied bytewise because the record is a plain byte array with no alignment guarantee for a
  // 32-bit read.
  std::memcpy(&top, record, 4);
  std::memcpy(&bottom, record + 4, 4);
  const float T = static_cast<float>(top);
  const float B = static_cast<float>(bottom);
  const float fh = static_cast<float>(h);
  const float fch = static_cast<float>(ch);
  // The area draws through the fade only while the content is taller than the view, so
  // ch > h > 0 here; other callers get a plain full view.
  const float r = ch > 0 ? fh / fch : 1.0f;
  // Strip heights become texture distances: T / h * r equals T / ch. With h = 100, ch = 400 and T
  // = 20, r is 0.25 and tT is 0.05.
  const float tT = h > 0 ? T / fh * r : 0.0f;
  const float tB = h > 0 ? B / fh * r : 0.0f;
  // f is the scrolled fraction of the range, and vA the texture position of the view's top edge.
  // For h = 100, ch = 400 and y = -150, f is 0.5, vA is 0.75 * 0.5 = 0.375 and vB is 0.625, which
  // is content rows 150 to 250. Equal heights leave no range, so f stays 0 and the division is
  // avoided.
  const float f = ch - h != 0 ? -static_cast<float>(y) / static_cast<float>(ch - h) : 0.0f;
  const float vA = (1.0f - r) * f;
  const float vB = vA + r;
  const float fw = static_cast<float>(w);
  float* out = m_vertices;
  // The strips lie outside the view, from -T to 0 and from h to h + B, and sample the content just
  // beyond each edge. The middle quad has full alpha; a strip of height 0 collapses to nothing.
  WriteQuad(out, 0, -T, fw, T, record[8] / 255.0f, record[9] / 255.0f, vA - tT, vA);
  WriteQuad(out + 36, 0, 0, fw, fh, 1.0f, 1.0f, vA, vB);
  WriteQuad(out + 72, 0, fh, fw, B, record[10] / 255.0f, record[11] / 255.0f, vB, vB + tB);
  // Index 4 in each vertex is v, so mirroring it flips the picture without moving any corner.
  if (flipV) {
    for (int i = 0; i < kVertexCount; ++i) out[i * kFloatsPerVertex + 4] = 1.0f - out[i * kFloatsPerVertex + 4];
  }
  if (!upload) return 1;
  const bool first = m_buffer == 0xFFFFFFFFu;
  if (first) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    // The new vertices are kept on the CPU side even though no buffer exists. m_buffer keeps its
    // marker, so a later upload tries to create one again.
    if (name == 0) {
      ReportAssertion("surf_scroll", 4184, 1);
      return 1;
    }
    m_buffer = name;
  }
  glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
  // The vertex count is fixed, so storage is allocated once and later changes only overwrite it.
  if (first) {
    glBufferData(GL_ARRAY_BUFFER, kBytes, m_vertices, GL_DYNAMIC_DRAW);
  } else {
    glBufferSubData(GL_ARRAY_BUFFER, 0, kBytes, m_vertices);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  m_uploaded = true;
  return 1;
}

// ---------------------------------------------------------------- indicators

int CSurfScroll::HasContentAbove(int layout) {
  if (layout != 0 && layout != 1) return 0;
  // Offsets become negative as the content moves up, so any negative y means rows are hidden above
  // the view.
  return m_offset[layout].y < 0 ? 1 : 0;
}

int CSurfScroll::HasContentBelow(int layout) {
  if (layout != 0 && layout != 1) return 0;
  // The lowest useful offset is view height minus content height. With a view of 100 and content
  // of 400 that is -300: at -150 there is more below, at -300 there is not. The 64-bit subtraction
  // cannot overflow.
  return int64_t{m_rect[layout].height} - m_content[layout].y < m_offset[layout].y ? 1 : 0;
}

// Bit 1 of m_indicatorsShown stands for the top indicator and bit 2 for the bottom one. The bits
// record the state being faded towards, not what is visible now, so an animation starts only when
// the answer changes and not on each call.
void CSurfScroll::UpdateEdgeIndicators(int layout) {
  const bool above = HasContentAbove(layout) != 0;
  const bool below = HasContentBelow(layout) != 0;
  if (above && (m_indicatorsShown & 1) == 0) {
    // Starting from the current alpha lets a fade that is reversed halfway continue from where it
    // is instead of jumping.
    StartAnimation(63, m_topIndicatorAlpha, 255, kIndicatorMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
    m_indicatorsShown |= 1;
  } else if (!above && (m_indicatorsShown & 1) != 0) {
    StartAnimation(63, m_topIndicatorAlpha, 0, kIndicatorMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
    m_indicatorsShown &= ~1;
  }
  if (below && (m_indicatorsShown & 2) == 0) {
    StartAnimation(64, m_bottomIndicatorAlpha, 255, kIndicatorMs, 0, surfcurve::kLinear, 1, 0, 0,
                   nullptr);
    m_indicatorsShown |= 2;
  } else if (!below && (m_indicatorsShown & 2) != 0) {
    StartAnimation(64, m_bottomIndicatorAlpha, 0, kIndicatorMs, 0, surfcurve::kLinear, 1, 0, 0,
                   nullptr);
    m_indicatorsShown &= ~2;
  }
}

// ---------------------------------------------------------------- auto stack

void CSurfScroll::SendScrollContentSize(int layout) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeScrollContentSize, 0, 0);
  // The receiver must read the fields in this order: parent id (0 without a parent), own id,
  // layout, content width, content height.
  message.WriteI32(m_pParent != nullptr ? m_pParent->GetId() : 0);
  message.WriteI32(m_id);
  message.WriteI32(layout);
  message.WriteI32(m_content[layout].x);
  message.WriteI32(m_content[layout].y);
  server->Send(&message);
}

// Lays the children out as one column from the top, in sibling order, and makes the content size
// follow from them. Each run overwrites the children's positions and reports the new size to the
// server.
void CSurfScroll::RunAutoStack(int layout) {
  const int l = Li(layout);
  const int w = m_rect[l].width;
  m_content[l].x = w;
  int column = w;
  // Keeps the column clear of a visible vertical bar: width 300 with a bar of 10 and a margin of 2
  // leaves 288. Render calls this before it lays out the bars, so the bar values are those of the
  // previous layout.
  if (m_vbar.shown != 0 && m_vbar.thumbLength > 0) column = w - m_vbar.width - m_vbar.margin;
  int64_t y = 0;
  for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
    CKTRect r = c->GetRect(l);
    // The child is asked for its height at the column width. Its own width is replaced only if
    // that height differs from the current one; otherwise it keeps the width it had.
    const int height = c->GetHeight(l, column);
    if (height != r.height) r.width = column;
    r.height = height;
    r.x = 0;
    r.y = Clamp32(y);
    c->SetRect(l, r, 0);
    // A negative height must not pull the following children upwards, so it counts as 0.
    y += std::max(0, height);
  }
  m_content[l].y = Clamp32(y);
  SendScrollContentSize(l);
}

// ---------------------------------------------------------------- render

void CSurfScroll::ReleaseEdgeFadeBuffers() {
  // These are direct GL calls, so the context must be current. Each name is reset after deletion,
  // which makes a repeated call harmless and lets Render and DrawWithEdgeFade see that there is no
  // buffer.
  if (m_colorTexture != kNoGLName) {
    glDeleteTextures(1, &m_colorTexture);
    m_colorTexture = kNoGLName;
  }
  if (m_frameBuffer != kNoGLName) {
    glDeleteFramebuffers(1, &m_frameBuffer);
    m_frameBuffer = kNoGLName;
  }
  delete m_pBlitQuad;
  m_pBlitQuad = nullptr;
}

// Works in two passes: ordinary children in sibling order, then the sticky ones on top of them,
// last to first. The caller has already added the area's origin and scroll offset to the pass.
void CSurfScroll::DrawChildren(int alpha, CClipStack* clip, const Matrix4 matrix,
                               CRenderPass* pass, int layout, int w, int h) {
  const int l = Li(layout);
  const bool noCull = (m_style & ScrollStyle::kNoCull) != 0;
  // A counter and not a flag, so nested areas can each raise it; it must be lowered again before
  // the sticky pass.
  if (noCull) ++pass->noClip;
  CSurf* lastSticky = nullptr;
  for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
    if ((c->GetStyle() & ScrollStyle::kSticky) != 0) {
      lastSticky = c;
      continue;
    }
    if (!noCull) {
      const CKTRect r = c->GetRect(l);
      const int64_t left = int64_t{r.x} + m_offset[l].x;
      const int64_t top = int64_t{r.y} + m_offset[l].y;
      const int64_t right = left + r.width;
      const int64_t bottom = top + r.height;
      // Child edges are compared in view coordinates. The tests are strict, so a child that only
      // touches an edge is still drawn, and the overhangs widen the range above and below.
      if (w < left || right < 0 || int64_t{h} + m_overhangBottom < top ||
          bottom < -int64_t{m_overhangTop}) {
        continue;
      }
    }
    c->Render(alpha, clip, matrix, pass);
  }
  if (noCull) --pass->noClip;
  if (lastSticky == nullptr) return;
  // Sticky children are drawn with stencil depth 0 and the caller's depth is put back at the end,
  // so stencil clipping pushed for the content is balanced afterwards.
  const int savedStencil = pass->stencilDepth;
  pass->stencilDepth = 0;
  // limit is the lowest line the current header may reach: first the bottom of the view, then the
  // drawn top of the header after it. That is why the walk runs backwards.
  int64_t limit = int64_t{h} + m_overhangBottom;
  for (CSurf* c = lastSticky; c != nullptr; c = c->GetPrevSibling()) {
    if ((c->GetStyle() & ScrollStyle::kSticky) == 0) continue;
    const CKTRect r = c->GetRect(l);
    const int64_t v = int64_t{r.y} + m_offset[l].y;
    const int64_t hc = r.height;
    // The header lies wholly below its limit, so it is not drawn, and a shift left from an earlier
    // frame is cleared.
    if (v >= limit) {
      c->SetScrollOffset(0, 0);
      continue;
    }
    int64_t shift = 0;
    // A header scrolled past the top is held at 0, unless the next one leaves too little room and
    // pushes it out. With v = -100, height 40 and limit 25, shift is -100 + 40 - 25 = -85, so it
    // is drawn from -15 to 25.
    if (v < 0) {
      shift = v;
      if (hc > limit) shift = v + hc - limit;
    }
    pass->offsetY = Clamp32(int64_t{pass->offsetY} - shift);
    c->SetScrollOffset(0, Clamp32(shift));
    c->Render(alpha, clip, matrix, pass);
    pass->offsetY = Clamp32(int64_t{pass->offsetY} + shift);
    limit = std::min(limit, v - shift);
  }
  pass->stencilDepth = savedStencil;
}

// Draws children from the outside in, so that those nearest the centre end up on top. It takes the
// farther of the two end children each time, which relies on sibling order following horizontal
// position. No child is culled here.
void CSurfScroll::DrawCarousel(int alpha, CClipStack* clip, const Matrix4 matrix,
                               CRenderPass* pass, int layout) {
  const int l = Li(layout);
  const Carousel& k = m_carousel[l];
  // C is the view's centre, F the half width of the zone drawn unchanged, and H the width of the
  // transition zone on either side of it.
  const int64_t C = m_rect[l].width / 2;
  const int64_t F = k.focus;
  const int64_t H = k.transition;
  CSurf* first = m_pFirstChild;
  CSurf* last = m_pLastChild;
  auto centreOf = [&](CSurf* c) {
    const CKTRect r = c->GetRect(l);
    return int64_t{r.x} + m_offset[l].x + r.width / 2;
  };
  while (first != nullptr && last != nullptr) {
    // Noted before the pointers move: after the last remaining child is taken, first and last have
    // passed each other and no longer show that the walk is over.
    const bool lastStep = first == last;
    CSurf* c = nullptr;
    if (std::llabs(centreOf(first) - C) > std::llabs(centreOf(last) - C)) {
      c = first;
      first = first->GetNextSibling();
    } else {
      c = last;
      last = last->GetPrevSibling();
    }
    const int64_t centre = centreOf(c);
    // d is how far the child's centre lies into the transition zone, from 0 at the focus edge up
    // to H, where it stays for anything farther out.
    int64_t d = 0;
    if (centre > C + F + H || centre < C - F - H) {
      d = H;
    } else if (centre > C + F) {
      d = centre - (C + F);
    } else if (centre < C - F) {
      d = (C - F) - centre;
    }
    int a = alpha;
    int shift = 0;
    if (d != 0 && H > 0) {
      c->SetStateFlags(c->GetStateFlags() | ScrollState::kTransformed);
      // e is the distance beyond the transition zone, with -1 meaning not beyond it. Over a
      // further H the alpha falls from k.alpha to 0.
      int64_t e = -1;
      if (centre < C - F - H) e = (C - F - H) - centre;
      if (centre > C + F + H) e = centre - (C + F + H);
      if (e >= 0) {
        a = e > H ? 0 : Clamp32((H - e) * k.alpha / H);
      } else {
        // Alpha and scale are mixed linearly by d / H, with scale in thousandths. For H = 100, d =
        // 50, alpha 255, k.alpha 55 and k.scale 800, the child gets alpha 155 and scale 900.
        a = Clamp32((int64_t{k.alpha} * d + int64_t{alpha} * (H - d)) / H);
      }
      const int scale = Clamp32((int64_t{k.scale} * d + (H - d) * 1000) / H);
      int rotation = Clamp32(int64_t{k.rotation} * d / H);
      shift = Clamp32(d * k.shift / H);
      // The two sides mirror each other: the shift is negated on the left and the rotation on the
      // right.
      if (centre < C) {
        shift = -shift;
      } else {
        rotation = -rotation;
      }
      if (scale != 0) c->SetZoomRect(CKTRect(0, 0, scale, scale));
      c->SetRotation(1, rotation);
    } else {
      // A transition width of 0 has no zone to scale through: such a child is drawn plain.
      c->SetStateFlags(c->GetStateFlags() & ~ScrollState::kTransformed);
      if (d != 0 && H <= 0) a = alpha;
    }
    pass->offsetX = Clamp32(int64_t{pass->offsetX} + shift);
    const int savedDim = pass->dimLevel;
    // The area's own dim level can only raise the level passed down, and it applies to this child
    // alone.
    pass->dimLevel = std::max(m_dimLevel, pass->dimLevel);
    c->Render(a, clip, matrix, pass);
    pass->dimLevel = savedDim;
    if (d != 0 && H > 0) {
      // Rotation and zoom are stored on the child, so they are set back to neutral after drawing;
      // 1000 is full size.
      c->SetRotation(1, 0);
      c->SetZoomRect(CKTRect(0, 0, 1000, 1000));
    }
    pass->offsetX = Clamp32(int64_t{pass->offsetX} - shift);
    if (lastStep) break;
  }
}

// Returns 1 when the area was drawn and 0 when it was skipped. After the clip is pushed each exit
// must pop it, and pass offsets, depth and stencil must leave as they came.
int CSurfScroll::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  // 1.
  if ((m_state & ScrollState::kSilent) != 0) return 0;
  const int layout = pass->layout;
  const int l = Li(layout);
  // 2.
  if ((m_style & ScrollStyle::kIndicators) != 0 && m_offset[l].y != m_lastIndicatorOffset) {
    UpdateEdgeIndicators(l);
    m_lastIndicatorOffset = m_offset[l].y;
  }
  int a = alpha;
  // 3.
  if (pass->dimLevel != 0 && (m_style & SurfStyle::kDimmable) != 0) {
    // Dimming scales alpha in integers: alpha 200 at dim level 51 gives 200 * 204 / 255 = 160.
    a = a * (255 - pass->dimLevel) / 255;
  }
  // 4.
  if (layout != m_drawnLayout) {
    // On a change of layout the indicators take their full alpha at once instead of fading in, and
    // the geometry flag is raised so that the bars are laid out for the new layout below.
    m_indicatorsShown = 0;
    if ((layout == 0 || layout == 1) && HasContentBelow(layout) != 0) {
      m_bottomIndicatorAlpha = 255;
      m_indicatorsShown |= 2;
    }
    if ((layout == 0 || layout == 1) && HasContentAbove(layout) != 0) {
      m_topIndicatorAlpha = 255;
      m_indicatorsShown |= 1;
    }
    m_state |= ScrollState::kGeometryChanged;
    m_drawnLayout = layout;
  }
  // 5.
  a = LayoutAlpha(a, pass);
  if (a < 0) return 0;
  // 6, 7.
  if ((m_style & ScrollStyle::kAutoStack) != 0 && (m_state & ScrollState::kGeometryChanged) != 0) {
    // The stack must run before the bars are laid out, because it sets the content size, and
    // before the flag it depends on is cleared.
    RunAutoStack(l);
  }
  if ((m_state & ScrollState::kGeometryChanged) != 0) {
    LayoutScrollBar(l, &m_vbar, 0);
    LayoutScrollBar(l, &m_hbar, 1);
    m_state &= ~ScrollState::kGeometryChanged;
  }
  // 8.
  CKTRect renderRect = GetRenderRect(pass);
  // Overhang lets children show above and below the area. A rectangle at y 100 with height 200,
  // overhanging 20 and 30, is clipped as y 80 with height 250.
  if (m_overhangTop != 0 || m_overhangBottom != 0) {
    CKTRect extended = renderRect;
    extended.y = Clamp32(int64_t{renderRect.y} - m_overhangTop);
    extended.height =
        Clamp32(int64_t{renderRect.height} + m_overhangTop + m_overhangBottom);
    clip->PushClipUnclipped(extended);
  } else {
    clip->PushClip(renderRect);
  }
  const CKTRect now = clip->GetClip();
  if (now.width < 1 || now.height < 1) {
    clip->PopClip();
    return 0;
  }
  // 9.
  m_state = (m_state & ~SurfState::kRedraw) | SurfState::kRendered;
  // By now the redraw request is already cleared and the area marked as rendered, even though
  // nothing more is drawn while it is suspended.
  if ((m_state & SurfState::kSuspended) != 0) {
    clip->PopClip();
    return 0;
  }
  // 10.
  a = a * m_alpha / 255;
  if (a < 1 || renderRect.IsEmpty()) {
    clip->PopClip();
    return 0;
  }
  // 11.
  const CKTRect own = GetBlendedRect(pass);
  int offsetX = m_offset[l].x;
  int offsetY = m_offset[l].y;
  if (pass->blendMode != 0) {
    // Between two layouts the offset is mixed in thousandths: with y offsets 0 and -200 and a
    // factor of 250, the content is drawn at -50.
    const int64_t t = pass->GetBlendFactor();
    offsetX = Clamp32((int64_t{m_offset[0].x} * (1000 - t) + int64_t{m_offset[1].x} * t) / 1000);
    offsetY = Clamp32((int64_t{m_offset[0].y} * (1000 - t) + int64_t{m_offset[1].y} * t) / 1000);
  }
  const int w = m_rect[l].width;
  const int h = m_rect[l].height;
  bool stencilPushed = false;
  bool faded = false;
  // 12.
  const EdgeFade& fade = m_edgeFade[l];
  // The fade needs content taller than the view and at least one strip. A layout and content size
  // that already failed is not tried again until one of them changes.
  if (m_rect[l].height < m_content[l].y && (fade.top != 0 || fade.bottom != 0) &&
      !(m_edgeFadeFailedKey[2] == l && m_edgeFadeFailedKey[0] == m_content[l].x &&
        m_edgeFadeFailedKey[1] == m_content[l].y)) {
    DrawWithEdgeFade(a, clip, matrix, pass);
    // Success is read from the frame buffer, not from the return value, which is 1 even on
    // failure. Without a buffer the plain path below draws the area in the same frame.
    faded = m_frameBuffer != kNoGLName;
  }
  if (!faded) {
    // 13.
    if (m_frameBuffer != kNoGLName || m_colorTexture != kNoGLName || m_pBlitQuad != nullptr) {
      // The fade is not in use now, so its texture and frame buffer are given back; a later fade
      // creates them anew.
      ReleaseEdgeFadeBuffers();
    }
    // 14.
    const uint32_t s = m_style & 0x2300;
    bool clipped = false;
    // Bits 0x2000 alone, or 0x100 and 0x200 together, clip only if the content exceeds the view or
    // m_alwaysClip is set. 0x100 alone clips in layout 0 only, and 0x200 alone in layout 1 only.
    if (s == 0x2000 || s == 0x300) {
      clipped = !(m_alwaysClip == 0 && w >= m_content[l].x && h >= m_content[l].y);
    } else if ((l == 0 && s == 0x100) || (l == 1 && s == 0x200)) {
      clipped = true;
    }
    if (clipped) {
      // Bit 1 means the content is too wide, bit 2 too tall. If it fits, the stencil is used only
      // when m_alwaysClip is positive.
      const int flags = (m_content[l].x > w ? 1 : 0) | (m_content[l].y > h ? 2 : 0);
      if (flags != 0 || m_alwaysClip > 0) {
        pass->offsetX = Clamp32(int64_t{pass->offsetX} + own.x);
        pass->offsetY = Clamp32(int64_t{pass->offsetY} + own.y);
        // The push may fail, so the result is kept and the stencil is popped at the end only if it
        // was really pushed. The pass is moved to the area's origin just for this call.
        stencilPushed = PushStencilClip(matrix, pass, flags, 0) != 0;
        pass->offsetX = Clamp32(int64_t{pass->offsetX} - own.x);
        pass->offsetY = Clamp32(int64_t{pass->offsetY} - own.y);
      }
    }
    // 15. Own content, with the pass at the area's origin as the render walk gives it.
    const int savedX = pass->offsetX;
    const int savedY = pass->offsetY;
    pass->offsetX = Clamp32(int64_t{savedX} + own.x);
    pass->offsetY = Clamp32(int64_t{savedY} + own.y);
    Draw(a, clip, matrix, pass);
    // 16.
    pass->offsetX = Clamp32(int64_t{savedX} + own.x + offsetX);
    pass->offsetY = Clamp32(int64_t{savedY} + own.y + offsetY);
    ++pass->depth;
    // A focus width of 0 selects the ordinary child walk.
    if (m_carousel[l].focus != 0 && m_pFirstChild != nullptr) {
      DrawCarousel(a, clip, matrix, pass, l);
    } else {
      DrawChildren(a, clip, matrix, pass, l, w, h);
    }
    --pass->depth;
    pass->offsetX = savedX;
    pass->offsetY = savedY;
  }
  // 17.
  const int savedX = pass->offsetX;
  const int savedY = pass->offsetY;
  // The bars start from the area's origin without the scroll offset, so they stay in place while
  // the content moves.
  pass->offsetX = Clamp32(int64_t{savedX} + own.x);
  pass->offsetY = Clamp32(int64_t{savedY} + own.y);
  // Without kBarsNoFade the bars' own animated alpha is multiplied in as well: 128 * 256 * 200 /
  // 65536 = 100. The product is formed in 64 bits.
  const int barAlpha = (m_style & ScrollStyle::kBarsNoFade) != 0
                           ? a * m_barsOpacity / 256
                           : Clamp32(int64_t{m_barAlpha} * m_barsOpacity * a / 65536);
  if (m_hbar.shown != 0) DrawHorizontalScrollBar(barAlpha, clip, matrix, pass);
  if (m_vbar.shown != 0) DrawVerticalScrollBar(barAlpha, clip, matrix, pass);
  // 18.
  pass->offsetX = savedX;
  pass->offsetY = savedY;
  clip->PopClip();
  // The stencil is released only after the bars, so they are drawn under the same clipping as the
  // content.
  if (stencilPushed) PopStencilClip(pass);
  return 1;
}

// Keeps the whole content in a texture and draws the visible part of it through the three fade
// quads. Scrolling then only changes vertices; the children are drawn again only when the content
// is marked dirty.
int CSurfScroll::DrawWithEdgeFade(int alpha, CClipStack* clip, const Matrix4 matrix,
                                  CRenderPass* pass) {
  (void)clip;
  const int l = Li(pass->layout);
  const int screenX = GetScreenX(l, 0, 0);
  const int screenY = GetScreenY(l, 0, 0);
  const int cw = m_content[l].x;
  const int ch = m_content[l].y;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // The limit is checked only while there is no buffer. The height needs two extra rows, one above
  // and one below the content.
  if (m_frameBuffer == kNoGLName && (maxSize <= 0 || cw > maxSize || int64_t{ch} + 2 > maxSize)) {
    // Too large for one texture: remember it, so that the plain path draws the area
    // instead of a failed attempt (and nothing) every frame.
    LogError("scroll area %d: content %d x %d too large for an edge fade", m_id, cw, ch);
    m_edgeFadeFailedKey[0] = cw;
    m_edgeFadeFailedKey[1] = ch;
    m_edgeFadeFailedKey[2] = l;
    return 1;
  }
  // The content is drawn into the buffer from its origin, one pixel down: the clip origin
  // is the area's screen position, so the offset that maps the children must be (0, 1) too.
  const Point saved = m_offset[l];
  m_offset[l] = Point{0, 1};
  if (m_frameBuffer == kNoGLName) {
    CreateFrameBuffer(l, pass->dimLevel, screenX, screenY, cw, ch + 2, 0, 1, 0);
    if (m_frameBuffer == kNoGLName) {
      // Records the failure so that the next frames go straight to the plain path.
      m_edgeFadeFailedKey[0] = cw;
      m_edgeFadeFailedKey[1] = ch;
      m_edgeFadeFailedKey[2] = l;
    }
  } else if ((m_state & SurfState::kContentDirty) != 0) {
    RenderToFrameBuffer(l, pass->dimLevel, screenX, screenY, cw, ch + 2, 0, 1);
  }
  // The real scroll offset has to be back before the quads are built, since it decides which part
  // of the texture they show.
  m_offset[l] = saved;
  m_state &= ~SurfState::kContentDirty;
  if (m_frameBuffer == kNoGLName) return 1;
  if (m_pEdgeFade == nullptr) m_pEdgeFade = new CEdgeFadeVBO();
  uint8_t record[12];
  // Fills all 12 bytes in the layout that Update reads, so its bytewise comparison never sees
  // leftover stack data.
  std::memcpy(record, &m_edgeFade[l].top, 4);
  std::memcpy(record + 4, &m_edgeFade[l].bottom, 4);
  std::memcpy(record + 8, m_edgeFade[l].alphas, 4);
  // Frame-buffer textures hold the content's bottom row first.
  m_pEdgeFade->Update(m_rect[l].width, m_rect[l].height, cw, ch, record, m_offset[l].x,
                      m_offset[l].y, true, true);
  // The layout matrix takes the surface's origin from the pass.
  const CKTRect own = GetBlendedRect(pass);
  const int savedX = pass->offsetX;
  const int savedY = pass->offsetY;
  // The origin is added only while the matrix is computed and then removed, because Render adds it
  // again for the bars.
  pass->offsetX = Clamp32(int64_t{savedX} + own.x);
  pass->offsetY = Clamp32(int64_t{savedY} + own.y);
  ComputeLayoutMatrix(matrix, pass);
  pass->offsetX = savedX;
  pass->offsetY = savedY;
  if (ShaderTexture() != nullptr) {
    // The blend factors treat the buffer's texture as premultiplied by alpha.
    ShaderTexture()->DrawProjected(pass, m_renderMatrix, alpha,
                                   static_cast<int>(m_pEdgeFade->GetBuffer()),
                                   static_cast<int>(m_colorTexture), GL_TRIANGLES,
                                   CEdgeFadeVBO::kVertexCount, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  return 1;
}

// ---------------------------------------------------------------- bars

void CSurfScroll::DrawHorizontalScrollBar(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                                          CRenderPass* pass) {
  ScrollBar& bar = m_hbar;
  // The caller must have moved the pass to the area's origin. No image, no thumb length or no
  // alpha means there is nothing to draw.
  if (alpha < 1 || bar.image == nullptr || bar.thumbLength <= 0) return;
  CGLDIB* texture = bar.image->GetGLDIB();
  if (texture == nullptr) return;
  // The thumb shape is kept between frames. Bit 1 of the flags requests a rebuild, which is how a
  // new length or image reaches the vertices; thumb movement only changes the matrix.
  if ((bar.flags & 1) != 0) {
    delete bar.thumbShape;
    bar.thumbShape = nullptr;
    bar.flags &= ~1u;
  }
  if (bar.thumbShape == nullptr) {
    bar.thumbShape = new CScrollBarVBO();
    bar.thumbShape->Update(bar.thumbLength, bar.track.height, texture, true, bar.startCap,
                           bar.endCap);
  }
  MatrixTranslate(static_cast<float>(int64_t{pass->offsetX} + bar.track.x + bar.thumbPosition),
                  static_cast<float>(int64_t{pass->offsetY} + bar.track.y), 0.0f, matrix,
                  m_renderMatrix);
  if (ShaderTexture() != nullptr) {
    ShaderTexture()->Draw(pass, m_renderMatrix, alpha, bar.thumbShape->GetBuffer(),
                          texture->GetTexture(), GL_TRIANGLE_STRIP,
                          bar.thumbShape->GetVertexCount(), GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0);
  }
}

// Has two modes. With kIndicators the bar's image is drawn as the two more-content marks, each
// with its own animated alpha, and no thumb appears; otherwise it is drawn as the thumb, as in the
// horizontal bar.
void CSurfScroll::DrawVerticalScrollBar(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                                        CRenderPass* pass) {
  ScrollBar& bar = m_vbar;
  if (alpha < 1 || bar.image == nullptr) return;
  CGLDIB* texture = bar.image->GetGLDIB();
  if (texture == nullptr) return;
  if ((m_style & ScrollStyle::kIndicators) != 0) {
    const int l = Li(pass->layout);
    const int pw = bar.image->GetWidth();
    const int ph = bar.image->GetHeight();
    const int w = m_rect[l].width;
    const int h = m_rect[l].height;
    MatrixTranslate(static_cast<float>(pass->offsetX), static_cast<float>(pass->offsetY), 0.0f,
                    matrix, m_renderMatrix);
    if (m_topIndicatorAlpha != 0) {
      if (bar.topIndicator == nullptr) bar.topIndicator = new CVBO();
      // Each mark is centred and set in by the margin. In a view of 300 x 200, an image of 24 x 16
      // with margin 4 sits at x = 138, with y = 4 at the top and y = 180 at the bottom.
      bar.topIndicator->UpdateTexturedRect(w / 2 - pw / 2, bar.margin, pw, ph, texture, 3, nullptr);
      if (ShaderTexture() != nullptr) {
        ShaderTexture()->Draw(pass, m_renderMatrix, m_topIndicatorAlpha,
                              bar.topIndicator->GetBuffer(), texture->GetTexture(),
                              GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0);
      }
    }
    if (m_bottomIndicatorAlpha != 0) {
      if (bar.bottomIndicator == nullptr) bar.bottomIndicator = new CVBO();
      bar.bottomIndicator->UpdateTexturedRect(w / 2 - pw / 2, h - ph - bar.margin, pw, ph, texture,
                                              0, nullptr);
      if (ShaderTexture() != nullptr) {
        ShaderTexture()->Draw(pass, m_renderMatrix, m_bottomIndicatorAlpha,
                              bar.bottomIndicator->GetBuffer(), texture->GetTexture(),
                              GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0);
      }
    }
    // Leaves before the thumb length test, so the indicators do not depend on a thumb.
    return;
  }
  if (bar.thumbLength <= 0) return;
  if ((bar.flags & 1) != 0) {
    delete bar.thumbShape;
    bar.thumbShape = nullptr;
    bar.flags &= ~1u;
  }
  if (bar.thumbShape == nullptr) {
    bar.thumbShape = new CScrollBarVBO();
    // Here the thumb length is the height and the track gives the width, the reverse of the
    // horizontal bar.
    bar.thumbShape->Update(bar.track.width, bar.thumbLength, texture, false, bar.startCap,
                           bar.endCap);
  }
  MatrixTranslate(static_cast<float>(pass->offsetX + bar.track.x),
                  static_cast<float>(int64_t{pass->offsetY} + bar.track.y + bar.thumbPosition),
                  0.0f, matrix, m_renderMatrix);
  if (ShaderTexture() != nullptr) {
    ShaderTexture()->Draw(pass, m_renderMatrix, alpha, bar.thumbShape->GetBuffer(),
                          texture->GetTexture(), GL_TRIANGLE_STRIP,
                          bar.thumbShape->GetVertexCount(), GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0);
  }
}

// Draws the bar from plain shapes, a filled track and a rounded thumb, so it needs no image.
void CSurfScrollDeskTop::DrawVerticalScrollBar(int alpha, CClipStack* /*clip*/,
                                               const Matrix4 matrix, CRenderPass* pass) {
  const ScrollBar& bar = m_vbar;
  if (alpha < 1 || bar.thumbLength <= 0) return;
  // The top byte of the track colour is its alpha, and 0 leaves the track out. The track uses this
  // value while the thumb uses the alpha passed in.
  const int trackAlpha = static_cast<int>(m_trackColor >> 24);
  if (trackAlpha != 0 && ShaderFill() != nullptr) {
    MatrixTranslate(static_cast<float>(pass->offsetX + bar.track.x),
                    static_cast<float>(pass->offsetY + bar.track.y), 0.0f, matrix, m_renderMatrix);
    ShaderFill()->DrawRect(pass, m_renderMatrix, trackAlpha, bar.track.width, bar.track.height,
                           m_trackColor & 0xFFFFFF, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  if (m_pThumb == nullptr) m_pThumb = new CRoundRectVBO(0);
  // The margin is taken off both sides and added to the x position below, which centres the thumb:
  // a bar of 12 with margin 2 gives a thumb 8 wide.
  m_pThumb->Update(bar.width - 2 * bar.margin, bar.thumbLength, m_thumbRadius, m_thumbColor,
                   m_thumbColor, 0, 1, 0, -1);
  MatrixTranslate(static_cast<float>(pass->offsetX + bar.track.x + bar.margin),
                  static_cast<float>(int64_t{pass->offsetY} + bar.track.y + bar.thumbPosition), 0.0f,
                  matrix, m_renderMatrix);
  if (ShaderRoundRect() != nullptr) {
    CCircleDims dims;
    dims.outerRadius = m_thumbRadius;
    dims.thickness = 1;
    dims.outerFade = 1;
    dims.innerFade = 1;
    ShaderRoundRect()->DrawVBO(pass, m_renderMatrix, alpha, &dims, m_pThumb, 0);
  }
}
