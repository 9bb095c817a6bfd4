#include "viewer_launcher.h"

#include "add_ctlr_page.h"
#include "app_link_page.h"
#include "connect_dlg.h"
#include "lidar_page.h"
#include "mainwnd.h"
#include "passcode_page.h"
#include "shell_services.h"
#include "start_page.h"
#include "user_launch_page.h"

namespace {

void ClearCurrentLauncher(CSurf* launcher) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->ClearLauncher(launcher);
}

bool OpenURLInBrowser(const CKTString& url) {
  CMainWnd* wnd = GetMainWnd();
  return wnd != nullptr && wnd->OpenURL(url);
}

void StartPumpThreadOfMainWnd(const CKTString& systemId) {
  if (CMainWnd* wnd = GetMainWnd()) wnd->StartPumpThread(systemId);
}

// "New Scan": the window's platform hook (no scanner in this viewer).
int HandleAppLinkOfMainWnd(const char* folderUrl, const char* filePrefix, const char* label) {
  CMainWnd* wnd = GetMainWnd();
  return wnd != nullptr ? wnd->HandleAppLink(folderUrl, filePrefix, label) : 0;
}

// The command-line connect failed: the program ends.
void EndMainLoop() {
  if (CMainWnd* wnd = GetMainWnd()) wnd->ClearRunState();
}

}  // namespace

CSurf* MakeViewerLauncher(CMainWnd* wnd, int autoConnect) {
  return new CUserLaunchPage(wnd, wnd->GetLayoutSizeRect(0), wnd->GetLayoutSizeRect(1),
                             autoConnect, nullptr);
}

void InstallViewerLauncher(CMainWnd* wnd) {
  ShellServices services;
  services.launcher.clearLauncher = &ClearCurrentLauncher;
  services.launcher.openURL = &OpenURLInBrowser;
  services.launcher.startPumpThread = &StartPumpThreadOfMainWnd;
  services.launcher.endMainLoop = &EndMainLoop;
  services.launcher.handleAppLink = &HandleAppLinkOfMainWnd;
  InstallShellServices(services);
  RegisterStartPage();
  wnd->SetLauncherMaker(&MakeViewerLauncher);
  // A system named on the command line: its page comes first.
  RegisterCommandLinePage();
  // The lock page while a pass code is stored; the padlock's settings page.
  RegisterPasscodePages();
  // The plus, welcome and edit-mode targets; the LiDAR button asks the capability word.
  RegisterAddSystemPages();
  SetLauncherCapabilitySource(&CMainWnd::GetCapabilityFlags);
  // A link text handed to the launcher host: its page comes next (the window passes none).
  RegisterAppLinkPage();
  // The scans page behind the add/edit page's LiDAR button.
  RegisterLiDARPage();
}
