/*
 * Finds mounted removable media and reads files without following a final symbolic link. The
 * listing takes each mount's device number from mountinfo, resolves it in sysfs to a disk and
 * keeps the mount if that disk is flagged removable. Paths come back unescaped and with a trailing
 * slash. Both sources are located through GetDeviceRoots.
 */
#include "removable_media.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "device_roots.h"

namespace platform {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte (\377 is 255). \040 gives 4 * 8 =
    // 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool ReadFirstWord(const std::string& path, std::string* word) {
  std::ifstream in(path);
  if (!in) return false;
  in >> *word;
  return static_cast<bool>(in);
}

// The block device's disk is itself, or its parent folder when it is a partition.
bool IsRemovableBlock(const std::string& sysfs, const std::string& majorMinor) {
  // The entry is a symbolic link; only its resolved path has the disk as the partition's parent
  // folder.
  const std::string device = CanonicalPath(sysfs + "/dev/block/" + majorMinor);
  if (device.empty()) return false;
  std::string disk = device;
  struct stat info;
  if (stat((device + "/partition").c_str(), &info) == 0) {
    disk = device.substr(0, device.rfind('/'));
  }
  std::string removable;
  return ReadFirstWord(disk + "/removable", &removable) && removable == "1";
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

std::vector<std::string> ListRemovableMountRoots() {
  const DeviceRoots roots = GetDeviceRoots();
  std::vector<std::string> mounts;
  std::ifstream in(roots.mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    // id, parent id, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, mountPoint;
    if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint)) continue;
    // The number becomes part of a sysfs path, so a slash in it is refused.
    if (majorMinor.find(':') == std::string::npos || majorMinor.find('/') != std::string::npos) {
      continue;
    }
    if (!IsRemovableBlock(roots.sysfs, majorMinor)) continue;
    // Decoded only after the line is split, since an unescaped space would have cut the mount
    // point short.
    std::string point = UnescapeMountField(mountPoint);
    if (point.empty() || point.front() != '/') continue;
    if (point.back() != '/') point.push_back('/');
    mounts.push_back(point);
  }
  return mounts;
}

bool RegularFileExists(const std::string& path) {
  struct stat info;
  // lstat examines the link itself, so a symbolic link to a regular file answers false.
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

WholeFileRead ReadWholeFileNoFollow(const std::string& path, std::vector<uint8_t>* bytes,
                                    uint64_t limit) {
  bytes->clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type is checked
  // afterwards. A symbolic link as the last component fails with ELOOP and so counts as failed,
  // not missing.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? WholeFileRead::kMissing : WholeFileRead::kFailed;
  struct stat info;
  // Checks the opened descriptor, not the path, so the file examined is the one read. The limit is
  // tested before the buffer is sized; a file of exactly limit bytes passes.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > limit) {
    close(fd);
    return WholeFileRead::kFailed;
  }
  bytes->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero here means the file shrank after fstat; the short count then turns into a failure
    // below.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done != bytes->size()) {
    // A partial read is dropped, so callers find bytes empty on every failure.
    bytes->clear();
    return WholeFileRead::kFailed;
  }
  return WholeFileRead::kOk;
}

}  // namespace platform
