/*
 * Shows one saved system as a row and connects it on the row's own thread. Discovery results come
 * in through UpdatePath, and a change arms a timer whose handler lays the row out again; Layout
 * derives the badges and opacities from the paths, the state and the error shown. StartConnect
 * runs the thread, which tries addresses first and then the found routes, and ends by starting the
 * pump thread or by showing an error and a flash. The thread changes surfs only under the tree
 * lock, and kClosing in m_state tells it to drop its outcome.
 */
#include "controller_cell.h"

#include <algorithm>
#include <cstring>

#include "controller_list.h"
#include "controller_list_ctrl.h"
#include "fontserver.h"
#include "ipv4text.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "ktutil.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_icon.h"
#include "launcher_text.h"
#include "launcher_tree_lock.h"
#include "serverpool.h"
#include "stun_packets.h"
#include "surf_wait.h"

namespace {

constexpr int kPencilImageId = 15;
constexpr uint32_t kFlashColor = 0x0000AF;
constexpr uint32_t kResultColor = 0x9696FF;
constexpr int kBackgroundAlpha = 32;
constexpr int kRelayoutTimer = 0;
constexpr int kResultTimer = 1;
constexpr int kResultTimerMs = 15000;
// Ends the error of a row that searches again when its time is up (the 15 s one would
// leave it beside the search): a little after kResultShownMs, so that the time has passed.
constexpr int kSearchAgainTimer = 2;
constexpr uint32_t kSearchAgainSlackMs = 50;
// How long the flash waits for a frame to show it before its second starts anyway (a
// window that draws nothing, such as a hidden one).
constexpr uint32_t kFlashFirstFrameMs = 1000;
constexpr uint32_t kFlashShownMs = 1000;
constexpr int kWaitSide = 40;
constexpr int kMarkerSide = 22;
constexpr uint32_t kWaitRunning = 0x10000;  // the wait graphic's frame-timer property
constexpr int kRelayLookupRequest = 0x95;
// One request byte followed by 64 bytes of id.
constexpr int kLookupDatagramBytes = 65;
constexpr int kMaxIdBytes = 64;
constexpr int kAlignLeftMiddle = 0x11;
constexpr int kAlignCentreMiddle = 0x12;
constexpr int kAlignRightMiddle = 0x14;

int LineHeight(int size) {
  // Without a font server the font size stands in for the line height, so that the layout still
  // gets usable heights.
  return CurrentFontServer != nullptr ? CurrentFontServer->LineHeight(size, 0) : size;
}

// The first octet is the lowest byte of `address`.
KTSockAddr MakeAddress(uint32_t address, uint16_t port) {
  KTSockAddr out;
  SetSockAddrIPv4(&out, address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24,
                  port);
  return out;
}

// The id as the resolver and the session take it: 1 to 63 characters once cleaned. A
// longer id is never cut to another system's name; a blank one names nobody.
bool CleanedName(const CKTString& id, char name[kMaxIdBytes]) {
  std::memset(name, 0, kMaxIdBytes);
  CKTString narrow(id);
  const char* text = narrow.GetNarrow();
  const size_t length = strnlen(text, 4096);
  // 63 characters still leave room for the NUL in the 64-byte buffer; 64 are refused.
  if (length >= static_cast<size_t>(kMaxIdBytes)) return false;
  return CleanSystemName(name, text, static_cast<int>(length)) > 0;
}

}  // namespace

void CFlashRect::Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  CLauncherRect::Draw(alpha, clip, matrix, pass);
  // Only draws that can be seen count. ConnectThread compares this number to learn when the flash
  // has really reached a frame.
  if (alpha > 0) m_drawn.fetch_add(1);
}

CControllerCell::CControllerCell(CSurf* scrollArea, CControllerListCtrl* list,
                                 CSavedSystemDef* system)
    : CLauncherSurf(scrollArea), m_pList(list), m_pSystem(system) {
  m_resultTime = GetTickCount();
  // Placeholder rectangle: the real positions come with the first Layout.
  const CKTRect unit(0, 0, 1, 1);
  const int cornerRadius = ScaleByDPI(36) / 3;
  m_pBackground = new CLauncherRect(this, 0xFFFFFF, 1, cornerRadius);
  m_pBackground->CSurf::SetRect(0, unit, 1);
  m_pBackground->CSurf::SetRect(1, unit, 1);
  m_pBackground->CSurf::SetAlpha(kBackgroundAlpha, 0);
  AddChild(m_pBackground);
  m_pButton = new CLauncherButton(this, unit, unit, 6);
  AddChild(m_pButton);
  // The flash covers the row's background exactly, rounded corners and all.
  m_pFlash = new CFlashRect(this, kFlashColor, 1, cornerRadius);
  m_pFlash->CSurf::SetRect(0, unit, 1);
  m_pFlash->CSurf::SetRect(1, unit, 1);
  m_pFlash->SetAlphaDirect(0);
  AddChild(m_pFlash);
  // The name reads from the left, centred on the row's height; the badges stand at the
  // row's right end, clear of its rounded corner.
  m_pName = AddText(CKTString(), 1, kAlignLeftMiddle);
  m_pName->SetFontSize(17);
  m_pOnline = AddText(CKTString("ONLINE"), 3, kAlignRightMiddle);
  m_pOnline->SetFontSize(20);
  m_pOnline->CSurf::SetAlpha(0, 0);
  m_pLocal = AddText(CKTString("LOCAL"), 3, kAlignRightMiddle);
  m_pLocal->SetFontSize(20);
  m_pLocal->CSurf::SetAlpha(0, 0);
  m_pStateText = AddText(CKTString(), 0, kAlignCentreMiddle);
  m_pStateText->SetFontSize(18);
  m_pResultText = AddText(CKTString(), 0, 0);
  m_pResultText->SetFontSize(17);
  m_pResultText->SetColor(kResultColor);
  const CKTRect wait(0, 0, kWaitSide, kWaitSide);
  m_pWait = new CSurfWaitGraphic2(this, NewLocalSurfID(), wait, wait, 1);
  m_pWait->SetAlphaDirect(0);
  AddChild(m_pWait);
  m_pEditMarker = AddIcon(kPencilImageId);
  m_pEditMarker->SetStyle(m_pEditMarker->GetStyle() | 0x30000);
  m_pEditMarker->CSurf::SetAlpha(0, 0);
  // The row keeps its own copies of the id and password, so a changed entry shows up here only
  // after Refresh.
  m_systemId = system->GetID();
  SetPassword(system->GetPassword());
  SetNameFromSystem();
  ResetPaths();
}

// The thread works on this object, so it has to be joined before the members go.
CControllerCell::~CControllerCell() { StopConnect(); }

void CControllerCell::StopConnect() {
  // The state goes first: a thread just finishing its attempt sees kClosing and leaves without
  // touching the surfs.
  m_state.store(kClosing);
  // The attempt itself is bounded by the session's time-outs; the pause after it wakes.
  if (m_connectThread.IsStarted()) m_connectThread.StopAndJoin();
}

void CControllerCell::SetPassword(const CKTString& password) {
  m_password = password;
  m_password.MarkSecret();
}

void CControllerCell::SetNameFromSystem() {
  m_pName->SetText(m_pSystem->GetNamed() == 1 ? m_pSystem->GetName() : m_pSystem->GetID());
}

void CControllerCell::SetState(int state) {
  if (state == m_state.load()) return;
  if (state == kConnecting || state == kSearching) {
    m_pStateText->SetText(CKTString(state == kConnecting ? "Connecting" : "Searching"));
    m_pWait->SetProperty(kWaitRunning, 1, 0);
    // Stored ahead of the state itself. SearchFoundNothing tests the state first and could
    // otherwise measure a new search against the start of an old one.
    if (state == kSearching) m_searchSince.store(GetTickCount());
  } else {
    m_pWait->SetProperty(kWaitRunning, 0, 0);
  }
  m_state.store(state);
  RequestRelayout(1);
}

void CControllerCell::RequestRelayout(int delayMs) {
  // The flag is raised before the timer is armed, since OnTimer lays out only when it finds the
  // flag set.
  m_relayoutPending.store(1);
  // The relayout runs on the UI thread, whichever thread changed the row.
  SetTimer(delayMs, 0, kRelayoutTimer);
}

// Does not ask which timer fired: each one is just a wake-up, and the pending flag and the age of
// the error decide what is done. Several relayout requests made before a tick collapse into one
// layout.
void CControllerCell::OnTimer() {
  if (m_relayoutPending.exchange(0) != 0) {
    CLayoutAnimationScope scope(250);
    LayoutAll();
  }
  // The unsigned difference stays right when the tick counter wraps around.
  if (m_lastResult.load() != kResultNone && GetTickCount() - m_resultTime > kResultShownMs) {
    ShowResult(kResultNone);
    // The state text gives way to the error while it is shown.
    m_relayoutPending.store(0);
    CLayoutAnimationScope scope(250);
    LayoutAll();
  }
}

void CControllerCell::ShowResult(int code) {
  // kResultNone has two uses: here it means that no error is shown, while from Connect it means
  // success.
  m_lastResult.store(code);
  if (code == kResultNone) {
    m_pResultText->SetText(CKTString());
    m_pResultText->CSurf::SetAlpha(0, 0);
    return;
  }
  CKTString text;
  // The code is padded to six digits: 42 shows as "ERR-000042".
  text.Format("ERR-%06d", code);
  m_pResultText->SetText(text);
  m_pResultText->CSurf::SetAlpha(255, 0);
  SetTimer(kResultTimerMs, 0, kResultTimer);
  m_resultTime = GetTickCount();
}

// Answers 1 only when one of the two states changed. The route record is replaced on each valid
// call, and cleared when none is given, but a new record with unchanged states neither counts as a
// change nor causes a relayout.
int CControllerCell::UpdatePath(int kind, int networkState, int routeState,
                                const STUNServerRecord* route) {
  if (kind < 0 || kind > 2) return 0;
  CellPathState& path = m_paths[kind];
  const bool changed = path.networkState != networkState || path.routeState != routeState;
  path.networkState = networkState;
  path.routeState = routeState;
  if (route != nullptr) {
    path.route = *route;
  } else {
    path.route = STUNServerRecord{};
  }
  if (!changed) return 0;
  const int layout = CurrentLayoutIndex() & 1;
  const uint32_t dirtyBit = layout == 0 ? kDirtyLayout0 : kDirtyLayout1;
  // A layout that is already marked dirty or pending will pick up the new path by itself.
  if ((m_dirty & dirtyBit) == 0 && m_relayoutPending.load() == 0) RequestRelayout(0);
  return 1;
}

bool CControllerCell::PathFound(int kind) const {
  return kind >= 0 && kind <= 2 && m_paths[kind].routeState != kRouteNoRoute;
}

// A single found path makes this false however long the search has run; a system that is known but
// not yet connected is not given up here.
bool CControllerCell::SearchFoundNothing() const {
  if (m_state.load() != kSearching) return false;
  for (int kind = 0; kind < 3; ++kind) {
    if (PathFound(kind)) return false;
  }
  return GetTickCount() - m_searchSince.load() > kSearchWithoutRouteMs;
}

const CellPathState* CControllerCell::GetPathState(int kind) const {
  return kind >= 0 && kind <= 2 ? &m_paths[kind] : nullptr;
}

void CControllerCell::ResetPaths() {
  for (int kind = 0; kind < 3; ++kind) {
    m_paths[kind] = CellPathState();
    m_paths[kind].kind = kind;
  }
}

void CControllerCell::OnActivate(int activity) {
  if (activity == 0) {
    // An inactive row forgets its paths, so its badges return only when discovery reports them
    // again.
    ResetPaths();
    LayoutAll();
  }
  CLauncherSurf::OnActivate(activity);
}

// Does not look at which child was tapped or with what value; the tap is consumed in both
// branches. Outside a search, the list decides what connecting this row means.
int CControllerCell::OnChildAction(CSurf* child, int value) {
  if (m_state.load() == kSearching) {
    SetState(kIdle);  // a tap ends the search
  } else if (m_pList != nullptr) {
    m_pList->ConnectRowOf(this);
  }
  return 1;
}

void CControllerCell::Refresh(CSavedSystemDef* system) {
  m_pSystem = system;
  m_systemId = system->GetID();
  SetPassword(system->GetPassword());
  SetNameFromSystem();
  ResetPaths();
  // The badges of the old name go at once; the discovery finds the new one afresh.
  RequestRelayout(0);
}

int CControllerCell::EffectiveState() const {
  // Edit mode only covers the stored state. A row that was searching shows "Searching" again once
  // the list leaves edit mode.
  if (m_pList != nullptr && m_pList->IsEditMode() != 0) return kEdit;
  return m_state.load();
}

void CControllerCell::Layout(const CKTRect& rect, int layout) {
  const int v = EffectiveState();
  m_pBackground->SetRect(layout, rect, 0);
  m_pFlash->SetRect(layout, rect, 0);
  m_pResultText->Resize(rect.BottomPart(LineHeight(m_pResultText->GetFontSize())), layout);

  // Path 0 is the local one and also counts towards "online", so LOCAL never stands without
  // ONLINE.
  const bool anyPath = PathFound(0) || PathFound(1) || PathFound(2);
  const bool localPath = PathFound(0);
  int onlineAlpha = anyPath ? 255 : 0;
  int localAlpha = localPath ? 255 : 0;
  if (v == kEdit || v == kConnecting) onlineAlpha = localAlpha = 0;
  if (v == kDimmed) {
    onlineAlpha /= 2;
    localAlpha /= 2;
  }
  const int localHeight = LineHeight(m_pLocal->GetFontSize());
  const int onlineHeight = LineHeight(m_pOnline->GetFontSize());
  CKTRect badges = rect;
  badges.LimitHeightCentered(localHeight + onlineHeight);
  badges = InsetRect(badges, 0, 0, localHeight, 0);
  // With both badges visible they share the strip, ONLINE above LOCAL. Otherwise each gets the
  // whole strip, which centres a lone ONLINE on the row.
  if (onlineAlpha > 0 && localAlpha > 0) {
    m_pOnline->Resize(badges.TopPart(onlineHeight), layout);
    m_pLocal->Resize(badges.BottomPart(localHeight), layout);
  } else {
    m_pOnline->Resize(badges, layout);
    m_pLocal->Resize(badges, layout);
  }

  CKTRect marker(rect.x + rect.width - rect.height, rect.y, rect.height, rect.height);
  marker.LimitSizeCentered(kMarkerSide, kMarkerSide);
  // Outside edit mode the pencil waits one width further right and slides in as it fades. In a row
  // at x 0, 300 wide and 60 high, it stands at 259 while editing and at 281 otherwise.
  if (v != kEdit) marker.Offset(marker.width, 0);
  m_pEditMarker->SetRect(layout, marker, 0);
  // The ring stands at the right end during a search, where the name stays visible, and at the
  // left end while connecting, where the name is hidden.
  CKTRect wait(v == kSearching ? rect.x + rect.width - rect.height : rect.x, rect.y, rect.height,
               rect.height);
  wait.LimitSizeCentered(kWaitSide, kWaitSide);
  m_pWait->SetRect(layout, wait, 0);
  m_pStateText->Resize(rect, layout);
  m_pButton->Resize(rect, layout);
  const int nameHeight = LineHeight(m_pName->GetFontSize());
  m_pName->Resize(InsetRect(rect, nameHeight, 0, 0, 0), layout);

  int buttonAlpha = 255, nameAlpha = 255, waitAlpha = 0, markerAlpha = 0;
  switch (v) {
    case kEdit: markerAlpha = 255; break;
    case kDimmed: buttonAlpha = 0; nameAlpha = 127; break;
    case kConnecting: buttonAlpha = 0; nameAlpha = 0; waitAlpha = 255; break;
    case kSearching: waitAlpha = 255; break;
    default: break;
  }
  m_pButton->SetAlphaDirect(buttonAlpha);
  m_pName->SetAlpha(nameAlpha);
  // One state at a time: an error shown hides "Connecting" and "Searching" with their ring;
  // a search that follows shows them once the error has gone.
  const bool errorShown = m_lastResult.load() != kResultNone;
  if (errorShown) waitAlpha = 0;
  // The state text shares the ring's opacity, so the two appear and vanish together.
  m_pStateText->SetAlpha(waitAlpha);
  const int scope = CurrentLayoutAnimation();
  // Inside a layout animation the badges fade at its pace, otherwise in 25 ms.
  const int badgeMs = scope >= 0 ? scope : 25;
  m_pOnline->FadeTo(onlineAlpha, badgeMs);
  m_pLocal->FadeTo(localAlpha, badgeMs);
  m_pWait->FadeTo(waitAlpha, 100);
  FadeSurfTo(m_pEditMarker, markerAlpha);
}

// Called back by the session during an attempt, as Connect passes this row as the listener.
// Without the lock the text is dropped.
void CControllerCell::OnProgressText(const CKTString& text, int /*replace*/) {
  CLauncherTreeLock lock;
  if (lock.Held()) m_pStateText->SetText(text);
}

void CControllerCell::StartConnect(int resumeState) {
  // Stored even while an attempt is running: the thread reads it only after a failure, so a later
  // call can still change what the row does next.
  m_resumeState.store(resumeState);
  if (!m_connectThread.IsRunning()) m_connectThread.Start(&ConnectThreadEntry, this, 0, "ConnectThread");
}

uint32_t CControllerCell::ConnectThreadEntry(void* row) {
  static_cast<CControllerCell*>(row)->ConnectThread();
  return 0;
}

void CControllerCell::ConnectThread() {
  // Cleared before the attempt, so that a failure does not leave an earlier row marked as the last
  // connected one.
  SetLastConnectedIndex(-1);
  const int result = Connect();
  if (result == kResultNone) {
    CLauncherTreeLock lock;
    if (!lock.Held() || m_state.load() == kClosing) return;
    m_failures = 0;
    const int index = m_pList != nullptr ? m_pList->IndexOfRow(this) : -1;
    SetLastConnectedIndex(index);
    CKTString systemId;
    if (m_pList != nullptr && index >= 0) {
      CKTServer* server = GetGlobalServer();
      if (server != nullptr) {
        m_pList->GetList()->SetEntryValue(static_cast<unsigned>(index), server->GetLoginReplyWord());
      }
      // The id goes to the hook only when the list holds two entries or more; with a single one
      // the hook gets an empty text.
      if (m_pList->GetList()->GetCount() >= 2) systemId = m_systemId;
    }
    const LauncherHooks& hooks = GetLauncherHooks();
    if (hooks.startPumpThread != nullptr) {
      // The tree lock is still held during this call, so a hook must not wait for a thread that
      // needs that lock.
      hooks.startPumpThread(systemId);
    } else {
      LogInfo("launcher: logged in, but no main window starts the pump thread");
    }
    return;
  }
  uint32_t drawnBefore = 0;
  {
    CLauncherTreeLock lock;
    if (!lock.Held() || m_state.load() == kClosing) return;
    ShowResult(result);
    // At once, overriding the fade-in of "Connecting" that a quick failure can catch.
    m_pWait->FadeTo(0, 0);
    m_pStateText->FadeTo(0, 0);
    m_pFlash->SetAlphaDirect(255);
    // Read under the same lock that makes the flash visible, so that a higher count later means a
    // frame has shown it.
    drawnBefore = m_pFlash->TimesDrawn();
    if (g_pMainWnd != nullptr) g_pMainWnd->Invalidate();
  }
  // The flash stands its second from the first frame that shows it.
  const uint32_t flashSet = GetTickCount();
  while (m_pFlash->TimesDrawn() == drawnBefore && GetTickCount() - flashSet < kFlashFirstFrameMs) {
    // A true answer means the thread is being stopped; leaving at once keeps StopConnect from
    // waiting out the flash.
    if (CKTThread::SleepUnlessStopped(10)) return;
  }
  if (CKTThread::SleepUnlessStopped(kFlashShownMs)) return;
  CLauncherTreeLock lock;
  // The row may have begun to close during the waits, so the state is checked again under the new
  // lock.
  if (!lock.Held() || m_state.load() == kClosing) return;
  m_pFlash->FadeTo(0, 500);
  if (m_pList != nullptr) m_pList->RestartDiscovery();
  // A searched system searches again, at most five attempts in a row.
  if (++m_failures > kMaxFailuresInARow) {
    m_resumeState.store(kIdle);
    m_failures = 0;
  } else if (m_resumeState.load() == kSearching) {
    SetState(kSearching);
    // The error stands alone for its time, then goes: the row says "Searching" again.
    const uint32_t shown = GetTickCount() - m_resultTime;
    // Guarded because an unsigned subtraction would wrap once the time is over. With 1200 ms gone
    // since the error appeared, the timer gets kResultShownMs - 1200 + 50.
    const uint32_t left = shown < kResultShownMs ? kResultShownMs - shown : 0;
    SetTimer(static_cast<int>(left + kSearchAgainSlackMs), 0, kSearchAgainTimer);
  }
}

// Takes the tree lock itself, and Connect calls it with no lock held. Only the address is kept,
// not the port, and the list is saved only when the text differs from the stored one.
void CControllerCell::RememberAddress(const KTSockAddr& address) {
  if (m_pSystem == nullptr) return;
  // Stored as 8-bit text, as the other strings of a plain address.
  CKTString text = FormatIPv4(address.address);
  text.ConvertTochar();
  CLauncherTreeLock lock;
  if (!lock.Held() || m_state.load() == kClosing) return;
  if (text.IsEmpty() || text.Compare(m_pSystem->GetLastAddress()) == 0) return;
  m_pSystem->SetLastAddress(text);
  if (m_pList != nullptr) m_pList->GetList()->Save();
}

int CControllerCell::ConnectToAddress(const CKTString& text) {
  CKTString narrow(text);
  char cut[kMaxIdBytes] = {};
  std::strncpy(cut, narrow.GetNarrow(), kMaxIdBytes - 1);
  uint32_t address = 0;
  uint16_t port = 0;
  // Text that is not an address answers kResultUntried, which is no failure: Connect simply goes
  // on to its next way.
  if (!ParseHostPort(cut, &address, &port) || address == 0) return kResultUntried;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return kResultUntried;
  const KTSockAddr target = MakeAddress(address, port);
  const int result = server->ConnectDirect(target, nullptr, this, kDirectTimeoutMs);
  if (result == kResultNone) RememberAddress(target);
  return result;
}

// Tries the id as an address, then the last address that worked, then the found routes in the
// order 0, 1, 2, and stops at the first success. Failure codes of the address tries are discarded;
// the code reported is that of the last route tried, or kResultNoRoute when there was none.
int CControllerCell::Connect() {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogError("ERROR: no controller session to connect the saved system with");
    return kResultNoRoute;
  }
  CKTString password;
  CKTString lastAddress;
  CellPathState paths[3];
  {
    CLauncherTreeLock lock;
    if (!lock.Held()) return kResultNoRoute;
    password = m_password;
    password.MarkSecret();
    if (m_pSystem != nullptr) lastAddress = m_pSystem->GetLastAddress();
    std::copy(m_paths, m_paths + 3, paths);
  }
  server->SetClientKind(0, password, 0);
  char name[kMaxIdBytes];
  const bool named = CleanedName(m_systemId, name);
  if (named) {
    const int result = ConnectToAddress(CKTString(name));
    if (result == kResultNone) return result;
  }
  // An address equal to the id has just been tried above and is not tried twice.
  if (!lastAddress.IsEmpty() && lastAddress.Compare(m_systemId) != 0) {
    const int result = ConnectToAddress(lastAddress);
    if (result == kResultNone) return result;
  }
  int result = kResultUntried;
  if (!named) {
    LogInfo("launcher: a saved system id that no resolver takes is connected by address only");
    return kResultNoRoute;
  }
  for (int kind = 0; kind < 3 && result != kResultNone; ++kind) {
    if (paths[kind].routeState == kRouteNoRoute) continue;
    RouteRecord route;
    route.kind = kind;
    route.networkState = paths[kind].networkState;
    route.result = paths[kind].routeState;
    route.server = paths[kind].route;
    unsigned char image[kRouteRecordBytes];
    Route_WriteImage(route, image);
    result = server->ConnectRoute(CKTString(name), this, image);
    // Only the local route's address is remembered. Port 0 will do, as RememberAddress does not
    // store the port.
    if (result == kResultNone && kind == 0 && route.server.resolved.length > 0) {
      RememberAddress(MakeAddress(STUN_ImageAddress(route.server.resolved.address), 0));
    }
  }
  return result == kResultUntried ? kResultNoRoute : result;
}

// Sends one lookup for this system and answers the open socket, which the caller then owns, for
// the reply; -1 means that nothing was sent.
int CControllerCell::InitSTUNQuery(CServerPool* pool) {
  if (pool == nullptr) return -1;
  CKTString narrow(m_systemId);
  const char* id = narrow.GetNarrow();
  STUNServerRecord* server = pool->PickServerForSystem(id);
  if (server == nullptr || server->resolved.length <= 0) return -1;
  const int socket = CreateUDPSocket(0, false, false);
  if (socket < 0) return -1;
  unsigned char datagram[kLookupDatagramBytes] = {};
  datagram[0] = kRelayLookupRequest;
  // The rest of the datagram stays zero: the id "abc" fills bytes 1 to 3, and bytes 4 to 64 are
  // padding. An id of 64 characters fills it with no NUL at the end.
  std::memcpy(datagram + 1, id, strnlen(id, kLookupDatagramBytes - 1));
  const KTSockAddr to = MakeAddress(STUN_ImageAddress(server->resolved.address),
                                    STUN_ImagePort(server->resolved.address));
  SendTo(socket, datagram, kLookupDatagramBytes, to);
  return socket;
}

const char* CControllerCell::ResolverStateName(int kind) const {
  static const char* const kNames[] = {"Init",     "DNS error", "UDP RX",      "No RX",    "Asym NAT",
                                       "Sym NAT",  "NotFound",  "Serv UDP RX", "Port FWD", "TCP V2"};
  const CellPathState* path = GetPathState(kind);
  if (path == nullptr) return "?";
  // A network state of 0 outranks the route state. Otherwise the route state is the index into the
  // table, so 3 reads "No RX", and a value outside 0 to 9 gives "?".
  if (path->networkState == 0) return "Init";
  const int state = path->routeState;
  return state >= 0 && state <= 9 ? kNames[state] : "?";
}

// One line for all three paths; with each network state at 0 it reads "Local(Init) v1(Init)
// v2(Init)".
CKTString CControllerCell::FormatResolverStates() const {
  CKTString text;
  text.Format("Local(%s) v1(%s) v2(%s)", ResolverStateName(0), ResolverStateName(1),
              ResolverStateName(2));
  return text;
}
