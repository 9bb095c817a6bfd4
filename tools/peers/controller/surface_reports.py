"""Decodes the bytes a viewer sent to the controller (hex on stdin) into its surface reports,
one line each: the code and the fields in table order, space-separated (a touch release has
no key flags). Other messages are left out. A report that breaks its table prints
"error <what>" and exits with 1.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import surface_reports  # noqa: E402
from kt_controller.fields import BadHeader, FieldError  # noqa: E402

ORDER = {
    surface_reports.TOUCH: ("parent", "id", "pressed", "x", "y", "keys"),
    surface_reports.ZOOM: ("parent", "id", "progress", "scale_x", "scale_y", "pan_x", "pan_y"),
    surface_reports.SURFACE_EVENT: ("id", "sub", "value", "layout", "x", "y", "position", "duration",
                                    "width", "height", "vertex", "source", "pan_x", "pan_y", "tilt",
                                    "heading", "zoom", "device_a", "device_b", "device_c", "tag",
                                    "command", "at_x", "at_y", "modifiers", "count", "units"),
    surface_reports.SCROLL: ("parent", "id", "layout", "x", "y"),
    surface_reports.STROKE: ("parent", "id", "count", "points"),
    surface_reports.TEXT_ENTRY_RESULT: ("id", "result", "count", "units"),
    surface_reports.CONTENT_SIZE: ("parent", "id", "layout", "width", "height"),
    surface_reports.STOP_ROW: ("id", "row", "x", "y"),
    surface_reports.BUTTON: ("parent", "id", "state", "keys"),
    surface_reports.POSITION: ("parent", "id", "x", "y", "flag"),
    surface_reports.CAMERA_ACTIVE: ("parent", "id", "active"),
    surface_reports.CAMERA_RATE: ("parent", "id", "kbps", "fps100"),
    surface_reports.CAMERA_SIZE: ("parent", "id", "width", "height"),
    surface_reports.STREAM_ADDRESS: ("parent", "id", "zero", "port_a", "port_b"),
    surface_reports.OVERLAY_ANCHOR: ("id", "x", "y"),
    surface_reports.KEYBOARD: ("on", "voice"),
}


def main():
    data = bytes.fromhex(sys.stdin.read().strip())
    try:
        packets = surface_reports.decode_stream(data)
    except (FieldError, BadHeader) as error:
        print("error %s" % error)
        return 1
    for code, report in packets:
        if report is None:
            continue
        fields = [str(report[name]) for name in ORDER[code] if name in report]
        print(" ".join([str(code)] + fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
