"""The built viewer's answers after a page of random hostile surface records.

Starts the scripted controller on loopback and the viewer given on the command line in
its X11 window (run it under Xvfb: `xvfb-run -a -s "-screen 0 1024x768x24"`; Mesa's
software GL draws), waits for the login's 20000, then per seed:

1. adds a probe surface (a plain rectangle, type 1) and times a few 20117 changes of its
   colour to the screen (read back from the X server): the figure before the records;
2. sends RECORDS random hostile surface records (every type code, random rectangles,
   styles, alphas, turns, zooms, configurations of random length and content, random
   children) in 20114 bursts, with random property changes (20120) and configurations
   (20117) of the surfaces sent so far between them;
3. adds the probe again on top and times PROBES 20117 changes to the screen (unanswered
   after 10 s counts as unanswered), while it pings (5500) every 10 ms: the pings'
   answers (5510) are the pump's, which must keep reading while a frame draws.

Per seed it prints the probes' median and longest time, the unanswered probes, and the
pings: how many, how many waited over 1 s or got no answer, and the longest wait.

    xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 bench/stall_hostile_records.py \\
        build/release/panorix_ts_opengl/PANORIX_TS_OPENGL [--seeds 1,2,3] [--records 800]
        [--probes 20] [--stacks DIR] [--skip 49,65]

With --stacks, a probe still unanswered after 1 s takes the stacks of every thread of
the viewer (gdb -batch -p PID) into DIR/seed<S>-probe<N>.txt: what the stalled threads
were doing. Taking them stops the viewer for a while: the figures of such a run are not
the viewer's own.
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peers", "controller"))

from kt_controller import ScriptedController  # noqa: E402
from kt_controller import surface_configs, surface_messages, surfaces  # noqa: E402

import ctypes  # noqa: E402
import ctypes.util  # noqa: E402

WIDTH, HEIGHT = 800, 600
# The probe before the records and the one on top of them: an id held twice would name
# the first in drawing order.
PROBE_IDS = (0x7FFF0001, 0x7FFF0002)
PROBE_RECT = [WIDTH - 70, HEIGHT - 70, 60, 60]
# 0x00BBGGRR words: red and green, told apart by their strongest channel.
PROBE_COLOURS = (0x0000FF, 0x00FF00)
PROBE_TIMEOUT_S = 10.0
PING_EVERY_S = 0.01
PING_LATE_S = 1.0

# Type codes drawn as plain surfaces instead (--skip): a run without a class tells what
# that class costs.
SKIPPED = set()

EXTREMES = (0, 1, -1, 2, 255, 256, 0x7FFF, -0x8000, 0xFFFF, 0x7FFFFFFF, -0x80000000,
            0x7FFFFFF0, 10000, 100000)


def signed(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def word(rng):
    """A 32-bit value as a hostile peer picks them: extremes, small, or any."""
    pick = rng.random()
    if pick < 0.35:
        return rng.choice(EXTREMES)
    if pick < 0.7:
        return rng.randint(-4, 400)
    return rng.randint(-0x80000000, 0x7FFFFFFF)


def config_bytes(rng):
    """A class part of random length: words from `word`, or plain random bytes."""
    length = rng.choice((0, 0, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128, 256, 1024, 4096))
    if rng.random() < 0.5:
        words = [word(rng) for _ in range((length + 3) // 4)]
        return b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)
    return bytes(rng.getrandbits(8) for _ in range(length))


def rect(rng, wide):
    if rng.random() < 0.6:
        return [rng.randint(-50, WIDTH), rng.randint(-50, HEIGHT), rng.randint(0, WIDTH),
                rng.randint(0, HEIGHT)]
    limit = 0x7FFFFFFF if wide else 0x7FFF
    return [rng.choice((0, -1, limit, -limit - 1, rng.randint(-limit - 1, limit)))
            for _ in range(4)]


def text(rng):
    length = rng.choice((0, 1, 10, 100, 1000, 10000))
    return "".join(rng.choice("The quick brown fox jumps over the lazy dog. ") for _ in range(length))


def typed_config(rng, code):
    """The class part of `code` from its field table with hostile values, for the classes
    whose drawing or reading costs most (texts, filters, lists, arcs); None for others."""
    if code in (6, 24, 51, 55):
        return surface_configs.text(code, text(rng), rng.getrandbits(24), rng.choice((1, 12, 255)),
                                    rng.randrange(256), rng.randrange(4), rng.randrange(256),
                                    rng.randrange(4), 0, rng.randrange(256), rng.getrandbits(24),
                                    wide=rng.random() < 0.5)
    if code == 56:
        return struct.pack("<i3B3i", rng.choice((0, 1, 2, 3, word(rng))), 1, 2, 3, 0, 0, 0).hex()
    if code in (1, 41, 47, 58, 69):
        return surface_configs.rect(code, rng.getrandbits(24), rng.getrandbits(24), rng.randrange(256),
                                    border=word(rng), corners=word(rng), outline=word(rng),
                                    top_alpha=word(rng), bottom_alpha=word(rng))
    if code == 7:
        return surface_configs.gradient([rng.getrandbits(24) for _ in range(6)], rng.randrange(256))
    if code == 29:
        return surface_configs.arc1(rng.getrandbits(24), rng.getrandbits(24), word(rng),
                                    rng.randint(-0x8000, 0x7FFF), rng.randint(-0x8000, 0x7FFF))
    if code in (5, 30, 37, 54):
        return surface_configs.scroll(code, [word(rng) for _ in range(4)])
    if code == 57:
        vertices = [(rng.randrange(3), rng.randrange(3), word(rng), word(rng), rng.getrandbits(32))
                    for _ in range(rng.choice((0, 3, 30, 300)))]
        return surface_configs.vbo(vertices, primitive=rng.randrange(8), radius=word(rng),
                                   shadow_alpha=word(rng), shadow_size=word(rng))
    return None


def record(rng, next_id, depth, budget):
    """One random record and its children; `budget[0]` counts the records made. A class
    part of random bytes may be read short or long, which loses the records after it in
    its message: only records whose part is typed get children."""
    budget[0] -= 1
    wide = rng.random() < 0.3
    code = rng.randrange(256) if rng.random() < 0.1 else rng.randrange(90)
    if code in SKIPPED:
        code = 0
    config = typed_config(rng, code) if rng.random() < 0.8 else None
    typed = config is not None
    desc = {"id": next_id(), "code": code,
            "alpha": rng.choice((0, 128, 255, 255, rng.randrange(256))), "wide": wide,
            "nibble": rng.randrange(16) & ~2, "rect0": rect(rng, wide), "rect1": rect(rng, wide),
            "style": rng.getrandbits(32) if rng.random() < 0.3 else rng.choice(
                (0, 0x2010000, 0x4000, word(rng) & 0xFFFFFFFF)),
            "config": config if typed else config_bytes(rng).hex(), "children": []}
    if rng.random() < 0.2:
        desc["rotation"] = [word(rng) for _ in range(3)]
    if rng.random() < 0.2:
        desc["zoom"] = [rng.randint(-0x8000, 0x7FFF) for _ in range(4)]
    if typed and depth < 2:
        while budget[0] > 0 and rng.random() < 0.3:
            desc["children"].append(record(rng, next_id, depth + 1, budget))
    return desc


def hostile_frames(rng, count):
    """Frames of `count` random records, one entry a message (a part read short or long
    loses no other entry), with property changes and configurations of the surfaces sent
    so far between them."""
    ids = []
    counter = [0x1000]

    def next_id():
        counter[0] += 1
        ids.append(counter[0])
        return counter[0]

    frames = []
    budget = [count]
    while budget[0] > 0:
        parent = rng.choice(ids) if ids and rng.random() < 0.4 else 0
        frames.append(surface_messages.packet(20114, [surface_messages.add_surface(
            parent, record(rng, next_id, 0, budget))]))
        if rng.random() < 0.3:
            props = [surface_messages.set_property(rng.choice(ids), rng.choice(
                [signed(1 << rng.randrange(32)), rng.randrange(64)]), word(rng),
                rng.choice((0, 0, 100, 1000))) for _ in range(rng.randint(1, 4))]
            frames.append(surface_messages.packet(20120, props))
        if rng.random() < 0.2:
            surface = rng.choice(ids)
            frames.append(surface_messages.packet(20117, [surface_messages.with_rest(
                surface, config_bytes(rng))]))
    return frames


def probe_page(probe_id):
    node = surfaces.node(probe_id, 1, PROBE_RECT, surface_configs.rect(1, PROBE_COLOURS[0],
                                                                       PROBE_COLOURS[0]))
    return surface_messages.packet(20114, [surface_messages.add_surface(0, node)])


def probe_change(probe_id, colour):
    return surface_messages.packet(20117, [surface_messages.with_rest(
        probe_id, bytes.fromhex(surface_configs.rect(1, colour, colour)))])


def window_origin(pid):
    """The top-left corner of the viewer's window on the root, by xdotool."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[-1]],
                                   capture_output=True, text=True).stdout
            values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
            if "X" in values:
                return int(values["X"]), int(values["Y"])
        time.sleep(0.2)
    return None


class RootPixels:
    """Pixels of the root window read with XGetImage on one connection (libX11 by ctypes):
    a look costs a round trip, not a screenshot."""

    def __init__(self):
        self.x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display (run under xvfb-run)")
        self.root = self.x11.XDefaultRootWindow(self.display)

    def rgb(self, x, y):
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        image = self.x11.XGetImage(self.display, self.root, x, y, 1, 1, all_planes, z_pixmap)
        if not image:
            return None
        # A 24-bit TrueColor screen (xvfb-run's -screen 0 WxHx24): 0xRRGGBB.
        pixel = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF


PIXELS = None


def shows(origin, colour):
    """Whether the probe's centre shows `colour` (its strongest channel) now."""
    global PIXELS
    if PIXELS is None:
        PIXELS = RootPixels()
    x = origin[0] + PROBE_RECT[0] + PROBE_RECT[2] // 2
    y = origin[1] + PROBE_RECT[1] + PROBE_RECT[3] // 2
    seen = PIXELS.rgb(x, y)
    if seen is None:
        return False
    r, g, b = seen
    want = (colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF)
    strongest = max(range(3), key=lambda i: want[i])
    got = (r, g, b)
    return got[strongest] > 150 and all(got[i] < 100 for i in range(3) if i != strongest)


class Pinger:
    """Pings every 10 ms while running; the answers are matched by value."""

    def __init__(self, ctl):
        self.ctl = ctl
        self.sent = {}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.base = 0x20000000

    def run(self):
        n = self.base
        while not self.stop.is_set():
            n += 1
            self.sent[n] = time.monotonic()
            self.ctl.send(5500, [("i32", n)], sink=0)
            time.sleep(PING_EVERY_S)

    def figures(self, grace_s):
        self.stop.set()
        self.thread.join()
        deadline = time.monotonic() + grace_s
        while time.monotonic() < deadline:
            if self.answered_count() >= len(self.sent):
                break
            time.sleep(0.1)
        answered = {}
        for m in self.ctl.messages(5510):
            value = int.from_bytes(m.body[0:4], "little", signed=True)
            answered.setdefault(value, m.time)
        waits = [answered[n] - at for n, at in self.sent.items() if n in answered]
        missing = sum(1 for n in self.sent if n not in answered)
        late = sum(1 for w in waits if w > PING_LATE_S) + missing
        return len(self.sent), late, missing, max(waits) if waits else -1.0

    def answered_count(self):
        return sum(1 for m in self.ctl.messages(5510)
                   if int.from_bytes(m.body[0:4], "little", signed=True) > self.base)


def stacks(pid, path):
    if shutil.which("gdb") is None:
        sys.exit("stall_hostile_records: --stacks needs gdb (Debian package gdb: scripts/kt.sh deps)")
    out = subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "thread apply all bt"],
                         capture_output=True, text=True, timeout=120).stdout
    with open(path, "w") as f:
        f.write(out)


def time_probes(ctl, viewer, probe_id, origin, count, seed, stack_dir):
    times, unanswered = [], 0
    for n in range(count):
        colour = PROBE_COLOURS[(n + 1) % 2]
        start = time.monotonic()
        ctl.send_raw(probe_change(probe_id, colour))
        took = None
        took_stacks = False
        while time.monotonic() - start < PROBE_TIMEOUT_S:
            if shows(origin, colour):
                took = time.monotonic() - start
                break
            if stack_dir and not took_stacks and time.monotonic() - start > 1.0:
                took_stacks = True
                stacks(viewer.pid, os.path.join(stack_dir, "seed%d-probe%d.txt" % (seed, n)))
            time.sleep(0.002)
        if took is None:
            unanswered += 1
            # The next probe starts from a known colour.
            while time.monotonic() - start < 3 * PROBE_TIMEOUT_S and not shows(origin, colour):
                time.sleep(0.05)
        else:
            times.append(took)
    return times, unanswered


def median(values):
    return sorted(values)[len(values) // 2] if values else -1.0


def run_seed(viewer_path, seed, records, probes, stack_dir):
    home = tempfile.mkdtemp(prefix="stallhostile")
    ctl = ScriptedController(primer=False)
    ctl.start()
    env = dict(os.environ, XDG_DATA_HOME=home)
    viewer = subprocess.Popen([viewer_path, "/LOOPBACK:%d" % ctl.port, "/WNDDX:%d" % WIDTH,
                               "/WNDDY:%d" % HEIGHT], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        if ctl.wait_for(20000, timeout=60) is None:
            print("seed %d: no 20000 from the viewer" % seed)
            return None
        origin = window_origin(viewer.pid)
        if origin is None:
            print("seed %d: no window" % seed)
            return None
        ctl.send_raw(probe_page(PROBE_IDS[0]))
        before, _ = time_probes(ctl, viewer, PROBE_IDS[0], origin, 6, seed, None)
        rng = random.Random(seed)
        for frame in hostile_frames(rng, records):
            ctl.send_raw(frame)
        ctl.send_raw(probe_page(PROBE_IDS[1]))
        pinger = Pinger(ctl)
        pinger.thread.start()
        after, unanswered = time_probes(ctl, viewer, PROBE_IDS[1], origin, probes, seed, stack_dir)
        pings, late, missing, longest = pinger.figures(PROBE_TIMEOUT_S)
        alive = viewer.poll() is None
        print("seed %d: before %.0f ms; after %d records: median %.0f ms, longest %.0f ms, "
              "unanswered %d of %d; pings %d, over 1 s %d (none %d), longest %.0f ms%s" % (
                  seed, 1000 * median(before), records, 1000 * median(after),
                  1000 * max(after) if after else -1, unanswered, probes, pings, late, missing,
                  1000 * longest, "" if alive else "; the viewer ENDED"), flush=True)
        return after, unanswered, late
    finally:
        viewer.terminate()
        try:
            viewer.wait(20)
        except subprocess.TimeoutExpired:
            viewer.kill()
            viewer.wait()
        ctl.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("viewer")
    parser.add_argument("--seeds", default="1,2,3,4,5")
    parser.add_argument("--records", type=int, default=800)
    parser.add_argument("--probes", type=int, default=20)
    parser.add_argument("--stacks", default=None)
    parser.add_argument("--skip", default="", help="type codes sent as plain surfaces, e.g. 49,65")
    args = parser.parse_args()
    SKIPPED.update(int(c) for c in args.skip.split(",") if c)
    if args.stacks:
        os.makedirs(args.stacks, exist_ok=True)
    every, unanswered, late = [], 0, 0
    for seed in (int(s) for s in args.seeds.split(",")):
        result = run_seed(args.viewer, seed, args.records, args.probes, args.stacks)
        if result is None:
            continue
        every += result[0]
        unanswered += result[1]
        late += result[2]
    print("all seeds: median %.0f ms, longest %.0f ms, unanswered probes %d, pings over 1 s %d" % (
        1000 * median(every), 1000 * max(every) if every else -1, unanswered, late))
    return 0


if __name__ == "__main__":
    sys.exit(main())
