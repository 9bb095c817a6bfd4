/*
 * Scrolls a surface's content for two layouts, each with its own offset, target and content size.
 * Offsets are zero at the start of the content and grow negative towards view minus content.
 * Configuration, properties and commands either write an offset at once or start an animation.
 * ApplyAnimation takes each animated value back in, moves the bar thumb, linked areas and pinned
 * header, and decides whether the server gets a report. Reports are gated by m_reportArmed:
 * sending one disarms it, and a property from outside arms it again. The desk-top variant reuses
 * this with its own configuration layout.
 */
#include "surf_scroll.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dibdc32.h"
#include "gl_shape_vbo.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"
#include "surf_scroll_bar.h"

namespace {

constexpr int kCodeScrollEvent = 20202;
constexpr int kCodeScrollStopRow = 20214;
constexpr int kDeskTopCode = 61;
constexpr int kBarFadeMs = 250;
constexpr int kBarFadeDelayMs = 2;
constexpr int kBarIdleAlpha = 64;
constexpr int kBarShownAlpha = 255;
constexpr int kBarHideAfterMs = 500;
constexpr int kIntoViewMs = 250;
constexpr int kRangeBackMs = 250;
// Pixels per second squared. MoveToEdge also uses it as the plain number 7500 when it predicts the
// stopping point, so the two must be changed together or the cursor and the content will come to
// rest in different places.
constexpr float kStopDeceleration = 7500.0f;

// Animation kinds of the scroll area.
constexpr int kKindOffsetX = 2;  // + layout
// The layout index is added, so 4 is layout 0 and 5 is layout 1. ApplyAnimation, SetProperty and
// ScrollIntoView spell the offset kinds 2 to 5 as plain numbers, so a new value here has to be
// carried over to them.
constexpr int kKindOffsetY = 4;  // + layout
constexpr int kKindBarsOpacity = 8;
constexpr int kKindBarAlpha = 19;
constexpr int kKindFadeTop0 = 35;  // 36 bottom 0, 37 top 1, 38 bottom 1
constexpr int kKindTopIndicator = 63;
constexpr int kKindBottomIndicator = 64;
constexpr int kKindCursorGlide = 18;

// One set of hooks shared by all scroll areas. MoveToEdge tests each pointer before calling it, so
// any hook may be left null.
ScrollCursorHooks g_cursorHooks;

int Clamp32(int64_t v) { return ClampToInt32(v); }

// Values are written as 32-bit integers in list order, so the order at the call site is the
// message layout. Without a server the report is logged and dropped rather than queued; callers
// have already updated m_reported and m_reportArmed by then or do so regardless.
void SendInts(int code, std::initializer_list<int> values) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogInfo("scroll report %d dropped: no controller session", code);
    return;
  }
  CKTMSG message(0, static_cast<uint16_t>(code), 0, 0);
  for (int v : values) message.WriteI32(v);
  server->Send(&message);
}

// Passes the type code on, because ReadConfig later uses it to decide which extra blocks the
// message contains.
CSurf* MakeScroll(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int code) {
  return new CSurfScroll(parent, id, r0, r1, code);
}

// The code argument is ignored, since the constructor supplies kDeskTopCode itself.
CSurf* MakeDeskTop(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int) {
  return new CSurfScrollDeskTop(parent, id, r0, r1);
}

}  // namespace

void SetScrollCursorHooks(const ScrollCursorHooks& hooks) { g_cursorHooks = hooks; }

// ---------------------------------------------------------------- lifecycle

CSurfScroll::CSurfScroll(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                         int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode), m_scrollType(typeCode),
      m_handOverTick(GetTickCount()) {
  ResetScrollBar(&m_vbar);
  ResetScrollBar(&m_hbar);
}

// The timer is killed first, and only if the state bit says one is running; code that starts or
// kills timer 0 therefore has to keep that bit in step.
CSurfScroll::~CSurfScroll() {
  if ((m_state & ScrollState::kTimerRunning) != 0) KillTimer(0);
  ReleaseBar(&m_vbar);
  ReleaseBar(&m_hbar);
  // The buffers' destructors queue their GL names for the UI thread.
  delete m_pEdgeFade;
}

// Overwrites the pointers without freeing what they refer to, so it suits only a bar that owns
// nothing yet, as in the constructor. Use ReleaseBar for a bar in use.
void CSurfScroll::ResetScrollBar(ScrollBar* bar) { *bar = ScrollBar(); }

// The picture is reference counted and shared with the graphic store, so it is released; the shape
// and the indicators belong to the bar alone and are deleted. Clearing the pointers lets a second
// call find nothing to free.
void CSurfScroll::ReleaseBar(ScrollBar* bar) {
  if (bar->image != nullptr) bar->image->Release();
  bar->image = nullptr;
  delete bar->thumbShape;
  delete bar->topIndicator;
  delete bar->bottomIndicator;
  bar->thumbShape = nullptr;
  bar->topIndicator = nullptr;
  bar->bottomIndicator = nullptr;
}

int CSurfScroll::CurrentLayout() const {
  return g_pMainWnd != nullptr ? Li(g_pMainWnd->GetLayoutIndex()) : 0;
}

// ---------------------------------------------------------------- configuration

void CSurfScroll::ReadScrollBar(ScrollBar* bar, CKTMSG* msg) {
  // Four words per bar, with several fields packed into bytes. A first word of 0x08020406 gives
  // width 8, margin 2, start inset 4 and end inset 6. The upper halves of the third and fourth
  // words are not used. Errors are not checked here; the caller tests the message once after
  // reading everything.
  const uint32_t word1 = msg->ReadU32();
  const uint32_t word2 = msg->ReadU32();
  const uint32_t word3 = msg->ReadU32();
  const uint32_t word4 = msg->ReadU32();
  bar->width = static_cast<int>(word1 >> 24);
  bar->margin = static_cast<int>((word1 >> 16) & 0xFF);
  bar->insetStart = static_cast<int>((word1 >> 8) & 0xFF);
  bar->insetEnd = static_cast<int>(word1 & 0xFF);
  bar->imageId = word2;
  bar->startCap = static_cast<int>((word3 >> 8) & 0xFF);
  bar->endCap = static_cast<int>(word3 & 0xFF);
  bar->reportStep = static_cast<int>(word4 & 0xFFFF);
}

namespace {

// Content sizes outside 0 .. 1,000,000 (a negative one, or one whose products would run
// past 32 bits in the thumb arithmetic) are brought into that range.
int ValidContent(int value, int id) {
  if (value < 0 || value > 1000000 * 2000) {
    LogError("scroll area %d: content size %d out of range", id, value);
    return std::clamp(value, 0, 1000000 * 2000);
  }
  return value;
}

}  // namespace

// Reads the whole message into locals, checks for an error, and only then commits, so a message
// that ends early leaves sizes, offsets and bar numbers as they were. The order of the reads is
// the message format: sizes, both bars, optional offsets, then the block for the type code.
void CSurfScroll::ReadConfig(CKTMSG* msg, int flagNibble) {
  int32_t sizes[4];
  for (int32_t& v : sizes) v = msg->ReadI32();
  // Visibility comes from the style bits and not from the message, which is why takeNumbers below
  // does not copy it.
  m_vbar.shown = m_style & ScrollStyle::kVerticalBar;
  m_hbar.shown = m_style & ScrollStyle::kHorizontalBar;
  ScrollBar vbar = m_vbar;
  ScrollBar hbar = m_hbar;
  ReadScrollBar(&vbar, msg);
  ReadScrollBar(&hbar, msg);
  int32_t offsets[4] = {0, 0, 0, 0};
  // Bit 1 of the nibble says that the message carries start offsets. Without it the current scroll
  // position survives a new configuration.
  const bool withOffsets = (flagNibble & 2) != 0;
  if (withOffsets) {
    for (int32_t& v : offsets) v = msg->ReadI32();
  }
  // This and the locals below start from the current members, so a type whose message lacks a
  // block writes back the values it already had.
  int overhangTop = m_overhangTop;
  int overhangBottom = m_overhangBottom;
  if (m_scrollType == 37) {
    // Sent as unsigned 16 bits but meant as signed: 0xFFF6 becomes -10.
    overhangTop = static_cast<int16_t>(msg->ReadU16());
    overhangBottom = static_cast<int16_t>(msg->ReadU16());
  }
  Carousel carousel[kLayoutCount] = {m_carousel[0], m_carousel[1]};
  EdgeFade fade[kLayoutCount] = {m_edgeFade[0], m_edgeFade[1]};
  int axisMode = m_axisMode;
  int linked[kLinkedCount] = {m_linkedIds[0], m_linkedIds[1], m_linkedIds[2], m_linkedIds[3]};
  int dim = m_dimLevel;
  if (m_scrollType == 30) {
    for (int l = 0; l < kLayoutCount; ++l) {
      Carousel& c = carousel[l];
      c.focus = msg->ReadU16();
      c.transition = msg->ReadU16();
      c.shift = msg->ReadU16();
      c.alpha = msg->ReadU8();
      c.rotation = msg->ReadU8();
      c.scale = msg->ReadU16();
      fade[l].top = msg->ReadU16();
      fade[l].bottom = msg->ReadU16();
      for (uint8_t& a : fade[l].alphas) a = msg->ReadU8();
    }
    axisMode = msg->ReadU8();
    for (int& id : linked) id = msg->ReadI32();
    dim = msg->ReadU8();
  }
  int alwaysClip = m_alwaysClip;
  int hold = m_pressHoldTime;
  int steal = m_stealWindow;
  if (m_scrollType == 54) {
    alwaysClip = msg->ReadI32();
    hold = msg->ReadI32();
    steal = msg->ReadI32();
  }
  if (msg->HasError()) {
    LogError("scroll area %d: configuration ends early", m_id);
    return;
  }
  // Sizes arrive as width and height of layout 0, then of layout 1, so layout 1 takes entries 2
  // and 3.
  for (int l = 0; l < kLayoutCount; ++l) {
    m_content[l].x = ValidContent(sizes[l * 2], m_id);
    m_content[l].y = ValidContent(sizes[l * 2 + 1], m_id);
  }
  // The pictures and shapes stay with the records; only the numbers are new.
  auto takeNumbers = [](ScrollBar* into, const ScrollBar& from) {
    into->width = from.width;
    into->margin = from.margin;
    into->insetStart = from.insetStart;
    into->insetEnd = from.insetEnd;
    into->imageId = from.imageId;
    into->startCap = from.startCap;
    into->endCap = from.endCap;
    into->reportStep = from.reportStep;
    into->flags |= 1;
  };
  takeNumbers(&m_vbar, vbar);
  takeNumbers(&m_hbar, hbar);
  if (withOffsets) {
    for (int l = 0; l < kLayoutCount; ++l) {
      // Offset and target are set together. ScrollIntoView and LocalToScreenX measure against the
      // target, and a stale one would make them work from the old position.
      m_offset[l] = m_target[l] = Point{offsets[l * 2], offsets[l * 2 + 1]};
    }
  }
  m_overhangTop = overhangTop;
  m_overhangBottom = overhangBottom;
  if (m_scrollType == 30) {
    for (int l = 0; l < kLayoutCount; ++l) {
      m_carousel[l] = carousel[l];
      m_edgeFade[l] = fade[l];
    }
    m_axisMode = axisMode;
    for (int i = 0; i < kLinkedCount; ++i) {
      // An area cannot follow itself: its offset would feed back into its own animation.
      m_linkedIds[i] = linked[i] == m_id ? 0 : linked[i];
      if (linked[i] == m_id && m_id != 0) LogError("scroll area %d links itself", m_id);
    }
    m_dimLevel = dim;
    // A nonzero fade height in either layout makes this area its own group root, and having a
    // group root in turn switches on the cached-group style.
    if (fade[0].top != 0 || fade[0].bottom != 0 || fade[1].top != 0 || fade[1].bottom != 0) {
      m_pGroupRoot = this;
    }
    if (m_pGroupRoot != nullptr) m_style |= SurfStyle::kCachedGroup;
  }
  if (m_scrollType == 54) {
    m_alwaysClip = alwaysClip;
    m_pressHoldTime = std::max(0, hold);
    m_stealWindow = std::max(0, steal);
  }
  // Has to come last: the bar layout depends on the content sizes, offsets and bar numbers stored
  // above. Only the layout currently in use is laid out.
  const int layout = CurrentLayout();
  LayoutScrollBar(layout, &m_vbar, 0);
  LayoutScrollBar(layout, &m_hbar, 1);
}

// Stores the sizes only. Thumbs and offsets are not adjusted until LayoutScrollBar runs; the
// content-size commands in AnimateCommand do both.
void CSurfScroll::SetContentSize(int layout, int width, int height) {
  m_content[Li(layout)] = Point{ValidContent(width, m_id), ValidContent(height, m_id)};
}

// Limits the far end only. With a view of 600 and content of 1500 the lowest offset is -900, so
// -1000 becomes -900. When the content fits, the limit is 0. Offsets above 0 are left alone.
void CSurfScroll::ClampScroll(int layout) {
  const int l = Li(layout);
  const int low = std::min(0, Clamp32(int64_t{m_rect[l].height} - m_content[l].y));
  if (m_offset[l].y < low) m_offset[l].y = low;
}

// ---------------------------------------------------------------- bars

int CSurfScroll::ThumbFromOffset(int offset, int trackLength, int thumbLength, int range) const {
  // Maps the scrolled distance onto the free part of the track. An offset of -300 in a range of
  // 900, with a track of 400 and a thumb of 100, gives 300 * 300 / 900 = 100. A range below 1
  // means nothing can scroll, and returning early also avoids dividing by zero.
  if (range < 1) return 0;
  int64_t o = -int64_t{offset};
  int64_t r = range;
  // Both sides are divided by 100, so the ratio stays the same apart from rounding while the
  // product gets smaller.
  if (range > kLargeContent) {
    o /= 100;
    r /= 100;
  }
  return Clamp32(o * (int64_t{trackLength} - thumbLength) / r);
}

// Handles two cases. If the bar is wanted and the content is larger than the view, it computes
// track, thumb and picture. Otherwise it drops the picture and the thumb and brings an offset that
// is out of range back by animation. Orientation 0 is vertical, anything else horizontal.
void CSurfScroll::LayoutScrollBar(int layout, ScrollBar* bar, int orientation) {
  const int l = Li(layout);
  const int w = m_rect[l].width;
  const int h = m_rect[l].height;
  const bool vertical = orientation == 0;
  const int view = vertical ? h : w;
  const int content = vertical ? m_content[l].y : m_content[l].x;
  const int overlay = vertical ? m_vOverlay : m_hOverlay;
  if (bar->shown != 0 && view < content) {
    CKTRect area(0, 0, w, h);
    CKTRect track;
    if (vertical) {
      // The margin is taken off before the track is cut, so the track ends up inside it. Overlay
      // bars use neither margin nor insets, and the auto-stack style leaves out the margin alone.
      if (overlay == 0 && (m_style & ScrollStyle::kAutoStack) == 0) {
        area.SplitRight(bar->margin, 0, true);
      }
      track = area.SplitRight(bar->width, 0, false);
      if (overlay == 0) {
        track.SplitTop(bar->insetStart, 0, true);
        track.SplitBottom(bar->insetEnd, 0, true);
      }
    } else {
      if (overlay == 0 && (m_style & ScrollStyle::kAutoStack) == 0) {
        area.SplitBottom(bar->margin, 0, true);
      }
      track = area.SplitBottom(bar->width, 0, false);
      if (overlay == 0) {
        track.SplitLeft(bar->insetStart, 0, true);
        track.SplitRight(bar->insetEnd, 0, true);
      }
    }
    bar->track = track;
    const int trackLength = vertical ? track.height : track.width;
    // The thumb takes the same share of the track as the view takes of the content: a view of 600,
    // content of 1800 and a track of 580 give 193. The next line keeps it at least as long as the
    // bar is wide, so it does not vanish with very long content.
    int thumb = content > 0 ? Clamp32(int64_t{view} * trackLength / content) : 0;
    bar->thumbLength = std::max(thumb, bar->width);
    const int offset = vertical ? m_offset[l].y : m_offset[l].x;
    bar->thumbPosition = ThumbFromOffset(offset, trackLength, bar->thumbLength,
                                         Clamp32(int64_t{content} - view));
    // The picture is fetched again only when none is held or the id has changed. The bar keeps one
    // reference of its own: the old picture is released before the new one is taken, and an id of
    // 0 leaves the bar without a picture.
    if (bar->image == nullptr || bar->image->GetId() != bar->imageId) {
      if (bar->image != nullptr) bar->image->Release();
      bar->image = nullptr;
      CDIBDC32* item =
          g_pGraphicStore != nullptr && bar->imageId != 0 ? g_pGraphicStore->GetItem(bar->imageId, 0)
                                                          : nullptr;
      if (item != nullptr) {
        item->AddRef();
        bar->image = item;
      }
      bar->flags |= 1;
    }
    return;
  }
  if (bar->image != nullptr) bar->image->Release();
  bar->image = nullptr;
  bar->thumbLength = 0;
  const int offset = vertical ? m_offset[l].y : m_offset[l].x;
  // The lowest valid offset is 0 when the content fits and view minus content when it does not,
  // which can happen here because the bar may simply be hidden. With a view of 600, content of
  // 1500 and an offset of -1000, the area glides back to -900.
  const int64_t low = int64_t{view} - std::max(view, content);
  const int wanted = Clamp32(std::min<int64_t>(std::max<int64_t>(offset, low), 0));
  if (wanted != offset) {
    StartAnimation((vertical ? kKindOffsetY : kKindOffsetX) + l, offset, wanted, kRangeBackMs, 0,
                   surfcurve::kLinear, 1, 0, 0, nullptr);
  }
  bar->flags |= 1;
}

void CSurfScroll::UpdateVerticalThumb(int layout) {
  const int l = Li(layout);
  // A bar without a picture that has a thumb is drawn by a subclass (the launcher's list).
  if (m_vbar.image == nullptr && m_vOverlay != 1 && m_vbar.thumbLength <= 0) return;
  m_vbar.thumbPosition =
      ThumbFromOffset(m_offset[l].y, m_vbar.track.height, m_vbar.thumbLength,
                      Clamp32(int64_t{m_content[l].y} - m_rect[l].height));
}

void CSurfScroll::UpdateHorizontalThumb(int layout) {
  const int l = Li(layout);
  // Stricter than the vertical case: without a picture or overlay mode the position is left
  // untouched, even if the bar has a thumb length.
  if (m_hbar.image == nullptr && m_hOverlay != 1) return;
  m_hbar.thumbPosition =
      ThumbFromOffset(m_offset[l].x, m_hbar.track.width, m_hbar.thumbLength,
                      Clamp32(int64_t{m_content[l].x} - m_rect[l].width));
}

// Starts from the present alpha, so a fade that reverses halfway continues without a jump. A
// repeated request for the same target returns early and does not restart the fade.
void CSurfScroll::FadeScrollBars(int target) {
  if (m_vOverlay == 0 && m_hOverlay == 0 && m_vbar.image == nullptr && m_hbar.image == nullptr) {
    return;
  }
  if (target == m_barAlphaTarget) return;
  m_barAlphaTarget = target;
  StopAnimationKind(kKindBarAlpha, kAnyLayout);
  // Fading to anything but the idle level cancels the pending hide timer, which could otherwise
  // dim bars that have just been brought up.
  if (target != kBarIdleAlpha) {
    KillTimer(0);
    m_state &= ~ScrollState::kTimerRunning;
  }
  StartAnimation(kKindBarAlpha, m_barAlpha, target, kBarFadeMs, kBarFadeDelayMs,
                 surfcurve::kLinear, 1, 0, 0, nullptr);
}

// ---------------------------------------------------------------- offsets

bool CSurfScroll::OffsetAnimationRuns(int layout) {
  const int l = Li(layout);
  return FindAnimation(kKindOffsetX + l) != nullptr || FindAnimation(kKindOffsetY + l) != nullptr;
}

bool CSurfScroll::ContentScrollable(int layout) const {
  const int l = Li(layout);
  return m_content[l].x > m_rect[l].width || m_content[l].y > m_rect[l].height;
}

// Looks the id up from the main window, or from the topmost parent when there is no main window,
// so a linked area may sit anywhere in the tree. Id 0 marks an empty slot, and the area's own id
// is refused.
CSurf* CSurfScroll::ResolveLinked(int id) {
  if (id == 0 || id == m_id) return nullptr;
  CSurf* root = g_pMainWnd != nullptr ? static_cast<CSurf*>(g_pMainWnd) : nullptr;
  if (root == nullptr) {
    root = this;
    while (root->GetParent() != nullptr) root = root->GetParent();
  }
  return root->FindSurfById(id);
}

void CSurfScroll::SetOffsetX(int layout, int value) {
  const int l = Li(layout);
  m_offset[l].x = value;
  // Only the layout in use drives the linked areas. ScrollToPosition writes their offset directly
  // rather than through this method, so two scroll areas linked to each other do not call back and
  // forth without end.
  if (l == CurrentLayout()) {
    for (int id : m_linkedIds) {
      CSurf* linked = ResolveLinked(id);
      if (linked == nullptr) continue;
      linked->ScrollToPosition(l, m_offset[l].x, m_offset[l].y, m_rect[l].width,
                               m_rect[l].height, m_content[l].x, m_content[l].y);
    }
  }
  UpdateHorizontalThumb(l);
}

void CSurfScroll::SetOffsetY(int layout, int value) {
  const int l = Li(layout);
  m_offset[l].y = value;
  UpdateVerticalThumb(l);
}

// Receives each step of an animation and stores its value in the member that the kind stands for.
// Kinds not listed go to the base class, which then also decides about redrawing; the others set
// the redraw bit at the end.
void CSurfScroll::ApplyAnimation(CSurfAnimation* animation) {
  const int kind = animation->GetKind();
  const int value = animation->GetCurrent();
  const bool finished = animation->IsFinished() != 0;
  const bool dragging = m_dragMode >= 2 && m_dragMode <= 5;
  switch (kind) {
    case 2:
    case 3: {
      const int l = kind - kKindOffsetX;
      SetOffsetX(l, value);
      if (finished) m_target[l].x = m_offset[l].x;
      // While moving, a report goes out once the offset is more than reportStep away from the last
      // reported one. At the end of a movement without a drag the step becomes 0, which turns this
      // check off; the final position is then left to the paging case below or to
      // OnAllAnimationsEnd.
      const int step = finished && !dragging ? 0 : m_hbar.reportStep;
      if (step != 0 && std::llabs(int64_t{m_offset[l].x} - m_reported.x) > step &&
          m_reportArmed != 0) {
        m_reportArmed = 0;
        SendScrollEvent(l);
      }
      // A paging area reports the page it lands on even if no report was requested, so
      // m_reportArmed is not tested here.
      if (finished && (m_style & ScrollStyle::kPaging) != 0 && !dragging) {
        m_reportArmed = 0;
        SendScrollEvent(l);
      }
      Invalidate();
      break;
    }
    case 4:
    case 5: {
      const int l = kind - kKindOffsetY;
      SetOffsetY(l, value);
      if (finished) {
        m_target[l].y = value;
        m_lookAhead.y = 0;
      }
      const int step = finished && !dragging ? 0 : m_vbar.reportStep;
      // Vertical movement has one more condition than horizontal: bit 0 of the animation's flags
      // must be set unless the animation has finished. As the step is 0 at a normal end, the
      // finished case matters only during a drag.
      if ((finished || (animation->GetFlags() & 1) != 0) && step != 0 &&
          std::llabs(int64_t{m_offset[l].y} - m_reported.y) > step && m_reportArmed != 0) {
        m_reportArmed = 0;
        SendScrollEvent(l);
      }
      // Has to follow SetOffsetY, since the header's place is worked out from the new offset.
      PlacePinnedHeader(l);
      if ((m_style & ScrollStyle::kCoupleLayouts) != 0) {
        const int o = 1 - l;
        const int64_t rangeL = int64_t{m_content[l].y} - m_rect[l].height;
        const int64_t rangeO = int64_t{m_content[o].y} - m_rect[o].height;
        if ((m_style & ScrollStyle::kCoupleProportional) != 0) {
          // Keeps the other layout at the same fraction of its own range. With ranges of 1000 and
          // 500, an offset of -400 here becomes -200 there. If either layout cannot scroll, the
          // other offset is set to 0, which also prevents a division by zero.
          m_offset[o].y = rangeL < 1 || rangeO < 1 ? 0 : Clamp32(m_offset[l].y * rangeO / rangeL);
        } else if (m_rect[o].height < m_content[o].y) {
          // Without proportional coupling the other layout takes the same pixel offset, stopped at
          // its own end. If its content fits, its offset is not changed.
          m_offset[o].y = Clamp32(std::max<int64_t>(value, -rangeO));
        }
      }
      Invalidate();
      break;
    }
    case kKindBarsOpacity:
      m_barsOpacity = value;
      Invalidate();
      break;
    case kKindBarAlpha:
      m_barAlpha = value;
      Invalidate();
      break;
    case kKindTopIndicator:
      m_topIndicatorAlpha = value;
      Invalidate();
      break;
    case kKindBottomIndicator:
      m_bottomIndicatorAlpha = value;
      Invalidate();
      break;
    case 35:
    case 36:
    case 37:
    case 38: {
      // Kinds 35 to 38 map to layout and edge: half the distance from 35 picks the layout, and an
      // even distance means top. Kind 38 is 3 away, so it is the bottom fade of layout 1.
      EdgeFade& fade = m_edgeFade[(kind - kKindFadeTop0) / 2];
      ((kind - kKindFadeTop0) % 2 == 0 ? fade.top : fade.bottom) = value;
      Invalidate();
      break;
    }
    default:
      CSurf::ApplyAnimation(animation);
      return;
  }
  m_state |= SurfState::kRedraw;
}

// Called on a follower by the leader's SetOffsetX. The follower moves to the same fraction of its
// own range: a leader with view 400 and content 1200 at -200 has covered a quarter, so a follower
// with view 400 and content 800 goes to 400 * -200 / 800 = -100.
void CSurfScroll::ScrollToPosition(int layout, int position, int /*second*/, int minimum,
                                   int /*fourth*/, int maximum, int /*sixth*/) {
  // The leader passes its view and content widths: a leader that does not scroll
  // (cw - w <= 0) gives no fraction to follow.
  const int64_t range = int64_t{maximum} - minimum;
  if (range <= 0) return;
  const int l = Li(layout);
  m_offset[l].x = Clamp32((int64_t{m_content[l].x} - m_rect[l].width) * position / range);
}

int CSurfScroll::OnAllAnimationsEnd() {
  const bool dragging = m_dragMode >= 2 && m_dragMode <= 5;
  if (!dragging) {
    // The look-ahead is cleared before the comparison, so the report below carries the position
    // actually reached. During a drag nothing is settled yet and the whole block is skipped.
    m_lookAhead = Point{};
    const int l = CurrentLayout();
    if ((m_offset[l].x != m_reported.x || m_offset[l].y != m_reported.y) && m_reportArmed != 0) {
      m_reportArmed = 0;
      SendScrollEvent(l);
    }
    if (m_barAlpha != kBarIdleAlpha) {
      // A timer already running is stopped first, so the 500 ms before hiding count from the end
      // of the latest movement.
      if ((m_state & ScrollState::kTimerRunning) != 0) KillTimer(0);
      SetTimer(kBarHideAfterMs, 0, 0);
      m_state |= ScrollState::kTimerRunning;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- reports

void CSurfScroll::SendScrollEvent(int layout) {
  const int l = Li(layout);
  int64_t x = int64_t{m_offset[l].x} + m_lookAhead.x;
  int64_t y = int64_t{m_offset[l].y} + m_lookAhead.y;
  // Keeps the position before clamping, because ApplyAnimation measures the distance moved from
  // this value with unclamped offsets. At an offset of 50 with longer content, m_reported holds 50
  // while the server is told 0.
  m_reported = Point{Clamp32(x), Clamp32(y)};
  x = std::max<int64_t>(std::min<int64_t>(x, 0), int64_t{m_rect[l].width} - m_content[l].x);
  y = std::max<int64_t>(std::min<int64_t>(y, 0), int64_t{m_rect[l].height} - m_content[l].y);
  SendInts(kCodeScrollEvent, {m_pParent != nullptr ? m_pParent->GetId() : 0, m_id,
                              g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0,
                              Clamp32(x), Clamp32(y)});
}

void CSurfScroll::SendTouchEvent(int x, int y, int pressed) {
  SendInts(kCodeTouchReport, {m_pParent != nullptr ? m_pParent->GetId() : 0, m_id, pressed, x, y});
}

// ---------------------------------------------------------------- pinned header

CSurf* CSurfScroll::FindPinnedHeader() {
  if (m_pinnedHeaderId == 0) return nullptr;
  CSurf* found = FindSurfById(m_pinnedHeaderId);
  return found != this ? found : nullptr;
}

// Keeps the header at the top edge of the view while its section scrolls past, by changing the
// header's own y inside its parent. It depends on the current offset and so is called after each
// vertical step and whenever another header is chosen.
void CSurfScroll::PlacePinnedHeader(int layout) {
  CSurf* header = FindPinnedHeader();
  if (header == nullptr) return;
  const int l = Li(layout);
  // The header's top edge in view coordinates: its own y, the scroll offset, and the y of each
  // parent up to this area.
  int64_t v = int64_t{header->GetY(l)} + m_offset[l].y;
  for (CSurf* up = header->GetParent(); up != nullptr && up != this; up = up->GetParent()) {
    v += up->GetY(l);
  }
  CKTRect rect = header->GetRect(l);
  int64_t move = 0;
  // Above the top edge, the header is pushed down to it. In a section at 500 with an offset of
  // -620, v is -120 and its y becomes 120. Scrolling back to -560 gives v = 60, so it moves up by
  // 60. At -480, v is 80 but only 60 of its y is left, so it returns to 0 and scrolls with its
  // section again.
  if (v < 1) {
    move = -v;
  } else {
    move = -std::min<int64_t>(rect.y, v);
  }
  if (move == 0) return;
  rect.y = Clamp32(rect.y + move);
  header->SetRect(l, rect, 0);
}

// ---------------------------------------------------------------- coordinates

int CSurfScroll::LocalToScreenX(int layout, int value, int extra) {
  const int l = Li(layout);
  const int offset = extra != 0 ? m_target[l].x : m_offset[l].x;
  return GetScreenX(layout, Clamp32(int64_t{value} + offset), extra);
}

int CSurfScroll::LocalToScreenY(int layout, int value, int extra) {
  const int l = Li(layout);
  const int offset = extra != 0 ? m_target[l].y : m_offset[l].y;
  return GetScreenY(layout, Clamp32(int64_t{value} + offset), extra);
}

// Offsets are negative, so subtracting one adds the scrolled distance. With rect.y at 30 and an
// offset of -200, the local top is -30 + 200 = 170.
CKTRect CSurfScroll::GetRootRectInLocal(int layout, const CKTRect& rect) {
  const int l = Li(layout);
  return CKTRect(Clamp32(-int64_t{rect.x} - m_offset[l].x), Clamp32(-int64_t{rect.y} - m_offset[l].y),
                 m_rect[l].width, m_rect[l].height);
}

int CSurfScroll::SetRect(int layout, const CKTRect& rect, int quiet) {
  const int changed = CSurf::SetRect(layout, rect, quiet);
  if (changed != 0) m_state |= ScrollState::kGeometryChanged;
  return changed;
}

// ---------------------------------------------------------------- properties and commands

void CSurfScroll::SetProperty(int code, int value, int durationMs) {
  switch (code) {
    case 0x2000000:
    case 0x4000000:
    case 0x3000000:
    case 0x5000000: {
      // Four codes cover both axes and both layouts: 0x2000000 and 0x4000000 are x for layouts 0
      // and 1, 0x3000000 and 0x5000000 are y.
      const bool vertical = code == 0x3000000 || code == 0x5000000;
      const int l = code == 0x2000000 || code == 0x3000000 ? 0 : 1;
      const int kind = (vertical ? kKindOffsetY : kKindOffsetX) + l;
      int& offset = vertical ? m_offset[l].y : m_offset[l].x;
      int& target = vertical ? m_target[l].y : m_target[l].x;
      if (durationMs > 0) {
        StartAnimation(kind, offset, value, durationMs, 0, surfcurve::kEaseInOut, 1, 0, 0, nullptr);
        target = value;
        if (vertical) FadeScrollBars(kBarShownAlpha);
      } else if (offset != value) {
        // A running animation has to be stopped before the direct write, or its next step would
        // replace the new value.
        StopAnimationKind(kind, kAnyLayout);
        if (vertical) {
          SetOffsetY(l, value);
        } else {
          SetOffsetX(l, value);
        }
        target = value;
        Invalidate();
      }
      return;
    }
    // A request for the next scroll report. If the offset is already further from the last report
    // than the step allows, the answer goes out at once; otherwise the request is remembered in
    // m_reportArmed and a later movement answers it. An axis without a running animation has a
    // step of 0, so there any difference counts.
    case 0x100000: {
      const bool xMoves = FindAnimation(2) != nullptr || FindAnimation(3) != nullptr;
      const bool yMoves = FindAnimation(4) != nullptr || FindAnimation(5) != nullptr;
      const int stepX = xMoves ? m_hbar.reportStep : 0;
      const int stepY = yMoves ? m_vbar.reportStep : 0;
      const int l = CurrentLayout();
      if (std::llabs(int64_t{m_offset[l].x} - m_reported.x) > stepX ||
          std::llabs(int64_t{m_offset[l].y} - m_reported.y) > stepY) {
        m_reportArmed = 0;
        SendScrollEvent(l);
      } else {
        m_reportArmed = 1;
      }
      return;
    }
    case 0x1000000: {
      if (value == m_pinnedHeaderId) return;
      const int l = CurrentLayout();
      // The old header has to be found before the id is replaced, because FindPinnedHeader works
      // from m_pinnedHeaderId. It then glides back to y 0, the resting place that
      // PlacePinnedHeader assumes.
      CSurf* previous = FindPinnedHeader();
      if (previous != nullptr && previous->GetY(l) != 0) {
        const CKTRect from = previous->GetRect(l);
        CKTRect to = from;
        to.y = 0;
        previous->AnimateRect(l, surfkind::kRect, from, to, 0, 250, 0, surfcurve::kEaseInOut, 0);
      }
      m_pinnedHeaderId = value;
      PlacePinnedHeader(l);
      return;
    }
    case 0xC000000:
      if (durationMs > 0) {
        StartAnimation(kKindBarsOpacity, m_barsOpacity, value, durationMs, 0, surfcurve::kLinear, 1,
                       0, 0, nullptr);
      } else {
        m_barsOpacity = value;
      }
      return;
    case 0xD000000:
    case 0xE000000: {
      Carousel& c = m_carousel[code == 0xD000000 ? 0 : 1];
      // The top byte of the value selects the field and the lower 24 bits are its new content:
      // 0x04000080 sets alpha to 128.
      const int v = value & 0xFFFFFF;
      switch ((static_cast<uint32_t>(value) >> 24) & 0xFF) {
        case 1: c.focus = v; break;
        case 2: c.transition = v; break;
        case 6: c.shift = v; break;
        case 3: c.rotation = v; break;
        case 4: c.alpha = v; break;
        case 5: c.scale = v; break;
        default: break;
      }
      Invalidate();
      return;
    }
    case 0xF000000:
      // Modes outside 0..4 are kept as they are: they take presses at once.
      m_axisMode = value;
      return;
    case 0x40000000: {
      // The top four bits select layout and edge, the lower 28 bits give the target height. A
      // value of 0x30000064 has selector 3, which is kind 37, and moves the top fade of layout 1
      // to 100. Other selectors are ignored.
      const int selector = static_cast<int>((static_cast<uint32_t>(value) >> 28) & 0xF);
      if (selector < 1 || selector > 4) return;
      const int kind = kKindFadeTop0 + selector - 1;
      const EdgeFade& fade = m_edgeFade[(selector - 1) / 2];
      const int from = (selector - 1) % 2 == 0 ? fade.top : fade.bottom;
      StartAnimation(kind, from, value & 0x0FFFFFFF, durationMs, 0, surfcurve::kLinear, 1, 0, 0,
                     nullptr);
      return;
    }
    default:
      CSurf::SetProperty(code, value, durationMs);
      return;
  }
}

void CSurfScroll::AnimateCommand(int code, int a, int b, int durationMs) {
  switch (code) {
    case 0x6000000:
    case 0x8000000:
    case 0x7000000:
    case 0x9000000: {
      const bool vertical = code == 0x7000000 || code == 0x9000000;
      const int l = code == 0x6000000 || code == 0x7000000 ? 0 : 1;
      const int kind = (vertical ? kKindOffsetY : kKindOffsetX) + l;
      // The arguments are content positions, counted positive, so they change sign and order when
      // turned into offsets. With a = 100 and b = 300 the offset is kept between -300 and -100: an
      // offset of 0 moves to -100, while one of -200 is already inside and nothing happens.
      const int low = Clamp32(-int64_t{b});
      const int high = Clamp32(-int64_t{a});
      int& offset = vertical ? m_offset[l].y : m_offset[l].x;
      int& target = vertical ? m_target[l].y : m_target[l].x;
      if (durationMs <= 0) {
        int v = offset;
        if (v < low) v = low;
        if (v > high) v = high;
        if (v != offset) {
          offset = v;
          if (vertical) {
            UpdateVerticalThumb(l);
          } else {
            UpdateHorizontalThumb(l);
          }
          Invalidate();
        }
        return;
      }
      if (offset < low) {
        StartAnimation(kind, offset, low, durationMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
        if (vertical) FadeScrollBars(kBarShownAlpha);
        target = low;
      }
      if (offset > high) {
        StartAnimation(kind, offset, high, durationMs, 0, surfcurve::kLinear, 1, 0, 0, nullptr);
        FadeScrollBars(kBarShownAlpha);
        target = high;
      }
      return;
    }
    case 0xA000000:
    case 0xB000000: {
      const int l = code == 0xA000000 ? 0 : 1;
      const Point before = m_content[l];
      m_content[l] = Point{ValidContent(a, m_id), ValidContent(b, m_id)};
      // Bars are laid out again only for a layout that is being drawn, where 2 stands for either
      // one, and only on the axis whose size changed.
      if (l == m_drawnLayout || m_drawnLayout == 2) {
        if (before.x != m_content[l].x) LayoutScrollBar(l, &m_hbar, 1);
        if (before.y != m_content[l].y) LayoutScrollBar(l, &m_vbar, 0);
      }
      Invalidate();
      return;
    }
    case 0x10000000:
      if (a < 0 || a >= kLinkedCount) return;
      m_linkedIds[a] = b == m_id ? 0 : b;
      return;
    default:
      CSurf::AnimateCommand(code, a, b, durationMs);
      return;
  }
}

// Directions 0 and 2 go one view towards the start, 1 and 3 one view towards the end. The page is
// counted from the current offset, not from the target of a running animation. With a view of 600
// and content of 1500 at -600, direction 1 wants -1200 and stops at the end, -900.
void CSurfScroll::ScrollByPage(int layout, int direction) {
  const int l = Li(layout);
  const int w = m_rect[l].width;
  const int h = m_rect[l].height;
  if (direction == 0 || direction == 1) {
    if (h >= m_content[l].y) return;
    int64_t v = direction == 0 ? int64_t{m_offset[l].y} + h : int64_t{m_offset[l].y} - h;
    v = std::max<int64_t>(std::min<int64_t>(v, 0), int64_t{h} - m_content[l].y);
    StartAnimation(kKindOffsetY + l, m_offset[l].y, Clamp32(v), 500, 0, surfcurve::kDecelerate, 1, 0,
                   0, nullptr);
    FadeScrollBars(kBarShownAlpha);
    m_target[l].y = Clamp32(v);
  } else if (direction == 2 || direction == 3) {
    if (w >= m_content[l].x) return;
    int64_t v = direction == 2 ? int64_t{m_offset[l].x} + w : int64_t{m_offset[l].x} - w;
    v = std::max<int64_t>(std::min<int64_t>(v, 0), int64_t{w} - m_content[l].x);
    StartAnimation(kKindOffsetX + l, m_offset[l].x, Clamp32(v), 250, 0, surfcurve::kLinear, 1, 0,
                   0, nullptr);
    FadeScrollBars(kBarShownAlpha);
    m_target[l].x = Clamp32(v);
  }
}

// Edges 0 and 1 are top and bottom, 2 and 3 are left and right. Any other value stops the movement
// and works out on which row the cursor comes to rest. The cursor is moved through the hooks with
// the same duration as the content, so both arrive together.
void CSurfScroll::MoveToEdge(int layout, int edge, int rowHeight, const CKTRect& rect) {
  const int l = Li(layout);
  const int w = m_rect[l].width;
  const int h = m_rect[l].height;
  const int screenX = GetScreenX(l, 0, 0);
  const int screenY = GetScreenY(l, 0, 0);
  if (edge == 0 || edge == 1) {
    m_target[l] = m_offset[l];
    StopAnimationKind(kKindOffsetY + l, kAnyLayout);
    if (h < m_content[l].y) {
      const int target = edge == 0 ? 0 : Clamp32(int64_t{h} - m_content[l].y);
      // h > 0 here, since the content is taller than it; the minimum covers the rest.
      const int64_t duration =
          std::max<int64_t>(500, h > 0 ? std::llabs(int64_t{m_offset[l].y} - target) * 500 / h : 500);
      const int ms = Clamp32(duration);
      if (g_cursorHooks.moveToRect != nullptr) {
        CKTRect moved = rect;
        moved.x = Clamp32(int64_t{rect.x} + screenX);
        moved.y = Clamp32(int64_t{rect.y} + screenY);
        g_cursorHooks.moveToRect(moved, ms);
      }
      StartAnimation(kKindOffsetY + l, m_offset[l].y, target, ms, 0, surfcurve::kEaseInOut, 1, 0, 0,
                     nullptr);
      m_target[l].y = target;
      FadeScrollBars(kBarShownAlpha);
    }
    return;
  }
  if (edge == 2 || edge == 3) {
    StopAnimationKind(kKindOffsetX + l, kAnyLayout);
    m_target[l].x = m_offset[l].x;
    if (w < m_content[l].x) {
      const int target = edge == 2 ? 0 : Clamp32(int64_t{w} - m_content[l].x);
      const int64_t duration =
          std::max<int64_t>(1500, w > 0 ? std::llabs(int64_t{m_offset[l].x} - target) * 1500 / w : 1500);
      StartAnimation(kKindOffsetX + l, m_offset[l].x, target, Clamp32(duration), 0,
                     surfcurve::kEaseInOut, 1, 0, 0, nullptr);
      m_target[l].x = target;
      FadeScrollBars(kBarShownAlpha);
    }
    return;
  }
  // Stop with the cursor on a row.
  int velocity = 0;
  {
    // The animation list is walked under the main window's lock. The velocity has to be read
    // before the StopAnimationKind calls below, since they end the animation it comes from.
    CKTLock lock(g_pMainWnd != nullptr ? g_pMainWnd->GetAnimationLock() : nullptr);
    CSurfAnimation* last = nullptr;
    for (CSurfAnimation* a = GetAnimations(); a != nullptr; a = a->GetNext()) {
      if (a->GetKind() == kKindOffsetY + l) last = a;
    }
    if (last != nullptr) velocity = last->GetVelocity();
  }
  if (g_cursorHooks.stopGlide != nullptr) g_cursorHooks.stopGlide();
  (void)kKindCursorGlide;
  StopAnimationKind(kKindOffsetX + l, kAnyLayout);
  StopAnimationKind(kKindOffsetY + l, kAnyLayout);
  m_target[l] = m_offset[l];
  CKTRect cursor;
  if (g_cursorHooks.currentRect == nullptr || !g_cursorHooks.currentRect(l, &cursor)) {
    cursor = CKTRect();
  }
  // The middle of the cursor in content coordinates. Dividing by the row height gives the row it
  // covers; a row height of 0 or less gives row 0.
  const int64_t centre =
      int64_t{cursor.y} + cursor.height / 2 - m_offset[l].y - screenY;
  int row = rowHeight > 0 ? Clamp32(centre / rowHeight) : 0;
  if (velocity != 0) {
    const int64_t low = int64_t{h} - m_content[l].y;
    StartDecelAnimation(kKindOffsetY + l, m_offset[l].y, static_cast<float>(velocity),
                        kStopDeceleration, Clamp32(std::min<int64_t>(low, 0)), 0);
    FadeScrollBars(kBarShownAlpha);
    // Predicts where the slowing movement will end, with t in milliseconds and d in pixels. A
    // velocity of 3000 takes 3000 * 1000 / 7500 = 400 ms and covers 400 * 400 * 7500 / 2000000 =
    // 600 pixels. The result is then limited to the scroll range.
    const int64_t t = std::llabs(int64_t{velocity}) * 1000 / 7500;
    const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(t * t * 7500) / 2000000u);
    int64_t predicted = velocity < 1 ? int64_t{m_offset[l].y} - d : int64_t{m_offset[l].y} + d;
    predicted = std::max<int64_t>(std::min<int64_t>(predicted, 0), low);
    m_target[l].y = Clamp32(predicted);
    // Counts the row again for the predicted offset, since rows go on passing under the cursor
    // until the stop. With the cursor's middle at 380, screenY at 50, a predicted offset of -900
    // and rows of 100, 1230 / 100 gives row 12, and the cursor is sent to 1200 - 900 + 50 = 350.
    const int64_t c2 = int64_t{cursor.y} + cursor.height / 2 - predicted - screenY;
    row = rowHeight > 0 ? Clamp32(c2 / rowHeight) : 0;
    if (g_cursorHooks.moveToRect != nullptr) {
      const CKTRect to(Clamp32(int64_t{rect.x} + screenX),
                       Clamp32(int64_t{row} * rowHeight + predicted + screenY), rect.width,
                       rowHeight);
      g_cursorHooks.moveToRect(to, Clamp32(t));
    }
  }
  SendScrollEvent(l);
  // The row belongs to the predicted stopping point, whereas the offsets are those at the moment
  // of the call.
  SendInts(kCodeScrollStopRow, {m_id, row, m_offset[l].x, m_offset[l].y});
}

// Scrolls just far enough to show a descendant and returns the glide time in milliseconds, or 0 if
// nothing moves. Only axis modes 0, 3 and 4 take part. The tests use the target and not the
// current offset, so a second call during a glide reckons with where the area is going.
int CSurfScroll::ScrollIntoView(CSurf* descendant) {
  if (m_axisMode != 0 && m_axisMode != 3 && m_axisMode != 4) return 0;
  if (descendant == nullptr) return 0;
  const int l = CurrentLayout();
  CKTRect r = descendant->GetRect(l);
  CSurf* up = descendant->GetParent();
  // Adds up the parents' positions until this area is reached, which turns the rectangle into
  // content coordinates. Running out of parents means the surface lies elsewhere in the tree.
  while (up != nullptr && up != this) {
    r.x = Clamp32(int64_t{r.x} + up->GetX(l));
    r.y = Clamp32(int64_t{r.y} + up->GetY(l));
    up = up->GetParent();
  }
  if (up == nullptr) {
    // Not below this area: nothing to scroll here, the caller keeps its own glide.
    ReportAssertion("surf_scroll", 2517, 1);
    return 0;
  }
  const int w = m_rect[l].width;
  const int h = m_rect[l].height;
  int result = 0;
  if (h < m_content[l].y) {
    const int64_t bottom = int64_t{r.y} + r.height - 1;
    int header = 0;
    int64_t best = INT64_MAX;
    // Finds the nearest sticky child that starts above the descendant's bottom edge. Its height is
    // kept free at the top, so the descendant does not end up beneath it.
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
      if ((c->GetStyle() & ScrollStyle::kSticky) == 0) continue;
      const int64_t cy = c->GetY(l);
      if (cy < bottom && bottom - cy < best) {
        best = bottom - cy;
        header = c->GetRect(l).height;
      }
    }
    // The bottom edge lies below the view. In a view of 600 with the target at 0, a row at 700
    // with height 100 has its bottom at 799, so the area moves to 600 - 799 = -199.
    if (int64_t{h} - m_target[l].y < bottom) {
      const int to = Clamp32(int64_t{h} - bottom);
      StopAnimationKind(4, kAnyLayout);
      StopAnimationKind(5, kAnyLayout);
      StartAnimation(kKindOffsetY + l, m_offset[l].y, to, kIntoViewMs, 0, surfcurve::kEaseInOut, 0,
                     0, 0, nullptr);
      FadeScrollBars(kBarShownAlpha);
      m_target[l].y = to;
      result = kIntoViewMs;
    }
    // Runs after the bottom test and sees the target it has set, so for a descendant taller than
    // the view the top edge wins. With a header of 40 and a target of -199, a row at 100 starts
    // above 239 and the area moves to 40 - 100 = -60.
    if (int64_t{r.y} < int64_t{header} - m_target[l].y) {
      const int to = Clamp32(int64_t{header} - r.y);
      StopAnimationKind(4, kAnyLayout);
      StopAnimationKind(5, kAnyLayout);
      StartAnimation(kKindOffsetY + l, m_offset[l].y, to, kIntoViewMs, 0, surfcurve::kEaseInOut, 0,
                     0, 0, nullptr);
      FadeScrollBars(kBarShownAlpha);
      m_target[l].y = to;
      result = kIntoViewMs;
    }
  }
  if (w < m_content[l].x) {
    const int64_t right = int64_t{r.x} + r.width - 1;
    if (int64_t{w} - m_target[l].x < right) {
      // Horizontally, half the descendant's width is added as room beyond it, as far as the
      // content allows. In a view of 1000, an item at 1100 with width 200 ends at 1299, so the
      // target is 1000 - 1299 - 100 = -399, or the end of the content if that comes first.
      const int to = Clamp32(std::max<int64_t>(int64_t{w} - right - r.width / 2,
                                               int64_t{w} - m_content[l].x));
      StopAnimationKind(2, kAnyLayout);
      StopAnimationKind(3, kAnyLayout);
      StartAnimation(kKindOffsetX + l, m_offset[l].x, to, kIntoViewMs, 0, surfcurve::kDecelerate, 1,
                     0, 0, nullptr);
      FadeScrollBars(kBarShownAlpha);
      m_target[l].x = to;
      result = kIntoViewMs;
    }
    if (int64_t{r.x} < -int64_t{m_target[l].x}) {
      // The same half width is left free on the left side, limited to 0 so that the area does not
      // scroll past its start.
      const int to = Clamp32(std::min<int64_t>(int64_t{r.width / 2} - r.x, 0));
      StopAnimationKind(2, kAnyLayout);
      StopAnimationKind(3, kAnyLayout);
      StartAnimation(kKindOffsetX + l, m_offset[l].x, to, kIntoViewMs, 0, surfcurve::kDecelerate, 1,
                     0, 0, nullptr);
      FadeScrollBars(kBarShownAlpha);
      m_target[l].x = to;
      result = kIntoViewMs;
    }
  }
  return result;
}

// ---------------------------------------------------------------- desk-top variant

CSurfScrollDeskTop::CSurfScrollDeskTop(CSurf* parent, int id, const CKTRect& rect0,
                                       const CKTRect& rect1)
    : CSurfScroll(parent, id, rect0, rect1, kDeskTopCode) {
  m_style |= 0x2000;
  // In this mode ScrollIntoView returns at once, so the variant does not follow a descendant
  // unless the mode property is changed later.
  m_axisMode = 2;
}

// GL names are void once their context is gone, and a new context may hand out the same numbers
// again. They are therefore forgotten here and not deleted.
int CSurfScroll::OnGLContextLost() {
  LogInfo("CSurfScroll::OnGLContextLost()");
  // The bars' shapes and indicators and the edge fade stay; only their names go.
  for (ScrollBar* bar : {&m_vbar, &m_hbar}) {
    if (bar->thumbShape != nullptr) bar->thumbShape->ForgetGLBuffer();
    if (bar->topIndicator != nullptr) bar->topIndicator->ForgetGLBuffer();
    if (bar->bottomIndicator != nullptr) bar->bottomIndicator->ForgetGLBuffer();
  }
  if (m_pEdgeFade != nullptr) m_pEdgeFade->ForgetGLBuffer();
  return CSurf::OnGLContextLost();
}

void CSurfScroll::OnGLContextRestored() {
  LogInfo("CSurfScroll::OnGLContextRestored()");
  CSurf::OnGLContextRestored();
}

CSurfScrollDeskTop::~CSurfScrollDeskTop() { delete m_pThumb; }

// The thumb shape exists only in this variant, so its name is dropped here before the base class
// deals with the bars and the edge fade.
int CSurfScrollDeskTop::OnGLContextLost() {
  if (m_pThumb != nullptr) m_pThumb->ForgetGLBuffer();
  return CSurfScroll::OnGLContextLost();
}

// Adds the bit that the constructor sets, so a style assigned later cannot remove it.
void CSurfScrollDeskTop::SetStyle(uint32_t style) { CSurf::SetStyle(style | 0x2000); }

// A message format of its own: the clip flag, radius and two colours come before the optional
// offsets, and there are no blocks by type code. As in the base class, everything is read first
// and the error check comes before any of these values is stored.
void CSurfScrollDeskTop::ReadConfig(CKTMSG* msg, int flagNibble) {
  int32_t sizes[4];
  for (int32_t& v : sizes) v = msg->ReadI32();
  m_vbar.shown = m_style & ScrollStyle::kVerticalBar;
  m_hbar.shown = m_style & ScrollStyle::kHorizontalBar;
  ScrollBar vbar;
  ScrollBar hbar;
  ReadScrollBar(&vbar, msg);
  ReadScrollBar(&hbar, msg);
  const int32_t alwaysClip = msg->ReadI32();
  const uint32_t radius = msg->ReadU32();
  const uint32_t thumbColor = msg->ReadU32();
  const uint32_t trackColor = msg->ReadU32();
  int32_t offsets[4] = {0, 0, 0, 0};
  const bool withOffsets = (flagNibble & 2) != 0;
  if (withOffsets) {
    for (int32_t& v : offsets) v = msg->ReadI32();
  }
  if (msg->HasError()) {
    LogError("scroll area %d: configuration ends early", m_id);
    return;
  }
  for (int l = 0; l < kLayoutCount; ++l) {
    m_content[l] = Point{ValidContent(sizes[l * 2], m_id), ValidContent(sizes[l * 2 + 1], m_id)};
  }
  for (auto [into, from] : {std::pair{&m_vbar, &vbar}, std::pair{&m_hbar, &hbar}}) {
    into->width = from->width;
    into->margin = from->margin;
    into->insetStart = from->insetStart;
    into->insetEnd = from->insetEnd;
    into->imageId = from->imageId;
    into->startCap = from->startCap;
    into->endCap = from->endCap;
    into->reportStep = from->reportStep;
    into->flags |= 1;
  }
  m_alwaysClip = alwaysClip;
  // Limited while still unsigned, so a huge value cannot turn negative in the conversion to int.
  m_thumbRadius = static_cast<int>(std::min<uint32_t>(radius, 0xFFFF));
  m_thumbColor = thumbColor;
  m_trackColor = trackColor;
  if (withOffsets) {
    for (int l = 0; l < kLayoutCount; ++l) {
      m_offset[l] = m_target[l] = Point{offsets[l * 2], offsets[l * 2 + 1]};
    }
  }
  const int layout = CurrentLayout();
  LayoutScrollBar(layout, &m_vbar, 0);
  LayoutScrollBar(layout, &m_hbar, 1);
  // Overlay mode lets UpdateVerticalThumb, UpdateHorizontalThumb and FadeScrollBars work for bars
  // without a picture.
  m_vOverlay = 1;
  m_hOverlay = 1;
}

void RegisterScrollSurfClasses() {
  // One factory serves four codes. Code 5 reads just the common part of the configuration, while
  // 30, 37 and 54 each add a block in ReadConfig.
  for (int code : {5, 30, 37, 54}) RegisterSurfClass(code, &MakeScroll);
  RegisterSurfClass(kDeskTopCode, &MakeDeskTop);
  RegisterSurfClass(14, [](CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int) -> CSurf* {
    return new CSurfScrollBar(parent, id, r0, r1);
  });
  RegisterSurfClass(46, [](CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int) -> CSurf* {
    return new CSurfScrollSpinner(parent, id, r0, r1);
  });
}
