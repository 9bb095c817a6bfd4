#pragma once
// The file a TrueType download is written to. Its name comes from the controller, so the
// file is never reached through a link: whatever sits at the path (an old download, a
// link, a hard link to another file) is removed and a new file is created in its place.
#include "ktfile.h"

class CFontDownloadFile : public CKTFile {
 public:
  explicit CFontDownloadFile(const CKTString& path);
  ~CFontDownloadFile() override;

  // Only the create mode (kModeWrite) is served.
  bool Open(int mode, int reserved = 0, int shareMode = 0, int reserved2 = 0) override;
  bool Write(const void* source, int count) override;
  void Close() override;
  bool IsOpen() override;

 private:
  platform::FileHandle handle_ = platform::kInvalidFileHandle;
};
