#pragma once
// Shared set-up of the viewer's tests: a private data folder, and SDL's offscreen driver
// when there is no display.
#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "app_data_folder.h"
#include "ktticks.h"
#include "route_finder.h"
#include "serverpool.h"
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

// The environment of a program started headless (ViewerProcess): the private data folder,
// SDL's offscreen driver, no X display, one rasteriser thread.
inline std::map<std::string, std::string> HeadlessProcessEnv() {
  return {{"XDG_DATA_HOME", PrivateDataHome()},
          {"SDL_VIDEODRIVER", "offscreen"},
          {"DISPLAY", ""},
          {"LP_NUM_THREADS", "1"}};
}

// HeadlessProcessEnv on llvmpipe: the readiness check (HasGLThreads) looks for its threads,
// whatever rasteriser the run tests.
inline std::map<std::string, std::string> HeadlessLlvmpipeEnv() {
  std::map<std::string, std::string> env = HeadlessProcessEnv();
  env["GALLIUM_DRIVER"] = "llvmpipe";
  return env;
}

// True once the process runs a GL rasteriser thread (its context exists).
inline bool HasGLThreads(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    std::ifstream comm(folder + "/" + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("llvmpipe", 0) == 0) found = true;
  }
  closedir(dir);
  return found;
}

inline void UsePrivateEnvironment() {
  setenv("XDG_DATA_HOME", PrivateDataHome().c_str(), 1);
  // The launcher's discovery stays on loopback: LAN probes to a port nobody answers, the
  // built-in relays on a loopback host (in this process and in viewers it starts).
  setenv("KT_LAN_PROBE", "127.0.0.1:9", 0);
  setenv("KT_RELAY_HOST", "127.0.0.9", 0);
  Route_SetLocalProbeTarget(0x0100007F, 9);
  STUN_SetBuiltInHost("127.0.0.9");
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
