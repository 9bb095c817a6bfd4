"""Bodies of the controller's surface messages (codes 20115 to 21226), written from the
message tables alone, independently of the viewer's C++ readers.

Repeated codes carry n entries back to back and put n - 1 in the first header word;
`packet()` sets that word. Every encoder returns bytes; rectangles are (x, y, w, h).
"""

import struct

from .fields import FieldWriter, pack_packet
from .surfaces import encode_record

# Codes whose first header word is the entry count minus one.
REPEATED = {20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20125, 20136, 20148,
            20149, 20152, 20153, 20154, 20168, 20184, 20185, 21147, 21215}

ENTRY_IMMEDIATE = 0x2
ENTRY_HAS_DELAY = 0x1000


def packet(code, entries, first_word=None):
    """A whole frame: entries are bodies of single entries (bytes)."""
    body = b"".join(entries)
    if first_word is None:
        first_word = (len(entries) - 1) if code in REPEATED else 0
    return pack_packet(first_word & 0xFFFF, code, body)


def _ints(*values):
    w = FieldWriter()
    for v in values:
        w.i32(v)
    return w.bytes()


def _raw(rest):
    """Bytes, or a hex string of them."""
    return bytes.fromhex(rest) if isinstance(rest, str) else bytes(rest)


def _rect32(rect):
    return struct.pack("<4i", *rect)


def _rect16(rect):
    return struct.pack("<4h", *rect)


def add_surface(parent_id, desc):                   # 20113, 20114 (surfaces.py records)
    return _ints(parent_id) + encode_record(desc)


def delete_child(parent_id, child_id):             # 20115
    return _ints(parent_id, child_id)


def surface_only(surface_id):                       # 20116, 20124, 20154
    return _ints(surface_id)


def set_rect(surface_id, rect):                     # 20118, 20119
    return _ints(surface_id) + _rect32(rect)


def set_property(surface_id, code, value, duration):  # 20120
    return _ints(surface_id, code, value, duration)


def update_content(surface_id, flags, rect0=None, rect1=None, content=b""):  # 20125
    out = _ints(surface_id, flags)
    if flags & 0x10000:
        out += _rect32(rect0 or (0, 0, 0, 0))
    if flags & 0x20000:
        out += _rect32(rect1 or (0, 0, 0, 0))
    return out + _raw(content)


def animate_command(surface_id, command, a, b, duration):  # 20136
    return _ints(surface_id, command, a, b, duration)


def scroll_page(surface_id, direction):             # 20148
    return _ints(surface_id, direction)


def move_to_edge(surface_id, edge, speed, rect):    # 20149
    return _ints(surface_id, edge, speed) + _rect16(rect)


def animate_rotation(surface_id, axis, degrees, duration, end_mode):  # 20152
    return _ints(surface_id, axis, degrees, duration, end_mode)


def fling(surface_id, axis, left_limit, right_limit, speed, threshold):  # 20153
    return _ints(surface_id, axis, left_limit, right_limit, speed, threshold)


def set_zoom(surface_id, zoom_rect):                # 20168
    return _ints(surface_id) + _rect16(zoom_rect)


def animate_zoom(surface_id, zoom_rect, duration):  # 20184
    return _ints(surface_id) + _rect16(zoom_rect) + _ints(duration)


def with_rest(surface_id, rest=b""):                # 20117, 20140, 20185
    return _ints(surface_id) + _raw(rest)


def reconfigure(surface_id, flag_nibble, rest=b""):  # 21147
    return _ints(surface_id, flag_nibble) + _raw(rest)


def content_zoom(surface_id, kind, value, rect, duration):  # 21215
    return _ints(surface_id, kind, value) + _rect32(rect) + _ints(duration)


def sort_children(surface_id, mode=0):              # 21226
    return _ints(surface_id, mode)


def animation_entry(operation, flags=0, target=0, rect=(0, 0, 0, 0), a=0, b=0, delay=None):
    """One entry of an animation list; the u16 delay is written only with flag 0x1000."""
    out = _ints(operation, flags, 0, target) + _rect32(rect) + _ints(a, b)
    if flags & ENTRY_HAS_DELAY:
        out += struct.pack("<H", delay or 0)
    return out


def animation(scope_id, header_flags, entries, count=None):  # 20121, 20122
    """`count` overrides the entry count field (bad-input tests)."""
    n = len(entries) if count is None else count
    return _ints(scope_id, header_flags, n) + b"".join(entries)


def header_duration(header_flags):
    """Duration in ms that the animation header's flags ask for."""
    flags = header_flags & 0xFFFFFFFF
    if flags & 0x80000000:
        return flags & 0xFFFF
    both = 0x10000 | 0x40000
    if flags & both == both:
        return 900
    if flags & 0x10000:
        return 100
    if flags & 0x40000:
        return 450
    return 250


def build(description):
    """A JSON-able description -> frame: {"code": c, "entries": [[name, args...], ...],
    optional "first_word"}."""
    entries = []
    for item in description["entries"]:
        name, args = item[0], item[1:]
        if name == "hex":
            entries.append(bytes.fromhex(args[0]))
            continue
        if name == "animation_entries":
            scope, flags, rows = args[0], args[1], args[2]
            count = args[3] if len(args) > 3 else None
            body = [animation_entry(**row) for row in rows]
            entries.append(animation(scope, flags, body, count))
            continue
        entries.append(globals()[name](*[tuple(a) if isinstance(a, list) else a for a in args]))
    return packet(description["code"], entries, description.get("first_word"))


# ---- The local image surface (types 3 and 43): frames, chunks, analytics commands.

def image_content(surface_id, word, payload="", extra=None, key=None, length=None,
                  rect0=None, rect1=None):   # 20125 of a local image surface
    """Frame word, the rects of bits 16/17, the extra word of bit 22, i32 payload length
    (`length` overrides it), the payload padded to 4 and the 16-byte key of bit 20."""
    data = _raw(payload)
    body = b""
    if word & 0x400000:
        body += struct.pack("<I", (extra or 0) & 0xFFFFFFFF)
    body += struct.pack("<i", len(data) if length is None else length)
    body += data + bytes(-len(data) % 4)
    if key is not None:
        body += _raw(key)
    return update_content(surface_id, word, rect0, rect1, body)


def image_chunk(surface_id, offset, total, chunk, key=None, length=None):   # 20140, 20165
    data = _raw(chunk)
    body = struct.pack("<3i", offset, len(data) if length is None else length, total)
    body += data + bytes(-len(data) % 4)
    if key is not None:
        body += _raw(key)
    return _ints(surface_id) + body


def meta_text(surface_id, text_size, radius, third, objects, count=None):   # 20185 '&'
    """objects: (id, kind, value, text, score, (x, y, w, h)) in per mille."""
    w = FieldWriter()
    w.i32(surface_id)
    w.i32(38)
    out = w.bytes() + struct.pack("<3Hi", text_size, radius, third,
                                  len(objects) if count is None else count)
    for oid, kind, value, text, score, rect in objects:
        f = FieldWriter()
        f.string(text)
        out += struct.pack("<iHi", oid, kind, value) + f.bytes() + struct.pack("<i", score)
        out += _rect16(rect)
    return out


def meta_records(surface_id, records, n=None):   # 20185 '\''
    """records: (id, value, score, kind, alpha, left, top, right, bottom)."""
    body = b"".join(struct.pack("<3HBB4h", oid, value, score, alpha, kind, left, top, right, bottom)
                    for oid, value, score, kind, alpha, left, top, right, bottom in records)
    return _ints(surface_id, 39) + struct.pack("<I", len(body) if n is None else n) + body


def image_command(surface_id, command, *values):   # 20185 'Q', 'R', '^'
    return _ints(surface_id, command, *values)
