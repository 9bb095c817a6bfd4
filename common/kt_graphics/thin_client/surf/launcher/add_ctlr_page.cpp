/*
 * Runs the launcher page that adds a saved system or edits an existing one, together with its
 * menubar. A null system pointer means adding, and that one test picks the title, the buttons and
 * what "Done" does. The fields are copied into the entry only on "Done", which hands it to the
 * controller list and pops the page. When the page is opened from the welcome screen, a background
 * thread looks for a controller and fills in the name, touching the widgets only under the tree
 * lock. That thread uses the page's members, so the destructor joins it.
 */
#include "add_ctlr_page.h"

#include <algorithm>

#include "controller_list.h"
#include "controller_list_ctrl.h"
#include "edit_box.h"
#include "ktreport.h"
#include "ktticks.h"
#include "launcher_button.h"
#include "launcher_check_box.h"
#include "launcher_text.h"
#include "launcher_tree_lock.h"
#include "message_dialog.h"
#include "net_scan_page.h"
#include "start_page.h"
#include "surf_wait.h"
#include "syslocator.h"

namespace {

constexpr int kDeleteImageId = 17;
constexpr int kLidarImageId = 32;
constexpr int kScanImageId = 16;
constexpr int kBackImageId = 13;
constexpr int kLeftCentred = 17;
constexpr int kCentred = 18;
constexpr int kNameEditMode = 4;
constexpr int kPasswordEditMode = 5;  // 4 with the mask bit
constexpr int kFadeMs = 250;
constexpr int kWaitSide = 53;
constexpr int kLocatorKind = 1;

std::atomic<uint32_t (*)()> g_capabilitySource{nullptr};
std::atomic<LidarScansPageMaker> g_lidarMaker{nullptr};

CUserLaunchContent* MakeAddPage(const StartPageRequest& request) {
  const CKTRect unit(0, 0, 1, 1);
  return new CUserLaunchAddCtlr(request.host, unit, unit, request.start, request.list, request.system,
                                request.fromWelcome);
}

}  // namespace

// Both targets share one maker because the page tells adding from editing by whether the request
// carries a system.
void RegisterAddSystemPages() {
  RegisterStartPageMaker(StartPageTarget::kAddSystem, &MakeAddPage);
  RegisterStartPageMaker(StartPageTarget::kEditSystem, &MakeAddPage);
}

void SetLauncherCapabilitySource(uint32_t (*source)()) { g_capabilitySource.store(source); }

// Answers 0 while no source is installed, which keeps the lidar button off the page.
uint32_t GetLauncherCapabilityFlags() {
  uint32_t (*source)() = g_capabilitySource.load();
  return source != nullptr ? source() : 0;
}

void RegisterLidarScansPageMaker(LidarScansPageMaker maker) { g_lidarMaker.store(maker); }

// ---- The page

CUserLaunchAddCtlr::CUserLaunchAddCtlr(CUserLaunchPage* host, const CKTRect& rect0,
                                       const CKTRect& rect1, CUserLaunchContentStart* start,
                                       CControllerListCtrl* list, CSavedSystemDef* system,
                                       int fromWelcome)
    : CUserLaunchContent(host, rect0, rect1), m_pStart(start), m_pList(list), m_pSystem(system) {
  // A named system has its name edited here and its ID left alone; for others the box holds the
  // ID. OnMenubarButton1 makes the same choice when it writes the text back.
  const bool named = system != nullptr && system->GetNamed() == 1;
  CKTString name;
  if (system != nullptr) name = named ? system->GetName() : system->GetID();
  m_pNameLabel = AddText(CKTString("System Name"), 0, kLeftCentred);
  m_pNameBox = AddEditBox(name, CKTString("System Name"), kNameEditMode, CEditBox::kOutlined);
  // The password label, password box and save box are made together or not at all, so other
  // methods test these pointers before using them.
  if (!named) {
    m_pPasswordLabel = AddText(CKTString("Password"), 0, kLeftCentred);
    m_pPasswordBox = AddEditBox(system != nullptr ? system->GetPassword() : CKTString(),
                                CKTString("System Password"), kPasswordEditMode, CEditBox::kOutlined);
    // A new system starts with saving ticked; an existing one follows its stored flag. Unticked,
    // the password box starts disabled.
    const int saved = system == nullptr || (system->GetFlags() & CSavedSystemDef::kPasswordSaved) != 0;
    m_pSaveBox = AddCheckBox(CKTString("Save Password"), saved ? 1 : 0);
    m_pNameBox->SetNext(m_pPasswordBox);
    m_pPasswordBox->SetNext(m_pNameBox);
    m_pPasswordBox->SetEnabled(saved ? 1 : 0);
  }
  // The last remaining entry gets no delete button. The count is read once, when the page is
  // built.
  if (system != nullptr && list != nullptr && list->GetList()->GetCount() > 1) {
    m_pDelete = AddIconButton(kDeleteImageId, 0);
    m_pDelete->SetFullSizeIcon();
  }
  if (system != nullptr && (GetLauncherCapabilityFlags() & kLidarCapability) != 0 &&
      system->GetLoginValue() >= 2) {
    m_pLidar = AddIconButton(kLidarImageId, 0);
    m_pLidar->SetFullSizeIcon();
  }
  if (system == nullptr) {
    m_pScan = AddIconButton(kScanImageId, 0);
    m_pScan->SetFullSizeIcon();
  }
  // The delayed focus is set up only on this path; from the welcome screen the name box is instead
  // disabled until the search ends.
  if (fromWelcome != 1) {
    SetTimer(kFocusDelayMs, 0, 0);
    return;
  }
  const CKTRect side(0, 0, kWaitSide, kWaitSide);
  m_pWait = new CSurfWaitGraphic2(this, 0, side, side, 1);
  AddChild(m_pWait);
  m_pWait->StartFrameTimer();
  m_pNameBox->SetEnabled(0);
  // Started last, because the search uses the name box and the wait graphic made above.
  m_searchThread.Start(&SearchEntry, this, 0, "SearchThread");
}

CUserLaunchAddCtlr::~CUserLaunchAddCtlr() {
  // The search checks the flag between its reads and gives up waiting for the tree lock.
  m_stopSearch.store(1);
  if (m_searchThread.IsStarted()) m_searchThread.StopAndJoin();
}

// A page without a host counts as the top one. The button handlers ask this first, so a tap that
// arrives while the page is leaving or covered has no effect.
bool CUserLaunchAddCtlr::IsTopPage() const { return GetHost() == nullptr || GetHost()->GetTopPage() == this; }

void CUserLaunchAddCtlr::OnTimer() {
  CUserLaunchContent::OnTimer();
  if (m_pNameBox != nullptr && m_pNameBox->GetEditText() != nullptr) m_pNameBox->GetEditText()->SetFocus();
}

CUserLaunchMenubar* CUserLaunchAddCtlr::CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                                      const CKTRect& rect1) {
  m_pMenubar = new CAddCtlrMenubar(host, this, rect0, rect1,
                                   CKTString(m_pSystem != nullptr ? "Edit System" : "Add new System"));
  m_pDoneButton = m_pMenubar->GetDoneButton();
  // Sets only the starting state; later edits reach the button through OnEditChanged. Until this
  // method has run, m_pDoneButton is null and EnableDone does nothing.
  if (m_pNameBox->GetText().IsEmpty()) m_pDoneButton->SetEnabled(0);
  return m_pMenubar;
}

void CUserLaunchAddCtlr::EnableDone(bool enabled) {
  if (m_pDoneButton != nullptr) m_pDoneButton->SetEnabled(enabled ? 1 : 0);
}

void CUserLaunchAddCtlr::OnEditChanged(CSurfEditText* edit) {
  if (edit == nullptr || edit != m_pNameBox->GetEditText()) return;
  EnableDone(!m_pNameBox->GetText().IsEmpty());
}

// Unticking wipes the typed password, so "Done" then stores an empty one, and ticking again brings
// back an empty box.
void CUserLaunchAddCtlr::OnCheckChanged(CLauncherCheckBox* box, int checked) {
  if (box != m_pSaveBox || m_pPasswordBox == nullptr) return;
  if (checked == 0) m_pPasswordBox->SetText(CKTString());
  m_pPasswordBox->SetEnabled(checked != 0 ? 1 : 0);
}

// Only the opacity changes: the box keeps its tick, which "Done" still reads.
void CUserLaunchAddCtlr::OnKeyboard(int shown) {
  if (m_pSaveBox != nullptr) m_pSaveBox->SetAlpha(shown != 0 ? 0 : 255);
}

void CUserLaunchAddCtlr::SelectLocalSystem(const CKTString& systemId) {
  EnableDone(!systemId.IsEmpty());
  m_pNameBox->SetText(systemId);
  // A second Select while the scan page slides out must not pop this page too.
  if (!IsTopPage()) PopPage();
}

int CUserLaunchAddCtlr::OnMenubarButton1() {
  // "Done" twice within the slide-out: one entry, one pop.
  if (!IsTopPage() || m_pList == nullptr) return 1;
  const bool adding = m_pSystem == nullptr;
  CSavedSystemDef* system = adding ? new CSavedSystemDef : m_pSystem;
  // Built up from 0, not from the stored flags. A named system has no save box and always gets
  // kPasswordSaved; otherwise a ticked box gives kPasswordSaved and an unticked one gives 0.
  int32_t flags = 0;
  if (system->GetNamed() == 1) {
    system->SetName(m_pNameBox->GetText());
    flags |= CSavedSystemDef::kPasswordSaved;
  } else {
    system->SetID(m_pNameBox->GetText());
  }
  if (m_pPasswordBox != nullptr) system->SetPassword(m_pPasswordBox->GetText());
  if (m_pSaveBox != nullptr && m_pSaveBox->IsChecked() != 0) flags |= CSavedSystemDef::kPasswordSaved;
  system->SetFlags(flags);
  if (adding) {
    // Must be read before AddEntry, after which the count is no longer 0. The first entry makes
    // the start page lay itself out again.
    const bool wasEmpty = m_pList->GetList()->GetCount() == 0;
    m_pList->AddEntry(system);
    if (wasEmpty && m_pStart != nullptr) m_pStart->LayoutAll();
  } else {
    m_pList->UpdateEntry(system);
  }
  PopPage();
  return 1;
}

void CUserLaunchAddCtlr::OnBackTapped() {
  if (IsTopPage()) PopPage();
}

// The null test has to come first: buttons this page did not create are null pointers, and a null
// child would match them.
int CUserLaunchAddCtlr::OnChildAction(CSurf* child, int /*value*/) {
  if (child == nullptr) return 0;
  if (child == m_pDelete && m_pSystem != nullptr) {
    if (!IsTopPage() || GetHost() == nullptr) return 1;
    CKTString question;
    // The temporary string lives until the call ends, so its narrow text stays valid while Format
    // reads it; the result is then widened for the dialog.
    question.Format("Delete %s, are you sure?", CKTString(m_pSystem->GetID()).GetNarrow());
    question.MakeWide();
    GetHost()->ShowDialog(new CConfirmDialog(GetHost(), question, this));
    return 1;
  }
  if (child == m_pScan) {
    if (!IsTopPage() || m_pList == nullptr) return 1;
    const CKTRect unit(0, 0, 1, 1);
    PushPage(new CUserLaunchNetScan(GetHost(), unit, unit, m_pList->GetList(), this));
    return 1;
  }
  if (child == m_pLidar) {
    // With no maker registered, or one that answers null, the tap is consumed and no page opens.
    LidarScansPageMaker maker = g_lidarMaker.load();
    if (maker != nullptr && IsTopPage()) {
      if (CUserLaunchContent* page = maker(GetHost(), m_pSystem)) PushPage(page);
    }
    return 1;
  }
  return 0;
}

void CUserLaunchAddCtlr::OnDialogOK() {
  if (GetHost() != nullptr) GetHost()->CloseDialog();
  if (m_pSystem == nullptr || m_pList == nullptr || !IsTopPage()) return;
  CSavedSystemDef* system = m_pSystem;
  // Cleared before the removal so the page no longer holds a pointer to an entry that has left the
  // list.
  m_pSystem = nullptr;
  m_pList->RemoveEntry(system);
  PopPage();
}

void CUserLaunchAddCtlr::OnDialogCancel() {
  if (GetHost() != nullptr) GetHost()->CloseDialog();
}

// The bottom strip holds the icon buttons and the form is centred in the rest. At a scale of 1 the
// strip is 60 high and its inset leaves 44, so each button is 44 square and takes 52 off the
// remaining width. Delete and scan can both use the right end, since one needs an existing system
// and the other a new one.
void CUserLaunchAddCtlr::Layout(const CKTRect& rect, int layout) {
  const int strip = std::min(ScaleByDPI(60), std::max(0, rect.height));
  const int m = ScaleByDPI(8);
  CKTRect buttons = InsetRect(rect.BottomPart(strip), m, m, m, m);
  const CKTRect r = InsetRect(rect, 0, 0, 0, strip);
  const int b = buttons.height;
  if (m_pDelete != nullptr) {
    m_pDelete->Resize(buttons.RightPart(std::min(b, buttons.width)), layout);
    buttons = InsetRect(buttons, 0, 0, b + m, 0);
  }
  if (m_pLidar != nullptr) {
    m_pLidar->Resize(buttons.LeftPart(std::min(b, buttons.width)), layout);
    buttons = InsetRect(buttons, b + m, 0, 0, 0);
  }
  if (m_pScan != nullptr) {
    m_pScan->Resize(buttons.RightPart(std::min(b, buttons.width)), layout);
    buttons = InsetRect(buttons, 0, 0, b + m, 0);
  }

  CKTRect form = r;
  // The height is the sum of the rows below: three of 40, two labels of 16, two gaps of 8 and two
  // of 16, 200 in all before scaling.
  form.LimitSizeCentered(ScaleByDPI(400), ScaleByDPI(3 * 40 + 2 * 16 + 2 * 8 + 2 * 16));
  if (layout == 1) form.y -= form.height / 4;
  int y = form.y;
  // Returns the next row and moves y past it, so the order of calls is the layout, and a call
  // whose result is dropped is a gap. Unscaled, the name box spans 24 to 64, the password box 104
  // to 144 and the save box 160 to 200.
  auto next = [&](int height) {
    const CKTRect part(form.x, y, form.width, ScaleByDPI(height));
    y += ScaleByDPI(height);
    return part;
  };
  m_pNameLabel->Resize(next(16), layout);
  next(8);
  const CKTRect nameRect = next(40);
  m_pNameBox->Resize(nameRect, layout);
  next(16);
  if (m_pPasswordBox != nullptr) {
    m_pPasswordLabel->Resize(next(16), layout);
    next(8);
    m_pPasswordBox->Resize(next(40), layout);
    next(16);
    m_pSaveBox->Resize(next(40), layout);
  }
  // The wait graphic sits inside the left end of the name box: at a scale of 1, the 40 high row
  // inset by 8 above and below leaves a 24 by 24 square.
  if (m_pWait != nullptr) {
    CKTRect wait = InsetRect(nameRect, m, m, 0, m);
    wait.LimitHeightCentered(ScaleByDPI(40));
    MoveSurfTo(m_pWait, wait.LeftPart(std::min(wait.height, wait.width)), layout);
  }
}

// ---- The search from the welcome screen

uint32_t CUserLaunchAddCtlr::SearchEntry(void* page) {
  static_cast<CUserLaunchAddCtlr*>(page)->SearchThread();
  return 0;
}

void CUserLaunchAddCtlr::SearchThread() {
  CKTString found;
  bool any = false;
  {
    CSysLocator locator(kProbeIntervalMs);
    const uint32_t start = GetTickCount();
    // Time and the stop flag are checked between reads, so a read in progress finishes first. A
    // missed or unsuitable reply just starts the next pass, and the first connectable controller
    // ends the search.
    while (ElapsedMs(start) < static_cast<uint32_t>(kSearchMs)) {
      if (m_stopSearch.load() != 0 || CKTThread::StopRequested()) return;
      unsigned char reply[CSysLocator::kBasicReplyBytes] = {};
      if (!locator.Locate(reply, kSearchReadMs)) continue;
      if (!CSysLocator::IsConnectableController(reply, kLocatorKind)) continue;
      found = CLocalSystemCell::SystemIdOf(reply);
      any = true;
      break;
    }
  }
  // Taken only after the locator's scope has closed. If the lock is given up because the page is
  // being destroyed, no widget may be touched.
  CLauncherTreeLock lock(&m_stopSearch);
  if (!lock.Held()) return;
  if (any) m_pNameBox->SetText(found);
  // Done whether or not a controller was found, so the user can type a name after a fruitless
  // search.
  m_pNameBox->SetEnabled(1);
  if (m_pWait != nullptr) m_pWait->FadeTo(0, kFadeMs);
  if (any) EnableDone(!found.IsEmpty());
}

// ---- The menubar

CAddCtlrMenubar::CAddCtlrMenubar(CUserLaunchPage* host, CUserLaunchAddCtlr* page, const CKTRect& rect0,
                                 const CKTRect& rect1, const CKTString& title)
    : CUserLaunchMenubar(host, page, rect0, rect1), m_pAddPage(page) {
  m_pBack = AddIconButton(kBackImageId, 4);
  m_pTitle = AddText(title, 1, kCentred);
  m_pDone = AddButton(CKTString("Done"), 5);
}

CAddCtlrMenubar::~CAddCtlrMenubar() = default;

int CAddCtlrMenubar::OnChildAction(CSurf* child, int /*value*/) {
  if (child == nullptr) return 0;
  if (child == m_pBack) {
    m_pAddPage->OnBackTapped();
    return 1;
  }
  if (child == m_pDone) {
    // A dimmed "Done" reports nothing.
    if (m_pDone->IsEnabled() != 0) m_pAddPage->OnMenubarButton1();
    return 1;
  }
  return 0;
}

// The title gets the full inner width, so it is centred on the bar and not between the buttons
// laid over its ends. With an inner height of 40, "Done" is 80 wide and the back button 40, each
// capped at the inner width.
void CAddCtlrMenubar::Layout(const CKTRect& rect, int layout) {
  const int m = ScaleByDPI(8);
  const CKTRect r = InsetRect(rect, m, m, m, m);
  m_pTitle->Resize(r, layout);
  m_pDone->Resize(r.RightPart(std::min(2 * r.height, r.width)), layout);
  m_pBack->Resize(r.LeftPart(std::min(r.height, r.width)), layout);
}
