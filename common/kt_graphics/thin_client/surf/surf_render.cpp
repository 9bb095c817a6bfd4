// The render walk of CSurf: visibility, alpha and dim, clips, the zoom/rotation/scale
// matrices, the stencil clip of children, cached groups in frame buffers, and the matrices
// and tint helpers every draw operation uses. UI thread, GL context current.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clip_stack.h"
#include "gl_shape_vbo.h"
#include "gl_vbo.h"
#include "graphstore.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "shader_round.h"
#include "shader_set.h"
#include "shader_text.h"
#include "shader_texture.h"
#include "surf.h"
#include "surf_codes.h"
#include "surf_animation.h"
#include "ui_thread.h"

extern CMainWndCore* g_pMainWnd;

namespace {

// What the stencil buffer holds now: one per program, like the buffer itself.
struct StencilCache {
  Matrix4 matrix;
  // Stored as 0, width + 1, 0, height + 1; the position is carried by the matrix.
  int size[4];
  const void* owner;
  // False until the first mask is drawn, which therefore skips the clear.
  bool usedOnce;
};
StencilCache g_stencil = {{0}, {0, 0, 0, 0}, nullptr, false};

void CopyMatrix(float* out, const float* in) { std::memcpy(out, in, sizeof(Matrix4)); }

// The largest frame buffer the driver takes: its texture, its depth buffer and the
// viewport that draws into it. Asked beyond these, some drivers abort rather than refuse.
void FrameBufferLimits(bool withDepth, int* maxWidth, int* maxHeight) {
  // The zeros matter: a query that fails leaves a limit of 0, and CreateFrameBuffer then refuses
  // the size.
  GLint maxTexture = 0;
  GLint maxRenderBuffer = 0;
  GLint maxViewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderBuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
  int limit = maxTexture;
  // A render buffer is made only for depth, so its limit counts only then: texture 16384 and
  // render buffer 8192 allow 8192 with depth.
  if (withDepth) limit = std::min(limit, static_cast<int>(maxRenderBuffer));
  *maxWidth = std::min(limit, static_cast<int>(maxViewport[0]));
  *maxHeight = std::min(limit, static_cast<int>(maxViewport[1]));
}

// Render asks this to avoid making a new frame buffer for every step of a changing size.
bool HasRectAnimation(CSurf* surf) {
  for (CSurfAnimation* anim = surf->GetAnimations(); anim != nullptr; anim = anim->GetNext()) {
    if (anim->GetKind() == surfkind::kRect) return true;
  }
  return false;
}

}  // namespace

// The tint's top byte is the strength s, and 0 returns the colour untouched. Otherwise each
// channel moves from its own value towards the tint channel scaled by the colour's grey. White
// under 0x80FF0000 has grey 255 and s 128: the low channels become 255 * 127 / 255 = 127 and the
// high one stays 255, giving 0xFF7F7F.
uint32_t TintColor(uint32_t tint, uint32_t color) {
  if (tint <= 0xFFFFFFu) return color;
  const uint32_t s = tint >> 24;
  const uint32_t grey = ((color & 0xFF) + ((color >> 8) & 0xFF) + ((color >> 16) & 0xFF)) / 3;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = (color >> shift) & 0xFF;
    const uint32_t t = (tint >> shift) & 0xFF;
    out |= ((c * (255 - s) + t * grey / 255 * s) / 255) << shift;
  }
  // The top byte of a tinted result is 0, but an untinted colour keeps its own, so callers that
  // need 24 bits must mask.
  return out;
}

uint32_t CSurf::ApplyTint(const CRenderPass* pass, uint32_t color) const {
  return pass == nullptr ? color : TintColor(pass->tint, color);
}

// PushStencilClip stores sizes with 1 added, so a zero size matches no drawn clip and its size
// comparison fails.
void CSurf::ResetStencilCache() { std::memset(g_stencil.size, 0, sizeof(g_stencil.size)); }

// Scales with the mean of the two size ratios: 1024 x 576 gives 500, and 2048 x 1152 gives 1000.
float CSurf::GetPerspectiveNear(int width, int height) {
  return (static_cast<float>(width) / 1024.0f + static_cast<float>(height) / 576.0f) / 2.0f *
         500.0f;
}

// Uses the same scale as the near distance, so far stays six times near: 3000 for 1024 x 576.
float CSurf::GetPerspectiveFar(int width, int height) {
  return (static_cast<float>(width) / 1024.0f + static_cast<float>(height) / 576.0f) / 2.0f *
         3000.0f;
}

// Makes one unit about one pixel, with the origin at the top left and y running down. The frustum
// reaches w / 4 to either side at the near plane, so at twice that distance, where the translation
// puts z = 0, it reaches w / 2. Passing h / 4 as bottom and -h / 4 as top turns y over.
void CSurf::GetProjectionMatrix(Matrix4 out, int width, int height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float nearZ = GetPerspectiveNear(width, height);
  const float farZ = GetPerspectiveFar(width, height);
  Matrix4 frustum;
  MatrixFrustum(-w / 4.0f, w / 4.0f, h / 4.0f, -h / 4.0f, nearZ, farZ, frustum);
  Matrix4 moved;
  MatrixTranslate(-w / 2.0f, -h / 2.0f, -2.0f * nearZ, frustum, moved);
  Matrix4 look;
  MatrixLoadIdentity(look);
  MatrixLookAt(0.0f, 0.0f, 1.5f, 0.0f, 0.0f, -5.0f, 0.0f, 1.0f, 0.0f, look);
  MatrixMultiply(out, moved, look);
}

// The result is written to m_renderMatrix and the returned pointer refers to that member, so the
// next call on this surface overwrites it.
const float* CSurf::ComputeLayoutMatrix(const Matrix4 matrix, const CRenderPass* pass) {
  if (pass->offsetX != 0 || pass->offsetY != 0) {
    MatrixTranslate(static_cast<float>(pass->offsetX), static_cast<float>(pass->offsetY), 0.0f,
                    matrix, m_renderMatrix);
  } else {
    CopyMatrix(m_renderMatrix, matrix);
  }
  if (pass->blendMode == 1 || pass->blendMode == 2) {
    const CKTRect& r0 = m_rect[0];
    const CKTRect& r1 = m_rect[1];
    // The weight of the size ratio, falling from 1 to 0 as the blend advances. In mode 1, with
    // widths 200 and 100 at 250 per mille, the ratio 0.5 gives 0.5 * 0.75 + 0.25 = 0.625; at 1000
    // the scale is 1.
    const float f = 1.0f - static_cast<float>(pass->blendPerMille) / 1000.0f;
    float sx = 1.0f;
    float sy = 1.0f;
    if (pass->blendMode == 1) {
      // A side of zero length keeps scale 1 instead of dividing by zero.
      if (r0.width != 0) sx = static_cast<float>(r1.width) / static_cast<float>(r0.width);
      if (r0.height != 0) sy = static_cast<float>(r1.height) / static_cast<float>(r0.height);
    } else {
      if (r1.width != 0) sx = static_cast<float>(r0.width) / static_cast<float>(r1.width);
      if (r1.height != 0) sy = static_cast<float>(r0.height) / static_cast<float>(r1.height);
    }
    sx = sx * f + (1.0f - f);
    sy = sy * f + (1.0f - f);
    Matrix4 scaled;
    MatrixScale(sx, sy, 1.0f, m_renderMatrix, scaled);
    CopyMatrix(m_renderMatrix, scaled);
  }
  return m_renderMatrix;
}

const float* CSurf::ComputeLayoutMatrixAt(const Matrix4 matrix, CRenderPass* pass, int dx,
                                          int dy) {
  // The pass's offset may already be near the ends of the range (a scroll area's far
  // content): the sum saturates.
  const int savedX = pass->offsetX;
  const int savedY = pass->offsetY;
  pass->offsetX = ClampToInt32(int64_t{savedX} + dx);
  pass->offsetY = ClampToInt32(int64_t{savedY} + dy);
  ComputeLayoutMatrix(matrix, pass);
  // The pass is shared with the rest of the walk, so the extra offset must not outlive this call.
  pass->offsetX = savedX;
  pass->offsetY = savedY;
  return m_renderMatrix;
}

// Changes m_renderMatrix in place, so it must follow ComputeLayoutMatrix, and a second call would
// flip the picture again.
void CSurf::SetFlippedMatrix(int layout, CClipStack* clip, int /*ignored*/, int dy) {
  // The mirror surface puts the strength in the tag's value and the line in its pointer.
  const int mirrorLine =
      clip != nullptr ? static_cast<int>(reinterpret_cast<intptr_t>(clip->GetTagPointer())) : 0;
  Matrix4 flipped;
  MatrixScale(1.0f, -1.0f, 1.0f, m_renderMatrix, flipped);
  // The shift is applied after the flip, so it acts upwards on the screen. With the origin at row
  // 100, dy 0 and the line at 150 it is -100, and the top row lands at 200, as far below the line
  // as it was above.
  const float ty = 2.0f * static_cast<float>(dy + GetScreenY(layout, 0, 0) - mirrorLine);
  MatrixTranslate(0.0f, ty, 0.0f, flipped, m_renderMatrix);
}

// Draws a mask into the stencil buffer and limits later drawing to it. A result of 1 must be
// matched by PopStencilClip; 0 means an outer clip is active and nothing may be popped.
int CSurf::PushStencilClip(const Matrix4 matrix, CRenderPass* pass, int flags, int radius) {
  // Only the outermost clip is drawn; nested requests are not combined.
  if (pass->stencilDepth > 0) return 0;
  const int layout = pass->layout;
  int x0 = GetScreenX(layout, 0, 0);
  int x1 = x0 + m_rect[layout & 1].width;
  int y0 = GetScreenY(layout, 0, 0);
  int y1 = y0 + m_rect[layout & 1].height;
  // Without flag 2 and without a radius the clip covers the window's full height from row 0, so
  // only the sides cut. The pass's offsetY is moved up to match and stays moved on return.
  if ((flags & 0x2) == 0 && radius == 0) {
    pass->offsetY = ClampToInt32(int64_t{pass->offsetY} - y0);
    y0 = 0;
    y1 = g_pMainWnd != nullptr ? g_pMainWnd->GetRect(g_pMainWnd->GetLayoutIndex()).height : y1;
  }
  // Comes before the cache tests, because PopStencilClip switches the test off even when the mask
  // in the buffer can be used again.
  glEnable(GL_STENCIL_TEST);
  Matrix4 used;
  bool translated = false;
  // Fills the local matrix at most once, whether the quick test below or the full comparison needs
  // it first.
  auto translate = [&]() {
    if (translated) return;
    translated = true;
    if (pass->offsetX != 0 || pass->offsetY != 0) {
      MatrixTranslate(static_cast<float>(pass->offsetX), static_cast<float>(pass->offsetY),
                      0.0f, matrix, used);
    } else {
      CopyMatrix(used, matrix);
    }
  };
  const int rect[4] = {x0, x1, y0, y1};
  // Quick path: with the same rectangle, matrix and owner as the pass's last clip, the mask and
  // the stencil settings left by that push still apply.
  if (std::memcmp(rect, pass->stencilRect, sizeof(rect)) == 0) {
    translate();
    if (std::memcmp(used, g_stencil.matrix, sizeof(Matrix4)) == 0 &&
        pass->stencilOwner == g_stencil.owner) {
      ++pass->stencilDepth;
      return 1;
    }
  }
  std::memcpy(pass->stencilRect, rect, sizeof(rect));
  translate();
  const int size[4] = {0, x1 - x0 + 1, 0, y1 - y0 + 1};
  // The pass may have a new rectangle while the buffer already holds a matching mask; then drawing
  // is skipped and just the settings below are made again.
  if (std::memcmp(used, g_stencil.matrix, sizeof(Matrix4)) != 0 ||
      std::memcmp(size, g_stencil.size, sizeof(size)) != 0 || pass->stencilOwner != g_stencil.owner) {
    // Writes 1 wherever the shape covers, with colour output off, so the mask itself stays
    // invisible.
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // Must precede the clear, since glClear obeys the stencil write mask and the previous push
    // left it at 0.
    glStencilMask(1);
    if (g_stencil.usedOnce) {
      glClearStencil(0);
      glClear(GL_STENCIL_BUFFER_BIT);
    }
    g_stencil.usedOnce = true;
    if (radius <= 0) {
      if (ShaderFill() != nullptr) {
        ShaderFill()->DrawRect(pass, used, 255, x1 - x0 + 1, y1 - y0 + 1, 0xFFFFFFFFu,
                               GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      }
    } else {
      if (m_pStencilShape == nullptr) m_pStencilShape = new CRoundRectVBO();
      CRoundRectVBO* shape = m_pStencilShape;
      shape->Update(x1 - x0, y1 - y0, radius, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 0, -1);
      if (ShaderRoundRect() != nullptr) {
        ShaderRoundRect()->DrawRadial(pass, used, static_cast<float>(radius), shape->GetBuffer(),
                                      shape->GetVertexCount());
      }
    }
    CopyMatrix(g_stencil.matrix, used);
    std::memcpy(g_stencil.size, size, sizeof(size));
    g_stencil.owner = pass->stencilOwner;
  }
  // From here on drawing passes only where the mask is 1. Stencil writes are off, so the children
  // cannot damage a mask that a later push may reuse.
  glStencilFunc(GL_EQUAL, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilMask(0);
  ++pass->stencilDepth;
  return 1;
}

// Call only after a push that returned 1. The mask stays in the buffer; just the test is switched
// off when the depth reaches 0.
void CSurf::PopStencilClip(CRenderPass* pass) {
  --pass->stencilDepth;
  if (pass->stencilDepth == 0) glDisable(GL_STENCIL_TEST);
  if (pass->stencilDepth < 0) ReportAssertion(__FILE__, __LINE__, 1);
}

// Divisor 2 on a 1280 x 720 window gives a viewport of 640 x 360; values below 1 count as 1.
void CMainWndCore::SetViewportDivisor(int divisor) {
  if (divisor < 1) divisor = 1;
  const CKTRect rect = GetRect(GetLayoutIndex());
  glViewport(0, 0, rect.width / divisor, rect.height / divisor);
}

// Makes the texture, the frame buffer and, on request, a depth buffer, then draws the group into
// them. On refusal m_frameBuffer holds no name and the failed key keeps the size and layout, which
// the caller must be ready for.
void CSurf::CreateFrameBuffer(int layout, int dimLevel, int clipX, int clipY, int width,
                              int height, int offsetX, int offsetY, int withDepth) {
  if (m_frameBuffer != kNoGLName) LogError("ERROR: Frame Buffer already exists");
  int maxWidth = 0;
  int maxHeight = 0;
  FrameBufferLimits(withDepth != 0, &maxWidth, &maxHeight);
  if (width < 1 || height < 1 || width > maxWidth || height > maxHeight) {
    // The caller draws the group directly; the failed size keeps it from asking again.
    LogError("WARN: surface %d: a frame buffer of %d x %d is beyond the driver's %d x %d; "
             "drawn uncached", m_id, width, height, maxWidth, maxHeight);
    // Render compares all three values, so another size or layout is still tried.
    m_frameBufferFailedKey[0] = width;
    m_frameBufferFailedKey[1] = height;
    m_frameBufferFailedKey[2] = layout;
    return;
  }
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Allocates storage without contents; RenderToFrameBuffer clears and fills it.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Stored before the completeness check, so that ReleaseGLObjects can find and delete the names
  // if the check fails.
  m_frameBuffer = fb;
  m_colorTexture = texture;
  if (withDepth != 0) {
    GLuint depth = 0;
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    m_depthBuffer = depth;
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // The earlier binding returns before the status is examined, so both outcomes leave it as the
  // caller had it.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // A group larger than the GL allows (or any other refusal): no buffer, and the caller
    // draws the group directly instead of retrying every frame.
    LogError("CreateFrameBuffer: %d x %d incomplete (0x%x)", width, height,
             static_cast<unsigned>(status));
    ReleaseGLObjects();
    m_frameBufferFailedKey[0] = width;
    m_frameBufferFailedKey[1] = height;
    m_frameBufferFailedKey[2] = layout;
    return;
  }
  // RenderToFrameBuffer gives the main window's clear colour back itself: opaque black
  // here would show as a black background until the window's colour is set again.
  RenderToFrameBuffer(layout, dimLevel, clipX, clipY, width, height, offsetX, offsetY);
  if (g_pMainWnd != nullptr) g_pMainWnd->SetStateFlagsDeep(SurfState::kContentDirty);
}

// Redraws the group into its existing buffer and does nothing without one. Frame buffer binding,
// clear colour and viewport are set back at the end, because this runs in the middle of the
// window's own frame.
void CSurf::RenderToFrameBuffer(int layout, int dimLevel, int clipX, int clipY, int width,
                                int height, int offsetX, int offsetY) {
  if (m_frameBuffer == kNoGLName) return;
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The main window's background colour (21142) is the clear colour of the next frame.
  GLfloat clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
  glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
  if (m_depthBuffer != kNoGLName) glBindRenderbuffer(GL_RENDERBUFFER, m_depthBuffer);
  // Transparent, so places the group does not cover let the background through when the texture is
  // drawn.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glViewport(0, 0, width, height);
  Matrix4 projection;
  // The projection must fit the buffer, not the window, or the group would come out scaled.
  GetProjectionMatrix(projection, width, height);
  CClipStack clip;
  clip.Init(CKTRect(clipX, clipY, width, height));
  // The group starts with a pass of its own and alpha 255. The surface's real alpha is applied
  // when Render draws the texture, so a fade needs no new picture.
  CRenderPass pass;
  pass.offsetX = offsetX;
  pass.offsetY = offsetY;
  pass.layout = layout;
  pass.dimLevel = dimLevel;
  // Draw and the children are called directly; going through this surface's Render would lead back
  // into the cached path.
  Draw(255, &clip, projection, &pass);
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->Render(255, &clip, projection, &pass);
  }
  // The window's own frame buffer (a test harness may have one of its own).
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
  if (g_pMainWnd != nullptr) {
    // The viewport is worked out from the window's size; the saved values serve when there is no
    // window.
    g_pMainWnd->SetViewportDivisor(1);
  } else {
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  }
}

// The clip uses screen coordinates, while the offsets of 0 put the group's top left corner at the
// buffer's origin.
void CSurf::CreateOwnFrameBuffer(int layout, int dimLevel, int withDepth) {
  const CKTRect rect = GetRect(layout);
  CreateFrameBuffer(layout, dimLevel, GetScreenX(layout, 0, 0), GetScreenY(layout, 0, 0),
                    rect.width, rect.height, 0, 0, withDepth);
}

void CSurf::RenderOwnFrameBuffer(int layout, int dimLevel) {
  const CKTRect rect = GetRect(layout);
  RenderToFrameBuffer(layout, dimLevel, GetScreenX(layout, 0, 0), GetScreenY(layout, 0, 0),
                      rect.width, rect.height, 0, 0);
}

// Gives up the cached picture and its quad; safe to repeat, since names already dropped are
// skipped. The failed key is left alone, so a refused size stays refused.
void CSurf::ReleaseGLObjects() {
  // Off the UI thread there is no context: the store deletes the names at its next flush.
  const bool now = IsUIThread();
  auto dropTexture = [&](uint32_t* name) {
    if (*name == kNoGLName) return;
    if (now) {
      glDeleteTextures(1, name);
    } else if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteTexture(static_cast<int>(*name));
    }
    *name = kNoGLName;
  };
  auto dropRenderBuffer = [&](uint32_t* name) {
    if (*name == kNoGLName) return;
    if (now) {
      glDeleteRenderbuffers(1, name);
    } else if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteRenderBuffer(static_cast<int>(*name));
    }
    *name = kNoGLName;
  };
  dropTexture(&m_colorTexture);
  if (m_frameBuffer != kNoGLName) {
    if (now) {
      glDeleteFramebuffers(1, &m_frameBuffer);
    } else if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteFrameBuffer(static_cast<int>(m_frameBuffer));
    }
    m_frameBuffer = kNoGLName;
  }
  dropRenderBuffer(&m_depthBuffer);
  dropRenderBuffer(&m_secondRenderBuffer);
  // Layouts are 0 and 1, so 2 matches neither and Render sees the cache as stale.
  m_frameBufferKey[2] = 2;
  delete m_pBlitQuad;
  m_pBlitQuad = nullptr;
}

// The names died with the context, so they are forgotten rather than deleted; deleting them later
// could hit new objects with the same numbers.
int CSurf::OnGLContextLost() {
  // The cached group's frame buffer and its attachments: made again on the next draw.
  m_frameBuffer = kNoGLName;
  m_colorTexture = kNoGLName;
  m_depthBuffer = kNoGLName;
  m_secondRenderBuffer = kNoGLName;
  m_frameBufferKey[2] = 2;
  // A new context may accept a size the old one refused.
  m_frameBufferFailedKey[2] = 2;
  if (m_pBlitQuad != nullptr) {
    m_pBlitQuad->ForgetGLBuffer();
    delete m_pBlitQuad;
    m_pBlitQuad = nullptr;
  }
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->OnGLContextLost();
  }
  // This shape object is kept and used again by the next rounded clip.
  if (m_pStencilShape != nullptr) m_pStencilShape->ForgetGLBuffer();
  return 0;
}

void CSurf::OnGLContextRestored() {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->OnGLContextRestored();
  }
}

// Siblings are drawn from first to last, so a later one lies over an earlier one.
void CSurf::RenderChildren(int alpha, CClipStack* clip, const Matrix4 matrix,
                           CRenderPass* pass) {
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->m_pNext) {
    child->Render(alpha, clip, matrix, pass);
  }
}

// Returns -1 for a surface hidden in the current layout. During a blend it fades instead: with
// alpha 200 and factor 250, one hidden in layout 0 gets 50 and one hidden in layout 1 gets 150. If
// both bits are set, both factors apply.
int CSurf::LayoutAlpha(int alpha, const CRenderPass* pass) const {
  if (pass->blendMode == 0) {
    const int layout = pass->layout;
    if (layout != 0 && layout != 1) return -1;
    if ((m_style & (layout == 0 ? SurfStyle::kHiddenLayout0 : SurfStyle::kHiddenLayout1)) != 0) {
      return -1;
    }
    return alpha;
  }
  const int t = pass->GetBlendFactor();
  int a = alpha;
  if ((m_style & SurfStyle::kHiddenLayout0) != 0) a = a * t / 1000;
  if ((m_style & SurfStyle::kHiddenLayout1) != 0) a = (1000 - t) * a / 1000;
  return a;
}

// Returns 0 when the surface is skipped and 1 when it was handled, drawn or deferred. Offsets,
// clip, scale, tint and dim are put back before returning, since the next sibling uses the same
// pass and clip stack.
int CSurf::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  const int layout = pass->layout;
  // 1. Layout visibility.
  int a = LayoutAlpha(alpha, pass);
  if (a < 0) return 0;
  // 2. Dim.
  if (pass->dimLevel != 0 && (m_style & SurfStyle::kDimmable) != 0) {
    // Dim level 128 turns alpha 255 into 127.
    a = a * (255 - pass->dimLevel) / 255;
  }
  // 3. Clip.
  const bool clips = pass->noClip == 0;
  if (clips) {
    const CKTRect rect = GetRenderRect(pass);
    if ((m_style & 0x2300) == 0x2100) {
      clip->PushClipUnclipped(rect);
    } else {
      clip->PushClip(rect);
    }
    const CKTRect now = clip->GetClip();
    // The clip was pushed just above, so this early return must pop it.
    if (now.width < 1 || now.height < 1) {
      clip->PopClip();
      return 0;
    }
  }
  // For returns before the offsets change; after step 12 the exit lambda takes over, as it has
  // more to undo.
  auto leave = [&](int result) {
    if (clips) clip->PopClip();
    return result;
  };
  // 4, 5.
  m_state = (m_state & ~SurfState::kRedraw) | SurfState::kRendered;
  // Checked after the state update, so a suspended surface also loses its redraw flag and counts
  // as rendered.
  if ((m_state & SurfState::kSuspended) != 0) return leave(0);
  // 6.
  // A surface's own alpha above 255 is stored as asked (and reported); the walk's stays in range.
  a = static_cast<int>(std::clamp<int64_t>(int64_t{a} * m_alpha / 255, 0, 255));
  if (a < 1) return leave(0);
  // 7. Root 3-D surfaces are painted after the tree.
  if (m_typeCode == 0 && (m_style & SurfStyle::kRoot3D) != 0 && pass->passKind != 1) {
    // The deferred surface is painted after this walk has moved on, so its matrix is worked out
    // now, while the pass still holds the right offsets.
    ComputeLayoutMatrix(matrix, pass);
    clip->AddDeferredSurface(this);
    return leave(1);
  }
  // 8, 9.
  if ((m_state & SurfState::kZoomRectChanged) != 0) {
    // Clears the rectangle that the quick test in PushStencilClip compares, so a changed zoom does
    // not pass as the previous clip.
    std::memset(pass->stencilRect, 0, sizeof(pass->stencilRect));
    m_state &= ~SurfState::kZoomRectChanged;
  }
  if (clips) {
    const CKTRect rect = GetRenderRect(pass);
    if (rect.width < 1 || rect.height < 1) return leave(0);
  }
  // 10, 11.
  const int savedOffsetX = pass->offsetX;
  const int savedOffsetY = pass->offsetY;
  const CKTRect r = GetBlendedRect(pass);
  const int li = layout & 1;
  const int rotX = m_rotationX[li];
  const int rotY = m_rotationY[li];
  const int rotZ = m_rotationZ[li];
  Matrix4 own;
  const float* passOn = matrix;
  bool scalePushed = false;
  // Two ways to place the surface. With zoom or rotation the position goes into a new matrix and
  // the pass offsets become 0; otherwise the matrix is passed on unchanged and just the offsets
  // grow.
  if ((m_state & SurfState::kZoomed) != 0 || rotX != 0 || rotY != 0 || rotZ != 0) {
    const bool zoomed = (m_state & SurfState::kZoomed) != 0;
    const int panX = zoomed ? m_zoomRect.x : 0;
    const int panY = zoomed ? m_zoomRect.y : 0;
    const int scaleX = zoomed ? m_zoomRect.width : 1000;
    const int scaleY = zoomed ? m_zoomRect.height : 1000;
    // In 64 bits: inside a scroll area the pass's offset may sit near the ends of the range,
    // and the pan is the controller's.
    const float cx = static_cast<float>(int64_t{r.x} + r.width / 2 + pass->offsetX + panX);
    const float cy = static_cast<float>(int64_t{r.y} + pass->offsetY + panY + r.height / 2);
    // Moves the origin to the surface's centre, so that scaling and turning happen around it; the
    // last translation moves back by half the size.
    MatrixTranslate(cx, cy, 0.0f, matrix, own);
    Matrix4 tmp;
    // A target rectangle replaces the zoom scale, and the rotations are not applied in this
    // branch.
    if (m_scaleToRect.width != 0 && m_scaleToRect.height != 0) {
      const CKTRect area = GetRenderRect(pass);
      const float sx = area.width <= 0 ? 1.0f
                                       : static_cast<float>(m_scaleToRect.width) /
                                             static_cast<float>(area.width);
      const float sy = area.height <= 0 ? 1.0f
                                        : static_cast<float>(m_scaleToRect.height) /
                                              static_cast<float>(area.height);
      MatrixScale(sx, sy, 1.0f, own, tmp);
      CopyMatrix(own, tmp);
      // The clip stack needs the same scale as the matrix. The result tells whether there is a
      // scale to pop later.
      scalePushed = clip->PushScale(sx, sy);
      // The distance between the two centres, divided by the scale because the translation below
      // is itself scaled. Area centre 200, target centre 250 and scale 2 give -25, which moves the
      // picture 50 to the right.
      const float hx = static_cast<float>((int64_t{area.x} + area.width / 2) -
                                          (int64_t{m_scaleToRect.x} + m_scaleToRect.width / 2)) /
                       sx;
      const float hy = static_cast<float>((int64_t{area.y} + area.height / 2) -
                                          (int64_t{m_scaleToRect.y} + m_scaleToRect.height / 2)) /
                       sy;
      MatrixTranslate(static_cast<float>(-(r.width / 2)) - std::trunc(hx),
                      static_cast<float>(-(r.height / 2)) - std::trunc(hy), 0.0f, own, tmp);
      CopyMatrix(own, tmp);
    } else {
      if (scaleX != 1000 || scaleY != 1000) {
        const float sx = static_cast<float>(scaleX) / 1000.0f;
        const float sy = static_cast<float>(scaleY) / 1000.0f;
        MatrixScale(sx, sy, 1.0f, own, tmp);
        CopyMatrix(own, tmp);
        scalePushed = clip->PushScale(sx, sy);
      }
      // The turns are multiplied in the order X, Y, Z, so a point is turned about Z first.
      // Changing the order changes the picture when more than one angle is set.
      if (rotX != 0) {
        MatrixRotateX(static_cast<float>(rotX), own, tmp);
        CopyMatrix(own, tmp);
      }
      if (rotY != 0) {
        MatrixRotateY(static_cast<float>(rotY), own, tmp);
        CopyMatrix(own, tmp);
      }
      if (rotZ != 0) {
        MatrixRotateZ(static_cast<float>(rotZ), own, tmp);
        CopyMatrix(own, tmp);
      }
      MatrixTranslate(static_cast<float>(-r.width / 2), static_cast<float>(-r.height / 2), 0.0f,
                      own, tmp);
      CopyMatrix(own, tmp);
    }
    CopyMatrix(m_renderMatrix, own);
    // The offsets are already inside the new matrix; keeping them would move the surface twice.
    pass->offsetX = 0;
    pass->offsetY = 0;
    passOn = own;
  } else {
    // Offsets add up down the tree: a parent at 100 and a child at 20 draw the child at 120.
    pass->offsetX = ClampToInt32(int64_t{pass->offsetX} + r.x);
    pass->offsetY = ClampToInt32(int64_t{pass->offsetY} + r.y);
  }
  // 12.
  bool stencilPushed = false;
  // Comes after placement, because the mask is drawn with the same matrix and offsets as the
  // surface. Flags of 3 include bit 2, which keeps the clip to the surface's own rectangle.
  if ((m_style & 0x2300) == 0x2000 && m_pFirstChild != nullptr) {
    stencilPushed = PushStencilClip(passOn, pass, 3, 0) != 0;
  }
  // Undoes the clip, offsets, stencil and scale. Returns below this point must go through it, or
  // the stacks stay unbalanced for the next surface.
  auto exit = [&](int result) {
    if (clips) clip->PopClip();
    pass->offsetX = savedOffsetX;
    pass->offsetY = savedOffsetY;
    if (stencilPushed) PopStencilClip(pass);
    if (scalePushed) clip->PopScale();
    return result;
  };
  // 13. Cached group.
  if ((m_style & SurfStyle::kCachedGroup) != 0) {
    if (m_pFirstChild == nullptr && !CachesItself()) return exit(1);
    const CKTRect& lr = m_rect[li];
    bool direct = false;
    // A cached picture fits one layout and one size; a change of either drops it.
    if (m_frameBufferKey[2] != layout || m_frameBufferKey[0] != lr.width ||
        m_frameBufferKey[1] != lr.height) {
      if (m_frameBuffer != kNoGLName || m_pBlitQuad != nullptr) ReleaseGLObjects();
      // While the rectangle is animated its size can differ every frame, so the group is drawn
      // directly instead of making a buffer for each step.
      if (HasRectAnimation(this)) direct = true;
    }
    if (m_frameBufferFailedKey[2] == layout && m_frameBufferFailedKey[0] == lr.width &&
        m_frameBufferFailedKey[1] == lr.height) {
      direct = true;
    }
    if (!direct) {
      if (m_frameBuffer == kNoGLName) {
        // Also draws the contents, so a new buffer needs no second rendering. The key is written
        // only on success; after a refusal the code falls through to normal drawing.
        CreateOwnFrameBuffer(layout, pass->dimLevel, 0);
        if (m_frameBuffer != kNoGLName) {
          m_frameBufferKey[0] = lr.width;
          m_frameBufferKey[1] = lr.height;
          m_frameBufferKey[2] = layout;
          m_frameBufferFailedKey[2] = 2;
        }
      } else if ((m_state & SurfState::kContentDirty) != 0) {
        RenderOwnFrameBuffer(layout, pass->dimLevel);
      }
      m_state &= ~SurfState::kContentDirty;
      if (m_frameBuffer != kNoGLName) {
        if (m_pBlitQuad == nullptr) {
          m_pBlitQuad = new CVBO();
          // The quad starts at the bottom with a negative height, because the first row of a GL
          // texture is the bottom one while y runs down here.
          m_pBlitQuad->UpdateTexturedRect(0, lr.height, lr.width, -lr.height, nullptr, 0,
                                          nullptr);
        }
        ComputeLayoutMatrix(passOn, pass);
        if (ShaderTexture() != nullptr) {
          // The source factor is GL_ONE because colours blended onto the transparent buffer have
          // already been multiplied by their alpha; GL_SRC_ALPHA would darken soft edges.
          ShaderTexture()->Draw(pass, m_renderMatrix, a, m_pBlitQuad->GetBuffer(),
                                static_cast<int>(m_colorTexture), GL_TRIANGLE_STRIP, 4, GL_ONE,
                                GL_ONE_MINUS_SRC_ALPHA, 0);
        }
        return exit(1);
      }
    }
  }
  // 14. Normal drawing.
  const uint32_t savedTint = pass->tint;
  // A strength of 0 keeps the tint inherited from the ancestors; any other replaces it for this
  // surface and its children. Strength 128 with colour 0x0000FF gives 0x800000FF.
  if (m_tintStrength != 0) {
    pass->tint = (static_cast<uint32_t>(m_tintStrength) << 24) | (m_tintColor & 0xFFFFFF);
  }
  // Runs before the children, so they lie over it, and before the dim level is raised, so
  // m_dimLevel affects the children but not this surface.
  Draw(a, clip, passOn, pass);
  ++pass->depth;
  const int savedDim = pass->dimLevel;
  // The stronger level wins and they do not add up: 100 and 40 give 100.
  pass->dimLevel = std::max(savedDim, m_dimLevel);
  RenderChildren(a, clip, passOn, pass);
  pass->dimLevel = savedDim;
  pass->tint = savedTint;
  --pass->depth;
  return exit(1);
}
