/*
 * Decodes a link into a small record, connects the system it names on a worker thread and shows
 * the progress as one line of text. The page's constructor fills m_items and arms timer 0; the
 * timer handler then either starts the thread or, without a mode, puts a start page in this page's
 * place. A failed attempt sets the mode back to none and arms the same timer again, so both ways
 * out meet in one branch. The thread touches the text line only under the tree lock and after
 * checking m_stopping.
 */
#include "app_link_page.h"

#include <cstring>

#include "base64.h"
#include "controller_list.h"
#include "ktreport.h"
#include "ktserver.h"
#include "launcher_hooks.h"
#include "launcher_text.h"
#include "launcher_tree_lock.h"
#include "start_page.h"
#include "surf_wait.h"

namespace {

constexpr char kLinkMarker[] = "applogin/";
constexpr size_t kMaxItemLength = 1024;
constexpr int kCentred = 18;

}  // namespace

const char* ParseAppLinkItem(const char* text, AppLinkItems* items) {
  if (text == nullptr || *text == '\0') return nullptr;
  const char* comma = std::strchr(text, ',');
  // The comma is looked for before the "=", so a value cannot hold a comma but may hold further
  // "=" signs: "password=a=b,mode=connect" gives the password "a=b".
  const size_t length = comma != nullptr ? static_cast<size_t>(comma - text) : std::strlen(text);
  if (length >= kMaxItemLength) return nullptr;
  const char* equals = static_cast<const char*>(std::memchr(text, '=', length));
  if (equals == nullptr) return nullptr;
  const std::string key(text, equals);
  const std::string value(equals + 1, text + length);
  // Keys and modes are compared exactly, case included. An unknown key is passed over and parsing
  // goes on, an unknown mode leaves the earlier one standing, and a repeated key overwrites its
  // first value.
  if (key == "mode") {
    if (value == "connect") items->mode = AppLinkItems::kConnect;
    if (value == "onboard") items->mode = AppLinkItems::kOnboard;
  } else if (key == "systemid") {
    items->systemId = value;
  } else if (key == "systemname") {
    items->systemName = value;
  } else if (key == "password") {
    items->password = value;
  }
  // After a trailing comma this points at the closing NUL, which the next call answers with null.
  return comma != nullptr ? comma + 1 : nullptr;
}

bool DecodeAppLink(const char* link, AppLinkItems* items) {
  const char* marker = link != nullptr ? std::strstr(link, kLinkMarker) : nullptr;
  if (marker == nullptr) return false;
  Base64Coder coder;
  // sizeof counts the marker's NUL, so 10 - 1 skips exactly the nine characters of "applogin/".
  if (!coder.Decode(marker + sizeof kLinkMarker - 1)) {
    LogInfo("app link: the text after \"%s\" is not Base64", kLinkMarker);
    return false;
  }
  // The decoded bytes are read as text: a NUL among them ends it.
  const char* next = coder.GetDecoded();
  while (next != nullptr) next = ParseAppLinkItem(next, items);
  // True says only that the Base64 was valid. Items may still be absent, which is why the page
  // looks at the mode and not at this answer.
  return true;
}

CKTString AppLinkShownText(const CKTString& link) {
  CKTString narrow(link);
  narrow.ConvertTochar();
  const char* text = narrow.GetNarrow();
  const char* marker = std::strstr(text, kLinkMarker);
  if (marker == nullptr) return narrow;
  return CKTString(std::string(text, marker + sizeof kLinkMarker - 1).c_str());
}

// ---- CUserLaunchAppLink

CUserLaunchAppLink::CUserLaunchAppLink(CUserLaunchPage* host, const CKTRect& rect0,
                                       const CKTRect& rect1, const CKTString& link)
    : CUserLaunchContent(host, CKTString("Connecting..."), kStdMenubar) {
  SetRect(0, rect0, 0);
  SetRect(1, rect1, 0);
  const CKTRect side(0, 0, kWaitSide, kWaitSide);
  m_pWait = new CSurfWaitGraphic2(this, 0, side, side, 1);
  AddChild(m_pWait);
  m_pWait->StartFrameTimer();
  m_pText = AddText(AppLinkShownText(link), 1, kCentred);
  CKTString narrow(link);
  narrow.ConvertTochar();
  DecodeAppLink(narrow.GetNarrow(), &m_items);
  // The choice between connecting and the start page waits for the timer, because the host
  // receives this page only after the constructor returns.
  SetTimer(0, 0, 0);
}

CUserLaunchAppLink::~CUserLaunchAppLink() {
  // Set before the join, so that a progress text or failure arriving meanwhile is dropped and does
  // not touch the page.
  m_stopping.store(1);
  m_thread.StopAndJoin();
}

void CUserLaunchAppLink::OnTimerExpired(int index) {
  CUserLaunchContent::OnTimerExpired(index);
  if (index != 0) return;
  // Reached at once for a link without a mode, or kFailureShowMs after a failed connect.
  if (m_items.mode == AppLinkItems::kNone) {
    CUserLaunchPage* host = GetHost();
    if (host == nullptr) return;
    auto* start = new CUserLaunchContentStart(host, host->GetLayoutSizeRect(0),
                                              host->GetLayoutSizeRect(1), 1);
    // This page goes with the old root: nothing of it is touched after the call.
    host->ReplaceRoot(start);
    return;
  }
  if (!m_thread.IsRunning()) {
    m_thread.Start(&CUserLaunchAppLink::ThreadMain, this, 0, "AppLinkConnect");
  }
}

void CUserLaunchAppLink::OnProgressText(const CKTString& text, int /*replaceLast*/) {
  CLauncherTreeLock lock(&m_stopping);
  if (!lock.Held() || m_stopping.load() != 0) return;
  m_pText->SetText(text);
}

uint32_t CUserLaunchAppLink::ThreadMain(void* self) {
  static_cast<CUserLaunchAppLink*>(self)->ConnectThread();
  return 0;
}

void CUserLaunchAppLink::ConnectThread() {
  CKTServer* session = GetGlobalServer();
  const bool onboard = m_items.mode == AppLinkItems::kOnboard;
  const CKTString systemId(m_items.systemId.c_str());
  int result = 0;
  if (session != nullptr) {
    session->SetLogin(onboard ? kOnboardClientKind : kConnectClientKind, systemId,
                      CKTString(m_items.password.c_str()), CKTString(""), CKTString(""), 1);
    result = session->Connect(this);
    // Done after success and failure alike, so that the link's client kind does not stay behind in
    // the shared session.
    session->ClearClientKind();
  }
  if (result != CKTServer::kResultConnected) {
    CLauncherTreeLock lock(&m_stopping);
    if (!lock.Held() || m_stopping.load() != 0) return;
    m_pText->SetText(CKTString("Connection Failed"));
    // The mode must be cleared before the timer is armed: the handler reads it, and would
    // otherwise start another connect.
    m_items.mode = AppLinkItems::kNone;
    SetTimer(kFailureShowMs, 0, 0);
    return;
  }
  if (onboard) {
    // Its own list: the file is read, the entry added or updated, and written back.
    CControllerList list;
    list.Load();
    list.AddOrUpdate(systemId, CKTString(m_items.systemName.c_str()),
                     CKTString(m_items.password.c_str()));
    list.Save();
  }
  const LauncherHooks& hooks = GetLauncherHooks();
  if (hooks.startPumpThread != nullptr) hooks.startPumpThread(systemId);
}

void CUserLaunchAppLink::Layout(const CKTRect& rect, int layout) {
  const int textSize = m_pText->GetFontSize();
  CKTRect r = rect;
  // With a font size of 20 the block is 80 high: the ring takes the top 30, the text the bottom
  // 20, and 30 stay free between them.
  r.LimitHeightCentered(40 + 2 * textSize);
  CKTRect wait = r.TopPart(kWaitSide);
  wait.LimitWidthCentered(kWaitSide);
  MoveSurfTo(m_pWait, wait, layout);
  m_pText->Resize(r.BottomPart(textSize), layout);
}

namespace {

CUserLaunchContent* MakeAppLinkPage(const LauncherPageRequest& request) {
  if (request.appLink == nullptr) return nullptr;
  return new CUserLaunchAppLink(request.host, request.rect0, request.rect1,
                                CKTString(request.appLink));
}

}  // namespace

void RegisterAppLinkPage() { RegisterLauncherPageMaker(LauncherFirstPage::kAppLink, &MakeAppLinkPage); }
