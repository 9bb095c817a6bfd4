#!/usr/bin/python3
"""numpy model of the code editor's drawing, checked against a rendered frame.

usage: code_editor_oracle.py FRAME.ppm < STATE.json

STATE: {"mode": 0 dark | 1 light, "editors": [editor, ...]}, each editor:
    "rect": [x, y, w, h] in frame pixels, "cw", "lh": the glyph cell, "scroll": [sx, sy],
    "lines": the text, "indices": one string per line, a palette index per cell as its
    last digit (30-39) or "a" (40), "." for a cell not checked,
    "selection": [[line, col], [line, col]] or null, "caret": [line, col] or null,
    "highlight": line or -1, "marks": [lines], "covered": [[x, y, w, h], ...] (children
    drawn over the editor, in frame pixels).

The model, from the editor's drawing rules at 96 DPI: a gutter of 6 cells in 0A0A0A; the
selection 264F78 from its start column to its end column, one cell more on all but its
last line (the line break); a caret 1 pixel wide, line height x 11 / 10 high, white;
the highlight bar 3232FF from the gutter to the right edge; mark dots of radius 4 one cell
left of the gutter's edge; scroll bars 20 wide in 3E3E42 when the content (lines x line
height; (longest + 8) x cell width against the width less the gutter) does not fit, their
thumb white at alpha 175, inset by 6, length extent^2 / content, start scroll x extent /
content; each glyph's strongest pixel in the colour of its palette entry (light and dark
tables), scaled by the coverage of that pixel.

Prints one line per failed check, then "checks N failures M"; exits 1 when any failed.
"""
import json
import sys

import numpy as np

PALETTE = {
    1: {30: 0x001080, 31: 0x008000, 32: 0xA31515, 33: 0x098658, 34: 0x0000FF, 35: 0xAF00DB,
        36: 0x795E26, 37: 0x267F99, 38: 0x0451A5, 39: 0x0431FA, 40: 0x000000},
    0: {30: 0x9CDCFE, 31: 0x6A9955, 32: 0xCE9178, 33: 0xB5CEA8, 34: 0x569CD6, 35: 0xC586C0,
        36: 0xDCDCAA, 37: 0x4EC9B0, 38: 0x9CDCFE, 39: 0xFFD700, 40: 0xD4D4D4},
}
GUTTER = 0x0A0A0A
SELECTION = 0x264F78
CARET = 0xFFFFFF
HIGHLIGHT = 0x3232FF
TRACK = 0x3E3E42
THUMB_ALPHA = 175
BAR = 20
INSET = 6
DOT_RADIUS = 4


def rgb(value):
    return np.array([(value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF], dtype=np.int32)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit P6 picture")
    width, height = int(fields[1]), int(fields[2])
    pixels = np.frombuffer(fields[4][:width * height * 3], dtype=np.uint8)
    return pixels.reshape(height, width, 3).astype(np.int32)


class Checker:
    def __init__(self, frame):
        self.frame = frame
        self.checks = 0
        self.failures = []

    def near(self, x, y, want, what, tolerance=3):
        self.checks += 1
        got = self.frame[y, x]
        if np.abs(got - want).max() > tolerance:
            self.failures.append("%s at (%d, %d): %s instead of %s"
                                 % (what, x, y, tuple(got), tuple(want)))

    def fail(self, text):
        self.checks += 1
        self.failures.append(text)


def inside(rects, x, y):
    return any(rx <= x < rx + rw and ry <= y < ry + rh for rx, ry, rw, rh in rects)


def check_editor(c, editor, mode):
    ex, ey, ew, eh = editor["rect"]
    cw, lh = editor["cw"], editor["lh"]
    sx, sy = editor.get("scroll", [0, 0])
    lines = editor["lines"]
    gutter = 6 * cw
    content_h = len(lines) * lh
    content_w = (max(len(t) for t in lines) + 8) * cw
    view_w = ew - gutter
    v_bar = content_h > eh
    h_bar = content_w > view_w
    covered = [tuple(r) for r in editor.get("covered", [])]
    if v_bar:
        covered.append((ex + ew - BAR, ey, BAR, eh))
    if h_bar:
        covered.append((ex, ey + eh - BAR, ew, BAR))
    text_bottom = ey + eh
    highlight = editor.get("highlight", -1)

    def cell_x(col):
        return ex + gutter + col * cw - sx

    def cell_y(line):
        return ey + line * lh - sy

    def visible(x, y):
        return ex + gutter <= x < ex + ew and ey <= y < text_bottom and not inside(covered, x, y)

    # Gutter: the column left of the line numbers (they start one cell in).
    # (The rows at the editor's edges are left out: a rasteriser may round them either way.)
    for y in range(ey + 1, ey + eh - (BAR if h_bar else 0) - 1, 3):
        if not inside(covered, ex + 1, y):
            c.near(ex + 1, y, rgb(GUTTER), "gutter")

    # Selection, as ordered positions.
    selected = set()
    caret = editor.get("caret")
    sel = editor.get("selection")
    if sel is not None:
        start, end = sorted([tuple(sel[0]), tuple(sel[1])])
        for line in range(start[0], end[0] + 1):
            first = start[1] if line == start[0] else 0
            last = end[1] if line == end[0] else len(lines[line]) + 1
            for col in range(first, last):
                selected.add((line, col))
                blank = col >= len(lines[line]) or lines[line][col] == " "
                x, y = cell_x(col) + cw // 2, cell_y(line) + lh // 2
                if blank and visible(x, y) and line != highlight:
                    c.near(x, y, rgb(SELECTION), "selection of %d:%d" % (line, col))

    # Caret: its column white over most of its rows (a glyph's edge may cover a few).
    if caret is not None:
        x = cell_x(caret[1])
        top = cell_y(caret[0])
        rows = [y for y in range(top + 1, top + lh * 11 // 10 - 1) if visible(x, y)]
        white = sum(1 for y in rows if np.abs(c.frame[y, x] - rgb(CARET)).max() <= 3)
        c.checks += 1
        if not rows or white * 10 < len(rows) * 8:
            c.fail("caret at %d:%d: %d of %d rows white" % (caret[0], caret[1], white, len(rows)))

    # Highlight bar, right of the line's text.
    if 0 <= highlight < len(lines):
        y = cell_y(highlight) + lh // 2
        for x in range(cell_x(len(lines[highlight])) + cw, ex + ew, cw):
            if visible(x, y):
                c.near(x, y, rgb(HIGHLIGHT), "highlight bar")

    # Mark dots: solid at the centre, gutter a few pixels beyond the radius.
    for line in editor.get("marks", []):
        cx, cy = ex + gutter - cw, cell_y(line) + lh // 2
        if cy >= text_bottom - (BAR if h_bar else 0):
            continue
        c.near(cx, cy, rgb(HIGHLIGHT), "mark dot of line %d" % line)
        c.near(cx + DOT_RADIUS + 2, cy, rgb(GUTTER), "right of the dot of line %d" % line)
        c.near(cx, cy - DOT_RADIUS - 2, rgb(GUTTER), "above the dot of line %d" % line)

    # Scroll bars: track, the thumb's middle (thumb over track), the track past the thumb.
    over = (rgb(0xFFFFFF) * THUMB_ALPHA + rgb(TRACK) * (255 - THUMB_ALPHA)) // 255
    if v_bar:
        length = eh * eh // content_h
        top = sy * eh // content_h
        x = ex + ew - BAR // 2
        c.near(x, ey + top + length // 2, over, "vertical thumb", 4)
        c.near(ex + ew - BAR + INSET // 2, ey + top + length // 2, rgb(TRACK), "beside the vertical thumb")
        below = ey + top + length + 3
        if below < ey + eh - (BAR if h_bar else 0):
            c.near(x, below, rgb(TRACK), "vertical track below the thumb")
        above = ey + top - 3
        if above >= ey:
            c.near(x, above, rgb(TRACK), "vertical track above the thumb")
    if h_bar:
        length = view_w * view_w // content_w
        left = sx * view_w // content_w
        y = ey + eh - BAR // 2
        c.near(ex + left + length // 2, y, over, "horizontal thumb", 4)
        c.near(ex + left + length // 2, ey + eh - BAR + INSET // 2, rgb(TRACK), "beside the horizontal thumb")
        right = ex + left + length + 3
        if right < ex + ew - (BAR if v_bar else 0):
            c.near(right, y, rgb(TRACK), "horizontal track right of the thumb")

    # Glyphs: each checked cell's strongest pixel is its palette colour at its coverage.
    palette = PALETTE[1 if mode == 1 else 0]
    for line, marks in enumerate(editor.get("indices", [])):
        if line == highlight:
            continue
        for col, mark in enumerate(marks):
            if mark == "." or (line, col) in selected:
                continue
            # The caret is a tenth taller than its line: it reaches into the cell below.
            if caret is not None and (line, col) in ((caret[0], caret[1]), (caret[0], caret[1] - 1),
                                                     (caret[0] + 1, caret[1]), (caret[0] + 1, caret[1] - 1)):
                continue
            x0, y0 = cell_x(col), cell_y(line)
            if not all(visible(x, y) for x in (x0, x0 + cw - 1) for y in (y0, y0 + lh - 1)):
                continue
            want = rgb(palette[40 if mark == "a" else 30 + int(mark)])
            cell = c.frame[y0:y0 + lh, x0:x0 + cw].reshape(-1, 3)
            strongest = cell[cell.sum(axis=1).argmax()]
            c.checks += 1
            what = "glyph %r at %d:%d" % (lines[line][col], line, col)
            if want.sum() == 0:
                if strongest.max() > 40:
                    c.fail("%s: %s, black expected" % (what, tuple(strongest)))
                continue
            k = strongest.sum() / want.sum()
            if k < 0.5:
                c.fail("%s: strongest pixel %s too faint for %s" % (what, tuple(strongest), tuple(want)))
                continue
            scaled = np.minimum(255, (want * k).astype(np.int32))
            if np.abs(strongest - scaled).max() > 10:
                c.fail("%s: %s, palette colour %s at %.2f gives %s"
                       % (what, tuple(strongest), tuple(want), k, tuple(scaled)))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    frame = read_ppm(sys.argv[1])
    state = json.load(sys.stdin)
    checker = Checker(frame)
    for editor in state["editors"]:
        check_editor(checker, editor, state.get("mode", 0))
    for failure in checker.failures:
        print(failure)
    print("checks %d failures %d" % (checker.checks, len(checker.failures)))
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
