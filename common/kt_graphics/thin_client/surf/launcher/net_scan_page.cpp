/*
 * Finds systems on the local network and lists them as rows that can be picked for the add page.
 * The page's constructor starts a thread that sends a small UDP request at intervals and waits for
 * replies. Each pass of that thread then takes the tree lock, adds or refreshes a row for a valid
 * reply and drops the rows not heard from lately. Rows and their count are shared with the UI, so
 * they change under that lock. The destructor has to end the thread before the fields it uses go
 * away.
 */
#include "net_scan_page.h"

#include <algorithm>
#include <cstring>

#include "add_ctlr_page.h"
#include "controller_list.h"
#include "fontserver.h"
#include "graphstore.h"
#include "ktownedsocket.h"
#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "launcher_button.h"
#include "launcher_icon.h"
#include "launcher_text.h"
#include "launcher_tree_lock.h"
#include "route_finder.h"
#include "sockpair.h"
#include "surf_wait.h"

namespace {

constexpr int kBackImageId = 13;
constexpr int kLeftCentred = 17;
constexpr int kCentred = 18;
constexpr int kIdFontSize = 16;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int kHeadingSize = 16;
constexpr int kMaxWidth = 400;
constexpr int kBarRoom = 24;  // 16 + 8
constexpr int kReceiveBytes = 2048;
constexpr int kWaitSide = 40;

}  // namespace

// ---- A row

CLocalSystemCell::CLocalSystemCell(CSurf* scrollArea, CUserLaunchAddCtlr* addPage,
                                   const unsigned char* reply, int saved)
    : CLauncherSurf(scrollArea), m_pAddPage(addPage), m_lastHeard(GetTickCount()) {
  // Copies a full kReplyBytes, so the caller must have checked the length, as HandleReply does.
  std::memcpy(m_reply, reply, kReplyBytes);
  m_id = SystemIdOf(reply);
  m_pText = AddLabel(m_id, kIdFontSize, kWhite);
  m_pText->SetFormatFlags(kLeftCentred);
  // A system that is already saved gets no button, and Layout then leaves the text the full width.
  if (saved == 0) m_pSelect = AddButton(CKTString("Select"), 0);
}

CLocalSystemCell::~CLocalSystemCell() = default;

CKTString CLocalSystemCell::SystemIdOf(const unsigned char* reply) {
  const char* begin = reinterpret_cast<const char*>(reply + kIdOffset);
  // The search is bounded by the reply's end: an id that fills the field without a terminator is
  // taken up to the last byte instead of reading on.
  const void* nul = std::memchr(begin, 0, kReplyBytes - kIdOffset);
  CKTString id(CKTString::kNarrow);
  id.AssignRange(begin, nul != nullptr ? static_cast<const char*>(nul) : begin + (kReplyBytes - kIdOffset));
  return id;
}

// Compares the whole reply, not just the id. A system whose reply changes in one byte therefore
// gets a new row, while the old one stays until it ages out. A match also restarts the row's age.
bool CLocalSystemCell::Matches(const unsigned char* reply) {
  if (std::memcmp(reply, m_reply, kReplyBytes) != 0) return false;
  m_lastHeard = GetTickCount();
  return true;
}

uint32_t CLocalSystemCell::GetAge() const { return ElapsedMs(m_lastHeard); }

int CLocalSystemCell::OnChildAction(CSurf* child, int /*value*/) {
  // The null test also covers saved rows, where a null child would otherwise equal the absent
  // button.
  if (child == nullptr || child != m_pSelect) return 0;
  if (m_pAddPage != nullptr) m_pAddPage->SelectLocalSystem(m_id);
  return 1;
}

void CLocalSystemCell::Layout(const CKTRect& rect, int layout) {
  CKTRect r = InsetRect(rect, 0, ScaleByDPI(4), 0, ScaleByDPI(4));
  if (m_pSelect != nullptr) {
    // The button is twice as wide as high, but never wider than the row: at 300x40 it takes 80 and
    // leaves 220 for the text.
    const int w = std::min(2 * r.height, r.width);
    m_pSelect->Resize(r.RightPart(w), layout);
    r = InsetRect(r, 0, 0, w, 0);
  }
  m_pText->CSurf::SetRect(layout, r, 0);
}

// ---- The page

CUserLaunchNetScan::CUserLaunchNetScan(CUserLaunchPage* host, const CKTRect& rect0,
                                       const CKTRect& rect1, CControllerList* saved,
                                       CUserLaunchAddCtlr* addPage)
    : CUserLaunchContent(host, rect0, rect1), m_pSaved(saved), m_pAddPage(addPage) {
  m_pHeading = AddText(CKTString("Local Systems"), 0, kLeftCentred);
  m_pSeparator = new CHzSeparator(this);
  AddChild(m_pSeparator);
  m_pScroll = new CLauncherScrollSurf(this);
  AddChild(m_pScroll);
  // The wake pair and the run flag must be set before the thread starts, since its loop reads both
  // at once.
  m_pWake = new CSockPair;
  m_run.store(1);
  m_thread.Start(&ThreadEntry, this, 0, "LocalDiscovery");
}

CUserLaunchNetScan::~CUserLaunchNetScan() {
  // Each step frees the thread from a different place: m_run ends the loop, m_stop makes it give
  // up waiting for the tree lock, which the caller may be holding, and the signal cuts the socket
  // wait short.
  m_run.store(0);
  m_stop.store(1);
  if (m_pWake != nullptr) m_pWake->Signal();
  if (m_thread.IsStarted() && !m_thread.Wait(kRowLifeMs)) {
    // It gives up on the tree lock once asked; a thread still running after that is stuck
    // in the system: stop it before the fields it uses go.
    LogError("ERROR: LocalDiscovery did not end in %u ms", static_cast<unsigned>(kRowLifeMs));
    m_thread.StopAndJoin();
  }
  // Deleted after the thread has ended, because each pass waits on this object's socket.
  delete m_pWake;
  m_pWake = nullptr;
}

CUserLaunchMenubar* CUserLaunchNetScan::CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                                      const CKTRect& rect1) {
  return new CNetScanMenubar(host, this, rect0, rect1);
}

void CUserLaunchNetScan::Layout(const CKTRect& rect, int layout) {
  const int h = std::max(0, rect.height);
  CKTRect top = rect.TopPart(h * 40 / 100);
  top.LimitWidthCentered(ScaleByDPI(kMaxWidth));
  const int line = std::min(ScaleByDPI(2), top.height);
  m_pSeparator->Resize(top.BottomPart(line), layout);
  top = InsetRect(top, 0, 0, 0, line);
  m_pHeading->Resize(top.BottomPart(std::min(ScaleByDPI(kHeadingSize), top.height)), layout);

  // Uses the same rounded 40 percent as the top part, so the two meet without a gap: a height of
  // 601 gives 240 and 361.
  const CKTRect rest = InsetRect(rect, 0, h * 40 / 100, 0, 0);
  CKTRect area = rest;
  area.LimitWidthCentered(ScaleByDPI(kMaxWidth));
  m_pScroll->Resize(area, layout);
  const int rowHeight = ScaleByDPI(kRowHeight);
  const int rows = rowHeight * m_rowCount;
  m_pScroll->SetContentSize(layout, area.width, std::max(area.height, rows));
  // Rows that overflow leave room for the scroll bar. With rows 400 high in an area 400 wide and
  // 360 high, each row is 376 wide.
  const int rowWidth = rows > rest.height ? std::max(0, area.width - ScaleByDPI(kBarRoom)) : area.width;
  for (int i = 0; i < m_rowCount; ++i) {
    m_rows[i]->Resize(CKTRect(0, rowHeight * i, rowWidth, rowHeight), layout);
  }
}

bool CUserLaunchNetScan::IsSavedId(const CKTString& id) const {
  // Without a saved list nothing counts as saved, so each row offers Select.
  if (m_pSaved == nullptr) return false;
  for (unsigned i = 0; i < m_pSaved->GetCount(); ++i) {
    // Exact and case-sensitive: an id differing in case is another system.
    if (m_pSaved->GetAt(i)->GetID().Compare(id) == 0) return true;
  }
  return false;
}

// Runs on the discovery thread with the tree lock held. A reply that matches refreshes its row; an
// unknown one adds a row, or is dropped while the list is full. Whether the system is saved is
// looked up once, when the row is made.
void CUserLaunchNetScan::HandleReply(const unsigned char* data, int length) {
  if (length != CLocalSystemCell::kReplyBytes) return;
  bool matched = false;
  for (int i = 0; i < m_rowCount; ++i) {
    if (m_rows[i]->Matches(data)) matched = true;
  }
  if (matched || m_rowCount >= kMaxRows) return;
  const int saved = IsSavedId(CLocalSystemCell::SystemIdOf(data)) ? 1 : 0;
  auto* row = new CLocalSystemCell(m_pScroll, m_pAddPage, data, saved);
  m_pScroll->AddChild(row);
  m_rows[m_rowCount++] = row;
  LayoutAll();
}

void CUserLaunchNetScan::RemoveAgedRows() {
  bool removed = false;
  for (int i = 0; i < m_rowCount;) {
    if (m_rows[i]->GetAge() <= kRowLifeMs) {
      ++i;
      continue;
    }
    CLocalSystemCell* row = m_rows[i];
    // The later rows close the gap, so the index stays where it is. If B of A, B, C is too old, C
    // moves to slot 1, slot 2 becomes null and slot 1 is checked next.
    for (int j = i; j + 1 < m_rowCount; ++j) m_rows[j] = m_rows[j + 1];
    m_rows[--m_rowCount] = nullptr;
    // Taken out of the tree before deletion, so that later frames no longer reach it.
    m_pScroll->RemoveChild(row);
    // A frame may still draw it: the graphic store deletes it after the frame.
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteSurf(row);
    } else {
      delete row;
    }
    removed = true;
  }
  if (removed) LayoutAll();
}

uint32_t CUserLaunchNetScan::ThreadEntry(void* page) {
  static_cast<CUserLaunchNetScan*>(page)->DiscoveryThread();
  return 0;
}

// Without a socket the loop still runs: it then waits on the wake socket alone and keeps ageing
// rows until it is asked to end.
void CUserLaunchNetScan::DiscoveryThread() {
  CKTOwnedSocket sock(CreateUDPSocket(0, true, false));
  if (!sock.IsValid()) LogError("ERROR: LocalDiscovery has no socket");
  // Tests move the broadcast to a loopback responder with the resolver's probe target.
  uint32_t address = 0;
  uint16_t port = 0;
  Route_GetLocalProbeTarget(kDiscoveryPort, &address, &port);
  const unsigned char request[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  bool sent = false;
  uint32_t sentAt = 0;
  while (m_run.load() != 0 && !CKTThread::StopRequested()) {
    // The `sent` flag lets the first request go out at once, as sentAt has no meaning before it.
    if (sock.IsValid() && (!sent || ElapsedMs(sentAt) > static_cast<uint32_t>(kResendMs))) {
      SendToIPv4(sock.Get(), request, sizeof request, address, port);
      sent = true;
      sentAt = GetTickCount();
    }
    // The time limit keeps requests and row ageing going when no reply arrives.
    const int ready = WaitReadable2(sock.IsValid() ? sock.Get() : -1, m_pWake->GetReadSocket(), kWaitMs);
    if (m_run.load() == 0) break;
    if (ready == m_pWake->GetReadSocket()) m_pWake->Drain();
    unsigned char datagram[kReceiveBytes];
    int length = -1;
    // The sign is tested first because a negative result could otherwise equal the handle of an
    // invalid socket.
    if (ready >= 0 && ready == sock.Get()) {
      KTSockAddr from;
      length = RecvFrom(sock.Get(), datagram, sizeof datagram, &from);
      // Anyone can send here: the sender is checked first, and the lines are written at
      // most once a second.
      if (length >= 0 && !Route_IsOnLink(from.address)) {
        LogThrottled(&m_offLinkLog, "ERROR: LAN discovery reply from an address off this network ignored");
        length = -1;
      } else if (length >= 0 && length != CLocalSystemCell::kReplyBytes) {
        LogThrottled(&m_lengthLog, "WARN: LAN discovery reply of %d bytes ignored", length);
      }
    }
    // Taken after the wait and released at the end of the pass, so the UI is not held up while the
    // thread sits idle. If the lock was not obtained, the page is going and its rows must not be
    // touched.
    CLauncherTreeLock lock(&m_stop);
    if (!lock.Held()) break;
    // The reply comes before the ageing, so a row heard in this pass is refreshed before its age
    // is judged.
    if (length == CLocalSystemCell::kReplyBytes) HandleReply(datagram, length);
    RemoveAgedRows();
  }
}

// ---- The menubar

CNetScanMenubar::CNetScanMenubar(CUserLaunchPage* host, CUserLaunchNetScan* page, const CKTRect& rect0,
                                 const CKTRect& rect1)
    : CUserLaunchMenubar(host, page, rect0, rect1), m_pScanPage(page) {
  m_pBack = AddIconButton(kBackImageId, 4);
  m_pTitle = AddText(CKTString("Scanning Local Network"), 1, kCentred);
  const CKTRect side(0, 0, 53, 53);
  m_pWait = new CSurfWaitGraphic2(this, 0, side, side, 1);
  AddChild(m_pWait);
  m_pWait->StartFrameTimer();
}

CNetScanMenubar::~CNetScanMenubar() = default;

int CNetScanMenubar::OnChildAction(CSurf* child, int /*value*/) {
  if (child == nullptr || child != m_pBack) return 0;
  // A second tap while the page slides out must not pop the add page too.
  if (m_pScanPage->GetHost() != nullptr && m_pScanPage->GetHost()->GetTopPage() == m_pScanPage) {
    m_pScanPage->PopPage();
  }
  return 1;
}

void CNetScanMenubar::Layout(const CKTRect& rect, int layout) {
  const int m = ScaleByDPI(8);
  const CKTRect r = InsetRect(rect, m, m, m, m);
  m_pTitle->Resize(r, layout);
  const CKTRect back = r.LeftPart(std::min(r.height, r.width));
  m_pBack->Resize(back, layout);
  // Without a font server the width stays 0 and the wait graphic ends just left of the centre.
  int titleWidth = 0;
  if (CurrentFontServer != nullptr) {
    TextExtent extent{};
    CurrentFontServer->MeasureString(&extent, m_pTitle->GetFontSize(), 0, m_pTitle->GetText(), 0, 0, 1.0f);
    titleWidth = extent.width;
  }
  const int side = ScaleByDPI(kWaitSide);
  // Puts the graphic one margin left of the centred title. At scale 1, a bar 800 wide and a title
  // of 200 give 8 + 392 - 100 - 8 - 40 = 252, so it ends at 292 and the title starts at 300.
  int x = r.x + r.width / 2 - titleWidth / 2 - m - side;
  const int y = r.y + r.height / 2 - side / 2;
  // No room left of the title: the right end.
  if (x < back.x + back.width) x = r.x + r.width - 1 - side - m;
  MoveSurfTo(m_pWait, CKTRect(x, y, side, side), layout);
}
