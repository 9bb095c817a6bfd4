#pragma once
// The viewer's main window for the message fuzz targets: its library's CMainWnd, made once
// for the run as the program makes it, and its messages dispatched through the table the
// program dispatches by (queue mode off: each on the arriving thread, as a read delivers it).
// What would leave the process is the window's own but pointed inward: no window (the video
// driver is SDL's offscreen one and no window is made), no sound device (a backend without
// devices), the file dialogs answer a scratch file, web addresses go to an xdg-open that PATH
// does not hold, the data folder is a scratch folder, and the relay and discovery hosts are
// unused loopback addresses. The media server is a silent one (no microphone). As in the
// program, a pump thread dispatches and the UI thread (the fuzzing thread) meanwhile runs the
// procedures the handlers queue for it, so that a handler waiting for one (the title, the
// clipboard) gets its answer; between frames it frees what was queued for deletion.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_data_folder.h"
#include "caplayer.h"
#include "desktop_tools.h"
#include "folder_ops.h"
#include "fuzz_input.h"
#include "fuzz_loopback_only.h"
#include "fuzz_message.h"
#include "fuzz_no_sound.h"
#include "fuzz_quiet.h"
#include "fuzz_scratch_folder.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "media_hooks.h"
#include "media_messages.h"
#include "media_server_hooks.h"
#include "route_finder.h"
#include "rtsp_server.h"
#include "serverpool.h"
#include "shell_services.h"
#include "surf_rect.h"
#include "surf_text_entry.h"
#include "wave_audio.h"

namespace fuzzsupport {

// The media server without a microphone.
class SilentMediaServer : public CRTSPServer {
 protected:
  CAudioRecorder* MakeRecorder() override { return new CAudioRecorder(this); }
};

class ViewerWindow {
 public:
  // The window of the run; `prefix` names the scratch folder.
  static ViewerWindow& Get(const char* prefix) {
    // The folder goes at exit, after the window's own exit handler has stopped its threads.
    static ScratchFolder scratch(prefix);
    static ViewerWindow* window = new ViewerWindow(scratch);
    return *window;
  }

  CMainWnd* Window() { return wnd_; }

  // Each input starts with the queue off, as a session does before its 20151.
  void StartInput() {
    CKTMSG direct(0, 20151, 0, 0);
    direct.WriteI32(0);
    direct.Rewind();
    Dispatch(&direct);
  }

  // The input as frames whose codes `codes` maps onto; the sink id's low bit marks a frame
  // as relayed. `check` runs after each frame.
  template <size_t N, typename Check>
  void Run(const uint8_t* data, size_t size, const uint16_t (&codes)[N], Check check) {
    StartInput();
    const auto mapCode = [&codes](uint16_t raw) { return codes[raw % N]; };
    ForEachFrame(data, size, 64, mapCode, [&](CKTMSG& msg, uint16_t sink) {
      msg.SetId(static_cast<uint16_t>(sink >> 1));
      msg.SetRelayed((sink & 1) != 0);
      Dispatch(&msg);
      fuzzsupport::Check(wnd_->GetIntake().GetQueuedCount() <= CMessageIntake::kMaxQueued);
      check(wnd_);
    });
  }

  // A frame of this code is no message: the link goes down and comes up again, as the
  // session reports it on the pump thread (the window drops its page).
  static constexpr uint16_t kLinkLossFrame = 0;

  // The link goes down and up again on the pump thread, as between two sessions.
  void LoseLink() {
    CKTMSG loss(0, kLinkLossFrame, 0, 0);
    Dispatch(&loss);
  }

  // One message on the pump thread while this thread plays the UI thread's part.
  void Dispatch(CKTMSG* msg) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      job_ = msg;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> hold(lock_);
    while (job_ != nullptr) {
      hold.unlock();
      wnd_->RunMainThreadProcs();
      hold.lock();
      if (job_ != nullptr) wake_.wait_for(hold, std::chrono::microseconds(200));
    }
    hold.unlock();
    wnd_->RunMainThreadProcs();
    g_pGraphicStore->FlushDeferredDeletes();
  }

 private:
  explicit ViewerWindow(ScratchFolder& scratch) : scratch_(scratch) {
    SilenceLogAndReports();
    KeepToLoopback(scratch_.Path());
    static NoSoundDevices sound;
    platform::SetWaveBackend(&sound);
    ShellServices shell;
    shell.installerIsUIThread = true;
    InstallShellServices(shell);
    SilenceLogAndReports();
    RegisterBasicSurfClasses();
    RegisterTextEntryMessages();
    SetClientAudioPlayer(new CClientAudioPlayer());
    auto* server = new SilentMediaServer();
    auto* hooks = new CViewerMediaHooks(server);
    SetLevelSource(hooks);
    SetAudioProcessorHost(hooks);
    SetMediaMessageReceiver(hooks);
    new CGraphicStore();
    const std::string saved = scratch_.Path() + "/saved";
    platform::SetFileDialogRunner([saved](const platform::FileDialogRequest&, std::string* path) {
      *path = saved;
      return true;
    });
    wnd_ = new CMainWnd(CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240), 0, 0);
    pump_ = std::thread([this] {
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
        wake_.wait(hold, [this] { return stop_ || job_ != nullptr; });
        if (stop_) return;
        CKTMSG* msg = job_;
        hold.unlock();
        if (msg->GetCode() == kLinkLossFrame) {
          wnd_->OnLinkStateChanged(0);
          wnd_->OnLinkStateChanged(1);
        } else {
          wnd_->OnMessage(msg);
        }
        hold.lock();
        job_ = nullptr;
        wake_.notify_all();
      }
    });
    instance_ = this;
    std::atexit(&AtExit);
  }

  // The window lives for the run; at its end the UI thread and the message worker stop
  // before the exit handlers free the globals they read.
  static void AtExit() {
    ViewerWindow& self = *instance_;
    {
      std::lock_guard<std::mutex> hold(self.lock_);
      self.stop_ = true;
    }
    self.wake_.notify_all();
    if (self.pump_.joinable()) self.pump_.join();
    self.wnd_->GetIntake().Stop();
  }

  ScratchFolder& scratch_;
  CMainWnd* wnd_ = nullptr;
  std::thread pump_;
  std::mutex lock_;
  std::condition_variable wake_;
  CKTMSG* job_ = nullptr;  // the message the pump thread is to dispatch
  bool stop_ = false;
  static inline ViewerWindow* instance_ = nullptr;
};

}  // namespace fuzzsupport
