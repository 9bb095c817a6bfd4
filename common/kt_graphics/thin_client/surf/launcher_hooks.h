#pragma once
// What the launcher surfaces reach of the program that shows them: the viewer's main window
// installs both through ShellServices; without a program (tests that install nothing) the
// launcher logs and carries on.
class CSurf;
class CKTString;

struct LauncherHooks {
  // The launcher host is going: the main window forgets its pointer to it.
  void (*clearLauncher)(CSurf* launcher) = nullptr;
  // Opens an address in the desktop's browser; false when the address was refused.
  bool (*openURL)(const CKTString& url) = nullptr;
  // A saved system's row or the connect dialog logged in: the main window starts its
  // controller pump thread.
  void (*startPumpThread)(const CKTString& systemId) = nullptr;
  // The command-line connect failed: the main window's run-state word becomes 0 and its
  // loop is woken, so the program ends.
  void (*endMainLoop)() = nullptr;
  // "New Scan" of the LiDAR page: the platform's scanner records a scan under the folder
  // address, file prefix and label; the viewer's main window answers 0 (no scanner).
  int (*handleAppLink)(const char* folderUrl, const char* filePrefix, const char* label) = nullptr;
};

void SetLauncherHooks(const LauncherHooks& hooks);
const LauncherHooks& GetLauncherHooks();

// The launcher's settings. The demo system's password is the maker's public demo account's;
// it lives here, not in the page that adds the demo system, so that a program can set it.
struct LauncherSettings {
  const char* demoPassword = "kdemo";
};

void SetLauncherSettings(const LauncherSettings& settings);
const LauncherSettings& GetLauncherSettings();
