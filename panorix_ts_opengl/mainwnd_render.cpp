// Deciding when a frame is drawn, and drawing it.
#include <GL/glew.h>

#include <cstring>

#include "clip_stack.h"
#include "gl_window.h"
#include "ktreport.h"
#include "ktticks.h"
#include "render_pass.h"
#include "mainwnd.h"

#include "launcher_text.h"
#include "surface_router.h"

int CMainWnd::Render(CRenderPass* pass) {
  uint32_t state = GetStateFlags();
  // A full frame follows the last batch of new or removed surfaces, asked for or not.
  if ((state & MainWndState::kSettleMark) != 0 && ElapsedMs(GetSettleMarkTick()) > kSettleDelayMs) {
    state = (state & ~MainWndState::kSettleMark) | MainWndState::kRedraw;
    CMainWndCore::SetStateFlags(state);
  }
  if ((state & (MainWndState::kRedraw | MainWndState::kPartialRedraw)) == 0 &&
      GetShortestTaskInterval() == 0) {
    return 0;
  }
  RenderFrame(pass);
  CMainWndCore::SetStateFlags(GetStateFlags() &
                              ~(MainWndState::kRedraw | MainWndState::kPartialRedraw));
  return 1;
}

void CMainWnd::GetViewTransform(Matrix4 out) const {
  Matrix4 viewModel;
  MatrixMultiply(viewModel, m_view, m_model);
  MatrixMultiply(out, m_projection, viewModel);
}

void CMainWnd::ClearPassStencil(CRenderPass* pass) {
  for (int& word : pass->stencilRect) word = 0;
}

void CMainWnd::RenderFrame(CRenderPass* pass) {
  if (!HasGLContext()) return;
  CKTLock glLock(&m_glLock);
  glFlush();
  if (!m_window->MakeCurrent()) return;
  const int layout = GetLayoutIndex();
  const CKTRect rect = GetRect(layout);
  const int width = rect.width;
  const int height = rect.height;
  if ((GetStateFlags() & MainWndState::kRebuildProjection) != 0) {
    BuildProjection(width, height);
    CMainWndCore::SetStateFlags(GetStateFlags() & ~MainWndState::kRebuildProjection);
  }
  // A new window colour (21142) clears this frame already: the window's own draw sets the
  // clear colour only after this frame's clear.
  if ((GetStateFlags() & SurfState::kContentDirty) != 0) {
    const uint32_t c = GetColor(0);
    glClearColor(static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                 static_cast<float>((c >> 16) & 0xFF) / 255.0f, 1.0f);
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  CClipStack clip;
  clip.Init(GetScreenRect(layout, 0));
  GetViewTransform(m_combined);
  pass->offsetX = 0;
  pass->offsetY = 0;
  GLint boundFrameBuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundFrameBuffer);
  if (boundFrameBuffer != 0) ReportAssertion(__FILE__, __LINE__, 1);

  // A pass lives as long as the loop: a backdrop or a divisor a filter left in the last
  // frame would outlive its texture or its mode.
  pass->backdropTexture = 0;
  pass->resolutionDivisor = 0;

  // Filter surfaces: with only a partial redraw asked, they may draw the frame alone.
  const uint32_t state = GetStateFlags();
  bool filterDrew = false;
  if ((state & (MainWndState::kRedraw | MainWndState::kPartialRedraw)) ==
      MainWndState::kPartialRedraw) {
    for (int i = 0; i < GetFrameListenerCount(); ++i) {
      if (CSurf* filter = GetFrameListener(i)) {
        if (filter->RenderOverlay(255, &clip, m_combined, pass) != 0) filterDrew = true;
      }
    }
  }
  if (!filterDrew) {
    // Filter surfaces: before the tree, each may take the frame's target.
    if (GetFrameListenerCount() > 0) {
      CFrameInfo frame;
      frame.targetFrameBuffer = boundFrameBuffer;
      frame.width = width;
      frame.height = height;
      std::memcpy(frame.modelView, m_combined, sizeof(frame.modelView));
      frame.targetOwner = pass->stencilOwner;
      for (int i = 0; i < GetFrameListenerCount(); ++i) {
        if (CSurf* filter = GetFrameListener(i)) filter->PrepareFrame(frame, pass);
      }
    }
    // The header bar, when shown for the layout, lies over the top strip and the tree
    // is drawn below it.
    const int headerHeight = HeaderBarHeight(pass->layout);
    Matrix4 treeMatrix;
    std::memcpy(treeMatrix, m_combined, sizeof(treeMatrix));
    if (headerHeight > 0) {
      m_pHeaderBar->Resize(CKTRect(0, 0, GetRect(pass->layout & 1).width, headerHeight),
                           pass->layout & 1);
      m_pHeaderBar->Render(255, &clip, m_combined, pass);
      MatrixTranslate(0.0f, static_cast<float>(headerHeight), 0.0f, m_combined, treeMatrix);
    }
    CSurf::Render(255, &clip, treeMatrix, pass);
    // A filter the walk skipped still holds the picture.
    for (int i = 0; i < GetFrameListenerCount(); ++i) {
      if (CSurf* filter = GetFrameListener(i)) filter->FinishFrame(pass);
    }
  }
  clip.PaintDeferred();
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundFrameBuffer);
  if (boundFrameBuffer != 0) glBindFramebuffer(GL_FRAMEBUFFER, 0);
  DrawSelfView(&clip, pass);
  // Step 15: the download progress over everything.
  DrawDownloadTracker(&clip, pass);
  glFinish();
  if (m_beforeSwap) m_beforeSwap();
  m_window->SwapBuffers();
  // The stencil buffer's content is undefined after a swap: the pass must draw its
  // stencil rectangle again next frame.
  ClearPassStencil(pass);
  m_window->ReleaseCurrent();
  m_frames.fetch_add(1);
  if (m_afterSwap) m_afterSwap();
}
