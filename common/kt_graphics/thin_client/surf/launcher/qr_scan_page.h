#pragma once
// The QR code connect page: the text of a scanned system QR code (system id, name and
// password) is decoded, the system connected on the thread "QRConnect" and, once the
// login succeeded, saved in the saved-systems list. No launcher page opens it: whoever
// scans hands it the text and the list at construction.
#include <atomic>
#include <cstddef>

#include "connectionlistener.h"
#include "ktstring.h"
#include "ktthread.h"
#include "user_launch_page.h"

class CControllerList;
class CLauncherButton;
class CLauncherText;
class CSurfWaitGraphic2;

// The three fields of a system QR code, each a NUL-terminated text of at most 255 bytes.
struct QRPayloadFields {
  static constexpr int kFieldSize = 256;
  char systemId[kFieldSize];
  char name[kFieldSize];
  char password[kFieldSize];
};

// Each field is two hex digits of its byte count n (1..255), then n bytes as two hex digits
// each. False when a count is 0 or its bytes run past the text; the fields are cleared
// first, so a failed decode leaves nothing of the text behind.
bool DecodeQRPayload(const char* text, size_t length, QRPayloadFields* fields);

class CQRScanMenuBar : public CUserLaunchMenubar {
 public:
  CQRScanMenuBar(CUserLaunchPage* host, CUserLaunchContent* page, const CKTRect& rect0,
                 const CKTRect& rect1);
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  // The back button is disabled only while connecting (state 2).
  void SetScanState(int state);
  CLauncherButton* GetBackButton() const { return m_pBack; }

 private:
  CLauncherButton* m_pBack = nullptr;
  CLauncherText* m_pTitle = nullptr;
};

class CUserLaunchQRScan : public CUserLaunchContent, public CConnectionListener {
 public:
  enum { kIdle = 0, kFailed = 1, kConnecting = 2 };
  static constexpr int kClientKind = 13;
  static constexpr int kIndicatorSide = 55;
  static constexpr int kScopeMs = 250;

  // `list` is not owned and must outlive the page.
  CUserLaunchQRScan(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1,
                    const CKTString& scanned, CControllerList* list);
  ~CUserLaunchQRScan() override;

  void OnTimerExpired(int index) override;
  void Layout(const CKTRect& rect, int layout) override;
  CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                    const CKTRect& rect1) override;
  void OnProgressText(const CKTString& text, int replaceLast) override;

  // The caller holds the tree lock (or is the UI thread).
  void SetState(int state, const CKTString& text);
  int DecodePayload();

  int GetState() const { return m_state; }
  CLauncherText* GetStatusText() const { return m_pStatus; }
  CSurfWaitGraphic2* GetIndicator() const { return m_pIndicator; }
  CQRScanMenuBar* GetMenubar() const { return m_pMenubar; }
  const QRPayloadFields& GetFields() const { return m_fields; }
  // True while the connect thread runs (tests).
  bool IsConnecting() { return m_thread.IsRunning(); }

 private:
  static uint32_t ThreadMain(void* self);
  void ConnectThread();

  CKTString m_scanned;
  int m_state = kIdle;
  CLauncherText* m_pStatus = nullptr;
  CSurfWaitGraphic2* m_pIndicator = nullptr;
  CControllerList* m_pList;
  QRPayloadFields m_fields;
  CKTThread m_thread;
  CQRScanMenuBar* m_pMenubar = nullptr;
  // Set by the destructor: the thread then gives up on the tree lock and changes nothing.
  std::atomic<int> m_stopping{0};
};
