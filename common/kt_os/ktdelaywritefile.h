#pragma once
// CDelayWriteFile: collects its content in memory and writes the named file only when
// it is closed, so the target stays untouched (and whole) until then.
#include "ktmemoryfile.h"

class CDelayWriteFile : public CMemoryFile {
 public:
  static constexpr uint32_t kBlockStep = 32000;

  explicit CDelayWriteFile(const CKTString& path);
  ~CDelayWriteFile() override;

  // Only mode 2 (write) is accepted.
  bool Open(int mode, int reserved = 0, int shareMode = 0, int reserved2 = 0) override;
  void Close() override;

  // Replaces the target by the content: a temporary file beside it (with the target's
  // permissions) is written, synced and renamed over it, so a failure keeps the old file.
  // On success the memory block is released.
  bool Commit();
  // Commit, also of empty content (a list that became empty must still replace the file).
  bool CommitEvenIfEmpty();
  // Files holding secrets: the written file gets exactly these permissions (umask aside),
  // whatever the file it replaces had. 0 keeps the old file's, or owner-only for a new one
  // (every user of this class writes into the data folder).
  void SetPermissions(unsigned permissions) { permissions_ = permissions; }

 private:
  bool CommitContent(bool evenIfEmpty);

  unsigned permissions_ = 0;
};
