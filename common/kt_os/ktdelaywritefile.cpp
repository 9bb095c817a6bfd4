/*
 * Buffers writes in the memory file it derives from and puts them on disk in one step. Close and
 * the destructor commit non-empty content, and both commit methods lead to CommitContent, which
 * writes a temporary file and renames it over the target.
 */
#include "ktdelaywritefile.h"

#include <string>

#include "file_io.h"
#include "folder_ops.h"
#include "ktfile_path.h"
#include "ktreport.h"

CDelayWriteFile::CDelayWriteFile(const CKTString& path)
    : CMemoryFile(path, kBlockStep, static_cast<int>(kBlockStep), 0) {}

CDelayWriteFile::~CDelayWriteFile() {
  if (length_ != 0) Commit();
}

bool CDelayWriteFile::Open(int mode, int, int, int) {
  if (mode != kModeWrite) return false;
  position_ = 0;
  return true;
}

void CDelayWriteFile::Close() {
  // The result is dropped here; a caller that must know of a failure calls Commit itself first.
  if (length_ != 0) Commit();
  CKTFile::Close();
}

bool CDelayWriteFile::Commit() { return CommitContent(false); }

bool CDelayWriteFile::CommitEvenIfEmpty() { return CommitContent(true); }

bool CDelayWriteFile::CommitContent(bool evenIfEmpty) {
  const bool empty = length_ == 0 || data_ == nullptr;
  if ((empty && !evenIfEmpty) || length_ > capacity_) return false;
  std::string target = PathToUtf8(path_);
  if (target.empty()) return false;

  platform::FileStatus existing;
  bool exists = platform::GetPathStatus(target, true, &existing);
  if (exists && !existing.isRegular) {
    LogError("ERROR: %s is not a plain file; not replaced", target.c_str());
    return false;
  }
  // Replace the file a link points at, not the link.
  if (exists) {
    // Resolved before the temporary file is created, so that file lies beside the real target and
    // the rename stays within one folder.
    std::string resolved = platform::ResolvePath(target);
    if (!resolved.empty()) target = resolved;
  }

  // Commits killed part-way leave their temporary files behind; without this they pile up.
  platform::RemoveStaleTempFilesBeside(target);
  std::string tempPath;
  platform::FileHandle handle = platform::CreateTempFileBeside(
      target, permissions_ != 0 ? permissions_ : platform::kPrivateFilePermissions, &tempPath);
  if (handle == platform::kInvalidFileHandle) {
    LogError("ERROR: could not create a temporary file beside %s", target.c_str());
    return false;
  }
  const unsigned permissions = permissions_ != 0 ? permissions_ : existing.permissions;
  // existing.permissions is used only if the target exists; a new file without set permissions
  // skips this call. Syncing before the rename keeps a crash from leaving the new name on
  // unwritten data.
  bool ok = ((!exists && permissions_ == 0) || platform::SetFilePermissions(handle, permissions)) &&
            (empty || platform::WriteFile(handle, data_, length_)) && platform::SyncFile(handle);
  // CloseFile stands first so the handle is closed even after a failed write.
  ok = platform::CloseFile(handle) && ok;
  ok = ok && platform::ReplaceFileByRename(tempPath, target);
  if (!ok) {
    platform::RemoveFile(tempPath);
    LogError("ERROR: could not write %s; the old file is kept", target.c_str());
    return false;
  }
  ReleaseContent();
  return true;
}
