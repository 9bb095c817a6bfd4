#pragma once
// The configurator's local services for the controller: removable drives and the radio
// configuration on them, the COM port list and one serial port, and the open and save
// dialogs with the chunked upload and the saved file's data. The state lives here, shared
// by the worker thread (device requests), the file-dialog thread, the session thread
// (upload) and the dispatcher (save data), under one lock.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "controller_message_rows.h"
#include "ktstring.h"
#include "ktthread.h"

class CKTMSG;
class CSerialPort;
class CMainWnd;

namespace LocalCodes {
constexpr uint16_t kLocalDeviceReply = 20259;
constexpr uint16_t kSurfaceEvent = 20185;
constexpr uint16_t kOpenFileData = 20248;
constexpr uint16_t kOpenFileLarge = 20262;
constexpr uint16_t kFileUploadChunk = 20257;
constexpr uint16_t kSaveFileReady = 20209;
constexpr int kComPortListEvent = 32;
constexpr int kSerialResultEvent = 34;
}  // namespace LocalCodes

class CLocalServices {
 public:
  static constexpr int64_t kLargeFileBytes = 500000;
  static constexpr int64_t kUploadChunkBytes = 256000;

  CLocalServices();
  ~CLocalServices();

  struct FileState {
    int fd = -1;
    std::string path;
    int32_t requesterId = 0;
    int64_t total = -1;  // save: unknown until the first chunk
    int64_t done = 0;    // upload: bytes sent; save: bytes written
  };

  // A save replaced before its last byte: the controller may still be sending its pieces,
  // which carry no requester, only the replaced save's total and its next offsets.
  struct ReplacedSave {
    int64_t total = 0;
    int64_t next = 0;  // the offset its next piece has
  };
  static constexpr size_t kReplacedSavesKept = 4;

  std::mutex lock;  // the upload, the save file and the serial port
  std::unique_ptr<CSerialPort> serial;
  FileState upload;
  FileState save;
  std::deque<ReplacedSave> replaced;  // oldest first

  // Under `lock`, for a well-formed piece that does not continue the current save: true when
  // it is a replaced save's (its total, and its next offset unless the current save's total
  // differs); such a piece is no concern of the current save.
  bool TakeReplacedPieceLocked(int64_t total, int64_t offset, int64_t length);

  std::atomic<bool> dialogActive{false};
  CKTThread dialogThread;
  std::atomic<CMainWnd*> owner{nullptr};

  // Under `lock`: closes the upload; closes the save file, removing it when it is short.
  void DropUploadLocked();
  void DropSaveLocked(const char* why);
};

// The local services as the dispatcher reaches them: device requests, the file dialogs and
// the tunnel to a web endpoint. The window installs its own at start
// (InstallLocalServiceHooks); tests put recording ones in their place. A null entry drops its
// code with a log line.
struct QuilletLocalServices {
  // On the message worker: one LocalDeviceRequest 21127, read from its body's start.
  void (*HandleLocalDeviceRequest)(CMainWnd* wnd, CKTMSG* request) = nullptr;
  // Take ownership of the request (also when they fail).
  void (*StartFileSave)(CMainWnd* wnd, StringQuintet* request) = nullptr;
  void (*StartFileOpen)(CMainWnd* wnd, StringQuintet* request) = nullptr;
  // The local loopback port of the tunnel to (system, address, port), made when missing;
  // 0 when there is no tunnel.
  int (*GetTunnel)(const CKTString& systemId, uint32_t address, uint16_t port) = nullptr;
};

void SetLocalServiceHooks(const QuilletLocalServices& services);
QuilletLocalServices GetLocalServiceHooks();
// The window's own services (local_services.cpp) as the hooks.
void InstallLocalServiceHooks();
