/*
 * Draws the launcher's icons, the thumb of its scrolling lists and the frame of its dialogs. An
 * icon holds one counted reference to a store picture, taken when it is drawn or measured and
 * given back on reload or destruction. The scroll surface keeps one rounded shape and updates it
 * for each bar it draws. A dialog narrows its rect step by step from outer panel to content, then
 * hands the rest to LayoutContent.
 */
#include "launcher_icon.h"

#include <GL/glew.h>

#include <algorithm>

#include "dibdc32.h"
#include "gl_es.h"
#include "gl_shape_vbo.h"
#include "graphstore.h"
#include "matrix.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "surf_codes.h"

bool IsTintableIcon(uint32_t id) {
  return (id >= 5 && id <= 7) || (id >= 10 && id <= 38) || id == 40 || id == 51 || id == 55 ||
         id == 56;
}

// ---- CLauncherIcon ----

CLauncherIcon::CLauncherIcon(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurfImageStore(parent, id, rect0, rect1, 2) {}

CLauncherIcon::~CLauncherIcon() { DropPicture(); }

// Gives back the reference taken in LoadPicture, through the store's release queue while the store
// exists and directly once it is gone. The pointer is cleared so that the next LoadPicture can
// take a picture again.
void CLauncherIcon::DropPicture() {
  if (m_pPicture == nullptr) return;
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueReleaseItem(m_pPicture);
  } else {
    m_pPicture->Release();
  }
  m_pPicture = nullptr;
}

void CLauncherIcon::LoadPicture() {
  if (m_pPicture != nullptr || g_pGraphicStore == nullptr) return;
  const uint32_t id = GetImageId(0);
  // The unsigned comparison also rejects negative ids, which convert to very large values.
  if (id >= static_cast<uint32_t>(CGraphicStore::kBuiltinSlots)) return;
  m_pPicture = g_pGraphicStore->GetBuiltinImage(static_cast<int>(id));
  if (m_pPicture != nullptr) {
    m_pPicture->AddRef();
    ++m_loads;
  }
}

// Only drops the old picture; the new one is taken by the next LoadPicture, from Draw or
// GetImageRect.
void CLauncherIcon::ReloadGraphics() {
  DropPicture();
  CSurfImageStore::ReloadGraphics();
}

void CLauncherIcon::SetImageID(uint32_t id) {
  if (id == GetImageId(0) && id == GetImageId(1)) return;
  CSurfImageStore::SetImageID(id);
  ReloadGraphics();
}

// May take the picture from the store as a side effect. A 64 x 32 picture in a 100 x 100 rect at
// the origin gives 100 x 50 at y 25.
CKTRect CLauncherIcon::GetImageRect(const CKTRect& rect) {
  LoadPicture();
  if (m_pPicture == nullptr) return rect;
  return TargetRect(rect, CKTRect(0, 0, m_pPicture->GetWidth(), m_pPicture->GetHeight()), true);
}

void CLauncherIcon::OnThemeChanged() {
  if (IsTintableIcon(GetImageId(0))) {
    m_style &= ~0x200000u;
    Invalidate();
  }
  CSurf::OnThemeChanged();
}

void CLauncherIcon::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                         CRenderPass* pass) {
  const int layout = pass->layout & 1;
  // m_lastLayout starts at -1, so the first draw looks the picture up, as does each later switch
  // between layouts.
  if (layout != m_lastLayout) {
    m_state |= ImageStoreState::kLookUp;
    m_lastLayout = layout;
  }
  if ((m_state & ImageStoreState::kLookUp) != 0) {
    ReloadGraphics();
    LoadPicture();
    // Cleared after both calls, so the flag ends clear even if the reload sets it. Until it is set
    // again, a failed lookup is not retried here and the icon draws nothing.
    m_state &= ~ImageStoreState::kLookUp;
  }
  if (m_pPicture == nullptr) return;
  CGLDIB* texture = m_pPicture->GetGLDIB();
  if (texture == nullptr || !texture->HasTexture()) return;
  const CKTRect own = GetLayoutSizeRect(layout);
  if (own.width < 1 || own.height < 1 || alpha <= 0) return;
  const CKTRect source(0, 0, texture->GetWidth(), texture->GetHeight());
  const CKTRect target = TargetRect(own, source, (m_style & ImageStoreStyle::kFitAspect) != 0);
  if (target.width < 1 || target.height < 1) return;
  ComputeLayoutMatrix(matrix, pass);
  float uv[4];
  TexCoords(source, texture->GetTextureWidth(), texture->GetTextureHeight(), uv);
  const CTexSubRect sub{target.width, target.height, uv[2], uv[3], uv[0], uv[1]};
  Matrix4 placed;
  MatrixTranslate(static_cast<float>(target.x), static_cast<float>(target.y), 0.0f,
                  m_renderMatrix, placed);
  const int tex = texture->GetTexture();
  // Full saturation takes the plain texture shader; other values need the saturation shader. Both
  // blend with GL_ONE, which expects colours already multiplied by alpha.
  if (m_saturation == 255) {
    if (ShaderTexture() != nullptr) {
      ShaderTexture()->DrawSubRect(pass, placed, alpha, &sub, tex, GL_TRIANGLE_STRIP, 4, GL_ONE,
                                   GL_ONE_MINUS_SRC_ALPHA);
    }
  } else if (ShaderColorSat() != nullptr) {
    ShaderColorSat()->Draw(pass, placed, alpha, m_saturation, &sub, tex, GL_TRIANGLE_STRIP, 4,
                           GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
}

// ---- CLauncherScrollSurf ----

CLauncherScrollSurf::CLauncherScrollSurf(CSurf* parent)
    : CSurfScroll(parent, 1, CKTRect(), CKTRect(), 5) {
  m_style |= 0x2000;
  m_vbar.width = kBarWidth;
  m_vbar.shown = 1;
  m_vbar.flags = 1;
}

CLauncherScrollSurf::~CLauncherScrollSurf() { delete m_pBarShape; }

// The GL buffer goes with its context, so the shape only forgets it; the shape object stays for
// the next draw.
int CLauncherScrollSurf::OnGLContextLost() {
  if (m_pBarShape != nullptr) m_pBarShape->ForgetGLBuffer();
  return CSurfScroll::OnGLContextLost();
}

void CLauncherScrollSurf::DrawVerticalScrollBar(int alpha, CClipStack* /*clip*/,
                                                const Matrix4 matrix, CRenderPass* pass) {
  if (alpha <= 0 || m_vbar.thumbLength <= 0) return;
  const int width = m_vbar.width;
  const int length = m_vbar.thumbLength;
  if (m_pBarShape == nullptr) m_pBarShape = new CRoundRectVBO();
  // Keeps the radius below half of the shorter side and never negative. With width 16, a length of
  // 40 gives min(6, 7) = 6, a length of 10 gives 4 and a length of 1 gives 0.
  const int radius = std::max(0, std::min(kBarRadius, std::min(width, length) / 2 - 1));
  m_pBarShape->Update(width, length, radius, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 0, -1);
  ComputeLayoutMatrix(matrix, pass);
  Matrix4 placed;
  MatrixTranslate(static_cast<float>(m_vbar.track.x + GetScrollOffsetX()),
                  static_cast<float>(m_vbar.track.y + m_vbar.thumbPosition + GetScrollOffsetY()),
                  0.0f, m_renderMatrix, placed);
  const CCircleDims dims{radius, 1, 1, 1};
  if (ShaderRoundRect() != nullptr) {
    ShaderRoundRect()->DrawVBO(pass, placed, alpha, &dims, m_pBarShape, 0);
  }
  ++m_barsDrawn;
}

void CLauncherScrollSurf::Resize(const CKTRect& rect, int layout) {
  if (layout != 0 && layout != 1) return;
  const CKTRect stored = GetRect(layout);
  // Compared before MoveSurfTo, while the stored rect is still the old one. A move without a
  // change of size leaves the child list flag alone.
  if (rect.width != stored.width || rect.height != stored.height) {
    m_state |= SurfState::kChildListChanged;
  }
  MoveSurfTo(this, rect, layout);
}

// ---- CLauncherDialog ----

CLauncherDialog::CLauncherDialog(CSurf* parent, const CKTString& title, int style)
    : CLauncherSurf(parent), m_style(style) {
  const bool flat = style == 1;
  m_pOuter = new CLauncherRect(this, flat ? 0x646464 : 0x000000, 1, OuterRadius());
  // The inner radius is the outer one less the border, 18 or 1, so both corners share a centre and
  // the border keeps its width around them.
  m_pInner = new CLauncherRect(this, flat ? 0x141414 : 0x1E1E1E, 1, OuterRadius() - Border());
  AddChild(m_pOuter);
  AddChild(m_pInner);
  m_pTitle = AddLabel(title, 28, 0x505050);
}

int CLauncherDialog::OuterRadius() const { return m_style == 1 ? 2 : 20; }
int CLauncherDialog::Border() const { return m_style == 1 ? 1 : 2; }
int CLauncherDialog::Inset() const { return m_style == 1 ? 2 : 10; }

// Unscaled, an 800 x 600 rect at the origin in style 0 gives an outer panel of 640 x 480 at (80,
// 60), an inner one of 636 x 476 at (82, 62) and, below the 48 strip, content of 616 x 408 at (92,
// 120).
void CLauncherDialog::Layout(const CKTRect& rect, int layout) {
  CKTRect r = rect;
  r.LimitSizeCentered(ScaleByDPI(m_maxWidth), ScaleByDPI(m_maxHeight));
  m_pOuter->SetRect(layout, r, 0);
  r = InsetRect(r, Border(), Border(), Border(), Border());
  m_pInner->SetRect(layout, r, 0);
  // Style 0 alone places the title and gives up height for it. The strip is capped at the height
  // left, so a low dialog doesn't push the content's top past the inner panel before the inset.
  if (m_style == 0) {
    const int strip = std::min(ScaleByDPI(kTitleStrip), std::max(0, r.height));
    m_pTitle->SetRect(layout, InsetRect(r.TopPart(strip), ScaleByDPI(10), 0, 0, 0), 0);
    r = InsetRect(r, 0, strip, 0, 0);
  }
  r = InsetRect(r, Inset(), Inset(), Inset(), Inset());
  // Stored before the hook runs, so GetContentRect already answers with the new rect inside
  // LayoutContent.
  m_content[layout & 1] = r;
  LayoutContent(r, layout);
}

void CLauncherDialog::LayoutContent(const CKTRect& /*rect*/, int /*layout*/) {}
