#!/usr/bin/python3
"""Python model of a plan view's one-pointer gestures, from the gesture rules, as the view
reports them (20185 sub-code 2) 250 ms after each release.

stdin: {"view": [W, H], "gestures": [{"kind": "left" | "right" | "ctrl",
                                       "from": [x, y], "to": [x, y]}, ...]}
stdout: one line per gesture: "pan_x pan_y tilt heading zoom" as reported (pan, tilt and
heading times 1000, zoom per mille), starting from pan 0, tilt 0, heading 0, zoom 1000.

left: the drag (dx, dy) folds into the pan. ctrl (left button with Ctrl): heading = heading
at start + floor(dx * 90 / W), tilt = tilt at start + floor(dy * 90 / H) held to 0..90.
right: zoom = dy + the zoom at start, where the zoom at start is only taken when a left or
Ctrl gesture starts (a right-button press does not take it), never below 1.
"""

import json
import sys


def main():
    case = json.load(sys.stdin)
    W, H = case["view"]
    pan_x = pan_y = tilt = heading = 0
    zoom = zoom_start = 1000
    for g in case["gestures"]:
        dx = g["to"][0] - g["from"][0]
        dy = g["to"][1] - g["from"][1]
        if g["kind"] == "right":
            zoom = max(1, dy + zoom_start)
        else:
            zoom_start = zoom
            if g["kind"] == "ctrl":
                heading = heading + (dx * 90) // W
                tilt = min(90, max(0, tilt + (dy * 90) // H))
            else:
                pan_x, pan_y = pan_x + dx, pan_y + dy
        print(pan_x * 1000, pan_y * 1000, tilt * 1000, heading * 1000, zoom)


if __name__ == "__main__":
    main()
