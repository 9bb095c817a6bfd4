/*
 * Computes where an animation stands at a given moment, keeping no state between calls. A caller
 * turns counter readings into elapsed milliseconds, builds the factors for its curve and duration,
 * and hands both back to get a number, a speed or a share of a path. Number factors are in
 * ten-thousandths and rectangle factors in millionths, so the two sets cannot be swapped, and
 * factors only fit the duration they were built for. Sums are done in wider types and saturated
 * when they are narrowed to a 32-bit result.
 */
#include "surf_animation_curves.h"

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace surfcurve {
namespace {

// 65536 * 1000: at this frequency one count left after the shift by 16 is exactly one millisecond,
// which is why ElapsedMs divides by the multiple of it.
constexpr int64_t kFastCounter = 65536000;
constexpr int32_t kThird = 3333;  // ten-thousandths covered by each ramp of the ease curve
constexpr int64_t kWholePath = 1000000;

int32_t Saturate(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

// Converting an out-of-range double to an integer is undefined in C++, so the bounds are tested
// before the cast. NaN becomes 0.
int32_t SaturateDouble(double value) {
  if (!(value < 2147483647.0)) {  // also catches NaN
    return value != value ? 0 : std::numeric_limits<int32_t>::max();
  }
  if (value < -2147483648.0) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int64_t ElapsedMs(int64_t now, int64_t start, int64_t frequency) {
  if (now <= start || frequency <= 0) {
    return 0;
  }
  if (frequency >= kFastCounter) {
    return ((now >> 16) - (start >> 16)) / (frequency / kFastCounter);
  }
  // Split so that the multiplication cannot overflow for long differences.
  int64_t counts = now - start;
  // At 10,000,000 counts a second, 25,000,000 counts give 2 * 1000 for the whole seconds plus
  // 5,000,000 * 1000 / 10,000,000 = 500, together 2500 ms.
  return counts / frequency * 1000 + counts % frequency * 1000 / frequency;
}

// Three phases: speeding up, constant rate, slowing down. For 300 ms the ramp time is 100, the
// acceleration 3333 * 20000 / 10000 = 6666 and the rate 3334 * 1000 / 100 = 33340, so the curve
// passes 3333 at 100 ms and 6667 at 200 ms. Durations of 1 and 2 ms give a ramp time of 0 and stay
// unusable.
EaseFactors NumberEaseFactors(int32_t duration) {
  EaseFactors f;
  if (duration <= 0) {
    return f;
  }
  f.rampTime = duration / 3;
  if (f.rampTime == 0) {
    return f;
  }
  f.rampValue = kThird;
  int64_t rampSquared = int64_t{f.rampTime} * f.rampTime;
  f.acceleration = static_cast<float>(kThird * 20000) / static_cast<float>(rampSquared);
  f.rate = static_cast<int32_t>((10000 - 2 * kThird) * 1000 /
                                (int64_t{duration} - 2 * int64_t{f.rampTime}));
  f.usable = true;
  return f;
}

// h is the share covered, in ten-thousandths, and weights the two ends. With the 300 ms factors,
// 50 ms gives h = 6666 * 2500 / 20000 = 833, so a move from 0 to 200 stands at 16.
int32_t NumberEaseValue(const EaseFactors& f, int32_t duration, int64_t e, int32_t from,
                        int32_t to) {
  if (!f.usable) {
    return NumberLinearValue(duration, e, from, to);
  }
  int64_t h;
  if (e < f.rampTime) {
    h = static_cast<int64_t>(f.acceleration * static_cast<float>(e * e) / 20000.0f);
  } else if (e > duration - f.rampTime) {
    int64_t left = duration - e;
    h = 10000 - static_cast<int64_t>(f.acceleration * static_cast<float>(left * left) / 20000.0f);
  } else {
    h = int64_t{f.rate} * (e - f.rampTime) / 1000 + kThird;
  }
  return Saturate(h * to / 10000 + (10000 - h) * from / 10000);
}

// The distance still to go shrinks with the square of the time left: from 0 to 100 in 200 ms, at
// 100 ms, it is 100 * 100 * 100 / 40000 = 25, so the value is 75. The product can exceed 64 bits.
// An e beyond the duration would make the time left a huge unsigned number.
int32_t NumberDecelerateValue(int32_t duration, int64_t e, int32_t from, int32_t to) {
  if (duration <= 0) {
    return to;
  }
  int64_t distance = int64_t{to} - from;
  unsigned __int128 left = static_cast<unsigned __int128>(duration - e);
  unsigned __int128 span = static_cast<unsigned __int128>(distance < 0 ? -distance : distance);
  unsigned __int128 q = span * left * left /
                        (static_cast<unsigned __int128>(duration) * static_cast<unsigned>(duration));
  int64_t remaining = static_cast<int64_t>(q);
  return Saturate(distance > 0 ? int64_t{to} - remaining : int64_t{to} + remaining);
}

int32_t NumberLinearValue(int32_t duration, int64_t e, int32_t from, int32_t to) {
  if (duration <= 0) {
    return to;
  }
  return Saturate(from + e * (int64_t{to} - from) / duration);
}

// Works out a magnitude first and adds the sign of the movement last. The result is a whole
// number, so a speed below 1 comes back as 0.
int32_t NumberVelocity(int32_t curve, const EaseFactors& f, int32_t duration, int64_t e,
                       int32_t from, int32_t to) {
  if (duration <= 0) {
    return 0;
  }
  int64_t distance = std::llabs(int64_t{to} - from);
  double speed;
  if (curve == kDecelerate) {
    speed = 2.0 * static_cast<double>(distance) * static_cast<double>(duration - e) /
            (static_cast<double>(duration) * duration);
  } else if (curve == kEaseInOut && f.usable) {
    if (e < f.rampTime) {
      speed = static_cast<double>(e) * f.acceleration / 1000.0;
    } else if (e > duration - f.rampTime) {
      speed = f.acceleration * static_cast<double>(duration - e) / 1000.0;
    } else {
      speed = f.rate;
    }
  } else {
    speed = static_cast<double>(distance) / duration;
  }
  int32_t result = SaturateDouble(speed);
  return to < from ? -result : result;
}

// For ease in and out, each ramp takes 30% of the time and the middle runs at 1/0.7 of the average
// speed. A duration of 1000 gives rate 1428, ramp time 300 and ramp value 214200. For kDecelerate
// the rate is the starting speed, twice the average, falling to 0 at the end.
EaseFactors RectEaseFactors(int32_t curve, int32_t duration) {
  EaseFactors f;
  if (duration <= 0) {
    return f;
  }
  if (curve == kDecelerate) {
    f.rate = static_cast<int32_t>(2 * kWholePath / duration);
    f.acceleration = static_cast<float>(f.rate) / static_cast<float>(duration);
    f.rampTime = duration;
    f.rampValue = static_cast<int32_t>(kWholePath);
    f.usable = true;
    return f;
  }
  f.rate = static_cast<int32_t>(10 * kWholePath / duration / 7);
  f.rampTime = static_cast<int32_t>(int64_t{duration} * 3 / 10);
  if (f.rampTime == 0) {
    return f;
  }
  f.acceleration = static_cast<float>(f.rate) / static_cast<float>(f.rampTime);
  f.rampValue = SaturateDouble(static_cast<float>(f.rampTime) * f.acceleration *
                               static_cast<float>(f.rampTime) / 2.0f);
  // Other curves get factors too but stay unusable, which sends RectProgress1024 down its linear
  // path.
  f.usable = (curve == kEaseInOut);
  return f;
}

// Decelerating over 1000 ms, 500 ms leaves 2 * 250000 / 2 = 250000 millionths to go, so the answer
// is 750000 * 1024 / 1000000 = 768.
int64_t RectProgress1024(int32_t curve, const EaseFactors& f, int32_t duration, int64_t e) {
  if (duration <= 0) {
    return 1024;
  }
  if (!f.usable || (curve != kEaseInOut && curve != kDecelerate)) {
    return e * 1024 / duration;
  }
  int64_t millionths;
  int64_t left = duration - e;
  float falling = f.acceleration * static_cast<float>(left * left) / 2.0f;
  if (curve == kDecelerate) {
    millionths = kWholePath - static_cast<int64_t>(falling);
  } else if (e < f.rampTime) {
    millionths = static_cast<int64_t>(f.acceleration * static_cast<float>(e * e) / 2.0f);
  } else if (e > duration - f.rampTime) {
    millionths = kWholePath - static_cast<int64_t>(falling);
  } else {
    millionths = (e - f.rampTime) * f.rate + f.rampValue;
  }
  return millionths * 1024 / kWholePath;
}

int32_t BlendEdge(int64_t fromEdge, int64_t toEdge, int64_t p1024) {
  return Saturate((fromEdge * (1024 - p1024) + toEdge * p1024) >> 10);
}

// The time until the speed reaches zero: 500 units a second slowed by 250 a second gives 2000 ms.
// The negated comparison also sends a NaN deceleration to 0.
int32_t DecelDuration(float velocity, float deceleration) {
  if (!(deceleration > 0.0f)) {
    return 0;
  }
  return SaturateDouble(std::fabs(static_cast<double>(velocity)) * 1000.0 / deceleration);
}

// Distance under constant braking, plus 0.5 for rounding. Past the time DecelDuration gives, the
// squared term would carry the value backwards, so e has to stay within it.
int32_t DecelValue(int32_t from, float velocity, float deceleration, int64_t e) {
  double t = static_cast<double>(e) / 1000.0;
  double sign = velocity > 0 ? 1.0 : (velocity < 0 ? -1.0 : 0.0);
  double value = from + static_cast<double>(velocity) * t - sign * deceleration * t * t / 2.0 + 0.5;
  return SaturateDouble(value);
}

}  // namespace surfcurve
