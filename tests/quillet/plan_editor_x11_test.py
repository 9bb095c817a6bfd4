#!/usr/bin/python3
"""The configurator's plan editor (type 74) on a real X server, through the program's own
start-up, against the scripted controller. Once the configurator has told its size (20000)
the controller sends a page with the editor (gestures on) over one level: a square polygon
and a type-18 box. xdotool then, with pauses between steps:
  - drags a vertex of the selected polygon (42, its outline as the numpy model of the
    pointer's ray predicts), clicks the middle of an edge (42 with five points), presses
    Delete over a vertex (42 with four), right-clicks (47) and clicks empty space (39 0x7fff);
  - after 45 with a Pillow JPEG and 46 with two anchors: drags the picture's move handle (45
    with the predicted placement) and anchor 0 (46 with the predicted points);
  - after 44 with kind 2: clicks over the box's top (44 with the top's point and normal
    (0, 0, 1));
  - turns and tilts the view with the corner gizmo (no editor event; the release reports the
    view's new heading and tilt as a camera view's touch-up does);
  - after 40 with plane mode 2 (the front view) presses the corner, which brings the view
    back with the mode automatic.
Screenshots of the editor (import) after the edits, the gizmo turn, in mode 2 and back in
perspective are compared with reviewed goldens.

usage: plan_editor_x11_test.py QUILLET   (under run_under_xvfb.sh)
"""
import io
import os
import struct
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "peers", "controller"))
sys.path.insert(0, os.path.join(ROOT, "tools", "oracles"))

from kt_controller import surface_configs, surface_messages, surface_reports  # noqa: E402
import x11_script  # noqa: E402
from x11_script import fail, run, wait_for  # noqa: E402

TOOLS = {"xdotool": "xdotool", "import": "imagemagick", "compare": "imagemagick"}
SURFACE_EVENT = 20185
PING, PING_ANSWER = 5500, 5510
EDITOR = 300
W, H = 480, 360
ZOOM = 1500
GESTURES = 0x800
CORNER = 200  # the gizmo's square (96 dpi)
POLYGON, BOX = 1, 3
SQUARE = [[-6.5, 1.5, 0.0], [-3.5, 1.5, 0.0], [-3.5, -1.5, 0.0], [-6.5, -1.5, 0.0]]
# Colours are 0xAABBGGRR: an alpha of 0 draws nothing.
BOX_RECORD = {"kind": 11, "id": BOX, "object_type": 18, "primitive": 1, "colour1": 0xFFB0B0B0,
              "params": [3, 3, 2, 0, 0, 0, 0, 0], "offset": [0, 0, 0]}
PICTURE = [4.5, 4.5, 0.0, 0.0, 3.0]  # x, y, z, rotation, scale
ANCHORS = [-8.0, 5.0, -2.0, 5.0]
NO_SELECTION = 0x7FFF
GOLDENS = {name: os.path.join(ROOT, "tests", "data", "golden", "plan_editor_x11_%s.png" % name)
           for name in ("edits", "gizmo", "front", "back")}

try:
    import numpy  # noqa: F401  (the oracles)
    from PIL import Image
except ImportError as error:
    fail("this test needs numpy and Pillow (%s): apt-get install python3-numpy python3-pil" % error)
import plan_editor_oracle  # noqa: E402
import plan_view_oracle  # noqa: E402


def page():
    level = {"layout_id": 5, "level_id": 1, "entities": [
        {"kind": 0, "id": POLYGON, "colour1": 0xFF4080C0, "points": SQUARE}, BOX_RECORD]}
    config = surface_configs.plan_view(75, [level], pose=(0, 0, 0, 0, ZOOM))
    editor = {"id": EDITOR, "code": 74, "rect0": [0, 0, W, H], "rect1": [0, 0, W, H],
              "style": GESTURES, "config": config}
    root = {"id": 100, "code": 1, "rect0": [0, 0, W, H], "rect1": [0, 0, W, H],
            "config": surface_configs.rect(1, 0x202020, 0x202020), "children": [editor]}
    return surface_messages.packet(20114, [surface_messages.add_surface(0, root)])


def command(ctl, sub, *words):
    """One editor command: the sub-code and i32 words or float32 values, or raw bytes."""
    body = struct.pack("<i", sub)
    for w in words:
        if isinstance(w, bytes):
            body += w
        elif isinstance(w, float):
            body += struct.pack("<f", w)
        else:
            body += struct.pack("<i", w)
    ctl.send_raw(surface_messages.packet(SURFACE_EVENT, [surface_messages.with_rest(EDITOR, body)]))


def settle(ctl, seconds=0.3):
    """Waits until the configurator answered a ping sent behind what went before (it
    handles the controller's messages in order), then gives it time for a frame."""
    settle.count = getattr(settle, "count", 0) + 1
    value = 0x50000000 + settle.count
    ctl.send(PING, [("i32", value)])
    wait_for("ping answer %d" % value, lambda: any(
        len(m.body) >= 4 and struct.unpack_from("<i", m.body)[0] == value for m in ctl.messages(PING_ANSWER)),
        seconds=60)
    time.sleep(seconds)


def editor_events(ctl):
    """The editor's events: (sub, raw words after it) in order."""
    out = []
    for m in ctl.messages(SURFACE_EVENT):
        if len(m.body) >= 8 and struct.unpack_from("<i", m.body)[0] == EDITOR:
            if m.sink != 0:
                fail("editor event to sink %d" % m.sink)
            out.append((struct.unpack_from("<i", m.body, 4)[0], m.body[8:]))
    return out


class Events:
    """New editor events since the last look."""

    def __init__(self, ctl):
        self.ctl, self.seen = ctl, 0

    def next(self, what, sub, seconds=20):
        def probe():
            events = editor_events(self.ctl)[self.seen:]
            return events if events else None
        events = wait_for(what, probe, seconds)
        self.seen += 1
        if events[0][0] != sub:
            fail("%s: event %d (%s), expected %d" % (what, events[0][0], events[0][1].hex(), sub))
        return events[0][1]

    def none(self, what):
        events = editor_events(self.ctl)[self.seen:]
        if events:
            fail("%s sent events %s" % (what, [(s, b.hex()) for s, b in events]))


def words(raw):
    return list(struct.unpack("<%di" % (len(raw) // 4), raw))


def floats(raw):
    return list(struct.unpack("<%df" % (len(raw) // 4), raw))


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


class View:
    """The numpy model of the editor's camera at a heading, tilt and zoom: pixels of world
    points, and the floor point under a pixel."""

    def __init__(self, heading=0.0, tilt=0.0, zoom=ZOOM):
        columns, _ = plan_view_oracle.camera({"size": [W, H], "pose": [0, 0, 0, 0, heading, tilt, zoom]})
        self.columns = columns
        self.m = plan_editor_oracle.matrix_of({"matrix": columns})

    def pixel(self, x, y, z=0.0):
        sx, sy = plan_editor_oracle.screen(self.m, W, H, (x, y, z))
        return int(sx), int(sy)

    def floor(self, px, py, z=0.0):
        return plan_editor_oracle.cut(self.m, W, H, px, py, z)


def pointer(window, x, y):
    run("xdotool", "mousemove", "--window", window, str(x), str(y))
    time.sleep(0.1)


def drag(window, start, end, steps=5, button="1"):
    """Hover, press, move in steps 100 ms apart, release."""
    pointer(window, *start)
    pointer(window, start[0] + 1, start[1])
    pointer(window, *start)
    run("xdotool", "mousedown", button)
    time.sleep(0.15)
    for i in range(1, steps + 1):
        pointer(window, start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
    time.sleep(0.1)
    run("xdotool", "mouseup", button)
    time.sleep(0.2)


def click(window, at, button="1"):
    pointer(window, *at)
    run("xdotool", "click", button)
    time.sleep(0.2)


def close(a, b, tolerance, what):
    if len(a) != len(b) or any(abs(x - y) > tolerance for x, y in zip(a, b)):
        fail("%s: %s, expected %s (within %g)" % (what, a, b, tolerance))


def outline_of(raw, what):
    """A polygon's 42: id, the point count, the points."""
    w = words(raw)
    if len(w) < 2 or w[0] != POLYGON or w[1] * 3 != len(w) - 2:
        fail("%s: 42 words %s" % (what, w))
    values = floats(raw[8:])
    return [values[i:i + 3] for i in range(0, len(values), 3)]


def screenshot(window, work, name, seconds=20):
    """The editor's pixels against the golden: taken again until they match, since a frame
    or an animation may still be on its way on a loaded machine."""
    shot = os.path.join(os.environ.get("KT_SHOT_DIR", work), "plan_editor_%s.png" % name)
    deadline = time.monotonic() + seconds
    if os.environ.get("KT_WRITE_GOLDEN") == "1":
        time.sleep(3.0)  # a new golden shows the settled frame
    while True:
        time.sleep(0.5)
        run("import", "-window", window, "-crop", "%dx%d+0+0" % (W, H), "+repage", shot)
        answer = int(run("/usr/bin/python3", os.path.join(ROOT, "tools", "oracles", "golden_compare.py"),
                         shot, GOLDENS[name], "6").strip())
        # llvmpipe may round an edge differently.
        if answer <= 400:
            return answer
        if time.monotonic() > deadline:
            fail("%d pixels off the golden picture %s (screenshot %s)" % (answer, GOLDENS[name], shot))


def picture_jpeg():
    """A 160 x 120 picture in four coloured quadrants."""
    image = Image.new("RGB", (160, 120), (240, 240, 240))
    for i, colour in enumerate([(220, 40, 40), (40, 180, 60), (40, 80, 220), (230, 200, 40)]):
        x, y = 80 * (i % 2), 60 * (i // 2)
        image.paste(colour, (x + 4, y + 4, x + 76, y + 56))
    out = io.BytesIO()
    image.save(out, "JPEG", quality=90)
    return out.getvalue()


def edits(ctl, window, events):
    view = View()
    command(ctl, 39, POLYGON)
    settle(ctl)
    # The first vertex dragged: the others stay bit for bit, the dragged one moves by the
    # change of the ray's cut with the floor between the press and the release.
    press, to = view.pixel(*SQUARE[0]), view.pixel(-7.2, 3.1)
    drag(window, press, to)
    outline = outline_of(events.next("vertex drag", 42), "vertex drag")
    model = plan_editor_oracle.drag({"matrix": view.columns, "w": W, "h": H, "points": SQUARE, "index": 0,
                                     "press": list(press), "to": list(to)})
    model = [[float(v) for v in line.split()] for line in model]
    if len(outline) != 4 or outline[1:] != [[f32(v) for v in p] for p in SQUARE[1:]]:
        fail("vertex drag: outline %s, expected the last three of %s" % (outline, SQUARE))
    close(outline[0], model[0], 1e-3, "dragged vertex")
    # A click on the middle of the right edge puts a vertex on it there, between its ends.
    before = outline
    at = view.pixel(-3.5, 0.0)
    click(window, at)
    outline = outline_of(events.next("edge click", 42), "edge click")
    on_floor = view.floor(*at)
    if len(outline) != 5 or outline[:2] + outline[3:] != before:
        fail("edge click: outline %s from %s" % (outline, before))
    close(outline[2], [-3.5, on_floor[1], 0.0], 2e-3, "the new vertex")
    # Delete over the top-right vertex takes it out; the rest stays as it was.
    before = outline
    pointer(window, *view.pixel(-3.5, 1.5))
    pointer(window, *view.pixel(-3.5, 1.5))
    run("xdotool", "key", "--window", window, "Delete")
    outline = outline_of(events.next("Delete over a vertex", 42), "Delete")
    if outline != before[:1] + before[2:]:
        fail("Delete: outline %s, expected %s without (-3.5, 1.5)" % (outline, before))
    # A right press reports 47 with the id and the pointer.
    at = view.pixel(-5.0, 0.0)
    click(window, at, button="3")
    raw = events.next("right press", 47)
    if words(raw) != [POLYGON, at[0], at[1]]:
        fail("47 words %s, expected %s" % (words(raw), [POLYGON, at[0], at[1]]))
    # A click on empty floor clears the selection.
    click(window, view.pixel(-5.0, 6.0))
    raw = events.next("empty click", 39)
    if words(raw) != [NO_SELECTION]:
        fail("39 words %s" % words(raw))

    # The picture: its move handle (its centre) dragged by a few units.
    command(ctl, 45, len(JPEG), JPEG + b"\0" * (-len(JPEG) % 4), *PICTURE)
    command(ctl, 46, 1, *ANCHORS)
    settle(ctl)
    press, to = view.pixel(PICTURE[0], PICTURE[1]), view.pixel(PICTURE[0] - 1.3, PICTURE[1] + 0.9)
    drag(window, press, to)
    placement = floats(events.next("picture drag", 45))
    moved = view.floor(*to) - view.floor(*press)
    close(placement, [PICTURE[0] + moved[0], PICTURE[1] + moved[1]] + PICTURE[2:], 1e-3, "45 placement")
    # Anchor 0's handle: e right of and below its point, e = 20 pixels.
    a = view.pixel(ANCHORS[0], ANCHORS[1])
    press = (a[0] + 20, a[1] + 20)
    to = (press[0] + 30, press[1] - 25)
    drag(window, press, to)
    points = floats(events.next("anchor drag", 46))
    moved = view.floor(*to) - view.floor(*press)
    close(points, [ANCHORS[0] + moved[0], ANCHORS[1] + moved[1]] + ANCHORS[2:], 1e-3, "46 anchors")

    # The probe of kind 2 over the box's top (z = 1).
    command(ctl, 44, 2, 0, 0, 0, 0)
    settle(ctl)
    at = view.pixel(0.6, -0.4, 1.0)
    pointer(window, at[0] + 2, at[1])
    pointer(window, *at)
    run("xdotool", "click", "1")
    hit = events.next("probe click", 44)
    if words(hit)[0] != 2:
        fail("44 kind %d" % words(hit)[0])
    top = view.floor(*at, z=1.0)
    close(floats(hit)[1:], [top[0], top[1], 1.0, 0.0, 0.0, 1.0], 2e-3, "44 point and normal")
    command(ctl, 44, 0, 0, 0, 0, 0)
    settle(ctl)
    # Parked out of the editor, so that the readout shows no coordinates under the pointer
    # of a moment.
    pointer(window, *view.pixel(-5.0, 6.0))


def main():
    x11_script.need_tools(TOOLS)
    with x11_script.configurator_session(sys.argv[1], (W + 60, H + 60)) as (ctl, window, work):
        ctl.send_raw(page())
        settle(ctl, seconds=1.0)
        x11_script.focus(window)
        events = Events(ctl)
        edits(ctl, window, events)
        failures = [screenshot(window, work, "edits")]

        # The corner gizmo: a move right turns the heading by 360 degrees over the width,
        # a move down tilts by 360 over the height.
        drag(window, (W - CORNER // 2, CORNER // 2), (W - CORNER // 2 + 40, CORNER // 2 + 60))
        # Its release ends as the camera view's touch-up does: the view reports its new pose.
        state = surface_reports.decode(SURFACE_EVENT, struct.pack("<ii", EDITOR, 2) + events.next("gizmo turn", 2))
        want = {"pan_x": 0, "pan_y": 0, "heading": 40 * 360 * 1000 // W, "tilt": 60 * 360 * 1000 // H, "zoom": ZOOM}
        if any(state.get(k) != v for k, v in want.items()):
            fail("view state after the gizmo %s, expected %s" % (state, want))
        failures.append(screenshot(window, work, "gizmo"))
        # Plane mode 2: the orthographic front view in 500 ms; the corner brings back the
        # perspective and the automatic mode.
        command(ctl, 40, 2)
        settle(ctl)
        failures.append(screenshot(window, work, "front"))
        click(window, (W - 20, 20))
        failures.append(screenshot(window, work, "back"))
        settle(ctl)
        events.none("the corner press")
        print("PASS: golden differences %s" % failures)
        return 0


JPEG = picture_jpeg()

if __name__ == "__main__":
    sys.exit(main())
