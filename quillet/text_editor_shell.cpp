/*
 * Connects the text editor surfaces to the main window through four plain functions. Each looks
 * the window up when called, so the shell can be installed before the window exists; without one,
 * the atlas request returns null and the others do nothing.
 */
#include "text_editor_shell.h"

#include "mainwnd.h"
#include "surf_text_editor.h"

namespace {

CTextAtlas* GetAtlas(int pixelHeight) {
  CMainWnd* wnd = GetMainWnd();
  return wnd != nullptr ? wnd->GetTextAtlas(pixelHeight) : nullptr;
}

void ReleaseAtlas(CTextAtlas* atlas) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->ReleaseTextAtlas(atlas);
}

void SetFocus(CKeyEventHandler* handler) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->SetKeyFocus(handler);
}

void ReleaseFocus(CKeyEventHandler* handler) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->ReleaseKeyFocus(handler);
}

}  // namespace

void InstallTextEditorShell() {
  TextEditorShell shell;
  shell.getTextAtlas = &GetAtlas;
  shell.releaseTextAtlas = &ReleaseAtlas;
  shell.setKeyFocus = &SetFocus;
  shell.releaseKeyFocus = &ReleaseFocus;
  SetTextEditorShell(shell);
  RegisterTextEditorSurfClass();
}
