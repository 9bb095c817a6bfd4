#pragma once
// The app link page: a text holding "applogin/" and the Base64 form of "key=value" items
// (mode, systemid, systemname, password) connects that system on the thread
// "AppLinkConnect" and, in onboard mode, saves it. Without a usable mode, or after a
// failed connection, a start page becomes the host's only page.
#include <atomic>
#include <string>

#include "connectionlistener.h"
#include "ktstring.h"
#include "ktthread.h"
#include "user_launch_page.h"

class CLauncherText;
class CSurfWaitGraphic2;

// What the items of a link set; the parser's own record so that it can be tested alone.
struct AppLinkItems {
  enum { kNone = 0, kConnect = 1, kOnboard = 2 };
  int mode = kNone;
  std::string systemId;
  std::string systemName;
  std::string password;
};

// Reads one item at the front of `text` (NUL-terminated, 8-bit) into `items`; answers the
// text after its ",", or null at the end of the text or when parsing stops (an item of
// 1024 characters or more, or one without "=").
const char* ParseAppLinkItem(const char* text, AppLinkItems* items);
// The whole link: the items of the Base64 after the first "applogin/"; false (nothing
// set) without "applogin/" or when the Base64 is not valid.
bool DecodeAppLink(const char* link, AppLinkItems* items);
// What the page shows of a link: the text up to and with "applogin/" (the rest carries the
// password), or the whole text when it has none.
CKTString AppLinkShownText(const CKTString& link);

class CUserLaunchAppLink : public CUserLaunchContent, public CConnectionListener {
 public:
  static constexpr int kOnboardClientKind = 13;
  static constexpr int kConnectClientKind = 14;
  static constexpr int kFailureShowMs = 1000;
  static constexpr int kWaitSide = 30;

  CUserLaunchAppLink(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1,
                     const CKTString& link);
  ~CUserLaunchAppLink() override;

  void OnTimerExpired(int index) override;
  void Layout(const CKTRect& rect, int layout) override;
  void OnProgressText(const CKTString& text, int replaceLast) override;

  int GetMode() const { return m_items.mode; }
  const AppLinkItems& GetItems() const { return m_items; }
  CLauncherText* GetTextLine() const { return m_pText; }
  CSurfWaitGraphic2* GetWaitGraphic() const { return m_pWait; }
  bool IsConnecting() { return m_thread.IsRunning(); }

 private:
  static uint32_t ThreadMain(void* self);
  void ConnectThread();

  AppLinkItems m_items;
  CSurfWaitGraphic2* m_pWait = nullptr;
  CLauncherText* m_pText = nullptr;
  CKTThread m_thread;
  std::atomic<int> m_stopping{0};
};

// The host's second rule: the app-link page when the host is given a link text.
void RegisterAppLinkPage();
