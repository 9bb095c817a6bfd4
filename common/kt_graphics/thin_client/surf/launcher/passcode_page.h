#pragma once
// The app pass code: passcode.dat in the data folder, the lock page the launcher opens on
// while a code is stored, and the settings page behind the start page's padlock that sets
// a new code (typed twice) or removes it (typed once). A ten-key pad under a prompt; four
// rings fill with dots as digits are typed.
#include <cstdint>

#include "ktstring.h"
#include "launcher_surf.h"
#include "user_launch_page.h"

class CLauncherButton;
class CLauncherText;

// The file's path: "<data folder>/passcode.dat".
CKTString GetPasscodePath();
// The stored code as UTF-16 digits; empty when none is set or the file is missing or
// damaged. A stored text other than exactly four digits could never be typed on the pad,
// so it counts as damaged: the launcher unlocks rather than locking its user out.
CKTString ReadPasscode();
// Replaces the file whole (owner-only); an empty code removes the pass code. False when
// the file could not be written (the old one is then kept).
bool WritePasscode(const CKTString& code);
// Whether the right code was entered in this run (never cleared until the program ends).
int IsPasscodeUnlocked();
// Tests only: a new run's state.
void ResetPasscodeUnlockForTests();

// Makes the lock page the host's rule 3 and the settings page the padlock's target.
void RegisterPasscodePages();

class CPasscodePage : public CUserLaunchContent, public CDialogHandler {
 public:
  enum Mode { kLock = 0, kSettings = 1 };
  enum State { kStateLock = 0, kStateEnabled = 2, kStateDisabled = 3, kStateConfirm = 4, kStateNewEnabled = 5 };
  static constexpr int kDigits = 4;
  static constexpr int kKeySide = 70;
  static constexpr int kKeyGap = 8;
  static constexpr int kRingSide = 40;
  static constexpr int kDotSide = 30;

  CPasscodePage(CUserLaunchPage* host, const CKTRect& rect0, const CKTRect& rect1, int mode);
  ~CPasscodePage() override;

  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* host, const CKTRect& rect0,
                                    const CKTRect& rect1) override;
  // The "not saved" message closes with its button.
  void OnDialogOK() override;
  void OnDialogCancel() override;

  // A released key: digit 0..9.
  int OnDigit(int digit);

  int GetState() const { return m_state; }
  const CKTString& GetEntry() const { return m_entry; }
  CLauncherButton* GetKey(int index) const { return m_keys[index]; }
  CLauncherRect* GetRing(int index) const { return m_rings[index]; }
  CLauncherRect* GetDot(int index) const { return m_dots[index]; }
  CLauncherText* GetPrompt() const { return m_pPrompt; }
  static const char* PromptOf(int state);

 private:
  void SetPrompt();
  void LayoutBoth();
  void ShowNotSaved();

  int m_state;
  CKTString m_entry;
  CKTString m_first;
  CKTString m_confirm;
  CLauncherRect* m_rings[kDigits] = {};
  CLauncherRect* m_dots[kDigits] = {};
  CLauncherButton* m_keys[10] = {};
  CLauncherText* m_pPrompt = nullptr;
};

class CPasscodeMenubar : public CUserLaunchMenubar {
 public:
  CPasscodeMenubar(CUserLaunchPage* host, CPasscodePage* page, const CKTRect& rect0,
                   const CKTRect& rect1, int state);
  ~CPasscodeMenubar() override;
  int OnChildAction(CSurf* child, int value) override;
  void Layout(const CKTRect& rect, int layout) override;
  CLauncherButton* GetBackButton() const { return m_pBack; }
  CLauncherText* GetTitle() const { return m_pTitle; }

 private:
  CLauncherButton* m_pBack = nullptr;
  CLauncherText* m_pTitle = nullptr;
};
