/*
 * Keeps one window's lines in a ring and draws them, newest at the bottom, with a scroll thumb and
 * two buttons. AppendLine writes at the head and marks the view unpainted; Paint copies the
 * visible lines under m_lock and draws them after releasing it. OnMouse turns presses and drags
 * into a clear, a copy or a new scroll offset, which the next Paint reads. The lines lie from the
 * slot after m_tail up to m_head, so equal ends mean an empty ring.
 */
#include "trace_session.h"

#include <algorithm>
#include <cstring>

#include "clipboard.h"
#include "desktopapp.h"
#include "dibdc.h"
#include "ktreport.h"
#include "ktstring_units.h"
#include "plain_window.h"
#include "system_text.h"
#include "window_events.h"

namespace {

constexpr int kClearPictureId = 116;
constexpr int kCopyPictureId = 119;
constexpr int kMonospaceFace = 1;

// The right and bottom edges are outside: in a client 800 wide the clear button starts at 735 and
// takes x from 735 to 760.
bool InSquare(int x, int y, int left, int top, int side) {
  return x >= left && x < left + side && y >= top && y < top + side;
}

// The button pictures come from the program's resources; a build without them draws the
// same two marks (a cross, two sheets) so the buttons stay visible and usable.
std::unique_ptr<CKTDibDC> ButtonPicture(int resourceId) {
  std::unique_ptr<CKTDibDC> picture(
      LoadResourcePicture(resourceId, CTraceSession::kPictureSide, CTraceSession::kPictureSide));
  if (picture && picture->GetPixels() != nullptr) return picture;
  const int side = CTraceSession::kPictureSide;
  picture = std::make_unique<CKTDibDC>(side, side);
  // Paint skips a button without a picture and asks for it again at the next paint.
  if (picture->GetPixels() == nullptr) return nullptr;
  picture->FillRect(0xFF202020u, 0, 0, side, side);
  const uint32_t mark = 0xFFC0C0C0u;
  uint32_t* pixels = picture->GetPixels();
  const int pitch = picture->GetRowPitch();
  if (resourceId == kClearPictureId) {
    // Two diagonals with a margin of 4: for side 22, i runs from 4 to 17, at columns i and 21 - i.
    for (int i = 4; i < side - 4; ++i) {
      pixels[i * pitch + i] = mark;
      pixels[i * pitch + side - 1 - i] = mark;
    }
  } else {
    // The dark fill is one pixel smaller on each side and leaves an outline; the solid second
    // sheet then covers its lower right part.
    picture->FillRect(mark, 4, 3, 10, 12);
    picture->FillRect(0xFF202020u, 5, 4, 8, 10);
    picture->FillRect(mark, 8, 7, 10, 12);
  }
  return picture;
}

// Green coverage over the black ground.
void DrawText(CKTDibDC* target, platform::SystemTextRasterizer& text, const char* line, int x,
              int top, int right, int rectHeight) {
  const size_t length = std::strlen(line);
  if (length == 0) return;
  std::u16string wide(length, u'\0');
  // Goes through unsigned char, since a signed char of 0x80 or more would widen to 0xFF80 and up.
  for (size_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(line[i]);
  const int rows = text.LineHeight();
  const int width = std::max(0, right - x);
  if (rows < 1 || width < 1) return;
  // As wide as the space from x to the right edge, so a long line is cut there.
  std::vector<uint8_t> coverage(static_cast<size_t>(rows) * width, 0);
  text.DrawLine(wide.data(), static_cast<int>(wide.size()), coverage.data(), width, width, rows, 0,
                0);
  // Centres the face's line in the text rectangle; a line of 16 rows in a height of 12 starts 2
  // pixels above top.
  const int y0 = top + (rectHeight - rows) / 2;
  uint32_t* pixels = target->GetPixels();
  const int pitch = target->GetRowPitch();
  for (int row = 0; row < rows; ++row) {
    const int ty = y0 + row;
    if (ty < 0 || ty >= target->GetHeight()) continue;
    for (int col = 0; col < width; ++col) {
      const int tx = x + col;
      if (tx < 0 || tx >= target->GetWidth()) continue;
      const uint32_t a = coverage[static_cast<size_t>(row) * width + col];
      if (a == 0) continue;
      uint32_t& pixel = pixels[static_cast<int64_t>(ty) * pitch + tx];
      const uint32_t ground = (pixel >> 8) & 0xFF;
      // Blends towards full green, with 127 added to round: coverage 128 over black gives (255 *
      // 128 + 127) / 255 = 128. Red, blue and alpha keep their values.
      const uint32_t green = (255 * a + ground * (255 - a) + 127) / 255;
      pixel = (pixel & 0xFFFF00FFu) | (green << 8);
    }
  }
}

}  // namespace

CTraceSession::CTraceSession(int id, const CKTString& title)
    : m_id(id), m_lines(new char[static_cast<size_t>(kSlots) * kSlotBytes]()) {
  // EncodeUTF8 works on a local copy because the caller's title is const.
  CKTString copy(title);
  copy.EncodeUTF8();
  m_title = copy.GetNarrow();
}

// Defined here because the header only forward-declares the picture, text and window types, and
// deleting them needs the full types.
CTraceSession::~CTraceSession() = default;

void CTraceSession::AppendLine(const CKTString& text) {
  // Converted before the lock is taken, to keep the locked part short.
  const std::u16string units = ToUnits(text);
  const int length = std::min(static_cast<int>(units.size()), kMaxLineChars);
  CKTLock hold(&m_lock);
  int next = m_head + 1;
  if (next == kSlots) next = 0;
  // The head may not meet the tail, as that would read as empty, so a full ring gives up its
  // oldest line. With head 511 and tail 0, next wraps to 0 and the tail moves to 1, which leaves 0
  // - 1 + 512 = 511 lines.
  if (next == m_tail) m_tail = m_tail + 1 == kSlots ? 0 : m_tail + 1;
  char* slot = &m_lines[static_cast<size_t>(next) * kSlotBytes];
  // Removes the slot's former line and, as at most 255 characters follow, leaves the zero that
  // ends the new one.
  std::memset(slot, 0, kSlotBytes);
  for (int i = 0; i < length; ++i) {
    // 8-bit text: a character beyond Latin-1 cannot be kept.
    slot[i] = units[i] <= 0xFF ? static_cast<char>(units[i]) : '?';
  }
  m_head = next;
  m_painted = false;
}

// The caller holds m_lock. After a wrap the difference is negative: head 3 and tail 500 give 3 -
// 500 + 512 = 15.
int CTraceSession::LineCountLocked() const {
  return m_head >= m_tail ? m_head - m_tail : m_head - m_tail + kSlots;
}

int CTraceSession::GetLineCount() {
  CKTLock hold(&m_lock);
  return LineCountLocked();
}

// Reads the flag without changing it; Paint sets it.
bool CTraceSession::NeedsRepaint() {
  CKTLock hold(&m_lock);
  return !m_painted;
}

// The thumb takes the share of the track that the view takes of the content: 40 lines are 600
// pixels, so a height of 420 gives track 396 and length 396 * 420 / 600 = 277. On false the
// outputs are left as they were.
bool CTraceSession::ThumbGeometry(int height, int* track, int* length) {
  const int content = GetLineCount() * kLineHeight;
  if (height >= content) return false;
  *track = height - kTrackMargin;
  *length = static_cast<int>(static_cast<int64_t>(*track) * height / content);
  return true;
}

void CTraceSession::Paint(CKTDibDC* target, int width, int height) {
  if (target == nullptr || target->GetPixels() == nullptr) return;
  target->FillRect(0xFF000000u, 0, 0, target->GetWidth(), target->GetHeight());
  // The lines the view shows are copied under the lock; drawing them takes the time.
  std::vector<std::string> shown;
  int count = 0;
  {
    CKTLock hold(&m_lock);
    // Set under the same lock as the copy, so a line appended afterwards clears it again and gets
    // its own paint.
    m_painted = true;
    count = LineCountLocked();
    // Offset 0 follows the newest line. Otherwise the bottom line is counted back from the anchor,
    // one slot per 15 pixels: anchor 2 and offset 45 give -1, which wraps to slot 511.
    int index = m_scrollOffset == 0 ? m_head : m_anchor - m_scrollOffset / kLineHeight;
    if (index < 0) index += kSlots;
    int y = height - kFirstLineFromBottom;
    for (int drawn = 0; index != m_tail && drawn < kSlots; ++drawn) {
      shown.emplace_back(&m_lines[static_cast<size_t>(index) * kSlotBytes]);
      if (y + kTextHeight < 0) break;
      y -= kLineHeight;
      index = index == 0 ? kSlots - 1 : index - 1;
    }
  }
  const int content = count * kLineHeight;
  if (height < content) {
    // Worked out from the count taken with the copied lines, so an append in between cannot make
    // the thumb disagree with them.
    const int track = height - kTrackMargin;
    const int length = static_cast<int>(static_cast<int64_t>(track) * height / content);
    target->FillRect(kThumbColour, width - kThumbLeftFromRight,
                     height - kThumbBottomGap - length - m_scrollOffset,
                     kThumbLeftFromRight - kThumbRightFromRight, length);
  }
  // The face is opened once a window: a paint per loop round would otherwise load it each.
  if (!m_text) {
    m_text = std::make_unique<platform::SystemTextRasterizer>();
    // The object is kept even when this fails, so the error is logged once per session and not at
    // each paint.
    if (!m_text->Select(kTextHeight, kMonospaceFace)) LogError("trace window: no monospace face");
  }
  if (m_text->IsReady()) {
    int y = height - kFirstLineFromBottom;
    for (const std::string& line : shown) {
      DrawText(target, *m_text, line.c_str(), kTextLeft, y, width, kTextHeight);
      y -= kLineHeight;
    }
  }
  if (!m_clearPicture) m_clearPicture = ButtonPicture(kClearPictureId);
  if (!m_copyPicture) m_copyPicture = ButtonPicture(kCopyPictureId);
  const int inset = (kButtonSquare - kPictureSide) / 2;
  if (m_clearPicture) {
    target->BitBlt(width - kClearFromRight + inset, kButtonTop + inset, m_clearPicture.get(), 0,
                   0, kPictureSide, kPictureSide, 0);
  }
  if (m_copyPicture) {
    target->BitBlt(width - kCopyFromRight + inset, kButtonTop + inset, m_copyPicture.get(), 0, 0,
                   kPictureSide, kPictureSide, 0);
  }
}

bool CTraceSession::OnMouse(uint32_t message, int x, int y, int width, int height) {
  namespace Mouse = platform::MouseMessage;
  // The coordinates stay signed: a thumb dragged above the window scrolls to the oldest
  // line instead of wrapping round to the newest.
  int track = 0;
  int length = 0;
  const bool thumb = ThumbGeometry(height, &track, &length);
  // With no lines the buttons do nothing either.
  if (GetLineCount() == 0) return false;
  if (message == Mouse::kMove) {
    if (!m_dragging) return false;
    // Moving up raises the offset: with track 396 and length 277 the limit is 119, and a drag from
    // y 300 to 250 adds 50. If all lines fit by now, both values are 0 and the offset returns to
    // 0.
    const int largest = std::max(0, track - length);
    m_scrollOffset = std::clamp(m_dragStartOffset + (m_dragStartY - y), 0, largest);
    return true;
  }
  const bool up = message == Mouse::kLeftUp || message == Mouse::kRightUp;
  const bool down = message == Mouse::kLeftDown || message == Mouse::kRightDown;
  if (!up && !down) return false;
  // Ends the drag before the buttons are tested, so letting go of the thumb over one does not
  // press it.
  if (up && m_dragging) {
    m_dragging = false;
    return false;
  }
  if (InSquare(x, y, width - kClearFromRight, kButtonTop, kButtonSquare)) {
    Clear();
    return true;
  }
  if (InSquare(x, y, width - kCopyFromRight, kButtonTop, kButtonSquare)) {
    CopyToClipboard();
    return false;
  }
  if (!thumb) return false;
  // Must match the rectangle Paint fills, or the thumb could not be grabbed where it is seen.
  // Height 420, length 277 and offset 0 put its top at 131.
  const int thumbTop = height - kThumbBottomGap - length - m_scrollOffset;
  if (x >= width - kThumbLeftFromRight && x <= width - kThumbRightFromRight && y >= thumbTop &&
      y <= thumbTop + length) {
    m_dragging = true;
    m_dragStartX = x;
    m_dragStartY = y;
    m_dragStartOffset = m_scrollOffset;
    // Fixes the lines in view while new ones arrive. A drag that starts from a scrolled view keeps
    // the earlier anchor, because its offset is counted from there.
    if (m_scrollOffset == 0) {
      CKTLock hold(&m_lock);
      m_anchor = m_head;
    }
  }
  return false;
}

// Equal ends empty the ring; the old bytes stay until AppendLine zeroes a slot for reuse.
void CTraceSession::Clear() {
  CKTLock hold(&m_lock);
  m_head = 0;
  m_tail = 0;
  // A view scrolled into lines that are gone would show stale slots.
  m_scrollOffset = 0;
  m_dragging = false;
  m_painted = false;
}

std::string CTraceSession::BuildCopyText() {
  std::u16string latin;
  {
    CKTLock hold(&m_lock);
    for (int index = m_tail; index != m_head;) {
      // Steps before reading, as the tail's own slot holds no line.
      index = index + 1 == kSlots ? 0 : index + 1;
      for (const char* c = &m_lines[static_cast<size_t>(index) * kSlotBytes]; *c != 0; ++c) {
        // Latin-1 bytes equal their UTF-16 units once widened without a sign.
        latin.push_back(static_cast<unsigned char>(*c));
      }
      latin += u"\r\n";
    }
  }
  return platform::Utf16ToUtf8(latin);
}

void CTraceSession::CopyToClipboard() {
  const std::string text = BuildCopyText();
  if (!platform::SetClipboardText(platform::Utf8ToUtf16(text))) {
    LogError("trace window %d: the clipboard did not take the lines", m_id);
  }
}

// The id is kept beside the window so events can be matched to the session; 0 stands for no
// window.
void CTraceSession::SetWindow(std::unique_ptr<platform::PlainWindow> window) {
  m_window = std::move(window);
  m_windowId = m_window ? m_window->GetId() : 0;
}
