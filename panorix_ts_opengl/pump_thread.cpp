// The pump thread's work around the session's pump: the two start-up requests, the
// voice-trigger configuration with its model-file downloads, and the resize report.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app_data_folder.h"
#include "caplayer.h"
#include "downloader.h"
#include "gl_window.h"
#include "ktfile.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "download_tracker.h"
#include "mainwnd.h"
#include "mainwnd_intake.h"

#include "launcher_text.h"
#include "mainwnd_codes.h"
#include "md5.h"
#include "voice_config.h"

namespace {

constexpr int kPumpWaitMs = 50;
constexpr uint32_t kStartupNoticeAfterMs = 1000;
constexpr uint32_t kRemoteAccessCheckAfterMs = 2000;
constexpr uint32_t kResizeRestMs = 250;
constexpr int32_t kStartupNoticeValue = 2;
constexpr const char* kRemoteAccessPath = "/KARV/CONFIG/servers.txt";
// The paths the cache checks and downloads are formatted into.
constexpr size_t kCheckPathChars = 1024;
constexpr size_t kDownloadPathChars = 512;
// Model files are read whole for their digest; larger ones are not model files.
constexpr uint32_t kLargestModelFile = 256u * 1024 * 1024;

void SendNow(CKTMSG* msg) {
  if (CKTServer* session = GetGlobalServer()) session->Send(msg);
}

// "<cache folder>/<name>" when it is a plain name and fits `limit` characters with its
// terminator; empty (logged) otherwise.
std::string CachePath(const char* name, size_t limit) {
  if (!platform::IsPlainCacheName(name)) {
    LogError("model file name refused: not a plain file name");
    return std::string();
  }
  std::string path = platform::CacheFolder() + "/" + name;
  if (path.size() + 1 > limit) {
    LogError("model file path of %zu characters refused (limit %zu)", path.size(), limit - 1);
    return std::string();
  }
  return path;
}

}  // namespace

uint32_t CMainWnd::RunPumpThread() {
  const uint32_t start = GetTickCount();
  m_runState.fetch_or(MainWndRun::kStartupRequestA | MainWndRun::kStartupRequestB);
  // A message that would wait for the frame to end is kept for after it: the pump goes on
  // reading and answering the session while a long frame draws.
  CMessageIntake& intake = GetIntake();
  CMessageIntake::DeferOnThisThread(true);
  while ((m_runState.load() & MainWndRun::kPump) != 0) {
    CKTServer* session = GetGlobalServer();
    // While messages wait for the frame, the pump looks for the tree often.
    const int waitMs = intake.HasDeferred() ? CMessageIntake::kDeferredPumpWaitMs : kPumpWaitMs;
    bool linkDown = true;
    if (session == nullptr) {
      Sleep(waitMs);
    } else {
      linkDown = session->Pump(waitMs) == CKTServer::kPumpLinkDown;
    }
    // Without a link nothing is to be answered: what waits is applied, waiting for the
    // locks, before anything of a next connection.
    intake.DrainDeferred(linkDown);
    PumpPassWork(start);
    m_pumpPasses.fetch_add(1);
  }
  CMessageIntake::DeferOnThisThread(false);
  intake.DropDeferred();
  // Without a pump thread there is no session for the header bar to stand for.
  if (CHeaderBar* bar = GetHeaderBar()) bar->SetShown(0);
  SetStateFlags(GetStateFlags() | MainWndState::kRedraw);
  return 0;
}

void CMainWnd::PumpPassWork(uint32_t startTick) {
  if (CClientAudioPlayer* player = GetClientAudioPlayer()) player->Service();
  const uint32_t elapsed = GetTickCount() - startTick;
  if ((m_runState.load() & MainWndRun::kStartupRequestB) != 0 &&
      elapsed > kRemoteAccessCheckAfterMs) {
    m_runState.fetch_and(~MainWndRun::kStartupRequestB);
    CKTMSG check(0, kCodeRemoteAccessCheck, 0, 0);
    check.WriteString(CKTString(kRemoteAccessPath));
    SendNow(&check);
  }
  if (TakeStartupNoticeRequest()) m_runState.fetch_or(MainWndRun::kStartupRequestA);
  if ((m_runState.load() & MainWndRun::kStartupRequestA) != 0 && elapsed > kStartupNoticeAfterMs) {
    m_runState.fetch_and(~MainWndRun::kStartupRequestA);
    CKTMSG notice(0, kCodeStartupNotice, 0, 0);
    notice.WriteI32(kStartupNoticeValue);
    SendNow(&notice);
  }
  // Taken by exchange: a newer configuration arriving meanwhile waits for the next pass.
  if (CVoiceProcessorConfig* config = TakePendingVoiceConfig()) {
    DownloadMissingFiles(config);
    if (m_voiceConfigSink != nullptr) {
      m_voiceConfigSink(config);
    } else {
      delete config;  // no media server to configure yet
    }
  }
  if ((GetStateFlags() & MainWndState::kResizePending) != 0 &&
      GetTickCount() - m_resizePendingTick.load() > kResizeRestMs) {
    ReportResize();
  }
}

void CMainWnd::ReportResize() {
  int width = 0;
  int height = 0;
  if (!ApplyClientSize(&width, &height)) return;
  StoreWindowPlacement();
  CKTMSG resized(0, kCodeWindowResized, 0, 0);
  resized.WriteI32(GetLayoutIndex());
  resized.WriteI32(width);
  resized.WriteI32(height);
  if (CKTServer* session = GetGlobalServer()) session->QueueMessage(&resized, false);
}

int CMainWnd::DownloadMissingFiles(CVoiceProcessorConfig* config) {
  if (config == nullptr) return 0;
  int result = 1;
  for (int m = 0; m < config->GetModelCount() && m < CVoiceProcessorConfig::kMaxModels; ++m) {
    const auto model = config->GetModel(m);
    for (int r = 0; r < model->GetResourceCount(); ++r) {
      const CVoiceProcessorResource* resource = model->GetResource(r);
      CKTString name = resource->fileName;
      const char* narrow = name.GetNarrow();
      if (CheckCachedFileMD5(narrow, resource->md5) != 0) continue;
      if (DownloadToCache(narrow) == 0) result = 0;
    }
  }
  return result;
}

int CMainWnd::CheckCachedFileMD5(const char* fileName, const uint8_t digest[16]) {
  const std::string path = CachePath(fileName, kCheckPathChars);
  if (path.empty()) return 0;
  CKTFile file(CKTString(path.c_str()));
  if (!file.Open(CKTFile::kModeRead)) return 0;
  const uint32_t size = file.GetSize();
  if (size > kLargestModelFile) return 0;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[size > 0 ? size : 1]);
  if (size > 0 && !file.Read(bytes.get(), static_cast<int>(size))) return 0;
  CMD5 md5;
  md5.Update(bytes.get(), size);
  md5.Final();
  if (std::memcmp(md5.GetDigest(), digest, 16) != 0) return 0;
  std::printf("File: %s md5 check Ok\n", path.c_str());
  std::fflush(stdout);
  return 1;
}

int CMainWnd::DownloadToCache(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return 0;
  const std::string path = CachePath(fileName, kDownloadPathChars);
  if (path.empty()) return 0;
  return DownloadFile(fileName, path.c_str(), kCodeCacheFileRequest);
}

int CMainWnd::DownloadFile(const char* fileName, const char* targetPath, int requestCode) {
  // The progress dialog for this one download, drawn last in each frame meanwhile.
  auto* tracker = new CSurfDownloadTracker(this, GetLayoutSizeRect(0), GetLayoutSizeRect(1),
                                           fileName);
  CSurfDownloadTracker* earlier = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_downloadTrackerLock);
    earlier = m_downloadTracker;
    m_downloadTracker = tracker;
  }
  if (earlier != nullptr) QueueDelete(earlier);
  CFileDownloader downloader(tracker, CKTString(targetPath));
  CKTMSG request(downloader.GetSinkId(), static_cast<uint16_t>(requestCode), 0, 0);
  request.WriteString(CKTString(fileName));
  const int result = downloader.Download(&request) ? 1 : 0;
  {
    std::lock_guard<std::mutex> hold(m_downloadTrackerLock);
    if (m_downloadTracker == tracker) m_downloadTracker = nullptr;
  }
  QueueDelete(tracker);
  SetStateFlags(GetStateFlags() | MainWndState::kRedraw);
  return result;
}

void CMainWnd::DrawDownloadTracker(CClipStack* clip, CRenderPass* pass) {
  std::lock_guard<std::mutex> hold(m_downloadTrackerLock);
  if (m_downloadTracker != nullptr) m_downloadTracker->Render(255, clip, m_combined, pass);
}
