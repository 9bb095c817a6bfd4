/*
 * Runs the launcher as a stack of pages, each paired with a menubar at the same index, and slides
 * and fades between them. The first page comes from makers registered beforehand, tried in rule
 * order when the host is built. Menubar buttons call the page, and the page pushes or pops through
 * its host. Positions follow from the stack depth alone, so a push or pop changes the stack first
 * and then lays it out inside an animation scope. Popped pages and closed dialogs are flagged and
 * deleted once faded out, as they may still be running the call that removed them.
 */
#include "user_launch_page.h"

#include <algorithm>
#include <mutex>

#include "graphstore.h"
#include "ktdc.h"
#include "ktreport.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_icon.h"
#include "launcher_text.h"
#include "surf_codes.h"
#include "surf_gradient.h"
#include "surf_rect.h"
#include "surf_wait.h"

namespace {

// Rules are used as array indexes, 0 to 3, and a lower one is tried first.
constexpr int kRuleCount = 4;
// Guards g_makers, which is written by registration and read while a host is built.
std::mutex g_makersLock;
LauncherPageMaker g_makers[kRuleCount] = {};

// Assertion lines of the host's refusals, as the launcher's own source numbers them.
constexpr int kReplaceRootLine = 342;
constexpr int kStackFullLine = 360;
constexpr int kPopLastLine = 372;

// Adds in 64 bits and clamps, so a shift by a whole width cannot overflow: x 2147483000 moved by
// 1280 stops at 2147483647.
CKTRect Offset(const CKTRect& rect, int64_t dx) {
  CKTRect out = rect;
  out.x = static_cast<int32_t>(std::clamp<int64_t>(int64_t{rect.x} + dx, INT32_MIN, INT32_MAX));
  return out;
}

// The alpha a page or bar goes to, without restarting a fade that already leads there.
void FadeIfNeeded(CSurf* surf, int alpha, int durationMs) {
  // The alpha alone is not enough to skip: during a fade it may just be passing through the wanted
  // value, so a running fade leads to a new FadeTo.
  if (surf->GetAlpha() == alpha && surf->FindAnimation(surfkind::kAlpha) == nullptr) return;
  surf->FadeTo(alpha, durationMs);
}

}  // namespace

// A later registration for the same rule replaces the earlier one, and null removes it. Hosts
// already built are not affected.
void RegisterLauncherPageMaker(LauncherFirstPage rule, LauncherPageMaker maker) {
  const int index = static_cast<int>(rule);
  if (index < 0 || index >= kRuleCount) return;
  std::lock_guard<std::mutex> lock(g_makersLock);
  g_makers[index] = maker;
}

// ---- CUserLaunchContent ----

CUserLaunchContent::CUserLaunchContent(CUserLaunchPage* host, const CKTRect& rect0,
                                       const CKTRect& rect1)
    : CLauncherSurf(host, rect0, rect1), m_pHost(host) {}

// The host is found by dynamic_cast, so a page made under some other surface has none, and its
// PushPage and PopPage then do nothing.
CUserLaunchContent::CUserLaunchContent(CSurf* parent, const CKTString& title, uint32_t flags)
    : CLauncherSurf(parent), m_pHost(dynamic_cast<CUserLaunchPage*>(parent)),
      m_menubarFlags(flags), m_title(title) {}

// Called by the host when it takes the page in; the host adds the bar to its own children. The
// page keeps a plain pointer to the "Done" button, which is null when the flags ask for none.
CUserLaunchMenubar* CUserLaunchContent::CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                                      const CKTRect& rect1) {
  if ((m_menubarFlags & kStdMenubar) != 0) {
    auto* bar = new CUserLaunchStdMenubar(host, this, rect0, rect1, m_title, m_menubarFlags);
    m_pDoneButton = bar->GetDoneButton();
    return bar;
  }
  return new CUserLaunchMenubar(host, this, rect0, rect1);
}

void CUserLaunchContent::OnKeyboard(int /*shown*/) {}
void CUserLaunchContent::OnPageShown() {}
// Returning 0 means not handled, and the menubar then pops the page. A page that deals with the
// back button itself returns non-zero.
int CUserLaunchContent::OnBack() { return 0; }
int CUserLaunchContent::OnMenubarButton1() { return 0; }
int CUserLaunchContent::OnMenubarButton2() { return 0; }

void CUserLaunchContent::PushPage(CUserLaunchContent* page) {
  if (m_pHost != nullptr) m_pHost->PushPage(page);
}

void CUserLaunchContent::PopPage() {
  if (m_pHost != nullptr) m_pHost->PopPage();
}

void CUserLaunchContent::FadeDoneButton(int alpha) {
  if (m_pDoneButton != nullptr) m_pDoneButton->FadeTo(alpha, 250);
}

// ---- menubars ----

CUserLaunchMenubar::CUserLaunchMenubar(CUserLaunchPage* host, CUserLaunchContent* page,
                                       const CKTRect& rect0, const CKTRect& rect1)
    : CLauncherSurf(host, rect0, rect1), m_pPage(page) {}

// Asked by the host for the top bar: 0 fades out the strip behind the menubar, anything else shows
// it.
int CUserLaunchMenubar::IsOverlayShown() { return 1; }

CUserLaunchStdMenubar::CUserLaunchStdMenubar(CUserLaunchPage* host, CUserLaunchContent* page,
                                             const CKTRect& rect0, const CKTRect& rect1,
                                             const CKTString& title, uint32_t flags)
    : CUserLaunchMenubar(host, page, rect0, rect1) {
  if ((flags & CUserLaunchContent::kBackButton) != 0) {
    m_pBack = AddIconButton(CHeaderBar::kIconImageId, 4);
  }
  if ((flags & CUserLaunchContent::kDoneButton) != 0) m_pDone = AddButton(CKTString("Done"), 5);
  if ((flags & CUserLaunchContent::kSecondButton) != 0) m_pSecond = AddButton(CKTString(""), 5);
  m_pTitle = AddText(title, 1, 0x12);
  m_pTitle->SetFontSize(18);
}

int CUserLaunchStdMenubar::IsOverlayShown() { return 1; }

// Cuts the buttons off from the right, then places the back button at the left of the rest. A bar
// of 1280 by 50 with a margin of 8 leaves buttons 34 high: "Done" starts at 1204, the second
// button at 1136 and the back button at 8. The title spans the whole bar, so it does not shift
// with the buttons present.
void CUserLaunchStdMenubar::Layout(const CKTRect& rect, int layout) {
  const int m = ScaleByDPI(8);
  m_pTitle->Resize(InsetRect(rect, m, 0, m, 0), layout);
  CKTRect r = InsetRect(rect, m, m, m, m);
  const int h = r.height;
  if (m_pDone != nullptr) {
    const int w = std::min(2 * h, r.width);
    m_pDone->Resize(r.RightPart(w), layout);
    r = InsetRect(r, 0, 0, w, 0);
  }
  if (m_pSecond != nullptr) {
    const int w = std::min(2 * h, r.width);
    m_pSecond->Resize(r.RightPart(w), layout);
    r = InsetRect(r, 0, 0, w, 0);
  }
  if (m_pBack != nullptr) m_pBack->SetRect(layout, r.LeftPart(std::min(h, r.width)), 0);
}

int CUserLaunchStdMenubar::OnChildAction(CSurf* child, int /*value*/) {
  // Buttons that were not asked for are null, and a null child would otherwise match one of them.
  if (child == nullptr) return 0;
  if (child == m_pBack) {
    // PopPage merely flags this bar for deletion, so it still exists when control comes back here.
    if (m_pPage->OnBack() == 0) m_pPage->PopPage();
    return 1;
  }
  if (child == m_pDone) {
    m_pPage->OnMenubarButton1();
    return 1;
  }
  if (child == m_pSecond) {
    m_pPage->OnMenubarButton2();
    return 1;
  }
  return 0;
}

// ---- CUserLaunchPage ----

CUserLaunchPage::CUserLaunchPage(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                                 int autoConnect, const char* appLink)
    : CLauncherSurf(parent, rect0, rect1), m_autoConnect(autoConnect) {
  m_pBackground = new CSurfRoundGradient(this, 1, rect0, rect1, 78);
  // The launcher's blue, darkened to 80 %.
  m_pBackground->SetColor(ScaleColor(0.8, 0xFF924900) & 0xFFFFFF);
  m_pBackground->SetCenter(0, 50, -25);
  m_pBackground->SetCenter(1, 50, 20);
  m_pBackground->SetRadius(0, 100);
  m_pBackground->SetRadius(1, 100);
  AddChild(m_pBackground);
  m_pOverlay = new CSurfRect(this, -1, rect0, rect1, 0, 1);
  AddChild(m_pOverlay);

  const LauncherPageRequest request{this, rect0, rect1, autoConnect, appLink};
  CUserLaunchContent* first = nullptr;
  for (int rule = 0; rule < kRuleCount && first == nullptr; ++rule) {
    // The maker is copied under the lock but called outside it. The mutex is not recursive, so a
    // maker that registers another would otherwise deadlock.
    LauncherPageMaker maker;
    {
      std::lock_guard<std::mutex> lock(g_makersLock);
      maker = g_makers[rule];
    }
    if (maker != nullptr) first = maker(request);
  }
  // The host stays usable with an empty stack: m_count is 0, the getters return null and Layout
  // places no pages.
  if (first == nullptr) {
    LogInfo("launcher: no first page to show");
    return;
  }
  AddChild(first);
  m_pages[0] = first;
  // Unlike a pushed page, the first one gets no slide and no OnPageShown call.
  m_menubars[0] = first->CreateMenubar(this, rect0, rect1);
  AddChild(m_menubars[0]);
  m_count = 1;
}

CUserLaunchPage::~CUserLaunchPage() {
  // The hook runs first, while the host and its children are still complete.
  const LauncherHooks& hooks = GetLauncherHooks();
  if (hooks.clearLauncher != nullptr) hooks.clearLauncher(this);
  // The children go through their virtual destructors while the host is still whole.
  RemoveAllChildren();
}

// Limited by m_count, so asking for index m_count - 1 on an empty stack gives null.
CUserLaunchContent* CUserLaunchPage::GetPage(int index) const {
  return index >= 0 && index < m_count ? m_pages[index] : nullptr;
}

CUserLaunchMenubar* CUserLaunchPage::GetMenubar(int index) const {
  return index >= 0 && index < m_count ? m_menubars[index] : nullptr;
}

int CUserLaunchPage::OverlayTarget() {
  CUserLaunchMenubar* top = GetMenubar(m_count - 1);
  return top != nullptr && top->IsOverlayShown() != 0 ? kOverlayAlpha : 0;
}

// Sets where things end up; the movement comes from the animation scope that PushPage and PopPage
// open around the call.
void CUserLaunchPage::Layout(const CKTRect& rect, int layout) {
  m_pBackground->SetRect(layout, rect, 0);
  if (m_pDialog != nullptr) m_pDialog->Resize(rect, layout);
  const int strip = std::min(ScaleByDPI(kMenubarHeight), std::max(0, rect.height));
  m_pOverlay->SetRect(layout, rect.TopPart(strip), 0);
  FadeIfNeeded(m_pOverlay, OverlayTarget(), kFadeMs);
  for (int i = m_count - 1; i >= 0; --i) {
    CKTRect pageRect = rect;
    CKTRect barRect = rect.TopPart(strip);
    int alpha = 255;
    // Covered pages wait transparent on the left: at a width of 1280 the page sits at -1280 and
    // its bar at -640. The bar travels half as far in the same time, so it moves more slowly than
    // its page.
    if (i < m_count - 1) {
      barRect = Offset(barRect, -(rect.width / 2));
      pageRect = Offset(pageRect, -int64_t{rect.width});
      alpha = 0;
    }
    m_pages[i]->Resize(pageRect, layout);
    FadeIfNeeded(m_pages[i], alpha, kFadeMs);
    m_menubars[i]->Resize(barRect, layout);
    FadeIfNeeded(m_menubars[i], alpha, kFadeMs);
  }
}

// Takes ownership of the page in either case: it joins the stack, or it is deleted when the stack
// is full.
void CUserLaunchPage::PushPage(CUserLaunchContent* page) {
  if (page == nullptr) return;
  if (m_count >= kMaxPages) {
    // The stacks hold ten pages: an eleventh is a caller's error, refused.
    ReportAssertion("userlaunch", kStackFullLine, 1);
    delete page;
    return;
  }
  if (m_count > 0) {
    m_pages[m_count - 1]->OnHide();
    m_menubars[m_count - 1]->OnHide();
  }
  CKTRect pageRects[2];
  CKTRect barRects[2];
  for (int l = 0; l < 2; ++l) {
    const CKTRect own(0, 0, m_rect[l].width, m_rect[l].height);
    // The newcomer starts on the right, at x 1280 for a width of 1280 and its bar at 640, the
    // mirror image of where covered pages go.
    pageRects[l] = Offset(own, own.width);
    const CKTRect strip = own.TopPart(std::min(ScaleByDPI(kMenubarHeight), std::max(0, own.height)));
    barRects[l] = Offset(strip, strip.width / 2);
  }
  // Made transparent and placed before the animation scope opens, so that this first placement is
  // immediate and the slide has a starting point.
  page->SetAlphaDirect(0);
  page->Resize(pageRects[0], 0);
  page->Resize(pageRects[1], 1);
  CSurf::AddChild(page);
  m_pages[m_count] = page;
  CUserLaunchMenubar* bar = page->CreateMenubar(this, barRects[0], barRects[1]);
  bar->SetAlphaDirect(0);
  CSurf::AddChild(bar);
  m_menubars[m_count] = bar;
  // Must precede LayoutAll, which takes the last index as the visible page.
  ++m_count;
  {
    // The scope closes before OnPageShown, so layout work done there is not animated along with
    // the slide.
    CLayoutAnimationScope scope(kSlideMs);
    LayoutAll();
  }
  page->OnPageShown();
}

void CUserLaunchPage::PopPage() {
  if (m_count < 2) {
    // The bottom page stays: a host without a top page would show nothing.
    ReportAssertion("userlaunch", kPopLastLine, 1);
    return;
  }
  CUserLaunchContent* page = m_pages[m_count - 1];
  CUserLaunchMenubar* bar = m_menubars[m_count - 1];
  // Flagged before the fade starts, so that the tree deletes both when it ends. The host keeps no
  // pointer to them after this call.
  page->SetNodeFlags(page->GetNodeFlags() | SurfNode::kDeletePending);
  bar->SetNodeFlags(bar->GetNodeFlags() | SurfNode::kDeletePending);
  CLayoutAnimationScope scope(kSlideMs);
  for (int l = 0; l < 2; ++l) {
    const CKTRect pageRect = page->GetRect(l);
    page->Resize(Offset(pageRect, pageRect.width), l);
    const CKTRect barRect = bar->GetRect(l);
    bar->Resize(Offset(barRect, barRect.width / 2), l);
  }
  page->SetAlpha(0);
  bar->SetAlpha(0);
  // The slots are cleared and the count lowered before LayoutAll; otherwise it would treat the
  // leaving page as the top one and bring it back.
  m_pages[m_count - 1] = nullptr;
  m_menubars[m_count - 1] = nullptr;
  --m_count;
  m_pages[m_count - 1]->OnShow();
  m_menubars[m_count - 1]->OnShow();
  LayoutAll();
}

// Pushes the new page over the root, then removes the root and moves the top pair to index 0: a
// stack of A becomes A, B and then B. A null page pushes nothing, and with a single page on the
// stack that ends in the assertion below.
void CUserLaunchPage::ReplaceRoot(CUserLaunchContent* page) {
  PushPage(page);
  if (m_count < 2) {
    ReportAssertion("userlaunch", kReplaceRootLine, 1);
    return;
  }
  for (CSurf* old : {static_cast<CSurf*>(m_pages[0]), static_cast<CSurf*>(m_menubars[0])}) {
    // Detached first, so the tree no longer refers to it. Deletion is left to the graphic store's
    // queue when there is one and happens at once when there is none.
    RemoveChild(old);
    if (g_pGraphicStore != nullptr) {
      g_pGraphicStore->QueueDeleteSurf(old);
    } else {
      delete old;
    }
  }
  m_pages[0] = m_pages[m_count - 1];
  m_menubars[0] = m_menubars[m_count - 1];
  for (int i = 1; i < kMaxPages; ++i) {
    m_pages[i] = nullptr;
    m_menubars[i] = nullptr;
  }
  m_count = 1;
}

// One dialog at a time: an open one starts fading out as the new one fades in. Null leaves the
// open dialog alone.
void CUserLaunchPage::ShowDialog(CLauncherSurf* dialog) {
  if (dialog == nullptr) return;
  CloseDialog();
  dialog->SetAlphaDirect(0);
  AddChild(dialog);
  for (int l = 0; l < 2; ++l) {
    // The qualified name bypasses overrides of SetRect in the dialog's own class. Both layouts get
    // the host's full size.
    dialog->CLauncherSurf::SetRect(l, CKTRect(0, 0, m_rect[l].width, m_rect[l].height), 0);
  }
  dialog->FadeTo(255, kFadeMs);
  m_pDialog = dialog;
}

void CUserLaunchPage::CloseDialog() {
  if (m_pDialog == nullptr) return;
  CLauncherSurf* dialog = m_pDialog;
  // Cleared first, so that Layout or a second close no longer touches the dialog while it fades.
  m_pDialog = nullptr;
  // Deleted by the tree once its fade ends, never inside the release that closed it.
  dialog->SetNodeFlags(dialog->GetNodeFlags() | SurfNode::kDeletePending);
  dialog->FadeTo(0, kFadeMs);
}

// Hides the top menubar and the strip while the keyboard is shown and brings them back afterwards,
// the strip only if the top bar wants it. The page is told last, when those fades have been
// started.
void CUserLaunchPage::OnSIPChange(int shown) {
  CUserLaunchMenubar* bar = GetMenubar(m_count - 1);
  if (shown != 0) {
    if (bar != nullptr) bar->FadeTo(0, kFadeMs);
    m_pOverlay->FadeTo(0, kFadeMs);
  } else {
    if (bar != nullptr) bar->FadeTo(255, kFadeMs);
    m_pOverlay->FadeTo(OverlayTarget(), kFadeMs);
  }
  if (CUserLaunchContent* page = GetTopPage()) page->OnKeyboard(shown);
}

// ---- CConnectingPage ----

CConnectingPage::CConnectingPage(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1,
                                 const CKTString& name)
    : CLauncherSurf(parent, rect0, rect1) {
  CKTString prefix("Connecting to: ");
  const CKTString text = prefix + name;
  m_pText = AddText(text, 1, 0x12);
  m_pText->SetFontSize(18);
  // Side 55 less a 2-pixel margin until the first layout places it.
  const CKTRect side(0, 0, 53, 53);
  m_pWait = new CSurfWaitGraphic2(this, 0, side, side, 1);
  AddChild(m_pWait);
  // The page is shown as it is made: the ring turns from the start.
  m_pWait->StartFrameTimer();
}

// Uses the same hook as the host page, so either kind of surface can be the one the launcher lets
// go of.
CConnectingPage::~CConnectingPage() {
  const LauncherHooks& hooks = GetLauncherHooks();
  if (hooks.clearLauncher != nullptr) hooks.clearLauncher(this);
}

// The text is resized first because its measured width places the ring to its left. In 1280 by 720
// with text 200 wide, the ring goes to (492, 340) and ends at 532, 8 short of the text at 540.
void CConnectingPage::Layout(const CKTRect& rect, int layout) {
  m_pText->Resize(rect, layout);
  int textWidth = 0;
  m_pText->GetSize(layout, &textWidth, nullptr);
  constexpr int kGap = 8;
  constexpr int kSide = 40;
  const int x = rect.x + rect.width / 2 - textWidth / 2 - kGap - kSide;
  const int y = rect.y + rect.height / 2 - kSide / 2;
  m_pWait->SetRect(layout, CKTRect(x, y, kSide, kSide), 0);
}
