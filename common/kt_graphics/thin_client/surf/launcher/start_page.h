#pragma once
// The start page: logo, "Karv OS", the version line, the privacy link, "Systems" over a
// separator and the saved-systems list, or the welcome screen while none is saved. Its
// menubar's gear switches edit mode; in edit mode the plus adds a system and the padlock
// sets the app pass code. Also the welcome screen and the (unreached) settings page.
#include "controller_list_ctrl.h"
#include "launcher_surf.h"
#include "user_launch_page.h"

class CLauncherButton;
class CLauncherIcon;
class CLauncherLinkSurf;
class CLauncherText;
class CHzSeparator;
class CStartupMenubar;
class CUserLaunchWelcome;

// The pages the start page opens belong to other modules: they register their makers here.
enum class StartPageTarget { kAddSystem = 0, kEditSystem = 1, kPasscode = 2, kLiDAR = 3 };
constexpr int kStartPageTargetCount = 4;
class CUserLaunchContentStart;
struct StartPageRequest {
  CUserLaunchPage* host;
  CUserLaunchContentStart* start;
  CControllerListCtrl* list;
  CSavedSystemDef* system;  // the system to edit, or null
  int fromWelcome;
};
using StartPageMaker = CUserLaunchContent* (*)(const StartPageRequest& request);
void RegisterStartPageMaker(StartPageTarget target, StartPageMaker maker);

// Makes the start page the launcher's first page (the host's rule 4).
void RegisterStartPage();

// The privacy link of the start page.
extern const char kPrivacyLabel[];
extern const char kPrivacyURL[];

class CUserLaunchContentStart : public CUserLaunchContent,
                                public CPasswordHandler,
                                public CSavedSystemsPage {
 public:
  static constexpr int kTitleSize = 44;
  static constexpr int kVersionSize = 14;
  static constexpr int kMaxListWidth = 400;

  CUserLaunchContentStart(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1,
                          int autoConnectPermission);

  CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                    const CKTRect& rect1) override;
  void Layout(const CKTRect& rect, int layout) override;

  void AddDemoEntry();
  void AddSystemFromWelcome();
  void OnEditModeChanged(int state);
  void EditSystem(CSavedSystemDef* system);
  // Pushes the page another module registered for the target (nothing when none is).
  void OpenPage(StartPageTarget target, CSavedSystemDef* system, int fromWelcome);

  // CSavedSystemsPage
  int IsEditMode() const override;
  void OpenEditPage(CSavedSystemDef* system) override { EditSystem(system); }
  void AskPassword(CSavedSystemDef* system, CControllerCell* row) override;

  // CPasswordHandler
  void OnPasswordEntered(CKTString password) override;
  void OnPasswordCancelled() override;

  CControllerListCtrl* GetListCtrl() const { return m_pList; }
  CUserLaunchWelcome* GetWelcome() const { return m_pWelcome; }
  CStartupMenubar* GetStartMenubar() const { return m_pMenubar; }
  CLauncherIcon* GetLogo() const { return m_pLogo; }
  CLauncherText* GetTitleText() const { return m_pTitleText; }
  CLauncherLabel* GetVersion() const { return m_pVersion; }
  CLauncherLinkSurf* GetPrivacyLink() const { return m_pPrivacy; }
  CLauncherText* GetHeading() const { return m_pHeading; }
  CHzSeparator* GetSeparator() const { return m_pSeparator; }

 private:
  CLauncherIcon* m_pLogo = nullptr;
  CLauncherText* m_pTitleText = nullptr;
  CLauncherLabel* m_pVersion = nullptr;
  CLauncherLinkSurf* m_pPrivacy = nullptr;
  CLauncherText* m_pHeading = nullptr;
  CHzSeparator* m_pSeparator = nullptr;
  CControllerListCtrl* m_pList = nullptr;
  CUserLaunchWelcome* m_pWelcome = nullptr;
  CStartupMenubar* m_pMenubar = nullptr;
  CSavedSystemDef* m_pAskedSystem = nullptr;
  CControllerCell* m_pAskedRow = nullptr;
};

class CStartupMenubar : public CUserLaunchMenubar {
 public:
  static constexpr int kPlusHidingCount = 20;

  CStartupMenubar(CUserLaunchPage* host, CUserLaunchContentStart* start, const CKTRect& rect0,
                  const CKTRect& rect1);
  int OnChildAction(CSurf* child, int value) override;
  void OnHide() override;
  void Layout(const CKTRect& rect, int layout) override;
  int IsOverlayShown() override;
  int IsEditMode() const;

  CLauncherButton* GetPadlock() const { return m_pPadlock; }
  CLauncherButton* GetPlus() const { return m_pPlus; }
  CLauncherButton* GetGear() const { return m_pGear; }

 private:
  CUserLaunchContentStart* m_pStart;
  CLauncherButton* m_pPadlock = nullptr;
  CLauncherButton* m_pPlus = nullptr;
  CLauncherButton* m_pGear = nullptr;
};

class CUserLaunchWelcome : public CLauncherSurf {
 public:
  CUserLaunchWelcome(CUserLaunchContentStart* start, const CKTRect& rect0, const CKTRect& rect1);
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  CLauncherButton* GetDemoButton() const { return m_pDemo; }
  CLauncherButton* GetConfigureButton() const { return m_pConfigure; }
  CLauncherText* GetTitle() const { return m_pTitle; }

 private:
  CUserLaunchContentStart* m_pStart;
  CLauncherText* m_pTitle = nullptr;
  CLauncherButton* m_pDemo = nullptr;
  CLauncherButton* m_pConfigure = nullptr;
};

class CAdvSettingsMenuBar : public CUserLaunchMenubar {
 public:
  CAdvSettingsMenuBar(CUserLaunchPage* host, CUserLaunchContent* page, const CKTRect& rect0,
                      const CKTRect& rect1, const CKTString& title);
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;

 private:
  CLauncherButton* m_pBack = nullptr;
  CLauncherText* m_pTitle = nullptr;
};

// A page that reserves the place of one settings row; the viewer has no button that opens it.
class CAdvSettingsPage : public CUserLaunchContent {
 public:
  CAdvSettingsPage(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1);
  CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                    const CKTRect& rect1) override;
  void OnCheckChanged(CLauncherCheckBox* box, int checked) override {}
  void Layout(const CKTRect& rect, int layout) override;

 private:
  CLauncherSurf* m_pRow = nullptr;
};
