/*
 * Keeps a four-digit code in a small file and runs the two pages that ask for it: one that stands
 * before the start page and one that sets or removes the code. The registered makers build them,
 * and the lock maker declines when the code was already entered in this run or none is stored. A
 * key press goes through OnChildAction to OnDigit, a state machine that gathers digits and turns
 * to the file or the next state at the fourth. Layout works out prompt, rings and dots from the
 * state and typed text, so a change to either needs a new layout pass.
 */
#include "passcode_page.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "app_data_folder.h"
#include "file_io.h"
#include "ktdelaywritefile.h"
#include "ktfile.h"
#include "ktreport.h"
#include "launcher_button.h"
#include "launcher_text.h"
#include "message_dialog.h"
#include "start_page.h"

namespace {

constexpr int32_t kPasscodeVersion = 1;
constexpr const char kPasscodeFile[] = "passcode.dat";
constexpr int kBackImageId = 13;
constexpr int kCentred = 18;
constexpr int kMenubarStrip = 60;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int kRingTypeCode = 58;
constexpr int kDotTypeCode = 1;
constexpr int kRingRadius = 20;
constexpr int kDotRadius = 15;
constexpr int kPromptLines = 2;
const char kNotSavedText[] = "The pass code could not be saved.";

// Set on the UI thread, read where the host is built: on the pump thread after a link loss.
std::atomic<int> g_unlocked{0};

// The unlocked flag is tested first, so a host rebuilt after the right code was entered gets no
// second lock page and the file is not read again. Null means no lock page, which also covers an
// unreadable or damaged file.
CUserLaunchContent* MakeLockPage(const LauncherPageRequest& request) {
  if (IsPasscodeUnlocked() != 0 || ReadPasscode().IsEmpty()) return nullptr;
  return new CPasscodePage(request.host, request.rect0, request.rect1, CPasscodePage::kLock);
}

CUserLaunchContent* MakeSettingsPage(const StartPageRequest& request) {
  const CKTRect unit(0, 0, 1, 1);
  return new CPasscodePage(request.host, unit, unit, CPasscodePage::kSettings);
}

// Four digits '0'..'9' in either text mode, as UTF-16; empty for anything else.
CKTString AsFourDigits(const CKTString& text) {
  // The length test comes first, so GetAt stays inside the text. Both "12345" and "12a4" give an
  // empty string, which ReadPasscode passes on as no code.
  if (text.GetLength() != CPasscodePage::kDigits) return CKTString();
  CKTString out;
  for (int i = 0; i < CPasscodePage::kDigits; ++i) {
    const int c = text.GetAt(i);
    if (c < '0' || c > '9') return CKTString();
    out.AppendChar(static_cast<char16_t>(c));
  }
  return out;
}

}  // namespace

CKTString GetPasscodePath() {
  // The folder is UTF-8: a path with other than ASCII in it is kept as UTF-16.
  CKTString path((platform::AppDataFolder() + "/" + kPasscodeFile).c_str());
  path.DecodeUTF8();
  return path;
}

CKTString ReadPasscode() {
  CKTFile file(GetPasscodePath());
  if (!file.Open(CKTFile::kModeRead)) {
    // A file that does not exist is the ordinary case of no code and stays quiet. Other open
    // failures are logged but give the same empty result.
    if (errno != ENOENT) {
      LogInfo("launcher: %s cannot be opened (%s); no pass code is set", kPasscodeFile,
              platform::OpenFailureText(errno).c_str());
    }
    return CKTString();
  }
  int32_t version = 0;
  CKTString stored;
  // The reads follow the order in which WritePasscode writes: the version word, then the string. A
  // change to one side needs the same change on the other.
  if (!file.Read32(&version) || !file.ReadString(&stored)) {
    LogInfo("launcher: %s is damaged; no pass code is set", kPasscodeFile);
    return CKTString();
  }
  // Removing the code leaves an empty string in the file, so this case returns without a log line,
  // unlike a stored "123", which fails the digit test below.
  if (stored.IsEmpty()) return CKTString();
  CKTString code = AsFourDigits(stored);
  if (code.IsEmpty()) LogInfo("launcher: %s holds no four-digit code; no pass code is set", kPasscodeFile);
  return code;
}

bool WritePasscode(const CKTString& code) {
  platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
  CKTString wide(code);
  wide.MakeWide();
  CDelayWriteFile file(GetPasscodePath());
  file.SetPermissions(platform::kPrivateFilePermissions);
  if (!file.Open(CKTFile::kModeWrite)) return false;
  // Raw: the code stays UTF-16 (the length word's bit 31), as the page typed it.
  if (!file.Write32(kPasscodeVersion) || !file.WriteStringRaw(wide)) {
    file.Truncate(0);
    return false;
  }
  // True is returned only once the commit has succeeded, because OnDigit moves to its next state
  // on that result.
  if (!file.CommitEvenIfEmpty()) {
    LogError("ERROR: %s could not be written", kPasscodeFile);
    return false;
  }
  return true;
}

int IsPasscodeUnlocked() { return g_unlocked.load(); }
void ResetPasscodeUnlockForTests() { g_unlocked.store(0); }

void RegisterPasscodePages() {
  RegisterLauncherPageMaker(LauncherFirstPage::kPasscode, &MakeLockPage);
  RegisterStartPageMaker(StartPageTarget::kPasscode, &MakeSettingsPage);
}

// ---- The page

CPasscodePage::CPasscodePage(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1,
                             int mode)
    : CUserLaunchContent(host, rect0, rect1) {
  // The state must be settled before the prompt is made from it below. Only the settings page
  // reads the file here; the lock page's maker has already found a code.
  if (mode == kLock) {
    m_state = kStateLock;
  } else {
    m_state = ReadPasscode().IsEmpty() ? kStateDisabled : kStateEnabled;
  }
  for (int i = 0; i < kDigits; ++i) {
    m_rings[i] = new CLauncherRect(this, kWhite, kRingTypeCode, kRingRadius);
    AddChild(m_rings[i]);
    m_dots[i] = new CLauncherRect(this, kWhite, kDotTypeCode, kDotRadius);
    AddChild(m_dots[i]);
  }
  for (int k = 0; k < 10; ++k) {
    CKTString caption;
    // Indexes 0 to 8 give the digits 1 to 9 and index 9 gives 0. OnChildAction uses the same
    // formula, and the two must agree or a key would enter a digit other than its caption.
    caption.Format("%d", (k + 1) % 10);
    m_keys[k] = AddButton(caption, 0);
  }
  m_pPrompt = AddText(CKTString(PromptOf(m_state)), 1, kCentred);
  m_pPrompt->SetMultiLine(kPromptLines);
}

CPasscodePage::~CPasscodePage() = default;

const char* CPasscodePage::PromptOf(int state) {
  switch (state) {
    case kStateEnabled: return "Passcode is ENABLED, enter code to disable";
    case kStateDisabled: return "Passcode is DISABLED, enter new code to enable";
    case kStateConfirm: return "Reenter new passcode to confirm";
    case kStateNewEnabled: return "New Passcode is ENABLED, enter code to disable";
    default: return "";
  }
}

void CPasscodePage::SetPrompt() { m_pPrompt->SetText(CKTString(PromptOf(m_state))); }

void CPasscodePage::LayoutBoth() { LayoutAll(); }

CUserLaunchMenubar* CPasscodePage::CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                                 const CKTRect& rect1) {
  return new CPasscodeMenubar(host, this, rect0, rect1, m_state);
}

int CPasscodePage::OnChildAction(CSurf* child, int /*value*/) {
  for (int k = 0; k < 10; ++k) {
    if (child != nullptr && child == m_keys[k]) return OnDigit((k + 1) % 10);
  }
  return 0;
}

// Appends one digit and acts once four are there: the lock and enabled states compare with the
// stored code, the disabled state takes the first typing of a new code and the confirm state the
// second. Returns 1 when the digit was taken or swallowed, 0 for an unknown state.
int CPasscodePage::OnDigit(int digit) {
  // A page sliding out after the start page covered it, or after its back button, takes
  // no more digits.
  if (GetHost() != nullptr && GetHost()->GetTopPage() != this) return 1;
  CKTString next;
  // The narrow text belongs to a temporary copy that lives until Format returns, so m_entry itself
  // is not converted. Widening the result gives it the UTF-16 form of the stored code: "12" and
  // the digit 3 become a wide "123".
  next.Format("%s%d", CKTString(m_entry).GetNarrow(), digit);
  next.MakeWide();
  m_entry = next;
  if (m_state == kStateLock || m_state == kStateEnabled || m_state == kStateNewEnabled) {
    if (m_entry.GetLength() >= kDigits) {
      // The file is read afresh at the fourth digit. The test for an empty result keeps a missing
      // or damaged file from counting as a match.
      const CKTString stored = ReadPasscode();
      const bool equal = !stored.IsEmpty() && stored.Compare(m_entry) == 0;
      if (m_state == kStateLock && equal) {
        // Set before the start page is pushed, so a lock page is not asked for again in this run.
        // The entry is not cleared on this path, and its four dots stay filled.
        g_unlocked.store(1);
        CUserLaunchPage* host = GetHost();
        if (host != nullptr) {
          // The new page lies inside the host, so it takes the host's size in both layouts but
          // starts at 0,0 instead of the host's own position.
          const CKTRect r0(0, 0, host->GetRect(0).width, host->GetRect(0).height);
          const CKTRect r1(0, 0, host->GetRect(1).width, host->GetRect(1).height);
          host->PushPage(new CUserLaunchContentStart(host, r0, r1, 1));
        }
        return 1;
      }
      if (equal) {
        if (WritePasscode(CKTString())) {
          m_state = kStateDisabled;
          SetPrompt();
        } else {
          // Still stored: the page keeps saying so.
          ShowNotSaved();
        }
      }
      // Reached after a wrong code as well as after a removal. A wrong code brings no message: the
      // dots clear, and outside the lock state the prompt comes back.
      m_entry.Empty();
    }
    LayoutBoth();
    return 1;
  }
  if (m_state == kStateDisabled) {
    // Layout counts the dots from m_first in this state and from m_confirm in the next, so each
    // has to follow the entry digit by digit.
    m_first = m_entry;
    LayoutBoth();
    if (m_first.GetLength() >= kDigits) {
      // m_first keeps the code for the comparison while m_entry starts empty. Left uncleared,
      // "1234" plus a 1 would be "12341", already long enough to be compared, and would fail at
      // the first key.
      m_state = kStateConfirm;
      m_confirm.Empty();
      m_entry.Empty();
      SetPrompt();
      LayoutBoth();
    }
    return 1;
  }
  if (m_state == kStateConfirm) {
    m_confirm = m_entry;
    LayoutBoth();
    if (m_confirm.GetLength() >= kDigits) {
      // Nothing is written until both typings agree. 1234 followed by 1235 goes back to the
      // disabled state with the file untouched, and the new code must again be typed twice.
      if (m_confirm.Compare(m_first) == 0) {
        if (WritePasscode(m_confirm)) {
          m_state = kStateNewEnabled;
        } else {
          m_state = kStateDisabled;
          ShowNotSaved();
        }
      } else {
        m_state = kStateDisabled;
      }
      m_entry.Empty();
      m_first.Empty();
      m_confirm.Empty();
      SetPrompt();
      LayoutBoth();
    }
    return 1;
  }
  return 0;
}

void CPasscodePage::ShowNotSaved() {
  if (GetHost() != nullptr) GetHost()->ShowDialog(new CMessageDialog(GetHost(), CKTString(kNotSavedText), this));
}

void CPasscodePage::OnDialogOK() {
  if (GetHost() != nullptr) GetHost()->CloseDialog();
}

void CPasscodePage::OnDialogCancel() { OnDialogOK(); }

void CPasscodePage::Layout(const CKTRect& rect, int layout) {
  const CKTRect r = InsetRect(rect, 0, std::min(ScaleByDPI(kMenubarStrip), std::max(0, rect.height)), 0, 0);
  const int keyGap = ScaleByDPI(kKeyGap);
  int key = ScaleByDPI(kKeySide);
  CKTRect keypad = r;
  keypad.LimitSizeCentered(3 * key + 2 * keyGap, 4 * key + 3 * keyGap);
  // The rings stand above the keypad with a gap either side. Where the rows above a centred
  // keypad are too few for them (a window about 400 rows high), the keys shrink to leave
  // the rings their rows, and the keypad takes the rest down to a gap above the bottom.
  const int ringRows = ScaleByDPI(kRingSide) + 2 * keyGap;
  // Unscaled example: a page 400 high leaves 340 below the menubar. The full keypad is 304 high,
  // so centred it has 18 rows above it, fewer than the 56 the rings need. The key becomes (340 -
  // 56 - 32) / 4 = 63 and the keypad 276 high, from 56 to 332, which leaves the gap of 8 at the
  // bottom.
  if (keypad.y - r.y < ringRows) {
    key = std::max(0, std::min(key, (r.height - ringRows - 4 * keyGap) / 4));
    const int keypadHeight = 4 * key + 3 * keyGap;
    keypad = CKTRect(r.x, r.y + ringRows, r.width, std::max(0, std::min(keypadHeight, r.height - ringRows)));
    keypad.LimitSizeCentered(3 * key + 2 * keyGap, keypad.height);
  }

  // Prompt and rings share the space above the keypad, so one is shown while the other has alpha
  // 0. The lock state shows its rings even before the first digit; the other states keep the
  // prompt until something is typed.
  int shown = 0;
  bool digitsShown = false;
  if (m_state == kStateLock) {
    shown = m_entry.GetLength();
    digitsShown = true;
  } else if ((m_state == kStateEnabled || m_state == kStateNewEnabled) && !m_entry.IsEmpty()) {
    shown = m_entry.GetLength();
    digitsShown = true;
  } else if (m_state == kStateDisabled && !m_first.IsEmpty()) {
    shown = m_first.GetLength();
    digitsShown = true;
  } else if (m_state == kStateConfirm && !m_confirm.IsEmpty()) {
    shown = m_confirm.GetLength();
    digitsShown = true;
  }
  const int ringAlpha = digitsShown ? 255 : 0;

  const int gap = ScaleByDPI(8);
  const CKTRect prompt = InsetRect(CKTRect(r.x, r.y, r.width, std::max(0, keypad.y - r.y)), gap, 0, gap, 0);
  m_pPrompt->Resize(prompt, layout);
  m_pPrompt->SetAlpha(digitsShown ? 0 : 255);

  const int ring = ScaleByDPI(kRingSide);
  CKTRect rings = prompt;
  // Unscaled, the row is 4 * 40 + 3 * 8 = 184 wide and a ring starts every 48, so the last one
  // runs from 144 to 184.
  rings.LimitSizeCentered(ScaleByDPI(kDigits * kRingSide + (kDigits - 1) * 8), ring);
  for (int i = 0; i < kDigits; ++i) {
    const CKTRect ringRect(rings.x + ScaleByDPI(kRingSide + 8) * i, rings.y, ring, ring);
    MoveSurfTo(m_rings[i], ringRect, layout);
    FadeSurfTo(m_rings[i], ringAlpha);
    CKTRect dot = ringRect;
    dot.LimitSizeCentered(ScaleByDPI(kDotSide), ScaleByDPI(kDotSide));
    MoveSurfTo(m_dots[i], dot, layout);
    FadeSurfTo(m_dots[i], i < shown ? ringAlpha : 0);
  }

  const int step = key + keyGap;
  for (int k = 0; k < 10; ++k) {
    // Index 9, the digit 0, falls in row 3 and would land in column 0; it is put in column 1,
    // under the 8.
    const int row = k / 3;
    const int column = k == 9 ? 1 : k % 3;
    m_keys[k]->Resize(CKTRect(keypad.x + step * column, keypad.y + step * row, key, key), layout);
  }
}

// ---- The menubar

CPasscodeMenubar::CPasscodeMenubar(CUserLaunchPage* host, CPasscodePage* page, const CKTRect& rect0,
                                   const CKTRect& rect1, int state)
    : CUserLaunchMenubar(host, page, rect0, rect1) {
  // The lock page leaves only by the right code.
  if (state != CPasscodePage::kStateLock) m_pBack = AddIconButton(kBackImageId, 4);
  m_pTitle = AddText(CKTString("App Pass Code"), 1, kCentred);
}

CPasscodeMenubar::~CPasscodeMenubar() = default;

int CPasscodeMenubar::OnChildAction(CSurf* child, int /*value*/) {
  // On the lock page m_pBack stays null, and without the first test a null child would match it.
  if (child == nullptr || child != m_pBack) return 0;
  // A second tap while the page slides out must not pop the page below it.
  if (GetPage() != nullptr && GetPage()->GetHost() != nullptr &&
      GetPage()->GetHost()->GetTopPage() == GetPage()) {
    GetPage()->PopPage();
  }
  return 1;
}

void CPasscodeMenubar::Layout(const CKTRect& rect, int layout) {
  const int m = ScaleByDPI(8);
  const CKTRect r = InsetRect(rect, m, m, m, m);
  // The title takes the full width, under the back button too, so it is centred on the bar and not
  // on the space left over. The button is a square at the left, as wide as the bar is high.
  m_pTitle->Resize(r, layout);
  if (m_pBack != nullptr) m_pBack->Resize(r.LeftPart(std::max(0, r.height)), layout);
}
