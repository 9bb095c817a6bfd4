#pragma once
// The on-screen text entry: the full-window overlay that dims the page, shows the panel
// with its edit field and takes every touch while open, and the panel itself. The main
// window keeps at most one open (CMainWndCore::GetTextEntry) and reports its end to the
// controller (20208).
#include <cstdint>

#include "ktstring.h"
#include "surf.h"
#include "text_entry_overlay.h"

class CKTMSG;
class CSurfEditText;
class CSurfRect;
class CSurfText;
class CSurfTextEntry;

// The 308-byte record of a text entry the controller sends with 21203.
struct TextEntryParams {
  static constexpr int kSlotCount = 77;
  static constexpr int kEditAreaSlot = 6;
  static constexpr int kPageSlot = 7;
  static constexpr int kFlagsSlot = 8;
  static constexpr int kTitleSlot = 43;
  static constexpr int kTitleUnits = 63;
  static constexpr int kVoiceFlagsSlot = 75;
  static constexpr int kVoiceValueSlot = 76;
  int32_t slots[kSlotCount] = {};

  CKTString Title() const;
};

// Clears the record, then reads it in the message's order; a body cut short stops the
// reading and what it did not reach stays 0. False without a message or a record.
bool ReadTextEntryParams(CKTMSG* msg, TextEntryParams* params);

// The panel of the text entry: header bar with the title, and the edit field, built from
// the controller's 20132 or from a record for editing a text surface in place.
class CKeyboardHeader : public CSurf {
 public:
  static constexpr int kRecordPanelId = static_cast<int>(0xFC000001u);
  static constexpr int kNoVoice = 0x7FFF;
  static constexpr int kBarHeight = 50;

  // From 20132: reads the rest of the message.
  CKeyboardHeader(CSurfTextEntry* owner, const CKTRect& rect0, const CKTRect& rect1,
                  CKTMSG* msg);
  // For in-place editing of `edited` (its text and size go to the editor).
  CKeyboardHeader(CSurfTextEntry* owner, const CKTRect& rect0, const CKTRect& rect1,
                  CSurfText* edited, const TextEntryParams& params);

  void OnCommand(CKTMSG* msg) override;

  // Places the children for one layout (or both).
  void Layout(const CKTRect& rect, int layout);
  void LayoutAll();
  // Slides the edit container by `shift` (back by it when closing) and fades it and the
  // close icon in or out, 250 ms.
  void AnimateEditBox(int layout, int shift, int show);

  int GetDialogId() const { return m_dialogId; }
  int IsMessageBuilt() const { return m_messageBuilt; }
  int GetVoiceValue() const { return m_voiceValue; }
  CSurfEditText* GetEditor() const { return m_pEditor; }
  CSurfText* GetTitle() const { return m_pTitle; }
  CSurf* GetEditContainer() const { return m_pEditContainer; }
  const TextEntryParams& GetParams() const { return m_params; }

 private:
  void BuildCommon(const CKTString& title);
  void BuildEditor(CSurf* parent, const CKTString& text, int size);
  CKTRect EditArea(const CKTRect& rect, int layout);

  int m_dialogId = 0;
  CSurfTextEntry* m_pOwner;
  CSurfText* m_pTitle = nullptr;
  CSurfRect* m_pBar = nullptr;
  CSurfRect* m_pBarLine = nullptr;
  CSurf* m_pEditContainer = nullptr;
  CSurfRect* m_pEditBox = nullptr;
  CSurfEditText* m_pEditor = nullptr;
  TextEntryParams m_params;
  int m_messageBuilt = 0;
  int m_voiceValue = kNoVoice;
  int m_voiceMode = 0;
};

class CSurfTextEntry : public CSurf, public CTextEntryOverlay {
 public:
  static constexpr int kAnimationMs = 250;
  static constexpr uint32_t kKeepPageBright = 0x2;
  static constexpr int kTopMargin = 68;  // 60 of header plus 8

  // From 20132: background and a message-built panel.
  CSurfTextEntry(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CKTMSG* msg);
  // For in-place editing of `edited` with the controller's record.
  CSurfTextEntry(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CSurfText* edited,
                 const TextEntryParams& params);
  ~CSurfTextEntry() override;

  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void OnCommand(CKTMSG* msg) override;

  // Mode 0 shows, 1 shows without fading the page and the edited surface, 2 hides.
  CSurf* GetOverlaySurface() override { return this; }
  void Layout(int layout, int mode) override;

  // Key routing from the main window.
  void OnKeyboardKey(int character, int keyData) override;
  void OnKeyDown(int virtualKey, int modifiers) override;
  void SelectAll() override;
  void Copy() override;
  void Paste() override;
  void SetFocusToEditor() override;

  int GetFlags() const { return m_flags; }
  int GetShift() const { return m_shift; }
  int GetEditedId() const { return m_editedId; }
  int GetPageId() const { return m_pageId; }
  CSurfRect* GetBackground() const { return m_pBackground; }
  CKeyboardHeader* GetPanel() const { return m_pPanel; }
  // The edited surface and the page, found again by id (null once deleted).
  CSurfText* FindEdited();
  CSurf* FindPage();

 private:
  void BuildBackground();

  uint32_t m_flags = 0;
  CSurfRect* m_pBackground = nullptr;
  CKeyboardHeader* m_pPanel = nullptr;
  // Ids, not pointers: a surface message can delete either while the entry is open.
  int m_editedId = 0;
  bool m_hasEdited = false;
  int m_pageId = 0;
  bool m_hasPage = false;
  int m_shift = 0;
};

// The rows 20132, 20133, 21133 and 21203 of the controller-message table.
void RegisterTextEntryMessages();
