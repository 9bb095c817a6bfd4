// The configurator's OpenGL context: set-up, rebuild after a loss, frames and tear-down.
#include <GL/glew.h>

#include <cstring>

#include "builtin_images.h"
#include "clip_stack.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktreport.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "message_box.h"
#include "shader_set.h"
#include "surface_router.h"
#include "window_events.h"

namespace {
const char kGLVersionRefusal[] = "ERROR: Requries OpenGL 2.0 or greater";

void ResetGLState() {
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glClearStencil(0);
}
// Leaves a section the thread holds once and takes it again at the end of the scope.
class SectionLeft {
 public:
  explicit SectionLeft(CKTCritical* section) : m_section(section->IsHeldByCurrentThread() ? section : nullptr) {
    if (m_section != nullptr) m_section->Leave();
  }
  ~SectionLeft() {
    if (m_section != nullptr) m_section->Enter();
  }
  SectionLeft(const SectionLeft&) = delete;
  SectionLeft& operator=(const SectionLeft&) = delete;

 private:
  CKTCritical* m_section;
};

}  // namespace

void CMainWnd::BuildProjection(int width, int height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  glViewport(0, 0, width, height);
  MatrixLoadIdentity(m_view);
  MatrixLookAt(0.0f, 0.0f, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, m_view);
  MatrixLoadIdentity(m_model);
  const float nearZ = CSurf::GetPerspectiveNear(width, height);
  const float farZ = CSurf::GetPerspectiveFar(width, height);
  Matrix4 ortho;
  MatrixLoadIdentity(ortho);
  MatrixOrtho(-w / 2.0f, w / 2.0f, -h / 2.0f, h / 2.0f, nearZ, farZ, ortho);
  MatrixTranslate(-w / 2.0f, -h / 2.0f, -2.0f * nearZ, ortho, m_projection);
}

bool CMainWnd::InitOpenGL() {
  if (m_window == nullptr) return false;
  float dpi = 0.0f;
  SetDPIFactor(DPIFactorOf(platform::GetDisplayDPI(&dpi) ? dpi : 0.0f));
  // The artwork of the launcher and the dialogs; textures come on first use.
  LoadBuiltinSlotImages(kConfiguratorSlotResources, sizeof(kConfiguratorSlotResources) /
                                                        sizeof(kConfiguratorSlotResources[0]));
  // A context that cannot be made, or a version string that cannot be read, is refused
  // like an old one.
  if (!m_window->CreateContext() ||
      !platform::IsGLVersionAtLeast2(m_window->VersionText().c_str())) {
    platform::ShowMessageBox("", kGLVersionRefusal, platform::MessageBoxIcon::Warning);
    if (m_window->ContextKind() != platform::GLContextKind::None) m_window->DestroyContext();
    return false;
  }
  int drawableWidth = 0;
  int drawableHeight = 0;
  m_window->GetDrawableSize(&drawableWidth, &drawableHeight);
  CKTRect layout = GetRect(GetLayoutIndex());
  layout.width = drawableWidth + 1;
  layout.height = drawableHeight + 1;
  SetRect(GetLayoutIndex(), layout, 1);
  BuildProjection(layout.width, layout.height);
  CreateShaderSet();
  ResetGLState();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  m_window->ReleaseCurrent();
  m_glReady = true;
  return true;
}

bool CMainWnd::RestoreGLContext() {
  LogError("OpenGL context lost - rebuilding");
  m_contextLost = true;
  OnGLContextLost();
  if (g_pGraphicStore != nullptr) g_pGraphicStore->OnGLContextLost();
  // The old names went with the context: nothing is deleted through it. The old set's
  // objects go before the new context is current, so their GL calls touch nothing.
  m_window->DestroyContext();
  m_glReady = false;
  DeleteShaderSet();
  if (!m_window->CreateContext()) return false;
  if (!m_window->MakeCurrent()) {
    m_window->DestroyContext();
    return false;
  }
  CreateShaderSet();
  ResetGLState();
  if (g_pGraphicStore != nullptr) g_pGraphicStore->OnGLContextRestore();
  OnGLContextRestored();
  CMainWndCore::SetStateFlags(GetStateFlags() | QuilletState::kProjectionStale);
  m_contextLost = false;
  m_glReady = true;
  return true;
}

int CMainWnd::Render(CRenderPass* pass) {
  uint32_t state = GetStateFlags();
  // A batch of new or removed surfaces is drawn whole, at most 500 ms late.
  if ((state & QuilletState::kSurfaceBatch) != 0 && ElapsedMs(GetSettleMarkTick()) > kBatchDelayMs) {
    state = (state & ~QuilletState::kSurfaceBatch) | QuilletState::kRedraw;
    CMainWndCore::SetStateFlags(state);
  }
  if ((state & QuilletState::kRedraw) == 0 && GetShortestTaskInterval() == 0) return 0;
  CMainWndCore::SetStateFlags(GetStateFlags() & ~QuilletState::kRedraw);
  RenderFrame(pass);
  return 1;
}

void CMainWnd::GetSurfaceTransform(Matrix4 out) const {
  Matrix4 viewModel;
  MatrixMultiply(viewModel, m_view, m_model);
  MatrixMultiply(out, m_projection, viewModel);
}

void CMainWnd::RenderFrame(CRenderPass* pass) {
  if (m_window == nullptr || (!m_glReady && !m_contextLost)) return;
  CKTLock glLock(&m_glLock);
  bool current = false;
  if (m_glReady && !m_contextLost) {
    if (m_glReady) glFlush();
    current = m_failNextMakeCurrent ? false : m_window->MakeCurrent();
    m_failNextMakeCurrent = false;
  }
  // A context that cannot be made current is rebuilt; when that fails too the frame is
  // given up and the next one tries again.
  if (!current && !RestoreGLContext()) return;
  const int layout = GetLayoutIndex();
  const CKTRect rect = GetRect(layout);
  if ((GetStateFlags() & QuilletState::kProjectionStale) != 0) {
    BuildProjection(rect.width, rect.height);
    CMainWndCore::SetStateFlags(GetStateFlags() & ~QuilletState::kProjectionStale);
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  CClipStack clip;
  clip.Init(GetScreenRect(layout, 0));
  GetSurfaceTransform(m_combined);
  pass->offsetX = 0;
  pass->offsetY = 0;
  pass->backdropTexture = 0;
  pass->resolutionDivisor = 0;
  // Filter surfaces draw their own pass before the tree.
  if (GetFrameListenerCount() > 0) {
    CFrameInfo frame;
    frame.targetFrameBuffer = 0;
    frame.width = rect.width;
    frame.height = rect.height;
    std::memcpy(frame.modelView, m_combined, sizeof(frame.modelView));
    frame.targetOwner = pass->stencilOwner;
    for (int i = 0; i < GetFrameListenerCount(); ++i) {
      if (CSurf* filter = GetFrameListener(i)) filter->PrepareFrame(frame, pass);
    }
  }
  CSurf::Render(255, &clip, m_combined, pass);
  for (int i = 0; i < GetFrameListenerCount(); ++i) {
    if (CSurf* filter = GetFrameListener(i)) filter->FinishFrame(pass);
  }
  clip.PaintDeferred();
  GLint boundFrameBuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundFrameBuffer);
  if (boundFrameBuffer != 0) glBindFramebuffer(GL_FRAMEBUFFER, 0);
  {
    // The tree is drawn: its GL calls took what they needed. The rasteriser works through
    // them at the finish and the swap, which on a busy machine took a fifth of a second and
    // more; controller messages go into the tree meanwhile instead of waiting for the pixels.
    SectionLeft treeFree(GetTreeLock());
    glFinish();
    if (m_beforeSwap) m_beforeSwap();
    m_window->SwapBuffers();
  }
  for (int& word : pass->stencilRect) word = 0;
  m_window->ReleaseCurrent();
  m_frames.fetch_add(1);
  if (m_afterSwap) m_afterSwap();
}

void CMainWnd::ShutdownGL() {
  BeginTeardown();
  RemoveAllChildren();
  m_pLauncher = nullptr;
  if (m_window == nullptr) return;
  CKTLock glLock(&m_glLock);
  const bool current = m_glReady && m_window->MakeCurrent();
  DrainGarbage();
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->FlushDeferredDeletes();
    g_pGraphicStore->ReleaseAll();
  }
  // Its texture goes while the context is still current.
  DeleteCursor();
  if (current) DeleteShaderSet();
  m_textAtlases.Clear();
  m_glReady = false;
  m_contextLost = false;
  if (m_window->ContextKind() != platform::GLContextKind::None) m_window->DestroyContext();
  // A set its context could not be made current for goes now: with no context current its
  // GL calls do nothing, and its names went with the context.
  DeleteShaderSet();
}
