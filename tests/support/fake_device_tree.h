#pragma once
// Fake device trees for the serial and removable-drive tests: a sysfs folder with tty and
// block entries, a mount table, and a socat pty pair that stands in for a serial cable.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_roots.h"
#include "test_support.h"

extern char** environ;

namespace devicetest {

inline void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

inline void WriteText(const std::string& path, const std::string& text) {
  MakeFolders(path.substr(0, path.rfind('/')));
  std::ofstream(path) << text;
}

inline void Link(const std::string& target, const std::string& at) {
  MakeFolders(at.substr(0, at.rfind('/')));
  (void)!symlink(target.c_str(), at.c_str());
}

// A sysfs tree below <temp>/sys; the roots point at it for the fixture's life.
class FakeSysfs {
 public:
  FakeSysfs() : sysfs_(temp_.Path() + "/sys") {
    MakeFolders(sysfs_ + "/class/tty");
    platform::DeviceRoots roots;
    roots.sysfs = sysfs_;
    roots.mountInfo = temp_.Path() + "/mountinfo";
    platform::SetDeviceRoots(roots);
  }
  ~FakeSysfs() { platform::SetDeviceRoots(platform::DeviceRoots()); }
  const std::string& Sysfs() const { return sysfs_; }
  std::string Temp() const { return temp_.Path(); }

  // A tty below `devicePath` (relative to devices/); empty `devName` writes no DEVNAME,
  // empty driver binds none; `product` goes into the folder `productFolder` above it.
  void AddTty(const std::string& name, const std::string& devicePath, const std::string& devName,
              const std::string& driver, const std::string& productFolder = "",
              const std::string& product = "", const std::string& type = "") {
    const std::string device = sysfs_ + "/devices/" + devicePath;
    const std::string ttyFolder = device + "/tty/" + name;
    WriteText(ttyFolder + "/uevent", devName.empty() ? "MAJOR=188\n"
                                                     : "MAJOR=188\nDEVNAME=" + devName + "\n");
    if (!type.empty()) WriteText(ttyFolder + "/type", type + "\n");
    Link(device, ttyFolder + "/device");
    if (!driver.empty()) {
      MakeFolders(sysfs_ + "/bus/drivers/" + driver);
      Link(sysfs_ + "/bus/drivers/" + driver, device + "/driver");
    }
    if (!productFolder.empty()) WriteText(sysfs_ + "/devices/" + productFolder + "/product", product + "\n");
    Link(ttyFolder, sysfs_ + "/class/tty/" + name);
  }

  // A block device; `partitionOf` names its disk's folder when it is a partition.
  void AddBlock(const std::string& majorMinor, const std::string& diskFolder,
                const std::string& partition, bool removable) {
    const std::string disk = sysfs_ + "/devices/" + diskFolder;
    WriteText(disk + "/removable", removable ? "1\n" : "0\n");
    std::string device = disk;
    if (!partition.empty()) {
      device = disk + "/" + partition;
      WriteText(device + "/partition", "1\n");
    }
    Link(device, sysfs_ + "/dev/block/" + majorMinor);
  }

  void WriteMountInfo(const std::string& text) { WriteText(temp_.Path() + "/mountinfo", text); }

 private:
  kttest::TempDir temp_;
  std::string sysfs_;
};

// socat's pty pair: what one end writes the other reads. `a` and `b` are the /dev/pts paths.
class PtyPair {
 public:
  explicit PtyPair(const std::string& folder) {
    MakeFolders(folder);
    linkA_ = folder + "/ptyA";
    linkB_ = folder + "/ptyB";
    const std::string first = "pty,raw,echo=0,link=" + linkA_;
    const std::string second = "pty,raw,echo=0,link=" + linkB_;
    std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>(first.c_str()),
                               const_cast<char*>(second.c_str()), nullptr};
    if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      error = "socat could not be started: install the Debian package socat";
      return;
    }
    for (int i = 0; i < 100 && (a.empty() || b.empty()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      a = Resolve(linkA_);
      b = Resolve(linkB_);
    }
    if (a.empty() || b.empty()) error = "socat made no pty pair (package socat)";
  }
  ~PtyPair() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool Ok() const { return error.empty(); }
  // "pts/N" of a path "/dev/pts/N".
  static std::string DevName(const std::string& path) { return path.substr(5); }
  std::string LinkA() const { return linkA_; }

  std::string a;
  std::string b;
  std::string error;

 private:
  static std::string Resolve(const std::string& link) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
  }
  pid_t pid_ = -1;
  std::string linkA_;
  std::string linkB_;
};

}  // namespace devicetest
