"""The edit-field run of the viewer's X11 tests, on the scripted controller.

"script": prints the controller's script: once the viewer has told its size (20000) a page
with two edit fields (201 and 202, free text) and a touch rectangle (203); the first touch
report (20204) opens the text entry (20132, dialog 77, title "Name").
"reports RECORD": prints the edit events (20185) and the text entry's answers (20208) of a
record file, one a line, as tools/peers/controller/surface_reports.py prints them.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "peers", "controller"))

from kt_controller import surface_configs, surface_messages, surface_reports  # noqa: E402
from kt_controller.fields import pack_packet  # noqa: E402

TOUCH_STYLE = 0x400
FIELD_RECTS = {201: [40, 40, 300, 40], 202: [40, 120, 300, 40]}
TOUCH_RECT = [40, 200, 100, 60]


def node(surface_id, code, rect, config, style=0, children=()):
    return {"id": surface_id, "code": code, "rect0": rect, "rect1": rect, "config": config,
            "style": style, "alpha": 255, "children": list(children)}


def script():
    fields = [node(sid, 63, r, surface_configs.edit_text(0, "", 0xFFFFFF, 20))
              for sid, r in sorted(FIELD_RECTS.items())]
    touch = node(203, 1, TOUCH_RECT, surface_configs.rect(1, 0x505050, 0x505050),
                 style=TOUCH_STYLE)
    page = node(100, 1, [0, 0, 640, 480], surface_configs.rect(1, 0x202020, 0x202020),
                children=fields + [touch])
    add = surface_messages.packet(20114, [surface_messages.add_surface(0, page)])
    entry = pack_packet(0, 20132, bytes.fromhex(surface_configs.text_entry(77, "Name", "")))
    # A ping from the connection on, answered and repeated every 2 s, as a controller keeps
    # the link alive: on a loaded machine the viewer's start and the typing can leave the
    # link quiet for longer than the viewer allows.
    ping = {"sink": 0, "code": 5500, "fields": [["i32", 1]]}
    return {"steps": [{"at": "connect", "send": ping},
                      {"on_code": 5510, "times": 0, "after_ms": 2000, "send": ping},
                      {"on_code": 20000, "raw": add.hex()},
                      {"on_code": 20204, "raw": entry.hex()}]}


ORDER = {surface_reports.SURFACE_EVENT: ("id", "sub", "value", "modifiers", "count", "units"),
         surface_reports.TEXT_ENTRY_RESULT: ("id", "result", "count", "units")}


def reports(record):
    lines = []
    with open(record, encoding="utf-8") as f:
        for line in f:
            message = json.loads(line)
            code = message.get("code")
            if code not in ORDER:
                continue
            report = surface_reports.decode(code, bytes.fromhex(message.get("body", "")))
            if report is None:
                continue
            lines.append(" ".join([str(code)] + [str(report[name]) for name in ORDER[code]
                                                  if name in report]))
    return lines


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "script":
        print(json.dumps(script()))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "reports":
        for line in reports(sys.argv[2]):
            print(line)
        return 0
    print("usage: edit_field_peer.py script | reports RECORD", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
