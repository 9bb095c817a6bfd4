#!/usr/bin/python3
"""A selected mesh's handles in the configurator's plan editor (type 74) on a real X server,
against the scripted controller: a level of unit boxes (object type 23) at (0, 0, 0),
(3, 0, 0), (6, 0, 0) and one turned by 30 degrees. For each, 39 selects it, and xdotool drags
from the middle of its top: in the top view (40 with mode 1) and in the front view (mode 2)
the editor answers 42 with the mesh moved by the change of the pointer's cut with the drag
plane, as the numpy model of the camera predicts; a handle at twice the position would leave
the press on the mesh's body and no 42 would come. Then the bad input: a mesh at x = 1e6
selected, and a selected mesh removed (43) before a drag where it stood: no event, the
program goes on.

usage: plan_mesh_handles_x11_test.py QUILLET   (under run_under_xvfb.sh)
"""
import os
import struct
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "peers", "controller"))
sys.path.insert(0, os.path.join(ROOT, "tools", "oracles"))

from kt_controller import surface_configs, surface_messages  # noqa: E402
import x11_script  # noqa: E402
from x11_script import fail, run  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plan_editor_x11_test import (Events, command, drag, f32, settle, words,  # noqa: E402
                                  floats, EDITOR, SURFACE_EVENT)

TOOLS = {"xdotool": "xdotool"}
W, H = 900, 600
ZOOM = 1000
GESTURES = 0x800
TOP_MODE, FRONT_MODE = 1, 2
# id, position, angle
BOXES = [(11, (0.0, 0.0, 0.0), 0.0), (12, (3.0, 0.0, 0.0), 0.0), (13, (6.0, 0.0, 0.0), 0.0),
         (14, (3.0, -3.0, 0.0), 30.0)]
FAR, GONE = 15, 16
FAR_AT, GONE_AT = (1e6, 0.0, 0.0), (-4.0, -3.0, 0.0)

try:
    import numpy as np
except ImportError as error:
    fail("this test needs numpy (%s): apt-get install python3-numpy" % error)
import plan_editor_oracle  # noqa: E402
import plan_view_oracle  # noqa: E402


def box(entity_id, at, angle):
    # A unit box centred on its position; an alpha of 0 would draw nothing.
    return {"kind": 11, "id": entity_id, "object_type": 23, "primitive": 1, "colour1": 0xFFB0B0B0,
            "params": [1, 1, 1, 0, 0, 0, 0, 0], "offset": list(at), "angle": angle}


def page():
    entities = [box(i, at, angle) for i, at, angle in BOXES]
    entities += [box(FAR, FAR_AT, 0.0), box(GONE, GONE_AT, 0.0)]
    level = {"layout_id": 5, "level_id": 1, "entities": entities}
    config = surface_configs.plan_view(75, [level], pose=(0, 0, 0, 0, ZOOM))
    editor = {"id": EDITOR, "code": 74, "rect0": [0, 0, W, H], "rect1": [0, 0, W, H],
              "style": GESTURES, "config": config}
    root = {"id": 100, "code": 1, "rect0": [0, 0, W, H], "rect1": [0, 0, W, H],
            "config": surface_configs.rect(1, 0x202020, 0x202020), "children": [editor]}
    return surface_messages.packet(20114, [surface_messages.add_surface(0, root)])


class Camera:
    """The editor's orthographic camera of an edit plane mode (heading, tilt in degrees)."""

    def __init__(self, tilt):
        columns, _ = plan_view_oracle.camera({"size": [W, H], "pose": [0, 0, 0, 0, 0, tilt, ZOOM],
                                              "blend": 1000})
        self.m = plan_editor_oracle.matrix_of({"matrix": columns})

    def pixel(self, p):
        sx, sy = plan_editor_oracle.screen(self.m, W, H, p)
        return int(sx), int(sy)

    def cut(self, pixel, axis, value):
        """The point under the pixel on the plane where coordinate `axis` is `value`."""
        origin, direction = plan_editor_oracle.ray(self.m, W, H, *pixel)
        return origin + (value - origin[axis]) / direction[axis] * direction


def moved_mesh(events, what):
    """The 42 of a mesh: its id, position and angle."""
    raw = events.next(what, 42)
    if len(raw) < 24:
        fail("%s: 42 of %d bytes" % (what, len(raw)))
    return words(raw[:4])[0], floats(raw[4:16]), floats(raw[16:20])[0]


def close(a, b, tolerance, what):
    if any(abs(x - y) > tolerance for x, y in zip(a, b)):
        fail("%s: %s, expected %s (within %g)" % (what, a, b, tolerance))


def main():
    x11_script.need_tools(TOOLS)
    with x11_script.configurator_session(sys.argv[1], (W + 60, H + 60)) as (ctl, window, work):
        ctl.send_raw(page())
        settle(ctl, seconds=1.0)
        x11_script.focus(window)
        events = Events(ctl)
        where = {i: list(at) for i, at, _ in BOXES}
        # Mode, camera tilt, the plane the drag unprojects on (axis, through the own box's
        # middle or top), the pixels moved.
        for mode, tilt, axis, step in ((TOP_MODE, 0.0, 2, (50, 35)), (FRONT_MODE, 90.0, 1, (-40, -30))):
            command(ctl, 40, mode)
            settle(ctl, seconds=1.2)  # the view turns there in 500 ms
            camera = Camera(tilt)
            for entity_id, _, angle in BOXES:
                what = "mode %d, box %d at %s" % (mode, entity_id, where[entity_id])
                command(ctl, 39, entity_id)
                settle(ctl)
                x, y, z = where[entity_id]
                press = camera.pixel((x, y, z + 0.5))
                if not (0 <= press[0] < W and 0 <= press[1] < H):
                    fail("%s: the model puts it off the editor at %s" % (what, press))
                to = (press[0] + step[0], press[1] + step[1])
                drag(window, press, to)
                got_id, position, got_angle = moved_mesh(events, what)
                plane = 0.5 if axis == 2 else 0.0
                delta = camera.cut(to, axis, plane) - camera.cut(press, axis, plane)
                want = [x + delta[0], y + delta[1], z + delta[2]]
                if got_id != entity_id:
                    fail("%s: 42 of mesh %d" % (what, got_id))
                close(position, want, 2e-3, what + ": position")
                if got_angle != f32(angle):
                    fail("%s: angle %r" % (what, got_angle))
                where[entity_id] = position

        # Far off: selected and drawn without harm.
        command(ctl, 40, TOP_MODE)
        command(ctl, 39, FAR)
        settle(ctl, seconds=1.0)
        # Removed while selected: a drag where it stood sends nothing about it.
        command(ctl, 39, GONE)
        settle(ctl)
        command(ctl, 43, GONE)
        settle(ctl)
        camera = Camera(0.0)
        press = camera.pixel((GONE_AT[0], GONE_AT[1], 0.5))
        drag(window, press, (press[0] + 30, press[1]))
        settle(ctl)
        for sub, raw in [e for e in events_since(ctl, events)]:
            if sub == 42:
                fail("a drag over a removed mesh sent 42 %s" % raw.hex())
        print("PASS")
        return 0


def events_since(ctl, events):
    from plan_editor_x11_test import editor_events
    return editor_events(ctl)[events.seen:]


if __name__ == "__main__":
    sys.exit(main())
