/*
 * Draws surfaces that frame, fill or repeat other content: a rounded clip over its children, two
 * boxes with colour gradients, a textured panel and a mirror container. ReadConfig reads a whole
 * message into locals before storing anything, so a short message changes nothing, and Draw or
 * Render uses the stored values. The boxes and the panel build their vertex buffers at the first
 * draw that needs them, with -1 meaning none, and drop them when the size or another built-in
 * value changes. After a lost context these names are only forgotten, and the next draw builds
 * again.
 */
#include "surf_panels.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "clip_stack.h"
#include "dibdc32.h"
#include "gl_calls.h"
#include "gl_name_queue.h"
#include "gl_es.h"
#include "gl_shape_vbo.h"
#include "gl_vbo.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "render_object.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "surf_factory.h"

namespace {

// Takes the size in bytes and creates the buffer on first use, writing its name back to the
// caller. It leaves no array buffer bound.
void UploadArray(int* buffer, const void* bytes, int size) {
  if (*buffer == -1) *buffer = static_cast<int>(GLGenBuffer());
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(*buffer));
  GLBufferData(GL_ARRAY_BUFFER, size, bytes, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Position floats and four colour bytes.
struct ColorVertex {
  float x, y, z;
  uint8_t rgba[4];
};

ColorVertex MakeVertex(float x, float y, uint32_t color, int alpha) {
  // The low byte of the colour is red. Alpha is bounded before the cast, which would otherwise
  // wrap 300 to 44.
  ColorVertex v{x, y, 0.0f, {static_cast<uint8_t>(color & 0xFF),
                             static_cast<uint8_t>((color >> 8) & 0xFF),
                             static_cast<uint8_t>((color >> 16) & 0xFF),
                             static_cast<uint8_t>(std::clamp(alpha, 0, 255))}};
  return v;
}

struct Corner {
  uint32_t color;
  int alpha;
};

// Two triangles (top-left, bottom-left, top-right) and (top-right, bottom-left,
// bottom-right) over the quad.
void AddQuad(std::vector<ColorVertex>* out, float x0, float y0, float x1, float y1, Corner tl,
             Corner tr, Corner bl, Corner br) {
  // Top-right and bottom-left lie on the shared diagonal and are pushed twice, so each call adds
  // six vertices. The counts 6 and 54 given to the shader rest on this.
  out->push_back(MakeVertex(x0, y0, tl.color, tl.alpha));
  out->push_back(MakeVertex(x0, y1, bl.color, bl.alpha));
  out->push_back(MakeVertex(x1, y0, tr.color, tr.alpha));
  out->push_back(MakeVertex(x1, y0, tr.color, tr.alpha));
  out->push_back(MakeVertex(x0, y1, bl.color, bl.alpha));
  out->push_back(MakeVertex(x1, y1, br.color, br.alpha));
}

template <typename T>
CSurf* Make(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new T(parent, id, r0, r1, code);
}

}  // namespace

// ---------------------------------------------------------------- radius clip

CSurfRadiusClip::CSurfRadiusClip(CSurf* parent, int id, const CKTRect& rect0,
                                 const CKTRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  // The surface is its own group root and always a cached group: its children are drawn into its
  // frame buffer first, and only the finished picture is cut to the rounded shape.
  m_style |= SurfStyle::kCachedGroup;
  m_pGroupRoot = this;
}

CSurfRadiusClip::~CSurfRadiusClip() { delete m_pShape; }

int CSurfRadiusClip::OnGLContextLost() {
  // The shape object is kept and only its buffer name is given up, since that name belonged to the
  // lost context and must not be deleted in the new one.
  if (m_pShape != nullptr) m_pShape->ForgetGLBuffer();
  return CSurf::OnGLContextLost();
}

int CSurfPanel::OnGLContextLost() {
  // The texture is the pushed picture's: looked up again once the store has it back.
  m_texture = -1;
  m_buffer = -1;
  return CSurf::OnGLContextLost();
}

void CSurfRadiusClip::AddChildFirst(CSurf* child) {
  // Set before the base call, so the child already knows its group when it is linked in.
  if (child != nullptr) child->SetGroupRoot(this);
  CSurf::AddChildFirst(child);
}

void CSurfRadiusClip::AddChild(CSurf* child) {
  if (child != nullptr) child->SetGroupRoot(this);
  CSurf::AddChild(child);
}

void CSurfRadiusClip::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int radius = msg->ReadI32();
  if (!msg->HasError()) m_radius = radius;
}

// Keeps the children in a frame buffer that is redrawn only when the content is dirty, then draws
// its texture through the rounded shape. Returns 0 if there was nothing to draw and 1 otherwise,
// also when it had to fall back to drawing the children directly.
int CSurfRadiusClip::Render(int alpha, CClipStack* clip, const Matrix4 matrix,
                            CRenderPass* pass) {
  if (m_pFirstChild == nullptr) return 0;
  const int layout = pass->layout;
  if (layout != 0 && layout != 1) return 0;
  const CKTRect rect = m_rect[layout];
  // The frame buffer fits one layout and size. Going from 300 x 200 to 320 x 200, or to the other
  // layout, releases it so that it is made anew below.
  if (m_frameBufferKey[2] != layout || m_frameBufferKey[0] != rect.width ||
      m_frameBufferKey[1] != rect.height) {
    ReleaseGLObjects();
  }
  // Names the layout and size for which no frame buffer could be made. While they match, creation
  // is not tried again on every frame; a resize makes the key differ and allows another attempt.
  const bool failed = m_frameBufferFailedKey[2] == layout &&
                      m_frameBufferFailedKey[0] == rect.width &&
                      m_frameBufferFailedKey[1] == rect.height;
  if (!failed) {
    if (m_frameBuffer == kNoGLName) {
      // RenderOwnFrameBuffer is not called on this path and the dirty bit is cleared below, so
      // creation itself has to leave the children's picture in the buffer.
      CreateOwnFrameBuffer(layout, pass->dimLevel, 0);
      if (m_frameBuffer != kNoGLName) {
        m_frameBufferKey[0] = rect.width;
        m_frameBufferKey[1] = rect.height;
        m_frameBufferKey[2] = layout;
      }
    } else if ((m_state & SurfState::kContentDirty) != 0) {
      RenderOwnFrameBuffer(layout, pass->dimLevel);
    }
  }
  m_state &= ~SurfState::kContentDirty;
  if (m_frameBuffer == kNoGLName) {
    // No frame buffer for this size: the children are drawn directly, without the
    // rounded corners, rather than vanishing.
    const int savedX = pass->offsetX;
    const int savedY = pass->offsetY;
    pass->offsetX = ClampToInt32(int64_t{savedX} + rect.x);
    pass->offsetY = ClampToInt32(int64_t{savedY} + rect.y);
    ++pass->depth;
    // Here the surface's own alpha has to be multiplied in: 128 passed in with an own alpha of 128
    // gives 64 for the children. The pass's offset and depth are put back afterwards, because
    // siblings use the same pass.
    RenderChildren(alpha * m_alpha / 255, clip, matrix, pass);
    --pass->depth;
    pass->offsetX = savedX;
    pass->offsetY = savedY;
    return 1;
  }
  if (m_pBlitQuad == nullptr) {
    m_pBlitQuad = new CVBO();
    m_pBlitQuad->UpdateTexturedRect(0, rect.height, rect.width, -rect.height, nullptr, 0, nullptr);
  }
  ComputeLayoutMatrixAt(matrix, pass, rect.x, rect.y);
  if (m_pShape == nullptr) m_pShape = new CRoundDIBVBO(1);
  // Size and radius are handed over on every render, which is why ReadConfig can store a new
  // radius without marking anything dirty.
  m_pShape->Update(rect.width, rect.height, m_radius, -1, nullptr);
  if (ShaderTexture() != nullptr) {
    ShaderTexture()->DrawRounded(pass, m_renderMatrix, alpha, m_pShape->GetBuffer(),
                                 static_cast<int>(m_colorTexture), GL_TRIANGLES,
                                 m_pShape->GetVertexCount(), GL_SRC_ALPHA,
                                 GL_ONE_MINUS_SRC_ALPHA);
  }
  return 1;
}

// ---------------------------------------------------------------- coloured vertices

CSurfColorVertices::~CSurfColorVertices() { DropGLBuffer(&m_buffer); }

int CSurfColorVertices::OnGLContextLost() {
  m_buffer = -1;  // NeedsBuild makes it again
  return CSurf::OnGLContextLost();
}

// Has side effects, so call it once per draw: it drops an outdated buffer, clears the dirty bits
// and remembers the tint and layout. After a true result the caller must upload, or it would draw
// with buffer -1. The tint counts because it is already mixed into the vertex colours.
bool CSurfColorVertices::NeedsBuild(const CRenderPass* pass) {
  if ((m_state & (SurfState::kSizeChanged | SurfState::kContentDirty)) != 0 ||
      pass->tint != m_builtTint || pass->layout != m_builtLayout) {
    DropGLBuffer(&m_buffer);
    m_state &= ~(SurfState::kSizeChanged | SurfState::kContentDirty);
  }
  m_builtTint = pass->tint;
  m_builtLayout = pass->layout;
  return m_buffer == -1;
}

void CSurfColorVertices::Upload(const void* bytes, int size) { UploadArray(&m_buffer, bytes, size); }

// Keeps at least two pixels of centre between the borders: 12 on a 20 x 40 box becomes min(12, 9,
// 19) = 9. A side of 1 gives -1, which Draw raises to 0.
int CSurfBorderBox::EffectiveBorder(int border, int width, int height) {
  return std::min(std::min(border, width / 2 - 1), height / 2 - 1);
}

void CSurfBorderBox::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  uint32_t colors[6];
  int alphas[6];
  for (int i = 0; i < 6; ++i) {
    colors[i] = msg->ReadColor24();
    alphas[i] = msg->ReadU8();
  }
  const int border = msg->ReadU8();
  if (msg->HasError()) return;
  std::memcpy(m_colors, colors, sizeof(colors));
  std::memcpy(m_alphas, alphas, sizeof(alphas));
  m_border = border;
  // The colours and border width live in the vertex buffer, so new ones show only after NeedsBuild
  // has dropped it.
  m_state |= SurfState::kContentDirty;
}

void CSurfBorderBox::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                          CRenderPass* pass) {
  const CKTRect s = GetLayoutSizeRect(pass->layout);
  if (s.width < 1 || s.height < 1) return;
  if (NeedsBuild(pass)) {
    const float w = static_cast<float>(s.width);
    const float h = static_cast<float>(s.height);
    const float b = static_cast<float>(std::max(0, EffectiveBorder(m_border, s.width, s.height)));
    // By their use below, 0 and 1 colour the outer rim at the top and bottom, 2 and 3 the inner
    // edge of the border at the top and bottom, and 4 and 5 the centre from top to bottom.
    Corner c[6];
    for (int i = 0; i < 6; ++i) c[i] = {TintColor(pass->tint, m_colors[i]), m_alphas[i]};
    const Corner& o0 = c[0];
    const Corner& o1 = c[1];
    const Corner& i2 = c[2];
    const Corner& i3 = c[3];
    std::vector<ColorVertex> v;
    // Nine quads of six vertices make 54, the count drawn below. A border of 0 gives quads without
    // area instead of fewer quads, so the count holds.
    v.reserve(54);
    AddQuad(&v, 0, 0, b, b, o0, o0, o0, i2);                   // top-left corner
    AddQuad(&v, b, 0, w - b, b, o0, o0, i2, i2);               // top edge
    AddQuad(&v, w - b, 0, w, b, o0, o0, i2, o0);               // top-right corner
    AddQuad(&v, 0, b, b, h - b, o0, i2, o1, i3);               // left edge
    AddQuad(&v, w - b, b, w, h - b, i2, o0, i3, o1);           // right edge
    AddQuad(&v, 0, h - b, b, h, o1, i3, o1, o1);               // bottom-left corner
    AddQuad(&v, b, h - b, w - b, h, i3, i3, o1, o1);           // bottom edge
    AddQuad(&v, w - b, h - b, w, h, i3, o1, o1, o1);           // bottom-right corner
    AddQuad(&v, b, b, w - b, h - b, c[4], c[4], c[5], c[5]);   // centre
    Upload(v.data(), static_cast<int>(v.size() * sizeof(ColorVertex)));
  }
  ComputeLayoutMatrix(matrix, pass);
  if (ShaderRGBA() != nullptr) {
    // Alpha is passed with the draw and is not part of the vertices, so a fade of the whole box
    // needs no new buffer.
    ShaderRGBA()->Draw(pass, m_renderMatrix, alpha, m_buffer, GL_TRIANGLES, 54, 0);
  }
}

void CSurfColorBox::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  uint32_t colors[4];
  int alphas[4];
  for (int i = 0; i < 4; ++i) {
    colors[i] = msg->ReadColor24();
    alphas[i] = msg->ReadU8();
  }
  if (msg->HasError()) return;
  std::memcpy(m_colors, colors, sizeof(colors));
  std::memcpy(m_alphas, alphas, sizeof(alphas));
  m_state |= SurfState::kContentDirty;
}

void CSurfColorBox::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix,
                         CRenderPass* pass) {
  const CKTRect s = GetLayoutSizeRect(pass->layout);
  if (s.width < 1 || s.height < 1) return;
  if (NeedsBuild(pass)) {
    Corner c[4];
    for (int i = 0; i < 4; ++i) c[i] = {TintColor(pass->tint, m_colors[i]), m_alphas[i]};
    // Mirrors the gradient from left to right: the colours are in the order top-left, top-right,
    // bottom-left, bottom-right, so each swap exchanges the ends of one row.
    if ((m_style & 0x10000) != 0) {
      std::swap(c[0], c[1]);
      std::swap(c[2], c[3]);
    }
    std::vector<ColorVertex> v;
    AddQuad(&v, 0, 0, static_cast<float>(s.width), static_cast<float>(s.height), c[0], c[1],
            c[2], c[3]);
    Upload(v.data(), static_cast<int>(v.size() * sizeof(ColorVertex)));
  }
  ComputeLayoutMatrix(matrix, pass);
  if (ShaderRGBA() != nullptr) {
    ShaderRGBA()->Draw(pass, m_renderMatrix, alpha, m_buffer, GL_TRIANGLES, 6,
                       (m_style & 0x40000) != 0 ? 1 : 0);
  }
}

// ---------------------------------------------------------------- panel

CSurfPanel::CSurfPanel(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                       int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {}

CSurfPanel::~CSurfPanel() {
  DropGLBuffer(&m_buffer);
  if (m_pItem != nullptr) m_pItem->Release();
}

void CSurfPanel::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int source = msg->ReadI32();
  int mode = m_geometryMode;
  int fade = m_fadeLength;
  // Only type 36 has these two fields in its message. The other types keep their values, and
  // reading the fields for them would run past the end.
  if (m_typeCode == 36) {
    mode = msg->ReadI32();
    fade = msg->ReadI32();
  }
  if (msg->HasError()) return;
  m_sourceId = source;
  // Compared before the new values are stored. A change of source alone keeps the buffer, since
  // the geometry depends on size, mode and fade length only.
  if (mode != m_geometryMode || fade != m_fadeLength) DropGLBuffer(&m_buffer);
  m_geometryMode = mode;
  m_fadeLength = fade;
  if (m_pItem != nullptr) {
    m_pItem->Release();
    m_pItem = nullptr;
  }
  if (m_typeCode == 25 && g_pGraphicStore != nullptr) {
    m_pItem = g_pGraphicStore->GetItem(static_cast<uint32_t>(source), 0);
    // The panel holds its own reference to the picture until the next configuration or its
    // destructor releases it. Types 28 and 36 take none; they look for a surface in Draw.
    if (m_pItem != nullptr) m_pItem->AddRef();
  }
}

// Type 25 asks its stored picture for the texture on every draw, while the other types take it
// from another surface's render object. Until there is a texture, nothing is drawn.
void CSurfPanel::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  int texture = -1;
  if (m_typeCode == 25) {
    CGLDIB* dib = m_pItem != nullptr ? m_pItem->GetGLDIB() : nullptr;
    if (dib != nullptr) texture = dib->GetTexture();
  } else {
    if (m_texture == -1) {
      // The source surface may be created after the panel: look again every draw.
      CSurf* root = this;
      while (root->GetParent() != nullptr) root = root->GetParent();
      CSurf* source = root->FindSurfById(m_sourceId);
      CRenderObject* object = source != nullptr ? source->GetRenderObject() : nullptr;
      if (object != nullptr) m_texture = object->GetTexture();
    }
    texture = m_texture;
  }
  if (texture == -1) return;
  const CKTRect s = GetLayoutSizeRect(pass->layout);
  if (s.width < 1 || s.height < 1) return;
  const int mode = m_geometryMode;
  // Type 36 fades; its geometry mode 0 has no fade values, so the plain panel draws it.
  const bool fades = m_typeCode == 36 && mode != 0;
  if (m_typeCode == 36 && (mode < 0 || mode > 2)) return;
  // Only the size is checked here, because ReadConfig already drops the buffer for a new mode or
  // fade length.
  if (m_buffer != -1 && (s.width != m_builtWidth || s.height != m_builtHeight)) {
    DropGLBuffer(&m_buffer);
  }
  if (m_buffer == -1) {
    const float w = static_cast<float>(s.width);
    const float h = static_cast<float>(s.height);
    const float f = static_cast<float>(m_fadeLength);
    std::vector<float> v;
    if (!fades) {
      // Four x, y, z corners in the order top-left, bottom-left, top-right, bottom-right.
      v = {0, 0, 0, 0, h, 0, w, 0, 0, w, h, 0};
    } else if (mode == 1) {
      // Six vertices of x, y, z and a fade value. With height 100 and fade length 30, the value is
      // 1 down to y 70 and falls to 0 at y 100.
      v = {0, 0, 0, 1, w, 0, 0, 1, 0, h - f, 0, 1, w, h - f, 0, 1, 0, h, 0, 0, w, h, 0, 0};
    } else {
      // The opposite end fades: the value rises from 0 at the top edge to 1 at y = f and stays
      // there to the bottom.
      v = {0, 0, 0, 0, w, 0, 0, 0, 0, f, 0, 1, w, f, 0, 1, 0, h, 0, 1, w, h, 0, 1};
    }
    UploadArray(&m_buffer, v.data(), static_cast<int>(v.size() * sizeof(float)));
    m_builtWidth = s.width;
    m_builtHeight = s.height;
  }
  ComputeLayoutMatrix(matrix, pass);
  const bool opaqueGlobal = (m_style & 0x10000) != 0;
  // The global alpha is shared by other surfaces, so the value replaced for this draw has to be
  // put back after it.
  const int savedGlobal = GetGlobalAlpha();
  if (opaqueGlobal) SetGlobalAlpha(255);
  if (fades) {
    if (ShaderPanelFade() != nullptr) {
      ShaderPanelFade()->Draw(pass, m_renderMatrix, alpha, m_buffer, texture);
    }
  } else if (ShaderPanel() != nullptr) {
    ShaderPanel()->Draw(pass, m_renderMatrix, alpha, m_buffer, texture);
  }
  if (opaqueGlobal) SetGlobalAlpha(savedGlobal);
}

// ---------------------------------------------------------------- mirror

void CSurfMirror::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int s0 = msg->ReadU8();
  const int s1 = msg->ReadU8();
  // The offsets travel as unsigned 16-bit numbers but are signed: 65526 becomes -10.
  const int o0 = static_cast<int16_t>(msg->ReadU16());
  const int o1 = static_cast<int16_t>(msg->ReadU16());
  const uint32_t color = msg->ReadColor24();
  if (msg->HasError()) return;
  m_strength[0] = s0;
  m_strength[1] = s1;
  m_offset[0] = o0;
  m_offset[1] = o1;
  m_color = color;
}

// Renders the children with the pass moved to this surface, with a strength and a screen y tagged
// on the clip stack for that time. Outside a blend one layout's values are used as they are;
// during a blend those of both layouts are mixed.
int CSurfMirror::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  const int layout = pass->layout;
  int a = alpha;
  int strength = 0;
  int offset = 0;
  if (pass->blendMode == 0) {
    if (layout != 0 && layout != 1) return 0;
    if ((m_style & (layout == 0 ? SurfStyle::kHiddenLayout0 : SurfStyle::kHiddenLayout1)) != 0) {
      return 0;
    }
    strength = m_strength[layout];
    offset = m_offset[layout];
  } else {
    const int t = pass->GetBlendFactor();
    // A surface hidden in one layout fades during the blend instead of jumping. With alpha 200 and
    // factor 250, one hidden in layout 0 has reached 50, and one hidden in layout 1 is down to
    // 150.
    if ((m_style & SurfStyle::kHiddenLayout0) != 0) a = a * t / 1000;
    if ((m_style & SurfStyle::kHiddenLayout1) != 0) a = (1000 - t) * a / 1000;
    // Factor 0 is layout 0 and 1000 is layout 1: strengths 40 and 80 at 250 give (40 * 750 + 80 *
    // 250) / 1000 = 50.
    strength = (m_strength[0] * (1000 - t) + m_strength[1] * t) / 1000;
    offset = (m_offset[0] * (1000 - t) + m_offset[1] * t) / 1000;
  }
  a = a * m_alpha / 255;
  if (a <= 0) return 0;
  const CKTRect r = GetBlendedRect(pass);
  if (r.width < 1 || r.height < 1) return 0;
  const int tagLayout = layout == 1 ? 1 : 0;
  // The pointer argument carries a number, the screen y plus the offset, and must never be
  // dereferenced. The tag has to be in place before the children render.
  if (strength > 0) clip->SetTag(strength, reinterpret_cast<void*>(static_cast<intptr_t>(
                                     GetScreenY(tagLayout, 0, 0) + offset)));
  // The pass's offset may be near the ends of the range (a far-scrolled area): saturated.
  const int savedX = pass->offsetX;
  const int savedY = pass->offsetY;
  pass->offsetX = ClampToInt32(int64_t{savedX} + r.x);
  pass->offsetY = ClampToInt32(int64_t{savedY} + r.y);
  ++pass->depth;
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    child->Render(a, clip, matrix, pass);
  }
  --pass->depth;
  pass->offsetX = savedX;
  pass->offsetY = savedY;
  // Removed once the children are done, so that surfaces rendered later do not find this mirror's
  // tag.
  clip->SetTag(0, nullptr);
  return 1;
}

void RegisterPanelSurfClasses() {
  RegisterSurfClass(86, &Make<CSurfRadiusClip>);
  RegisterSurfClass(20, &Make<CSurfBorderBox>);
  RegisterSurfClass(22, &Make<CSurfColorBox>);
  // The three codes share one class, which tells them apart by m_typeCode in ReadConfig and Draw.
  for (int code : {25, 28, 36}) RegisterSurfClass(code, &Make<CSurfPanel>);
  RegisterSurfClass(9, &Make<CSurfMirror>);
}
