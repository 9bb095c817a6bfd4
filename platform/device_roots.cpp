#include "device_roots.h"

#include <mutex>

namespace platform {
namespace {
std::mutex g_rootsLock;
DeviceRoots g_roots;
}  // namespace

DeviceRoots GetDeviceRoots() {
  std::lock_guard<std::mutex> hold(g_rootsLock);
  return g_roots;
}

void SetDeviceRoots(const DeviceRoots& roots) {
  const DeviceRoots system;
  std::lock_guard<std::mutex> hold(g_rootsLock);
  g_roots.sysfs = roots.sysfs.empty() ? system.sysfs : roots.sysfs;
  g_roots.dev = roots.dev.empty() ? system.dev : roots.dev;
  g_roots.mountInfo = roots.mountInfo.empty() ? system.mountInfo : roots.mountInfo;
}

}  // namespace platform
