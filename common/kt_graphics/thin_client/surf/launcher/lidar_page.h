#pragma once
// The LiDAR scans page of one saved system: its USDZ scan files in the application-data
// folder ("scan", the system's hash as 8 digits, the label, ".usdz"), each row with a
// delete and a send button, "New Scan" in the menubar, and the upload of a scan to the
// system's controller on the thread "TXusdz" under a progress overlay.
#include <atomic>
#include <cstdint>
#include <string>

#include "connectionlistener.h"
#include "ktstring.h"
#include "ktthread.h"
#include "user_launch_page.h"

class CLauncherButton;
class CLauncherRect;
class CLauncherScrollSurf;
class CLauncherText;
class CSavedSystemDef;
class CSurfWaitGraphic2;
class CUserLaunchLiDAR;

// The controller's message of the upload's requests (header and chunks).
constexpr int kScanUploadCode = 20264;
constexpr int kScanChunkBytes = 64000;

// "scan" and the system's NameHash16 as 8 decimal digits.
std::string ScanFilePrefix(const CKTString& systemId);
// The status texts of the upload, as the panel shows them.
namespace scanstatus {
extern const char kLocating[];
extern const char kCannotLocate[];
extern const char kCannotConnect[];
extern const char kHeaderFailed[];
extern const char kOpenFailed[];
extern const char kChunkFailed[];
extern const char kDone[];
}  // namespace scanstatus

// The share of `total` bytes that `sent` is, 0..100, in 64 bits (sent x 100 passes 32 bits
// above 21,474,836 bytes).
int ScanUploadPercent(int64_t sent, int64_t total);

// What the file sending reports and asks while it runs.
class CScanUploadObserver {
 public:
  virtual ~CScanUploadObserver() = default;
  // The share sent so far (0..100), after each chunk is built.
  virtual void OnScanProgress(int percent) = 0;
  // True when the owner wants the upload to end (it then fails as a transfer error).
  virtual bool IsUploadStopped() = 0;
};

// Steps 3 to 6 of the upload over the connected controller session: the header request,
// then the file in chunks of at most 64,000 bytes, each waiting for its reply. Answers the
// status text of the outcome (scanstatus). `timeoutMs` 0 keeps the query's default.
const char* SendScanFile(const CKTString& path, const CKTString& label,
                         CScanUploadObserver* observer, uint32_t timeoutMs = 0);

class CTransmitScanOverlay : public CLauncherSurf,
                             public CConnectionListener,
                             public CScanUploadObserver {
 public:
  static constexpr int kStartMs = 500;
  static constexpr int kCloseMs = 2000;
  static constexpr uint32_t kResolveMs = 1000;

  CTransmitScanOverlay(CUserLaunchLiDAR* page, CSavedSystemDef* system, const CKTString& path,
                       const CKTString& label);
  ~CTransmitScanOverlay() override;

  void OnTimerExpired(int index) override;
  void Layout(const CKTRect& rect, int layout) override;
  void OnProgressText(const CKTString& text, int replaceLast) override;
  void OnScanProgress(int percent) override;
  bool IsUploadStopped() override { return m_stopping.load() != 0; }
  // The caller holds the tree lock (or is the UI thread).
  void Finish(const CKTString& text);

  int GetPercent() const { return m_percent; }
  bool IsFinished() const { return m_finished; }
  CLauncherText* GetStatusText() const { return m_pStatus; }
  CSurfWaitGraphic2* GetWaitGraphic() const { return m_pWait; }
  CLauncherRect* GetProgressBar() const { return m_pBar; }
  CLauncherRect* GetProgressTrack() const { return m_pTrack; }
  bool IsUploading() { return m_thread.IsRunning(); }

 private:
  static uint32_t ThreadMain(void* self);
  void UploadThread();
  // Under the tree lock unless the overlay is going; false when it is.
  void SetStatusLocked(const char* text);
  void FinishLocked(const char* text);

  CUserLaunchLiDAR* m_pPage;
  // Copies: the upload does not reach the saved-systems list from its thread.
  CKTString m_systemId;
  CKTString m_password;
  CKTString m_path;
  CKTString m_label;
  CKTThread m_thread;
  int m_percent = 0;
  bool m_finished = false;
  CLauncherRect* m_pBackdrop = nullptr;
  CSurfWaitGraphic2* m_pWait = nullptr;
  CLauncherText* m_pStatus = nullptr;
  CLauncherRect* m_pTrack = nullptr;
  CLauncherRect* m_pBar = nullptr;
  std::atomic<int> m_stopping{0};
};

class CLiDARScan : public CLauncherSurf, public CDialogHandler {
 public:
  CLiDARScan(CSurf* list, CUserLaunchLiDAR* page, const CKTString& path, const CKTString& label);
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  void OnDialogOK() override;
  void OnDialogCancel() override;

  const CKTString& GetPath() const { return m_path; }
  CLauncherText* GetLabel() const { return m_pLabel; }
  CLauncherButton* GetDeleteButton() const { return m_pDelete; }
  CLauncherButton* GetSendButton() const { return m_pSend; }

 private:
  CKTString m_path;
  CUserLaunchLiDAR* m_pPage;
  CLauncherText* m_pLabel = nullptr;
  CLauncherButton* m_pDelete = nullptr;
  CLauncherButton* m_pSend = nullptr;
};

class CUserLaunchLiDAR : public CUserLaunchContent {
 public:
  static constexpr int kMaxScans = 32;
  static constexpr int kRowHeight = 55;

  // `system` is not owned and must outlive the page.
  CUserLaunchLiDAR(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1,
                   CSavedSystemDef* system);
  ~CUserLaunchLiDAR() override;

  CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                    const CKTRect& rect1) override;
  void Layout(const CKTRect& rect, int layout) override;
  void OnActivate(int value) override;
  int OnBack() override;
  int OnMenubarButton2() override;

  void LoadScans();
  int ScanExists(const CKTString& label);
  int StartTransmit(const CKTString& path, const CKTString& label);
  void CloseTransmitOverlay();
  void DeleteScan(const CKTString& path);
  // The label "New Scan" hands to the platform: "Scan%d", the first number free.
  CKTString NextScanLabel();

  int GetScanCount() const { return m_count; }
  CLiDARScan* GetScan(int index) const;
  CTransmitScanOverlay* GetOverlay() const { return m_pOverlay; }
  CLauncherText* GetEmptyText() const { return m_pEmpty; }
  CLauncherScrollSurf* GetList() const { return m_pList; }
  CSavedSystemDef* GetSystem() const { return m_pSystem; }

 private:
  void RemoveRows();

  CSavedSystemDef* m_pSystem;
  CTransmitScanOverlay* m_pOverlay = nullptr;
  CLauncherScrollSurf* m_pList = nullptr;
  CLiDARScan* m_rows[kMaxScans] = {};
  int m_count = 0;
  CLauncherText* m_pEmpty = nullptr;
};

// The scans page for the add/edit page's LiDAR button (the start page's page table).
void RegisterLiDARPage();
