/*
 * Shows the saved systems as scrolling rows and runs one background search that finds routes to
 * them and starts connections. Adding, updating or removing an entry saves the list and sets
 * m_namesChanged, on which the discovery thread collects the names again for a fresh resolver.
 * Answers arrive in OnRoute, which updates the row and may pass it to ConnectRow; that stops the
 * search and either asks for a password or starts the row's attempt. The search works on list and
 * rows under the launcher tree lock, while the run, armed and names-changed flags are atomics.
 */
#include "controller_list_ctrl.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "controller_cell.h"
#include "controller_list.h"
#include "graphstore.h"
#include "ktpollset.h"
#include "ktreport.h"
#include "ktserver.h"
#include "launcher_check_box.h"
#include "launcher_icon.h"
#include "launcher_tree_lock.h"
#include "message_dialog.h"
#include "serverpool.h"
#include "sockpair.h"
#include "user_launch_page.h"

namespace {

// Kept outside the class because the value has to outlive one list and be read by the constructor
// of the next.
std::atomic<int> g_lastConnectedIndex{-1};

// Room for 63 characters and the terminating zero.
constexpr int kIdBytes = 64;

}  // namespace

int GetLastConnectedIndex() { return g_lastConnectedIndex.load(); }
void SetLastConnectedIndex(int index) { g_lastConnectedIndex.store(index); }

CControllerListCtrl::CControllerListCtrl(CSurf* parent, CSavedSystemsPage* page,
                                         int autoConnectPermission)
    : CLauncherSurf(parent), m_pPage(page) {
  m_pList = new CControllerList;
  m_pScroll = new CLauncherScrollSurf(this);
  AddChild(m_pScroll);
  // Armed means that a route may connect a row nobody tapped. It takes the caller's permission,
  // the saved flag and exactly one system; with two there would be no telling which to connect.
  const int armed = autoConnectPermission == 1 && m_pList->GetCount() == 1 &&
                    m_pList->GetAutoConnect() == 1;
  m_armed.store(armed ? 1 : 0);
  m_armedAtConstruction = armed ? 1 : 0;
  const int lastConnected = GetLastConnectedIndex();
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) {
    CSavedSystemDef* system = m_pList->GetAt(i);
    auto* row = new CControllerCell(m_pScroll, this, system);
    m_pScroll->AddChild(row);
    system->SetRow(row);
    // A searching row connects on its first route even when the list is not armed, so a lost link
    // is taken up again.
    if (static_cast<int>(i) == lastConnected) row->SetState(CControllerCell::kSearching);
  }
  m_pCheck = new CLauncherCheckBox(this, this, CKTString("Connect Automatically"),
                                   m_pList->GetAutoConnect(), CLauncherCheckBox::kTick);
  // Starts invisible; OnEditModeChanged fades it in when there is a single system.
  m_pCheck->CSurf::SetAlpha(0, 0);
  AddChild(m_pCheck);
  // Must exist before discovery starts, since the thread drains it first of all.
  m_pWake = new CSockPair;
  if (g_pMainWnd != nullptr) StartDiscovery();
}

CControllerListCtrl::~CControllerListCtrl() {
  // Every thread that works on the list ends before anything of it goes: the rows' connect
  // threads first (they may restart discovery), then the discovery.
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) {
    if (CControllerCell* row = m_pList->GetAt(i)->GetRow()) row->StopConnect();
  }
  StopDiscovery();
  // StopDiscovery only asks the thread to end. The join is what allows the wake pair and the list,
  // both used by the thread, to be deleted below.
  if (m_discoveryThread.IsStarted()) m_discoveryThread.StopAndJoin();
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) m_pList->GetAt(i)->SetRow(nullptr);
  delete m_pWake;
  m_pWake = nullptr;
  delete m_pList;
  m_pList = nullptr;
}

int CControllerListCtrl::IsEditMode() const {
  return m_pPage != nullptr ? m_pPage->IsEditMode() : 0;
}

// Compares pointers only and never looks into the row, so it can also be asked about a row whose
// system has left the list; the answer is then -1.
int CControllerListCtrl::IndexOfRow(const CControllerCell* row) const {
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) {
    if (m_pList->GetAt(i)->GetRow() == row) return static_cast<int>(i);
  }
  return -1;
}

// The scroll area gets the whole rectangle and the check box lies over its lower part. Three rows
// need 3 * 55 + 27 + 2 * 6 = 204 pixels: they start at 27, 88 and 149, and the last ends at 204.
// In a rectangle 200 high that overflows, so the rows become 24 narrower to leave room for the
// bar.
void CControllerListCtrl::Layout(const CKTRect& rect, int layout) {
  CKTRect rest = InsetRect(rect, 0, 0, 0, 8);
  m_pCheck->Resize(rest.BottomPart(40), layout);
  m_pScroll->Resize(rect, layout);
  const int count = static_cast<int>(m_pList->GetCount());
  int content = count * kRowHeight + kTopMargin;
  if (count > 1) content += (count - 1) * kRowGap;
  m_pScroll->SetContentSize(layout, rect.width, std::max(content, rect.height));
  const int rowWidth = content > rect.height ? std::max(0, rect.width - kBarRoom) : rect.width;
  int y = kTopMargin;
  for (int i = 0; i < count; ++i) {
    CControllerCell* row = m_pList->GetAt(static_cast<unsigned>(i))->GetRow();
    if (row == nullptr) continue;
    row->Resize(CKTRect(0, y, rowWidth, kRowHeight), layout);
    y += kRowHeight + kRowGap;
  }
}

// The flag is set before the thread is checked: one that is still winding down after a stop sees 1
// again and carries on, and only a thread that is not running is started.
void CControllerListCtrl::StartDiscovery() {
  m_runDiscovery.store(1);
  if (!m_discoveryThread.IsRunning()) {
    m_discoveryThread.Start(&DiscoveryEntry, this, 0, "DiscoThread:Local");
  }
}

// Does not wait for the thread. ConnectRow calls this on the discovery thread itself, by way of
// EndFruitlessSearch, where a join would wait for its own end. The signal cuts short a wait of up
// to 500 ms.
void CControllerListCtrl::StopDiscovery() {
  m_runDiscovery.store(0);
  if (m_pWake != nullptr) m_pWake->Signal();
}

uint32_t CControllerListCtrl::DiscoveryEntry(void* list) {
  static_cast<CControllerListCtrl*>(list)->DiscoveryThread();
  return 0;
}

// Both vectors grow together, so a resolver index is also an index into m_searched. With three
// systems of which the second has a blank id, index 1 is the third system. The limit counts
// accepted names, not positions in the list.
void CControllerListCtrl::CollectSearchNames(std::vector<CKTString>* names) {
  m_searched.clear();
  names->clear();
  for (unsigned i = 0; i < m_pList->GetCount() && m_searched.size() < kMaxResolverNames; ++i) {
    CSavedSystemDef* system = m_pList->GetAt(i);
    CKTString narrow(system->GetID());
    const char* text = narrow.GetNarrow();
    const size_t length = strnlen(text, 4096);
    char cleaned[kIdBytes] = {};
    // The resolver refuses 64 characters and more; a blank id names nobody. Skipping them
    // here keeps resolver index and saved system in step.
    if (length >= static_cast<size_t>(kIdBytes) ||
        CleanSystemName(cleaned, text, static_cast<int>(length)) <= 0) {
      continue;
    }
    m_searched.push_back(system);
    names->push_back(CKTString(cleaned));
  }
  m_searchedCount.store(static_cast<int>(m_searched.size()));
}

void CControllerListCtrl::DiscoveryThread() {
  m_pWake->Drain();
  CKTServer* server = GetGlobalServer();
  CServerPool* pool1 = server != nullptr ? server->GetServerPool(CServerPool::kKindV1) : nullptr;
  CServerPool* pool2 = server != nullptr ? server->GetServerPool(CServerPool::kKindV2) : nullptr;
  std::unique_ptr<CSystemResolver> resolver;
  // Forces the first round to build the resolver, which PollAll below relies on.
  m_namesChanged.store(1);
  CPollSet set;
  while (m_runDiscovery.load() == 1 && !CKTThread::StopRequested()) {
    set.Clear();
    // The flag is cleared before the list is read, so a change that comes in meanwhile sets it
    // again and brings another rebuild in the next round.
    if (m_namesChanged.exchange(0) != 0) {
      // The resolver cannot forget names: a fresh one takes the new set.
      std::vector<CKTString> names;
      {
        CLauncherTreeLock lock;
        if (!lock.Held()) break;
        CollectSearchNames(&names);
      }
      // Ends the old resolver before the new one is built; the assignment alone would have both
      // alive for a moment.
      resolver.reset();
      resolver = std::make_unique<CSystemResolver>(this, pool1, pool2);
      for (CKTString& name : names) resolver->AddSystemName(name.GetNarrow());
    }
    if (EndFruitlessSearch()) break;
    set.AddRead(m_pWake->GetReadSocket());
    resolver->PollAll(&set);
    // A timeout goes back to the top, where the run flag and m_namesChanged are looked at again. A
    // changed name sends no wake signal and so may wait up to 500 ms for its turn.
    if (set.Wait(kPollMs) <= 0) continue;
    if (set.IsReadable(m_pWake->GetReadSocket())) {
      m_pWake->Drain();
      // A stop followed at once by a start finds this thread still running: go on.
      if (m_runDiscovery.load() == 1) continue;
      break;
    }
    if (resolver->ProcessAll(&set) == 1) break;
  }
  resolver.reset();
}

bool CControllerListCtrl::EndFruitlessSearch() {
  // Only when the tree is free: a busy one is looked at again next round, and the round's
  // probes and answers do not wait for it.
  CKTCritical* tree = g_pMainWnd != nullptr ? g_pMainWnd->GetTreeLock() : nullptr;
  if (tree != nullptr && !tree->TryEnter()) return false;
  bool connecting = false;
  // Looked at again under the lock, as a stop may have come since the loop tested it.
  if (m_runDiscovery.load() == 1) {
    for (unsigned i = 0; i < m_pList->GetCount(); ++i) {
      CControllerCell* row = m_pList->GetAt(i)->GetRow();
      // The search ends in an attempt, as a route found would start one: it tries what it
      // can without a route and shows its failure, and the row searches again.
      if (row != nullptr && row->SearchFoundNothing()) {
        connecting = ConnectRowOf(row) == 1;
        break;
      }
    }
  }
  if (tree != nullptr) tree->Leave();
  return connecting;
}

// Returns 1 when the answer led to an attempt and 0 to keep searching. The run flag is tested
// under the lock: once ConnectRow has stopped the search for one route, a later answer finds 0 and
// cannot start a second attempt.
int CControllerListCtrl::OnRoute(int routeKind, int nameIndex, int networkState, int result,
                                 const STUNServerRecord* server) {
  CLauncherTreeLock lock;
  if (!lock.Held() || m_runDiscovery.load() != 1) return 0;
  // An answer for a name the list no longer searches (a renamed system) is not the row's.
  if (m_namesChanged.load() != 0) return 0;
  if (nameIndex < 0 || nameIndex >= static_cast<int>(m_searched.size())) return 0;
  CSavedSystemDef* system = m_searched[static_cast<size_t>(nameIndex)];
  // The system may have been removed since the names were taken.
  if (m_pList->IndexOf(system) < 0) return 0;
  CControllerCell* row = system->GetRow();
  if (row == nullptr) return 0;
  row->UpdatePath(routeKind, networkState, result, server);
  if (result == kRouteNoRoute) return 0;
  // An idle row in a list that is not armed only shows its route and waits for a tap.
  if (m_armed.load() == 0 && row->GetState() != CControllerCell::kSearching) return 0;
  ConnectRowOf(row);
  return 1;
}

void CControllerListCtrl::OnResolverStatus(int /*routeKind*/, const char* /*text*/) {}

int CControllerListCtrl::ConnectRowOf(CControllerCell* row) {
  const int index = IndexOfRow(row);
  if (index < 0) return 0;
  return ConnectRow(m_pList->GetAt(static_cast<unsigned>(index)), row, 0);
}

// Used for taps as well as for the search. Returns 0 only for a missing system or row; opening the
// edit page also counts as handled and leaves the rows' states alone.
int CControllerListCtrl::ConnectRow(CSavedSystemDef* system, CControllerCell* row, int /*flag*/) {
  if (system == nullptr || row == nullptr) return 0;
  row->ShowResult(CControllerCell::kResultNone);
  if (IsEditMode() != 0) {
    if (m_pPage != nullptr) m_pPage->OpenEditPage(system);
    return 1;
  }
  StopDiscovery();
  // Read before the loop below overwrites the state with kConnecting; StartConnect receives the
  // earlier one.
  const int resume = row->GetState();
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) {
    CControllerCell* other = m_pList->GetAt(i)->GetRow();
    if (other != nullptr) {
      other->SetState(other == row ? CControllerCell::kConnecting : CControllerCell::kDimmed);
    }
  }
  // The password is asked for only if all three hold. Flags of 1 have the kPasswordSaved bit set
  // and connect directly, and so does a row for which PathFound(0) is true, whatever its flags.
  if (system->GetNamed() != 1 && (system->GetFlags() & CSavedSystemDef::kPasswordSaved) == 0 &&
      !row->PathFound(0)) {
    if (m_pPage != nullptr) {
      m_pPage->AskPassword(system, row);
    } else {
      ResetRows();
    }
  } else {
    row->StartConnect(resume);
  }
  return 1;
}

// The row may have been removed while the dialog was open, hence the look-up before it is used.
// ConnectRow has already set it to kConnecting, so kIdle is passed as the earlier state.
void CControllerListCtrl::ConnectWithPassword(CSavedSystemDef* system, CControllerCell* row,
                                              const CKTString& password) {
  if (system == nullptr || row == nullptr || IndexOfRow(row) < 0) return;
  row->SetPassword(password);  // this attempt only; the saved system keeps none
  row->StartConnect(CControllerCell::kIdle);
}

// Unlike RestartDiscovery, this leaves the search stopped and m_armed as it was.
void CControllerListCtrl::ResetRows() {
  CLayoutAnimationScope scope(250);
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) {
    if (CControllerCell* row = m_pList->GetAt(i)->GetRow()) row->SetState(CControllerCell::kIdle);
  }
}

// Disarms first: otherwise the next route would connect the same row again at once, over and over
// after a failure. The rows are idle before the search starts, so its answers only update them.
void CControllerListCtrl::RestartDiscovery() {
  m_armed.store(0);
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) {
    if (CControllerCell* row = m_pList->GetAt(i)->GetRow()) row->SetState(CControllerCell::kIdle);
  }
  StartDiscovery();
}

void CControllerListCtrl::CheckBoxAlphaForCount() {
  m_pCheck->SetAlpha(m_pList->GetCount() == 1 ? 255 : 0);
}

void CControllerListCtrl::OnEditModeChanged() {
  if (IsEditMode() != 0) {
    if (m_pList->GetCount() == 1) m_pCheck->FadeTo(255, 250);
    StopDiscovery();
  } else if (m_shown != 0) {
    m_pCheck->FadeTo(0, 250);
    StartDiscovery();
  }
  for (unsigned i = 0; i < m_pList->GetCount(); ++i) {
    if (CControllerCell* row = m_pList->GetAt(i)->GetRow()) row->LayoutAll();
  }
}

// Takes ownership in every case. A full list deletes the system, so the caller must not use the
// pointer afterwards.
void CControllerListCtrl::AddEntry(CSavedSystemDef* system) {
  if (m_pList->GetCount() >= CControllerList::kMaxEntries) {
    delete system;
    return;
  }
  m_pList->Append(system);
  auto* row = new CControllerCell(m_pScroll, this, system);
  m_pScroll->AddChild(row);
  system->SetRow(row);
  LayoutAll();
  CheckBoxAlphaForCount();
  m_pList->Save();
  m_namesChanged.store(1);
}

void CControllerListCtrl::UpdateEntry(CSavedSystemDef* system) {
  if (CControllerCell* row = system->GetRow()) row->Refresh(system);
  m_pList->Save();
  // Set whatever was edited, as the old id is not compared. Until the names are collected again,
  // OnRoute drops answers.
  m_namesChanged.store(1);
}

// The row is fetched first because the system must not be touched after Remove.
void CControllerListCtrl::RemoveEntry(CSavedSystemDef* system) {
  CControllerCell* row = system->GetRow();
  if (row != nullptr) {
    // Its connect thread may still use the saved system: it ends before the system goes.
    row->StopConnect();
  }
  m_pList->Remove(system);
  if (row != nullptr) {
    m_pScroll->RemoveChild(row);
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteSurf(row);
    } else {
      delete row;
    }
    LayoutAll();
    // The content has become shorter, so the old scroll position may lie past its end; this has to
    // follow the new layout.
    m_pScroll->ClampScroll(0);
    m_pScroll->ClampScroll(1);
  }
  CheckBoxAlphaForCount();
  m_pList->Save();
  m_namesChanged.store(1);
}

// Only stores the choice. The armed state was settled at construction, so the change counts from
// the next list built.
void CControllerListCtrl::OnCheckChanged(CLauncherCheckBox* box, int checked) {
  if (box != m_pCheck) return;
  m_pList->SetAutoConnect(checked);
  m_pList->Save();
}

// Activation brings back the armed state of the construction, even if RestartDiscovery has cleared
// it since. Values other than 0 and 1 only go to the base class.
void CControllerListCtrl::OnActivate(int activity) {
  if (activity == 0) {
    StopDiscovery();
  } else if (activity == 1) {
    m_armed.store(m_armedAtConstruction);
    if (m_shown != 0 && IsEditMode() == 0) StartDiscovery();
  }
  CLauncherSurf::OnActivate(activity);
}

void CControllerListCtrl::OnShow() {
  m_shown = 1;
  if (IsEditMode() == 0) StartDiscovery();
  CLauncherSurf::OnShow();
}

void CControllerListCtrl::OnHide() {
  m_shown = 0;
  StopDiscovery();
  CLauncherSurf::OnHide();
}

// The search starts again even if no launch page is found among the parents to show the notice.
void CControllerListCtrl::ShowRebootNotice() {
  StartDiscovery();
  for (CSurf* up = GetParent(); up != nullptr; up = up->GetParent()) {
    if (auto* host = dynamic_cast<CUserLaunchPage*>(up)) {
      host->ShowDialog(new CMessageDialog(host, CKTString("Controller Remote Access has reset, Rebooting Controller"), this));
      return;
    }
  }
}

void CControllerListCtrl::OnDialogOK() {
  for (CSurf* up = GetParent(); up != nullptr; up = up->GetParent()) {
    if (auto* host = dynamic_cast<CUserLaunchPage*>(up)) {
      host->CloseDialog();
      break;
    }
  }
  if (m_pPendingSystem != nullptr && m_pPendingRow != nullptr) {
    ConnectRow(m_pPendingSystem, m_pPendingRow, 0);
  }
  m_pPendingSystem = nullptr;
  m_pPendingRow = nullptr;
}

void CControllerListCtrl::OnDialogCancel() { OnDialogOK(); }
