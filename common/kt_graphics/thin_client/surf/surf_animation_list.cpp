// The animation list of a surface: starting, retargeting, stopping and stepping its
// animations. Every change happens under the main window's animation lock (recursive),
// since message threads start animations while the UI thread steps them.
#include <cstdint>

#include "ktlock.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "surf.h"
#include "surf_animation.h"
#include "surf_animation_curves.h"

namespace {

// The toolkit's assertion lines, as the controller knows them.
const char kSurfSource[] = "surf.cpp";
constexpr int kLineKeyedSelfLink = 4074;
constexpr int kLineSelfLink = 4160;

constexpr uint32_t kFlagEndless = 0x2;
constexpr int kLayoutSwitchMs = 2000;
// Follow-ups one walk may take in for one surface; the rest wait for the next frame, so
// a class that always answers with a new animation cannot hold the UI thread.
constexpr int kMaxFollowUpsPerWalk = 64;

CKTCritical* AnimationLock() {
  return g_pMainWnd != nullptr ? g_pMainWnd->GetAnimationLock() : nullptr;
}

int CurrentLayout() { return g_pMainWnd != nullptr ? g_pMainWnd->GetLayoutIndex() : 0; }

// Compares pointers only and never looks inside anim, so it may be asked about an animation that
// has already been deleted.
bool IsListed(CSurfAnimation* head, const CSurfAnimation* anim) {
  for (CSurfAnimation* a = head; a != nullptr; a = a->GetNext()) {
    if (a == anim) return true;
  }
  return false;
}

// Answers null for the head. For an animation that is not listed it would answer the last element,
// so RunAnimations checks IsListed first.
CSurfAnimation* PreviousOf(CSurfAnimation* head, const CSurfAnimation* anim) {
  CSurfAnimation* prev = nullptr;
  for (CSurfAnimation* a = head; a != nullptr && a != anim; a = a->GetNext()) prev = a;
  return prev;
}

int32_t Saturate(int64_t value) { return ClampToInt32(value); }

}  // namespace

namespace surfanim {

// Unlinks and deletes every animation the predicate accepts; answers how many went.
template <typename Match>
int DeleteMatching(CSurf* surf, Match match) {
  // The successor is read before the delete, and prev moves on only past survivors, so
  // neighbouring matches unlink correctly. The caller holds the lock. Neither OnAnimationEnd nor a
  // final value is applied to what is removed.
  int removed = 0;
  CSurfAnimation* prev = nullptr;
  CSurfAnimation* anim = surf->GetAnimations();
  while (anim != nullptr) {
    CSurfAnimation* next = anim->GetNext();
    if (match(anim)) {
      if (prev == nullptr) {
        surf->SetAnimations(next);
      } else {
        prev->SetNext(next);
      }
      delete anim;
      ++removed;
    } else {
      prev = anim;
    }
    anim = next;
  }
  return removed;
}

// Puts the animation at the head and registers the surface when it had none before.
void Insert(CSurf* surf, CSurfAnimation* anim, int selfLinkLine) {
  // Has to be read before the new head is linked, or the surface would never be registered. From
  // here on the list owns the animation and deletes it.
  bool wasEmpty = surf->GetAnimations() == nullptr;
  anim->SetNext(surf->GetAnimations());
  surf->SetAnimations(anim);
  // Inserting the animation that is already the head would make it its own successor, and each
  // walk over the list would run forever; the link is reported and cut.
  if (anim->GetNext() == anim) {
    ReportAssertion(kSurfSource, selfLinkLine, 1);
    anim->SetNext(nullptr);
  }
  if (wasEmpty && g_pMainWnd != nullptr) {
    g_pMainWnd->AddAnimatingSurf(surf);
  }
}

}  // namespace surfanim

// At most one animation per kind, key and key object is meant to run, so a match is reused before
// anything is created. One already heading for the same end is left as it runs, another is asked
// to retarget. Only when it refuses is it deleted and replaced, and only then does the from value
// count.
void CSurf::StartAnimation(int kind, int from, int to, int durationMs, int delayMs, int curve,
                           uint32_t flags, int key, int endMode, void* keyObject) {
  CKTLock lock(AnimationLock());
  CSurfAnimation* anim = m_pAnimations;
  while (anim != nullptr) {
    CSurfAnimation* next = anim->GetNext();
    if (anim->GetKind() == kind && anim->GetFirstKey() == key && anim->GetKeyObject() == keyObject) {
      if (anim->GetTo() == to || anim->Retarget(to, durationMs)) return;
      // Matching on the pointer removes just this element, so the successor saved above stays
      // valid for the rest of the walk.
      surfanim::DeleteMatching(this, [anim](CSurfAnimation* a) { return a == anim; });
    }
    anim = next;
  }
  // Tested after the search: a running animation must still be able to turn back even when the
  // caller's own from and to are equal.
  if (from == to) return;
  auto* created = new CSurfAnimation(CurrentLayout(), kind, from, to, durationMs, delayMs, curve);
  int keyPair[2] = {key, 0};
  created->SetKey(keyPair);
  created->SetKeyObject(keyObject);
  created->SetEndMode(endMode);
  // The endless flag is translated into end mode 1, overriding the endMode argument, and is not
  // stored with the other flags. RunAnimations counts such an animation apart from the ones that
  // must come to an end.
  if (flags & kFlagEndless) {
    created->SetEndMode(1);
    flags &= ~kFlagEndless;
  }
  created->SetFlags(flags);
  surfanim::Insert(this, created, kLineSelfLink);
}

// Follows the same steps as StartAnimation but matches through KeyEquals on the caller's key pair,
// where StartAnimation looks at the first key and the key object. It sets neither flags nor a key
// object on what it creates.
void CSurf::AnimateKeyedValue(int kind, int from, int to, int durationMs, int delayMs, int curve,
                              const int key[2], int endMode) {
  CKTLock lock(AnimationLock());
  CSurfAnimation* anim = m_pAnimations;
  while (anim != nullptr) {
    CSurfAnimation* next = anim->GetNext();
    if (anim->GetKind() == kind && anim->KeyEquals(key)) {
      if (anim->GetTo() == to || anim->Retarget(to, durationMs)) return;
      surfanim::DeleteMatching(this, [anim](CSurfAnimation* a) { return a == anim; });
    }
    anim = next;
  }
  if (from == to) return;
  auto* created = new CSurfAnimation(CurrentLayout(), kind, from, to, durationMs, delayMs, curve);
  created->SetKey(key);
  created->SetEndMode(endMode);
  surfanim::Insert(this, created, kLineKeyedSelfLink);
}

// A running animation of the same kind and layout only gets the new target; the duration, delay,
// curve and end mode passed in are then ignored, even a duration of 0. Without one, a positive
// duration inserts a new animation, and zero or less puts the target rectangle in place at once.
void CSurf::AnimateRect(int layout, int kind, const CKTRect& from, const CKTRect& to,
                        uint32_t flags, int durationMs, int delayMs, int curve, int endMode) {
  CKTLock lock(AnimationLock());
  for (CSurfAnimation* anim = m_pAnimations; anim != nullptr; anim = anim->GetNext()) {
    if (anim->GetKind() == kind && anim->GetLayout() == layout) {
      anim->RetargetRect(to);
      return;
    }
  }
  if (from == to) return;
  if (durationMs > 0) {
    surfanim::Insert(this,
                     new CSurfAnimationPosition(layout, kind, flags, from, to, durationMs, delayMs,
                                                curve, endMode),
                     kLineSelfLink);
  } else if (kind == surfkind::kZoom) {
    SetZoomRect(to);
  } else {
    SetRect(layout, to, 1);
  }
}

void CSurf::AnimateZoomRect(int layout, const CKTRect& target, int durationMs) {
  AnimateRect(layout, surfkind::kZoom, m_zoomRect, target, 0, durationMs, 0, surfcurve::kLinear, 0);
}

void CSurf::FadeTo(int alpha, int durationMs) {
  StartAnimation(surfkind::kAlpha, m_alpha, alpha, durationMs, 0, surfcurve::kLinear, 0, 0, 0, nullptr);
}

void CSurf::AnimateRotation(int axis, int degrees, int durationMs, uint32_t flags) {
  if (axis < 0 || axis > 2) return;
  // The three rotation kinds must be numbered in the order X, Y, Z for the axis to be added like
  // this.
  StartAnimation(surfkind::kRotationX + axis, GetRotation(axis), degrees, durationMs, 0,
                 surfcurve::kLinear, flags, 0, 0, nullptr);
}

// No search for an earlier transform is made, so several can be listed at once. The newest is
// stepped first, since Insert works at the head.
void CSurf::AddTransformAnimation(int layout, CSurf* other, int mode, uint32_t flags,
                                  int durationMs, int delayMs, int curve, int endMode) {
  CKTLock lock(AnimationLock());
  surfanim::Insert(this,
                   new CSurfAnimationTransform(layout, this, other, mode, flags, durationMs,
                                               delayMs, curve, endMode),
                   kLineSelfLink);
}

// Adds without replacing. A caller that wants one colour animation per kind stops the old one
// first, as CSurfArc3::SetProperty does.
void CSurf::AddColorAnimation(int kind, uint32_t fromColor, uint32_t toColor, int durationMs,
                              int key) {
  if (fromColor == toColor) return;
  CKTLock lock(AnimationLock());
  surfanim::Insert(this, new CSurfAnimationColor(kind, fromColor, toColor, durationMs, key),
                   kLineSelfLink);
}

// A new jog takes the place of all animations of its kind, whatever their layout or key. Deleting
// and inserting under one lock keeps a frame from being stepped in between.
void CSurf::StartJogAnimation(int layout, int kind, int from, int limit, int speed,
                              int threshold) {
  CKTLock lock(AnimationLock());
  surfanim::DeleteMatching(this, [kind](CSurfAnimation* a) { return a->GetKind() == kind; });
  surfanim::Insert(this, new CSurfJogAnimation(layout, kind, from, limit, speed, threshold),
                   kLineSelfLink);
}

void CSurf::StartDecelAnimation(int kind, int from, float velocity, float deceleration,
                                int minimum, int maximum) {
  CKTLock lock(AnimationLock());
  surfanim::DeleteMatching(this, [kind](CSurfAnimation* a) { return a->GetKind() == kind; });
  surfanim::Insert(this,
                   new CSurfDecelAnimation(CurrentLayout(), kind, from, velocity, deceleration,
                                           minimum, maximum),
                   kLineSelfLink);
}

// The animation vanishes where it stands: the surface keeps the last value applied, and
// OnAnimationEnd is not called. kAnyLayout matches both layouts.
void CSurf::StopAnimation(int kind, int key, int layout) {
  CKTLock lock(AnimationLock());
  surfanim::DeleteMatching(this, [=](CSurfAnimation* a) {
    return a->GetKind() == kind && a->GetFirstKey() == key &&
           (layout == kAnyLayout || a->GetLayout() == layout);
  });
}

void CSurf::StopAnimationKind(int kind, int layout) {
  CKTLock lock(AnimationLock());
  surfanim::DeleteMatching(this, [=](CSurfAnimation* a) {
    return a->GetKind() == kind && (layout == kAnyLayout || a->GetLayout() == layout);
  });
}

void CSurf::StopAnimationsForKey(int kind, const int key[2]) {
  CKTLock lock(AnimationLock());
  surfanim::DeleteMatching(
      this, [=](CSurfAnimation* a) { return a->GetKind() == kind && a->KeyEquals(key); });
}

// The list keeps ownership of the answer, and the lock is released on return. A caller that goes
// on using the pointer while other threads may stop animations has to hold the lock around both.
CSurfAnimation* CSurf::FindAnimation(int kind) {
  CKTLock lock(AnimationLock());
  for (CSurfAnimation* anim = m_pAnimations; anim != nullptr; anim = anim->GetNext()) {
    if (anim->GetKind() == kind) return anim;
  }
  return nullptr;
}

CSurfAnimation* CSurf::FindOtherAnimation(int kind, CSurfAnimation* except) {
  CKTLock lock(AnimationLock());
  for (CSurfAnimation* anim = m_pAnimations; anim != nullptr; anim = anim->GetNext()) {
    if (anim->GetKind() == kind && anim != except) return anim;
  }
  return nullptr;
}

void CSurf::SetAnimationStartTime(int64_t time) {
  for (CSurfAnimation* anim = m_pAnimations; anim != nullptr; anim = anim->GetNext()) {
    anim->SetStartTime(time);
  }
}

void CSurf::DelayAnimations(int ms) {
  for (CSurfAnimation* anim = m_pAnimations; anim != nullptr; anim = anim->GetNext()) {
    anim->AddPause(ms);
  }
}

// One frame for this surface: step, apply, then retire what has finished and let OnAnimationEnd
// supply a successor. Both callbacks may change the list, so membership is checked again after
// each. The answer is 1 while something has to run to its end, 2 when only endless animations are
// left, and 0 otherwise.
int CSurf::RunAnimations(int64_t now) {
  CKTLock lock(AnimationLock());
  int running = 0;
  int endless = 0;
  int followUps = 0;
  CSurfAnimation* anim = m_pAnimations;
  while (anim != nullptr) {
    if (anim->Step(now)) {
      ApplyAnimation(anim);
      // A callback may have stopped animations of this surface, this one among them.
      if (!IsListed(m_pAnimations, anim)) break;
    }
    // Tested whether or not Step had a value to apply, so an animation that ends without a new
    // value is still retired.
    if (anim->IsFinished()) {
      CSurfAnimation* followUp = OnAnimationEnd(anim);
      // The callback has already deleted the finished animation, so there is no place in the list
      // to give the follow-up. It goes to the head, and the walk ends because anim can no longer
      // be followed.
      if (!IsListed(m_pAnimations, anim)) {
        if (followUp != nullptr) surfanim::Insert(this, followUp, kLineSelfLink);
        break;
      }
      // Looked up now and not carried along the walk, since the callback may have inserted at the
      // head or removed a neighbour.
      CSurfAnimation* prev = PreviousOf(m_pAnimations, anim);
      CSurfAnimation* next = anim->GetNext();
      // The follow-up takes the finished animation's place and is stepped in this same walk. When
      // B ends in A, B, C and answers F, the list becomes A, F, C and F comes next.
      if (followUp != nullptr) {
        followUp->SetNext(next);
        next = followUp;
      }
      if (prev == nullptr) {
        m_pAnimations = next;
      } else {
        prev->SetNext(next);
      }
      delete anim;
      // The 65th follow-up is already linked when the walk stops, so it is not lost: the count
      // below includes it and the next frame steps it.
      if (followUp != nullptr && ++followUps > kMaxFollowUpsPerWalk) {
        anim = followUp;
        break;
      }
      anim = next;
      continue;
    }
    anim = anim->GetNext();
    // Counted below, once the walk is over.
  }
  // Count what is left, so that a walk that broke off still answers for the whole list.
  for (CSurfAnimation* a = m_pAnimations; a != nullptr; a = a->GetNext()) {
    if (a->IsFinished()) {
      running = 1;  // stays listed for the next frame to finish it off
    } else if (a->GetEndMode() == 0) {
      running = 1;
    } else if (a->GetEndMode() == 1) {
      endless = 1;
    } else {
      LogError("Unknown term %d", a->GetEndMode());
    }
  }
  // Anything that must still end outweighs the endless ones, so a mix of both answers 1.
  return running ? 1 : (endless ? 2 : 0);
}

// Animates the zoom of the new layout from 1:1 to a target rectangle whose x and y are a shift and
// whose width and height are scales in thousandths. The target is worked out from the surface's
// rectangles in both layouts, and the children follow recursively with a rectangle that undoes
// this surface's scale.
void CSurf::AnimateLayoutSwitch(int fromLayout, int toLayout, const CKTRect& rect) {
  if ((fromLayout != 0 && fromLayout != 1) || (toLayout != 0 && toLayout != 1)) return;
  const CKTRect& a = m_rect[fromLayout];
  const CKTRect& b = m_rect[toLayout];
  // The distance between the centres of the two layouts. Going from x 0, width 200 to x 100, width
  // 400 with rect.x 0 gives 100 - 300 = -200; with rect.width 1000 the scale is 200 * 1000 / 400 =
  // 500.
  int64_t panX = int64_t{rect.x} + (int64_t{a.x} + a.width / 2) - (int64_t{b.x} + b.width / 2);
  int64_t panY = int64_t{rect.y} + (int64_t{a.y} + a.height / 2) - (int64_t{b.y} + b.height / 2);
  // A side of width or height 0 has nothing to scale against: that axis keeps 1:1.
  int64_t scaleX = b.width != 0 ? int64_t{a.width} * 1000 / b.width * rect.width / 1000 : 1000;
  int64_t scaleY = b.height != 0 ? int64_t{a.height} * 1000 / b.height * rect.height / 1000 : 1000;
  // A scale can come out as 0 from a zero width or by rounding down, and the child rectangle below
  // divides by it.
  if (scaleX == 0) scaleX = 1000;
  if (scaleY == 0) scaleY = 1000;
  CKTRect target(Saturate(panX), Saturate(panY), Saturate(scaleX), Saturate(scaleY));
  AnimateRect(toLayout, surfkind::kZoom, CKTRect(0, 0, 1000, 1000), target, 0, kLayoutSwitchMs, 0,
              surfcurve::kEaseInOut, 0);
  // The inverse scale, so that a child is not shrunk twice: a parent at 500 hands down 1000000 /
  // 500 = 2000.
  CKTRect childRect(0, 0, Saturate(1000000 / scaleX), Saturate(1000000 / scaleY));
  for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
    child->AnimateLayoutSwitch(fromLayout, toLayout, childRect);
  }
}
