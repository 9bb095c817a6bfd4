// The highlight cursor: glides (animation kind 18, progress 0..1000) from where it is to a
// rectangle or onto a surface, whose screen rectangle it re-reads every frame so that it
// follows the surface while it moves; drawn additively from a small software texture.
#include "surf_cursor.h"

#include <GL/glew.h>

#include <algorithm>

#include "alphadib.h"
#include "gl_es.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "matrix.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "surf_animation.h"
#include "surf_codes.h"

namespace {

constexpr int kStyleMs = 250;
constexpr int kCatchUpMs = 150;
// A move to a surface that begins while another glide is running starts at 250 of 1000, so the
// frame covers the first quarter of its new path at once and the rest within kCatchUpMs.
constexpr int kCatchUpStart = 250;
constexpr int kGradientAlpha = 200;
constexpr uint32_t kDrawFlag = 0x200;
constexpr int kTextureFlags = 6;

// The sizes come from single bytes of the controller's records: anything else is taken
// into that range so that the texture (three times their sum) stays small.
int Byte(int value) { return std::clamp(value, 0, 255); }

}  // namespace

// ---------------------------------------------------------------- CROIVBO

int CROIVBO::Update(int w, int h, int tw, int th, int cw, int ch, bool upload, float scaleU,
                    float scaleV) {
  const int key[6] = {w, h, tw, th, cw, ch};
  // Equal sizes are not enough when uploading: a buffer of -1 forces a rebuild, as the strip would
  // otherwise have nothing to draw from. Without upload the missing buffer is ignored.
  if (m_built && (GetBuffer() != -1 || !upload) && std::equal(key, key + 6, m_key)) return 0;
  std::copy(key, key + 6, m_key);
  m_built = true;
  // Integer halves; a cursor of less than 2 px has no corners to keep.
  const int c = std::max(0, std::min(cw, w / 2 - 1));
  // Corners shrink with a small frame so that the bands never cross. A height of 10 with a corner
  // of 42 gives 10 / 2 - 1 = 4, hence rows at 0, 4, 6 and 10.
  const int r = std::max(0, std::min(ch, h / 2 - 1));
  const float ftw = static_cast<float>(std::max(tw, 1));
  const float fth = static_cast<float>(std::max(th, 1));
  // Corner widths are divided by the texture's size, so a corner shows one texel per pixel
  // whatever the frame's width. A texture 120 wide with corners of 42 gives 0, 0.35, 0.65 and 1.
  const float us[4] = {0.0f, static_cast<float>(c) / ftw, static_cast<float>(tw - c) / ftw, 1.0f};
  const float vs[4] = {0.0f, static_cast<float>(r) / fth, 1.0f - static_cast<float>(r) / fth, 1.0f};
  const int xs[4] = {0, c, w - c, w};
  const int ys[4] = {0, r, h - r, h};
  // (column, row) of each vertex: the top band left to right, the middle band right to
  // left, the bottom band left to right.
  static constexpr int kOrder[kVertexCount][2] = {
      {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1},
      {3, 2}, {2, 1}, {2, 2}, {1, 1}, {1, 2}, {0, 1}, {0, 2},
      {0, 3}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 2}, {3, 3}};
  // The bands join without repeated vertices: at each turn three vertices lie on the same outer
  // edge, such as (3,0), (3,1), (3,2), and form a triangle of no area. A change to the order must
  // keep this.
  for (int i = 0; i < kVertexCount; ++i) {
    float* v = m_vertices + i * kFloatsPerVertex;
    const int col = kOrder[i][0];
    const int row = kOrder[i][1];
    v[0] = static_cast<float>(xs[col]);
    v[1] = static_cast<float>(ys[row]);
    v[2] = 0.0f;
    v[3] = us[col] * scaleU;
    v[4] = vs[row] * scaleV;
  }
  if (upload) {
    SetVertexFormat(kVertexCount, kFloatsPerVertex);
    Upload(m_vertices, kVertexCount);
  }
  return 1;
}

// ---------------------------------------------------------------- CSurfCursor

CSurfCursor::CSurfCursor(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, -1, rect0, rect1, 0), m_from(rect0), m_to(rect0) {}

CSurfCursor::~CSurfCursor() {
  DropTexture();
  delete m_shape;
}

// The pointer must become null, since Render takes null as the sign to build a new texture.
void CSurfCursor::DropTexture() {
  if (m_texture != nullptr) m_texture->Release();
  m_texture = nullptr;
}

// The members don't change here; ApplyAnimation writes them as the four animations advance.
// Colours are cut to 24 bits because the fill's alpha is kept and animated separately.
void CSurfCursor::SetAppearance(int alpha, int fillAlpha, uint32_t fillColor, uint32_t edgeColor) {
  StartAnimation(kKindAlpha, m_alpha, Byte(alpha), kStyleMs, 0, surfcurve::kLinear, 0, 0, 1,
                 nullptr);
  StartAnimation(kKindFillAlpha, m_fillAlpha, Byte(fillAlpha), kStyleMs, 0, surfcurve::kLinear, 0,
                 0, 1, nullptr);
  AddColorAnimation(kKindFillColor, m_fillColor, fillColor & 0xFFFFFF, kStyleMs, 0);
  AddColorAnimation(kKindEdgeColor, m_edgeColor, edgeColor & 0xFFFFFF, kStyleMs, 0);
}

void CSurfCursor::SetSize(int extraSize, int edgeWidth, int sides) {
  // The sides value is not animated, so it takes effect with the next texture, while the two sizes
  // glide.
  if (sides != m_sides) {
    m_sides = sides;
    m_rebuild = true;
  }
  // The clamped value is compared: asking for 300 while 255 is in use starts nothing.
  if (Byte(extraSize) != m_extraSize) {
    StartAnimation(kKindExtraSize, m_extraSize, Byte(extraSize), kStyleMs, 0, surfcurve::kLinear,
                   0, 0, 1, nullptr);
  }
  if (Byte(edgeWidth) != m_edgeWidth) {
    StartAnimation(kKindEdgeWidth, m_edgeWidth, Byte(edgeWidth), kStyleMs, 0, surfcurve::kLinear,
                   0, 0, 1, nullptr);
  }
}

void CSurfCursor::FadeTo(int alpha, int durationMs) {
  StartAnimation(kKindAlpha, m_alpha, Byte(alpha), durationMs, 0, surfcurve::kLinear, 1, 0, 1,
                 nullptr);
}

// A target surface must be cleared first with ClearTarget, or Render replaces m_to with that
// surface's rectangle. The inset applied is the one left by the last MoveToSurface.
void CSurfCursor::MoveToRect(const CKTRect& rect, int durationMs) {
  StopAnimationKind(kKindMove, kAnyLayout);
  m_from = m_rect[0];
  m_to = rect.Deflated(m_inset, m_inset);
  m_progress = 0;
  StartAnimation(kKindMove, 0, 1000, durationMs, 0, surfcurve::kLinear, 0, 0, 1, nullptr);
  // A glide of no duration starts no animation: it has arrived.
  if (durationMs <= 0) m_progress = 1000;
}

void CSurfCursor::MoveToSurface(int layout, int id, int inset, int durationMs) {
  int start = 0;
  int curve = surfcurve::kDecelerate;
  // This has to be asked before the running glide is stopped below. It also replaces a duration of
  // 0, so the immediate path at the end is reached only when no glide was running.
  if (FindAnimation(kKindMove) != nullptr) {
    durationMs = kCatchUpMs;
    start = kCatchUpStart;
    curve = surfcurve::kLinear;
  }
  StopAnimationKind(kKindMove, kAnyLayout);
  m_inset = inset;
  m_targetId = id;
  // m_to is not set for a glide, because Render looks the target up by its id on each drawn frame.
  if (durationMs > 0) {
    m_from = m_rect[0];
    m_progress = start;
    StartAnimation(kKindMove, start, 1000, durationMs, 0, curve, 0, 0, 1, nullptr);
    return;
  }
  CSurf* root = g_pMainWnd;
  CSurf* target = root != nullptr ? root->FindSurfById(id) : nullptr;
  // The id stays stored, so Render can still find the surface if it appears later.
  if (target == nullptr) return;
  const int l = layout == 1 ? 1 : 0;
  m_to = target->GetScreenRect(l, 0);
  m_from = m_to;
  m_rect[l] = m_to;
  m_progress = 1000;
}

void CSurfCursor::ApplyAnimation(CSurfAnimation* animation) {
  const int value = animation->GetCurrent();
  bool styleChanged = false;
  switch (animation->GetKind()) {
    case kKindAlpha:
      // Alpha is applied when drawing and is not part of the texture, so a fade needs no rebuild.
      m_alpha = value;
      break;
    case kKindExtraSize:
      styleChanged = value != m_extraSize;
      m_extraSize = value;
      break;
    case kKindEdgeWidth:
      styleChanged = value != m_edgeWidth;
      m_edgeWidth = value;
      break;
    case kKindFillAlpha:
      styleChanged = value != m_fillAlpha;
      m_fillAlpha = value;
      break;
    case kKindFillColor: {
      const uint32_t color = animation->GetColor() & 0xFFFFFF;
      styleChanged = color != m_fillColor;
      m_fillColor = color;
      break;
    }
    case kKindEdgeColor: {
      const uint32_t color = animation->GetColor() & 0xFFFFFF;
      styleChanged = color != m_edgeColor;
      m_edgeColor = color;
      break;
    }
    case kKindMove:
      m_progress = value;
      break;
    default:
      CSurf::ApplyAnimation(animation);
      return;
  }
  // The texture is only marked here and replaced in Render, so several style changes between two
  // frames cost one rebuild.
  if (styleChanged) m_rebuild = true;
  Invalidate();
}

CAlphaDIB* CSurfCursor::BuildTextureDIB() const {
  const int f = m_edgeWidth + m_extraSize;
  // Three times the border leaves a middle part to stretch between the corners. The initial sizes
  // 20 + 20 give a side of 120: two corners of 42 and 36 between them.
  const int side = std::max(3 * f, 32);
  // The width is rounded up to a multiple of 4, so a border of 15 gives 48 by 45.
  const int width = (side + 3) / 4 * 4;
  auto* dib = new CAlphaDIB(width, side);
  CKTRect inner(0, 0, width, side);
  inner.Deflate(m_edgeWidth, m_edgeWidth);
  if (inner.width > 0 && inner.height > 0) {
    dib->FillRect((static_cast<uint32_t>(m_fillAlpha & 0xFF) << 24) | (m_fillColor & 0xFFFFFF),
                  inner);
  }
  dib->SetFlags(dib->GetFlags() | kDrawFlag);
  dib->DrawEdgeGradient(m_edgeWidth, m_extraSize, m_edgeColor, m_edgeColor, m_sides,
                        kGradientAlpha, 0, false);
  // Render blends with GL_ONE, GL_ONE, which ignores alpha, so the colours must already be
  // multiplied by it.
  dib->PremultiplyAlpha();
  return dib;
}

int CSurfCursor::Render(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  const int64_t a = int64_t{alpha} * m_alpha / 255;
  // An invisible cursor returns before m_rebuild is read, so a pending rebuild waits until it
  // shows again.
  if (a < 1) return 0;
  if (m_rebuild) {
    DropTexture();
    m_rebuild = false;
  }
  const int l = pass->layout == 1 ? 1 : 0;
  const bool moving = m_progress < 1000;
  if (m_targetId != kNoTarget && g_pMainWnd != nullptr) {
    CSurf* target = g_pMainWnd->FindSurfById(m_targetId);
    // If the surface is gone, m_to keeps its last rectangle and the frame stays there.
    if (target != nullptr) {
      m_to = target->GetScreenRect(l, moving ? 1 : 0).Deflated(m_inset, m_inset);
    }
  }
  // m_from stays fixed while m_to may move, so the glide still ends exactly on a moving target.
  m_rect[l] = m_progress >= 1000 ? m_to : m_from.Interpolate(m_to, m_progress);
  const CKTRect& r = m_rect[l];
  const int f = m_edgeWidth + m_extraSize;
  if (m_texture == nullptr) {
    CAlphaDIB* dib = BuildTextureDIB();
    m_texture = new CGLDIB(dib, kTextureFlags);
    delete dib;
  }
  if (m_shape == nullptr) m_shape = new CROIVBO();
  m_shape->Update(r.width, r.height, m_texture->GetWidth(), m_texture->GetHeight(), f + 2, f + 2,
                  true, m_texture->GetScaleU(), m_texture->GetScaleV());
  Matrix4 model;
  // The strip starts at the origin and is moved by the matrix, so a change of position alone needs
  // no new vertices.
  MatrixTranslate(static_cast<float>(r.x), static_cast<float>(r.y), 0.0f, matrix, model);
  if (ShaderTexture() != nullptr && m_texture->HasTexture() && m_shape->GetBuffer() != -1) {
    ShaderTexture()->Draw(pass, model, static_cast<int>(std::min<int64_t>(a, 255)),
                          m_shape->GetBuffer(), m_texture->GetTexture(),
                          GL_TRIANGLE_STRIP, CROIVBO::kVertexCount, GL_ONE, GL_ONE, 0);
  }
  return 1;
}
