#pragma once
// Shared set-up of the viewer's tests: a private data folder, and SDL's offscreen driver
// when there is no display.
#include <cstdlib>
#include <string>

#include "app_data_folder.h"
#include "ktticks.h"
#include "shell_services.h"

namespace viewertest {

// A fresh folder for XDG_DATA_HOME, made once per test binary.
inline const std::string& PrivateDataHome() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kt_viewer_home_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

inline void UsePrivateEnvironment() {
  setenv("XDG_DATA_HOME", PrivateDataHome().c_str(), 1);
  if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 0);
}

// What every in-process viewer test does before it makes a window: the private
// environment, the timer frequency, the data folder, and `services` installed from this
// thread, the test's UI thread.
inline void PrepareViewerTest(ShellServices services = {}) {
  UsePrivateEnvironment();
  InitTimerFrequencyB();
  platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
  services.installerIsUIThread = true;
  InstallShellServices(services);
}

inline std::string ViewerDataFolder() {
  return PrivateDataHome() + "/Karv Home Systems/Karv Connect Pro";
}

}  // namespace viewertest
