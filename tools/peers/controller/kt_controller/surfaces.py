"""Surface records of the add-sub-surfaces messages 20113 (prepend) and 20114 (append).

Written from the wire tables of the surface record and its type word:

    id          i32
    type word   u32: bits 0..7 type code, 8..17 child count (0x3FF: an i32 count
                follows), 18 zoom rect present, 19 rotation present, 20..27 alpha,
                28..31 flag nibble (bit 28 also selects 32-bit rectangles)
    [count]     i32 when bits 8..17 are 0x3FF
    rect0, rect1  4 x i32 with bit 28, else 4 x i16 (sign-extended by the reader)
    [rotation]  3 x i32 (X, Y, Z) when bit 19
    [zoom]      4 x i16 (pan x, pan y, scale x, scale y) when bit 18
    style       u32
    config      class-specific bytes (here: raw hex)
    children    child records, in drawing order

A body of 20113/20114 is a list of entries, each an i32 parent id and one record.

A surface description is a dict:
    {"id": 5, "code": 0, "alpha": 255, "wide": False, "nibble": 0,
     "rect0": [x, y, w, h], "rect1": [x, y, w, h], "rotation": [x, y, z],
     "zoom": [px, py, sx, sy], "style": 0, "config": "hex", "children": [...],
     "escape": False, "child_count": None}
"escape" forces the 0x3FF form; "child_count" overrides the count written (for
records that lie about their children). Absent keys take the defaults above.
"""

import struct

COUNT_ESCAPE = 0x3FF
ZOOM_BIT = 1 << 18
ROTATION_BIT = 1 << 19
WIDE_RECT_BIT = 1 << 28
DEFAULT_ZOOM = (0, 0, 1000, 1000)


def _rect_bytes(rect, wide):
    if wide:
        return struct.pack("<4i", *rect)
    return struct.pack("<4H", *(v & 0xFFFF for v in rect))


def encode_record(desc):
    """Bytes of one surface record and its children."""
    children = desc.get("children", [])
    count = desc.get("child_count")
    if count is None:
        count = len(children)
    wide = bool(desc.get("wide", False))
    nibble = desc.get("nibble", 0) & 0xF
    if wide:
        nibble |= 1
    escape = desc.get("escape", False) or count >= COUNT_ESCAPE or count < 0
    word = desc.get("code", 0) & 0xFF
    word |= (COUNT_ESCAPE if escape else count) << 8
    if "zoom" in desc:
        word |= ZOOM_BIT
    if "rotation" in desc:
        word |= ROTATION_BIT
    word |= (desc.get("alpha", 255) & 0xFF) << 20
    word |= nibble << 28
    out = struct.pack("<iI", desc["id"], word)
    if escape:
        out += struct.pack("<i", count)
    out += _rect_bytes(desc.get("rect0", [0, 0, 0, 0]), bool(nibble & 1))
    out += _rect_bytes(desc.get("rect1", [0, 0, 0, 0]), bool(nibble & 1))
    if "rotation" in desc:
        out += struct.pack("<3i", *desc["rotation"])
    if "zoom" in desc:
        out += struct.pack("<4H", *(v & 0xFFFF for v in desc["zoom"]))
    out += struct.pack("<I", desc.get("style", 0) & 0xFFFFFFFF)
    out += bytes.fromhex(desc.get("config", ""))
    for child in children:
        out += encode_record(child)
    return out


def record_ends(desc, start):
    """Offsets (from the body start) at which each record's own fields end, pre-order;
    `start` is the offset of the record. Returns (ends, offset after the subtree)."""
    own = encode_record(dict(desc, children=[], child_count=desc.get(
        "child_count", len(desc.get("children", [])))))
    ends = [start + len(own)]
    offset = start + len(own)
    for child in desc.get("children", []):
        child_ends, offset = record_ends(child, offset)
        ends += child_ends
    return ends, offset


def entry_record_ends(entries):
    """record_ends over a whole 20113/20114 body."""
    ends, offset = [], 0
    for entry in entries:
        entry_ends, offset = record_ends(entry["surface"], offset + 4)
        ends += entry_ends
    return ends


def encode_entries(entries):
    """Body of a 20113/20114 message: [{"parent": id, "surface": desc}, ...]."""
    out = b""
    for entry in entries:
        out += struct.pack("<i", entry["parent"]) + encode_record(entry["surface"])
    return out


def _as_i16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def _as_i32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def expected_lines(desc, depth=0):
    """What the viewer holds after building the record: one line per surface, pre-order:
    depth id code alpha style rect0 rect1 rotation zoom (rectangles as x,y,w,h)."""
    wide = bool((desc.get("nibble", 0) | (1 if desc.get("wide") else 0)) & 1)
    conv = _as_i32 if wide else _as_i16
    rects = [[conv(v) for v in desc.get(k, [0, 0, 0, 0])] for k in ("rect0", "rect1")]
    rotation = [_as_i32(v) for v in desc.get("rotation", [0, 0, 0])]
    zoom = [_as_i16(v) for v in desc.get("zoom", DEFAULT_ZOOM)]
    fields = [depth, _as_i32(desc["id"]), desc.get("code", 0) & 0xFF,
              desc.get("alpha", 255) & 0xFF, desc.get("style", 0) & 0xFFFFFFFF]
    line = " ".join(str(f) for f in fields)
    line += " " + " ".join(",".join(str(v) for v in r) for r in rects)
    line += " " + ",".join(str(v) for v in rotation)
    line += " " + ",".join(str(v) for v in zoom)
    lines = [line]
    for child in desc.get("children", []):
        lines += expected_lines(child, depth + 1)
    return lines


def node(surface_id, code, rect, config="", children=(), style=0, alpha=255):
    """A surface description with the same rectangle in both layouts."""
    return {"id": surface_id, "code": code, "rect0": rect, "rect1": rect, "config": config,
            "children": list(children), "style": style, "alpha": alpha}
