#pragma once
// The launcher's connect dialog "Connecting to System": one connection attempt on its own
// thread with the session's progress texts in a scrolling log of 32 lines, and the
// command-line page that opens it for a system given on the command line. Also the
// command-line connect itself, which every program with a launcher calls the same way.
#include <atomic>
#include <cstdint>

#include "connectionlistener.h"
#include "ktlock.h"
#include "ktstring.h"
#include "ktthread.h"
#include "launcher_icon.h"
#include "user_launch_page.h"

class CKTServer;
class CLauncherRoundButton;
class CLauncherRect;
class CSurfWaitGraphic2;

// The session's client kind that the command line stores with its login.
constexpr int kCommandLineClientKind = 14;
// How long the second form's direct connect may take.
constexpr uint32_t kDiscoveredConnectMs = 3000;

// Connects with the login the command line stored in the session (stored-login flag 1):
// one try, and for the command line's client kind a second with client kind 0. Answers
// 1001 when either try connected, else the first try's code. Runs on the caller's thread.
int ConnectStoredLogin(CKTServer* session, CConnectionListener* listener);

// A system found on the local network: its IPv4 address (first octet lowest, 0 = none)
// and its port in host order.
struct DiscoveredSystem {
  uint32_t address = 0;
  uint16_t port = 0;
};

class CConnectDlg : public CLauncherDialog, public CConnectionListener {
 public:
  static constexpr int kLogLines = 32;
  static constexpr int kLineHeight = 16;
  static constexpr uint32_t kFailureRestMs = 1500;

  // The command-line form: the login the command line stored; no close button.
  explicit CConnectDlg(CSurf* parent);
  // The second form: a discovered system (or, without an address, a route search by
  // name) with the close button, enabled after a failure.
  CConnectDlg(CSurf* parent, const CKTString& systemName, const CKTString& password,
              const DiscoveredSystem& system);
  ~CConnectDlg() override;

  // Connect thread; the line goes into the log under the main window's tree lock.
  void OnProgressText(const CKTString& text, int replaceLast) override;
  // The log operation itself; the caller holds the tree lock.
  void AddLogLine(const CKTString& text, int replaceLast);

  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  void LayoutContent(const CKTRect& rect, int layout) override;

  int GetWritePosition() const { return m_writePosition; }
  CLauncherLabel* GetLogLine(int slot) const { return m_lines[slot & (kLogLines - 1)]; }
  CLauncherRoundButton* GetCloseButton() const { return m_pClose; }
  CSurfWaitGraphic2* GetWaitGraphic() const { return m_pWait; }
  CLauncherSurf* GetLogArea() const { return m_pLogArea; }
  // True once the connect thread ended (tests).
  bool IsAttemptOver() const { return m_attemptOver.load(); }
  // The code of the finished attempt (1001 connected), 0 while it runs.
  int GetResult() const { return m_result.load(); }

 private:
  void Build();
  // The tree lock entered (or a stand-in without a main window); null once the dialog
  // or the main window's tree is closing.
  CKTCritical* EnterTreeUnlessClosing();
  static uint32_t ThreadMain(void* self);
  void ConnectThread();

  CSurfWaitGraphic2* m_pWait = nullptr;
  CLauncherRoundButton* m_pClose = nullptr;
  CLauncherRect* m_pTopSeparator = nullptr;
  CLauncherRect* m_pBottomSeparator = nullptr;
  CLauncherSurf* m_pLogArea = nullptr;
  CLauncherLabel* m_lines[kLogLines] = {};
  int m_writePosition = 0;
  CKTThread m_thread;
  bool m_commandLine;
  CKTString m_systemName;
  CKTString m_password;
  DiscoveredSystem m_system;
  // Set by the destructor: a progress text that comes after it is dropped.
  std::atomic<bool> m_closing{false};
  CKTCritical m_noTreeLock;
  std::atomic<bool> m_attemptOver{false};
  std::atomic<int> m_result{0};
};

// The first page when the command line stored a login: it opens the connect dialog on
// its first timer tick and fades it in.
class CUserLaunchContentCommandLine : public CUserLaunchContent {
 public:
  CUserLaunchContentCommandLine(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1);
  void OnTimerExpired(int index) override;
  void Layout(const CKTRect& rect, int layout) override;
  CConnectDlg* GetConnectDialog() const { return m_pDialog; }

 private:
  CConnectDlg* m_pDialog = nullptr;
};

// The host's first rule: the command-line page while the session holds a stored login.
void RegisterCommandLinePage();
