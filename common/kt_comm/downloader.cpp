/*
 * Fetches one file over the message session and stores it on disk. Download sends the request and
 * then loops over the session's Pump, while OnMessage sorts what arrives into the single-message
 * path or the chunk path. Both paths write through WriteFile and move m_state from kRunning to
 * kDone or kFailed, which is what the loop watches for. Chunks collect in one growing buffer that
 * reaches the disk when the announced total is in. The progress hook and the chunk handler restart
 * the stall clock in m_activityTick.
 */
#include "downloader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "folder_ops.h"
#include "ktfile.h"
#include "ktfile_path.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "session_codes.h"

namespace {

constexpr uint16_t kSingleFileCodes[] = {kCodeFileInOneMessage, kCodeFileInOneMessageB,
                                         kCodeFileInOneMessageC};
constexpr uint16_t kChunkCodes[] = {kCodeFileChunk, kCodeFileChunkB};
constexpr char kCannotWriteText[] = "ERROR: Cannot open file for writing";
constexpr char kUnexpectedText[] = "Unexpected message from system controller";
// The first room a chunked file gets; it doubles from there as the chunks come.
constexpr int64_t kFirstChunkRoom = 64 * 1024;

// N is deduced from the array, so the two code lists can differ in length without a separate
// count.
template <size_t N>
bool IsOneOf(uint16_t code, const uint16_t (&codes)[N]) {
  for (uint16_t candidate : codes) {
    if (candidate == code) return true;
  }
  return false;
}

// The bytes past the read cursor are the upper limit for any size the message announces about
// itself. The length is widened to 64 bits before the subtraction.
int64_t UnreadBytes(const CKTMSG& message) {
  return static_cast<int64_t>(message.GetLength()) - message.GetCursor();
}

}  // namespace

CFileDownloader::CFileDownloader(CDownloadTracker* tracker, const CKTString& targetPath)
    : m_targetPath(targetPath), m_tracker(tracker), m_activityTick(GetTickCount()) {
  if (CKTServer* server = GetGlobalServer()) server->AddSink(this);
}

CFileDownloader::~CFileDownloader() { Unregister(); }

void CFileDownloader::Unregister() {
  if (CKTServer* server = GetGlobalServer()) server->RemoveSink(this);
}

bool CFileDownloader::Download(CKTMSG* request) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr || request == nullptr || !server->Send(request)) return false;
  m_activityTick = GetTickCount();
  for (;;) {
    // The result comes from m_state alone, so a cancel that arrives just as the file completes
    // still returns true.
    if (m_state != kRunning || (m_tracker != nullptr && m_tracker->IsCancelled())) {
      return m_state == kDone;
    }
    if (ElapsedMs(m_activityTick) > kStallLimitMs) {
      LogInfo("WARN: file download stalled, giving up");
      return false;
    }
    if (server->Pump(kPumpWaitMs) == CKTServer::kPumpLinkDown) {
      Unregister();
      return false;
    }
  }
}

void CFileDownloader::OnMessage(CKTMSG* message) {
  if (message == nullptr || message->GetId() != GetSinkId() ||
      message->GetId() == CKTServer::kBroadcastSinkId) {
    return;
  }
  // A downloader serves one file; anything after the decisive message is stale.
  if (m_state != kRunning) return;
  message->Rewind();
  const uint16_t code = message->GetCode();
  if (IsOneOf(code, kSingleFileCodes)) {
    HandleSingleFile(message);
  } else if (IsOneOf(code, kChunkCodes)) {
    HandleChunk(message);
  } else {
    Fail(kUnexpectedText);
  }
}

void CFileDownloader::OnReceiveProgress(int code, int, int bytesDone, int bytesTotal) {
  // The range test must come before the cast: 73667 cut to 16 bits is 8131, which would pass for a
  // single-file code.
  if (code < 0 || code > 0xFFFF || !IsOneOf(static_cast<uint16_t>(code), kSingleFileCodes)) {
    return;
  }
  if (m_tracker != nullptr) m_tracker->OnProgress(bytesDone, bytesTotal);
  m_activityTick = GetTickCount();
}

void CFileDownloader::HandleSingleFile(CKTMSG* message) {
  int32_t size = 0;
  if (!message->ReadI32(size)) {
    LogError("ERROR: file message %d too short for its size field", message->GetCode());
    Fail(nullptr);
    return;
  }
  // The announced size is held against the bytes present before GetReadPtr is used, so WriteFile
  // gets no count that runs past the message. A size of 0 passes and gives an empty file.
  if (size < 0 || size > UnreadBytes(*message)) {
    LogError("ERROR: file message %d announces %d bytes but carries %d", message->GetCode(),
             size, static_cast<int>(UnreadBytes(*message)));
    Fail(nullptr);
    return;
  }
  if (!WriteFile(message->GetReadPtr(), size)) return;
  m_state = kDone;
}

// Chunks are appended in the order they arrive, since no offset is read from them. The first one
// fixes the total for the rest of the download.
void CFileDownloader::HandleChunk(CKTMSG* message) {
  m_activityTick = GetTickCount();
  int32_t total = 0;
  int32_t chunkSize = 0;
  if (!message->ReadI32(total) || !message->ReadI32(chunkSize)) {
    LogError("ERROR: file chunk %d too short for its size fields", message->GetCode());
    Fail(nullptr);
    return;
  }
  if (!m_chunked) {
    if (total < 0 || total > kMaxChunkedTotal) {
      LogError("ERROR: file chunk announces an impossible total of %d bytes", total);
      Fail(nullptr);
      return;
    }
    m_chunked = true;
    m_total = total;
  } else if (total != m_total) {
    LogError("ERROR: file chunk announces a total of %d after %d; keeping the first", total,
             m_total);
  }
  if (chunkSize < 0 || chunkSize > UnreadBytes(*message)) {
    LogError("ERROR: file chunk of %d bytes carries only %d", chunkSize,
             static_cast<int>(UnreadBytes(*message)));
    Fail(nullptr);
    return;
  }
  // The sum is made in 64 bits because chunkSize is still unproven against the total: 200,000,000
  // received plus 2,000,000,000 would overflow an int32_t. Once this test passes, the 32-bit sums
  // below stay within m_total.
  if (static_cast<int64_t>(m_received) + chunkSize > m_total) {
    LogError("ERROR: file chunk of %d bytes runs past the total of %d (%d received)", chunkSize,
             m_total, m_received);
    Fail(nullptr);
    return;
  }
  if (!GrowChunkBuffer(m_received + chunkSize)) {
    LogError("ERROR: no memory for a file of %d bytes", m_total);
    Fail(nullptr);
    return;
  }
  if (m_tracker != nullptr) m_tracker->OnProgress(m_received, m_total);
  // An empty chunk can come while the buffer is still null, and memcpy must not be given a null
  // pointer even for zero bytes.
  if (chunkSize > 0) {
    std::memcpy(m_chunkBuffer.get() + m_received, message->GetReadPtr(),
                static_cast<size_t>(chunkSize));
  }
  m_received += chunkSize;
  if (m_received >= m_total) FinishChunkedFile();
}

bool CFileDownloader::GrowChunkBuffer(int32_t needed) {
  if (needed <= m_chunkCapacity) return true;
  // The announced total is the controller's word alone: the room grows with the bytes that
  // came, doubling so that the copies stay linear in the file's size.
  int64_t capacity = std::max<int64_t>(int64_t{m_chunkCapacity} * 2, kFirstChunkRoom);
  // With a total of 200,000, a first chunk of 1,000 gets 65,536 bytes of room. Needing 70,000
  // doubles that to 131,072, and needing 140,000 gives 262,144, cut to 200,000. A chunk larger
  // than the doubled room gets exactly what it needs.
  capacity = std::min<int64_t>(std::max<int64_t>(capacity, needed), m_total);
  std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[static_cast<size_t>(capacity)]);
  if (!grown) return false;
  if (m_received > 0) std::memcpy(grown.get(), m_chunkBuffer.get(), static_cast<size_t>(m_received));
  m_chunkBuffer = std::move(grown);
  m_chunkCapacity = static_cast<int32_t>(capacity);
  return true;
}

// The file is reopened and measured because the write calls succeeding is not taken as proof of
// its size. If it cannot be reopened, sizeOnDisk stays 0 and the mismatch branch removes it.
void CFileDownloader::FinishChunkedFile() {
  if (!WriteFile(m_chunkBuffer.get(), m_total)) return;
  CKTFile check(m_targetPath);
  uint32_t sizeOnDisk = 0;
  if (check.Open(CKTFile::kModeRead, 0, 1, 0)) {
    sizeOnDisk = check.GetSize();
    check.Close();
  }
  if (m_total > 0 && sizeOnDisk == static_cast<uint32_t>(m_total)) {
    m_state = kDone;
    return;
  }
  LogError("ERROR: downloaded file has %u bytes, expected %d; deleted", sizeOnDisk, m_total);
  platform::RemoveFile(PathToUtf8(m_targetPath));
  m_state = kFailed;
}

bool CFileDownloader::WriteFile(const unsigned char* bytes, int count) {
  CKTFile file(m_targetPath);
  if (!file.Open(CKTFile::kModeWrite, 0, 1, 0)) {
    Fail(kCannotWriteText);
    return false;
  }
  // Flush is part of the test so that an error in buffered data shows up before success is
  // reported. The file is closed before the branch below removes it.
  const bool written = (count == 0 || file.Write(bytes, count)) && file.Flush();
  file.Close();
  if (!written) {
    // A half-written file must not pass for the real one.
    LogError("ERROR: could not write the downloaded file");
    platform::RemoveFile(PathToUtf8(m_targetPath));
    Fail(nullptr);
    return false;
  }
  return true;
}

// A null text marks the failure without calling the tracker; the callers that pass null have
// logged the reason themselves.
void CFileDownloader::Fail(const char* trackerText) {
  if (trackerText != nullptr && m_tracker != nullptr) m_tracker->OnError(CKTString(trackerText));
  m_state = kFailed;
}
