/*
 * Writes a new file that belongs to the current user, behind the usual CKTFile interface. Open
 * checks the folder, drops whatever stood at the path and creates the file afresh; Write, Seek and
 * Close then work on the handle it stored. An invalid handle means closed, and the operations test
 * for it first.
 */
#include "fontdownloadfile.h"

#include <string>

#include "app_data_folder.h"
#include "folder_ops.h"
#include "ktfile_path.h"
#include "ktreport.h"

CFontDownloadFile::CFontDownloadFile(const CKTString& path) : CKTFile(path) {}

// Close has to be called here, since a base destructor can no longer reach this class's version.
CFontDownloadFile::~CFontDownloadFile() { Close(); }

bool CFontDownloadFile::Open(int mode, int, int, int) {
  if (mode != kModeWrite || handle_ != platform::kInvalidFileHandle) return false;
  const std::string path = PathToUtf8(path_);
  const size_t slash = path.rfind('/');
  // "fonts/a.ttf" gives "fonts", a bare name gives ".", and "/a.ttf" keeps its slash and gives
  // "/".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash > 0 ? slash : 1);
  if (!platform::EnsureOwnFolder(folder)) {
    LogError("ERROR: %s is not a folder of this user's own, nothing written there", folder.c_str());
    return false;
  }
  // Removing first means a link at the path is dropped, never followed; the create is
  // exclusive and refuses links, so a link planted in between fails the open.
  platform::RemoveFile(path);
  handle_ = platform::CreateNewFile(path, platform::kPrivateFilePermissions);
  return handle_ != platform::kInvalidFileHandle;
}

bool CFontDownloadFile::Write(const void* source, int count) {
  if (handle_ == platform::kInvalidFileHandle || count < 0) return false;
  if (count == 0) return true;
  if (source == nullptr) return false;
  return platform::WriteFile(handle_, source, static_cast<size_t>(count));
}

uint32_t CFontDownloadFile::Seek(int32_t distance, int method) {
  if (handle_ == platform::kInvalidFileHandle) return 0xFFFFFFFFu;
  const platform::SeekOrigin origin = method == kSeekCurrent ? platform::SeekOrigin::kCurrent
                                      : method == kSeekEnd   ? platform::SeekOrigin::kEnd
                                                             : platform::SeekOrigin::kBegin;
  const int64_t position = platform::SeekFile(handle_, distance, origin);
  // 0xFFFFFFFF is the failure value, so the highest position that can be reported is 0xFFFFFFFE.
  return position < 0 || position > 0xFFFFFFFE ? 0xFFFFFFFFu : static_cast<uint32_t>(position);
}

void CFontDownloadFile::Close() {
  if (handle_ == platform::kInvalidFileHandle) return;
  platform::CloseFile(handle_);
  // Resetting the handle makes a second Close harmless and lets Open be used again.
  handle_ = platform::kInvalidFileHandle;
}

bool CFontDownloadFile::IsOpen() { return handle_ != platform::kInvalidFileHandle; }
