// Clean-up of the temporary files a killed commit leaves beside its target.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_io.h"

namespace platform {

namespace {

// "<target name>.<pid>.<sequence>.tmp": the pid, or 0 when the name is not of that form.
long TempFileOwner(const std::string& name, const std::string& targetName) {
  // Kept strict because a match can lead to deletion. For target "a.txt", "a.txt.123.4.tmp" gives
  // 123, while "a.txt.123.tmp" lacks the sequence and gives 0.
  if (name.size() <= targetName.size() + 1 || name.compare(0, targetName.size(), targetName) != 0 ||
      name[targetName.size()] != '.') {
    return 0;
  }
  const std::string rest = name.substr(targetName.size() + 1);
  const size_t dot = rest.find('.');
  if (dot == std::string::npos || dot == 0) return 0;
  const std::string pidText = rest.substr(0, dot);
  const std::string tail = rest.substr(dot + 1);
  // Five characters are the least possible: one digit and ".tmp".
  if (tail.size() < 5 || tail.compare(tail.size() - 4, 4, ".tmp") != 0) return 0;
  const std::string sequence = tail.substr(0, tail.size() - 4);
  // At most 9 digits keep the pid within 32 bits, so the cast in ProcessRuns cannot change it.
  if (sequence.empty() || sequence.find_first_not_of("0123456789") != std::string::npos ||
      pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::strtol(pidText.c_str(), nullptr, 10);
}

bool ProcessRuns(long pid) {
  // Signal 0 only checks that the process exists. Errors other than ESRCH count as running, so a
  // doubtful file is kept.
  if (pid == static_cast<long>(getpid())) return true;
  // EPERM: it runs under another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

int RemoveStaleTempFilesBeside(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : target.substr(0, slash));
  const std::string targetName = slash == std::string::npos ? target : target.substr(slash + 1);
  if (targetName.empty()) return 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  // Collected first and unlinked after closedir, so the folder does not change while it is being
  // read.
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const long pid = TempFileOwner(name, targetName);
    if (pid > 0 && !ProcessRuns(pid)) stale.push_back(folder + "/" + name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& path : stale) {
    // A file that cannot be removed is left out of the count and the others are still tried.
    if (unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace platform
