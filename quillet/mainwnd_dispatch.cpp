// The configurator's own rows of the controller-message table: where it differs from the
// viewer's rows built into the library, and the library's sound and audio rows with the
// configurator's numbers. Local device requests take the message worker,
// file dialogs and the tunnel go to the local services, web addresses open only over http
// and https, the clock query and the system settings (volumes and title, then the fonts as
// the library's handler does them), text measuring as the viewer does it, and the quiet
// codes that are read and dropped. None may come from a relayed stream.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "controller_message_rows.h"
#include "desktop_tools.h"
#include "gl_window.h"
#include "kttime.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "local_services.h"
#include "main_thread_proc.h"
#include "mainwnd.h"
#include "mainwndfonts.h"
#include "sound_rows.h"
#include "measure_texts.h"
#include "trace_manager.h"

namespace {

enum QuilletCode : uint16_t {
  kCodeMeasureTexts = 20131,
  kCodeSaveFileRequest = 20134,
  kCodeSaveFileData = 20135,
  kCodeSystemSettings = 20156,
  kCodeKeptValues = 20161,
  kCodeSurfaceEvent = 20185,
  kCodeOpenURLRequest = 20226,
  kCodeOpenTunnel = 20247,
  kCodeLocalDeviceRequest = 21127,
  kCodeClockQuery = 21129,
  kCodeModalDialogRequest = 21203,
  kCodeOpenFileRequest = 21205,
  kCodeDroppedRequest = 21206,
  kCodeIdle = 21211,
};

// Kind of the 20185 that answers a clock query.
constexpr int32_t kClockAnswerKind = 31;
// The surface types a modal dialog may be asked of.
constexpr int kModalTypeA = 6;
constexpr int kModalTypeB = 24;
// The main window's 20185 kinds that belong to the trace windows.
constexpr int32_t kLastTraceKind = 2;

QuilletLocalServices g_localServices;
std::mutex g_localServicesMutex;

CMainWnd* Configurator(CMainWndCore* core) { return dynamic_cast<CMainWnd*>(core); }

void Send(CKTMSG* message) {
  if (CKTServer* server = GetGlobalServer()) server->Send(message);
}

void LocalDeviceRequest(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow&) {
  if (CMainWnd* wnd = Configurator(core)) wnd->QueueLocalRequest(msg);
}

// The worker's side: the local services answer, or the request is dropped.
void HandOnLocalRequest(void* context, CKTMSG* msg) {
  const QuilletLocalServices services = GetLocalServiceHooks();
  if (services.HandleLocalDeviceRequest == nullptr) {
    LogError("local device request dropped: no local services");
    return;
  }
  services.HandleLocalDeviceRequest(static_cast<CMainWnd*>(context), msg);
}

void FileRequest(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  auto request = std::make_unique<StringQuintet>();
  // The save request names the file as its fifth string; the open request has four.
  if (!ReadStringQuintet(msg, row.code == kCodeSaveFileRequest ? 5 : 4, row, request.get())) return;
  CMainWnd* wnd = Configurator(core);
  const QuilletLocalServices services = GetLocalServiceHooks();
  auto start = row.code == kCodeSaveFileRequest ? services.StartFileSave : services.StartFileOpen;
  if (wnd == nullptr || start == nullptr) {
    LogError("%s dropped: no file service", row.name);
    return;
  }
  start(wnd, request.release());
}

// The pieces of the file the user chose in the save dialog.
void SaveFileData(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  if (CMainWnd* wnd = Configurator(core)) {
    wnd->SaveFileData(msg);
  } else {
    LogError("%s dropped: no main window", row.name);
  }
}

void OpenURLRequest(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  CKTString url;
  if (!msg->ReadString(url)) {
    LogError("%s without its address; dropped", row.name);
    return;
  }
  url.EncodeUTF8();
  if (!platform::OpenWebAddress(url.GetNarrow())) {
    LogError("%s: not an http or https address; not opened", row.name);
  }
}

// The browser gets the tunnel's own loopback address, never text of the controller's.
void OpenTunnel(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  CKTString systemId;
  int32_t address = 0;
  int32_t port = 0;
  if (!msg->ReadString(systemId) || !msg->ReadI32(address) || !msg->ReadI32(port)) {
    LogError("%s ends inside its system, address or port; dropped", row.name);
    return;
  }
  const QuilletLocalServices services = GetLocalServiceHooks();
  if (services.GetTunnel == nullptr) {
    LogError("%s dropped: no tunnel service", row.name);
    return;
  }
  const int localPort = services.GetTunnel(systemId, static_cast<uint32_t>(address),
                                           static_cast<uint16_t>(port));
  if (localPort <= 0 || localPort > 0xFFFF) return;
  const std::string web = "http://127.0.0.1:" + std::to_string(localPort);
  if (!platform::OpenWebAddress(web)) LogError("%s: %s not opened", row.name, web.c_str());
}

void ClockQuery(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t requester = 0;
  if (!msg->ReadI32(requester)) {
    LogError("%s without its requester id; not answered", row.name);
    return;
  }
  CKTTime now;
  now.SetNow();
  CKTMSG answer(0, kCodeSurfaceEvent, 28, 0);
  answer.WriteI32(requester);
  answer.WriteI32(kClockAnswerKind);
  answer.WriteI32(0);
  answer.WriteTime(now);
  Send(&answer);
}

// The title is the window's, so the UI thread sets it.
class CTitleProc : public CMainThreadProc {
 public:
  explicit CTitleProc(CMainWnd* wnd) : m_wnd(wnd) {}
  void Run() override { m_wnd->ApplyControllerTitle(); }

 private:
  CMainWnd* m_wnd;
};

void SystemSettings(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWnd* wnd = Configurator(core);
  int32_t mainVolume = 0;
  int32_t secondVolume = 0;
  CKTString title;
  if (!msg->ReadI32(mainVolume) || !msg->ReadI32(secondVolume) || !msg->ReadString(title)) {
    LogError("%s ends inside its volumes or title; settings kept", row.name);
  } else if (wnd != nullptr) {
    wnd->StoreSystemSettings(mainVolume, secondVolume, title);
    if (!wnd->QueueMainThreadProcOrDrop(new CTitleProc(wnd))) {
      LogError("%s: the UI thread's queue is full; the title waits for the next", row.name);
    }
  }
  // The font part as the library's row reads it (from the body's start).
  if (CMainWndFonts* fonts = core->GetFonts()) fonts->HandleFontMessage(msg);
}

void ModalDialogRequest(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t id = 0;
  if (!msg->ReadI32(id)) {
    LogError("%s without its surface id; dropped", row.name);
    return;
  }
  CSurf* surf = core->FindSurfById(id);
  if (surf == nullptr) return;
  const int type = surf->GetTypeCode();
  // The configurator opens no modal dialogs: a fitting request is taken and left.
  if (type != kModalTypeA && type != kModalTypeB) {
    LogError("%s: surface %d of type %d cannot hold a dialog", row.name, id, type);
  }
}

void ReadAndDrop(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t a = 0;
  int32_t b = 0;
  bool read = msg->ReadI32(a) && msg->ReadI32(b);
  if (read && row.code == kCodeDroppedRequest && a != 0) {
    CKTString text;
    read = msg->ReadString(text);
  }
  if (!read) LogError("%s ends early; dropped", row.name);
}

void Idle(CMainWndCore*, CKTMSG*, const ControllerMessageRow&) {}

using message_rows::kNoFixed;
using message_rows::kOwn;
using message_rows::kRefused;
using message_rows::kTree;

const ControllerMessageRow kConfiguratorRows[] = {
    {kCodeLocalDeviceRequest, "LocalDeviceRequest", kNoFixed, kOwn, kRefused, LocalDeviceRequest},
    {kCodeSaveFileRequest, "SaveFileRequest", kNoFixed, kOwn, kRefused, FileRequest},
    {kCodeOpenFileRequest, "OpenFileRequest", kNoFixed, kOwn, kRefused, FileRequest},
    {kCodeSaveFileData, "SaveFileData", kNoFixed, kOwn, kRefused, SaveFileData},
    {kCodeOpenURLRequest, "OpenURLRequest", kNoFixed, kOwn, kRefused, OpenURLRequest},
    {kCodeOpenTunnel, "OpenTunnel", kNoFixed, kOwn, kRefused, OpenTunnel},
    {kCodeClockQuery, "ClockQuery", kNoFixed, kOwn, kRefused, ClockQuery},
    {kCodeSystemSettings, "SystemSettings", kNoFixed, kOwn, kRefused, SystemSettings},
    {kCodeModalDialogRequest, "ModalDialogRequest", kNoFixed, kTree, kRefused, ModalDialogRequest},
    {kCodeKeptValues, "KeptValues", kNoFixed, kOwn, kRefused, ReadAndDrop},
    {kCodeDroppedRequest, "DroppedRequest", kNoFixed, kOwn, kRefused, ReadAndDrop},
    {kCodeIdle, "Idle", kNoFixed, kOwn, kRefused, Idle},
    // The viewer's own handler: under the tree lock, which the font servers change under.
    {kCodeMeasureTexts, "MeasureTexts", kNoFixed, kTree, kRefused, HandleMeasureTexts},
};

}  // namespace

void SetLocalServiceHooks(const QuilletLocalServices& services) {
  std::lock_guard<std::mutex> hold(g_localServicesMutex);
  g_localServices = services;
}

QuilletLocalServices GetLocalServiceHooks() {
  std::lock_guard<std::mutex> hold(g_localServicesMutex);
  return g_localServices;
}

void CMainWnd::InstallDispatchRows() {
  for (const ControllerMessageRow& row : kConfiguratorRows) RegisterControllerMessage(row);
  GetIntake().SetLocalRequestHandler(&HandOnLocalRequest, this);
  m_traceManager = std::make_unique<CTraceManager>();
}

void CMainWnd::DispatchMessage(CKTMSG* message) {
  if (message == nullptr) return;
  HandleControllerMessage(message);
}

bool CMainWnd::QueueLocalRequest(CKTMSG* message) { return GetIntake().QueueLocalRequest(message); }

void CMainWnd::OnCommand(CKTMSG* msg) {
  int32_t kind = -1;
  if (!msg->ReadI32(kind) || kind < 0 || kind > kLastTraceKind) return;
  msg->Rewind();
  if (m_traceManager) m_traceManager->HandleMessage(msg);
}

void CMainWnd::InstallSoundRows() {
  SoundRowOptions options;
  // Clip slots take up to 512,000 bytes and play as stream 1; the configurator has none of
  // the viewer's own clip codes (its 21211 is the idle hook).
  options.maxSlotBytes = 512000;
  options.slotStreamId = 1;
  options.secondVolume = 0;
  options.clipCodes = false;
  m_sound = std::make_unique<CMainWndSound>(options);
  m_sound->SetResourceCache(m_resourceCache.get());
  SetSound(m_sound.get());
  m_sound->RegisterRows();
}

void CMainWnd::StoreSystemSettings(int mainVolume, int secondVolume, const CKTString& title) {
  // Stored, not applied: the next sound applies them.
  m_sound->StoreVolumes(mainVolume, secondVolume);
  CKTString copy(title);
  copy.EncodeUTF8();
  std::lock_guard<std::mutex> hold(m_titleMutex);
  m_controllerTitle = copy.GetNarrow();
}

std::string CMainWnd::GetControllerTitle() {
  std::lock_guard<std::mutex> hold(m_titleMutex);
  return m_controllerTitle;
}

void CMainWnd::ApplyControllerTitle() {
  const std::string title = GetControllerTitle();
  if (m_window != nullptr) m_window->SetTitle(title);
}

void CMainWnd::ServiceTraceWindows() {
  if (m_traceManager == nullptr) return;
  CKTRect parent(0, 0, 0, 0);
  if (m_window != nullptr) {
    m_window->GetPosition(&parent.x, &parent.y);
    m_window->GetSize(&parent.width, &parent.height);
  }
  m_traceManager->Service(parent);
}
