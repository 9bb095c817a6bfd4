"""Timing of the live backgrounds' GLSL models as the viewer should run them, for the tests
that compare the C++ (and the pixels of a program that outputs its clock) against it. One
JSON case a line on stdin, one JSON answer a line:

- {"kind": "cycle", "e": ms since the cycle's start, "speed": percent}: the effect's draws,
  {"draws": [[alpha, time], ...], "restarted": bool}: one opaque draw at time e x speed / 100
  up to 30 s; past 31 s the cycle restarts one second in; between, the old cycle and, over it
  at (e - 30000) x 255 / 1000, the new one at (e - 30000) x speed / 100. Products in 64 bits,
  the times kept as the unsigned 32-bit clock the program gets.
- {"kind": "cycle_grey", "e", "speed", "scale"}: the grey level a program writing
  time / scale (seconds) leaves on the frame after those draws ({"grey": level 0..1}).
- {"kind": "entity_alpha", "alpha", "age", "lifespan", "alpha_time"}: the GLSL2 entity's
  alpha, times age / alpha time while age < alpha time and times (lifespan - age) / alpha time
  while lifespan - age < alpha time (an alpha time of 0 or less: no ramp). {"alpha": value}.
"""

import json
import sys

CYCLE_MS = 30000
FADE_MS = 1000


def clock(ms, speed):
    return (ms * speed // 100) & 0xFFFFFFFF


def cycle(e, speed):
    if e <= CYCLE_MS:
        return [[255, clock(e, speed)]], False
    if e > CYCLE_MS + FADE_MS:
        return [[255, clock(FADE_MS, speed)]], True
    into = e - CYCLE_MS
    return [[255, clock(e, speed)], [into * 255 // FADE_MS, clock(into, speed)]], False


def cycle_grey(c):
    level = 0.0
    for alpha, time in cycle(c["e"], c["speed"])[0]:
        src = min(max(time / 1000.0 / c["scale"], 0.0), 1.0)
        a = alpha / 255.0
        level = src * a + level * (1 - a)
    return level


def entity_alpha(c):
    a, age, lifespan, ramp = c["alpha"], c["age"], c["lifespan"], c["alpha_time"]
    if ramp <= 0:
        return a
    if age < ramp:
        a *= age / ramp
    left = lifespan - age
    if left < ramp:
        a *= max(left, 0) / ramp
    return a


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        c = json.loads(line)
        if c["kind"] == "cycle":
            draws, restarted = cycle(c["e"], c["speed"])
            print(json.dumps({"draws": draws, "restarted": restarted}))
        elif c["kind"] == "cycle_grey":
            print(json.dumps({"grey": cycle_grey(c)}))
        elif c["kind"] == "entity_alpha":
            print(json.dumps({"alpha": entity_alpha(c)}))
        else:
            raise SystemExit("unknown kind %r" % c["kind"])
        sys.stdout.flush()


if __name__ == "__main__":
    main()
