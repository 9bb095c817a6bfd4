#pragma once
// The launcher page host CUserLaunchPage: the one surface the main window shows while no
// controller is connected. It stacks launcher pages (each with its menubar in the 60-high
// strip along the top), slides them in and out, and shows at most one modal dialog above
// them. The first page comes from a table of page makers that the modules owning the pages
// fill; a maker whose page does not apply answers null and the next one is asked.
#include <cstdint>

#include "ktstring.h"
#include "launcher_surf.h"

class CSurfRoundGradient;
class CSurfRect;
class CLauncherButton;
class CLauncherText;
class CUserLaunchPage;
class CUserLaunchMenubar;

class CUserLaunchContent : public CLauncherSurf {
 public:
  static constexpr uint32_t kStdMenubar = 0x1;
  static constexpr uint32_t kBackButton = 0x2;
  static constexpr uint32_t kDoneButton = 0x4;
  static constexpr uint32_t kSecondButton = 0x8;

  CUserLaunchContent(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1);
  CUserLaunchContent(CSurf* parent, const CKTString& title, uint32_t flags);

  virtual CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                            const CKTRect& rect1);
  virtual void OnKeyboard(int shown);
  virtual void OnPageShown();
  virtual int OnBack();
  virtual int OnMenubarButton1();
  virtual int OnMenubarButton2();

  void PushPage(CUserLaunchContent* page);
  void PopPage();
  void FadeDoneButton(int alpha);

  CUserLaunchPage* GetHost() const { return m_pHost; }
  uint32_t GetMenubarFlags() const { return m_menubarFlags; }
  const CKTString& GetTitle() const { return m_title; }
  CLauncherButton* GetDoneButton() const { return m_pDoneButton; }

 protected:
  CUserLaunchPage* m_pHost;
  uint32_t m_menubarFlags = 0;
  CKTString m_title;
  CLauncherButton* m_pDoneButton = nullptr;
};

class CUserLaunchMenubar : public CLauncherSurf {
 public:
  CUserLaunchMenubar(CUserLaunchPage* host, CUserLaunchContent* page, const CKTRect& rect0,
                     const CKTRect& rect1);
  // Whether the host's header overlay shows (alpha 75) behind this bar.
  virtual int IsOverlayShown();
  CUserLaunchContent* GetPage() const { return m_pPage; }

 protected:
  CUserLaunchContent* m_pPage;
};

class CUserLaunchStdMenubar : public CUserLaunchMenubar {
 public:
  CUserLaunchStdMenubar(CUserLaunchPage* host, CUserLaunchContent* page, const CKTRect& rect0,
                        const CKTRect& rect1, const CKTString& title, uint32_t flags);
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  int IsOverlayShown() override;

  CLauncherButton* GetBackButton() const { return m_pBack; }
  CLauncherButton* GetDoneButton() const { return m_pDone; }
  CLauncherButton* GetSecondButton() const { return m_pSecond; }
  CLauncherText* GetTitleText() const { return m_pTitle; }

 private:
  CLauncherButton* m_pBack = nullptr;
  CLauncherText* m_pTitle = nullptr;
  CLauncherButton* m_pDone = nullptr;
  CLauncherButton* m_pSecond = nullptr;
};

// The first page's makers, asked in this order; each belongs to the module of its page.
enum class LauncherFirstPage { kCommandLine = 0, kAppLink = 1, kPasscode = 2, kStart = 3 };
struct LauncherPageRequest {
  CUserLaunchPage* host;
  CKTRect rect0;
  CKTRect rect1;
  int autoConnect;
  const char* appLink;
};
// The page when its rule holds, built with the host as parent (not linked); else null.
using LauncherPageMaker = CUserLaunchContent* (*)(const LauncherPageRequest& request);
void RegisterLauncherPageMaker(LauncherFirstPage rule, LauncherPageMaker maker);

class CUserLaunchPage : public CLauncherSurf, public CSIPSink {
 public:
  static constexpr int kMaxPages = 10;
  static constexpr int kMenubarHeight = 60;
  static constexpr int kSlideMs = 500;
  static constexpr int kFadeMs = 250;
  static constexpr int kOverlayAlpha = 75;

  CUserLaunchPage(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, int autoConnect,
                  const char* appLink);
  ~CUserLaunchPage() override;

  void Layout(const CKTRect& rect, int layout) override;
  void OnSIPChange(int shown) override;

  void PushPage(CUserLaunchContent* page);
  void PopPage();
  void ReplaceRoot(CUserLaunchContent* page);
  void ShowDialog(CLauncherSurf* dialog);
  void CloseDialog();

  int GetPageCount() const { return m_count; }
  CUserLaunchContent* GetPage(int index) const;
  CUserLaunchMenubar* GetMenubar(int index) const;
  CUserLaunchContent* GetTopPage() const { return GetPage(m_count - 1); }
  CLauncherSurf* GetDialog() const { return m_pDialog; }
  CSurfRoundGradient* GetBackground() const { return m_pBackground; }
  CSurfRect* GetOverlay() const { return m_pOverlay; }
  int GetAutoConnect() const { return m_autoConnect; }

 private:
  int OverlayTarget();

  CLauncherSurf* m_pDialog = nullptr;
  CSurfRoundGradient* m_pBackground = nullptr;
  CSurfRect* m_pOverlay = nullptr;
  CUserLaunchContent* m_pages[kMaxPages] = {};
  CUserLaunchMenubar* m_menubars[kMaxPages] = {};
  int m_count = 0;
  int m_autoConnect;
};

class CSurfWaitGraphic2;

// The plain page shown while a system connects: "Connecting to: <name>" with the turning
// wait ring just left of it.
class CConnectingPage : public CLauncherSurf {
 public:
  CConnectingPage(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                  const CKTString& name);
  ~CConnectingPage() override;
  void Layout(const CKTRect& rect, int layout) override;
  CLauncherText* GetText() const { return m_pText; }
  CSurfWaitGraphic2* GetWaitGraphic() const { return m_pWait; }

 private:
  CLauncherText* m_pText;
  CSurfWaitGraphic2* m_pWait;
};
