#include "viewer_entry.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app_data_folder.h"
#include "caplayer.h"
#include "crash_report.h"
#include "debug_output.h"
#include "debughost.h"
#include "file_io.h"
#include "graphstore.h"
#include "ktdc.h"
#include "ktmsg.h"
#include "ktquery.h"
#include "ktticks.h"
#include "ktserver.h"
#include "ktspeedserver.h"
#include "lumoconnection.h"
#include "mainwnd.h"
#include "mainwndfonts.h"
#include "media_server_hooks.h"
#include "netidentity.h"
#include "picture_jpeg.h"
#include "process_identity.h"
#include "program_variant.h"
#include "register_font_servers.h"
#include "session_codes.h"
#include "shader_set.h"
#include "shell_services.h"
#include "surf_rect.h"
#include "surf_media_playback.h"
#include "surf_planview1.h"
#include "surf_rtsp.h"
#include "surf_image_local.h"
#include "viewer_seams.h"
#include "surf_text_entry.h"
#include "stun_nat.h"
#include "viewer_cmdline.h"
#include "viewer_launcher.h"
#include "window_events.h"
#include "window_services.h"

namespace {

ViewerRunHooks g_runHooks;

// The debug host lives for the whole process: its thread may still answer a probe while
// the rest shuts down.
CClientDebugHost* g_debugHost = nullptr;

constexpr const char* kViewerLogName = "viewer.log";

// The parent program writes this many bytes of a Windows socket record.
constexpr size_t kSocketRecordBytes = 628;

bool CreateAppDataFolders() {
  const std::string data = platform::AppDataFolder();
  if (data.empty()) return false;
  return platform::EnsureFolderTree(data, 0700) &&
         platform::EnsureFolderTree(platform::CacheFolder(), 0700);
}

// /SOCKFILE: names a Windows socket record, from which no socket can be made here: the
// file is read as the parent wrote it, and the session stays down either way.
void ReadSocketRecord(const std::string& path) {
  platform::FileHandle file = platform::OpenFile(path, platform::FileAccess::kReadExisting);
  if (file == platform::kInvalidFileHandle) {
    std::fprintf(stderr, "WARN: socket record file %s cannot be opened\n", path.c_str());
    return;
  }
  unsigned char record[kSocketRecordBytes];
  size_t got = 0;
  platform::ReadFile(file, record, sizeof(record), &got);
  platform::CloseFile(file);
  if (got != kSocketRecordBytes) {
    std::fprintf(stderr, "WARN: socket record file %s holds %zu bytes, not 628\n", path.c_str(),
                 got);
    return;
  }
  std::fprintf(stderr, "WARN: socket record file %s: a Windows socket record makes no socket "
                       "here\n", path.c_str());
}

// The start query on a handed-over socket. Its answer (8121, the controller's version) is
// one the session keeps for itself, so a query object would never see it and would wait
// its 30 s out: the session is pumped until it has read an answer.
bool RunStartQuery(CKTServer* session) {
  constexpr uint32_t kStartQueryTimeoutMs = 30000;
  constexpr int kPumpStepMs = 50;
  const uint32_t answersBefore = session->GetVersionAnswerCount();
  CKTMSG start(0, kCodeVersionRequest, 0, 1);
  if (!session->Send(&start)) return false;
  const uint32_t begin = GetTickCount();
  while (ElapsedMs(begin) <= kStartQueryTimeoutMs) {
    session->Pump(kPumpStepMs);
    if (session->GetVersionAnswerCount() != answersBefore) return true;
    if (!session->IsConnected()) return false;
  }
  return false;
}

// "connection refused": the reason as a line of the log reads, in lower case.
std::string ConnectErrorText(int error) {
  std::string text = error != 0 ? std::strerror(error) : "no answer";
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Step 7: an inherited socket, a loopback port, or a stored login.
void ConnectFromCommandLine(CKTServer* session, const CommandLineOptions& options) {
  if (options.socketHandle != -1) {
    session->SetClientKind(kClientHosted, CKTString(""), 0);
    if (!platform::IsStreamSocket(options.socketHandle)) {
      std::fprintf(stderr, "WARN: /SOCKET:%d names no open stream socket\n",
                   options.socketHandle);
    } else if (session->AttachSocket(options.socketHandle) == CKTServer::kResultConnected) {
      if (!RunStartQuery(session)) {
        std::fprintf(stderr, "WARN: the inherited socket did not answer the start query\n");
        if (CLumoConnection* connection = session->GetConnection()) {
          connection->CloseConnection();
        }
      }
    }
  }
  if (options.sockFileGiven && options.socketHandle == -1) {
    // A handed-over connection too: when it fails, the start's link loss ends the program.
    session->SetClientKind(kClientHosted, CKTString(""), 0);
    ReadSocketRecord(options.sockFilePath);
  }
  if (!session->IsConnected() && options.loopbackPort != 0 && options.loopbackPort != 0xFFFF) {
    session->SetClientKind(kClientHosted, CKTString(""), 0);
    if (session->ConnectLoopback(options.loopbackPort) != CKTServer::kResultConnected) {
      std::fprintf(stderr, "ERROR: cannot connect to 127.0.0.1:%d: %s\n",
                   static_cast<int>(options.loopbackPort), ConnectErrorText(errno).c_str());
    }
  } else if (!session->IsConnected() && options.loopbackOutOfRange) {
    // A loopback connection was asked for and cannot be made: it ends as a failed one.
    session->SetClientKind(kClientHosted, CKTString(""), 0);
  }
  if (!options.name.empty() && options.loginMode == kLoginName) {
    session->SetLogin(kClientConnect, CKTString(options.name.c_str()),
                      CKTString(options.password.c_str()), CKTString(options.userId.c_str()),
                      CKTString(options.access.c_str()), 1);
  }
}

bool ShouldStartPump(CKTServer* session) {
  if ((session->GetLoginFlags() & 1) != 0) return false;
  const int kind = session->GetClientKind();
  if ((kind < kClientHosted || kind > kClientService) && !session->IsConnected()) return false;
  return true;
}

}  // namespace

void SetViewerRunHooks(const ViewerRunHooks& hooks) { g_runHooks = hooks; }

int RunViewerMain(int argc, char** argv) {
  // Before the log takes stdout and before anything is made: help is all that is asked.
  if (AsksForHelp(argc, argv)) {
    std::fputs(kViewerUsage, stdout);
    return 0;
  }
  // Before anything else: the shared libraries ask which program they serve.
  SetProgramVariant(ProgramVariant::kViewer);
  // Folders and the crash report first: everything after may need them.
  if (!CreateAppDataFolders()) {
    std::fprintf(stderr, "WARN: the data folder %s cannot be created; going on without it\n",
                 platform::AppDataFolder().c_str());
  }
  platform::InstallCrashReport(platform::AppDataFolder() + "/crash.dmp");
  // The developer traces keep the console quiet: stderr only under KT_DEBUG.
  const std::string logPath = platform::AppDataFolder() + "/" + kViewerLogName;
  if (!platform::RouteStandardOutput(logPath)) {
    std::fprintf(stderr, "WARN: the log %s cannot be opened; traces stay on stdout\n",
                 logPath.c_str());
  }

  // 1-4. The performance-counter frequency every millisecond timer divides by; the
  // session and the identity it reports.
  InitTimerFrequencyB();
  // Before the session builds its relay lists.
  ApplyViewerNetworkSeams();
  auto* session = new CKTServer();
  ShellServices services;
  services.session = session;
  services.installerIsUIThread = true;
  services.createStringTable = true;
  services.pictureJPEGDecoder = &DecodeJPEGPicture;
  services.logObserver = &platform::WriteLogLine;
  InstallShellServices(services);
  session->SetClientIdentity(CKTString(BestAdapterMacText().c_str()), CKTString(platform::HostName().c_str()),
                             CKTString("WINDOWS"), CKTString("WINDOWS"));

  // 5. The command line; secrets leave the arguments at once.
  const RebuiltCommandLine line = RebuildCommandLine(argc, argv);
  const CommandLineOptions options = ParseCommandLine(line.text);
  for (const std::string& ignored : DescribeIgnoredArguments(argc, argv, line.text)) {
    std::fprintf(stderr, "WARN: %s\n", ignored.c_str());
  }
  WipeSecretArguments(line, options, argc, argv);

  // 7. A connection handed over, or a login to use later.
  ConnectFromCommandLine(session, options);

  // 8-9. Fonts, the stores and services.
  KTDCStartup();
  RegisterFontServerMakers();
  // The surface classes the controller's pages are built from.
  RegisterBasicSurfClasses();
  RegisterMediaSurfClass();
  RegisterCameraSurfClasses();
  RegisterPlanViewSurfClasses();
  RegisterImageLocalSurfClasses();
  RegisterTextEntryMessages();
  auto* fonts = new CMainWndFonts(session);
  fonts->StartFontServers(platform::CacheFolder().c_str());
  new CGraphicStore();
  auto* speedServer = new CSpeedServer();
  SetClientAudioPlayer(new CClientAudioPlayer());
  if (g_debugHost == nullptr) {
    g_debugHost = new CClientDebugHost();
    g_debugHost->Start();
  }
  STUN_ClearServerTable();
  QACache_Create();
  // 11. The media server, before the main window.
  CreateViewerMediaServer();

  // 10. The window's size needs the screens.
  std::string videoError;
  int exitCode = 0;
  CMainWnd* wnd = nullptr;
  if (!platform::InitVideo(&videoError)) {
    std::fprintf(stderr, "ERROR: no display to open the window on: %s\n", videoError.c_str());
    exitCode = 1;
  } else {
    int screenWidth = 0;
    int screenHeight = 0;
    platform::GetPrimaryScreenSize(&screenWidth, &screenHeight);
    const WindowRect size = ComputeWindowRect(options, screenWidth, screenHeight);
    const CKTRect rect(size.x, size.y, size.width, size.height);

    // 12-14. The main window, its window and its GL context.
    wnd = new CMainWnd(rect, rect, 0, options.startupFlags);
    wnd->SetVoiceConfigSink(&ConfigureViewerVoiceDetector);
    // The window's picture cache and the edit fields' clipboard and I-beam, once the video
    // system is up.
    InstallWindowShellServices(wnd->GetResourceManager());
    // The launcher a start without a connection, or a link loss, shows.
    InstallViewerLauncher(wnd);
    fonts->SetMainWindowLock(wnd->GetTreeLock());
    fonts->SetInvalidateAll([wnd] { wnd->InvalidateTreeAnyThread(); });
    wnd->SetFonts(fonts);
    wnd->SetSkipShaderSet(g_runHooks.skipShaderSet);
    if (g_runHooks.afterFirstSwap) {
      auto fired = std::make_shared<bool>(false);
      wnd->SetAfterSwapHook([fired]() {
        if (*fired) return;
        *fired = true;
        g_runHooks.afterFirstSwap();
      });
    }
    if (!wnd->RegisterWindowClass()) {
      std::fprintf(stderr, "ERROR: the window could not be created\n");
      exitCode = 1;
    } else {
      wnd->ShowMainWindow();
      if (!wnd->InitOpenGL()) {
        exitCode = 1;
      } else {
        // The first pass draws the window's background, whatever comes next.
        wnd->SetStateFlags(wnd->GetStateFlags() | MainWndState::kRedraw);
        // 15-17. The pump thread, the empty window or the launcher, the loop.
        if (ShouldStartPump(session)) wnd->StartPumpThread(CKTString(""));
        if (!session->IsConnected()) wnd->OnLinkStateChanged(0);
        exitCode = wnd->MainLoop();
        // A program whose handed-over connection failed or closed did not do its job.
        if (wnd->EndedByLinkLoss()) exitCode = 1;
      }
    }
    // The close handling stopped the loop and the pump thread and released GL; the
    // window object goes here, after the loop stopped reading it.
    wnd->CloseWindow();
    if (const uint32_t holdMs = TeardownHoldMs()) Sleep(holdMs);
    fonts->SetMainWindowLock(nullptr);
    fonts->SetInvalidateAll(nullptr);
    delete wnd;
  }

  // Shut-down.
  QACache_Destroy();
  // The media server's client threads report through the session: it goes first.
  DeleteViewerMediaServer();
  CClientAudioPlayer* player = GetClientAudioPlayer();
  SetClientAudioPlayer(nullptr);
  delete player;
  fonts->StopFontServers();
  delete fonts;
  delete g_pGraphicStore;
  delete speedServer;
  g_debugHost->Stop();
  ClearShellServices();
  delete session;
  DeleteShaderSet();
  KTDCShutdown();
  return exitCode;
}
