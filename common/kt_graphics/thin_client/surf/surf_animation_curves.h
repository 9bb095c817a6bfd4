#pragma once
// The toolkit's animation curves as plain arithmetic: elapsed time from the performance
// counter, the number curves (ten-thousandths), the rectangle curves (millionths turned
// into 1/1024 fixed point) and the physics slow-down. Durations come from the
// controller, so every divisor here is guarded.
#include <cstdint>

#include "surf_codes.h"

namespace surfcurve {

// Milliseconds from `start` to `now` at `frequency` counts a second: 0 when now lies
// before the start or the frequency is unknown. Counters of 65,536,000 counts a second
// or more are shifted right by 16 first, as the toolkit always did.
int64_t ElapsedMs(int64_t now, int64_t start, int64_t frequency);

// Factors of the number ease curve for one duration. A ramp time of 0 (durations of
// 1 to 3 ms) has no ramps to speak of: `usable` is false and callers step linearly.
struct EaseFactors {
  float acceleration = 1.0f;
  int32_t rate = 1;
  int32_t rampTime = 0;
  int32_t rampValue = 0;
  bool usable = false;
};
EaseFactors NumberEaseFactors(int32_t duration);

// Value of a number animation `e` ms into its movement (0 <= e <= duration, duration > 0).
int32_t NumberEaseValue(const EaseFactors& f, int32_t duration, int64_t e, int32_t from,
                        int32_t to);
int32_t NumberDecelerateValue(int32_t duration, int64_t e, int32_t from, int32_t to);
int32_t NumberLinearValue(int32_t duration, int64_t e, int32_t from, int32_t to);

// Speed of a number animation (units per ms, signed as to - from).
int32_t NumberVelocity(int32_t curve, const EaseFactors& f, int32_t duration, int64_t e,
                       int32_t from, int32_t to);

// Factors of the rectangle curves, in millionths of the whole path.
EaseFactors RectEaseFactors(int32_t curve, int32_t duration);

// Share of the path in 1/1024 after `e` ms (0 <= e < duration, duration > 0).
int64_t RectProgress1024(int32_t curve, const EaseFactors& f, int32_t duration, int64_t e);

// One edge moved `p1024` / 1024 of the way.
int32_t BlendEdge(int64_t fromEdge, int64_t toEdge, int64_t p1024);

// Slow-down from a fling: the run time in ms, and the value after `e` ms.
int32_t DecelDuration(float velocity, float deceleration);
int32_t DecelValue(int32_t from, float velocity, float deceleration, int64_t e);

}  // namespace surfcurve
