/*
 * Draws single-colour rectangles, square or rounded, with an optional backdrop texture below them,
 * and fills the factory with the toolkit's surface classes. ReadConfig stores the colours and
 * shape values from a message and marks the surface dirty; Draw then picks the clear colour, the
 * rounded shape or the plain quad from the id, radius and style. The GL shapes are made on first
 * use and dropped when the context is lost, so the next Draw builds them again. A level bar also
 * runs a timer, started in SetStyle, whose OnTimer animates the rectangle towards the current
 * level.
 */
#include "surf_rect.h"

#include "surf_edit_text.h"
#include "surf_text.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "gl_shape_vbo.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "surf_align.h"
#include "surf_arc.h"
#include "surf_codes.h"
#include "surf_button.h"
#include "surf_button_bar.h"
#include "surf_button_round.h"
#include "surf_dial.h"
#include "surf_button_glsl.h"
#include "surf_glsl_layer.h"
#include "surf_live_background.h"
#include "surf_drag.h"
#include "surf_factory.h"
#include "surf_filter.h"
#include "surf_flow.h"
#include "surf_audio.h"
#include "surf_gradient.h"
#include "surf_image_store.h"
#include "surf_pad.h"
#include "surf_panels.h"
#include "surf_scroll.h"
#include "surf_wait.h"

extern CMainWndCore* g_pMainWnd;

namespace {

bool IsLevelBar(uint32_t style) {
  return (style & (RectStyle::kMicLevelBar | RectStyle::kProgressBar)) != 0;
}

CSurf* MakeRect(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  // Code 39 is a fixed blue rectangle (colour words are 0x00BBGGRR): its stored type code
  // is 0, so it reads no configuration, like the main window.
  if (code == 39) return new CSurfRect(parent, id, r0, r1, 0xFF0000u, 0);
  // The colour stays 0 until ReadConfig brings the two layout colours.
  return new CSurfRect(parent, id, r0, r1, 0, code);
}

}  // namespace

CSurfRect::CSurfRect(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                     uint32_t color, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode), m_color{color, color} {}

CSurfRect::~CSurfRect() {
  // SetStyle starts a timer for level bars only, so the same test decides whether to stop one.
  if (IsLevelBar(m_style)) KillTimer(0);
  delete m_pRoundRect;
  delete m_pBackdrop;
}

// m_renderMatrix must already hold this surface's matrix: it is used both to build the vertices
// and to draw them, so the callers run ComputeLayoutMatrix first.
void CSurfRect::DrawBackdrop(const CRenderPass* pass, int width, int height, int radius) {
  if ((m_style & RectStyle::kBackdrop) == 0 || pass->backdropTexture == 0) return;
  // The ancestors' alphas only: the surface's own and the pass alpha do not enter.
  int alpha = 255;
  for (CSurf* up = m_pParent; up != nullptr; up = up->GetParent()) {
    // Integer division at each step: two ancestors at 128 give 128, then 128 * 128 / 255 = 64.
    alpha = alpha * up->GetAlpha() / 255;
  }
  if (m_pBackdrop == nullptr) m_pBackdrop = new CRoundDIBVBO(0);
  Matrix4 matrix;
  std::memcpy(matrix, m_renderMatrix, sizeof(matrix));
  m_pBackdrop->Update(width, height, radius, -1, &matrix);
  if (ShaderTexture() != nullptr) {
    ShaderTexture()->DrawRounded(nullptr, m_renderMatrix, alpha, m_pBackdrop->GetBuffer(),
                                 static_cast<int>(pass->backdropTexture), GL_TRIANGLES,
                                 m_pBackdrop->GetVertexCount(), GL_SRC_ALPHA,
                                 GL_ONE_MINUS_SRC_ALPHA);
  }
}

void CSurfRect::SetStyle(uint32_t style) {
  CSurf::SetStyle(style);
  // Tested after the base call, so that m_style is the new style.
  if (IsLevelBar(m_style)) SetTimer(125, 1, 0);
}

// Keeps the corners inside the shorter side: 100 x 20 with radius 15 gives min(20 / 2 - 1, 15) =
// 9. A 4 x 4 rectangle gives 1, and Draw then takes the square path.
int CSurfRect::EffectiveRadius(int width, int height, int radius) {
  return std::min(std::min(width, height) / 2 - 1, radius);
}

// The order of the reads is the message layout. After two colours and the radius, code 41 adds a
// border, 47 the corner flags, 58 border, flags and outline, and 69 border, flags and two alphas.
void CSurfRect::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  if (m_typeCode == 0) return;
  const uint32_t c0 = msg->ReadColor24();
  const uint32_t c1 = msg->ReadColor24();
  // The style decides how many bytes the radius takes, so it must be set before the message is
  // read; otherwise the fields after it are read from the wrong place.
  const int radius = (m_style & RectStyle::kWideRadius) != 0 ? msg->ReadI32() : msg->ReadU8();
  int border = m_border;
  int outline = m_outlineExtra;
  const int code = m_typeCode;
  if (code == 41 || code == 58 || code == 69) border = msg->ReadI32();
  if (code == 47 || code == 58 || code == 69) m_cornerFlags = msg->ReadI32();
  if (code == 58) outline = msg->ReadI32();
  if (code == 69) {
    m_topAlpha = msg->ReadI32();
    m_bottomAlpha = msg->ReadI32();
  }
  // Colours, radius, border and outline wait in locals until here, so a message that ends early
  // leaves those members as they were.
  if (msg->HasError()) return;
  const bool changed = c0 != m_color[0] || c1 != m_color[1] || radius != m_radius ||
                       border != m_border || outline != m_outlineExtra;
  m_color[0] = c0;
  m_color[1] = c1;
  m_radius = radius;
  m_border = border;
  m_outlineExtra = outline;
  // Sending the same colours and sizes again costs no redraw.
  if (changed) {
    m_state |= SurfState::kRedraw | SurfState::kContentDirty;
    if (msg->GetCode() == kCodeConfigureSurface) Invalidate();
  }
}

void CSurfRect::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  if (m_id == 0) {
    // The background: the frame's clear colour.
    if ((m_state & SurfState::kContentDirty) != 0) {
      // Red is the low byte: 0xFF0000 gives 0, 0, 1, which is blue.
      const uint32_t c = m_color[0];
      glClearColor(static_cast<float>(c & 0xFF) / 255.0f,
                   static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                   static_cast<float>((c >> 16) & 0xFF) / 255.0f, 1.0f);
      // The clear colour is GL state that lasts, so it is set again only after the flag returns,
      // as when CreateFrameBuffer marks the main window dirty.
      m_state &= ~SurfState::kContentDirty;
    }
    return;
  }
  const CKTRect r = GetBlendedRect(pass);
  if (r.width < 1 || r.height < 1 || alpha <= 0) return;
  // The top byte is cleared because the rounded path puts its own alpha there.
  const uint32_t color = ApplyTint(pass, m_color[pass->layout & 1]) & 0xFFFFFF;
  if (m_radius > 0) {
    // The rounded shape is built for the layout's size, while the square path below uses the
    // blended rectangle.
    const CKTRect s = GetLayoutSizeRect(pass->layout);
    ComputeLayoutMatrix(matrix, pass);
    const int rad = EffectiveRadius(s.width, s.height, m_radius);
    if (rad > 1) {
      DrawBackdrop(pass, s.width, s.height, rad);
      const int t = std::max(1, m_border);
      const int blend = (m_style & RectStyle::kAdditive) != 0 ? 1 : 0;
      // Separate alphas for top and bottom give a vertical fade of one colour; both are 255 unless
      // code 69 set them.
      const uint32_t top = static_cast<uint32_t>(m_topAlpha & 0xFF) << 24 | color;
      const uint32_t bottom = static_cast<uint32_t>(m_bottomAlpha & 0xFF) << 24 | color;
      if (m_pRoundRect == nullptr) m_pRoundRect = new CRoundRectVBO();
      CShaderRoundRect* shader = ShaderRoundRect();
      // Code 58 grows the radius by the border: radius 10 and border 3 give a shape of radius 13
      // and ring values of 3.
      if (m_typeCode == 58) {
        m_pRoundRect->Update(s.width, s.height, rad + t, top, bottom, 0, 0, 0, m_cornerFlags);
        const CCircleDims dims{rad + t, m_outlineExtra, t, t};
        if (shader != nullptr) shader->DrawVBOColor(pass, m_renderMatrix, alpha, &dims, m_pRoundRect, blend);
      } else if ((m_style & RectStyle::kFrame) != 0) {
        m_pRoundRect->Update(s.width, s.height, rad + t, top, bottom, t, 0, 0, m_cornerFlags);
        const CCircleDims dims{rad, 1, t, 1};
        if (shader != nullptr) shader->DrawVBOColor(pass, m_renderMatrix, alpha, &dims, m_pRoundRect, blend);
      } else {
        m_pRoundRect->Update(s.width, s.height, rad, top, bottom, 0, 1, 0, m_cornerFlags);
        const CCircleDims dims{rad, 1, t, 1};
        if (shader != nullptr) shader->DrawVBO(pass, m_renderMatrix, alpha, &dims, m_pRoundRect, blend);
      }
      return;
    }
  }
  // Must come before DrawBackdrop, which reads m_renderMatrix.
  ComputeLayoutMatrix(matrix, pass);
  DrawBackdrop(pass, r.width, r.height, 0);
  int source = GL_SRC_ALPHA;
  int destination = GL_ONE_MINUS_SRC_ALPHA;
  // Additive sums source and destination and wins if both bits are set. Darken multiplies the
  // destination by one minus the colour, so white turns it black and black leaves it unchanged.
  if ((m_style & RectStyle::kAdditive) != 0) {
    source = GL_ONE;
    destination = GL_ONE;
  } else if ((m_style & RectStyle::kDarken) != 0) {
    source = GL_ZERO;
    destination = GL_ONE_MINUS_SRC_COLOR;
  }
  if (ShaderFill() != nullptr) {
    ShaderFill()->DrawRect(pass, m_renderMatrix, alpha, r.width, r.height, color, source,
                           destination);
  }
}

// Does nothing without a level source, a parent, or a microphone stream or active device. The
// bar's width is the level as a percentage of the parent's width.
void CSurfRect::OnTimer() {
  ILevelSource* levels = GetLevelSource();
  if (!IsLevelBar(m_style) || levels == nullptr || m_pParent == nullptr) return;
  if (!levels->HasMicStream() && !levels->HasActiveDevice()) return;
  const int layout = g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0;
  int level = 0;
  int duration = 125;
  if ((m_style & RectStyle::kMicLevelBar) != 0) {
    level = levels->HasMicStream() ? levels->GetMicLevel() : levels->GetDeviceLevel();
  } else {
    level = levels->GetPlayerProgress();
    duration = 50;
  }
  level = std::clamp(level, 0, 100);
  CKTRect from = GetRect(layout);
  const CKTRect parent = m_pParent->GetRect(layout);
  // A bar without height gets its starting shape: x moves to 1 and the right edge stays, so x 0
  // and width 10 become x 1 and width 9. A parent 22 high gives radius 10.
  if (from.height < 1) {
    from.width -= 1 - from.x;
    from.x = 1;
    m_radius = (parent.height - 2) / 2;
  }
  // Level 40 in a parent 250 wide gives 100. An unchanged width starts no animation.
  const int target = level * parent.width / 100;
  if (target == from.width) return;
  // A rising level moves in 50, while a falling microphone level takes the slower 125.
  if (target > from.width) duration = 50;
  if (target < 0) ReportAssertion(__FILE__, __LINE__, 1);
  AnimateRect(layout, surfkind::kRect, from, CKTRect(from.x, 0, target, parent.height), 0, duration, 0, 0, 0);
}

void RegisterBasicSurfClasses() {
  // These codes share one factory function, which receives the code and passes it on as the type
  // code.
  for (int code : {1, 39, 41, 47, 58, 69}) RegisterSurfClass(code, &MakeRect);
  RegisterPanelSurfClasses();
  RegisterGradientSurfClasses();
  RegisterAlignSurfClasses();
  RegisterDialSurfClass();
  RegisterTextSurfClasses();
  // Scrolling containers: scroll areas and the desk-top variant.
  RegisterScrollSurfClasses();
  RegisterButtonSurfClasses();
  RegisterRoundButtonSurfClasses();
  RegisterButtonBarSurfClasses();
  RegisterFilterSurfClass();
  RegisterAudioSurfClasses();
  RegisterImageStoreSurfClasses();
  RegisterLiveBackgroundSurfClasses();
  RegisterGLSLLayerSurfClass();
  RegisterGLSLButtonSurfClass();
  RegisterArcSurfClasses();
  RegisterDragSurfClasses();
  RegisterPadSurfClass();
  RegisterFlowSurfClass();
  RegisterWaitSurfClasses();
  RegisterEditTextSurfClass();
}

// The GL buffers went with the context, so the shapes are told to forget them before they are
// deleted. The null pointers make the next Draw build new ones.
int CSurfRect::OnGLContextLost() {
  if (m_pRoundRect != nullptr) {
    m_pRoundRect->ForgetGLBuffer();
    delete m_pRoundRect;
    m_pRoundRect = nullptr;
  }
  if (m_pBackdrop != nullptr) {
    m_pBackdrop->ForgetGLBuffer();
    delete m_pBackdrop;
    m_pBackdrop = nullptr;
  }
  return CSurf::OnGLContextLost();
}
