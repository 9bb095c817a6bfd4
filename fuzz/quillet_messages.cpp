// Arbitrary bytes as a run of controller frames (8-byte header: sink id, code, body length;
// the length is cut to what the input holds) taken by the configurator's main window, as
// its session hands them over: the code is mapped onto the configurator's own codes (local
// device requests, file requests and save data, web addresses, the tunnel, the clock query,
// system settings, modal dialogs, the quiet codes, trace windows' 20185, the queue switch),
// and the sink id's low bit marks a frame as relayed.
// The local services are the window's own, but for what would leave the process: the file
// dialogs (the open is dropped, the save writes a scratch file as if the user chose it), the
// tunnel (a fixed port) and the serial port's open (dropped; it would open the device the
// input names). Web addresses go to an xdg-open that PATH does not hold.
// Invariants after each frame: the queue holds at most 32 copies; the save file holds no
// more than the bytes the saves announced.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app_data_folder.h"
#include "folder_ops.h"
#include "file_io.h"
#include "ktticks.h"
#include "fuzz_input.h"
#include "fuzz_loopback_only.h"
#include "fuzz_message.h"
#include "fuzz_quiet.h"
#include "fuzz_scratch_folder.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "local_services.h"
#include "mainwnd.h"
#include "route_finder.h"
#include "serverpool.h"
#include "shell_services.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Load;

const uint16_t kCodes[] = {21127, 20134, 21205, 20135, 20226, 20247, 21129, 20156,
                           21203, 20161, 21206, 21211, 20131, 20185, 20151, 20135};

fuzzsupport::ScratchFolder& Scratch() {
  static fuzzsupport::ScratchFolder folder("quillet_messages");
  return folder;
}

void LocalRequest(CMainWnd* wnd, CKTMSG* request) {
  const int32_t subCommand = request->ReadI32();
  request->Rewind();
  if (subCommand == 4) return;
  wnd->HandleLocalDeviceRequest(request);
}

void DropOpen(CMainWnd*, StringQuintet* request) { delete request; }

// The user chose a file in the save dialog: what SaveFileDialog does with the choice.
void ScratchSave(CMainWnd* wnd, StringQuintet* request) {
  std::unique_ptr<StringQuintet> owned(request);
  std::shared_ptr<CLocalServices> services = wnd->GetLocalServices();
  std::lock_guard<std::mutex> hold(services->lock);
  services->DropSaveLocked("a new save replaced it");
  const std::string path = Scratch().Path() + "/saved";
  const platform::FileHandle fd = platform::OpenFile(path, platform::FileAccess::kCreateTruncate);
  if (fd == platform::kInvalidFileHandle) return;
  services->save.fd = fd;
  services->save.path = path;
  services->save.requesterId = owned->requesterId;
}

int FixedTunnel(const CKTString&, uint32_t, uint16_t) { return 2000; }

CMainWnd* g_wnd = nullptr;

// The window lives for the run and is never destroyed, so its message worker would go on
// dispatching the last input's queue while the exit handlers free the globals it reads.
void StopWorkerAtExit() { g_wnd->GetIntake().Stop(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool setUp = [] {
    fuzzsupport::SilenceLogAndReports();
    fuzzsupport::KeepToLoopback(Scratch().Path());
    ShellServices shell;
    shell.installerIsUIThread = true;
    InstallShellServices(shell);
    fuzzsupport::SilenceLogAndReports();
    QuilletLocalServices services;
    services.HandleLocalDeviceRequest = LocalRequest;
    services.StartFileOpen = DropOpen;
    services.StartFileSave = ScratchSave;
    services.GetTunnel = FixedTunnel;
    SetLocalServiceHooks(services);
    return true;
  }();
  (void)setUp;
  // One window for the run, as the program has: made per input it cost 50 ms, most of it
  // leak scans of what the window keeps. Each input starts with the queue off and no save.
  static CGraphicStore* store = new CGraphicStore();
  static CMainWnd* wnd = [] {
    g_wnd = new CMainWnd(CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240), 0, 0);
    std::atexit(&StopWorkerAtExit);
    return g_wnd;
  }();
  (void)store;
  {
    CKTMSG direct(0, 20151, 0, 0);
    direct.WriteI32(0);
    direct.Rewind();
    wnd->OnMessage(&direct);
    std::shared_ptr<CLocalServices> services = wnd->GetLocalServices();
    std::lock_guard<std::mutex> hold(services->lock);
    services->DropSaveLocked("the next input");
  }
  const auto mapCode = [](uint16_t raw) { return kCodes[raw % (sizeof kCodes / sizeof kCodes[0])]; };
  fuzzsupport::ForEachFrame(data, size, 64, mapCode, [](CKTMSG& msg, uint16_t sink) {
    msg.SetId(static_cast<uint16_t>(sink >> 1));
    msg.SetRelayed((sink & 1) != 0);
    wnd->OnMessage(&msg);
    wnd->RunMainThreadProcs();  // as the UI thread does between frames
    Check(wnd->GetIntake().GetQueuedCount() <= CMessageIntake::kMaxQueued);
    std::shared_ptr<CLocalServices> services = wnd->GetLocalServices();
    std::lock_guard<std::mutex> hold(services->lock);
    Check(services->save.fd < 0 || services->save.total < 0 || services->save.done <= services->save.total);
  });
  return 0;
}
