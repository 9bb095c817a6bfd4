/*
 * Turns a message's list of animation entries into animations, or settings made at once, on
 * surfaces. AnimateAsync parses the entries one by one and hands each to RunEntry, which finds the
 * surface and picks the call by operation number. AnimateStart wraps this in the animation lock
 * and gives the animations one start time; AnimateWait must then run with that lock released. The
 * cursor hooks are the only state kept here between calls.
 */
#include "surf_animate_message.h"

#include <algorithm>
#include <cstdint>

#include "ktlock.h"
#include "ktmsg.h"
#include "ktrect.h"
#include "ktreport.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_animation.h"
#include "surf_codes.h"

namespace {

// Six 32-bit fields and a rectangle of four 32-bit numbers: 6 x 4 + 16 = 40. The optional delay is
// not counted.
constexpr int kEntryBytes = 40;  // operation, flags, reserved, target, rect, a, b
constexpr int kDelayBytes = 2;

constexpr uint32_t kEntryImmediate = 0x2;
constexpr uint32_t kEntryHasDelay = 0x1000;

AnimationCursorHooks g_cursorHooks;

struct AnimationEntry {
  int operation;
  uint32_t flags;
  int target;
  CKTRect rect;
  int a;
  int b;
  int delay;
};

int ClampToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int CurrentLayout() { return g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0; }

// Searches the whole window tree, so a second surface named by an entry may lie outside the scope
// that holds the target.
CSurf* FindInTree(int id) { return g_pMainWnd != nullptr ? g_pMainWnd->FindSurfById(id) : nullptr; }

// Zoom rect (pan x, pan y, scale x, scale y) that shows `other` in place of `own`.
bool ZoomTowards(CSurf* own, CSurf* other, int layout, CKTRect* zoom) {
  const CKTRect s = own->GetScreenRect(layout, 0);
  const CKTRect t = other->GetScreenRect(layout, 0);
  // The scales below divide by this size.
  if (s.width <= 0 || s.height <= 0) return false;
  // The pan is the distance between the two centres. An own rect at x 0, 100 wide, and another at
  // x 200, 50 wide, give 225 - 50 = 175 and a scale of 500 per mille.
  const int64_t panX = (int64_t{t.x} + t.width / 2) - (int64_t{s.x} + s.width / 2);
  const int64_t panY = (int64_t{t.y} + t.height / 2) - (int64_t{s.y} + s.height / 2);
  *zoom = CKTRect(ClampToInt(panX), ClampToInt(panY),
                  ClampToInt(int64_t{t.width} * 1000 / s.width),
                  ClampToInt(int64_t{t.height} * 1000 / s.height));
  return true;
}

void RunEntry(CSurf* scope, const AnimationEntry& e, int duration, int curve) {
  const int layout = CurrentLayout();
  if (e.operation == surfanimop::kHighlight) {
    if (g_cursorHooks.highlightSurface != nullptr) {
      // Each word packs two 16-bit margins, high half first: 0x000A0014 gives 10 and 20. Shifting
      // as unsigned keeps a set top bit from making a margin negative.
      const uint32_t a = static_cast<uint32_t>(e.a);
      const uint32_t b = static_cast<uint32_t>(e.b);
      g_cursorHooks.highlightSurface(e.target, static_cast<int>(a >> 16),
                                     static_cast<int>(a & 0xFFFF), static_cast<int>(b >> 16),
                                     static_cast<int>(b & 0xFFFF), duration);
    }
    return;
  }
  if (e.operation == surfanimop::kFadeCursor) {
    if (g_cursorHooks.fadeCursor != nullptr) g_cursorHooks.fadeCursor(e.a, duration);
    return;
  }
  // The cursor operations have returned by now, so their target need not be in the scope. The
  // operations below need one, even those that animate the surface named by `a` instead.
  CSurf* target = scope->FindSurfById(e.target);
  if (target == nullptr) {
    DebugPrintf("MISSING SURF IN ANIMATEASYNC\n");
    return;
  }
  switch (e.operation) {
    case surfanimop::kMove:
      target->AnimateRect(layout, surfkind::kRect, target->GetRect(layout), e.rect, e.flags, duration,
                          e.delay, curve, 0);
      return;
    case surfanimop::kFade: {
      const int alpha = std::clamp(e.b, 0, 255);
      if (alpha != e.b) LogError("fade of surface %d: alpha %d out of 0..255, bounded", e.target, e.b);
      if ((e.flags & kEntryImmediate) != 0) {
        // A fade still running is stopped first, since its next step could write over the alpha
        // set here.
        target->StopAnimationKind(surfkind::kAlpha, CSurf::kAnyLayout);
        target->SetAlphaDirect(alpha);
      } else {
        target->StartAnimation(surfkind::kAlpha, target->GetAlpha(), alpha, duration, e.delay,
                               surfcurve::kLinear, 1, 0, 0, nullptr);
      }
      return;
    }
    case surfanimop::kProperty:
      target->SetProperty(e.a, e.b, duration);
      return;
    case surfanimop::kZoomToSurface: {
      // Pan 0 and scale 1000 show the surface unzoomed. If the other surface is not found this
      // stays the goal, so the entry zooms back out.
      CKTRect zoom(0, 0, 1000, 1000);
      CSurf* other = FindInTree(e.a);
      if (other != nullptr && !ZoomTowards(target, other, layout, &zoom)) {
        LogError("zoom towards surface %d skipped: surface %d has no area", e.a, e.target);
        return;
      }
      target->AnimateRect(layout, surfkind::kZoom, target->GetZoomRect(), zoom, e.flags, duration,
                          e.delay, curve, 0);
      return;
    }
    case surfanimop::kRotate:
      if ((e.flags & kEntryImmediate) != 0) {
        target->SetRotation(e.a, e.b);
      } else {
        static const int kRotationKinds[4] = {surfkind::kRotationX, surfkind::kRotationY,
                                              surfkind::kRotationZ, surfkind::kRotationAxis3};
        const int kind = (e.a >= 0 && e.a <= 3) ? kRotationKinds[e.a] : 0;
        target->StartAnimation(kind, target->GetRotation(e.a), e.b, duration, e.delay, curve,
                               e.flags, 0, 0, nullptr);
      }
      return;
    case surfanimop::kVideoPanZoom: {
      CKTRect to = e.rect;
      if (to.width == 0 && to.height == 0) to = CKTRect(0, 0, 1000, 1000);
      target->AnimateRect(layout, surfkind::kVideoZoom, target->GetAnimationRect(surfkind::kVideoZoom, layout),
                          to, e.flags, duration, e.delay, curve, 0);
      return;
    }
    case surfanimop::kTransformTowards: {
      CSurf* other = FindInTree(e.a);
      if (other == nullptr) return;
      target->AddTransformAnimation(layout, other, e.b, e.flags, duration, e.delay, curve, 0);
      return;
    }
    case surfanimop::kZoomAboutPoint: {
      CSurf* other = FindInTree(e.a);
      if (other == nullptr) return;
      const CKTRect c = other->GetFinalRect(layout);
      // Pans so that the given point keeps its place while the surface scales about its centre. In
      // a surface 400 wide, x 300 lies 100 right of the centre; at scale 2000 it would move to
      // 200, so the pan is 100 - 200 = -100.
      const int64_t offX = int64_t{e.rect.x} - c.width / 2;
      const int64_t offY = int64_t{e.rect.y} - c.height / 2;
      const CKTRect zoom(ClampToInt(offX - offX * e.rect.width / 1000),
                         ClampToInt(offY - offY * e.rect.height / 1000), e.rect.width,
                         e.rect.height);
      other->AnimateRect(layout, surfkind::kZoom, other->GetZoomRect(), zoom, e.flags, duration,
                         e.delay, curve, 0);
      return;
    }
    case surfanimop::kNudge: {
      CSurf* other = FindInTree(e.a);
      if (other == nullptr) return;
      const CKTRect from = other->GetRect(layout);
      const CKTRect to(ClampToInt(int64_t{from.x} + e.rect.x),
                       ClampToInt(int64_t{from.y} + e.rect.y), from.width, from.height);
      other->AnimateRect(layout, surfkind::kNudge, from, to, e.flags, duration, e.delay, curve, 0);
      return;
    }
    case surfanimop::kCommand:
      target->AnimateCommand(static_cast<int>(e.flags & 0xFFFF0000u), e.a, e.b, duration);
      return;
    default:
      // The entry's fields are read: the next entry is still found.
      ReportAssertion(__FILE__, __LINE__, 1);
      LogError("animation operation %d unknown, entry skipped", e.operation);
      return;
  }
}

}  // namespace

void SetAnimationCursorHooks(const AnimationCursorHooks& hooks) { g_cursorHooks = hooks; }

int AnimationHeaderDuration(int32_t headerFlags) {
  // A negative word carries the duration itself in its low 16 bits: 0x800003E8 gives 1000 ms.
  // Otherwise two bits choose among four fixed lengths.
  if (headerFlags < 0) return static_cast<int>(static_cast<uint32_t>(headerFlags) & 0xFFFF);
  const bool fast = (headerFlags & 0x10000) != 0;
  const bool slow = (headerFlags & 0x40000) != 0;
  if (fast && slow) return 900;
  if (fast) return 100;
  if (slow) return 450;
  return 250;
}

int AnimationHeaderCurve(int32_t headerFlags) {
  // A negative word carries only a duration: no curve bit.
  return (headerFlags >= 0 && (headerFlags & 0x8000) != 0) ? 1 : 0;
}

int AnimateAsync(CSurf* scope, CKTMSG* msg) {
  const int32_t headerFlags = msg->ReadI32();
  const int32_t count = msg->ReadI32();
  const int duration = AnimationHeaderDuration(headerFlags);
  const int curve = AnimationHeaderCurve(headerFlags);
  if (msg->HasError()) {
    LogError("animation message ends inside its header");
    return duration;
  }
  for (int32_t i = 0; i < count; ++i) {
    // Measured before the entry is read, so both length checks count from its start: 40 bytes, or
    // 42 with a delay. An entry cut short is dropped whole and ends the list; those before it have
    // already run.
    const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
    if (left < kEntryBytes) {
      LogError("animation message ends inside entry %d of %d", i, count);
      break;
    }
    AnimationEntry e{};
    e.operation = msg->ReadI32();
    e.flags = static_cast<uint32_t>(msg->ReadI32());
    msg->ReadI32();  // reserved
    e.target = msg->ReadI32();
    msg->ReadRect32(e.rect);
    e.a = msg->ReadI32();
    e.b = msg->ReadI32();
    if ((e.flags & kEntryHasDelay) != 0) {
      if (left < kEntryBytes + kDelayBytes) {
        LogError("animation message ends inside the delay of entry %d", i);
        break;
      }
      e.delay = msg->ReadU16();
    }
    RunEntry(scope, e, (e.flags & kEntryImmediate) != 0 ? 0 : duration, curve);
  }
  return duration;
}

int AnimateStart(CSurf* scope, CKTMSG* msg) {
  // Taken before the lock, so time spent waiting for it counts as part of the animation.
  const int64_t startTime = CSurfAnimation::CounterNow();
  msg->Rewind();
  msg->Skip(4);
  if (g_pMainWnd == nullptr) return AnimateAsync(scope, msg);
  // Reset before anything starts, so that an event left from earlier frames cannot end the wait
  // for this list.
  g_pMainWnd->ResetRenderedEvent();
  // Held until the start time is set: the window steps animations under this lock, so no frame can
  // step part of the list with another start time.
  CKTLock lock(g_pMainWnd->GetAnimationLock());
  const int duration = AnimateAsync(scope, msg);
  g_pMainWnd->SetAnimationsStartTime(startTime);
  return duration;
}

void AnimateWait(int durationMs) {
  // The last 100 ms are left to the wait for the frame: 250 ms sleeps 150, and 100 ms or less
  // sleeps 0.
  const uint32_t sleepMs = durationMs > 100 ? static_cast<uint32_t>(durationMs - 100) : 0;
  if (g_pMainWnd == nullptr) {
    Sleep(sleepMs);
    return;
  }
  // A link loss or the shut-down ends the wait at once.
  if (!g_pMainWnd->ControllerWaitSleep(sleepMs)) return;
  g_pMainWnd->WaitFrameRendered();
}

void Animate(CSurf* scope, CKTMSG* msg) { AnimateWait(AnimateStart(scope, msg)); }
