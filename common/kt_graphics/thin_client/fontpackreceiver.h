#pragma once
// Writes the bitmap font pack "PANORIX.FONT" from FontPackChunk messages: u32 total,
// u32 offset, u32 chunk length, chunk bytes. Each chunk goes to its offset.
#include <cstdint>

class CKTFile;
class CKTMSG;

class CFontPackReceiver {
 public:
  enum Result { kDropped, kStored, kComplete };

  CFontPackReceiver() = default;
  ~CFontPackReceiver();
  CFontPackReceiver(const CFontPackReceiver&) = delete;
  CFontPackReceiver& operator=(const CFontPackReceiver&) = delete;

  // kComplete when the chunk reaching the total was written and the file closed.
  Result OnChunk(CKTMSG* message);
  bool IsReceiving() const { return packFile_ != nullptr; }
  // Closes and forgets a file being received (a link change drops a half-received pack).
  void CloseFile();

 private:

  CKTFile* packFile_ = nullptr;
};
