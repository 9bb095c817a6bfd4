#pragma once
// A file the controller's data is written to in the font folder (a TrueType download, the
// font pack, "font.config"). It is never reached through a link: whatever sits at the
// path (an old download, a link, a hard link to another file) is removed and a new file
// is created in its place, and only inside a folder of this user's own (created mode 0700).
#include "ktfile.h"

class CFontDownloadFile : public CKTFile {
 public:
  explicit CFontDownloadFile(const CKTString& path);
  ~CFontDownloadFile() override;

  // Only the create mode (kModeWrite) is served.
  bool Open(int mode, int reserved = 0, int shareMode = 0, int reserved2 = 0) override;
  bool Write(const void* source, int count) override;
  // The new position, or 0xFFFFFFFF on failure.
  uint32_t Seek(int32_t distance, int method) override;
  void Close() override;
  bool IsOpen() override;

 private:
  platform::FileHandle handle_ = platform::kInvalidFileHandle;
};
