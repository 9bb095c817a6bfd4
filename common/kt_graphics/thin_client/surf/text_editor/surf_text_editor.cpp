/*
 * Stores text as a list of separately allocated lines of coloured cells, with line marks in a
 * fixed-size bitset beside it, and exchanges both with a controller. Incoming commands replace the
 * text, marks, highlight or colouriser, then flag what changed and invalidate; outgoing events all
 * pass through one send routine. The list must hold at least one line whenever text is read or
 * positions are clamped, so the constructor and SetText both see to that. Retired lines go to a
 * bounded pool, and GL buffers are released through the graphic store's queue.
 */
#include "surf_text_editor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "find_dlg.h"
#include "gl_shape_vbo.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "windows_fontserver.h"

namespace {

// One set of hooks shared by all editors and their find bars; each hook is tested for null before
// it is called.
TextEditorShell g_shell;

// Reads four bytes unchecked, so callers first make sure that four are left. The top byte is
// shifted as unsigned because it can reach the sign bit; FF FF FF FF gives -1.
int32_t ReadLE32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void SetTextEditorShell(const TextEditorShell& shell) { g_shell = shell; }
const TextEditorShell& GetTextEditorShell() { return g_shell; }

// ---------------------------------------------------------------- CTextLine

CTextLine::~CTextLine() { DropBuffer(); }

void CTextLine::Reserve(size_t count) {
  if (count > m_cells.capacity()) {
    // Whole steps, but at least doubling: a paste inserts one character at a time.
    m_cells.reserve(std::max((count + kCellStep - 1) / kCellStep * kCellStep, 2 * m_cells.capacity()));
  }
}

void CTextLine::Insert(int at, const TextCell* cells, int count) {
  if (count <= 0) return;
  at = std::clamp(at, 0, Length());
  // Reserving may move the storage, so `cells` must not point into this same line.
  Reserve(m_cells.size() + size_t(count));
  m_cells.insert(m_cells.begin() + at, cells, cells + count);
  m_flags |= kChanged;
}

void CTextLine::Erase(int at, int count) {
  at = std::clamp(at, 0, Length());
  // The count is limited after the position: on a 10-cell line, Erase(8, 5) removes two cells. An
  // erase that removes nothing leaves the changed flag alone.
  count = std::clamp(count, 0, Length() - at);
  if (count == 0) return;
  m_cells.erase(m_cells.begin() + at, m_cells.begin() + at + count);
  m_flags |= kChanged;
}

std::string CTextLine::Text() const {
  std::string text(m_cells.size(), '\0');
  for (size_t i = 0; i < m_cells.size(); ++i) text[i] = static_cast<char>(m_cells[i].ch);
  return text;
}

void CTextLine::DropBuffer() {
  if (m_buffer == -1) return;
  // The delete is queued, not done here. Without a store the id is simply forgotten; either way
  // the line is flagged as changed, since it no longer has a buffer.
  if (g_pGraphicStore != nullptr) g_pGraphicStore->QueueDeleteBuffer(m_buffer);
  m_buffer = -1;
  m_flags |= kChanged;
}

// ---------------------------------------------------------------- construction

CSurfTextEditor::CSurfTextEditor(CSurf* parent, int id, const CKTRect& rect0,
                                 const CKTRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode) {
  m_lines.reserve(kLineStep);
  m_lines.push_back(new CTextLine());
}

CSurfTextEditor::~CSurfTextEditor() {
  // Also when deleted without a detach first: the window must not keep a dangling focus.
  if (g_shell.releaseKeyFocus != nullptr) g_shell.releaseKeyFocus(this);
  if (m_findDlg != nullptr) {
    // The bar leaves the child list before it is deleted, so the list never holds a dead pointer.
    RemoveChild(m_findDlg);
    delete m_findDlg;
    m_findDlg = nullptr;
  }
  if (m_atlas != nullptr && g_shell.releaseTextAtlas != nullptr) g_shell.releaseTextAtlas(m_atlas);
  m_atlas = nullptr;
  for (CTextLine* line : m_lines) delete line;
  for (CTextLine* line : m_pool) delete line;
  for (CRoundRectVBO** shape : {&m_vThumbShape, &m_hThumbShape}) {
    if (*shape == nullptr) continue;
    if (g_pGraphicStore != nullptr) g_pGraphicStore->QueueDeleteBuffer((*shape)->GetBuffer());
    (*shape)->ForgetGLBuffer();
    delete *shape;
    *shape = nullptr;
  }
}

int CSurfTextEditor::Layout() const {
  // A surface has two rectangles, so only the low bit of the layout index counts: 2 selects
  // rectangle 0 and 3 selects rectangle 1.
  return g_pMainWnd != nullptr ? (g_pMainWnd->GetLayoutIndex() & 1) : 0;
}

CKTRect CSurfTextEditor::EditorRect() const { return GetRect(Layout()); }

void CSurfTextEditor::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  const int32_t size = msg->ReadI32();
  // A short message leaves the previous font size in place.
  if (msg->HasError()) return;
  m_fontSize = size;
}

// ---------------------------------------------------------------- text

std::string CSurfTextEditor::GetText() const {
  return TextBetween(Pos{0, 0}, Pos{GetLineCount() - 1, m_lines.back()->Length()});
}

// Expects `start` not to lie after `end`, and a start line of at least 0. Columns are cut to the
// line length, and a line break is added after each line except the end line: with lines "ab" and
// "cd", (0,1) to (1,1) gives "b\nc".
std::string CSurfTextEditor::TextBetween(Pos start, Pos end) const {
  std::string out;
  for (int l = start.line; l <= end.line && l < GetLineCount(); ++l) {
    const CTextLine* line = m_lines[size_t(l)];
    const int from = l == start.line ? std::min(start.column, line->Length()) : 0;
    const int to = l == end.line ? std::min(end.column, line->Length()) : line->Length();
    for (int c = from; c < to; ++c) out.push_back(static_cast<char>(line->Cells()[c].ch));
    if (l != end.line) out.push_back('\n');
  }
  return out;
}

void CSurfTextEditor::RetireLine(CTextLine* line) {
  // Takes over the line. It is pooled as it stands, with its cells and GL buffer; the editor's
  // destructor frees whatever is still pooled.
  if (m_pool.size() < kPoolSize) {
    m_pool.push_back(line);
  } else {
    // The destructor queues the line's buffer through the graphic store.
    delete line;
  }
}

// Needs a valid index. Marks, caret and anchor are not adjusted here, and removing the last
// remaining line leaves the list empty, so the caller has to take care of these.
void CSurfTextEditor::RemoveLine(int index) {
  RetireLine(m_lines[size_t(index)]);
  m_lines.erase(m_lines.begin() + index);
  MarkLinesFrom(index);
}

void CSurfTextEditor::MarkLinesFrom(int from) {
  // Renumbered lines rebuild their labels when drawn (their drawn index no longer matches).
  (void)from;
}

void CSurfTextEditor::SetText(const uint8_t* bytes, int count) {
  for (CTextLine* line : m_lines) RetireLine(line);
  m_lines.clear();
  const uint32_t color = kTextColor;
  CTextLine* line = nullptr;
  for (int i = 0; i < count; ++i) {
    uint8_t ch = bytes[i];
    // Only a CR directly before LF is dropped; a lone CR stays as a character.
    if (ch == '\r' && i + 1 < count && bytes[i + 1] == '\n') continue;
    // Lines are created when their first byte arrives, so "a\n" gives one line and "a\n\nb" gives
    // three.
    if (line == nullptr) {
      line = new CTextLine();
      if (m_lines.size() == m_lines.capacity()) {
        m_lines.reserve(m_lines.size() + std::max<size_t>(kLineStep, m_lines.size()));
      }
      m_lines.push_back(line);
    }
    if (ch == '\n') {
      line = nullptr;
      continue;
    }
    if (ch == '\t') {
      // Fills up to the next multiple of four columns: at length 5 a tab becomes three blanks, at
      // length 4 it becomes four. The tab itself is not kept, so GetText returns blanks.
      const int spaces = 4 - line->Length() % 4;
      std::vector<TextCell> cells(size_t(spaces), TextCell{' ', color});
      line->Insert(line->Length(), cells.data(), spaces);
      continue;
    }
    // A byte 0 would end the text where the controller's copy does not: shown as a blank.
    if (ch == 0) ch = ' ';
    const TextCell cell{ch, color};
    line->Insert(line->Length(), &cell, 1);
  }
  // Has to come before ClampPositions, which would otherwise clamp to a last line of -1.
  if (m_lines.empty()) m_lines.push_back(new CTextLine());
  ClampPositions();
  // The old records would apply their positions to the new text.
  m_undo.Clear();
  m_flags |= kTextChanged;
  Invalidate();
}

void CSurfTextEditor::ClampPositions() {
  const int last = GetLineCount() - 1;
  m_caretLine = std::clamp(m_caretLine, 0, last);
  m_anchorLine = std::clamp(m_anchorLine, 0, last);
  // The lines are clamped first because each column limit is looked up through its line. A
  // highlight past the end is dropped, not moved to the last line.
  m_caretColumn = std::clamp(m_caretColumn, 0, m_lines[size_t(m_caretLine)]->Length());
  m_anchorColumn = std::clamp(m_anchorColumn, 0, m_lines[size_t(m_anchorLine)]->Length());
  if (m_highlight >= GetLineCount()) m_highlight = -1;
}

// ---------------------------------------------------------------- marks

std::vector<int> CSurfTextEditor::GetMarks() const {
  std::vector<int> marks;
  if (!MarksEnabled()) return marks;
  // Bits beyond the last line may be set; they are left out here but stay in the bitset.
  const int limit = std::min(GetLineCount(), static_cast<int>(kMaxMarks));
  for (int i = 0; i < limit; ++i) {
    if (m_marks.test(size_t(i))) marks.push_back(i);
  }
  return marks;
}

bool CSurfTextEditor::ShiftLineMarks(int from, int by) {
  // Whole-word shifts: this runs for every line a paste or a deletion adds or removes.
  using Marks = std::bitset<kMaxMarks>;
  const int split = std::clamp(from, 0, kMaxMarks);
  // Mask of the marks that stay put: `from` = 3 leaves bits 0 to 2 set.
  const Marks below = split == 0 ? Marks() : ~Marks() >> size_t(kMaxMarks - split);
  Marks moving = m_marks & ~below;
  if (moving.none()) return false;
  // A mark on the removed line goes with it.
  if (by < 0 && from >= 0 && from < kMaxMarks) moving.reset(size_t(from));
  const size_t distance = size_t(std::min(std::abs(by), kMaxMarks));
  // With marks on 3, 5 and 6, a shift from 5 by 2 gives 3, 7 and 8, and one by -1 gives 3 and 5.
  // Marks pushed past kMaxMarks are lost. A removal clears only the mark at `from`, so lines have
  // to be removed one at a time.
  m_marks = (m_marks & below) | (by >= 0 ? moving << distance : moving >> distance);
  return true;
}

void CSurfTextEditor::ToggleMark(int line) {
  if (line < 0 || line >= kMaxMarks) return;
  m_marks.flip(size_t(line));
  Invalidate();
  // Sends the complete list, not just the line that was toggled.
  SendMarks();
}

// ---------------------------------------------------------------- events

void CSurfTextEditor::SendEvent(int event, const void* words, int wordCount,
                                const uint8_t* bytes, int byteCount) {
  CKTServer* server = GetGlobalServer();
  // Without a server the event is dropped, and the caller is not told.
  if (server == nullptr) return;
  // The 16 matches four 32-bit words: the surface id, the event and up to two entries of `words`.
  CKTMSG message(0, kCodeSurfaceEvent, 16 + byteCount, 0);
  message.WriteI32(m_id);
  message.WriteI32(event);
  const int32_t* w = static_cast<const int32_t*>(words);
  for (int i = 0; i < wordCount; ++i) message.WriteI32(w[i]);
  if (bytes != nullptr) message.WriteBytesPadded(bytes, byteCount);
  server->Send(&message);
}

void CSurfTextEditor::SendMarks() {
  const std::vector<int> marks = GetMarks();
  std::vector<uint8_t> body;
  for (int m : marks) {
    body.push_back(static_cast<uint8_t>(m & 0xFF));
    body.push_back(static_cast<uint8_t>(m >> 8));
  }
  const int32_t n = static_cast<int32_t>(marks.size());
  SendEvent(kMarks, &n, 1, body.data(), static_cast<int>(body.size()));
}

void CSurfTextEditor::SendText() {
  const std::string text = GetText();
  // A byte count without a terminator, followed by the bytes, as in the kSetText command.
  const int32_t n = static_cast<int32_t>(text.size());
  SendEvent(kSetText, &n, 1, reinterpret_cast<const uint8_t*>(text.data()), n);
}

// ---------------------------------------------------------------- commands

void CSurfTextEditor::OnCommand(CKTMSG* msg) {
  const int32_t command = msg->ReadI32();
  if (msg->HasError()) return;
  const uint8_t* body = msg->GetReadPtr();
  // Bytes left after the command word. The text and marks commands parse `body` directly and check
  // against this; the others read through the message and test HasError.
  const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
  switch (command) {
    case kSetText: {
      if (left < 4) {
        LogError("code editor %d: text command without its length", m_id);
        return;
      }
      const int32_t n = ReadLE32(body);
      // With 10 bytes left, the length word takes 4 and the text may have at most 6.
      if (n < 0 || n > left - 4) {
        LogError("code editor %d: text length %d past the %lld bytes sent", m_id, n,
                 static_cast<long long>(left - 4));
        return;
      }
      SetText(body + 4, n);
      return;
    }
    case kGetText:
      SendText();
      // The text is sent first, then the history is emptied, so undo cannot go back past what the
      // controller received.
      m_undo.Clear();
      m_flags &= ~kUndoReported;
      return;
    case kHighlight: {
      const int32_t line = msg->ReadI32();
      if (msg->HasError()) return;
      // An index outside the text, such as -1, turns the highlight off.
      m_highlight = line >= 0 && line < GetLineCount() ? line : -1;
      if (m_highlight >= 0 && m_lineHeight > 0) {
        const int height = EditorRect().height - (HorizontalBarShown() ? ScrollBarThickness() : 0);
        const int top = m_highlight * m_lineHeight;
        if (top < m_scrollY) m_scrollY = top;
        if (top + m_lineHeight > m_scrollY + height) m_scrollY = std::max(0, top + m_lineHeight - height);
      }
      Invalidate();
      return;
    }
    case kMarks: {
      if (left < 4) return;
      const int32_t n = ReadLE32(body);
      // Multiplied in 64 bits because twice a large count would overflow 32.
      if (n < 0 || int64_t{n} * 2 > left - 4) {
        LogError("code editor %d: %d marks past the bytes sent", m_id, n);
        return;
      }
      // The message replaces the whole set. Indexes from kMaxMarks up are skipped, and no event
      // goes back, unlike in ToggleMark.
      m_marks.reset();
      for (int32_t i = 0; i < n; ++i) {
        const int index = body[4 + 2 * i] | body[5 + 2 * i] << 8;
        if (index < kMaxMarks) m_marks.set(size_t(index));
      }
      Invalidate();
      return;
    }
    case kLanguage: {
      const int32_t language = msg->ReadI32();
      if (msg->HasError()) return;
      // Built and filled as a local first, so that an unknown language or unreadable categories
      // leave the current colouriser working.
      std::unique_ptr<CTextColorizer> colorizer;
      if (language == 0) {
        colorizer = std::make_unique<CTextColorizerLua>();
      } else if (language == 1) {
        colorizer = std::make_unique<CTextColorizerJSON>();
      } else {
        LogError("code editor %d: unknown language %d ignored", m_id, language);
        return;
      }
      if (colorizer->ReadCategories(msg) < 0) return;
      m_colorizer = std::move(colorizer);
      // Cells keep their colours until the colouriser gives them new ones.
      for (CTextLine* line : m_lines) {
        for (TextCell& cell : line->CellVector()) cell.color = m_colorizer->GetDefaultColor();
        line->MarkChanged();
      }
      m_flags |= kTextChanged;
      Invalidate();
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------- registration

namespace {
CSurf* MakeTextEditor(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                      int typeCode) {
  return new CSurfTextEditor(parent, id, rect0, rect1, typeCode);
}
}  // namespace

// Has to run before the factory is asked for a surface of this type code.
void RegisterTextEditorSurfClass() {
  RegisterSurfClass(CSurfTextEditor::kTypeCode, &MakeTextEditor);
}
