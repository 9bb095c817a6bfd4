#pragma once
// The local network scan page: its thread "LocalDiscovery" broadcasts the discovery request
// every 1.5 seconds and lists each distinct 40-byte reply as a row with the controller's
// system id; a row not heard again for 5 seconds goes. A system not saved yet gets a
// "Select" button that puts its id into the add page's name box.
#include <atomic>
#include <cstdint>

#include "log_throttle.h"
#include "ktstring.h"
#include "ktthread.h"
#include "launcher_surf.h"
#include "user_launch_page.h"

class CControllerList;
class CHzSeparator;
class CLauncherButton;
class CLauncherLabel;
class CLauncherScrollSurf;
class CLauncherText;
class CSockPair;
class CSurfWaitGraphic2;
class CUserLaunchAddCtlr;

class CLocalSystemCell : public CLauncherSurf {
 public:
  static constexpr int kReplyBytes = 40;
  static constexpr int kIdOffset = 12;

  CLocalSystemCell(CSurf* scrollArea, CUserLaunchAddCtlr* addPage, const unsigned char* reply,
                   int saved);
  ~CLocalSystemCell() override;
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;

  // Whether the reply is this row's, byte for byte; then the row was heard now.
  bool Matches(const unsigned char* reply);
  uint32_t GetAge() const;
  // The 8-bit id from byte 12 to its NUL or the reply's end.
  static CKTString SystemIdOf(const unsigned char* reply);

  const CKTString& GetSystemId() const { return m_id; }
  CLauncherButton* GetSelectButton() const { return m_pSelect; }
  CLauncherLabel* GetIdText() const { return m_pText; }

 private:
  CUserLaunchAddCtlr* m_pAddPage;
  CKTString m_id;
  CLauncherLabel* m_pText = nullptr;
  CLauncherButton* m_pSelect = nullptr;
  unsigned char m_reply[kReplyBytes];
  uint32_t m_lastHeard;
};

class CUserLaunchNetScan : public CUserLaunchContent {
 public:
  static constexpr int kMaxRows = 32;
  static constexpr int kRowHeight = 55;
  static constexpr uint16_t kDiscoveryPort = 1444;
  static constexpr int kResendMs = 1500;
  static constexpr int kWaitMs = 500;
  static constexpr uint32_t kRowLifeMs = 5000;

  CUserLaunchNetScan(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1,
                     CControllerList* saved, CUserLaunchAddCtlr* addPage);
  ~CUserLaunchNetScan() override;
  void Layout(const CKTRect& rect, int layout) override;
  CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                    const CKTRect& rect1) override;

  // Under the tree lock (tests and the thread).
  int GetRowCount() const { return m_rowCount; }
  CLocalSystemCell* GetRow(int index) const { return index >= 0 && index < m_rowCount ? m_rows[index] : nullptr; }
  CLauncherText* GetHeading() const { return m_pHeading; }
  CHzSeparator* GetSeparator() const { return m_pSeparator; }
  CLauncherScrollSurf* GetScrollArea() const { return m_pScroll; }
  bool IsThreadRunning() { return m_thread.IsRunning(); }

  // One received datagram (the thread's step 3), under the tree lock; public for the
  // benchmark of the thread's handling.
  void HandleReply(const unsigned char* data, int length);
  // Removes rows older than 5000 ms, under the tree lock.
  void RemoveAgedRows();

 private:
  static uint32_t ThreadEntry(void* page);
  void DiscoveryThread();
  bool IsSavedId(const CKTString& id) const;

  CControllerList* m_pSaved;
  CUserLaunchAddCtlr* m_pAddPage;
  CLauncherText* m_pHeading = nullptr;
  CHzSeparator* m_pSeparator = nullptr;
  CLauncherScrollSurf* m_pScroll = nullptr;
  CSockPair* m_pWake = nullptr;
  std::atomic<int> m_run{0};
  CLogThrottle m_offLinkLog;
  CLogThrottle m_lengthLog;
  // Nonzero once the page goes: the thread stops waiting for the tree lock.
  std::atomic<int> m_stop{0};
  CLocalSystemCell* m_rows[kMaxRows] = {};
  int m_rowCount = 0;
  CKTThread m_thread;
};

class CNetScanMenubar : public CUserLaunchMenubar {
 public:
  CNetScanMenubar(CUserLaunchPage* host, CUserLaunchNetScan* page, const CKTRect& rect0,
                  const CKTRect& rect1);
  ~CNetScanMenubar() override;
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  CLauncherButton* GetBackButton() const { return m_pBack; }
  CLauncherText* GetTitle() const { return m_pTitle; }
  CSurfWaitGraphic2* GetWaitGraphic() const { return m_pWait; }

 private:
  CUserLaunchNetScan* m_pScanPage;
  CLauncherButton* m_pBack = nullptr;
  CLauncherText* m_pTitle = nullptr;
  CSurfWaitGraphic2* m_pWait = nullptr;
};
