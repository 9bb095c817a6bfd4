// The viewer's own controller messages: the session's window title and volumes (20156
// before its font part), the disconnect request, web addresses, the clipboard, text
// measuring, and the files the controller sends or asks for. Each row states its locks;
// none may come from a relayed stream.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clipboard.h"
#include "controller_message_rows.h"
#include "dispatch_lock.h"
#include "gl_window.h"
#include "ktfile.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktstring_units.h"
#include "main_thread_proc.h"
#include "mainwnd.h"
#include "mainwndfonts.h"
#include "measure_texts.h"
#include "sound_rows.h"

namespace {

constexpr uint16_t kCodeRequestDisconnect = 20150;
constexpr uint16_t kCodeSetClientSettings = 20156;
constexpr uint16_t kCodeOpenURLRequest = 20226;
constexpr uint16_t kCodeSetClipboardText = 21148;
constexpr uint16_t kCodeSurfaceEvent = 20185;
constexpr int32_t kClipboardAnswer = 21149;
constexpr uint16_t kCodeMeasureTexts = 20131;
constexpr uint16_t kCodeSaveFileRequest = 20134;
constexpr uint16_t kCodeOpenFileRequest = 21205;
constexpr uint16_t kCodeSaveFileData = 20135;
constexpr uint16_t kCodeCancelSaveFile = 21128;

// How long a dispatcher waits for the UI thread to set the clipboard or the title; a UI
// thread that does not come round in this time gets the work later, unanswered.
constexpr uint32_t kUIThreadWaitMs = 2000;

void Send(CKTMSG* message) {
  if (CKTServer* server = GetGlobalServer()) server->Send(message);
}

int64_t BytesLeft(const CKTMSG* msg) {
  return static_cast<int64_t>(msg->GetLength()) - msg->GetCursor();
}

CMainWnd* Viewer(CMainWndCore* core) { return dynamic_cast<CMainWnd*>(core); }

// What the UI thread hands back to the waiting dispatcher; shared, so that work done after
// the dispatcher gave up writes into memory that still exists.
struct UIWork {
  std::function<bool()> work;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool result = false;
};

class CUIWorkProc : public CMainThreadProc {
 public:
  explicit CUIWorkProc(std::shared_ptr<UIWork> work) : m_work(std::move(work)) {}
  void Run() override {
    const bool result = m_work->work();
    std::lock_guard<std::mutex> hold(m_work->mutex);
    m_work->result = result;
    m_work->finished = true;
    m_work->done.notify_all();
  }

 private:
  std::shared_ptr<UIWork> m_work;
};

// The UI thread runs the user's disconnect as if the window's menu had asked.
class CDisconnectProc : public CMainThreadProc {
 public:
  explicit CDisconnectProc(CMainWnd* wnd) : m_wnd(wnd) {}
  void Run() override { m_wnd->Disconnect(); }

 private:
  CMainWnd* m_wnd;
};

void RequestDisconnect(CMainWndCore* core, CKTMSG*, const ControllerMessageRow& row) {
  CMainWnd* wnd = Viewer(core);
  if (wnd == nullptr) return;
  if (!wnd->QueueMainThreadProcOrDrop(new CDisconnectProc(wnd))) {
    // The queue is full only when the UI thread has stopped; the session ends anyway.
    LogError("%s: the UI thread's queue is full; disconnecting here", row.name);
    wnd->Disconnect();
  }
}

// Steps 1 and 2 (volumes and title), then the font part as the session row handles it.
void SetClientSettings(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWnd* wnd = Viewer(core);
  int32_t volume = 0;
  int32_t clipLevel = 0;
  CKTString title;
  if (!msg->ReadI32(volume) || !msg->ReadI32(clipLevel) || !msg->ReadString(title)) {
    LogError("%s ends inside its volume, clip level or title; settings kept", row.name);
  } else if (wnd != nullptr) {
    wnd->StoreClientVolumes(volume, clipLevel);
    CKTString copy(title);
    copy.EncodeUTF8();
    const std::string utf8 = copy.GetNarrow();
    if (!wnd->RunOnUIThread([wnd, utf8] { return wnd->SetWindowTitle(utf8); }, kUIThreadWaitMs)) {
      LogError("%s: the window title was not set in time", row.name);
    }
  }
  if (CMainWndFonts* fonts = core->GetFonts()) fonts->HandleFontMessage(msg);
}

void OpenURLRequest(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CKTString url;
  if (!msg->ReadString(url)) {
    LogError("%s without its address; dropped", row.name);
    return;
  }
  if (CMainWnd* wnd = Viewer(core)) wnd->OpenURL(url);
}

// The text up to its first NUL: the clipboard takes C strings.
std::u16string ClipboardText(CKTString& text, const char* name) {
  std::u16string wide = ToUnits(text);
  const size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) {
    LogError("%s: text cut at its NUL (character %zu)", name, nul);
    wide.resize(nul);
  }
  return wide;
}

void SetClipboardText(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t surfaceId = 0;
  int32_t subCode = 0;
  if (!msg->ReadI32(surfaceId) || !msg->ReadI32(subCode)) {
    LogError("%s ends inside its surface id or sub-code; not answered", row.name);
    return;
  }
  int32_t result = 0;
  if (subCode == 0 || subCode == 1) {
    CKTString text;
    CMainWnd* wnd = Viewer(core);
    if (!msg->ReadString(text)) {
      LogError("%s without its text; the clipboard is left alone", row.name);
    } else if (wnd != nullptr) {
      const std::u16string wide = ClipboardText(text, row.name);
      // The window system's clipboard belongs to the UI thread.
      const bool set = wnd->RunOnUIThread([wide] { return platform::SetClipboardText(wide); },
                                          kUIThreadWaitMs);
      result = set ? 1 : 0;
    }
  }
  CKTMSG answer(0, kCodeSurfaceEvent, 12, 0);
  answer.WriteI32(surfaceId);
  answer.WriteI32(kClipboardAnswer);
  answer.WriteI32(result);
  Send(&answer);
}

// The controller's strings reach the dialog as its arguments only; the user picks the path.
void FileRequest(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  StringQuintet request;
  if (!ReadStringQuintet(msg, 4, row, &request)) return;
  CMainWnd* wnd = Viewer(core);
  if (wnd == nullptr) return;
  // The user may take minutes: the other dispatchers go on meanwhile.
  CDispatchUnlocked unlocked(core->GetDispatchLock());
  if (row.code == kCodeSaveFileRequest) {
    wnd->SaveFileDialog(request.requesterId, request.description, request.pattern, request.title,
                        request.defaultExtension);
  } else {
    wnd->OpenFileDialog(request.requesterId, request.description, request.pattern, request.title,
                        request.defaultExtension);
  }
}

void SaveFileData(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t total = 0;
  int32_t offset = 0;
  int32_t length = 0;
  if (!msg->ReadI32(total) || !msg->ReadI32(offset) || !msg->ReadI32(length)) {
    LogError("%s ends inside its sizes; dropped", row.name);
    return;
  }
  if (length < 0 || length > BytesLeft(msg)) {
    LogError("%s: a piece of %d bytes with %lld left in the message; dropped", row.name, length,
             static_cast<long long>(BytesLeft(msg)));
    return;
  }
  CMainWnd* wnd = Viewer(core);
  if (wnd == nullptr) return;
  const bool last = static_cast<int64_t>(offset) + length >= total;
  wnd->ReceiveSavedFilePiece(msg->GetReadPtr(), length, last, total == 0);
}

void CancelSaveFile(CMainWndCore* core, CKTMSG*, const ControllerMessageRow&) {
  if (CMainWnd* wnd = Viewer(core)) wnd->CancelSavedFile();
}

using message_rows::kNoFixed;
using message_rows::kOwn;
using message_rows::kRefused;
using message_rows::kTree;

const ControllerMessageRow kViewerRows[] = {
    {kCodeRequestDisconnect, "RequestDisconnect", kNoFixed, kOwn, kRefused, RequestDisconnect},
    {kCodeSetClientSettings, "SetClientSettings", kNoFixed, kOwn, kRefused, SetClientSettings},
    {kCodeOpenURLRequest, "OpenURLRequest", kNoFixed, kOwn, kRefused, OpenURLRequest},
    {kCodeSetClipboardText, "SetClipboardText", kNoFixed, kOwn, kRefused, SetClipboardText},
    // Under the tree lock: the UI thread draws with the same server, and 20156, 20123 and
    // 8301 replace it under that lock.
    {kCodeMeasureTexts, "MeasureTexts", kNoFixed, kTree, kRefused, HandleMeasureTexts},
    {kCodeSaveFileRequest, "SaveFileRequest", kNoFixed, kOwn, kRefused, FileRequest},
    {kCodeOpenFileRequest, "OpenFileRequest", kNoFixed, kOwn, kRefused, FileRequest},
    {kCodeSaveFileData, "SaveFileData", kNoFixed, kOwn, kRefused, SaveFileData},
    {kCodeCancelSaveFile, "CancelSaveFile", kNoFixed, kOwn, kRefused, CancelSaveFile},
};

void RemoveFile(const CKTString& path) {
  CKTString copy(path);
  copy.EncodeUTF8();
  if (std::remove(copy.GetNarrow()) != 0) LogError("a received file could not be deleted");
}

}  // namespace

void CMainWnd::InstallServiceMessages() {
  for (const ControllerMessageRow& row : kViewerRows) RegisterControllerMessage(row);
}

bool CMainWnd::RunOnUIThread(std::function<bool()> work, uint32_t waitMs) {
  auto shared = std::make_shared<UIWork>();
  shared->work = std::move(work);
  if (!QueueMainThreadProcOrDrop(new CUIWorkProc(shared))) return false;
  std::unique_lock<std::mutex> hold(shared->mutex);
  if (!shared->done.wait_for(hold, std::chrono::milliseconds(waitMs),
                             [&] { return shared->finished; })) {
    return false;
  }
  return shared->result;
}

bool CMainWnd::SetWindowTitle(const std::string& utf8) {
  m_windowTitle = utf8;
  if (m_window == nullptr) return true;
  m_window->SetTitle(utf8);
  return true;
}

void CMainWnd::StoreClientVolumes(int volume, int clipLevel) {
  // The device is not told now: the next audio message applies them.
  m_sound->StoreVolumes(volume, clipLevel);
}

int CMainWnd::GetClipLevel() const { return m_sound->GetSecondVolume(); }

void CMainWnd::ReceiveSavedFilePiece(const uint8_t* bytes, int length, bool last, bool empty) {
  std::lock_guard<std::mutex> hold(m_receivedFileMutex);
  if (m_receivedFile == nullptr) {
    LogInfo("saved-file piece of %d bytes dropped: no file is being received", length);
    return;
  }
  if (length > 0 && !m_receivedFile->Write(bytes, length)) {
    LogError("saved-file piece of %d bytes could not be written", length);
  }
  if (!last) return;
  m_receivedFile->Close();
  // An empty transfer leaves no file.
  if (empty) RemoveFile(m_receivedFile->GetPath());
  delete m_receivedFile;
  m_receivedFile = nullptr;
}

void CMainWnd::CancelSavedFile() {
  std::lock_guard<std::mutex> hold(m_receivedFileMutex);
  if (m_receivedFile == nullptr) return;
  m_receivedFile->Close();
  RemoveFile(m_receivedFile->GetPath());
  delete m_receivedFile;
  m_receivedFile = nullptr;
}
