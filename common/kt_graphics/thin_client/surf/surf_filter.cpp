/*
 * Draws a frosted-glass layer by taking a frame's render target away before the surface tree is
 * walked and giving it back, with the blur, in the middle of the walk. Within a frame the order is
 * PrepareFrame, then Render when the walk arrives, then FinishFrame; m_holdsTarget tells the last
 * two whether the target still has to be returned. The capture and the two half-size buffers
 * outlive the frame, so RenderOverlay can repaint from them without blurring again. Where GL
 * refuses the capture or a blur buffer, the frame is drawn without blur.
 */
#include "surf_filter.h"

#include <GL/glew.h>

#include <algorithm>

#include "gl_calls.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "shader_set.h"
#include "shader_window_pass.h"
#include "surf_factory.h"
#include "ui_thread.h"

extern CMainWndCore* g_pMainWnd;

namespace {

// Only the contents go: the next draw covers or clears the whole buffer.
void DiscardColour() {
  // Acts on whichever frame buffer is bound, so Create binds its own first.
  const GLenum attachment = GL_COLOR_ATTACHMENT0;
  GLInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &attachment);
}

void DiscardColourAndDepthStencil() {
  const GLenum attachments[2] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_STENCIL_ATTACHMENT};
  GLInvalidateFramebuffer(GL_FRAMEBUFFER, 2, attachments);
}

CSurf* MakeFilter(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new CSurfFilter(parent, id, r0, r1, code);
}

}  // namespace

// ---------------------------------------------------------------- blur buffer

CBlurFBO::~CBlurFBO() {
  // A surface may be freed off the UI thread: the store deletes the names at its flush.
  const bool now = IsUIThread();
  // Both names are kNoGLName in a buffer never created and after ResetIds, so neither case makes a
  // GL call here.
  if (m_texture != CSurf::kNoGLName) {
    if (now) {
      glDeleteTextures(1, &m_texture);
    } else if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteTexture(static_cast<int>(m_texture));
    }
  }
  if (m_frameBuffer != CSurf::kNoGLName) {
    if (now) {
      glDeleteFramebuffers(1, &m_frameBuffer);
    } else if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteFrameBuffer(static_cast<int>(m_frameBuffer));
    }
  }
}

bool CBlurFBO::Create() {
  if (m_frameBuffer == CSurf::kNoGLName) {
    // Render passes half the target's size, so a target one pixel wide or high arrives here as 0
    // and is refused before any GL name is made.
    if (m_width < 1 || m_height < 1) return false;
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    m_frameBuffer = fb;
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    m_texture = texture;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m_width, m_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // The names stay in the object on failure, and a second call would take the bind branch and
    // answer true. Render therefore releases the buffers as soon as this answers false.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
  }
  glViewport(0, 0, m_width, m_height);
  DiscardColour();
  return true;
}

// ---------------------------------------------------------------- filter

CSurfFilter::CSurfFilter(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                         int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  // A 33rd filter is not taken: it then draws its children without any blur.
  if (g_pMainWnd != nullptr) g_pMainWnd->AddFrameListener(this);
}

// The listener is taken off before anything is freed, so that no frame is offered to a filter that
// is half gone.
CSurfFilter::~CSurfFilter() {
  LogInfo("Filter dtor %d %p", m_effectiveAlpha, static_cast<void*>(this));
  if (g_pMainWnd != nullptr) g_pMainWnd->RemoveFrameListener(this);
  CSurfFilter::ReleaseGLObjects();
}

void CSurfFilter::SetStyle(uint32_t style) { CSurf::SetStyle(style); }

void CSurfFilter::Draw(int, CClipStack*, const Matrix4, CRenderPass*) {}

// The mode is stored only once the whole block has been read, so a short message leaves the old
// one. Mode 2 halves the capture, mode 3 shows the picture sharp and hands the blur on as the
// backdrop, and other values are drawn like mode 1.
void CSurfFilter::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int mode = msg->ReadI32();
  // A colour and three numbers follow that the filter has no use for.
  msg->ReadColor24();
  for (int i = 0; i < 3; ++i) msg->ReadI32();
  if (msg->HasError()) return;
  m_mode = mode;
}

// Only mode 3 settles for repainting the overlay; the other modes mix the blur into the picture
// itself, so they ask for the whole frame.
void CSurfFilter::Invalidate() {
  if (g_pMainWnd == nullptr) return;
  if (m_mode == 3) {
    m_state |= kOverlayRedraw;
    g_pMainWnd->SetStateFlags(g_pMainWnd->GetStateFlags() | kOverlayRedraw);
  } else {
    g_pMainWnd->SetStateFlags(g_pMainWnd->GetStateFlags() | SurfState::kRedraw);
  }
}

// PrepareFrame calls this on each frame in which the filter is not shown, so it has to work with
// nothing allocated.
void CSurfFilter::ReleaseGLObjects() {
  delete m_blur[0];
  delete m_blur[1];
  m_blur[0] = m_blur[1] = nullptr;
  m_resultIndex = 0;
  CSurf::ReleaseGLObjects();
  m_captureWidth = 0;
  m_captureHeight = 0;
}

int CSurfFilter::OnGLContextLost() {
  for (CBlurFBO*& blur : m_blur) {
    // Must come before the delete: the destructor would otherwise delete these numbers in the new
    // context, where they may name something else.
    if (blur != nullptr) blur->ResetIds();
    delete blur;
    blur = nullptr;
  }
  m_resultIndex = 0;
  // The capture is the base's frame buffer, forgotten by the base: made again at its size.
  m_captureWidth = 0;
  m_captureHeight = 0;
  return CSurf::OnGLContextLost();
}

uint32_t CSurfFilter::GetBlurredTexture() const {
  const CBlurFBO* result = m_blur[m_resultIndex];
  if (result == nullptr || result->GetTexture() == kNoGLName) return 0;
  return result->GetTexture();
}

// Multiplies the given alpha by that of each ancestor, rounding down at each step: 128 under a
// parent of 128 gives 128 * 128 / 255 = 64. One ancestor at 0 makes the result 0.
int CSurfFilter::AncestorAlpha(int alpha) const {
  // A stored alpha may lie outside 0..255 (SetAlpha keeps what it was asked): the product
  // stays an alpha.
  int64_t product = std::clamp(alpha, 0, 255);
  for (const CSurf* up = m_pParent; up != nullptr; up = up->GetParent()) {
    product = product * std::clamp(up->GetAlpha(), 0, 255) / 255;
  }
  return static_cast<int>(product);
}

bool CSurfFilter::ShowsInFrame(const CFrameInfo& frame, const CRenderPass* pass) {
  // A blend between the layouts shows either layout's surfaces.
  if (pass->blendMode == 0) {
    const uint32_t hidden =
        pass->layout == 0 ? SurfStyle::kHiddenLayout0 : SurfStyle::kHiddenLayout1;
    for (const CSurf* surf = this; surf != nullptr; surf = surf->GetParent()) {
      if ((surf->GetStyle() & hidden) != 0) return false;
    }
  }
  const CKTRect window(0, 0, frame.width, frame.height);
  const CKTRect own = GetRenderRect(pass);
  // A rectangle that only touches an edge is outside: x = -50 with width 50 ends at 0. The sums
  // are 64-bit because x = 100 with a width of 2147483647 would overflow an int.
  return own.width > 0 && own.height > 0 && own.x < window.width && own.y < window.height &&
         int64_t{own.x} + own.width > 0 && int64_t{own.y} + own.height > 0;
}

// Overwrites the stored GL names, so the caller releases the old objects first. After a false the
// caller releases again, which gives up whatever was made before the failure.
bool CSurfFilter::MakeCapture(int width, int height) {
  // Beyond the driver's sizes some drivers abort rather than refuse: asked first.
  GLint maxTexture = 0;
  GLint maxRenderBuffer = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderBuffer);
  const int limit = std::min(maxTexture, maxRenderBuffer);
  if (width > limit || height > limit) {
    if (!m_failureLogged) {
      LogError("Filter %d: capture of %d x %d beyond the driver's %d; drawn without blur", m_id,
               width, height, limit);
      m_failureLogged = true;
    }
    return false;
  }
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  m_frameBuffer = fb;
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  m_colorTexture = texture;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  GLuint depthStencil = 0;
  glGenRenderbuffers(1, &depthStencil);
  m_depthBuffer = depthStencil;
  glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            depthStencil);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    if (!m_failureLogged) {
      LogError("Filter %d: capture of %d x %d incomplete (0x%x); drawn without blur", m_id,
               width, height, static_cast<unsigned>(status));
      m_failureLogged = true;
    }
    return false;
  }
  // Recorded only now, so PrepareFrame's size test cannot match a capture that was never finished.
  m_captureWidth = width;
  m_captureHeight = height;
  return true;
}

// Puts the pass back on the real target and ends the hold, which turns FinishFrame into a no-op.
// The viewport is left covering the whole buffer for the blit; the caller has to follow with
// RestoreTargetViewport before the children are drawn.
void CSurfFilter::BindTarget(CRenderPass* pass) {
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_frame.targetFrameBuffer));
  pass->stencilOwner = m_frame.targetOwner;
  pass->resolutionDivisor = 0;
  // The capture was drawn with the target's viewport: a blit over the whole buffer puts
  // each row back where it came from. The walk then draws with the target's own.
  glViewport(0, 0, m_frame.TotalWidth(), m_frame.TotalHeight());
  // The stencil buffer of the target is not the one the walk drew into.
  ResetStencilCache();
  m_holdsTarget = false;
}

// Answers 1 when the frame will be drawn into the capture, 0 when it goes to its usual target.
int CSurfFilter::PrepareFrame(const CFrameInfo& frame, CRenderPass* pass) {
  m_frame = frame;
  m_holdsTarget = false;
  m_effectiveAlpha = AncestorAlpha(m_alpha);
  if (m_effectiveAlpha <= 0 || !ShowsInFrame(frame, pass)) {
    m_effectiveAlpha = 0;
    ReleaseGLObjects();
    return 0;
  }
  // Has to be read before the capture's viewport is set below: this is what Render and FinishFrame
  // give back.
  glGetIntegerv(GL_VIEWPORT, m_targetViewport);
  // Mode 2 on a 1920 x 1080 target captures 960 x 540, the same size as the blur buffers; other
  // modes capture the full 1920 x 1080.
  const int divisor = m_mode == 2 ? 2 : 1;
  const int width = frame.TotalWidth() / divisor;
  const int height = frame.TotalHeight() / divisor;
  if (width < 1 || height < 1) {
    ReleaseGLObjects();
    return 0;
  }
  if (m_frameBuffer != kNoGLName && width == m_captureWidth && height == m_captureHeight) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
  } else {
    ReleaseGLObjects();
    if (!MakeCapture(width, height)) {
      // The frame goes to its usual target.
      ReleaseGLObjects();
      glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(frame.targetFrameBuffer));
      return 0;
    }
  }
  // The target's viewport may hang over its edge (the main window's does by a row): the
  // capture is drawn with the same one, so that its rows are the target's.
  glViewport(0, m_targetViewport[1] / divisor, width, height);
  DiscardColourAndDepthStencil();
  GLint stencilMask = 0;
  // glClear honours the stencil write mask, so a narrower mask left by an earlier draw would let
  // old bits survive. The mask is put back afterwards.
  glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glStencilMask(static_cast<GLuint>(stencilMask));
  ResetStencilCache();
  if (divisor == 2) pass->resolutionDivisor = 2;
  pass->stencilOwner = this;
  m_holdsTarget = true;
  return 1;
}

int CSurfFilter::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  m_state &= ~kOverlayRedraw;
  // False when PrepareFrame took no target or the picture has already been returned; then only the
  // base's drawing is done.
  if (m_effectiveAlpha > 0 && m_frameBuffer != kNoGLName && m_holdsTarget) {
    const int width = m_frame.TotalWidth();
    const int height = m_frame.TotalHeight();
    glDisable(GL_BLEND);
    const int halfWidth = width >> 1;
    const int halfHeight = height >> 1;
    bool ready = true;
    if (m_blur[0] == nullptr) {
      m_blur[0] = new CBlurFBO(halfWidth, halfHeight);
      ready = m_blur[0]->Create();
    }
    if (m_blur[1] == nullptr) m_blur[1] = new CBlurFBO(halfWidth, halfHeight);
    // Called on each frame, also for an existing buffer, because it binds the second buffer and
    // sets the half-size viewport for the first blit. Buffer 0 needs it only once, to be made.
    ready = ready && m_blur[1]->Create();
    CShaderBlit* blit = ShaderBlit();
    CShaderBlurKawase* kawase = ShaderBlurKawase();
    if (!ready || blit == nullptr || kawase == nullptr) {
      // No blur this time: the sharp picture still reaches the target.
      if (!ready && !m_failureLogged) {
        LogError("Filter %d: blur buffers of %d x %d incomplete; drawn without blur", m_id,
                 halfWidth, halfHeight);
        m_failureLogged = true;
      }
      // The blit comes before the release, which gives up the capture texture it reads. Releasing
      // also drops a half-made blur buffer, so the next frame starts from nothing.
      BindTarget(pass);
      if (blit != nullptr) blit->Draw(static_cast<int>(m_colorTexture));
      ReleaseGLObjects();
    } else {
      // Lands in the second blur buffer, the one Create bound last.
      blit->Draw(static_cast<int>(m_colorTexture));
      m_nodeFlags |= SurfNode::kOverlay;
      const unsigned frameBuffers[2] = {m_blur[0]->GetFrameBuffer(), m_blur[1]->GetFrameBuffer()};
      const unsigned textures[2] = {m_blur[0]->GetTexture(), m_blur[1]->GetTexture()};
      m_resultIndex = kawase->Blur(frameBuffers, textures, halfWidth, halfHeight, kBlurPasses,
                                   kBlurSpread);
      BindTarget(pass);
      if (m_mode == 3) {
        blit->Draw(static_cast<int>(m_colorTexture));
        pass->backdropTexture = GetBlurredTexture();
      } else {
        blit->DrawMix(static_cast<int>(m_colorTexture), static_cast<int>(GetBlurredTexture()),
                      m_effectiveAlpha);
      }
    }
    RestoreTargetViewport();
  }
  // By now the target is back, so the children are drawn on top of the glass and stay sharp.
  const int drawn = CSurf::Render(alpha, clip, matrix, pass);
  m_effectiveAlpha = 0;
  return drawn;
}

void CSurfFilter::FinishFrame(CRenderPass* pass) {
  if (!m_holdsTarget) return;
  // The walk never reached the filter (an ancestor hidden or clipped away): what it drew
  // into the capture is the frame.
  BindTarget(pass);
  glDisable(GL_BLEND);
  if (m_frameBuffer != kNoGLName && ShaderBlit() != nullptr) {
    ShaderBlit()->Draw(static_cast<int>(m_colorTexture));
  }
  RestoreTargetViewport();
  m_effectiveAlpha = 0;
}

void CSurfFilter::RestoreTargetViewport() {
  glViewport(m_targetViewport[0], m_targetViewport[1], m_targetViewport[2], m_targetViewport[3]);
}

// Repaints from the capture and blur kept from the last full Render, without blurring again.
// Answers 1 when it painted and 0 when it could not or the filter is fully transparent.
int CSurfFilter::RenderOverlay(int alpha, CClipStack* clip, const Matrix4 matrix,
                               CRenderPass* pass) {
  if ((m_nodeFlags & SurfNode::kOverlay) == 0) return 0;
  // The alpha handed in is applied to the own alpha first: 128 with an own alpha of 128 gives 64,
  // which the ancestors then scale. The product is 64-bit because a stored alpha is not bounded.
  m_effectiveAlpha = AncestorAlpha(static_cast<int>(std::clamp<int64_t>(int64_t{alpha} * m_alpha / 255, 0, 255)));
  if (m_effectiveAlpha <= 0) return 0;
  // Nothing kept to draw over (released since): the tree draws the frame.
  if (m_frameBuffer == kNoGLName || ShaderBlit() == nullptr) return 0;
  m_state &= ~kOverlayRedraw;
  glDisable(GL_BLEND);
  glGetIntegerv(GL_VIEWPORT, m_targetViewport);
  glViewport(0, 0, m_frame.TotalWidth(), m_frame.TotalHeight());
  ShaderBlit()->Draw(static_cast<int>(m_colorTexture));
  RestoreTargetViewport();
  if (m_mode == 3) pass->backdropTexture = GetBlurredTexture();
  CSurf::Render(alpha, clip, matrix, pass);
  return 1;
}

// Has to run before a message with a record of this type code is built; until then the factory has
// no class for it.
void RegisterFilterSurfClass() { RegisterSurfClass(CSurfFilter::kTypeCode, &MakeFilter); }
