#pragma once
// CControllerListCtrl: the saved systems on the start page, one row each in a scrolling
// area, with "Connect Automatically" below. While shown it runs "DiscoThread:Local", which
// searches every saved system on the local network and through the relays, shows the
// routes per row and decides when a row connects by itself.
#include <atomic>
#include <cstdint>
#include <vector>

#include "ktstring.h"
#include "ktthread.h"
#include "launcher_surf.h"
#include "route_finder.h"

class CControllerCell;
class CControllerList;
class CLauncherScrollSurf;
class CSavedSystemDef;
class CSockPair;

// What the list needs of the page that shows it (the start page).
class CSavedSystemsPage {
 public:
  virtual ~CSavedSystemsPage() = default;
  virtual int IsEditMode() const = 0;
  // Edit mode: a tap on a row opens the edit page for its system.
  virtual void OpenEditPage(CSavedSystemDef* system) = 0;
  // A system that keeps no password and was not found locally: the password dialog, whose
  // answer comes back as ConnectWithPassword or ResetRows.
  virtual void AskPassword(CSavedSystemDef* system, CControllerCell* row) = 0;
};

// The index of the saved system that connected last through a row, -1 when none: a list
// built after a link loss starts that row searching. The user's own disconnect clears it.
int GetLastConnectedIndex();
void SetLastConnectedIndex(int index);

class CControllerListCtrl : public CLauncherSurf,
                            public CDialogHandler,
                            public CSystemResolutionHandler {
 public:
  static constexpr int kRowHeight = 55;
  static constexpr int kTopMargin = 27;  // 55 / 2
  static constexpr int kRowGap = 6;      // 55 / 8
  static constexpr int kBarRoom = 24;    // 16 + 8
  static constexpr int kPollMs = 500;

  // `parent` is the page's surface; `page` its list interface (the same object).
  CControllerListCtrl(CSurf* parent, CSavedSystemsPage* page, int autoConnectPermission);
  ~CControllerListCtrl() override;

  void AddEntry(CSavedSystemDef* system);
  void UpdateEntry(CSavedSystemDef* system);
  void RemoveEntry(CSavedSystemDef* system);
  int ConnectRow(CSavedSystemDef* system, CControllerCell* row, int flag);
  int ConnectRowOf(CControllerCell* row);
  void ConnectWithPassword(CSavedSystemDef* system, CControllerCell* row,
                           const CKTString& password);
  void ResetRows();
  void RestartDiscovery();
  int IndexOfRow(const CControllerCell* row) const;
  int IsEditMode() const;
  void OnEditModeChanged();
  void StartDiscovery();
  void StopDiscovery();
  void ShowRebootNotice();

  void OnDialogOK() override;
  void OnDialogCancel() override;
  int OnRoute(int routeKind, int nameIndex, int networkState, int result,
              const STUNServerRecord* server) override;
  void OnResolverStatus(int routeKind, const char* text) override;

  void OnActivate(int activity) override;
  void OnShow() override;
  void OnHide() override;
  void Layout(const CKTRect& rect, int layout) override;
  void OnCheckChanged(CLauncherCheckBox* box, int checked) override;

  CControllerList* GetList() const { return m_pList; }
  CLauncherScrollSurf* GetScrollArea() const { return m_pScroll; }
  CLauncherCheckBox* GetAutoConnectBox() const { return m_pCheck; }
  void SetAutoConnectArmed(int armed) { m_armed.store(armed); }
  int GetAutoConnectArmed() const { return m_armed.load(); }
  bool IsDiscoveryRunning() { return m_discoveryThread.IsRunning(); }
  // The names the running discovery hands the resolver (tests).
  int GetSearchedCount() const { return m_searchedCount.load(); }

 private:
  static uint32_t DiscoveryEntry(void* list);
  void DiscoveryThread();
  // A row that searched long enough without any route makes its attempt; true when one did
  // (the discovery then ends, as when a route connects a row).
  bool EndFruitlessSearch();
  // Under the tree lock: the saved systems the resolver searches, at most 32, with ids it
  // can take (1 to 63 characters once cleaned); resolver index -> saved system.
  void CollectSearchNames(std::vector<CKTString>* names);
  void CheckBoxAlphaForCount();

  CSavedSystemsPage* m_pPage;
  CLauncherScrollSurf* m_pScroll = nullptr;
  CControllerList* m_pList = nullptr;
  CLauncherCheckBox* m_pCheck = nullptr;
  CKTThread m_discoveryThread;
  CSockPair* m_pWake = nullptr;
  std::atomic<int> m_runDiscovery{0};
  std::atomic<int> m_armed{0};
  int m_armedAtConstruction = 0;
  CSavedSystemDef* m_pPendingSystem = nullptr;
  CControllerCell* m_pPendingRow = nullptr;
  int m_shown = 1;
  std::atomic<int> m_namesChanged{0};
  // Resolver name index -> saved system, rebuilt with the names (tree lock).
  std::vector<CSavedSystemDef*> m_searched;
  std::atomic<int> m_searchedCount{0};
};
