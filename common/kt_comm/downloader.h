#pragma once
// CFileDownloader: receives one file from the controller over the message session,
// in one message (8131, 8132, 8149) or in chunks (8301, 8333), and writes it to a
// local path. Progress, errors and cancellation go through a CDownloadTracker.

#include <cstdint>
#include <memory>

#include "ktstring.h"
#include "socketsink.h"

class CKTMSG;

class CDownloadTracker {
 public:
  virtual ~CDownloadTracker() = default;
  virtual void OnProgress(int bytesDone, int bytesTotal) {}
  virtual void OnError(CKTString text) {}
  virtual bool IsCancelled() { return false; }
};

class CFileDownloader : public CSocketSink {
 public:
  enum { kRunning = 0, kFailed = 1, kDone = 2 };

  // Without a file message or a chunk for this long the download is given up.
  static constexpr uint32_t kStallLimitMs = 45000;
  static constexpr int kPumpWaitMs = 100;
  // Largest chunked file assembled in memory.
  static constexpr int kMaxChunkedTotal = 256 * 1024 * 1024;

  // Registers with the global session; `tracker` may be null and is not owned.
  CFileDownloader(CDownloadTracker* tracker, const CKTString& targetPath);
  ~CFileDownloader() override;

  // Sends the request (whose header the caller has addressed to this downloader's
  // sink id) and pumps the session until the file is written, fails, is cancelled or
  // stalls. True only when the whole file was written.
  bool Download(CKTMSG* request);

  void OnMessage(CKTMSG* message) override;
  // Progress of a single-message file while it is still arriving; `ignored` is unused.
  virtual void OnReceiveProgress(int code, int ignored, int bytesDone, int bytesTotal);

  int GetState() const { return m_state; }

 private:
  void HandleSingleFile(CKTMSG* message);
  void HandleChunk(CKTMSG* message);
  // Room for `needed` bytes of a chunked file (never more than its announced total).
  bool GrowChunkBuffer(int32_t needed);
  // Writes the assembled file and checks its size on disk.
  void FinishChunkedFile();
  bool WriteFile(const unsigned char* bytes, int count);
  void Fail(const char* trackerText);
  void Unregister();

  int m_state = kRunning;
  bool m_chunked = false;  // a chunk came: the total is set
  std::unique_ptr<unsigned char[]> m_chunkBuffer;
  int32_t m_chunkCapacity = 0;
  int32_t m_total = 0;
  int32_t m_received = 0;
  CKTString m_targetPath;
  CDownloadTracker* m_tracker;
  uint32_t m_activityTick;
};
