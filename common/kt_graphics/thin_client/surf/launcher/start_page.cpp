/*
 * Builds the launcher's start page with its menu bar and welcome screen, and a small settings
 * page. Layout stacks logo, title, version and link from the top and gives the rest to the
 * saved-systems list, or to the welcome screen while that list is empty. Other pages are reached
 * through a table of makers, which must be filled by RegisterStartPageMaker before OpenPage can
 * push anything. Edit mode is not stored separately: it is the checked state of the menu bar's
 * gear, which the page asks for through IsEditMode. Button presses arrive in OnChildAction of the
 * bar or the welcome screen, which call back into the start page.
 */
#include "start_page.h"

#include <algorithm>

#include "controller_cell.h"
#include "controller_list.h"
#include "fontserver.h"
#include "ktreport.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_icon.h"
#include "launcher_text.h"
#include "password_dialog.h"

const char kPrivacyLabel[] = "Privacy Policy";
const char kPrivacyURL[] = "https://www.karvhomesystems.com/privacy-policy";

namespace {

constexpr int kLogoImageId = 4;
constexpr int kGearImageId = 10;
constexpr int kPlusImageId = 11;
constexpr int kPadlockImageId = 12;
constexpr int kBackImageId = 13;
constexpr int kCentred = 18;
constexpr int kLeftCentred = 17;
// Used twice: the link surf is built with it, and Layout grows the link's rectangle by it on all
// four sides.
constexpr int kLinkMargin = 14;
constexpr int kLowerInset = 8;
constexpr int kHeadingRise = 18;  // the heading's top above the separator's
constexpr int kBlockDrop = 8;     // at most this far under the title
constexpr int kShortWindowRoom = 300;
constexpr int kMinLogoSide = 40;
constexpr int kScopeMs = 250;
const char kStartVersionText[] = "9.1 Build 2.123 Rel";

// Indexed by StartPageTarget. An entry stays null until its page is registered, and OpenPage tests
// for that.
StartPageMaker g_startPageMakers[kStartPageTargetCount] = {};

CUserLaunchContent* MakeStartPage(const LauncherPageRequest& request) {
  return new CUserLaunchContentStart(request.host, request.rect0, request.rect1, request.autoConnect);
}

CKTRect Centred(const CKTRect& rect, int maxWidth) {
  CKTRect out = rect;
  out.LimitWidthCentered(maxWidth);
  return out;
}

}  // namespace

// A target outside the table is ignored, and a second registration for the same target replaces
// the first.
void RegisterStartPageMaker(StartPageTarget target, StartPageMaker maker) {
  const int index = static_cast<int>(target);
  if (index >= 0 && index < kStartPageTargetCount) g_startPageMakers[index] = maker;
}

void RegisterStartPage() { RegisterLauncherPageMaker(LauncherFirstPage::kStart, &MakeStartPage); }

// ---- The start page

CUserLaunchContentStart::CUserLaunchContentStart(CUserLaunchPage* host, const CKTRect& rect0,
                                                 const CKTRect& rect1, int autoConnectPermission)
    : CUserLaunchContent(host, rect0, rect1) {
  m_pLogo = AddIcon(kLogoImageId);
  m_pTitleText = AddText(CKTString("Karv OS"), 2, kCentred);
  m_pTitleText->SetTextMode(6);
  m_pTitleText->SetFontSize(kTitleSize);
  CKTString version;
  version.Format("Karv OS %s", kStartVersionText);
  m_pVersion = AddLabel(version, kVersionSize, LauncherTextColor());
  m_pVersion->SetFormatFlags(kCentred);
  m_pPrivacy = new CLauncherLinkSurf(this, CKTString(kPrivacyLabel), CKTString(kPrivacyURL), kCentred,
                                     LauncherColor::kAccent, kLinkMargin);
  AddChild(m_pPrivacy);
  m_pHeading = AddText(CKTString("Systems"), 0, kLeftCentred);
  m_pSeparator = new CHzSeparator(this);
  AddChild(m_pSeparator);
  m_pList = new CControllerListCtrl(this, this, autoConnectPermission);
  AddChild(m_pList);
  // The welcome screen is made only if nothing is saved at this moment. It is not deleted when a
  // system is added later; Layout just fades it out.
  if (m_pList->GetList()->GetCount() == 0) {
    m_pWelcome = new CUserLaunchWelcome(this, rect0, rect1);
    AddChild(m_pWelcome);
  }
}

CUserLaunchMenubar* CUserLaunchContentStart::CreateMenubar(CUserLaunchPage* host,
                                                           const CKTRect& rect0,
                                                           const CKTRect& rect1) {
  m_pMenubar = new CStartupMenubar(host, this, rect0, rect1);
  return m_pMenubar;
}

void CUserLaunchContentStart::Layout(const CKTRect& rect, int layout) {
  const int w = std::max(0, rect.width);
  const int h = std::max(0, rect.height);
  // The header gets 55% of the height and the list the remainder; the split may still move down
  // below when the header needs more.
  const CKTRect top(rect.x, rect.y, w, h * 55 / 100);
  CKTRect lower(rect.x, rect.y + top.height, w, h - top.height);

  // The logo's side is 40% of the width, capped at 150; odd layouts take a third of the width
  // without that cap.
  int side = 150 < w * 40 / 100 ? 150 : w * 40 / 100;
  if ((layout & 1) == 1) side = w / 3;
  // A short window keeps room for a row of the list under the header.
  if (h - kShortWindowRoom < side) side = std::max(kMinLogoSide, h - kShortWindowRoom);
  // The centre lies a third down the header, but at least 68 + side / 2, so the logo's top is
  // never less than 68 below the page's top. With a height of 800 and a side of 150 that is
  // max(146, 143) = 146, and the logo starts at 71.
  const int centre = top.height / 3 > 68 + side / 2 ? top.height / 3 : 68 + side / 2;
  const CKTRect logo(rect.x, rect.y + centre - side / 2, w, side);
  m_pLogo->CSurf::SetRect(layout, logo, 0);
  const int logoBottom = logo.y + logo.height;

  const int titleHeight = kTitleSize;
  CKTRect title(rect.x, logoBottom + titleHeight * 80 / 100, w, titleHeight);
  // The title may be 130% of the logo's side wide, for example 195 for a side of 150.
  title.LimitWidthCentered(std::min(w, side) * 130 / 100);
  m_pTitleText->Resize(title, layout);
  const int titleBottom = title.y + title.height;

  const int versionHeight = kVersionSize;
  const int linkHeight = m_pPrivacy->GetFontSize();
  const int need = versionHeight + linkHeight + 4;
  // The heading "Systems" stands above the lower part's top (it is placed against the
  // separator): the version block ends above it, so the link keeps a line of its own.
  const int headingRise = kHeadingRise - kLowerInset;
  // The heading ends up kHeadingRise above the separator, which itself lies kLowerInset below
  // lower.y, so it starts 18 - 8 = 10 above lower.y. The gap is what remains between the title and
  // that line, and it is negative when they overlap.
  const int gap = lower.y - headingRise - titleBottom;
  // Moves the lower part down by exactly the shortfall, so that the gap becomes need + 4. With a
  // 400 by 400 page, an even layout and a link size of 14, the title ends at 247, lower.y is 220
  // and the gap -37; need is 32, so lower.y moves by 73 to 293.
  if (gap < need + 4) lower = InsetRect(lower, 0, need + 4 - gap, 0, 0);
  // The block hangs under the title rather than floating in the middle of a tall gap.
  const int room = std::max(0, lower.y - headingRise - titleBottom);
  const CKTRect block(rect.x, titleBottom + std::max(0, std::min((room - need) / 2, kBlockDrop)), w, need);
  m_pVersion->CSurf::SetRect(layout, block.TopPart(versionHeight), 0);
  CKTRect link = block.BottomPart(linkHeight);
  // Only the link's own rectangle grows; the rows reserved for it in the block stay the same.
  link = CKTRect(link.x - kLinkMargin, link.y - kLinkMargin, link.width + 2 * kLinkMargin,
                 link.height + 2 * kLinkMargin);
  m_pPrivacy->Resize(link, layout);

  lower = InsetRect(lower, kLowerInset, kLowerInset, kLowerInset, kLowerInset);
  // At most 2 rows high, and less when the lower part has run out of height. The heading and the
  // list below use the same width limit, so their edges line up with the separator.
  CKTRect separator = Centred(lower.TopPart(std::min(2, lower.height)), kMaxListWidth);
  lower = InsetRect(lower, 0, std::min(2, lower.height), 0, 0);
  m_pSeparator->Resize(separator, layout);
  m_pHeading->Resize(CKTRect(separator.x, separator.y - kHeadingRise, separator.width, 16), layout);
  const CKTRect list = Centred(lower, kMaxListWidth);
  m_pList->Resize(list, layout);
  const bool empty = m_pList->GetList()->GetCount() == 0;
  // The welcome screen covers the same rectangle as the list, and the alphas decide which of the
  // two is seen.
  if (m_pWelcome != nullptr) {
    m_pWelcome->Resize(list, layout);
    m_pWelcome->SetAlpha(empty ? 255 : 0);
  }
  // An empty list without a welcome screen keeps its alpha and its heading: hiding them would
  // leave nothing in their place. This happens when the last system is removed from a page that
  // opened with some.
  if (m_pWelcome != nullptr || !empty) {
    m_pList->SetAlpha(empty ? 0 : 255);
    m_pHeading->SetAlpha(empty ? 0 : 255);
  }
}

void CUserLaunchContentStart::OpenPage(StartPageTarget target, CSavedSystemDef* system, int fromWelcome) {
  StartPageMaker maker = g_startPageMakers[static_cast<int>(target)];
  if (maker == nullptr || GetHost() == nullptr) {
    LogInfo("launcher: no page is registered for start-page target %d", static_cast<int>(target));
    return;
  }
  // The maker gets all it may need in one request and can return null, in which case nothing is
  // pushed.
  StartPageRequest request{GetHost(), this, m_pList, system, fromWelcome};
  if (CUserLaunchContent* page = maker(request)) PushPage(page);
}

void CUserLaunchContentStart::AddDemoEntry() {
  auto* demo = new CSavedSystemDef;
  demo->SetID(CKTString("Karv Demo"));
  demo->SetPassword(CKTString(GetLauncherSettings().demoPassword));
  demo->SetFlags(CSavedSystemDef::kPasswordSaved);
  m_pList->SetAutoConnectArmed(1);
  // A grown count is the sign that the list kept the entry. If it did not grow, demo has been
  // deleted and must not be touched, which is why the row is fetched only inside the test below.
  const unsigned before = m_pList->GetList()->GetCount();
  m_pList->AddEntry(demo);  // deletes it when the list is full
  // The row connects once a route is found: until then it says that it searches, and a
  // failed attempt brings it back searching, as a row that connected last does.
  if (m_pList->GetList()->GetCount() > before) {
    if (CControllerCell* row = demo->GetRow()) row->SetState(CControllerCell::kSearching);
  }
  m_pList->OnShow();
  CLayoutAnimationScope scope(kScopeMs);
  // The list is no longer empty, so this pass fades the welcome screen out and the list and
  // heading in.
  LayoutAll();
}

void CUserLaunchContentStart::AddSystemFromWelcome() { OpenPage(StartPageTarget::kAddSystem, nullptr, 1); }

void CUserLaunchContentStart::EditSystem(CSavedSystemDef* system) {
  OpenPage(StartPageTarget::kEditSystem, system, 0);
}

void CUserLaunchContentStart::OnEditModeChanged(int /*state*/) {
  if (GetHost() != nullptr) GetHost()->LayoutAll();
  m_pList->OnEditModeChanged();
}

int CUserLaunchContentStart::IsEditMode() const {
  // Before CreateMenubar has run there is no gear to ask, and the answer is 0.
  return m_pMenubar != nullptr ? m_pMenubar->IsEditMode() : 0;
}

void CUserLaunchContentStart::AskPassword(CSavedSystemDef* system, CControllerCell* row) {
  // The dialog answers later, through OnPasswordEntered or OnPasswordCancelled, so the system and
  // row are remembered until then. Neither is owned, and both must still exist when the answer
  // arrives.
  m_pAskedSystem = system;
  m_pAskedRow = row;
  CKTString prompt;
  prompt.Format("Enter Password for %s", CKTString(system->GetID()).GetNarrow());
  if (GetHost() != nullptr) GetHost()->ShowDialog(new CPasswordDlg(GetHost(), prompt, this));
}

void CUserLaunchContentStart::OnPasswordEntered(CKTString password) {
  // The password is this call's own copy, so closing the dialog first does not affect it.
  if (GetHost() != nullptr) GetHost()->CloseDialog();
  if (m_pAskedSystem != nullptr && m_pAskedRow != nullptr) {
    m_pList->ConnectWithPassword(m_pAskedSystem, m_pAskedRow, password);
  }
}

void CUserLaunchContentStart::OnPasswordCancelled() {
  // Forgets the pair so that no later answer can connect with it, then puts the rows back.
  m_pAskedSystem = nullptr;
  m_pAskedRow = nullptr;
  if (GetHost() != nullptr) GetHost()->CloseDialog();
  m_pList->ResetRows();
}

// ---- The start menubar

CStartupMenubar::CStartupMenubar(CUserLaunchPage* host, CUserLaunchContentStart* start,
                                 const CKTRect& rect0, const CKTRect& rect1)
    : CUserLaunchMenubar(host, start, rect0, rect1), m_pStart(start) {
  m_pPadlock = AddIconButton(kPadlockImageId, 3);
  m_pPlus = AddIconButton(kPlusImageId, 3);
  m_pGear = AddIconButton(kGearImageId, 4);
  // Edit mode is off at first, so both extra buttons start invisible.
  m_pPadlock->CSurf::SetAlpha(0, 0);
  m_pPlus->CSurf::SetAlpha(0, 0);
}

int CStartupMenubar::IsEditMode() const { return m_pGear->IsChecked(); }

int CStartupMenubar::IsOverlayShown() { return m_pGear->IsChecked(); }

void CStartupMenubar::Layout(const CKTRect& rect, int layout) {
  const CKTRect r = InsetRect(rect, 8, 8, 8, 8);
  // The gear is a square at the right end, and each further slot lies one square and 8 to the
  // left: with a height of 40 the plus is 48 and the padlock 96 left of the gear.
  const CKTRect gear(r.x + r.width - r.height, r.y, r.height, r.height);
  m_pGear->Resize(gear, layout);
  CKTRect plus = gear;
  plus.Offset(-(gear.width + 8), 0);
  CKTRect padlock = plus;
  padlock.Offset(-(gear.width + 8), 0);
  // Outside edit mode both buttons are parked under the gear with alpha 0, so they move out from
  // it when edit mode starts and back into it when it ends.
  if (IsEditMode() == 0) {
    m_pPlus->Resize(gear, layout);
    m_pPadlock->Resize(gear, layout);
    m_pPlus->SetAlpha(0);
    m_pPadlock->SetAlpha(0);
  } else if (m_pStart->GetListCtrl()->GetList()->GetCount() >= kPlusHidingCount) {
    // From kPlusHidingCount systems on, the plus stays hidden under the gear and the padlock takes
    // its slot, leaving no hole.
    m_pPlus->Resize(gear, layout);
    m_pPlus->SetAlpha(0);
    m_pPadlock->Resize(plus, layout);
    m_pPadlock->SetAlpha(255);
  } else {
    m_pPlus->Resize(plus, layout);
    m_pPadlock->Resize(padlock, layout);
    m_pPlus->SetAlpha(255);
    m_pPadlock->SetAlpha(255);
  }
}

int CStartupMenubar::OnChildAction(CSurf* child, int /*value*/) {
  if (child == m_pGear) {
    // The gear is switched first because the calls below read edit mode from it. The animation
    // scope lasts to the return, so the page and both layouts of the bar change inside it.
    m_pGear->SetChecked(m_pGear->IsChecked() != 0 ? 0 : 1);
    CLayoutAnimationScope scope(kScopeMs);
    m_pStart->OnEditModeChanged(m_pGear->IsChecked());
    Layout(GetRect(0), 0);
    Layout(GetRect(1), 1);
    return 1;
  }
  if (child == m_pPlus) {
    m_pStart->OpenPage(StartPageTarget::kAddSystem, nullptr, 0);
    return 1;
  }
  if (child == m_pPadlock) {
    m_pStart->OpenPage(StartPageTarget::kPasscode, nullptr, 0);
    return 1;
  }
  return 0;
}

void CStartupMenubar::OnHide() {
  // Hiding the bar always ends edit mode. The gear is cleared first so that Layout and the page
  // already see it off; the page is told after the bar's animation scope has closed.
  m_pGear->SetChecked(0);
  {
    CLayoutAnimationScope scope(kScopeMs);
    Layout(GetRect(0), 0);
    Layout(GetRect(1), 1);
  }
  m_pStart->OnEditModeChanged(0);
  CUserLaunchMenubar::OnHide();
}

// ---- The welcome screen

CUserLaunchWelcome::CUserLaunchWelcome(CUserLaunchContentStart* start, const CKTRect& rect0,
                                       const CKTRect& rect1)
    : CLauncherSurf(start, rect0, rect1), m_pStart(start) {
  // 0x12 is 18, the same flags as kCentred.
  m_pTitle = AddText(CKTString("Welcome to Karv Home Systems"), 1, 0x12);
  m_pDemo = new CLauncherButton(this, CKTString("Continue with Demo Account"), 0);
  AddChild(m_pDemo);
  m_pConfigure = new CLauncherButton(this, CKTString("Configure my System Now"), 0);
  AddChild(m_pConfigure);
}

int CUserLaunchWelcome::OnChildAction(CSurf* child, int /*value*/) {
  if (child == m_pDemo) {
    m_pStart->AddDemoEntry();
    return 1;
  }
  if (child == m_pConfigure) {
    m_pStart->AddSystemFromWelcome();
    return 1;
  }
  return 0;
}

void CUserLaunchWelcome::Layout(const CKTRect& rect, int layout) {
  constexpr int kButton = 50;
  constexpr int kGap = 8;
  constexpr int kBlock = kButton + kGap + kButton;
  // The smallest button whose caption still stands inside its frame.
  constexpr int kMinButton = 24;
  const int height = std::max(0, rect.height);
  const int fontSize = m_pTitle->GetFontSize();
  // Without a font server the font size stands in for the line height.
  const int line = CurrentFontServer != nullptr ? CurrentFontServer->LineHeight(fontSize, 0) : fontSize;
  // The full arrangement needs the 108 rows of buttons and gap plus two lines of text. With a line
  // of 20 that is 148; at a height of 200 the greeting gets the top 46 rows and the buttons rows
  // 46 to 154.
  if (height >= kBlock + 2 * line) {
    // The buttons centred, the greeting centred in the rows above them.
    m_pTitle->Resize(rect.TopPart((height - kBlock) / 2), layout);
    m_pTitle->SetAlpha(255);
    CKTRect block = rect;
    block.LimitSizeCentered(400, kBlock);
    m_pDemo->Resize(block.TopPart(kButton), layout);
    m_pConfigure->Resize(block.BottomPart(kButton), layout);
    return;
  }
  // A short area (a window about 400 rows high): the greeting keeps one line at the top
  // while buttons of kMinButton fit below it, the buttons share the rest, and nothing
  // overlaps; shorter still, the greeting gives way to the buttons.
  const bool greeting = height - line - 2 * kGap >= 2 * kMinButton;
  // With a line of 20, a height of 100 leaves 64 rows for buttons, enough for two of 24: the
  // greeting stays, top is 24 and each button is 34 high. A height of 80 leaves 44, so the
  // greeting goes and the buttons get 36 each.
  const int top = greeting ? line + kGap / 2 : 0;
  const int button = std::min(kButton, std::max(0, (height - top - kGap) / 2));
  m_pTitle->Resize(rect.TopPart(top), layout);
  m_pTitle->SetAlpha(greeting ? 255 : 0);
  CKTRect block(rect.x, rect.y + top, rect.width, height - top);
  // Two buttons and the gap fill the block exactly, so the top and bottom parts cannot overlap.
  block.LimitSizeCentered(400, 2 * button + kGap);
  m_pDemo->Resize(block.TopPart(button), layout);
  m_pConfigure->Resize(block.BottomPart(button), layout);
}

// ---- The settings page

CAdvSettingsMenuBar::CAdvSettingsMenuBar(CUserLaunchPage* host, CUserLaunchContent* page,
                                         const CKTRect& rect0, const CKTRect& rect1,
                                         const CKTString& title)
    : CUserLaunchMenubar(host, page, rect0, rect1) {
  m_pBack = AddIconButton(kBackImageId, 4);
  m_pTitle = AddText(title, 1, 0x12);
}

int CAdvSettingsMenuBar::OnChildAction(CSurf* child, int /*value*/) {
  // Returning 0 tells the caller that the press was not handled here.
  if (child != m_pBack) return 0;
  if (GetPage() != nullptr) GetPage()->PopPage();
  return 1;
}

void CAdvSettingsMenuBar::Layout(const CKTRect& rect, int layout) {
  const CKTRect r = InsetRect(rect, 8, 8, 8, 8);
  m_pTitle->Resize(r, layout);
  m_pBack->Resize(r.LeftPart(std::max(0, r.height)), layout);
}

CAdvSettingsPage::CAdvSettingsPage(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1)
    : CUserLaunchContent(host, rect0, rect1) {}

CUserLaunchMenubar* CAdvSettingsPage::CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                                    const CKTRect& rect1) {
  return new CAdvSettingsMenuBar(host, this, rect0, rect1, CKTString("Advanced Settings"));
}

void CAdvSettingsPage::Layout(const CKTRect& rect, int layout) {
  CKTRect r = rect;
  // The sum is 200, so the block is at most 400 wide and 200 high; the row gets its top 40.
  r.LimitSizeCentered(400, 3 * 40 + 2 * 16 + 2 * 8 + 2 * 16);
  if (m_pRow != nullptr) m_pRow->Resize(r.TopPart(40), layout);
}
