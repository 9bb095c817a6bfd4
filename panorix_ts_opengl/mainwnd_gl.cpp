// The main window's OpenGL context: set-up and tear-down.
#include <GL/glew.h>

#include "app_data_folder.h"
#include "builtin_images.h"
#include "gl_window.h"
#include "graphstore.h"
#include "mainwnd.h"
#include "message_box.h"
#include "program_vetter.h"
#include "shader_glsl.h"
#include "shader_set.h"
#include "window_events.h"

namespace {
const char kGLVersionRefusal[] = "ERROR: Requries OpenGL 2.0 or greater";
}  // namespace

bool CMainWnd::HasGLContext() const { return m_window != nullptr && m_glReady; }

void CMainWnd::BuildProjection(int width, int height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // The layout is one pixel larger than the drawable: the viewport keeps the layout's size,
  // so that a unit is a pixel, and hangs over the top edge rather than the bottom one, so
  // that layout row 0 is the drawable's top row (GL counts rows from the bottom).
  int drawableWidth = 0;
  int drawableHeight = height;
  if (m_window != nullptr) m_window->GetDrawableSize(&drawableWidth, &drawableHeight);
  glViewport(0, drawableHeight - height, width, height);
  MatrixLoadIdentity(m_view);
  MatrixLookAt(0.0f, 0.0f, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, m_view);
  MatrixLoadIdentity(m_model);
  const float nearZ = CSurf::GetPerspectiveNear(width, height);
  const float farZ = CSurf::GetPerspectiveFar(width, height);
  // The plane z = 0 lies 2 * near + 1.5 from the eye: the near plane's half extents are cut
  // by that ratio, so that the plane maps onto the viewport one unit to a pixel and a
  // picture the size of its surface is copied, not resampled.
  const float toPlane = nearZ / (2.0f * nearZ + 1.5f);
  const float halfWidth = w / 2.0f * toPlane;
  const float halfHeight = h / 2.0f * toPlane;
  Matrix4 frustum;
  MatrixLoadIdentity(frustum);
  MatrixFrustum(-halfWidth, halfWidth, halfHeight, -halfHeight, nearZ, farZ, frustum);
  MatrixTranslate(-w / 2.0f, -h / 2.0f, -2.0f * nearZ, frustum, m_projection);
}

bool CMainWnd::InitOpenGL() {
  if (m_window == nullptr) return false;
  // The pictures of the built-in slots come first; the store turns them into textures
  // when they are drawn.
  LoadBuiltinSlotImages(kBuiltinSlotResources,
                        sizeof(kBuiltinSlotResources) / sizeof(kBuiltinSlotResources[0]));
  if (!m_window->CreateContext()) {
    platform::ShowMessageBox("", kGLVersionRefusal, platform::MessageBoxIcon::Warning);
    return false;
  }
  if (m_window->ContextKind() == platform::GLContextKind::Debug21) {
    platform::InstallGLErrorLog(platform::AppDataFolder() + "/glerrors.log");
  }
  if (!platform::IsGLVersionAtLeast2(m_window->VersionText().c_str())) {
    platform::ShowMessageBox("", kGLVersionRefusal, platform::MessageBoxIcon::Warning);
    return false;
  }
  // Client sizes count right - left + 1 (both edges inclusive): the layout is one pixel
  // larger than the drawable, and the controller is told that size.
  int drawableWidth = 0;
  int drawableHeight = 0;
  m_window->GetDrawableSize(&drawableWidth, &drawableHeight);
  CKTRect layout0 = GetRect(0);
  layout0.width = drawableWidth + 1;
  layout0.height = drawableHeight + 1;
  SetRect(0, layout0, 1);
  const CKTRect current = GetRect(GetLayoutIndex());
  BuildProjection(current.width, current.height);
  if (!m_skipShaderSet) {
    CreateShaderSet();
    if (GetControllerProgramVetter() == nullptr) {
      VetSettings vet;
      vet.program = DefaultVetProgramPath();
      vet.drawBudgetMs = static_cast<int>(GetControllerDrawBudgetMs());
      vet.width = drawableWidth > 0 ? drawableWidth : 1;
      vet.height = drawableHeight > 0 ? drawableHeight : 1;
      vet.onVerdict = [this] { InvalidateTreeAnyThread(); };
      m_programVetter.reset(new CProgramVetter(vet));
      SetControllerProgramVetter(m_programVetter.get());
    }
  }
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glDisable(GL_CULL_FACE);
  glClearStencil(0);
  glDisable(GL_DEPTH_TEST);
  glClear(GL_COLOR_BUFFER_BIT);
  glClear(GL_DEPTH_BUFFER_BIT);
  glClear(GL_STENCIL_BUFFER_BIT);
  m_window->ReleaseCurrent();
  m_glReady = true;
  return true;
}

void CMainWnd::ShutdownGL() {
  BeginTeardown();
  RemoveAllChildren();
  if (m_window == nullptr) return;
  CKTLock glLock(&m_glLock);
  // GL names are deleted with the context current, so the driver frees them now rather
  // than with the context.
  const bool current = m_window->MakeCurrent();
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->FlushDeferredDeletes();
    g_pGraphicStore->ReleaseAll();
  }
  DeleteCursor();
  if (current) DeleteShaderSet();
  if (m_programVetter && GetControllerProgramVetter() == m_programVetter.get()) {
    SetControllerProgramVetter(nullptr);
  }
  m_programVetter.reset();
  m_glReady = false;
  m_window->DestroyContext();
  // A set its context could not be made current for goes now: with no context current its
  // GL calls do nothing, and its names went with the context.
  DeleteShaderSet();
}
