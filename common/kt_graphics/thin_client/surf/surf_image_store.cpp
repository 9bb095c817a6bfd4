/*
 * Draws a picture held by the graphic store, fetched by id, with an id for each of the two
 * layouts. Setting ids or losing the GL context only marks the surface for a look-up; the draw
 * itself fetches the item, takes a reference and keeps it until the next look-up or release. The
 * draw then works out the source part, the target rectangle and the combined alpha, and hands them
 * to one routine that picks the shader, a second time for a mirror image. The type code decides
 * how many colours the configuration carries, and together with the style and alpha how the
 * picture is shaded.
 */
#include "surf_image_store.h"

#include <GL/glew.h>

#include <algorithm>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_es.h"
#include "gl_shape_vbo.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_texture.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"

namespace {

constexpr int kCommandColors = 10;

CSurf* MakeImageStore(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new CSurfImageStore(parent, id, r0, r1, code);
}

}  // namespace

CSurfImageStore::CSurfImageStore(CSurf* parent, int id, const CKTRect& rect0,
                                 const CKTRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  // Style, ids, item and colours start empty; the image alpha at 255.
}

CSurfImageStore::~CSurfImageStore() {
  DeleteBuffers();
  ReleaseItem();
}

// Gives back the reference that Draw took with AddRef. Clearing the pointer makes a second call
// harmless.
void CSurfImageStore::ReleaseItem() {
  if (m_pItem == nullptr) return;
  // Through the store's queue while it exists: the item's texture dies on the UI thread.
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueReleaseItem(m_pItem);
  } else {
    m_pItem->Release();
  }
  m_pItem = nullptr;
}

void CSurfImageStore::DeleteBuffers() {
  // The buffer object queues its GL name to the store as it goes.
  delete m_pCornerBuffer;
  m_pCornerBuffer = nullptr;
}

int CSurfImageStore::OnGLContextLost() {
  // Must come before the delete, which would otherwise queue a buffer name belonging to the lost
  // context.
  if (m_pCornerBuffer != nullptr) m_pCornerBuffer->ForgetGLBuffer();
  DeleteBuffers();
  // The item is looked up again on the next draw, after the store has decoded it again.
  m_state |= ImageStoreState::kLookUp;
  return CSurf::OnGLContextLost();
}

// Sets one id for both layouts. Even an unchanged id goes through ReloadGraphics, so setting it
// again forces a fresh look-up.
void CSurfImageStore::SetImageID(uint32_t id) {
  if (id != m_imageId[0] || id != m_imageId[1]) m_state |= SurfState::kSizeChanged;
  m_imageId[0] = id;
  m_imageId[1] = id;
  ReloadGraphics();
}

// Reads everything into locals first and stores it only when the message had no error, so a short
// message leaves the old ids and colours in place. The reads must keep this order: ids, then
// colours.
void CSurfImageStore::ReadConfig(CKTMSG* msg, int flagNibble) {
  const uint32_t first = msg->ReadU32();
  // Bit 2 of the nibble (the value 4): one id serves both layouts.
  const uint32_t second = (flagNibble & 4) != 0 ? first : msg->ReadU32();
  uint32_t colors[4] = {0, 0, 0, 0};
  const int colorCount = m_typeCode == 42 ? 4 : m_typeCode == 68 ? 2 : 0;
  for (int i = 0; i < colorCount; ++i) colors[i] = msg->ReadColor24();
  if (msg->HasError()) return;
  if (first != m_imageId[0] || second != m_imageId[1]) m_state |= SurfState::kSizeChanged;
  m_imageId[0] = first;
  m_imageId[1] = second;
  if (m_typeCode == 42) std::copy(colors, colors + 4, m_cornerColors);
  if (m_typeCode == 68) std::copy(colors, colors + 2, m_twoColors);
  ReloadGraphics();
}

void CSurfImageStore::ReloadGraphics() {
  ReleaseItem();
  m_state |= ImageStoreState::kLookUp | SurfState::kRedraw;
  CSurf::ReloadGraphics();
}

void CSurfImageStore::SetProperty(int code, int value, int durationMs) {
  if (code != 0x80000) {
    CSurf::SetProperty(code, value, durationMs);
    return;
  }
  StartAnimation(surfkind::kPictureAlpha, m_imageAlpha, value, durationMs, 0, surfcurve::kLinear,
                 1, 0, 0, nullptr);
}

// The clamp holds m_imageAlpha within 0 to 255 whatever end value SetProperty was given; Draw
// divides by 255 on that basis.
void CSurfImageStore::ApplyAnimation(CSurfAnimation* animation) {
  if (animation == nullptr || animation->GetKind() != surfkind::kPictureAlpha) {
    CSurf::ApplyAnimation(animation);
    return;
  }
  m_imageAlpha = std::clamp(animation->GetCurrent(), 0, 255);
  MarkGroupDirty(true);
  Invalidate();
}

void CSurfImageStore::OnCommand(CKTMSG* msg) {
  const int command = msg->ReadI32();
  if (command == kCommandColors) {
    uint32_t colors[4];
    for (uint32_t& c : colors) c = msg->ReadColor24();
    // The four colours are replaced together or not at all.
    if (!msg->HasError()) std::copy(colors, colors + 4, m_cornerColors);
  }
  Invalidate();
}

// The longest side over the layouts' rectangles, rounded up to a multiple of 16: 100 gives 115 /
// 16 = 7, so 112, while 96 stays 96. The 64-bit sum keeps the added 15 from overflowing.
int CSurfImageStore::PreScaledSize() const {
  int size = 0;
  for (const CKTRect& r : m_rect) size = std::max({size, r.width, r.height});
  return static_cast<int>((int64_t{size} + 15) / 16 * 16);
}

CKTRect CSurfImageStore::TargetRect(const CKTRect& own, const CKTRect& source, bool fit) {
  if (!fit) return own;
  return own.FitAspect(source.width, source.height);
}

// Writes left, top, right, bottom as fractions of the texture: a source at x 5, 10 wide, in a
// texture 20 wide gives 0.25 and 0.75. Sizes below 1 count as 1, which avoids dividing by zero.
void CSurfImageStore::TexCoords(const CKTRect& source, int textureWidth, int textureHeight,
                                float out[4]) {
  const float w = static_cast<float>(std::max(textureWidth, 1));
  const float h = static_cast<float>(std::max(textureHeight, 1));
  out[0] = static_cast<float>(source.x) / w;
  out[1] = static_cast<float>(source.y) / h;
  out[2] = static_cast<float>(int64_t{source.x} + source.width) / w;
  out[3] = static_cast<float>(int64_t{source.y} + source.height) / h;
}

void CSurfImageStore::DrawPicture(const Matrix4 layoutMatrix, CRenderPass* pass, int a,
                                  CGLDIB* texture, const CKTRect& source,
                                  const CKTRect& target) {
  float uv[4];
  TexCoords(source, texture->GetTextureWidth(), texture->GetTextureHeight(), uv);
  // The far corner goes in before the near one, so uv is not passed in its own order.
  const CTexSubRect sub{target.width, target.height, uv[2], uv[3], uv[0], uv[1]};
  Matrix4 placed;
  MatrixTranslate(static_cast<float>(target.x), static_cast<float>(target.y), 0.0f, layoutMatrix,
                  placed);
  const int tex = texture->GetTexture();
  // Type 68 is tested first, so its two colours win over the corner colour style.
  if (m_typeCode == 68) {
    if (ShaderTextureColors() != nullptr) {
      ShaderTextureColors()->DrawTwoColor(pass, placed, a, m_twoColors[0], m_twoColors[1], &sub,
                                          tex, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP,
                                          4);
    }
  } else if ((m_style & ImageStoreStyle::kCornerColors) != 0) {
    if (m_pCornerBuffer == nullptr) m_pCornerBuffer = new CTextureColorVBO();
    // The target, offset included, goes into the buffer here, which is why this path draws with
    // layoutMatrix and not with placed.
    m_pCornerBuffer->Update(target, m_cornerColors, a, texture, &source);
    if (ShaderTextureColors() != nullptr) {
      ShaderTextureColors()->Draw(pass, layoutMatrix, m_pCornerBuffer->GetBuffer(), tex, GL_ONE,
                                  GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP,
                                  m_pCornerBuffer->GetVertexCount());
    }
  } else if (a >= 255) {
    if (ShaderTexture() != nullptr) {
      ShaderTexture()->DrawSubRect(pass, placed, a, &sub, tex, GL_TRIANGLE_STRIP, 4, GL_ONE,
                                   GL_ONE_MINUS_SRC_ALPHA);
    }
  } else if (ShaderColorSat() != nullptr) {
    ShaderColorSat()->Draw(pass, placed, a, 255, &sub, tex, GL_TRIANGLE_STRIP, 4, GL_ONE,
                           GL_ONE_MINUS_SRC_ALPHA);
  }
}

void CSurfImageStore::Draw(int alpha, CClipStack* clip, const Matrix4 matrix,
                           CRenderPass* pass) {
  const int layout = pass->layout & 1;
  // 1.
  if (layout != m_drawnLayout) {
    // Each layout may have its own id, so the item held for the other layout can't be reused.
    m_state |= ImageStoreState::kLookUp;
    m_drawnLayout = layout;
  }
  // 2. An id the store does not hold yet is looked up again at every draw, so that a
  // picture the controller pushes later (or again) shows.
  if ((m_state & ImageStoreState::kLookUp) != 0) {
    DeleteBuffers();
    ReleaseItem();
    if (g_pGraphicStore != nullptr && m_imageId[layout] != 0) {
      const int size = (m_style & ImageStoreStyle::kPreScaled) != 0 ? PreScaledSize() : 0;
      m_pItem = g_pGraphicStore->GetItem(m_imageId[layout], size);
      if (m_pItem != nullptr) m_pItem->AddRef();
    }
    if (m_pItem != nullptr) m_state &= ~ImageStoreState::kLookUp;
  }
  // 3.
  if (m_pItem == nullptr) return;
  CGLDIB* texture = m_pItem->GetGLDIB();
  // An item without a texture yet is kept, so a later draw can show it without another look-up.
  if (texture == nullptr || !texture->HasTexture()) return;
  // 4.
  if ((m_state & SurfState::kSizeChanged) != 0) {
    DeleteBuffers();
    m_state &= ~SurfState::kSizeChanged;
  }
  // 5.
  const CKTRect own = GetLayoutSizeRect(layout);
  if (own.width < 1 || own.height < 1) return;
  const CKTRect source = (m_style & ImageStoreStyle::kOpaqueBounds) != 0
                             ? m_pItem->GetBounds()
                             : CKTRect(0, 0, texture->GetWidth(), texture->GetHeight());
  if (source.width < 1 || source.height < 1) return;
  const CKTRect target =
      TargetRect(own, source, (m_style & ImageStoreStyle::kFitAspect) != 0);
  if (target.width < 1 || target.height < 1) return;
  // Both alphas multiply: 128 and 128 give 16384 / 255 = 64. Rounding down may reach 0, and then
  // nothing is drawn.
  const int a = static_cast<int>(int64_t{alpha} * m_imageAlpha / 255);
  if (a < 1) return;
  // 6.
  ComputeLayoutMatrix(matrix, pass);
  Matrix4 layoutMatrix;
  std::copy(m_renderMatrix, m_renderMatrix + 16, layoutMatrix);
  DrawPicture(layoutMatrix, pass, a, texture, source, target);
  // 7. The mirror surface above asks for a reflection through the clip's tag.
  const int strength = clip != nullptr ? clip->GetTagValue() : 0;
  // The reflection fades with the picture: a = 200 at strength 128 gives 100.
  const int mirrored = strength > 0 ? a * strength / 255 : 0;
  if (mirrored > 0) {
    SetFlippedMatrix(layout, clip, 0, 0);
    std::copy(m_renderMatrix, m_renderMatrix + 16, layoutMatrix);
    DrawPicture(layoutMatrix, pass, mirrored, texture, source, target);
    // Puts the unflipped matrix back in m_renderMatrix, which the reflection had replaced.
    ComputeLayoutMatrix(matrix, pass);
  }
}

void RegisterImageStoreSurfClasses() {
  for (int code : {2, 42, 68}) RegisterSurfClass(code, &MakeImageStore);
}
