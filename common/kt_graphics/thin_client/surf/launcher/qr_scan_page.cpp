/*
 * Decodes the text of a scanned QR code into a login, connects with it and saves the system. The
 * page's constructor sets timer 0; its handler decodes the text and starts the thread, which logs
 * in and then either shows the failure or puts the system in the list. State and layout change
 * together in SetState, which also locks the menu bar's back button while connecting. The thread
 * touches the surfs and the list under the tree lock and after checking m_stopping, which the
 * destructor raises before it joins.
 */
#include "qr_scan_page.h"

#include <cstring>

#include "controller_list.h"
#include "ktserver.h"
#include "ktutil.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_text.h"
#include "launcher_tree_lock.h"
#include "surf_wait.h"

namespace {

constexpr int kBackImageId = 13;
constexpr int kBackKind = 4;
constexpr int kCentred = 18;

// One field at `*pos`; false when its count is 0 or its digits are not all in the text.
bool DecodeField(const char* text, size_t length, size_t* pos, char* out) {
  // The zero fill also ends the text: at most 255 of the 256 bytes are written after it.
  std::memset(out, 0, QRPayloadFields::kFieldSize);
  if (length - *pos < 2) return false;
  const size_t count = HexToInt(text + *pos, 2);
  if (count < 1) return false;
  // 64-bit sum: the count is at most 255, but the position is the text's own.
  if (length - *pos - 2 < 2 * count) return false;
  *pos += 2;
  // Two digits make one byte: "024142" has count 2, needs 4 more digits, yields "AB" and leaves
  // *pos 6 further on, at the next field's count.
  for (size_t i = 0; i < count; ++i, *pos += 2) {
    out[i] = static_cast<char>(HexToInt(text + *pos, 2));
  }
  return true;
}

}  // namespace

bool DecodeQRPayload(const char* text, size_t length, QRPayloadFields* fields) {
  std::memset(fields, 0, sizeof *fields);
  if (text == nullptr) return false;
  size_t pos = 0;
  // Each call starts where the previous one left pos, so the order here is the order in the text:
  // "014101420143" gives A, B and C. Text after the third field is ignored.
  if (DecodeField(text, length, &pos, fields->systemId) &&
      DecodeField(text, length, &pos, fields->name) &&
      DecodeField(text, length, &pos, fields->password)) {
    return true;
  }
  std::memset(fields, 0, sizeof *fields);
  return false;
}

// ---- CQRScanMenuBar

CQRScanMenuBar::CQRScanMenuBar(CUserLaunchPage* host, CUserLaunchContent* page,
                               const CKTRect& rect0, const CKTRect& rect1)
    : CUserLaunchMenubar(host, page, rect0, rect1) {
  m_pBack = AddIconButton(kBackImageId, kBackKind);
  m_pTitle = AddText(CKTString("Scan System QR Code"), 1, kCentred);
}

int CQRScanMenuBar::OnChildAction(CSurf* child, int /*value*/) {
  if (child == nullptr || child != m_pBack) return 0;
  // Disabled while connecting: the page must outlive its thread.
  if (m_pBack->IsEnabled() == 0) return 1;
  if (GetPage() != nullptr) GetPage()->PopPage();
  return 1;
}

void CQRScanMenuBar::Layout(const CKTRect& rect, int layout) {
  const CKTRect r = InsetRect(rect, 8, 8, 8, 8);
  // The title gets the whole inset bar, so it is centred on the bar and not on the space beside
  // the button, which is a square at the left end.
  m_pTitle->Resize(r, layout);
  m_pBack->Resize(r.LeftPart(r.height > 0 ? r.height : 0), layout);
}

void CQRScanMenuBar::SetScanState(int state) {
  m_pBack->SetEnabled(state == CUserLaunchQRScan::kConnecting ? 0 : 1);
}

// ---- CUserLaunchQRScan

CUserLaunchQRScan::CUserLaunchQRScan(CUserLaunchPage* host, const CKTRect& rect0,
                                     const CKTRect& rect1, const CKTString& scanned,
                                     CControllerList* list)
    : CUserLaunchContent(host, rect0, rect1), m_scanned(scanned), m_pList(list) {
  std::memset(&m_fields, 0, sizeof m_fields);
  m_pStatus = AddText(CKTString(""), 1, kCentred);
  const CKTRect side(0, 0, kIndicatorSide, kIndicatorSide);
  m_pIndicator = new CSurfWaitGraphic2(this, 0, side, side, 1);
  m_pIndicator->CSurf::SetAlpha(0, 1);
  AddChild(m_pIndicator);
  m_pIndicator->StartFrameTimer();
  // The work starts from the timer and not here: m_pMenubar is still null, and SetState lays out
  // the whole page.
  SetTimer(0, 0, 0);
}

CUserLaunchQRScan::~CUserLaunchQRScan() {
  // The thread is joined before the texts and the list it reaches go; from now on it takes
  // no tree lock (the deleting thread may hold it).
  m_stopping.store(1);
  m_thread.StopAndJoin();
}

CUserLaunchMenubar* CUserLaunchQRScan::CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                                     const CKTRect& rect1) {
  m_pMenubar = new CQRScanMenuBar(host, this, rect0, rect1);
  m_pMenubar->SetScanState(m_state);
  return m_pMenubar;
}

int CUserLaunchQRScan::DecodePayload() {
  CKTString text(m_scanned);
  text.ConvertTochar();
  const char* narrow = text.GetNarrow();
  return DecodeQRPayload(narrow, std::strlen(narrow), &m_fields) ? 1 : 0;
}

void CUserLaunchQRScan::SetState(int state, const CKTString& text) {
  m_pStatus->SetText(text);
  // With an unchanged state only the text is replaced. Otherwise m_state has to be stored before
  // LayoutAll, since Layout picks its arrangement by it.
  if (state == m_state) return;
  if (m_pMenubar != nullptr) m_pMenubar->SetScanState(state);
  m_state = state;
  CLayoutAnimationScope scope(kScopeMs);
  LayoutAll();
}

void CUserLaunchQRScan::OnTimerExpired(int index) {
  CUserLaunchContent::OnTimerExpired(index);
  if (index != 0) return;
  if (DecodePayload() == 0) {
    SetState(kFailed, CKTString("Invalid QR Code"));
    return;
  }
  // The state is set before the thread starts; in the other order a quick failure could be
  // overwritten by "Connecting..." and leave the back button disabled.
  SetState(kConnecting, CKTString("Connecting..."));
  if (!m_thread.IsRunning()) {
    m_thread.Start(&CUserLaunchQRScan::ThreadMain, this, 0, "QRConnect");
  }
}

void CUserLaunchQRScan::OnProgressText(const CKTString& text, int /*replaceLast*/) {
  CLauncherTreeLock lock(&m_stopping);
  // The flag is read again once the lock is held, since the destructor may have raised it in the
  // meantime.
  if (!lock.Held() || m_stopping.load() != 0) return;
  m_pStatus->SetText(text);
}

uint32_t CUserLaunchQRScan::ThreadMain(void* self) {
  static_cast<CUserLaunchQRScan*>(self)->ConnectThread();
  return 0;
}

void CUserLaunchQRScan::ConnectThread() {
  CKTServer* session = GetGlobalServer();
  const CKTString systemId(m_fields.systemId);
  int result = 0;
  if (session != nullptr) {
    session->SetLogin(kClientKind, systemId, CKTString(m_fields.password), CKTString(""),
                      CKTString(""), 1);
    result = session->Connect(this);
    session->ClearClientKind();
  }
  if (result != CKTServer::kResultConnected) {
    CLauncherTreeLock lock(&m_stopping);
    if (lock.Held() && m_stopping.load() == 0) SetState(kFailed, CKTString("Connection Failed"));
    return;
  }
  {
    CLauncherTreeLock lock(&m_stopping);
    if (!lock.Held() || m_stopping.load() != 0) return;
    if (m_pList != nullptr) {
      m_pList->AddOrUpdate(systemId, CKTString(m_fields.name), CKTString(m_fields.password));
    }
  }
  // The block above has ended, so the hook runs without the tree lock. The state stays kConnecting
  // after a success.
  const LauncherHooks& hooks = GetLauncherHooks();
  if (hooks.startPumpThread != nullptr) hooks.startPumpThread(systemId);
}

void CUserLaunchQRScan::Layout(const CKTRect& rect, int layout) {
  CKTRect indicator = rect;
  indicator.LimitSizeCentered(kIndicatorSide, kIndicatorSide);
  if (m_state != kConnecting) {
    MoveSurfTo(m_pIndicator, indicator, layout);
    FadeSurfTo(m_pIndicator, 0);
    m_pStatus->Resize(rect, layout);
    return;
  }
  FadeSurfTo(m_pIndicator, 255);
  const int textSize = m_pStatus->GetFontSize();
  CKTRect r = rect;
  // The block holds the indicator, a space of one text size and the text: with a text size of 20
  // it is 95 high, the indicator takes rows 0 to 55 and the text rows 75 to 95.
  r.LimitHeightCentered(kIndicatorSide + 2 * textSize);
  m_pStatus->Resize(r.BottomPart(textSize), layout);
  CKTRect top = r.TopPart(kIndicatorSide);
  top.LimitWidthCentered(kIndicatorSide);
  MoveSurfTo(m_pIndicator, top, layout);
}
