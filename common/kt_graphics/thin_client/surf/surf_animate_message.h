#pragma once
// The animation list of messages 20121 and 20122: a header (scope id, flags, count) and
// entries, each one operation on a surface of the scope's subtree.
#include <cstdint>

class CKTMSG;
class CSurf;

// Services of the highlight cursor, which belongs to the main window; until one is
// installed the operations that use them only consume their fields.
struct AnimationCursorHooks {
  // Operation 32: glide the cursor onto surface `id` with the four margins.
  void (*highlightSurface)(int id, int a, int b, int c, int d, int durationMs) = nullptr;
  // Operation 35: fade the cursor to `alpha`.
  void (*fadeCursor)(int alpha, int durationMs) = nullptr;
};
void SetAnimationCursorHooks(const AnimationCursorHooks& hooks);

// Duration in ms and curve that the header flags ask for.
int AnimationHeaderDuration(int32_t headerFlags);
int AnimationHeaderCurve(int32_t headerFlags);

// Starts the entries on the surfaces of `scope`'s subtree; the read position stands at
// the header flags. Answers the header's duration. The caller holds the tree lock.
int AnimateAsync(CSurf* scope, CKTMSG* msg);

// The synchronous form, in two halves so that the router can leave the tree lock in
// between: AnimateStart rewinds past the scope id, starts the list under the animation
// lock with one start time for every animating surface and answers the duration;
// AnimateWait sleeps the duration less 100 ms, then waits for the animations-complete
// event (at most 2000 ms, only while surfaces animate). No lock may be held across
// AnimateWait: the UI thread needs them to step the animations it waits for.
int AnimateStart(CSurf* scope, CKTMSG* msg);
void AnimateWait(int durationMs);
void Animate(CSurf* scope, CKTMSG* msg);
