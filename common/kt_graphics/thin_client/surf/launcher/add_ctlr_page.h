#pragma once
// The add and edit system page: the system name (its id), the password and whether it is
// saved, "Done" in the menubar storing the entry in the saved-systems list. Icon buttons
// below lead to the local network scan (adding), delete the entry (editing) and open the
// system's LiDAR scans. Opened from the welcome screen, it first searches the local network
// for a controller for up to 2 seconds and fills the name in by itself.
#include <atomic>
#include <cstdint>

#include "ktstring.h"
#include "ktthread.h"
#include "launcher_surf.h"
#include "user_launch_page.h"

class CAddCtlrMenubar;
class CControllerListCtrl;
class CEditBox;
class CLauncherButton;
class CLauncherCheckBox;
class CLauncherText;
class CSavedSystemDef;
class CSurfWaitGraphic2;
class CUserLaunchContentStart;

// Makes this page the start page's plus, welcome and edit-mode target.
void RegisterAddSystemPages();
// The program's capability word (the viewer's CMainWnd::GetCapabilityFlags); without a
// source the word is 0. The LiDAR button needs 0x800000.
void SetLauncherCapabilitySource(uint32_t (*source)());
uint32_t GetLauncherCapabilityFlags();
// The LiDAR scans page of a saved system belongs to another module; none registered: the
// button does nothing.
using LidarScansPageMaker = CUserLaunchContent* (*)(CUserLaunchPage* host, CSavedSystemDef* system);
void RegisterLidarScansPageMaker(LidarScansPageMaker maker);

class CUserLaunchAddCtlr : public CUserLaunchContent, public CDialogHandler {
 public:
  static constexpr uint32_t kLidarCapability = 0x800000;
  static constexpr int kFocusDelayMs = 250;
  static constexpr int kSearchMs = 2000;
  static constexpr int kSearchReadMs = 100;
  static constexpr int kProbeIntervalMs = 300;

  CUserLaunchAddCtlr(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1,
                     CUserLaunchContentStart* start, CControllerListCtrl* list,
                     CSavedSystemDef* system, int fromWelcome);
  ~CUserLaunchAddCtlr() override;

  int OnChildAction(CSurf* child, int value) override;
  void OnTimer() override;
  void Layout(const CKTRect& rect, int layout) override;
  void OnCheckChanged(CLauncherCheckBox* box, int checked) override;
  void OnEditChanged(CSurfEditText* edit) override;
  CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                    const CKTRect& rect1) override;
  void OnKeyboard(int shown) override;
  int OnMenubarButton1() override;
  void OnDialogOK() override;
  void OnDialogCancel() override;

  // A controller chosen on the network scan page.
  void SelectLocalSystem(const CKTString& systemId);
  void OnBackTapped();

  CEditBox* GetNameBox() const { return m_pNameBox; }
  CEditBox* GetPasswordBox() const { return m_pPasswordBox; }
  CLauncherCheckBox* GetSaveBox() const { return m_pSaveBox; }
  CLauncherText* GetNameLabel() const { return m_pNameLabel; }
  CLauncherText* GetPasswordLabel() const { return m_pPasswordLabel; }
  CLauncherButton* GetDeleteButton() const { return m_pDelete; }
  CLauncherButton* GetLidarButton() const { return m_pLidar; }
  CLauncherButton* GetScanButton() const { return m_pScan; }
  CSurfWaitGraphic2* GetWaitGraphic() const { return m_pWait; }
  CAddCtlrMenubar* GetAddMenubar() const { return m_pMenubar; }
  bool IsSearchRunning() { return m_searchThread.IsRunning(); }

 private:
  static uint32_t SearchEntry(void* page);
  void SearchThread();
  void EnableDone(bool enabled);
  // Whether this page is the host's top page: a tap while it slides out does nothing.
  bool IsTopPage() const;

  CUserLaunchContentStart* m_pStart;
  CControllerListCtrl* m_pList;
  CSavedSystemDef* m_pSystem;
  CLauncherText* m_pNameLabel = nullptr;
  CEditBox* m_pNameBox = nullptr;
  CLauncherText* m_pPasswordLabel = nullptr;
  CEditBox* m_pPasswordBox = nullptr;
  CLauncherCheckBox* m_pSaveBox = nullptr;
  CLauncherButton* m_pDelete = nullptr;
  CLauncherButton* m_pLidar = nullptr;
  CLauncherButton* m_pScan = nullptr;
  CSurfWaitGraphic2* m_pWait = nullptr;
  CAddCtlrMenubar* m_pMenubar = nullptr;
  CKTThread m_searchThread;
  std::atomic<int> m_stopSearch{0};
};

class CAddCtlrMenubar : public CUserLaunchMenubar {
 public:
  CAddCtlrMenubar(CUserLaunchPage* host, CUserLaunchAddCtlr* page, const CKTRect& rect0,
                  const CKTRect& rect1, const CKTString& title);
  ~CAddCtlrMenubar() override;
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;

  CLauncherButton* GetBackButton() const { return m_pBack; }
  CLauncherButton* GetDoneButton() const { return m_pDone; }
  CLauncherText* GetTitle() const { return m_pTitle; }

 private:
  CUserLaunchAddCtlr* m_pAddPage;
  CLauncherButton* m_pBack = nullptr;
  CLauncherText* m_pTitle = nullptr;
  CLauncherButton* m_pDone = nullptr;
};
