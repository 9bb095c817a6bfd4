#include "quillet_entry.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "caplayer.h"
#include "crash_report.h"
#include "debug_output.h"
#include "folder_ops.h"
#include "graphstore.h"
#include "httptext.h"
#include "ktdc.h"
#include "ktquery.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktspeedserver.h"
#include "ktticks.h"
#include "local_services.h"
#include "mainwnd.h"
#include "media_services.h"
#include "mainwndfonts.h"
#include "message_box.h"
#include "netidentity.h"
#include "picture_jpeg.h"
#include "process_identity.h"
#include "program_cmdline.h"
#include "program_variant.h"
#include "register_font_servers.h"
#include "session_codes.h"
#include "shader_set.h"
#include "shell_services.h"
#include "stun_nat.h"
#include "surf_image_local.h"
#include "surf_media_playback.h"
#include "surf_planview1.h"
#include "surf_planview_edit.h"
#include "surf_rect.h"
#include "surf_rtsp.h"
#include "surf_text_entry.h"
#include "text_editor_shell.h"
#include "window_events.h"
#include "window_services.h"

namespace {

ConfiguratorRunHooks g_runHooks;

constexpr const char* kCrashReportName = "confiig_crash.dmp";
constexpr const char* kLogName = "configurator.log";
// The shell took the quotes of these values; the grammar needs them back.
const char* const kQuotedKeys[] = {"systemid=", "password=", "userid=", "access="};

// Where the value GetQuotedAttribute reads for `key` lies in `text` (start, length).
bool QuotedValueSpan(const std::string& text, const char* key, size_t* start, size_t* length) {
  const size_t at = text.find(std::string(key) + "=");
  if (at == std::string::npos) return false;
  const size_t open = text.find('"', at);
  if (open == std::string::npos) return false;
  const size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return false;
  *start = open + 1;
  *length = close - open - 1;
  return true;
}

std::string Narrow(CKTString text) {
  text.ConvertTochar();
  return text.GetNarrow() != nullptr ? std::string(text.GetNarrow()) : std::string();
}

// Without a display (SDL's offscreen driver) a box has nowhere to show: its text goes to
// stderr, and no dialog program is started from this threaded process.
void PrintMessageBox(const std::string& caption, const std::string& text,
                     platform::MessageBoxIcon icon) {
  (void)icon;
  std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
}

// The options as the README's table lists them.
const char kConfiguratorUsage[] =
    "usage: QUILLET systemid=\"<id>\" password=\"<pw>\" [userid=\"<id>\"] [access=\"<text>\"]\n"
    "\n"
    "  --help              print these options and end (also -h)\n"
    "  systemid=\"<id>\"     system id to log in to; without it the program ends at once with status 255\n"
    "  password=\"<pw>\"     password of that login (wiped from the process's arguments)\n"
    "  userid=\"<id>\"       user id of that login (optional)\n"
    "  access=\"<text>\"     access text of that login (optional)\n";

bool IsHeadless() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return driver != nullptr && std::strcmp(driver, "offscreen") == 0;
}

// 22. Shut-down in order (the font servers' stop deletes the GDI server too).
void ShutDown(CMainWndFonts* fonts, CSpeedServer* speedServer, CKTServer* session) {
  QACache_Destroy();
  // The media server's client threads report through the session: it goes first.
  DeleteConfiguratorMediaServer();
  CClientAudioPlayer* player = GetClientAudioPlayer();
  SetClientAudioPlayer(nullptr);
  delete player;
  fonts->StopFontServers();
  delete fonts;
  delete speedServer;
  delete g_pGraphicStore;
  ClearShellServices();
  delete session;
  DeleteShaderSet();
  KTDCShutdown();
}

void OnControllerVersion(void* context, uint32_t version) {
  (void)context;
  if (CMainWnd* wnd = GetMainWnd()) wnd->CheckControllerSupport(version);
}

}  // namespace

void SetConfiguratorRunHooks(const ConfiguratorRunHooks& hooks) { g_runHooks = hooks; }

ConfiguratorCommandLine ReadConfiguratorCommandLine(int argc, char** argv) {
  const RebuiltCommandLine line =
      RebuildCommandLine(argc, argv, kQuotedKeys, sizeof(kQuotedKeys) / sizeof(kQuotedKeys[0]));
  const CKTString text(line.text.c_str());
  ConfiguratorCommandLine values;
  values.systemId = Narrow(GetQuotedAttribute(text, "systemid"));
  values.password = Narrow(GetQuotedAttribute(text, "password"));
  values.userId = Narrow(GetQuotedAttribute(text, "userid"));
  values.access = Narrow(GetQuotedAttribute(text, "access"));
  // Other local users could read the password through /proc.
  TextSpans secrets;
  size_t start = 0;
  size_t length = 0;
  if (QuotedValueSpan(line.text, "password", &start, &length)) secrets.emplace_back(start, length);
  WipeSecretArguments(line, secrets, argc, argv);
  // A password past the line's cut is never read, yet /proc would still show it.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || strncasecmp(argv[i], "password=", 9) != 0) continue;
    for (char* c = argv[i] + 9; *c != '\0'; ++c) {
      if (*c != '"') *c = '*';
    }
  }
  return values;
}

std::vector<std::string> DescribeUnknownConfiguratorArguments(int argc, char** argv) {
  std::vector<std::string> lines;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] == '\0') continue;
    // The keys are found anywhere in the line, as the reading does.
    bool known = false;
    for (const char* key : kQuotedKeys) {
      if (std::strstr(arg, key) != nullptr) known = true;
    }
    if (known) continue;
    std::string name(arg, std::strcspn(arg, ":="));
    if (name.empty()) name = arg;
    if (name.size() > 64) name.resize(64);
    lines.push_back("unknown option " + name + " ignored");
  }
  return lines;
}

int RunConfigurator(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) {
    std::fputs(kConfiguratorUsage, stdout);
    return 0;
  }
  // Before anything else: the shared libraries ask which program they serve (string limit
  // 256000, the login's message 11).
  SetProgramVariant(ProgramVariant::kConfigurator);
  // 1. The crash report in the data folder: signal, address and backtrace only.
  const std::string dataFolder = platform::AppDataFolder();
  if (!dataFolder.empty()) platform::EnsureFolderTree(dataFolder, 0700);
  platform::InstallCrashReport(dataFolder + "/" + kCrashReportName);
  const std::string logPath = dataFolder + "/" + kLogName;
  if (!platform::RouteStandardOutput(logPath)) {
    std::fprintf(stderr, "WARN: the log %s cannot be opened; traces stay on stdout\n",
                 logPath.c_str());
  }
  // 2. The performance-counter frequency.
  InitTimerFrequencyB();
  // 5-6. The session and the identity it reports.
  auto* session = new CKTServer();
  ShellServices services;
  services.session = session;
  services.installerIsUIThread = true;
  services.createStringTable = true;
  services.pictureJPEGDecoder = &DecodeJPEGPicture;
  services.logObserver = &platform::WriteLogLine;
  if (IsHeadless()) services.messageBoxPresenter = &PrintMessageBox;
  InstallShellServices(services);
  session->SetClientIdentity(CKTString(BestAdapterMacText().c_str()),
                             CKTString(platform::HostName().c_str()), CKTString("WINDOWS"),
                             CKTString("WINDOWS"));
  session->SetControllerVersionHook(&OnControllerVersion, nullptr);

  // 8-10. The cache folder is the font folder; the process-wide objects in order.
  KTDCStartup();
  RegisterFontServerMakers();
  RegisterBasicSurfClasses();
  RegisterMediaSurfClass();
  RegisterCameraSurfClasses();
  RegisterPlanViewSurfClasses();
  RegisterPlanViewEditSurfClass();
  RegisterImageLocalSurfClasses();
  InstallTextEditorShell();
  // The dispatcher reaches the window's own local services and the tunnel.
  InstallLocalServiceHooks();
  RegisterTextEntryMessages();
  auto* fonts = new CMainWndFonts(session);
  fonts->StartFontServers(platform::CacheFolder().c_str());
  new CGraphicStore();
  auto* speedServer = new CSpeedServer();
  SetClientAudioPlayer(new CClientAudioPlayer());
  STUN_ClearServerTable();
  QACache_Create();

  // 14-16. The command line; without a system id the program ends at once, showing nothing.
  for (const std::string& ignored : DescribeUnknownConfiguratorArguments(argc, argv)) {
    std::fprintf(stderr, "WARN: %s\n", ignored.c_str());
  }
  const ConfiguratorCommandLine line = ReadConfiguratorCommandLine(argc, argv);
  if (line.systemId.empty()) {
    std::fprintf(stderr, "ERROR: no system id (systemid=\"...\") on the command line\n");
    ShutDown(fonts, speedServer, session);
    return -1;
  }
  session->SetLogin(kClientConfigurator, CKTString(line.systemId.c_str()),
                    CKTString(line.password.c_str()), CKTString(line.userId.c_str()),
                    CKTString(line.access.c_str()), 1);

  // 13. The media server, before the main window (after the check above, which ends the
  // program before anything of it runs).
  CreateConfiguratorMediaServer();
  int exitCode = 0;
  std::string videoError;
  CMainWnd* wnd = nullptr;
  if (!platform::InitVideo(&videoError)) {
    std::fprintf(stderr, "ERROR: no display to open the window on: %s\n", videoError.c_str());
    exitCode = 1;
  } else {
    // 11. The start rectangle: the screen.
    int screenWidth = 0;
    int screenHeight = 0;
    if (!platform::GetPrimaryScreenSize(&screenWidth, &screenHeight) || screenWidth <= 0 ||
        screenHeight <= 0) {
      screenWidth = 1024;
      screenHeight = 768;
    }
    const CKTRect start(0, 0, screenWidth, screenHeight);
    // 17. The main window, with the launcher page while no session exists.
    wnd = new CMainWnd(start, start, 0, 0);
    InstallWindowShellServices(wnd->GetResourceManager());
    InstallConfiguratorLauncherHooks();
    fonts->SetMainWindowLock(wnd->GetTreeLock());
    fonts->SetInvalidateAll([wnd] { wnd->InvalidateTreeAnyThread(); });
    wnd->SetFonts(fonts);
    if (g_runHooks.afterFirstSwap) {
      auto fired = std::make_shared<bool>(false);
      wnd->SetAfterSwapHook([fired]() {
        if (*fired) return;
        *fired = true;
        g_runHooks.afterFirstSwap();
      });
    }
    // 18. The window and the plain GL context.
    if (!wnd->RegisterWindowClass()) {
      std::fprintf(stderr, "ERROR: the window could not be created\n");
      exitCode = 1;
    } else if (!wnd->InitOpenGL()) {
      exitCode = 1;
    } else {
      // 19-21. Shown as the placement says; the session thread connects with the stored
      // login when nothing is connected yet, then pumps; the loop.
      wnd->ShowMainWindow();
      wnd->SetStateFlags(wnd->GetStateFlags() | QuilletState::kRedraw);
      wnd->StartSessionThread();
      exitCode = wnd->RunMessageLoop();
    }
    // The destroy path stopped the loop and the session thread and released GL; the
    // window object goes once, here, after the loop stopped reading it.
    wnd->DestroyWindow();
    fonts->SetMainWindowLock(nullptr);
    fonts->SetInvalidateAll(nullptr);
    delete wnd;
  }

  ShutDown(fonts, speedServer, session);
  return exitCode;
}
