"""The built-in pictures where the launcher draws them, on the viewer's real X11 window under
Xvfb, at 1024 x 576 and 640 x 400: the viewer starts without a controller on a data folder
with two saved systems, the gear turns on edit mode, a row opens the edit page and the plus
the add page. Each light mark the launcher drew in the menubar or the bottom row is compared
with every picture's SVG source rendered by rsvg-convert at the drawn size: the gear, plus,
padlock, back arrow, Wi-Fi sign and bin must each look most like their own source and not
like another's. The checked gear stays a gear on its changed plate.

Usage: builtin_images_x11_test.py VIEWER [SHOT_FOLDER]  (run under Xvfb; with a folder, the
screens are kept there as PNG files)
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import leak_checks  # noqa: E402

SOURCES = os.path.join(ROOT, "tools", "fixtures", "builtin_images")
FOLDER = os.path.join("Karv Home Systems", "Karv Connect Pro")
NAMES = ["gear", "plus", "padlock", "back", "wifi", "bin"]
# Pixels this light (each channel) belong to a mark; the marks' colour is f3f6fa.
LIGHT = 200
LIGHT_EDGE = 140
# Own source this alike (normalised cross-correlation) at least, and this much above the others.
SAME = 0.6
MARGIN = 0.08

viewer_log = None


def fail(text):
    print("FAIL: " + text)
    if viewer_log is not None and os.path.exists(viewer_log):
        with open(viewer_log, errors="replace") as f:
            print("the viewer's last lines:\n" + "".join(f.readlines()[-40:]))
    sys.exit(1)


def run(*args, check=True):
    done = subprocess.run(args, capture_output=True, timeout=60)
    if check and done.returncode != 0:
        fail("%s: %s" % (" ".join(args), done.stderr.decode(errors="replace").strip()))
    return done.stdout


def wait_for(what, probe, seconds=60, last_screen=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    if last_screen is not None:
        last_screen()
    fail("no " + what + " within %d s" % seconds)


def luminance(rgb):
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114


class Source:
    """A picture's SVG source, rendered at whatever size a mark on the screen needs."""

    def __init__(self, name):
        self.name = name
        self.path = os.path.join(SOURCES, name + ".svg")
        # Renders by (width, background): the same size on the same plate is asked for again
        # on every look at a page, and each render is an rsvg-convert start.
        self.rendered = {}
        big = self.render(256)
        ys, xs = numpy.nonzero(big.min(axis=2) > LIGHT)
        # The light mark's box as parts of the picture's width and height.
        h, w = big.shape[:2]
        self.box = (xs.min() / w, ys.min() / h, (xs.max() + 1) / w, (ys.max() + 1) / h)
        self.aspect = w / h

    def render(self, width, background=(0, 0, 0)):
        key = (width, tuple(int(c) for c in background))
        if key not in self.rendered:
            png = run("rsvg-convert", "-a", "-w", str(width), "-h", str(width * 4), self.path)
            image = Image.open(io.BytesIO(png)).convert("RGBA")
            under = Image.new("RGBA", image.size, key[1] + (255,))
            under.alpha_composite(image)
            self.rendered[key] = numpy.asarray(under.convert("RGB"), dtype=numpy.float64)
            self.rendered[key].flags.writeable = False
        return self.rendered[key]

    def likeness(self, screen, box):
        """How alike the mark in `box` of the screen and this source are, drawn so that
        their marks are as wide and as high as the box allows with the source's aspect."""
        x0, y0, x1, y1 = box
        mark_w = (self.box[2] - self.box[0])
        mark_h = (self.box[3] - self.box[1]) / self.aspect
        # The picture width that fits its mark into the box, as the launcher keeps the aspect.
        width = max(4, round(min((x1 - x0) / mark_w, (y1 - y0) / mark_h)))
        pad = 3
        area = screen[max(0, y0 - pad):y1 + pad, max(0, x0 - pad):x1 + pad]
        ring = numpy.concatenate([area[0], area[-1], area[:, 0], area[:, -1]])
        background = numpy.median(ring, axis=0).astype(int)
        picture = self.render(width, background)
        ph, pw = picture.shape[:2]
        # The source's mark centred on the screen's mark.
        cx = (x0 + x1) / 2 - (self.box[0] + self.box[2]) / 2 * pw
        cy = (y0 + y1) / 2 - (self.box[1] + self.box[3]) / 2 * ph
        left, top = round(cx), round(cy)
        canvas = numpy.empty_like(screen)
        canvas[:] = background
        sy0, sx0 = max(0, top), max(0, left)
        sy1, sx1 = min(screen.shape[0], top + ph), min(screen.shape[1], left + pw)
        canvas[sy0:sy1, sx0:sx1] = picture[sy0 - top:sy1 - top, sx0 - left:sx1 - left]
        region = (slice(max(0, y0 - pad), y1 + pad), slice(max(0, x0 - pad), x1 + pad))
        a = luminance(screen[region]).ravel()
        b = luminance(canvas[region]).ravel()
        a, b = a - a.mean(), b - b.mean()
        scale = numpy.sqrt((a * a).sum() * (b * b).sum())
        return float((a * b).sum() / scale) if scale > 0 else 0.0


def marks(screen, top, bottom):
    """Boxes (x0, y0, x1, y1) of the light marks between rows top and bottom: light pixels
    joined across gaps of up to two pixels, text lines left out by their shape."""
    light = screen[top:bottom].min(axis=2) > LIGHT
    # A mark's small parts (the Wi-Fi sign's dot at 16 px) can stay below LIGHT: the box
    # takes the paler pixels next to the mark too.
    pale = screen[top:bottom].min(axis=2) > LIGHT_EDGE
    grown = light.copy()
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            grown |= numpy.roll(numpy.roll(light, dy, axis=0), dx, axis=1)
    seen = numpy.zeros_like(grown)
    found = []
    height, width = grown.shape
    for y, x in zip(*numpy.nonzero(grown)):
        if seen[y, x]:
            continue
        stack, points = [(y, x)], []
        seen[y, x] = True
        while stack:
            py, px = stack.pop()
            points.append((py, px))
            for ny, nx in ((py + 1, px), (py - 1, px), (py, px + 1), (py, px - 1)):
                if 0 <= ny < height and 0 <= nx < width and grown[ny, nx] and not seen[ny, nx]:
                    seen[ny, nx] = True
                    stack.append((ny, nx))
        if not any(light[p] for p in points):
            continue
        ys = [p[0] for p in points if pale[p]]
        xs = [p[1] for p in points if pale[p]]
        if not ys:
            continue
        box = (min(xs), min(ys) + top, max(xs) + 1, max(ys) + 1 + top)
        w, h = box[2] - box[0], box[3] - box[1]
        if 8 <= max(w, h) <= 90 and 0.4 <= w / h <= 2.0:
            found.append(box)
    return sorted(found)


class Display:
    """The test's own connection to the X server: the window looked up and its pixels read
    (XGetImage) without a process start per look."""

    def __init__(self):
        from Xlib import X, display
        self.X = X
        self.disp = display.Display()
        self.root = self.disp.screen().root
        self.pid_atom = self.disp.intern_atom("_NET_WM_PID")
        visual = next(v for d in self.disp.screen().allowed_depths for v in d.visuals
                      if v.visual_id == self.disp.screen().root_visual)
        self.masks = (visual.red_mask, visual.green_mask, visual.blue_mask)

    def window_of(self, pid):
        """The first viewable window of process `pid`, in xdotool search's order (a level's
        children, then each child's subtree); None when there is none yet."""
        def matches(window):
            try:
                if window.get_attributes().map_state != self.X.IsViewable:
                    return False
                prop = window.get_full_property(self.pid_atom, self.X.AnyPropertyType)
                return prop is not None and len(prop.value) == 1 and prop.value[0] == pid
            except Exception:  # gone while we looked
                return False

        def search(parent):
            try:
                children = parent.query_tree().children
            except Exception:
                return None
            for child in children:
                if matches(child):
                    return child
            for child in children:
                found = search(child)
                if found is not None:
                    return found
            return None
        return search(self.root)

    def shot(self, window):
        """The window's red, green and blue as a height x width x 3 array of float64."""
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, self.X.ZPixmap, 0xFFFFFFFF)
        if len(image.data) != geometry.width * geometry.height * 4:
            fail("the window's picture is not 32 bits a pixel (depth %d)" % image.depth)
        pixels = numpy.frombuffer(image.data, dtype="<u4").reshape(geometry.height, geometry.width)
        channels = []
        for mask in self.masks:
            shift = (mask & -mask).bit_length() - 1
            channels.append((pixels & mask) >> shift)
        return numpy.stack(channels, axis=2).astype(numpy.float64)


class Window:
    def __init__(self, process, display):
        self.display = display
        self.window = wait_for("viewer window", lambda: display.window_of(process.pid))
        self.id = str(self.window.id)

    def shot(self):
        return self.display.shot(self.window)

    def wheel_down(self, x, y):
        run("xdotool", "mousemove", "--window", self.id, str(int(x)), str(int(y)), "click", "5")

    def click(self, x, y):
        run("xdotool", "mousemove", "--window", self.id, str(int(x)), str(int(y)), "click", "1")


def classify(sources, screen, box):
    scores = {name: source.likeness(screen, box) for name, source in sources.items()}
    return max(scores, key=scores.get), scores


def expect(sources, screen, box, name, where):
    best, scores = classify(sources, screen, box)
    others = max(v for k, v in scores.items() if k != name)
    text = ", ".join("%s %.2f" % (k, v) for k, v in sorted(scores.items(), key=lambda kv: -kv[1]))
    if best != name or scores[name] < SAME or scores[name] - others < MARGIN:
        fail("the %s at %s of %s does not look like its own source: %s" % (name, box, where, text))
    print("%s at %s: %s" % (name, box, text))


def centre(box):
    return (box[0] + box[2]) / 2, (box[1] + box[3]) / 2


def settled(window, probe, what, seconds=60, still=0.3):
    """The screen once `probe` has found the same thing for `still` seconds (slides end). Two
    shots in a row are not enough: a slow frame shows one picture to both."""
    since = [None, 0.0]

    def look():
        screen = window.shot()
        found = probe(screen)
        now = time.monotonic()
        if found is None or found != since[0]:
            since[0], since[1] = found, now
            return None
        return (screen, found) if now - since[1] >= still else None

    def keep_last():
        if window.shots is not None:
            Image.fromarray(window.shot().astype(numpy.uint8)).save(os.path.join(window.shots, "failed.png"))
    return wait_for(what, look, seconds, keep_last)


def session(viewer, size, sources, shots, display):
    global viewer_log
    width, height = size
    work = tempfile.mkdtemp()
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, FOLDER), mode=0o700)
    systems = {"auto": 0, "entries": [{"id": "127.0.0.1:9", "password": "", "flags": 0},
                                      {"id": "Ferienhaus", "password": "", "flags": 0}]}
    run("/usr/bin/python3", os.path.join(ROOT, "tools", "fixtures", "mysystems_file.py"), "write",
        os.path.join(data, FOLDER, "mysystems.dat"), "9", json.dumps(systems))
    env = leak_checks.environment(dict(os.environ, XDG_DATA_HOME=data, SDL_VIDEODRIVER="x11",
                                       LP_NUM_THREADS="1", KT_LAN_PROBE="127.0.0.1:9",
                                       KT_RELAY_HOST="127.0.0.9"), viewer)
    viewer_log = os.path.join(work, "viewer.log")
    with open(viewer_log, "w") as log:
        process = subprocess.Popen([viewer, "/WNDDX:%d" % width, "/WNDDY:%d" % height], env=env,
                                   stdout=log, stderr=subprocess.STDOUT)
    try:
        window = Window(process, display)
        window.shots = shots
        where = "%dx%d" % size
        menubar = lambda screen: marks(screen, 0, height // 8)
        bottom_row = lambda screen: marks(screen, height * 7 // 8, height)

        # Probes find each row's marks once a look (the search is the costly part). A probe
        # knows its page by where the marks lie: a loaded viewer can take a while to answer a
        # click, and the page before it must not pass for the next one. The start page's
        # menubar ends in the gear at the right; the edit and add pages' begins with the back
        # arrow at the left.
        def menubar_marks(least, pick):
            def probe(screen):
                found = menubar(screen)
                return pick(found) if len(found) >= least and found[-1][0] > width // 2 else None
            return probe

        def page_marks(screen):
            top, bottom = menubar(screen), bottom_row(screen)
            return (top[:1], bottom[-1:]) if top and bottom and top[0][2] < width // 8 else None

        def keep(name, screen):
            if shots is not None:
                Image.fromarray(screen.astype(numpy.uint8)).save(os.path.join(shots, "%s_%s.png" % (where, name)))

        # The start page: the gear at the menubar's right end.
        before, found = settled(window, menubar_marks(1, lambda m: m[-1:]),
                                "start page menubar")
        gear_box = found[-1]
        window.click(*centre(gear_box))
        screen, found = settled(window, menubar_marks(3, lambda m: m[-3:]),
                                "padlock of the edit mode")
        keep("start_edit", screen)
        for name, box in zip(["padlock", "plus", "gear"], found):
            expect(sources, screen, box, name, where + " start page in edit mode")
        # Checked: the gear's plate changed, the gear is still light on it.
        x0, y0, x1, y1 = found[-1]
        pad = 4
        plate = lambda s: numpy.concatenate([s[y0 - pad, x0:x1], s[y1 + pad - 1, x0:x1]]).mean(axis=0)
        if numpy.abs(plate(screen) - plate(before)).max() < 12:
            fail("the checked gear looks as it did unchecked at %s: %s" % (where, plate(screen)))

        # A row's pencil (edit mode) opens the edit page: the back arrow and the bin. On a low
        # window the list starts below the fold: the wheel brings a row up.
        pencil = Source("pencil")

        def find_pencil(shot):
            rows = marks(shot, height // 8, height)
            alike = [(pencil.likeness(shot, box), box) for box in rows]
            best = max(alike, default=(0.0, None))
            return best[1] if best[0] >= SAME else None
        row = find_pencil(screen)
        for _ in range(8):
            if row is not None:
                break
            window.wheel_down(width // 2, height - 20)
            screen, row = settled(window, lambda s: (find_pencil(s),), "list after the wheel")
            row = row[0]
        if row is None:
            fail("no row's pencil on the start page in edit mode at %s" % where)
        window.click(*centre(row))
        screen, edit = settled(window, page_marks, "edit page")
        keep("edit", screen)
        expect(sources, screen, edit[0][0], "back", where + " edit page")
        expect(sources, screen, edit[1][0], "bin", where + " edit page")
        window.click(*centre(edit[0][0]))

        # The plus opens the add page: the back arrow and the Wi-Fi sign.
        screen, found = settled(window, menubar_marks(1, lambda m: m[-3:]),
                                "start page again")
        if len(found) < 3:
            window.click(*centre(found[-1]))
            screen, found = settled(window, menubar_marks(3, lambda m: m[-3:]), "edit mode again")
        window.click(*centre(found[1]))
        screen, add = settled(window, page_marks, "add page")
        keep("add", screen)
        expect(sources, screen, add[0][0], "back", where + " add page")
        expect(sources, screen, add[1][0], "wifi", where + " add page")
        problem = leak_checks.end(process, viewer_log)
        if problem:
            fail(where + ": " + problem)
    finally:
        process.terminate()
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    for tool, package in (("xdotool", "xdotool"), ("rsvg-convert", "librsvg2-bin")):
        if shutil.which(tool) is None:
            fail("this test needs `%s`: apt-get install %s" % (tool, package))
    try:
        import Xlib  # noqa: F401
    except ImportError as e:
        fail("%s: apt-get install python3-xlib" % e)
    if len(argv) not in (2, 3):
        fail("usage: builtin_images_x11_test.py VIEWER [SHOT_FOLDER]")
    shots = argv[2] if len(argv) == 3 else None
    sources = {name: Source(name) for name in NAMES}
    display = Display()
    for size in ((1024, 576), (640, 400)):
        session(argv[1], size, sources, shots, display)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
