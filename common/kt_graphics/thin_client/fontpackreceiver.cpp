/*
 * Checks each chunk's announced sizes against the message body and the total, then writes its
 * bytes at their offset in a file that stays open between chunks. The first accepted chunk creates
 * the file; reaching the total, CloseFile or destruction ends it.
 */
#include "fontpackreceiver.h"

#include <cstdint>

#include "fontdownloadfile.h"
#include "fontserver.h"
#include "ktfile.h"
#include "ktmsg.h"
#include "ktreport.h"

namespace {
// File positions are signed 32-bit in CKTFile.
constexpr int64_t kLargestPackEnd = INT32_MAX;
}  // namespace

CFontPackReceiver::~CFontPackReceiver() { CloseFile(); }

// Clearing the pointer makes a second call do nothing and lets the next accepted chunk start a new
// file.
void CFontPackReceiver::CloseFile() {
  if (packFile_ == nullptr) return;
  packFile_->Close();
  delete packFile_;
  packFile_ = nullptr;
}

CFontPackReceiver::Result CFontPackReceiver::OnChunk(CKTMSG* message) {
  if (message == nullptr) return kDropped;
  const uint32_t total = message->ReadU32();
  const uint32_t offset = message->ReadU32();
  const uint32_t length = message->ReadU32();
  if (message->HasError()) {
    LogError("ERROR: font pack chunk too short for its header");
    return kDropped;
  }
  const int64_t bodyLeft = int64_t(message->GetLength()) - message->GetCursor();
  // In 32 bits, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and pass the check against
  // the total.
  const int64_t end = int64_t(offset) + length;
  if (int64_t(length) > bodyLeft) {
    LogError("ERROR: font pack chunk of %u bytes holds only %lld", length,
             static_cast<long long>(bodyLeft));
    return kDropped;
  }
  if (end > int64_t(total) || end > kLargestPackEnd) {
    LogError("ERROR: font pack chunk at %u + %u runs past the total %u", offset, length, total);
    return kDropped;
  }
  if (packFile_ == nullptr) {
    // Never through a link planted in the folder: the old pack is replaced by a new file.
    packFile_ = new CFontDownloadFile(GetFontPackPath());
    if (!packFile_->Open(CKTFile::kModeWrite, 0, 1, 0)) {
      LogError("ERROR: cannot create the font pack file");
      delete packFile_;
      packFile_ = nullptr;
      return kDropped;
    }
  }
  if (packFile_->Seek(int32_t(offset), CKTFile::kSeekBegin) != offset ||
      (length > 0 && !packFile_->Write(message->GetReadPtr(), int(length)))) {
    LogError("ERROR: cannot write the font pack chunk at %u", offset);
  }
  message->Skip(int(length));
  // Nothing counts the bytes received: the chunk that ends at the total completes the pack, so it
  // must come last.
  if (end < int64_t(total)) return kStored;
  CloseFile();
  return kComplete;
}
