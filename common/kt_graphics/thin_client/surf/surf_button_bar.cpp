/*
 * Draws buttons that look like parts of one strip, and flat-coloured tool-bar buttons. A bar holds
 * one set of image ids. Its buttons copy those ids when they are configured, and each builds a
 * quad that samples just the piece of the bar's picture it covers. Tool-bar buttons use no
 * pictures: they read colours for three states and, while drawing, build small vertex buffers that
 * are kept until the size, colours or layout change. A bar has to be configured before its
 * buttons, because they take its ids by copy.
 */
#include "surf_button_bar.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_name_queue.h"
#include "gl_vbo.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_factory.h"

namespace {

constexpr int kBarCode = 12;
constexpr int kBarButtonCode = 13;
constexpr int kToolBarCodes[] = {8, 23, 31};
// Given to the base class by both button kinds below in place of their own codes; the tool-bar
// button keeps its real code in m_ownType, which decides what its configuration contains.
constexpr int kPlainButtonCode = 4;
// Lines the tool-bar image's alpha checks name in the assertion report.
constexpr int kLineBuildAlpha = 75;
constexpr int kLineVertexAlpha = 201;

CSurf* MakeBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int) {
  return new CSurfButtonBar(parent, id, rect0, rect1);
}

CSurf* MakeToolBarButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                         int typeCode) {
  return new CSurfToolBarButton(parent, id, rect0, rect1, typeCode);
}

float Lerp(float a, float b, float t) { return (b - a) * t + a; }

// Writes one 16-byte vertex: three floats, then the colour's bytes from lowest to highest, then
// alpha. The top byte of `color` is dropped. An alpha outside 0..255 is reported and then clamped,
// so it can't wrap when narrowed to a byte.
void PutVertex(uint8_t* out, float x, float y, uint32_t color, int alpha) {
  const float z = 0.0f;
  std::memcpy(out, &x, 4);
  std::memcpy(out + 4, &y, 4);
  std::memcpy(out + 8, &z, 4);
  if (alpha < 0 || alpha > 255) ReportAssertion("surf_toolbarbutton", kLineVertexAlpha, 1);
  out[12] = static_cast<uint8_t>(color & 0xFF);
  out[13] = static_cast<uint8_t>((color >> 8) & 0xFF);
  out[14] = static_cast<uint8_t>((color >> 16) & 0xFF);
  out[15] = static_cast<uint8_t>(std::clamp(alpha, 0, 255));
}

}  // namespace

// ---------------------------------------------------------------- bar

CSurfButtonBar::CSurfButtonBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, kBarCode) {}

// Bar buttons are created here with the bar itself as parent, since they read its ids and
// rectangle through that pointer. Other type codes yield null.
CSurf* CSurfButtonBar::CreateChild(int typeCode, int id, const CKTRect& rect0,
                                   const CKTRect& rect1) {
  if (typeCode != kBarButtonCode) return nullptr;
  return new CSurfButtonBarButton(this, id, rect0, rect1);
}

// The members are indexed by layout then kind, the reader's arrays by layout within a kind, hence
// the copying both ways. The arrays start with the current ids, so an id the reader leaves alone
// keeps its value, and a message that ends early changes nothing.
void CSurfButtonBar::ReadConfig(CKTMSG* msg, int flagNibble) {
  int normal[2] = {m_ids[0][0], m_ids[1][0]};
  int pressed[2] = {m_ids[0][1], m_ids[1][1]};
  int selected[2] = {m_ids[0][2], m_ids[1][2]};
  int fourth[2] = {m_ids[0][3], m_ids[1][3]};
  if (!CSurfButton::ReadImageIds(msg, flagNibble, m_style, normal, pressed, selected, fourth)) {
    LogError("button bar %d: configuration ends early", m_id);
    return;
  }
  for (int layout = 0; layout < kLayoutCount; ++layout) {
    m_ids[layout][0] = normal[layout];
    m_ids[layout][1] = pressed[layout];
    m_ids[layout][2] = selected[layout];
    m_ids[layout][3] = fourth[layout];
  }
}

// ---------------------------------------------------------------- bar button

CSurfButtonBarButton::CSurfButtonBarButton(CSurfButtonBar* bar, int id, const CKTRect& rect0,
                                           const CKTRect& rect1)
    : CSurfButton(bar, id, rect0, rect1, kPlainButtonCode), m_pBar(bar) {}

// Takes nothing from the message. The ids are copied at this moment, so a later change to the
// bar's ids reaches the button only when this runs again. Both layouts receive the same set.
void CSurfButtonBarButton::ReadConfig(CKTMSG* /*msg*/, int /*flagNibble*/) {
  const int* ids = m_pBar->GetIds(0);
  const bool noNormal = (m_style & ButtonStyle::kNoNormalImage) != 0;
  for (int layout = 0; layout < kLayoutCount; ++layout) {
    m_normalId[layout] = noNormal ? 0 : ids[0];
    m_pressedId[layout] = ids[1];
    m_selectedId[layout] = ids[2];
    m_fourthId[layout] = ids[3];
  }
  m_state |= ButtonState::kReloadGraphics;
}

// Calls the CSurf version directly, passing over CSurfButton's. A redraw is requested only if the
// button has been rendered before.
void CSurfButtonBarButton::ReloadGraphics() {
  ReleaseStateImages();
  if ((m_state & SurfState::kRendered) != 0) m_state |= SurfState::kRedraw;
  CSurf::ReloadGraphics();
}

// Maps a bar position to a texture coordinate: caps of L and R pixels keep their size while the
// middle stretches. With W=200, L=10, R=20, I=50, U=1, p=5 gives 0.1, p=95 gives 0.4 and p=190
// gives 0.8. The caller must ensure I > 0 and W - R - L > 0. A zero L or R is fine, because the
// clamp keeps p out of that cap's branch and its division.
float CSurfButtonBarButton::MapBarToTexture(float p, float W, float L, float R, float I,
                                            float U) {
  p = std::clamp(p, 0.0f, W);
  if (p < L) return Lerp(0.0f, L / I * U, p / L);
  if (p > W - R) return Lerp((I - R) / I * U, U, (p - (W - R)) / R);
  return Lerp(L / I * U, (I - R) / I * U, (p - L) / ((W - R) - L));
}

// The quad has the button's size, but its texture coordinates come from the button's place in the
// bar. For a plain image and a 300-wide bar, a button at x=100 of width 100 samples from 1/3 to
// 2/3 of U. The caller owns the returned quad.
CVBO* CSurfButtonBarButton::CreateImageVBO(int layout, CDIBDC32* image) {
  if (image == nullptr) return nullptr;
  CGLDIB* texture = image->GetGLDIB();
  if (texture == nullptr) return nullptr;
  const CKTRect bar = m_pBar->GetRect(layout & 1);
  const CKTRect own = GetRect(layout & 1);
  const float W = static_cast<float>(bar.width);
  const float H = static_cast<float>(bar.height);
  const float U = texture->GetScaleU();
  const float V = texture->GetScaleV();
  const int w = own.width;
  const int h = own.height;
  // A bar or button without area leaves the layer out: nothing to divide by.
  if (w < 1 || h < 1 || bar.width < 1 || bar.height < 1) return nullptr;
  auto* quad = new CVBO();
  if ((image->GetFlags() & CDIBDC32::kFlagSlices) == 0) {
    // Positions held to the bar: a button reaching past it shows the strip's edge.
    const float x0 = std::clamp(static_cast<float>(own.x), 0.0f, W);
    const float x1 = std::clamp(static_cast<float>(int64_t{own.x} + w), 0.0f, W);
    const float y0 = std::clamp(static_cast<float>(own.y), 0.0f, H);
    const float y1 = std::clamp(static_cast<float>(int64_t{own.y} + h), 0.0f, H);
    quad->UpdateQuadUV(w, h, x0 / W * U, y0 / H * V, x1 / W * U, y1 / H * V);
    return quad;
  }
  // For a sliced image these two values serve as the widths of the left and right caps, both
  // measured along the bar.
  const int L = image->GetSliceX();
  const int R = image->GetSliceY();
  const int I = image->GetWidth();
  const int64_t middle = int64_t{bar.width} - R - L;
  // Keeps the divisors in MapBarToTexture positive: the image width, and the stretched middle
  // between the caps.
  if (I < 1 || L < 0 || R < 0 || middle < 1) {
    delete quad;
    return nullptr;
  }
  const auto map = [&](int64_t p) {
    return MapBarToTexture(static_cast<float>(p), W, static_cast<float>(L),
                           static_cast<float>(R), static_cast<float>(I), U);
  };
  const int64_t x = own.x;
  const int64_t right = x + w;
  const int64_t middleEnd = int64_t{bar.width} - R;
  // Entirely within the middle the mapping is linear, so two end coordinates are enough.
  if (x >= L && right <= middleEnd) {
    // Reaching into both caps, the button is drawn as a complete three-slice strip of its own
    // size.
    quad->UpdateQuadUV(w, h, map(x), 0.0f, map(right), V);
  } else if (x < L && right > middleEnd) {
    quad->UpdateThreeSlice(0, 0, w, h, texture, L, R);
  } else {
    // The column where the button crosses a cap's edge, held inside the button.
    const int64_t m = std::clamp<int64_t>(x < L ? L - x : middleEnd - x, 0, w);
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    const float fm = static_cast<float>(m);
    // Three columns of top and bottom pairs. The middle column is needed because the texture scale
    // changes there; a single quad would smear the cap into the stretched part.
    const float us[6] = {map(x), map(x), map(x + m), map(x + m), map(right), map(right)};
    const float vs[6] = {0.0f, V, 0.0f, V, 0.0f, V};
    const float xs[6] = {0.0f, 0.0f, fm, fm, fw, fw};
    const float ys[6] = {0.0f, fh, 0.0f, fh, 0.0f, fh};
    delete quad;
    quad = new CVBO(us, vs, xs, ys, 6);
  }
  // Without a GL buffer the quad can't be drawn, so it is freed and the layer left out.
  if (quad->GetBuffer() <= 0) {
    delete quad;
    return nullptr;
  }
  return quad;
}

// ---------------------------------------------------------------- tool-bar image

CToolBarImage::CToolBarImage(const uint32_t colors[4], int bodyAlpha, int borderAlpha,
                             int width, int height)
    : m_bodyAlpha(bodyAlpha), m_borderAlpha(borderAlpha), m_width(width), m_height(height) {
  std::copy(colors, colors + 4, m_colors);
}

CToolBarImage::~CToolBarImage() { DropGLBuffer(&m_buffer); }

// Only marks the buffer as stale; Draw replaces it. An unchanged size keeps the buffer.
void CToolBarImage::SetSize(int width, int height) {
  if (width == m_width && height == m_height) return;
  m_width = width;
  m_height = height;
  m_flags |= 1;
}

// Writes five quads of six 16-byte vertices, 480 bytes, which `out` must hold. Colours 0 and 1 run
// down the body; colour 2 is the top edge, colour 3 the bottom edge, and the sides blend from 2 to
// 3.
void CToolBarImage::BuildVertices(uint8_t out[kBufferBytes]) const {
  const int w = std::max(m_width, 0);
  const int h = std::max(m_height, 0);
  CKTRect body(0, 0, w, h);
  const CKTRect top = body.SplitTop(1, 0, true);
  const CKTRect bottom = body.SplitBottom(1, 0, true);
  const CKTRect left = body.SplitLeft(1, 0, true);
  const CKTRect right = body.SplitRight(1, 0, true);
  struct Quad {
    CKTRect rect;
    uint32_t topColor, bottomColor;
    int alpha;
  } quads[5] = {
      {body, m_colors[0], m_colors[1], m_bodyAlpha},
      {top, m_colors[2], m_colors[2], m_borderAlpha},
      {bottom, m_colors[3], m_colors[3], m_borderAlpha},
      {left, m_colors[2], m_colors[3], m_borderAlpha},
      {right, m_colors[2], m_colors[3], m_borderAlpha},
  };
  uint8_t* cursor = out;
  for (const Quad& q : quads) {
    // A strip of a button smaller than its border would lie outside it: held to the button.
    const float x0 = static_cast<float>(std::clamp<int64_t>(q.rect.x, 0, w));
    const float y0 = static_cast<float>(std::clamp<int64_t>(q.rect.y, 0, h));
    const float x1 = static_cast<float>(
        std::clamp<int64_t>(int64_t{q.rect.x} + std::max(q.rect.width, 0), 0, w));
    const float y1 = static_cast<float>(
        std::clamp<int64_t>(int64_t{q.rect.y} + std::max(q.rect.height, 0), 0, h));
    // Two triangles sharing the diagonal from bottom left to top right.
    PutVertex(cursor, x0, y0, q.topColor, q.alpha);
    PutVertex(cursor + 16, x0, y1, q.bottomColor, q.alpha);
    PutVertex(cursor + 32, x1, y0, q.topColor, q.alpha);
    PutVertex(cursor + 48, x1, y0, q.topColor, q.alpha);
    PutVertex(cursor + 64, x0, y1, q.bottomColor, q.alpha);
    PutVertex(cursor + 80, x1, y1, q.bottomColor, q.alpha);
    cursor += 96;
  }
}

// Builds the buffer on first use or after a size change. The `alpha` argument goes to the shader
// and is not stored in the vertices, so a fade needs no rebuild.
void CToolBarImage::Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha,
                         bool additive) {
  if (m_buffer != -1 && (m_flags & 1) != 0) DropGLBuffer(&m_buffer);
  m_flags &= ~1;
  if (m_buffer == -1) {
    if (alpha < 0 || alpha > 255) ReportAssertion("surf_toolbarbutton", kLineBuildAlpha, 1);
    uint8_t bytes[kBufferBytes];
    BuildVertices(bytes);
    m_buffer = static_cast<int>(GLGenBuffer());
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_buffer));
    GLBufferData(GL_ARRAY_BUFFER, kBufferBytes, bytes, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  // The colour shader serves only fully opaque vertices without additive blending; a body or
  // border alpha below 255, or an additive layer, needs the RGBA one.
  if (m_bodyAlpha < 255 || m_borderAlpha < 255 || additive) {
    if (ShaderRGBA() != nullptr) {
      ShaderRGBA()->Draw(pass, matrix, alpha, m_buffer, GL_TRIANGLES, kVertexCount,
                         additive ? 1 : 0);
    }
  } else if (ShaderColor() != nullptr) {
    ShaderColor()->Draw(pass, matrix, alpha, m_buffer, GL_TRIANGLES, kVertexCount);
  }
}

// ---------------------------------------------------------------- tool-bar button

CSurfToolBarButton::CSurfToolBarButton(CSurf* parent, int id, const CKTRect& rect0,
                                       const CKTRect& rect1, int typeCode)
    : CSurfButton(parent, id, rect0, rect1, kPlainButtonCode), m_ownType(typeCode) {}

CSurfToolBarButton::~CSurfToolBarButton() { DropImages(); }

// The image objects stay, since their colours and sizes don't depend on the context. CSurfButton's
// handler is passed over.
int CSurfToolBarButton::OnGLContextLost() {
  for (CToolBarImage* image : m_images) {
    if (image != nullptr) image->Reset();
  }
  return CSurf::OnGLContextLost();
}

// m_images here is this class's own array of CToolBarImage, hiding the base class's picture array
// of the same name. The button owns these objects.
void CSurfToolBarButton::DropImages() {
  for (CToolBarImage*& image : m_images) {
    delete image;
    image = nullptr;
  }
}

// Each state has four 24-bit colours, followed for code 23 by a body and a border alpha byte;
// other codes keep the alphas they had. A state is stored only once it has been read without
// error, so a message ending in state 1 still leaves state 0 updated.
void CSurfToolBarButton::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  for (int state = 0; state < 3; ++state) {
    uint32_t colors[4];
    for (uint32_t& color : colors) color = msg->ReadColor24();
    int body = m_bodyAlpha[state];
    int border = m_borderAlpha[state];
    if (m_ownType == 23) {
      body = msg->ReadU8();
      border = msg->ReadU8();
    }
    if (msg->HasError()) {
      LogError("tool-bar button %d: configuration ends inside state %d", m_id, state);
      return;
    }
    std::copy(colors, colors + 4, m_colors[state]);
    m_bodyAlpha[state] = body;
    m_borderAlpha[state] = border;
  }
  // Bits 1, 2 and 4 of the blend flags make the rest, pressed and selected layers additive in
  // Draw. The second value must be present too, or the flags stay as they were.
  if (m_ownType == 31) {
    const int32_t blend = msg->ReadI32();
    msg->ReadI32();  // read and not used
    if (msg->HasError()) {
      LogError("tool-bar button %d: configuration ends before its blend flags", m_id);
      return;
    }
    m_blendFlags = blend;
  }
  // New colours: the images are built again at the next draw.
  DropImages();
}

// The images are sized for one layout at a time, so only a change to the current layout is passed
// on. Without a main window, layout 0 counts as current.
int CSurfToolBarButton::SetRect(int layout, const CKTRect& rect, int quiet) {
  const int current = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  if (layout == current && (layout == 0 || layout == 1)) {
    for (CToolBarImage* image : m_images) {
      if (image != nullptr) image->SetSize(rect.width, rect.height);
    }
  }
  return CSurfButton::SetRect(layout, rect, quiet);
}

// `layout` matters only when the image is created; an existing one is returned whatever layout it
// was sized for. Draw therefore drops the images when the layout changes.
CToolBarImage* CSurfToolBarButton::ImageFor(int state, int layout) {
  if (m_images[state] == nullptr) {
    const CKTRect own = GetRect(layout & 1);
    m_images[state] = new CToolBarImage(m_colors[state], m_bodyAlpha[state],
                                        m_borderAlpha[state], own.width, own.height);
  }
  return m_images[state];
}

void CSurfToolBarButton::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                              CRenderPass* pass) {
  const int layout = pass->layout & 1;
  ComputeLayoutMatrix(matrix, pass);
  // m_drawnLayout starts at 2, so the first draw takes this branch as well.
  if (layout != m_drawnLayout) {
    DropImages();
    m_drawnLayout = layout;
  }
  const CKTRect own = GetRect(layout);
  if (own.width < 1 || own.height < 1) return;
  if ((m_style & ButtonStyle::kNoNormalImage) == 0) {
    ImageFor(kRest, layout)->Draw(pass, m_renderMatrix, alpha, (m_blendFlags & 1) != 0);
  }
  // The step scales the layer's alpha in 32nds: alpha 200 at step 8 gives 50. Steps above 32 count
  // as 32.
  if (m_pressedStep > 0) {
    ImageFor(kPressedState, layout)
        ->Draw(pass, m_renderMatrix, alpha * std::min(m_pressedStep, kSteps) / kSteps,
               (m_blendFlags & 2) != 0);
  }
  if (m_selectedStep > 0) {
    ImageFor(kSelectedState, layout)
        ->Draw(pass, m_renderMatrix, alpha * std::min(m_selectedStep, kSteps) / kSteps,
               (m_blendFlags & 4) != 0);
  }
}

// The point is in the button's own coordinates while the clip is on screen, so the visible area is
// shifted by the button's screen origin. If the button starts at 100 and is visible from 120, x
// must be at least 20. Returns 0 for a miss, otherwise a child's result or the button's own.
int CSurfToolBarButton::HitTest(int layout, int x, int y, CClipStack* clip) {
  if (IsTouchable(layout) == 0) return 0;
  const CKTRect screen = GetScreenRect(layout, 0);
  CKTRect top = screen;
  if (clip != nullptr) {
    const int depth = clip->GetClipDepth();
    clip->PushClip(screen);
    // A push may leave the depth unchanged. Popping then would remove a caller's clip, so the
    // intersection is worked out directly instead.
    const bool pushed = clip->GetClipDepth() > depth;
    top = pushed ? clip->GetClip() : clip->GetClip().Intersect(screen);
    if (pushed) clip->PopClip();
  }
  const int64_t lx = int64_t{top.x} - screen.x;
  const int64_t ly = int64_t{top.y} - screen.y;
  const bool inside = x >= lx && y >= ly && x < lx + top.width && y < ly + top.height;
  if (!inside) return 0;
  // Children are asked in sibling order and the first hit wins, ahead of the button itself. They
  // are reached only through the button's visible area.
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    const CKTRect at = child->GetRect(layout & 1);
    const int result = child->HitTest(layout, ClampToInt32(int64_t{x} - at.x),
                                      ClampToInt32(int64_t{y} - at.y), clip);
    if (result != 0) return result;
  }
  return (m_style & ButtonStyle::kHitTwoB) != 0 ? 3 : 1;
}

// The bar button's code 13 is not registered here; CreateChild makes those buttons because they
// need their bar.
void RegisterButtonBarSurfClasses() {
  RegisterSurfClass(kBarCode, &MakeBar);
  for (int code : kToolBarCodes) RegisterSurfClass(code, &MakeToolBarButton);
}
