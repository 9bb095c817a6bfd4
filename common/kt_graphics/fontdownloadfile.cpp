#include "fontdownloadfile.h"

#include "folder_ops.h"
#include "ktfile_path.h"

CFontDownloadFile::CFontDownloadFile(const CKTString& path) : CKTFile(path) {}

CFontDownloadFile::~CFontDownloadFile() { Close(); }

bool CFontDownloadFile::Open(int mode, int, int, int) {
  if (mode != kModeWrite || handle_ != platform::kInvalidFileHandle) return false;
  const std::string path = PathToUtf8(path_);
  // Removing first means a link at the path is dropped, never followed; the create is
  // exclusive and refuses links, so a link planted in between fails the open.
  platform::RemoveFile(path);
  handle_ = platform::CreateNewFile(path, platform::kDefaultFilePermissions);
  return handle_ != platform::kInvalidFileHandle;
}

bool CFontDownloadFile::Write(const void* source, int count) {
  if (handle_ == platform::kInvalidFileHandle || count < 0) return false;
  if (count == 0) return true;
  if (source == nullptr) return false;
  return platform::WriteFile(handle_, source, static_cast<size_t>(count));
}

void CFontDownloadFile::Close() {
  if (handle_ == platform::kInvalidFileHandle) return;
  platform::CloseFile(handle_);
  handle_ = platform::kInvalidFileHandle;
}

bool CFontDownloadFile::IsOpen() { return handle_ != platform::kInvalidFileHandle; }
