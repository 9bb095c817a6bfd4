#pragma once
// CSurfTextEditor: the configurator's code editor (surface type 79). The text is a list of
// lines of 8-bit cells, each line drawn from its own buffer of glyph quads over a
// fixed-pitch atlas; a line-number gutter, caret, selection, highlighted line, line marks
// and two scroll bars; a colouriser, an undo stack and a find dialog. The controller sets
// and fetches the text and marks with commands (20185) and hears edits, marks and F5/F10.
//
// Where the members are implemented:
//   surf_text_editor.cpp        construction, configuration, commands, events, lines
//   surf_text_editor_edit.cpp   caret, editing, undo, keys, clipboard, find
//   surf_text_editor_draw.cpp   render, draw, line buffers, scroll bars, GL loss
//   surf_text_editor_input.cpp  touches, wheel, pointer kind
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "key_event_handler.h"
#include "ktstring.h"
#include "surf.h"
#include "text_colorizer.h"
#include "undo_stack.h"

class CTextAtlas;
class CRoundRectVBO;
class CFindDlg;

// What the editor needs of the program's main window, installed by the configurator.
struct TextEditorShell {
  CTextAtlas* (*getTextAtlas)(int pixelHeight) = nullptr;
  void (*releaseTextAtlas)(CTextAtlas* atlas) = nullptr;
  void (*setKeyFocus)(CKeyEventHandler* handler) = nullptr;
  void (*releaseKeyFocus)(CKeyEventHandler* handler) = nullptr;
};
void SetTextEditorShell(const TextEditorShell& shell);
const TextEditorShell& GetTextEditorShell();

// The find dialog's calls into the editor.
class CFindDlgDelegate {
 public:
  virtual ~CFindDlgDelegate() = default;
  virtual int OnFindKey(int character) = 0;
  virtual int OnFindKeyDown(int virtualKey) = 0;
};

class CTextLine {
 public:
  static constexpr int kCellStep = 16;
  static constexpr uint32_t kChanged = 0x1;
  static constexpr uint32_t kHasTag = 0x2;
  static constexpr int kMaxTag = 44;

  CTextLine() { m_flags = kChanged; }
  ~CTextLine();
  CTextLine(const CTextLine&) = delete;
  CTextLine& operator=(const CTextLine&) = delete;

  int Length() const { return static_cast<int>(m_cells.size()); }
  TextCell* Cells() { return m_cells.data(); }
  const TextCell* Cells() const { return m_cells.data(); }
  std::vector<TextCell>& CellVector() { return m_cells; }
  void Insert(int at, const TextCell* cells, int count);
  void Erase(int at, int count);
  void Reserve(size_t count);
  void MarkChanged() { m_flags |= kChanged; }
  bool IsChanged() const { return (m_flags & kChanged) != 0; }
  std::string Text() const;
  // Queues the GL buffer for deletion on the UI thread (or deletes it there).
  void DropBuffer();
  // The context went: the name is forgotten, not deleted.
  void ForgetBuffer() {
    m_buffer = -1;
    m_flags |= kChanged;
  }
  // Glyph quads of the gutter label and the cells (36 bytes a vertex).
  void BuildVertexBuffer(int lineNumber, int charWidth, int lineHeight, int gutterWidth,
                         uint32_t labelColor);
  int GetBuffer() const { return m_buffer; }
  int GetLabelLength() const { return m_labelLength; }
  int GetDrawnIndex() const { return m_drawnIndex; }

 private:
  std::vector<TextCell> m_cells;
  int m_buffer = -1;
  uint32_t m_flags = 0;
  int m_labelLength = 0;
  int m_drawnIndex = 0;
  char m_tag[kMaxTag + 1] = {};
};

class CSurfTextEditor : public CSurf, public CKeyEventHandler, public CFindDlgDelegate {
 public:
  static constexpr int kTypeCode = 79;
  static constexpr int kLineStep = 32;
  static constexpr int kMaxMarks = 3200;
  static constexpr int kPoolSize = 32;
  static constexpr uint32_t kReadOnly = 0x10000;
  static constexpr uint32_t kMarksShown = 0x20000;
  static constexpr uint32_t kNoGutter = 0x80000;
  // Flags.
  static constexpr uint32_t kFocused = 0x1;
  static constexpr uint32_t kTextChanged = 0x2;
  static constexpr uint32_t kUndoReported = 0x4;
  // Commands and events.
  static constexpr int kSetText = 82;
  static constexpr int kUndoState = 83;
  static constexpr int kGetText = 84;
  static constexpr int kHighlight = 85;
  static constexpr int kMarks = 86;
  static constexpr int kFunctionKey = 87;
  static constexpr int kLanguage = 88;
  // Fixed colours (0x00BBGGRR).
  static constexpr uint32_t kTextColor = 0xD2D2D2;
  static constexpr uint32_t kGutterColor = 0x0A0A0A;
  static constexpr uint32_t kLineNumberColor = 0x969696;
  static constexpr uint32_t kSelectionColor = 0x784F26;
  static constexpr uint32_t kFlashColor = 0x64FFFF;
  static constexpr uint32_t kCaretColor = 0xFFFFFF;
  static constexpr uint32_t kHighlightColor = 0xFF3232;
  static constexpr uint32_t kTrackColor = 0x423E3E;
  static constexpr uint32_t kThumbColor = 0xFFFFFF;
  static constexpr int kThumbAlpha = 175;

  CSurfTextEditor(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfTextEditor() override;

  // ---- surface operations
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void OnCommand(CKTMSG* msg) override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void RenderChildren(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  int OnMouseWheel(int layout, int x, int y, int delta) override;
  int HitTestHover(int layout, int x, int y, CClipStack* clip) override;
  void OnTimer() override;
  void OnThemeChanged() override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void SetProperty(int code, int value, int durationMs) override;
  void Detach() override;
  int OnGLContextLost() override;

  // ---- keys (CKeyEventHandler)
  int FilterKeyDown(int) override { return 0; }
  int FilterKeyUp(int) override { return 0; }
  void OnChar(int character, int modifiers) override;
  void OnKeyDown(int virtualKey, int modifiers) override;
  void OnClipboardCommand(int command) override;
  CSurf* GetSurface() override { return this; }
  void GetSelectedText(CKTString* out) override;
  void SetFocus() override;
  void KillFocus() override;

  // ---- find dialog (CFindDlgDelegate)
  int OnFindKey(int character) override;
  int OnFindKeyDown(int virtualKey) override;

  // ---- editing
  void InsertChar(int character, bool fromUndo);
  void DeleteSelectionOrChar(int modifiers, bool fromUndo);
  // Mode 1 moves the anchor too, mode 2 leaves it.
  void SetCaret(int line, int column, int mode);
  void FindNext();
  void Undo();
  void Recolor(int from, int to);
  // Takes the glyph atlas when missing; false without one. Drawing calls it first.
  bool EnsureGlyphAtlas();

  // ---- state for tests and the find dialog
  int GetLineCount() const { return static_cast<int>(m_lines.size()); }
  const CTextLine* GetLine(int index) const { return m_lines[size_t(index)]; }
  std::string GetText() const;
  int GetCaretLine() const { return m_caretLine; }
  int GetCaretColumn() const { return m_caretColumn; }
  int GetAnchorLine() const { return m_anchorLine; }
  int GetAnchorColumn() const { return m_anchorColumn; }
  std::vector<int> GetMarks() const;
  int GetHighlightedLine() const { return m_highlight; }
  uint32_t GetFlags() const { return m_flags; }
  int GetScrollX() const { return m_scrollX; }
  int GetScrollY() const { return m_scrollY; }
  int GetCharWidth() const { return m_charWidth; }
  int GetLineHeight() const { return m_lineHeight; }
  int GetGutterWidth() const { return m_charWidth * 6; }
  int GetPoolCount() const { return static_cast<int>(m_pool.size()); }
  const CUndoStack& GetUndoStack() const { return m_undo; }
  CTextColorizer* GetColorizer() const { return m_colorizer.get(); }
  const CKTString& GetFindText() const { return m_findText; }
  int GetMatchCase() const { return m_matchCase; }
  CFindDlg* GetFindDialog() const { return m_findDlg; }
  int GetSelectionFlash() const { return m_flash; }
  bool IsCaretVisible() const { return (m_blink.load() & 3) != 0; }
  int GetFontSize() const { return m_fontSize; }

 private:
  struct Pos {
    int line;
    int column;
  };
  int Layout() const;
  CKTRect EditorRect() const;
  bool IsReadOnly() const { return (m_style & kReadOnly) != 0; }
  bool MarksEnabled() const { return (m_style & kMarksShown) != 0; }
  bool HasSelection() const {
    return m_caretLine != m_anchorLine || m_caretColumn != m_anchorColumn;
  }
  void SelectionRange(Pos* start, Pos* end) const;
  std::string TextBetween(Pos start, Pos end) const;
  void SetText(const uint8_t* bytes, int count);
  void RemoveLine(int index);
  void RetireLine(CTextLine* line);
  void ClampPositions();
  bool ShiftLineMarks(int from, int by);
  void ToggleMark(int line);
  void MarkLinesFrom(int from);
  void SendEvent(int event, const void* words, int wordCount, const uint8_t* bytes, int byteCount);
  void SendMarks();
  void SendText();
  void ApplyUndoRecord(const UndoRecord& record);
  void DeleteCharAtCaret(bool fromUndo);
  void Paste();
  void Copy();
  void OpenFind();
  void CloseFind();
  int ContentHeight() const;
  int ContentWidth() const;
  int ViewWidth() const;
  bool HorizontalBarShown() const;
  bool VerticalBarShown() const;
  int ScrollBarThickness() const;
  void ScrollCaretIntoView();
  Pos PointToPos(int x, int y, bool clampBelow) const;
  void SelectWordAt(Pos pos);
  void RecomputeLongest();
  void DrawScrollBars(const Matrix4 matrix, CRenderPass* pass, int alpha);
  void FillRect(const Matrix4 matrix, CRenderPass* pass, int alpha, int x, int y, int w, int h,
                uint32_t color);
  uint32_t SelectionColor() const;

  std::vector<CTextLine*> m_lines;
  std::vector<CTextLine*> m_pool;
  int m_fontSize = 10;
  CTextAtlas* m_atlas = nullptr;
  int m_charWidth = 0;
  int m_lineHeight = 0;
  int m_longest = 0;
  int m_scrollX = 0;
  int m_scrollY = 0;
  int m_caretLine = 0;
  int m_caretColumn = 0;
  int m_anchorLine = 0;
  int m_anchorColumn = 0;
  bool m_pendingCaret = false;
  int m_pendingLine = 0;
  int m_pendingColumn = 0;
  int m_pendingMode = 0;
  uint32_t m_flags = 0;
  // Stepped by the blink timer without the tree lock: only the caret's visibility reads it.
  std::atomic<int> m_blink{1};
  int m_flash = 0;
  int m_highlight = -1;
  std::bitset<kMaxMarks> m_marks;
  CKTString m_findText;
  int m_matchCase = 0;
  CFindDlg* m_findDlg = nullptr;
  std::unique_ptr<CTextColorizer> m_colorizer;
  CUndoStack m_undo;
  int m_touchMode = 0;
  int m_touchStartX = 0;
  int m_touchStartY = 0;
  int m_touchScrollX = 0;
  int m_touchScrollY = 0;
  uint32_t m_lastPressTime = 0;
  bool m_hasLastPress = false;
  Pos m_lastPressPos{-1, -1};
  CKTRect m_vThumb;
  CKTRect m_hThumb;
  CKTRect m_vTrack;
  CKTRect m_hTrack;
  CRoundRectVBO* m_vThumbShape = nullptr;
  CRoundRectVBO* m_hThumbShape = nullptr;
};

void RegisterTextEditorSurfClass();
