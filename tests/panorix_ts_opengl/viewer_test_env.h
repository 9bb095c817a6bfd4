#pragma once
// Shared set-up of the viewer's tests: a private data folder, and SDL's offscreen driver
// when there is no display.
#include <cstdlib>
#include <string>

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

inline std::string ViewerDataFolder() {
  return PrivateDataHome() + "/Karv Home Systems/Karv Connect Pro";
}

}  // namespace viewertest
