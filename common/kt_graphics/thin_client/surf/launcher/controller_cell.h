#pragma once
// CControllerCell: one row of the saved-systems list. It shows the system by id or name,
// the routes the discovery found ("LOCAL", "ONLINE"), "Connecting"/"Searching" with a wait
// graphic, an error code after a failure, and a pencil in edit mode. It owns the connect
// thread: the id as an address, the last address, then the routes found, through the
// controller session.
#include <atomic>
#include <cstdint>

#include "connectionlistener.h"
#include "ktstring.h"
#include "ktsocket.h"
#include "ktthread.h"
#include "launcher_surf.h"
#include "route_finder.h"

class CControllerListCtrl;
class CSavedSystemDef;
class CServerPool;
class CLauncherButton;
class CLauncherIcon;
class CSurfWaitGraphic2;

// A row's path result: kind, network state, route state (6 = not found) and the route.
struct CellPathState {
  int32_t kind = 0;
  int32_t networkState = 0;
  int32_t routeState = kRouteNoRoute;
  STUNServerRecord route{};
};

// The row's failure flash. It counts the frames that drew it, so that its second on screen
// can start when a frame shows it: on a busy machine the first frame can come late.
class CFlashRect : public CLauncherRect {
 public:
  using CLauncherRect::CLauncherRect;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  // Any thread.
  uint32_t TimesDrawn() const { return m_drawn.load(); }

 private:
  std::atomic<uint32_t> m_drawn{0};
};

class CControllerCell : public CLauncherSurf, public CConnectionListener {
 public:
  enum State { kIdle = 0, kEdit = 1, kDimmed = 2, kConnecting = 3, kSearching = 4, kClosing = 5 };
  static constexpr int kResultNone = 1001;     // connected, nothing to show
  static constexpr int kResultNoRoute = 1002;  // nothing was tried
  static constexpr int kResultUntried = 1000;
  static constexpr int kRowHeight = 55;
  static constexpr uint32_t kResultShownMs = 4000;
  static constexpr int kMaxFailuresInARow = 4;
  static constexpr uint32_t kDirectTimeoutMs = 3000;
  // Longer than every route path's first round (the version-2 relay's connect, reply and
  // query time-outs together), so a search ends only once each path had its chance.
  static constexpr uint32_t kSearchWithoutRouteMs = 10000;

  CControllerCell(CSurf* scrollArea, CControllerListCtrl* list, CSavedSystemDef* system);
  ~CControllerCell() override;

  void SetState(int state);
  int GetState() const { return m_state.load(); }
  void StartConnect(int resumeState);
  // Ends the connect thread (state 5, its pause woken) and joins it; the row is not used
  // by it afterwards. The destructor does the same.
  void StopConnect();
  void ShowResult(int code);
  int UpdatePath(int kind, int networkState, int routeState, const STUNServerRecord* route);
  bool PathFound(int kind) const;
  // Searching for longer than kSearchWithoutRouteMs with no route found on any path.
  bool SearchFoundNothing() const;
  const CellPathState* GetPathState(int kind) const;
  void ResetPaths();
  void Refresh(CSavedSystemDef* system);

  // The connect thread's work.
  int Connect();
  int ConnectToAddress(const CKTString& text);
  int InitSTUNQuery(CServerPool* pool);
  const char* ResolverStateName(int kind) const;
  CKTString FormatResolverStates() const;

  void OnProgressText(const CKTString& text, int replace) override;
  void OnActivate(int activity) override;
  int OnChildAction(CSurf* child, int value) override;
  void OnTimer() override;
  void Layout(const CKTRect& rect, int layout) override;

  const CKTString& GetSystemID() const { return m_systemId; }
  // The typed password of one attempt: used by the next connect, never stored.
  void SetPassword(const CKTString& password);
  CSavedSystemDef* GetSystem() const { return m_pSystem; }
  int GetLastResult() const { return m_lastResult.load(); }
  int GetFailureCount() const { return m_failures; }
  bool IsConnectThreadRunning() { return m_connectThread.IsRunning(); }

  // The row's parts, for the list and the tests.
  CLauncherText* GetNameText() const { return m_pName; }
  CLauncherText* GetStateText() const { return m_pStateText; }
  CLauncherText* GetResultText() const { return m_pResultText; }
  CLauncherText* GetOnlineBadge() const { return m_pOnline; }
  CLauncherText* GetLocalBadge() const { return m_pLocal; }
  CLauncherButton* GetRowButton() const { return m_pButton; }
  CSurfRect* GetFlash() const { return m_pFlash; }
  CLauncherIcon* GetEditMarker() const { return m_pEditMarker; }
  CSurfWaitGraphic2* GetWaitGraphic() const { return m_pWait; }

 private:
  static uint32_t ConnectThreadEntry(void* row);
  void ConnectThread();
  void RequestRelayout(int delayMs);
  void SetNameFromSystem();
  int EffectiveState() const;
  // The last address learnt by a successful direct or local attempt, saved at once.
  void RememberAddress(const KTSockAddr& address);

  CFlashRect* m_pFlash = nullptr;
  CControllerListCtrl* m_pList;
  CSavedSystemDef* m_pSystem;
  CKTString m_systemId;
  CKTString m_password;
  CLauncherButton* m_pButton = nullptr;
  CLauncherText* m_pName = nullptr;
  CLauncherRect* m_pBackground = nullptr;
  CLauncherText* m_pOnline = nullptr;
  CLauncherText* m_pLocal = nullptr;
  CLauncherText* m_pStateText = nullptr;
  CLauncherText* m_pResultText = nullptr;
  std::atomic<int> m_state{kIdle};
  std::atomic<int> m_resumeState{kIdle};
  std::atomic<uint32_t> m_searchSince{0};
  int m_failures = 0;
  CSurfWaitGraphic2* m_pWait = nullptr;
  CLauncherIcon* m_pEditMarker = nullptr;
  CKTThread m_connectThread;
  CellPathState m_paths[3];
  uint32_t m_resultTime = 0;
  std::atomic<int> m_lastResult{kResultNone};
  std::atomic<int> m_relayoutPending{0};
};
