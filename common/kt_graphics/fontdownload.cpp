// The TrueType download that every font server carries: one file at a time, requested
// with FontRequest and received as 8301 chunks on FontDownloadId.
#include <cstring>

#include "folder_ops.h"
#include "fontdownloadfile.h"
#include "fontserver.h"
#include "ktfile_path.h"
#include "ktmsg.h"
#include "ktreport.h"

// A non-null downloadFile_ is the mark of a running download, so it is set only once the file is
// open. The file comes before the request, so that the first chunk already has a place to go; if
// sending fails, CancelDownload removes it again.
bool CFontServer::BeginDownload(const char* name, const RequestSender& send) {
  LogInfo("Begin ttf download: %s", name != nullptr ? name : "");
  if (downloadFile_ != nullptr) {
    LogError("ERROR: Download in progress");
    return false;
  }
  if (!IsPlainFontFileName(name)) {
    LogError("ERROR: font file name refused, not a plain file name");
    return false;
  }
  bytesReceived_ = 0;
  fontPath_ = MakeFontFolderPath(name);
  auto* file = new CFontDownloadFile(fontPath_);
  if (!file->Open(CKTFile::kModeWrite, 0, 1, 0)) {
    LogError("ERROR: cannot create font file %s", fontPath_.GetNarrow());
    delete file;
    return false;
  }
  downloadFile_ = file;
  LogError("FontFile %s opened for download", fontPath_.GetNarrow());

  CKTMSG request(FontDownloadId, FontRequest, 0, 0);
  if (!request.WriteString(CKTString(name)) || !send || !send(&request)) {
    LogError("ERROR: font request could not be sent");
    CancelDownload();
    return false;
  }
  return true;
}

namespace {

// Far above any TrueType face; a larger announced total is refused before the disk fills.
constexpr uint64_t kMaxFontDownloadBytes = 64ull * 1024 * 1024;

}  // namespace

// Logs before cancelling. Afterwards downloadFile_ is null, so later chunks of the same download
// are turned away at the top of OnDownloadData.
void CFontServer::FailDownload(const char* why) {
  LogError("ERROR: font download of %s failed: %s", fontPath_.GetNarrow(), why);
  CancelDownload();
}

// Returns true for the chunk that completes the file. False means either that more is to come or
// that the chunk was refused, so it is not by itself a sign of failure.
bool CFontServer::OnDownloadData(CKTMSG* message) {
  if (downloadFile_ == nullptr || message == nullptr) return false;
  if (message->GetCode() != FileDataChunk) {
    LogError("FontServer: error, not file data message");
    return false;
  }
  if (message->GetId() != FontDownloadId) {
    LogError("FontServer: error, wrong sender id");
    return false;
  }
  const uint32_t total = message->ReadU32();
  const uint32_t length = message->ReadU32();
  if (message->HasError()) {
    LogError("ERROR: font data chunk too short for its header");
    return false;
  }
  // The length is the sender's claim and is compared with what really follows the two header
  // words, or the write would read past the message.
  const int64_t bodyLeft = int64_t(message->GetLength()) - message->GetCursor();
  if (int64_t(length) > bodyLeft) {
    LogError("ERROR: font data chunk of %u bytes holds only %lld", length,
             static_cast<long long>(bodyLeft));
    return false;
  }
  if (total > kMaxFontDownloadBytes) {
    FailDownload("the announced size is above 64 MiB");
    return false;
  }
  // With 600 of 1000 bytes received, a chunk of 400 completes the file and one of 500 ends the
  // download.
  if (bytesReceived_ + length > total) {
    FailDownload("a chunk runs past the announced size");
    return false;
  }
  // By now length is no larger than the total, and that is at most 64 MiB, so the cast to int
  // keeps its value.
  if (length > 0 && !downloadFile_->Write(message->GetReadPtr(), int(length))) {
    LogError("ERROR: cannot write font file %s", fontPath_.GetNarrow());
  }
  message->Skip(int(length));
  bytesReceived_ += length;
  LogInfo("ttf download %llu of %u bytes", static_cast<unsigned long long>(bytesReceived_), total);
  if (bytesReceived_ < total) return false;
  downloadFile_->Close();
  delete downloadFile_;
  downloadFile_ = nullptr;
  return true;
}

void CFontServer::CancelDownload() {
  if (downloadFile_ == nullptr) return;
  // Deleting the object closes the file, so the removal below works on a closed one.
  delete downloadFile_;
  downloadFile_ = nullptr;
  // A partial face must not be taken for a whole one later.
  platform::RemoveFile(PathToUtf8(fontPath_));
}

bool IsPlainFontFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

// The same rule for a string that may hold wide characters. A zero inside is refused because a
// narrow copy would end there, and 0x012F because its low byte alone is a slash.
bool IsPlainFontFileName(const CKTString& name) {
  const int length = name.GetLength();
  if (length == 0) return false;
  for (int i = 0; i < length; ++i) {
    const int character = name.GetAt(i);
    // A wide character past Latin-1 would be narrowed into something else.
    if (character == 0 || character == '/' || character == '\\' || character == ':' ||
        character > 255) {
      return false;
    }
  }
  if (length <= 2 && name.GetAt(0) == '.' && (length == 1 || name.GetAt(1) == '.')) return false;
  return true;
}
