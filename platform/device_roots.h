#pragma once
// Where the device facts are read: sysfs, the device folder and the mount table. Tests point
// them at a fake tree; the program keeps the system's own.
#include <string>

namespace platform {

struct DeviceRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
  std::string mountInfo = "/proc/self/mountinfo";
};

DeviceRoots GetDeviceRoots();
// Empty fields keep the system's folders.
void SetDeviceRoots(const DeviceRoots& roots);

}  // namespace platform
