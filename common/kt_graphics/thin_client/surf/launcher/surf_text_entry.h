#pragma once
// The on-screen text entry: the full-window overlay that dims the page, shows the panel
// with its edit field and takes every touch while open, and the panel itself. The main
// window keeps at most one open (CMainWndCore::GetTextEntry) and reports its end to the
// controller (20208).
#include <cstdint>

#include "keyboard_key.h"
#include "ktstring.h"
#include "surf.h"
#include "text_entry_overlay.h"

class CKTMSG;
class CLauncherButton;
class CSurfEditText;
class CSurfImageStore;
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

// The panel of the text entry: header bar with the title and a close icon, the edit field
// in its box, the controller's picture and, when speech input is offered, the voice strip
// ("ABC", microphone, "Listening...", "Go"); built from the controller's 20132 or from a
// record for editing a text surface in place. It tells the controller when speech input
// starts and stops (20263), and ends the entry through the main window.
class CKeyboardHeader : public CSurf, public CKeyHandler {
 public:
  static constexpr int kRecordPanelId = static_cast<int>(0xFC000001u);
  static constexpr int kNoVoice = 0x7FFF;
  static constexpr int kBarHeight = 50;
  static constexpr int kCloseImage = 26;
  static constexpr int kMicrophoneImage = 28;
  static constexpr uint32_t kPictureStyle = 0x30000;

  // From 20132: reads the rest of the message.
  CKeyboardHeader(CSurfTextEntry* owner, const CKTRect& rect0, const CKTRect& rect1,
                  CKTMSG* msg);
  // For in-place editing of `edited` (its text and size go to the editor).
  CKeyboardHeader(CSurfTextEntry* owner, const CKTRect& rect0, const CKTRect& rect1,
                  CSurfText* edited, const TextEntryParams& params);
  // Sends the voice stop first, also when speech input never started.
  ~CKeyboardHeader() override;

  void OnCommand(CKTMSG* msg) override;
  // A rect step of the panel places the children again.
  void ApplyAnimation(CSurfAnimation* animation) override;
  int OnChildAction(CSurf* child, int value) override;
  // Any key of the panel cancels the entry.
  void OnKey(CKeyboardKey* key) override;

  // 20263 (1 or 0, voice value), only while the controller is connected.
  void SendVoiceStart();
  void SendVoiceStop();
  // The status text and "Go" fade in or out, 250 ms; the mode and microphone keys swap.
  void ShowVoiceStatus(int show);

  // Places the children for one layout (or both).
  void Layout(const CKTRect& rect, int layout);
  void LayoutAll();
  // Slides the edit container by `shift` (back by it when closing) and fades it and the
  // close icon in or out, 250 ms.
  void AnimateEditBox(int layout, int shift, int show);

  int GetDialogId() const { return m_dialogId; }
  int IsMessageBuilt() const { return m_messageBuilt; }
  int GetVoiceValue() const { return m_voiceValue; }
  int GetVoiceMode() const { return m_voiceMode; }
  CLauncherButton* GetCloseIcon() const { return m_pCloseIcon; }
  CLauncherButton* GetModeKey() const { return m_pModeKey; }
  CLauncherButton* GetMicrophoneKey() const { return m_pMicKey; }
  CLauncherButton* GetGoKey() const { return m_pGoKey; }
  CSurfText* GetStatusText() const { return m_pStatus; }
  CSurfImageStore* GetPicture() const { return m_pPicture; }
  CSurfRect* GetEditBox() const { return m_pEditBox; }
  CSurfRect* GetEditFrame() const { return m_pEditFrame; }
  CSurfEditText* GetEditor() const { return m_pEditor; }
  CSurfText* GetTitle() const { return m_pTitle; }
  CSurf* GetEditContainer() const { return m_pEditContainer; }
  const TextEntryParams& GetParams() const { return m_params; }

 private:
  void BuildCommon(const CKTString& title);
  void BuildVoiceStrip();
  void SendVoice(int on);
  void BuildEditor(CSurf* parent, const CKTString& text, int size);
  CKTRect EditArea(const CKTRect& rect, int layout);

  int m_dialogId = 0;
  CSurfText* m_pTitle = nullptr;
  CSurfRect* m_pBar = nullptr;
  CSurfRect* m_pBarLine = nullptr;
  CSurf* m_pEditContainer = nullptr;
  CLauncherButton* m_pCloseIcon = nullptr;
  CSurfImageStore* m_pPicture = nullptr;
  CSurfRect* m_pEditBox = nullptr;
  CSurfRect* m_pEditFrame = nullptr;
  CSurfEditText* m_pEditor = nullptr;
  CLauncherButton* m_pModeKey = nullptr;
  CLauncherButton* m_pMicKey = nullptr;
  CLauncherButton* m_pGoKey = nullptr;
  CSurfText* m_pStatus = nullptr;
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

  bool HasOwnTouchRules() const override { return true; }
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
