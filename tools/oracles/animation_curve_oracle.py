#!/usr/bin/python3
"""Independent answers for the surface animation curve tests, computed with numpy.

Reads one request a line on stdin and writes one answer a line:
  number CURVE FROM TO DURATION DELAY E...      -> the value at each elapsed ms
  position CURVE DURATION X Y W H X Y W H E...  -> "x,y,w,h,progress" at each elapsed ms
  decel FROM VELOCITY DECELERATION E...         -> the value at each elapsed ms
Curves: 0 ease in and out by thirds, 1 decelerate, any other linear. Integer steps
truncate towards zero as C does; edges in 1/1024 fixed point shift (floor).
A curve whose ramp time rounds to 0 (durations of 1 to 3 ms) is stepped linearly.
"""
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("animation_curve_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def tdiv(a, b):
    """C integer division (truncates towards zero) on int64 arrays."""
    a = np.asarray(a, dtype=np.int64)
    b = np.asarray(b, dtype=np.int64)
    q = np.abs(a) // np.abs(b)
    return np.where((a < 0) != (b < 0), -q, q)


def number(curve, start, end, duration, delay, elapsed):
    e = np.asarray(elapsed, dtype=np.int64)
    if duration <= 0 or start == end:
        return np.full(e.shape, end, dtype=np.int64)
    e = np.where(e > delay, e - delay, 0)
    e = np.minimum(e, duration)
    ramp = duration // 3
    if curve == 0 and ramp > 0:
        accel = np.float32(3333 * 20000) / np.float32(ramp * ramp)
        rate = (10000 - 2 * 3333) * 1000 // (duration - 2 * ramp)
        rising = (accel * (e.astype(np.float32) ** 2) / np.float32(20000)).astype(np.int64)
        left = (duration - e).astype(np.float32)
        falling = 10000 - (accel * left ** 2 / np.float32(20000)).astype(np.int64)
        middle = tdiv(rate * (e - ramp), 1000) + 3333
        h = np.where(e < ramp, rising, np.where(e > duration - ramp, falling, middle))
        value = tdiv(h * end, 10000) + tdiv((10000 - h) * start, 10000)
    elif curve == 1:
        d = end - start
        q = abs(d) * (duration - e) ** 2 // (duration * duration)
        value = end - q if d > 0 else end + q
    else:
        value = start + tdiv(e * (end - start), duration)
    return np.where(e >= duration, end, value)


def position(curve, duration, src, dst, elapsed):
    e = np.minimum(np.asarray(elapsed, dtype=np.int64), duration)
    if curve == 1:
        rate = 2000000 // duration
        accel = np.float32(rate) / np.float32(duration)
        left = (duration - e).astype(np.float32)
        p = 1000000 - (accel * left ** 2 / np.float32(2)).astype(np.int64)
        p = tdiv(p * 1024, 1000000)
    elif curve == 0 and duration * 3 // 10 > 0:
        rate = 10000000 // duration // 7
        ramp = duration * 3 // 10
        accel = np.float32(rate) / np.float32(ramp)
        ramp_value = int(np.float32(ramp) * accel * np.float32(ramp) / np.float32(2))
        ef = e.astype(np.float32)
        left = (duration - e).astype(np.float32)
        rising = (accel * ef ** 2 / np.float32(2)).astype(np.int64)
        falling = 1000000 - (accel * left ** 2 / np.float32(2)).astype(np.int64)
        middle = (e - ramp) * rate + ramp_value
        p = np.where(e < ramp, rising, np.where(e > duration - ramp, falling, middle))
        p = tdiv(p * 1024, 1000000)
    else:
        p = e * 1024 // duration
    edges = []
    for a, b in ((src[0], dst[0]), (src[1], dst[1]),
                 (src[0] + src[2] - 1, dst[0] + dst[2] - 1),
                 (src[1] + src[3] - 1, dst[1] + dst[3] - 1)):
        edges.append((a * (1024 - p) + b * p) >> 10)
    left_edge, top, right, bottom = edges
    out = []
    for i in range(len(e)):
        if e[i] >= duration:
            out.append("%d,%d,%d,%d,1000" % tuple(dst))
        else:
            out.append("%d,%d,%d,%d,%d" % (left_edge[i], top[i], right[i] - left_edge[i] + 1,
                                           bottom[i] - top[i] + 1, (p[i] * 1000) >> 10))
    return out


def decel(start, velocity, deceleration, elapsed):
    duration = abs(velocity) * 1000 // deceleration if deceleration > 0 else 0
    e = np.minimum(np.asarray(elapsed, dtype=np.int64), duration)
    t = e.astype(np.float64) / 1000.0
    sign = np.sign(velocity)
    v = start + velocity * t - sign * deceleration * t * t / 2 + 0.5
    return np.trunc(v).astype(np.int64)


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        args = [int(w) for w in words[1:]]
        if words[0] == "number":
            curve, start, end, duration, delay = args[:5]
            print(" ".join(str(v) for v in number(curve, start, end, duration, delay, args[5:])))
        elif words[0] == "position":
            curve, duration = args[:2]
            print(" ".join(position(curve, duration, args[2:6], args[6:10], args[10:])))
        elif words[0] == "decel":
            start, velocity, deceleration = args[:3]
            print(" ".join(str(v) for v in decel(start, velocity, deceleration, args[3:])))
        else:
            print("?")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
