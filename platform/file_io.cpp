#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Larger single transfers are split so that every count fits the system call's result.
constexpr size_t kMaxTransfer = size_t{1} << 30;

void FillStatus(const struct stat& info, FileStatus* status) {
  status->size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  status->modifySeconds = info.st_mtim.tv_sec;
  status->accessSeconds = info.st_atim.tv_sec;
  status->creationSeconds = info.st_ctim.tv_sec;
  status->permissions = info.st_mode & 07777;
  status->isDirectory = S_ISDIR(info.st_mode);
  status->isRegular = S_ISREG(info.st_mode);
  status->isSymbolicLink = S_ISLNK(info.st_mode);
}

// The change time stands in for the birth time when the file system keeps none.
void FillBirthTime(int directoryFd, const char* path, int flags, FileStatus* status) {
  struct statx extended;
  if (statx(directoryFd, path, flags, STATX_BTIME, &extended) == 0 &&
      (extended.stx_mask & STATX_BTIME) != 0) {
    status->creationSeconds = extended.stx_btime.tv_sec;
  }
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileHandle OpenFile(const std::string& path, FileAccess access, unsigned createPermissions) {
  // Non-blocking and without a controlling terminal: a FIFO or device put in a file's place
  // would otherwise hold the open (a FIFO until a peer opens its other end).
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (access) {
    case FileAccess::kReadExisting: flags |= O_RDONLY; break;
    case FileAccess::kCreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileAccess::kOpenOrCreate: flags |= O_WRONLY | O_CREAT; break;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, static_cast<mode_t>(createPermissions & 07777));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO without a reader (or a socket) refuses with ENXIO, a folder a writer with EISDIR.
    if (errno == ENXIO || errno == EISDIR) errno = kNotRegularFileError;
    return kInvalidFileHandle;
  }
  // Only regular files are files to the callers (a folder opens for reading on POSIX).
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = kNotRegularFileError;
    return kInvalidFileHandle;
  }
  const int statusFlags = fcntl(fd, F_GETFL);
  if (statusFlags >= 0) fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
  return fd;
}

bool IsRegularFileOrMissing(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

std::string OpenFailureText(int error) {
  if (error == kNotRegularFileError) return "not a regular file";
  return std::strerror(error);
}

FileHandle CreateNewFile(const std::string& path, unsigned permissions) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
              static_cast<mode_t>(permissions & 07777));
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidFileHandle : fd;
}

bool CloseFile(FileHandle handle) {
  if (handle < 0) return false;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  return close(handle) == 0 || errno == EINTR;
}

bool ReadFile(FileHandle handle, void* destination, size_t count, size_t* bytesRead) {
  size_t total = 0;
  auto* bytes = static_cast<unsigned char*>(destination);
  bool ok = handle >= 0;
  while (ok && total < count) {
    size_t piece = count - total < kMaxTransfer ? count - total : kMaxTransfer;
    ssize_t got = read(handle, bytes + total, piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      total += static_cast<size_t>(got);
    }
  }
  if (bytesRead != nullptr) *bytesRead = total;
  return ok;
}

bool WriteFile(FileHandle handle, const void* source, size_t count) {
  if (handle < 0) return false;
  size_t total = 0;
  const auto* bytes = static_cast<const unsigned char*>(source);
  while (total < count) {
    size_t piece = count - total < kMaxTransfer ? count - total : kMaxTransfer;
    ssize_t written = write(handle, bytes + total, piece);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    total += static_cast<size_t>(written);
  }
  return true;
}

int64_t SeekFile(FileHandle handle, int64_t distance, SeekOrigin origin) {
  if (handle < 0) return -1;
  int whence = origin == SeekOrigin::kBegin ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR : SEEK_END;
  off_t result = lseek(handle, static_cast<off_t>(distance), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

bool TruncateFile(FileHandle handle, uint64_t size) {
  if (handle < 0 || size > static_cast<uint64_t>(INT64_MAX)) return false;
  int result;
  do {
    result = ftruncate(handle, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool SyncFile(FileHandle handle) {
  if (handle < 0) return false;
  int result;
  do {
    result = fsync(handle);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool SetFilePermissions(FileHandle handle, unsigned permissions) {
  return handle >= 0 && fchmod(handle, static_cast<mode_t>(permissions & 07777)) == 0;
}

bool GetFileStatus(FileHandle handle, FileStatus* status) {
  struct stat info;
  if (handle < 0 || status == nullptr || fstat(handle, &info) != 0) return false;
  FillStatus(info, status);
  FillBirthTime(handle, "", AT_EMPTY_PATH, status);
  return true;
}

bool GetPathStatus(const std::string& path, bool followLinks, FileStatus* status) {
  struct stat info;
  if (status == nullptr) return false;
  int result = followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
  if (result != 0) return false;
  FillStatus(info, status);
  FillBirthTime(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW, status);
  return true;
}

FileHandle CreateTempFileBeside(const std::string& target, unsigned permissions,
                                std::string* tempPath) {
  static std::atomic<unsigned> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()),
                  sequence.fetch_add(1));
    std::string candidate = target + suffix;
    FileHandle handle = CreateNewFile(candidate, permissions);
    if (handle != kInvalidFileHandle) {
      if (tempPath != nullptr) *tempPath = candidate;
      return handle;
    }
    if (errno != EEXIST) break;
  }
  return kInvalidFileHandle;
}

std::string ResolvePath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string result = resolved;
  std::free(resolved);
  return result;
}

bool ReplaceFileByRename(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return false;
  int folder = open(ParentFolder(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    // The rename has happened; a folder that cannot be synced does not undo it.
    fsync(folder);
    close(folder);
  }
  return true;
}

}  // namespace platform
