// The main window's glyph atlases on a real window's GL context: one atlas per height,
// shared by reference, freed with its last user; 8 heights at most; heights no texture can
// hold build nothing.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gl_window.h"
#include "ktlock.h"
#include "render_pass.h"
#include "graphstore.h"
#include "mainwnd.h"
#include "shell_services.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include "windows_fontserver.h"

namespace {

class QuilletTextAtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 64, 48);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, 0);
    ASSERT_TRUE(wnd->RegisterWindowClass());
    ASSERT_TRUE(wnd->InitOpenGL());
    // Atlases are asked for while a frame draws, with the context current.
    ASSERT_TRUE(wnd->GetGLWindow()->MakeCurrent());
  }
  void TearDown() override {
    wnd.reset();
    store.reset();
    ClearShellServices();
  }
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
};

TEST_F(QuilletTextAtlasTest, SharedPerHeightAndFreedWithTheLastUser) {
  CTextAtlas* a = wnd->GetTextAtlas(14);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetFontHeight(), 14);
  EXPECT_GT(a->GetCellWidth(), 0);
  EXPECT_TRUE(glIsTexture(GLuint(a->GetTexture())));
  EXPECT_EQ(wnd->GetTextAtlas(14), a);
  EXPECT_EQ(a->GetRefCount(), 2);
  EXPECT_EQ(wnd->GetTextAtlasCount(), 1);
  wnd->ReleaseTextAtlas(a);
  EXPECT_EQ(wnd->GetTextAtlasCount(), 1);
  const GLuint texture = GLuint(a->GetTexture());
  wnd->ReleaseTextAtlas(a);
  EXPECT_EQ(wnd->GetTextAtlasCount(), 0);
  EXPECT_FALSE(glIsTexture(texture));
}

TEST_F(QuilletTextAtlasTest, EightSlotsThenNullUntilOneIsFree) {
  std::vector<CTextAtlas*> held;
  for (int h = 8; h < 16; ++h) {
    held.push_back(wnd->GetTextAtlas(h));
    ASSERT_NE(held.back(), nullptr) << h;
  }
  EXPECT_EQ(wnd->GetTextAtlas(20), nullptr);
  // A held height is still answered from its slot.
  EXPECT_EQ(wnd->GetTextAtlas(9), held[1]);
  wnd->ReleaseTextAtlas(held[1]);
  wnd->ReleaseTextAtlas(held[0]);
  CTextAtlas* twenty = wnd->GetTextAtlas(20);
  ASSERT_NE(twenty, nullptr);
  EXPECT_EQ(twenty->GetFontHeight(), 20);
  // The rest goes with the window's GL (ShutdownGL), not leaked.
}

TEST_F(QuilletTextAtlasTest, HeightsNoTextureHoldsBuildNothing) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  for (int h : {0, -5, maxSize / 16 + 1, maxSize}) {
    EXPECT_EQ(wnd->GetTextAtlas(h), nullptr) << h;
  }
  EXPECT_EQ(wnd->GetTextAtlasCount(), 0);
  wnd->ReleaseTextAtlas(nullptr);
}

}  // namespace

// The code editor in the configurator: made by the factory for type 79, its atlas from the
// main window's cache (given back when the editor goes), typing through the window's key
// focus, and a frame drawn with its gutter.
#include "surf_factory.h"
#include "surf_text_editor.h"
#include "text_editor_shell.h"
#include "window_events.h"

namespace {

TEST_F(QuilletTextAtlasTest, TheEditorTypesAndDrawsThroughTheWindow) {
  InstallTextEditorShell();
  SurfConstructor make = GetSurfClass(CSurfTextEditor::kTypeCode);
  ASSERT_NE(make, nullptr);
  auto* editor = static_cast<CSurfTextEditor*>(
      make(wnd.get(), 77, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48), CSurfTextEditor::kTypeCode));
  wnd->AddChild(editor);
  editor->SetFocus();
  EXPECT_EQ(wnd->GetKeyFocus(), editor);
  platform::WindowEvent e;
  e.kind = platform::WindowEventKind::kChar;
  e.text[0] = u'x';
  e.textLength = 1;
  wnd->WindowProc(e);
  EXPECT_EQ(editor->GetText(), "x");
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  wnd->GetGLWindow()->GetDrawableSize(&width, &height);
  wnd->SetBeforeSwapHook([&] {
    pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  });
  {
    CKTLock treeLock(wnd->GetTreeLock());
    CRenderPass pass;
    pass.stencilOwner = wnd.get();
    wnd->RenderFrame(&pass);
  }
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(wnd->GetTextAtlasCount(), 1);
  // The gutter's background at the top left (rows are bottom-up).
  const size_t at = (static_cast<size_t>(height - 1 - 2) * width + 1) * 4;
  EXPECT_EQ(std::vector<int>(pixels.begin() + at, pixels.begin() + at + 3),
            (std::vector<int>{0x0A, 0x0A, 0x0A}));
  wnd->RemoveChild(editor);
  delete editor;
  EXPECT_EQ(wnd->GetKeyFocus(), nullptr);
  EXPECT_EQ(wnd->GetTextAtlasCount(), 0);
}

}  // namespace
