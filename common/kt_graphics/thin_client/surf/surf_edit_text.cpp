#include "surf_edit_text.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "clip_stack.h"
#include "fontserver.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktstring_units.h"
#include "ktticks.h"
#include "ktutil.h"
#include "mainwnd_core.h"
#include "msgcipher.h"
#include "program_variant.h"
#include "render_pass.h"
#include "shader_set.h"
#include "shader_text.h"
#include "surf_codes.h"
#include "surf_edit_lines.h"
#include "surf_factory.h"
#include "surf_rect.h"

namespace {

constexpr int kSubCodeText = 21;
constexpr int kSubCodeFocus = 22;
constexpr int kSubCodeBlur = 23;
constexpr int kSubCodeKey = 24;
constexpr int kCommandFocus = 25;
constexpr int kCommandBlur = 26;
constexpr int kMaskPassword = 1;
constexpr int kMaskReveal = 2;
constexpr char16_t kDot = 0x25CF;
constexpr int kFadeMs = 250;
constexpr uint32_t kSelectionColor = 0x808080;

constexpr int kVkEnter = 13;
constexpr int kVkEnd = 35;
constexpr int kVkHome = 36;
constexpr int kVkLeft = 37;
constexpr int kVkUp = 38;
constexpr int kVkRight = 39;
constexpr int kVkDown = 40;
constexpr int kVkDelete = 46;
constexpr int kVkDecimal = 110;
constexpr int kVkPeriod = 190;

CSurf* MakeEditText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                    int /*typeCode*/) {
  return new CSurfEditText(parent, id, rect0, rect1);
}

CKeyEventHandler* KeyHandlerOfEdit(CSurfEditText* edit) { return edit; }
CSurf* SurfaceOfEdit(CSurfEditText* edit) { return edit; }

CMsgCipher* ConnectionCipher() {
  CKTServer* server = GetGlobalServer();
  return server != nullptr ? server->GetCipher() : nullptr;
}

bool IsHexDigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Standard signed parsing (leading sign, digits up to the first other character), clamped.
int64_t ParseDecimal(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 40);
  }
  return negative ? -value : value;
}

int DecimalLength(int value) { return static_cast<int>(std::to_string(value).size()); }

CKTString ToKT(const std::u16string& units) { return CKTString(units.c_str()); }

}  // namespace

// ---------------------------------------------------------------- construction

CSurfEditText::CSurfEditText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurfText(parent, id, rect0, rect1, kTypeCode) {
  Init(0, nullptr, 0);
}

CSurfEditText::CSurfEditText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                             const CKTString& text, int size, CEditTextOwner* owner)
    : CSurfText(parent, id, rect0, rect1, 6) {
  Init(1, owner, owner == nullptr ? 255 : 0);
  StoreUnits(ToUnits(text));
  m_focusText = m_text;
  m_configuredSize = size;
  m_sizePerLayout[0] = m_sizePerLayout[1] = size;
  m_state |= SurfState::kContentDirty;
}

void CSurfEditText::Init(int silent, CEditTextOwner* owner, int caretAlpha) {
  m_color = 0xFFFFFF;
  m_alignment = 0x11;
  m_fitMode = 3;
  m_silent = silent;
  m_pOwner = owner;
  m_lastTouchUp = GetTickCount();
  m_lastEdit = m_lastTouchUp;
  const CKTRect r0 = GetRect(0);
  const CKTRect r1 = GetRect(1);
  m_pCaretSurface = new CSurfRect(this, ClientSurfID(kCaretId), CKTRect(0, 0, 1, r0.height),
                                  CKTRect(0, 0, 1, r1.height), 0xFFFFFF, 1);
  m_pCaretSurface->SetAlphaDirect(caretAlpha);
  AddChild(m_pCaretSurface);
}

CSurfEditText::~CSurfEditText() {
  SetIBeam(0);
  if (g_pMainWnd != nullptr) g_pMainWnd->OnEditTextDeleted(this);
  delete m_pAtlas;
  for (CEditTextLine* line : m_lines) delete line;
  // The caret is a child: the tree deletes it.
}

void CSurfEditText::Detach() {
  if (g_pMainWnd != nullptr) g_pMainWnd->OnEditTextDeleted(this);
  CSurfText::Detach();
}

// ---------------------------------------------------------------- text helpers

std::u16string CSurfEditText::Units() const {
  return ToUnits(m_text);
}

std::u16string CSurfEditText::KeptUnits(std::u16string units) {
  // NUL would end the text early; the wire carries at most kMaxUnits units.
  units.erase(std::remove(units.begin(), units.end(), u'\0'), units.end());
  if (units.size() > static_cast<size_t>(kMaxUnits)) units.resize(kMaxUnits);
  return units;
}

void CSurfEditText::StoreUnits(const std::u16string& units) {
  m_text = ToKT(KeptUnits(units));
  m_text.MakeWide();
}

std::u16string CSurfEditText::Shown(int from, int to) const {
  const std::u16string units = Units();
  const int length = static_cast<int>(units.size());
  from = std::clamp(from, 0, length);
  to = std::clamp(to, from, length);
  std::u16string shown = units.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  if ((m_maskFlags & kMaskPassword) != 0) {
    for (int i = from; i < to; ++i) {
      const bool revealed = (m_maskFlags & kMaskReveal) != 0 && i == length - 1;
      if (!revealed) shown[static_cast<size_t>(i - from)] = kDot;
    }
  }
  return shown;
}

int CSurfEditText::Width(const std::u16string& shown, int layout) {
  if (shown.empty()) return 0;
  TextExtent extent;
  MeasureWithFallback(layout, ToKT(shown), &extent, 0);
  return extent.width;
}

int CSurfEditText::Layout() const {
  return g_pMainWnd != nullptr ? (g_pMainWnd->GetLayoutIndex() & 1) : 0;
}

void CSurfEditText::ClampIndexes() {
  const int length = m_text.GetLength();
  m_caret = std::clamp(m_caret, 0, length);
  m_anchor = std::clamp(m_anchor, 0, length);
  m_firstVisible = std::clamp(m_firstVisible, 0, length);
}

void CSurfEditText::SetText(const CKTString& text) {
  StoreUnits(ToUnits(text));
  ClampIndexes();
  SplitAfterEdit();
  m_state |= SurfState::kContentDirty;
  Invalidate();
  NotifyOwnerChanged();
}

void CSurfEditText::SetTextAndNotify(const CKTString& text) {
  StoreUnits(ToUnits(text));
  m_caret = m_anchor = m_text.GetLength();
  ClampIndexes();
  SplitAfterEdit();
  FitVisibleStart();
  UpdateCaret(Layout());
  m_state |= SurfState::kContentDirty;
  Invalidate();
  m_modified = 1;
  NotifyOwnerChanged();
  SendText();
}

void CSurfEditText::GetDisplayText(CKTString* out) {
  *out = ToKT(Shown(m_firstVisible, m_text.GetLength()));
}

void CSurfEditText::AdjustTextStyle(TextStyle* style) {
  // While edited the text must never be shortened with an ellipsis.
  if (m_focused != 0) style->previousTextureFlags |= 0x100;
}

void CSurfEditText::GetSelectedText(CKTString* out) {
  if (out == nullptr) return;
  const int from = std::min(m_caret, m_anchor);
  const int to = std::max(m_caret, m_anchor);
  const std::u16string units = Units();
  if (from >= to || from >= static_cast<int>(units.size())) {
    *out = CKTString();
    return;
  }
  *out = ToKT(units.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

void CSurfEditText::SetPassword(int on) {
  m_maskFlags = on != 0 ? (m_maskFlags | kMaskPassword) : 0;
  m_state |= SurfState::kContentDirty;
  Invalidate();
}

// ---------------------------------------------------------------- events

void CSurfEditText::SendEvent(int subCode) {
  if (m_silent != 0) return;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeSurfaceEvent, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(subCode);
  server->Send(&message);
}

void CSurfEditText::SendKey(int key, int modifiers) {
  if (m_silent != 0) return;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeSurfaceEvent, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(kSubCodeKey);
  message.WriteI32(key & 0xFF);
  message.WriteI32(modifiers);
  server->Send(&message);
}

void CSurfEditText::SendText() {
  if (m_pListener != nullptr) m_pListener->OnEditText(this, m_text);
  if (m_silent != 0) return;
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, kCodeSurfaceEvent, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(kSubCodeText);
  // Without a cipher the link's controller reads the plain string; never logged.
  const bool secure = (m_style & EditStyle::kEnciphered) != 0 &&
                      server->WriteSecureString(m_text, &message);
  if (!secure) message.WriteString(m_text);
  server->Send(&message);
}

void CSurfEditText::NotifyOwnerChanged() {
  if (m_pOwner != nullptr) m_pOwner->OnEditChanged(this);
}

// ---------------------------------------------------------------- focus

void CSurfEditText::TakeFocus(bool byTouch) {
  if (m_focused != 0) return;
  if (byTouch) {
    m_focusText = m_text;
  } else {
    GetDisplayText(&m_focusText);
  }
  m_focused = 1;
  if (g_pMainWnd != nullptr) {
    // On a PC the click placed the caret: the configurator keeps it and the press.
    if (!byTouch || GetProgramVariant() != ProgramVariant::kConfigurator) {
      m_anchor = 0;
      m_caret = m_text.GetLength();
      m_dragging = 0;
    }
    UpdateCaret(Layout());
    m_pCaretSurface->FadeTo(255, kFadeMs);
    g_pMainWnd->SetFocusEditText(this);
    SetTimer(kFocusTimerMs, 1, 0);
  }
  if (byTouch && m_pOwner != nullptr) m_pOwner->OnEditFocus(this);
  SendEvent(kSubCodeFocus);
  m_state |= SurfState::kContentDirty;
}

void CSurfEditText::SetFocus() { TakeFocus(false); }

void CSurfEditText::KillFocus() {
  if (m_focused == 0) return;
  if (m_pDelegate != nullptr && m_pDelegate->OnEditKillFocus(this) != 0) return;
  m_firstVisible = 0;
  m_maskFlags &= ~kMaskReveal;
  m_focused = 0;
  m_dragging = 0;
  m_pCaretSurface->FadeTo(0, kFadeMs);
  if (g_pMainWnd != nullptr) UpdateCaret(Layout());
  KillTimer(0);
  m_autoDirection = m_autoSpeed = 0;
  m_state |= SurfState::kContentDirty;
  Invalidate();
  SendEvent(kSubCodeBlur);
}

void CSurfEditText::SetEnabled(int enabled) {
  enabled = enabled != 0 ? 1 : 0;
  if (enabled == m_enabled) return;
  if (enabled == 0) KillFocus();
  m_enabled = enabled;
  FadeTo(enabled != 0 ? 255 : 128, kFadeMs);
}

void CSurfEditText::MoveCaret(int direction) {
  const int length = m_text.GetLength();
  if (m_caret == m_anchor) {
    if (direction == 0) m_caret = std::max(m_caret - 1, 0);
    if (direction == 1) m_caret = std::min(m_caret + 1, length);
  } else if (direction == 0) {
    m_caret = std::min(m_caret, m_anchor);
  } else if (direction == 1) {
    m_caret = std::max(m_caret, m_anchor);
  } else {
    m_caret = 0;
  }
  m_anchor = m_caret;
  UpdateCaret(Layout());
  if (g_pMainWnd != nullptr) g_pMainWnd->Invalidate();
}

// ---------------------------------------------------------------- caret and scroll

int CSurfEditText::CharX(int index, int layout) {
  layout &= 1;
  const std::u16string display = Shown(m_firstVisible, m_text.GetLength());
  int x = 0;
  if (index > m_firstVisible) {
    const int count = std::min(index - m_firstVisible, static_cast<int>(display.size()));
    x = Width(display.substr(0, static_cast<size_t>(count)), layout);
  }
  if ((m_alignment & 0x02) != 0) x += BoxWidth(layout) / 2 - Width(display, layout) / 2;
  return x;
}

void CSurfEditText::UpdateCaret(int layout) {
  layout &= 1;
  const int lineHeight = LineHeight();
  if (IsMultiLine()) {
    int x = 0;
    int y = 0;
    CaretPosition(m_caret, &x, &y);
    m_pCaretSurface->SetRect(layout, CKTRect(x, y, 1, lineHeight), 1);
    return;
  }
  if (IsGrid()) {
    GridMetrics m;
    GetGridMetrics(&m, layout);
    const CKTRect at =
        m.cellsPerRow > 0
            ? CKTRect((m_caret % m.cellsPerRow) * m.cellWidth,
                      (m_caret / m.cellsPerRow) * lineHeight, 1, lineHeight)
            : CKTRect(0, 0, 1, lineHeight);
    m_pCaretSurface->SetRect(layout, at, 1);
    return;
  }
  m_pCaretSurface->SetRect(layout, CKTRect(CharX(m_caret, layout), 0, 1, GetRect(layout).height),
                           1);
}

void CSurfEditText::FitVisibleStart() {
  if (!IsSingleLine()) return;
  const int layout = Layout();
  const int c = std::min(m_caret, m_text.GetLength());
  const int limit = BoxWidth(layout) - 1;
  int start = c;
  for (int s = c - 1; s >= 0; --s) {
    if (Width(Shown(s, c), layout) > limit) break;
    start = s;
  }
  if (start != m_firstVisible) {
    m_firstVisible = start;
    m_state |= SurfState::kContentDirty;
  }
}

int CSurfEditText::LastFittingIndex() {
  const int layout = Layout();
  const int length = m_text.GetLength();
  const int box = BoxWidth(layout);
  for (int k = 1; m_firstVisible + k <= length; ++k) {
    if (Width(Shown(m_firstVisible, m_firstVisible + k), layout) >= box) {
      return std::max(m_firstVisible + k - 2, 0);
    }
  }
  return length;
}

int CSurfEditText::CharIndexAtPoint(int x, int y, int layout) {
  layout &= 1;
  CKTLock lock(&m_lock);
  const int shownLength = std::max(m_text.GetLength() - m_firstVisible, 0);
  if (IsMultiLine()) return std::clamp(IndexAtLinePoint(x, y), 0, shownLength);
  if (IsGrid()) {
    GridMetrics m;
    GetGridMetrics(&m, layout);
    const int lineHeight = LineHeight();
    // No atlas yet, or cells of no width: everything maps to the start.
    if (m.cellsPerRow <= 0 || m.cellWidth <= 0 || lineHeight <= 0) return 0;
    const int64_t index = int64_t{y / lineHeight} * m.cellsPerRow +
                          (int64_t{x} + m.cellWidth / 2) / m.cellWidth;
    return static_cast<int>(std::clamp<int64_t>(index, 0, shownLength));
  }
  const std::u16string display = Shown(m_firstVisible, m_text.GetLength());
  // Every prefix's width from one pass: measured one by one, a click in a full field took
  // the square of its length.
  std::vector<int32_t> prefixWidths;
  MeasurePrefixesWithFallback(layout, display, &prefixWidths);
  const int offset =
      (m_alignment & 0x02) != 0 ? BoxWidth(layout) / 2 - prefixWidths.back() / 2 : 0;
  int best = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t count = 0; count <= display.size(); ++count) {
    const int64_t edge = int64_t{prefixWidths[count]} + offset;
    const int64_t distance = edge > x ? edge - x : x - edge;
    // The shorter prefix wins a tie: only a strictly nearer one replaces it.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(count);
    }
  }
  return std::min(best + m_firstVisible, m_text.GetLength());
}

int CSurfEditText::AutoScrollSpeed(int distance) {
  if (distance >= 100) return 3;
  if (distance >= 50) return 2;
  return 1;
}

void CSurfEditText::SetAutoScroll(int direction, int speed) {
  if (direction == m_autoDirection && speed == m_autoSpeed) return;
  const int layout = Layout();
  if (direction == 1) {
    const int last = LastFittingIndex();
    if (m_caret < last) {
      m_caret = last;
      UpdateCaret(layout);
      Invalidate();
    }
  } else if (direction == 2) {
    if (m_caret > m_firstVisible) {
      m_caret = m_firstVisible;
      UpdateCaret(layout);
      Invalidate();
    }
  } else if (m_focused == 0) {
    KillTimer(0);
  }
  m_autoDirection = direction;
  m_autoSpeed = speed;
}

// ---------------------------------------------------------------- keys

void CSurfEditText::OnKeyDown(int key, int modifiers) {
  if (FilterKeyDown(key) != 0) return;
  if (m_pDelegate != nullptr && m_pDelegate->OnEditKey(this, key) != 0) return;
  const bool multiLine = IsMultiLine();
  const bool extend = (modifiers & 1) != 0 && IsSingleLine();
  const int length = m_text.GetLength();
  const int layout = Layout();
  ClampIndexes();
  switch (key) {
    case kVkLeft:
      if (!extend && m_caret != m_anchor) m_caret = m_anchor = std::min(m_caret, m_anchor);
      m_caret = std::max(m_caret - 1, 0);
      if (!extend) m_anchor = m_caret;
      if (m_caret < m_firstVisible) {
        m_firstVisible = m_caret;
        m_state |= SurfState::kContentDirty;
      }
      if (multiLine) MoveCaretLines(0);
      UpdateCaret(layout);
      Invalidate();
      return;
    case kVkRight:
      if (!extend && m_caret != m_anchor) m_caret = m_anchor = std::max(m_caret, m_anchor);
      m_caret = std::min(m_caret + 1, length);
      if (!extend) m_anchor = m_caret;
      if (IsSingleLine()) {
        while (m_firstVisible < length &&
               Width(Shown(m_firstVisible, m_caret), layout) > BoxWidth(layout) - 1) {
          ++m_firstVisible;
          m_state |= SurfState::kContentDirty;
        }
      }
      if (multiLine) MoveCaretLines(0);
      UpdateCaret(layout);
      Invalidate();
      return;
    case kVkUp:
    case kVkDown:
      // Lines move only in the multi-line layout.
      if (multiLine) MoveCaretLines(key == kVkUp ? -1 : 1);
      return;
    case kVkPeriod:
    case kVkDecimal:
      if (m_inputMode == 1) {
        m_decimalKey = 1;
        return;
      }
      break;
    case kVkDelete:
      if (IsReadOnly()) return;
      if (m_caret != m_anchor) {
        OnChar(kVkDelete, 0);
        return;
      }
      if (m_caret < length) {
        std::u16string units = Units();
        units.erase(static_cast<size_t>(m_caret), 1);
        StoreUnits(units);
        ClampIndexes();
        m_state |= SurfState::kContentDirty;
        SplitAfterEdit();
      }
      m_modified = 1;
      NotifyOwnerChanged();
      SendText();
      UpdateCaret(layout);
      Invalidate();
      return;
    case kVkHome:
    case kVkEnd:
      m_caret = key == kVkHome ? 0 : length;
      if (!extend) m_anchor = m_caret;
      if (key == kVkHome && m_firstVisible != 0) {
        m_firstVisible = 0;
        m_state |= SurfState::kContentDirty;
      }
      FitVisibleStart();
      UpdateCaret(layout);
      Invalidate();
      return;
    case kVkEnter:
      if (multiLine) return;
      break;
    default:
      break;
  }
  SendKey(key, modifiers);
}

void CSurfEditText::OnChar(int character, int modifiers) {
  if (FilterChar(character) != 0) return;
  if (m_pDelegate != nullptr && m_pDelegate->OnEditChar(this, character) != 0) return;
  if (character == 27 || IsReadOnly()) return;
  const bool multiLine = IsMultiLine();
  // Step 2: Tab moves focus along the chain.
  if (character == 9 && !multiLine) {
    if ((modifiers & 1) != 0 && m_pPreviousField != nullptr) {
      KillFocus();
      m_pPreviousField->SetFocus();
    } else if ((modifiers & 1) == 0 && m_pNextField != nullptr &&
               m_pNextField->IsEnabled() != 0) {
      KillFocus();
      m_pNextField->SetFocus();
    } else {
      SendKey(9, modifiers);
    }
    return;
  }
  // Step 3: input modes.
  if (m_inputMode == 1) {
    const bool accepted = (character >= '0' && character <= '9') || character == '+' ||
                          character == '-' || character == 8;
    if (character == '.') {
      if (m_decimalKey != 0) {
        m_decimalKey = 0;
        SendKey('.', modifiers);
        return;
      }
    } else if (!accepted) {
      SendKey(character, modifiers);
      return;
    }
  } else if (m_inputMode == 3) {
    if (!IsHexDigit(character) && character != 8 && character != '.') {
      SendKey(character, modifiers);
      return;
    }
  }
  // Step 4.
  if (character == 9 || character == 13 || character == 16) {
    if (character == 13 && multiLine) {
      character = 10;
    } else {
      return;
    }
  }
  const int layout = Layout();
  ClampIndexes();
  std::u16string units = Units();
  // A character refused in step 7 leaves the selection it would have replaced.
  const CKTString textBefore = m_text;
  const int savedCaret = m_caret, savedAnchor = m_anchor, savedFirst = m_firstVisible;
  const auto refuse = [&]() {
    m_text = textBefore;
    m_caret = savedCaret;
    m_anchor = savedAnchor;
    m_firstVisible = savedFirst;
  };
  // Step 5: a selection goes first.
  if (m_caret != m_anchor) {
    const int from = std::min(m_caret, m_anchor);
    const int to = std::max(m_caret, m_anchor);
    units.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
    StoreUnits(units);
    m_caret = m_anchor = from;
    if (m_firstVisible > from) m_firstVisible = from;
    if (character == 8 || character == kVkDelete) {
      SplitAfterEdit();
      m_state |= SurfState::kContentDirty;
      m_modified = 1;
      NotifyOwnerChanged();
      UpdateCaret(layout);
      Invalidate();
      SendText();
      return;
    }
  }
  const std::u16string before = units;
  const int caretBefore = m_caret;
  const bool backspace = character == 8;
  if (backspace) {
    // Step 6.
    if (m_caret == 0) {
      m_state |= SurfState::kContentDirty;
      UpdateCaret(layout);
      Invalidate();
      SendText();
      return;
    }
    const int at = std::min(m_caret, static_cast<int>(units.size())) - 1;
    units.erase(static_cast<size_t>(at), 1);
    m_caret = at;
  } else {
    // Step 7.
    if (IsGrid()) {
      // Digits and spaces only, while cells are left; no atlas yet means no cells.
      GridMetrics m;
      GetGridMetrics(&m, layout);
      if ((HexDigitValue(character) == 255 && character != ' ') ||
          static_cast<int64_t>(units.size()) >= int64_t{m.cellsPerRow} * m.rows) {
        refuse();
        return;
      }
    }
    // Lone or unpaired surrogates and values beyond UTF-16 are not text.
    if ((character < 32 && character != 10 && character != 9) || character > 0xFFFF ||
        character < 0 || units.size() >= static_cast<size_t>(kMaxUnits)) {
      refuse();
      return;
    }
    if (IsSingleLine()) {
      const int length = static_cast<int>(units.size());
      while (Width(Shown(m_firstVisible, length), layout) > BoxWidth(layout) - 1 &&
             m_firstVisible < length && m_firstVisible < std::min(m_caret, m_anchor)) {
        ++m_firstVisible;
      }
    }
    units.insert(static_cast<size_t>(m_caret), 1, static_cast<char16_t>(character));
    ++m_caret;
  }
  StoreUnits(units);
  // Step 8.
  ApplyRange(before, caretBefore);
  // Step 9.
  NotifyOwnerChanged();
  m_lastEdit = GetTickCount();
  m_maskFlags |= kMaskReveal;
  m_anchor = m_caret;
  m_state |= SurfState::kContentDirty;
  SplitAfterEdit();
  if (backspace && IsSingleLine()) {
    const int length = m_text.GetLength();
    while (m_firstVisible > 0 &&
           Width(Shown(m_firstVisible, length), layout) < BoxWidth(layout) - 1) {
      --m_firstVisible;
    }
  }
  ClampIndexes();
  UpdateCaret(layout);
  Invalidate();
  m_modified = 1;
  SendText();
}

void CSurfEditText::ApplyRange(const std::u16string& before, int caretBefore) {
  if (m_minimum >= m_maximum) return;
  const std::u16string units = Units();
  bool restore = false;
  if (m_inputMode == 1) {
    const int64_t value = ParseDecimal(units);
    const int length = static_cast<int>(units.size());
    restore = (length >= DecimalLength(m_minimum) && value < m_minimum) ||
              (length >= DecimalLength(m_maximum) && value > m_maximum);
  } else if (m_inputMode == 3) {
    std::string narrow;
    for (char16_t c : units) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    const int64_t value = static_cast<int32_t>(HexToInt(narrow.c_str(), static_cast<int>(narrow.size())));
    restore = value < m_minimum || value > m_maximum;
  }
  if (restore) {
    StoreUnits(before);
    m_caret = caretBefore;
  }
}

// ---------------------------------------------------------------- clipboard

void CSurfEditText::OnClipboardCommand(int command) {
  const int layout = Layout();
  ClampIndexes();
  if (command == 1) {
    m_anchor = 0;
    m_caret = m_text.GetLength();
    m_state |= SurfState::kContentDirty;
    UpdateCaret(layout);
    m_modified = 1;
    return;
  }
  const EditPlatformHooks& hooks = GetEditPlatformHooks();
  if (command == 3) {
    // A password never leaves the field.
    if ((m_maskFlags & kMaskPassword) != 0) {
      LogInfo("edit %d: copy refused in a password field", m_id);
      return;
    }
    CKTString selected;
    GetSelectedText(&selected);
    if (hooks.setClipboardText == nullptr || selected.IsEmpty()) return;
    if (!hooks.setClipboardText(ToUnits(selected))) {
      LogInfo("edit %d: the clipboard did not take the text", m_id);
    }
    return;
  }
  if (command != 4 || IsReadOnly()) return;
  std::u16string pasted;
  if (hooks.getClipboardText == nullptr || !hooks.getClipboardText(&pasted)) return;
  if (m_inputMode >= 1 && m_inputMode <= 3) {
    // Filters and range apply to each character; a huge paste stops at the field's limit.
    size_t fed = 0;
    for (char16_t c : pasted) {
      if (fed++ > static_cast<size_t>(kMaxUnits)) break;
      OnChar(c, 0);
    }
    return;
  }
  std::u16string units = Units();
  const int from = std::min(m_caret, m_anchor);
  const int to = std::max(m_caret, m_anchor);
  units.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
  const size_t room = units.size() < static_cast<size_t>(kMaxUnits)
                          ? static_cast<size_t>(kMaxUnits) - units.size()
                          : 0;
  if (pasted.size() > room) {
    LogInfo("edit %d: paste of %d characters cut to %d", m_id, static_cast<int>(pasted.size()),
            static_cast<int>(room));
    pasted.resize(room);
    // Never cut a surrogate pair in two.
    if (!pasted.empty() && pasted.back() >= 0xD800 && pasted.back() <= 0xDBFF) pasted.pop_back();
  }
  pasted.erase(std::remove(pasted.begin(), pasted.end(), u'\0'), pasted.end());
  units.insert(static_cast<size_t>(from), pasted);
  StoreUnits(units);
  m_caret = m_anchor = from + static_cast<int>(pasted.size());
  ClampIndexes();
  SplitAfterEdit();
  FitVisibleStart();
  m_state |= SurfState::kContentDirty;
  UpdateCaret(layout);
  Invalidate();
  m_modified = 1;
  NotifyOwnerChanged();
  SendText();
}

// ---------------------------------------------------------------- touch

int CSurfEditText::HitTest(int layout, int x, int y, CClipStack* clip) {
  if (IsTouchable(layout) == 0 || m_enabled == 0 || m_alpha < 1) return 0;
  const CKTRect screen = GetScreenRect(layout, 0);
  CKTRect area(0, 0, screen.width, screen.height);
  if (clip != nullptr) {
    const CKTRect c = clip->GetClip().Intersect(screen);
    area = CKTRect(c.x - screen.x, c.y - screen.y, c.width, c.height);
  }
  if (!area.Contains(x, y)) return 0;
  return (m_style & (SurfStyle::kHitTestTwo | EditStyle::kHexGrid)) != 0 ? 2 : 1;
}

int CSurfEditText::OnTouchDown(int layout, int x, int y, int /*keyFlags*/, CClipStack* /*clip*/) {
  const CKTRect r = GetRect(layout & 1);
  if (m_enabled == 0 || IsTouchable(layout) == 0 || x < 0 || y < 0 || x >= r.width ||
      y >= r.height) {
    return 2;
  }
  ClampIndexes();
  m_caret = m_anchor = CharIndexAtPoint(x, y, layout);
  m_dragging = 1;
  if (m_focused == 0) TakeFocus(true);
  UpdateCaret(layout);
  Invalidate();
  return 1;
}

void CSurfEditText::SetIBeam(int on) {
  if (on == m_ibeamShown) return;
  m_ibeamShown = on;
  const EditPlatformHooks& hooks = GetEditPlatformHooks();
  if (hooks.setTextCursor != nullptr) hooks.setTextCursor(on);
}

int CSurfEditText::OnTouchMove(int layout, int x, int y, int /*keyFlags*/) {
  const CKTRect r = GetRect(layout & 1);
  const bool inside = x >= 0 && y >= 0 && x < r.width && y < r.height;
  if (m_dragging != 0) {
    if (IsSingleLine() && Width(Shown(0, m_text.GetLength()), layout) > r.width) {
      if (x >= r.width) {
        SetAutoScroll(1, AutoScrollSpeed(x - r.width));
        return 1;
      }
      if (x < 0) {
        SetAutoScroll(2, AutoScrollSpeed(-x));
        return 1;
      }
      SetAutoScroll(0, 0);
    }
    const int index = CharIndexAtPoint(std::clamp(x, 0, r.width), y, layout);
    if (index != m_caret) {
      m_caret = index;
      UpdateCaret(layout);
      Invalidate();
    }
    return 1;
  }
  if (inside && m_ibeamShown == 0) {
    SetIBeam(1);
    return 1;
  }
  if (!inside && m_ibeamShown != 0) {
    SetIBeam(0);
    return 1;
  }
  return 2;
}

int CSurfEditText::OnTouchUp(int layout, int x, int y, int /*keyFlags*/) {
  SetAutoScroll(0, 0);
  if (IsTouchable(layout) == 0 || m_enabled == 0 || m_focused == 0) return 2;
  if (GetProgramVariant() == ProgramVariant::kConfigurator) return OnTouchUpConfigurator(layout, x, y);
  const uint32_t now = GetTickCount();
  const uint32_t since = now - m_lastTouchUp;
  m_lastTouchUp = now;
  const CKTRect r = GetRect(layout & 1);
  const bool inside = x >= 0 && y >= 0 && x < r.width && y < r.height;
  if (inside && m_dragging != 0) {
    m_dragging = 0;
    if (since <= kDoubleTapMs) {
      m_anchor = 0;
      m_caret = m_text.GetLength();
    } else {
      m_caret = CharIndexAtPoint(x, y, layout);
    }
    UpdateCaret(layout);
    Invalidate();
    return 1;
  }
  m_dragging = 0;
  return 2;
}

// ---------------------------------------------------------------- timer

void CSurfEditText::OnTimer() {
  const int layout = Layout();
  if (m_autoDirection != 0) {
    ++m_autoTicks;
    const int every = m_autoSpeed >= 3 ? 1 : m_autoSpeed == 2 ? 2 : 3;
    if (m_autoTicks % every == 0) {
      const int length = m_text.GetLength();
      if (m_autoDirection == 1) {
        if (LastFittingIndex() < length) {
          ++m_firstVisible;
          m_caret = LastFittingIndex();
          m_state |= SurfState::kContentDirty;
          UpdateCaret(layout);
        } else {
          SetAutoScroll(0, 0);
        }
      } else if (m_firstVisible > 0) {
        --m_firstVisible;
        m_caret = m_firstVisible;
        m_state |= SurfState::kContentDirty;
        UpdateCaret(layout);
      } else {
        SetAutoScroll(0, 0);
      }
    }
  }
  if (++m_blinkTicks % 5 == 0) {
    m_blinkPhase = (m_blinkPhase + 1) % 4;
    m_pCaretSurface->SetAlphaDirect(m_blinkPhase == 3 ? 0 : 255);
    const CKTRect caret = m_pCaretSurface->GetRect(layout);
    if (caret.width <= 0 || caret.height <= 0) UpdateCaret(layout);
  }
  if ((m_maskFlags & kMaskReveal) != 0 && GetTickCount() - m_lastEdit >= kRevealMs) {
    m_maskFlags &= ~kMaskReveal;
    m_state |= SurfState::kContentDirty;
  }
  Invalidate();
}

// ---------------------------------------------------------------- drawing

void CSurfEditText::DrawSelection(int alpha, const Matrix4 matrix, CRenderPass* pass) {
  if (m_focused == 0 || m_caret == m_anchor || ShaderFill() == nullptr) return;
  const int layout = pass->layout & 1;
  const int from = std::max(CharX(std::min(m_caret, m_anchor), layout), 0);
  const int to = std::min(CharX(std::max(m_caret, m_anchor), layout), BoxWidth(layout));
  if (to <= from) return;
  ComputeLayoutMatrixAt(matrix, pass, from, 0);
  ShaderFill()->DrawRect(pass, m_renderMatrix, alpha, to - from, GetRect(layout).height,
                         kSelectionColor, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void CSurfEditText::Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  // Touches measure the text under the same lock.
  CKTLock lock(&m_lock);
  if (IsMultiLine()) {
    DrawLines(alpha, clip, matrix, pass);
  } else if (IsGrid()) {
    DrawGrid(alpha, matrix, pass);
  } else {
    DrawSelection(alpha, matrix, pass);
    CSurfText::Draw(alpha, clip, matrix, pass);
  }
}

// ---------------------------------------------------------------- controller

void CSurfEditText::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  int32_t mode = msg->ReadI32();
  if (msg->HasError()) {
    LogError("edit %d: configuration ends early", m_id);
    return;
  }
  CKTString text;
  const bool textRead = msg->ReadString(text, ConnectionCipher());
  const uint32_t color = msg->ReadColor24();
  const int32_t size = msg->ReadI32();
  const int alignment = msg->ReadU8();
  const int fitMode = msg->ReadU8();
  const int lineLimit = msg->ReadU8();
  const bool bodyOk = textRead && !msg->HasError();
  if (mode < 0 || mode > 3) {
    LogError("edit %d: input mode %d unknown, free text used", m_id, mode);
    mode = 0;
  }
  m_inputMode = mode;
  if (!bodyOk) {
    // Reading stops: nothing from the missing fields is taken.
    LogError("edit %d: configuration ends early", m_id);
    return;
  }
  if (mode == 1 || mode == 3) {
    const int32_t minimum = msg->ReadI32();
    const int32_t maximum = msg->ReadI32();
    if (msg->HasError()) {
      LogError("edit %d: range missing", m_id);
    } else {
      m_minimum = minimum;
      m_maximum = maximum;
    }
  }
  // A narrow text past half the build limit cannot be widened in place: copy its units.
  std::u16string units = ToUnits(text);
  if (IsMultiLine()) {
    units.erase(std::remove(units.begin(), units.end(), u'\r'), units.end());
  }
  units = KeptUnits(std::move(units));
  const bool textChanged = units != ToUnits(m_text);
  if (textChanged) m_naturalWidth = 0;
  const bool changed = textChanged || color != m_color || size != m_configuredSize ||
                       fitMode != m_fitMode || lineLimit != m_lineLimit;
  if (!changed) return;
  StoreUnits(units);
  m_color = color;
  m_configuredSize = size;
  m_sizePerLayout[0] = m_sizePerLayout[1] = size;
  m_alignment = alignment;
  m_fitMode = fitMode;
  m_lineLimit = lineLimit;
  // Caret, selection and scroll stay, within the new text.
  ClampIndexes();
  m_state |= SurfState::kContentDirty;
  if (IsMultiLine() && (m_state & SurfState::kRendered) != 0) {
    const int width = BoxWidth(Layout());
    SplitLines(width);
    m_splitWidth = width;
  } else {
    // Lines of the text before would outlive it (a field made single-line, or not drawn
    // yet): the next multi-line draw splits the new text.
    for (CEditTextLine* line : m_lines) delete line;
    m_lines.clear();
    m_firstLine = 0;
    m_splitWidth = -1;
  }
  if ((m_state & SurfState::kRendered) != 0) Invalidate();
}

void CSurfEditText::SetProperty(int code, int value, int durationMs) {
  if (code == static_cast<int>(EditStyle::kReadOnly)) {
    if (value != 0) {
      m_style |= EditStyle::kReadOnly;
    } else {
      m_style &= ~EditStyle::kReadOnly;
    }
    return;
  }
  CSurfText::SetProperty(code, value, durationMs);
}

void CSurfEditText::OnCommand(CKTMSG* msg) {
  const int32_t command = msg->ReadI32();
  if (msg->HasError() || g_pMainWnd == nullptr) return;
  if (command == kCommandFocus && m_focused == 0) g_pMainWnd->PostFocusEditText(this);
  if (command == kCommandBlur && m_focused != 0) g_pMainWnd->PostBlurEditText(this);
}

void RegisterEditTextSurfClass() {
  RegisterSurfClass(CSurfEditText::kTypeCode, MakeEditText);
  EditTextBinding binding;
  binding.keyHandler = KeyHandlerOfEdit;
  binding.surface = SurfaceOfEdit;
  SetEditTextBinding(binding);
}

void CSurfEditText::SetTextColors(uint32_t textColor, uint32_t caretColor) {
  m_color = textColor;
  m_pCaretSurface->SetColor(0, caretColor);
  m_pCaretSurface->SetColor(1, caretColor);
  m_state |= SurfState::kContentDirty;
}
