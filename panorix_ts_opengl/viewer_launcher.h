#pragma once
// The viewer's launcher: the page host the main window shows while no controller is
// connected, and the main-window services the launcher reaches through ShellServices.
class CMainWnd;
class CSurf;

// Installs the launcher maker on the main window and the launcher's service record
// (ClearLauncher, OpenURL of the current main window). The entry calls it once the window
// exists; tests that build a viewer window do the same.
void InstallViewerLauncher(CMainWnd* wnd);

// The maker: a page host over the window's two layout sizes, not linked (the link-state
// handling links it under the tree lock).
CSurf* MakeViewerLauncher(CMainWnd* wnd, int autoConnect);
