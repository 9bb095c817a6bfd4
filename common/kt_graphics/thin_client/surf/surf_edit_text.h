#pragma once
// CSurfEditText: the editable text field (type code 63), also built by the text-entry
// panel and the launcher's edit boxes. It draws through the label surface (a texture of
// the visible tail of the text), keeps a caret and a selection, scrolls horizontally to
// keep the caret visible, masks passwords, filters decimal and hexadecimal input against
// a range, moves focus with Tab, copies and pastes through the window system's clipboard,
// places the caret by touch and drag, and reports text, focus and unhandled keys.
#include <cstdint>
#include <string>
#include <vector>

#include "key_event_handler.h"
#include "ktlock.h"
#include "surf_text.h"

class CSurfRect;
class CEditTextLine;
class CHexGlyphAtlas;

namespace EditStyle {
constexpr uint32_t kReadOnly = 0x80000;
constexpr uint32_t kHexGrid = 0x100000;
constexpr uint32_t kMultiLine = 0x400000;
constexpr uint32_t kHexGridWide = 0x800000;
constexpr uint32_t kLayoutMask = 0xD00000;
constexpr uint32_t kEnciphered = 0x80000000u;
}  // namespace EditStyle

// Optional: sees every character, key code and loss of focus first; non-zero consumes it.
class CEditInputDelegate {
 public:
  virtual ~CEditInputDelegate() = default;
  virtual int OnEditChar(CSurfEditText* edit, int character) = 0;
  virtual int OnEditKey(CSurfEditText* edit, int virtualKey) = 0;
  virtual int OnEditKillFocus(CSurfEditText* edit) = 0;
};

// The launcher page that owns an edit box: told when the box takes focus by a touch and
// when its text changes.
class CEditTextOwner {
 public:
  virtual ~CEditTextOwner() = default;
  virtual void OnEditFocus(CSurfEditText* edit) = 0;
  virtual void OnEditChanged(CSurfEditText* edit) = 0;
};

// Optional: told before each text event, also while the field is silent.
class CEditChangeListener {
 public:
  virtual ~CEditChangeListener() = default;
  virtual void OnEditText(CSurfEditText* edit, const CKTString& text) = 0;
};

class CSurfEditText : public CSurfText, public CKeyEventHandler {
 public:
  static constexpr int kTypeCode = 63;
  static constexpr int kCaretId = static_cast<int>(0xFC000006u);
  // A string field carries at most 10,000 bytes: 5,000 UTF-16 units. A longer text would
  // make the controller skip the whole text event.
  static constexpr int kMaxUnits = 5000;
  static constexpr int kFocusTimerMs = 50;
  static constexpr int kRevealMs = 1000;
  static constexpr uint32_t kDoubleTapMs = 199;

  // The factory's field (code 63): configured by the controller.
  CSurfEditText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  // The text-entry panel's (owner null) and the launcher's (owner its page) fields: silent,
  // with a given text and size.
  CSurfEditText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                const CKTString& text, int size, CEditTextOwner* owner);
  ~CSurfEditText() override;
  // On its way to deletion the field gives up the focus at once: its parents may be deleted
  // before it (a closed entry's children wait for the next pass), and a later focus change
  // would tell it to lose the focus through them.
  void Detach() override;

  // ---- CSurf ----
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void OnTimer() override;
  void OnCommand(CKTMSG* msg) override;
  int OnMouseWheel(int layout, int x, int y, int delta) override;
  int OnGLContextLost() override;
  // The configurator's pointer kind (surf_edit_text_configurator.cpp); the viewer's is the base's.
  int HitTestHover(int layout, int x, int y, CClipStack* clip) override;

  // ---- CSurfText ----
  void SetText(const CKTString& text) override;
  void GetDisplayText(CKTString* out) override;
  void AdjustTextStyle(TextStyle* style) override;

  // ---- CKeyEventHandler ----
  void OnChar(int character, int modifiers) override;
  void OnKeyDown(int virtualKey, int modifiers) override;
  void OnClipboardCommand(int command) override;
  CSurf* GetSurface() override { return this; }
  void GetSelectedText(CKTString* out) override;
  void SetFocus() override;
  void KillFocus() override;

  // ---- Own operations ----
  virtual void DrawLines(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass);
  virtual void MoveCaret(int direction);
  virtual int IsEditable() { return 1; }
  void SetTextAndNotify(const CKTString& text);
  CKTString GetEditText() const { return m_text; }
  void SetEnabled(int enabled);
  int IsEnabled() const { return m_enabled; }
  int IsModified() const { return m_modified; }

  // Layout helpers (single-line), public for the tests and the panel.
  int CharX(int index, int layout);
  void UpdateCaret(int layout);
  void FitVisibleStart();
  int LastFittingIndex();
  int CharIndexAtPoint(int x, int y, int layout);
  void SetAutoScroll(int direction, int speed);
  static int AutoScrollSpeed(int distance);

  // Multi-line and grid layouts; every measure is at the layout-0 size (the line height).
  struct GridMetrics {
    int boxWidth = 0, boxHeight = 0, cellWidth = 0, groupLength = 0, groupWidth = 0;
    int groupsPerRow = 0, cellsPerRow = 0, rows = 0;
  };
  void SplitLines(int width);
  void MoveCaretLines(int delta);
  void CaretPosition(int index, int* x, int* y);
  int IndexAtLinePoint(int x, int y);
  void GetGridMetrics(GridMetrics* out, int layout);
  int LineHeight() const { return m_sizePerLayout[0]; }
  int GetLineCount() const { return static_cast<int>(m_lines.size()); }
  const CEditTextLine* LineAt(int index) const {
    return index >= 0 && index < GetLineCount() ? m_lines[static_cast<size_t>(index)] : nullptr;
  }
  int GetFirstVisibleLine() const { return m_firstLine; }
  int GetSplitWidth() const { return m_splitWidth; }
  const CHexGlyphAtlas* GetHexAtlas() const { return m_pAtlas; }

  // Set by owners.
  void SetPassword(int on);
  void SetSilent(int silent) { m_silent = silent; }
  void SetNextField(CSurfEditText* next) { m_pNextField = next; }
  void SetPreviousField(CSurfEditText* previous) { m_pPreviousField = previous; }
  void SetInputDelegate(CEditInputDelegate* delegate) { m_pDelegate = delegate; }
  void SetChangeListener(CEditChangeListener* listener) { m_pListener = listener; }
  // The launcher's edit boxes: masking flags as given (bit 0 a password), a name kept with
  // the field, and the colours of the text and of the caret.
  void SetMaskFlags(int flags) { m_maskFlags = flags; }
  void SetFieldName(const CKTString& name) { m_fieldName = name; }
  const CKTString& GetFieldName() const { return m_fieldName; }
  void SetTextColors(uint32_t textColor, uint32_t caretColor);

  // State, read by the tests and the panel.
  int GetInputMode() const { return m_inputMode; }
  int GetCaret() const { return m_caret; }
  int GetAnchor() const { return m_anchor; }
  int GetFirstVisible() const { return m_firstVisible; }
  int IsFocused() const { return m_focused; }
  int IsDragging() const { return m_dragging; }
  int GetMaskFlags() const { return m_maskFlags; }
  int GetMinimum() const { return m_minimum; }
  int GetMaximum() const { return m_maximum; }
  int GetBlinkPhase() const { return m_blinkPhase; }
  int GetAutoScrollDirection() const { return m_autoDirection; }
  int IsSilent() const { return m_silent; }
  CSurfRect* GetCaretSurface() const { return m_pCaretSurface; }
  const CKTString& GetFocusText() const { return m_focusText; }

 private:
  void Init(int silent, CEditTextOwner* owner, int caretAlpha);
  std::u16string Units() const;
  // What the field keeps of a text: no NUL, at most kMaxUnits units.
  static std::u16string KeptUnits(std::u16string units);
  void StoreUnits(const std::u16string& units);
  // The text from `from` to `to` as shown: dots for a password, the last typed one in
  // clear while the reveal bit is set.
  std::u16string Shown(int from, int to) const;
  int Width(const std::u16string& shown, int layout);
  int BoxWidth(int layout) const { return GetRect(layout & 1).width; }
  int Layout() const;
  bool IsSingleLine() const { return (m_style & EditStyle::kLayoutMask) == 0; }
  bool IsGrid() const {
    return (m_style & (EditStyle::kHexGrid | EditStyle::kHexGridWide)) != 0;
  }
  bool IsMultiLine() const { return (m_style & EditStyle::kMultiLine) != 0 && !IsGrid(); }
  // After an edit: a multi-line field splits again at the current layout's width.
  void SplitAfterEdit();
  void DrawGrid(int alpha, const Matrix4 matrix, CRenderPass* pass);
  void DrawCell(int x, int y, int width, int height, uint32_t color, int alpha,
                const Matrix4 matrix, CRenderPass* pass);
  int CharsBeforeLine(int line) const;
  // The line, created on first use.
  CEditTextLine* GetLine(int index);
  bool IsReadOnly() const { return (m_style & EditStyle::kReadOnly) != 0; }
  void ClampIndexes();
  void SendEvent(int subCode);
  void SendKey(int key, int modifiers);
  void SendText();
  void NotifyOwnerChanged();
  void TakeFocus(bool byTouch);
  void ApplyRange(const std::u16string& before, int caretBefore);
  void DrawSelection(int alpha, const Matrix4 matrix, CRenderPass* pass);
  void SetIBeam(int on);
  // The configurator build's release: every release over the field places the caret.
  int OnTouchUpConfigurator(int layout, int x, int y);

  CKTCritical m_lock;
  int m_inputMode = 0;
  int m_enabled = 1;
  int m_focused = 0;
  int m_caret = 0;
  int m_anchor = 0;
  int m_dragging = 0;
  int m_ibeamShown = 0;
  int m_modified = 0;
  CKTString m_focusText;
  int m_firstVisible = 0;
  int m_decimalKey = 0;
  int m_maskFlags = 0;
  CSurfRect* m_pCaretSurface = nullptr;
  CEditTextOwner* m_pOwner = nullptr;
  uint32_t m_lastTouchUp = 0;
  CEditInputDelegate* m_pDelegate = nullptr;
  CEditChangeListener* m_pListener = nullptr;
  int m_silent = 0;
  CSurfEditText* m_pNextField = nullptr;
  CSurfEditText* m_pPreviousField = nullptr;
  int m_blinkPhase = 0;
  uint32_t m_lastEdit = 0;
  int m_maximum = 0;
  int m_minimum = 0;
  int m_autoDirection = 0;
  int m_autoSpeed = 0;
  int m_autoTicks = 0;
  int m_blinkTicks = 0;
  std::vector<CEditTextLine*> m_lines;
  int m_firstLine = 0;
  int m_splitWidth = 0;
  CHexGlyphAtlas* m_pAtlas = nullptr;
  CKTString m_fieldName;
};

// Code 63 and the main window's edit-field binding.
void RegisterEditTextSurfClass();
