#pragma once
// Files on UTF-8 paths: the descriptor-level calls that the buffered file classes sit on.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using FileHandle = int;
constexpr FileHandle kInvalidFileHandle = -1;

enum class FileAccess {
  kReadExisting,    // read only; the file must exist
  kCreateTruncate,  // write only; created or emptied
  kOpenOrCreate,    // write only; created when missing, content kept
};

enum class SeekOrigin { kBegin = 0, kCurrent = 1, kEnd = 2 };

// Permission bits for files that a create makes (the umask still applies to the first).
constexpr unsigned kDefaultFilePermissions = 0666;
// Files holding secrets (passwords, keys) are readable by their owner only.
constexpr unsigned kPrivateFilePermissions = 0600;

struct FileStatus {
  uint64_t size = 0;
  int64_t modifySeconds = 0;    // seconds since 1970 UTC
  int64_t creationSeconds = 0;  // birth time where the file system keeps one, else change time
  int64_t accessSeconds = 0;
  unsigned permissions = 0;     // the low 12 mode bits
  bool isDirectory = false;
  bool isRegular = false;
  bool isSymbolicLink = false;
};

// The errno of an open whose path names no regular file (a folder, FIFO, device or socket).
constexpr int kNotRegularFileError = ENODEV;

// Opens regular files only, and never waits: a FIFO, device, socket or folder at the path
// fails at once with errno kNotRegularFileError.
FileHandle OpenFile(const std::string& path, FileAccess access,
                    unsigned createPermissions = kDefaultFilePermissions);
// True for a regular file (links followed) or a path that names nothing.
bool IsRegularFileOrMissing(const std::string& path);
// The reason of a failed open for a log line ("not a regular file", or the system's text).
std::string OpenFailureText(int error);
// Creates a new file that must not exist yet (never follows a link at the path).
FileHandle CreateNewFile(const std::string& path, unsigned permissions);
bool CloseFile(FileHandle handle);

// Reads until `count` bytes arrived or the file ended; *bytesRead says how many came.
// False on an error of the system call (bytes read before it are still counted).
bool ReadFile(FileHandle handle, void* destination, size_t count, size_t* bytesRead);
// Writes every byte, completing partial writes; false when any could not be written.
bool WriteFile(FileHandle handle, const void* source, size_t count);
// The new position from the beginning, or -1 on failure (the position is then unchanged).
int64_t SeekFile(FileHandle handle, int64_t distance, SeekOrigin origin);
// Cuts the file (or extends it with zeros) to `size` bytes; the position is unchanged.
bool TruncateFile(FileHandle handle, uint64_t size);
// Pushes the file's data to the storage device.
bool SyncFile(FileHandle handle);
bool SetFilePermissions(FileHandle handle, unsigned permissions);

bool GetFileStatus(FileHandle handle, FileStatus* status);
// `followLinks` false describes a symbolic link itself.
bool GetPathStatus(const std::string& path, bool followLinks, FileStatus* status);

// Creates a new, empty file in the folder of `target` with a name of its own and the
// given permissions (the umask applies); *tempPath gets its path.
FileHandle CreateTempFileBeside(const std::string& target, unsigned permissions,
                                std::string* tempPath);
// Removes the temporary files that CreateTempFileBeside made for `target` in processes
// that no longer run (a commit killed mid-way); those of live processes stay. Answers
// how many were removed.
int RemoveStaleTempFilesBeside(const std::string& target);
// The path with every symbolic link resolved; empty when it cannot be resolved.
std::string ResolvePath(const std::string& path);

// Replaces `to` by `from` in one step (both in the same file system), then syncs the
// folder that holds `to` so that the new name survives a power loss.
bool ReplaceFileByRename(const std::string& from, const std::string& to);

}  // namespace platform
