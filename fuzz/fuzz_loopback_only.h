#pragma once
// A target that runs a whole program window keeps it on this machine: the data and cache
// folders are the scratch folder, no program is found on PATH (no browser, no dialog), the
// launcher's probes and the relay host stay on loopback, and no window opens.
#include <cstdlib>
#include <string>

#include "app_data_folder.h"
#include "folder_ops.h"
#include "ktticks.h"
#include "route_finder.h"
#include "serverpool.h"

namespace fuzzsupport {

inline void KeepToLoopback(const std::string& scratch) {
  setenv("XDG_DATA_HOME", scratch.c_str(), 1);
  setenv("XDG_CACHE_HOME", scratch.c_str(), 1);
  setenv("PATH", scratch.c_str(), 1);
  setenv("KT_LAN_PROBE", "127.0.0.1:9", 1);
  setenv("KT_RELAY_HOST", "127.0.0.9", 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  unsetenv("DISPLAY");
  Route_SetLocalProbeTarget(0x0100007F, 9);
  STUN_SetBuiltInHost("127.0.0.9");
  InitTimerFrequencyB();
  platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
}

}  // namespace fuzzsupport
