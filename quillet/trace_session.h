#pragma once
// CTraceSession: one trace window's lines and view. The controller's thread appends lines
// into a ring of 512 slots of 256 bytes (the newest 511 lines, 8-bit text); the UI thread
// paints, scrolls, clears and copies them. The ring, its ends and the painted flag share
// one lock, so a paint sees whole lines and a clear never races an append.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ktlock.h"
#include "ktrect.h"
#include "ktstring.h"

class CKTDibDC;
namespace platform {
class PlainWindow;
class SystemTextRasterizer;
}

class CTraceSession {
 public:
  static constexpr int kSlots = 512;
  static constexpr int kSlotBytes = 256;
  static constexpr int kMaxLineChars = kSlotBytes - 1;
  static constexpr int kLineHeight = 15;
  static constexpr int kTextHeight = 12;
  static constexpr int kButtonSquare = 26;
  static constexpr int kPictureSide = 22;
  // Where the two buttons and the thumb lie, from the client's right and bottom edges.
  static constexpr int kClearFromRight = 65;
  static constexpr int kCopyFromRight = 103;
  static constexpr int kButtonTop = 12;
  static constexpr int kThumbLeftFromRight = 27;
  static constexpr int kThumbRightFromRight = 12;
  static constexpr int kThumbBottomGap = 12;
  static constexpr int kTrackMargin = 24;
  static constexpr int kFirstLineFromBottom = 27;
  static constexpr int kTextLeft = 12;
  static constexpr uint32_t kTextColour = 0xFF00FF00u;   // 0xAABBGGRR: green
  static constexpr uint32_t kThumbColour = 0xFF282828u;  // dark grey 40, 40, 40

  CTraceSession(int id, const CKTString& title);
  ~CTraceSession();
  CTraceSession(const CTraceSession&) = delete;
  CTraceSession& operator=(const CTraceSession&) = delete;

  int GetId() const { return m_id; }
  // The title as UTF-8, for the window.
  const std::string& GetTitle() const { return m_title; }

  // Any thread: the first 255 characters as 8-bit text (others become '?'), the oldest
  // line dropped when the ring is full; the window repaints at its next service round.
  void AppendLine(const CKTString& text);
  int GetLineCount();
  // True once, after lines arrived since the last paint (the painted flag is cleared).
  bool NeedsRepaint();

  // UI thread. The view onto a client area of `width` x `height` pixels (top-left 0, 0).
  void Paint(CKTDibDC* target, int width, int height);
  // A mouse message (Win32 number) at client x, y; true when the window must repaint.
  bool OnMouse(uint32_t message, int x, int y, int width, int height);
  // Oldest line first, each ended by CR LF, as UTF-8.
  std::string BuildCopyText();
  int GetScrollOffset() const { return m_scrollOffset; }
  bool IsDragging() const { return m_dragging; }
  // The thumb's track and length for a client height; false when all lines fit (no thumb).
  bool ThumbGeometry(int height, int* track, int* length);

  platform::PlainWindow* GetWindow() const { return m_window.get(); }
  void SetWindow(std::unique_ptr<platform::PlainWindow> window);
  uint32_t GetWindowId() const { return m_windowId; }

 private:
  int LineCountLocked() const;
  void Clear();
  void CopyToClipboard();

  int m_id;
  std::string m_title;
  CKTCritical m_lock;  // the ring, head, tail and painted
  std::unique_ptr<char[]> m_lines;
  int m_head = 0;
  int m_tail = 0;
  bool m_painted = false;
  // The view: UI thread only.
  bool m_dragging = false;
  int m_dragStartX = 0;
  int m_dragStartY = 0;
  int m_scrollOffset = 0;
  int m_dragStartOffset = 0;
  int m_anchor = 0;
  std::unique_ptr<CKTDibDC> m_clearPicture;
  std::unique_ptr<CKTDibDC> m_copyPicture;
  std::unique_ptr<platform::SystemTextRasterizer> m_text;
  std::unique_ptr<platform::PlainWindow> m_window;
  uint32_t m_windowId = 0;
};
