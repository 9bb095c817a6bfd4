"""The plan views' peer: the scripted controller in loopback mode (no primer, no login: the
viewer adopts the connection with /LOOPBACK:<port>) showing two camera plan views (type 75)
side by side over one level with a bound area.

It prints `LISTENING 127.0.0.1 <port>` first. After each 20000 it sends the page: view 50
at (20, 20, 280, 280) without gestures, so touches reach the level's entities, and view 51 at
(340, 20, 280, 280) with gestures (style 0x800). The level (layout id 5) holds a red square
area of 8 units around the plan's origin, bound to device (3, 4) (object type 47), and the
views' parameter 191 is green. Once the viewer answered the ping behind the page it prints
`PAGE`.

A press on the area (20185 sub-code 50, command 1) is answered as a controller answers a
device that switched on: command 50 with code 51, value 7, which turns the area's fill
towards parameter 191. Every 20185 decoded by the controller's decoder
(kt_controller.surface_reports) is printed as `EVENT <json>`; all messages go to the
record. It sends 5500 every few seconds so that the viewer never finds the link silent,
and serves until SIGTERM or SIGINT.

With --labels the page is one camera view 52 at (20, 20, 600, 320) instead, whose level
adds a green region (id 9, layout id 5) right of the area, and four labels in blue: one on
that region, one on a level that does not exist (6), one on an entity that does not (99),
and one created under the root, which is no plan view. A press on the area then turns the
view by 90 degrees in 300 ms (20185 sub-code 2) instead of switching the device.

Options: --port N (0: a free one), --record FILE, --labels.
"""

import argparse
import json
import os
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import ScriptedController, surface_configs  # noqa: E402
from kt_controller import surface_messages, surface_reports  # noqa: E402
from kt_controller.surfaces import node  # noqa: E402
from kt_controller.stop_signals import stop_on_signals  # noqa: E402

CODE_CLIENT_INFO = 20000
CODE_ADD_SURFACES = 20114
CODE_SURFACE_EVENT = 20185
CODE_PING = 5500
CODE_PING_ANSWER = 5510
PAGE_PING = 0x40000000
ROOT_ID = 100
TOUCH_VIEW, GESTURE_VIEW = 50, 51
GESTURES = 0x800
LAYOUT_ID = 5
RED, GREEN = 0xFF2020E0, 0xFF20E020
AREA = {"kind": 0, "id": 1, "object_type": 47, "ref_a": 3, "ref_b": 4, "flags": 0,
        "colour1": RED, "points": [[-8, 8, 0], [8, 8, 0], [8, -8, 0], [-8, -8, 0]]}
SWITCHED_ON = (50, LAYOUT_ID, 7, 3, 4, 51, 7, 100)
LABEL_VIEW, REGION_ID = 52, 9
BLUE = 0xFF0000  # text colour bytes red first
REGION = {"kind": 12, "id": REGION_ID, "flags": 0, "colour1": GREEN,
          "points": [[5, 2], [5, -2], [9, -2], [9, 2]]}
# pan x, pan y, tilt, heading (thousandths), zoom, duration (ms)
TURN = (2, 0, 0, 0, 90000, 1000, 300)


def page(width, height):
    level = {"layout_id": LAYOUT_ID, "level_id": 1, "entities": [AREA]}
    config = surface_configs.plan_view(75, [level], params=[(191, GREEN)])
    views = [node(TOUCH_VIEW, 75, [20, 20, 280, 280], config),
             node(GESTURE_VIEW, 75, [340, 20, 280, 280], config, style=GESTURES)]
    root = node(ROOT_ID, 0, [0, 0, width, height], children=views)
    return surface_messages.packet(CODE_ADD_SURFACES, [surface_messages.add_surface(0, root)])


def label_page(width, height):
    level = {"layout_id": LAYOUT_ID, "level_id": 1, "entities": [AREA, REGION]}
    config = surface_configs.plan_view(75, [level])
    labels = [node(60 + i, 34, [0, 0, 0, 0], surface_configs.plan_label(lvl, ent, "HH", BLUE, 24))
              for i, (lvl, ent) in enumerate([(LAYOUT_ID, REGION_ID), (6, REGION_ID), (LAYOUT_ID, 99)])]
    view = node(LABEL_VIEW, 75, [20, 20, 600, 320], config, children=labels)
    stray = node(63, 34, [0, 0, 0, 0], surface_configs.plan_label(LAYOUT_ID, REGION_ID, "HH", BLUE, 24))
    root = node(ROOT_ID, 0, [0, 0, width, height], children=[view, stray])
    return surface_messages.packet(CODE_ADD_SURFACES, [surface_messages.add_surface(0, root)])


class Peer:
    def __init__(self, port, record, labels=False):
        self.labels = labels
        self.ctl = ScriptedController(primer=False, port=port, record_path=record,
                                      decoders={CODE_CLIENT_INFO: ["i32"] * 7,
                                                CODE_PING_ANSWER: ["i32"]})
        self.done = threading.Event()
        self.seen = {}

    def new(self, code):
        messages = self.ctl.messages(code)
        fresh = messages[self.seen.get(code, 0):]
        self.seen[code] = len(messages)
        return fresh

    def on_event(self, message):
        try:
            event = surface_reports.decode(message.code, message.body)
        except surface_reports.FieldError as error:
            event = {"error": str(error)}
        sys.stdout.write("EVENT %s\n" % json.dumps(event, sort_keys=True))
        sys.stdout.flush()
        if (self.labels and isinstance(event, dict) and event.get("id") == LABEL_VIEW
                and event.get("sub") == surface_reports.DEVICE_COMMAND and event.get("command") == 1):
            self.ctl.send_raw(surface_messages.packet(CODE_SURFACE_EVENT, [
                surface_messages.with_rest(LABEL_VIEW, struct.pack("<7i", *TURN))]))
        elif (isinstance(event, dict) and event.get("id") == TOUCH_VIEW
                and event.get("sub") == surface_reports.DEVICE_COMMAND and event.get("command") == 1):
            self.ctl.send_raw(surface_messages.packet(CODE_SURFACE_EVENT, [
                surface_messages.with_rest(TOUCH_VIEW, struct.pack("<8i", *SWITCHED_ON))]))

    def run(self):
        self.ctl.start()
        sys.stdout.write("LISTENING 127.0.0.1 %d\n" % self.ctl.port)
        sys.stdout.flush()
        threading.Thread(target=self.ping, daemon=True).start()
        while not self.done.is_set():
            for info in self.new(CODE_CLIENT_INFO):
                fields = info.fields if isinstance(info.fields, list) else []
                width = fields[2] if len(fields) > 3 else 640
                height = fields[3] if len(fields) > 3 else 360
                self.ctl.send_raw((label_page if self.labels else page)(width, height))
                self.ctl.send(CODE_PING, [("i32", PAGE_PING)])
            for answer in self.new(CODE_PING_ANSWER):
                fields = answer.fields if isinstance(answer.fields, list) else []
                if fields and fields[0] == PAGE_PING:
                    sys.stdout.write("PAGE\n")
                    sys.stdout.flush()
            for message in self.new(CODE_SURFACE_EVENT):
                self.on_event(message)
            self.done.wait(0.02)
        self.ctl.stop()

    def ping(self):
        value = 0
        while not self.done.wait(4.0):
            value += 1
            self.ctl.send(CODE_PING, [("i32", value)])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--labels", action="store_true")
    args = parser.parse_args(argv)
    peer = Peer(args.port, args.record, args.labels)
    stop_on_signals(peer.done)
    peer.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
