"""Class parts ("config" of a surface record, see surfaces.py) of the plain surfaces and
the vector-list body, written from their field tables. Each function returns hex for a
record's "config" key (or, for vector_list, the raw list bytes as hex).

Colours are words 0x00BBGGRR sent as three bytes R, G, B ("colour3").
"""

import struct


def _c3(color):
    return bytes([color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF])


def rect(code, color0, color1, radius=0, wide_radius=False, border=0, corners=-1,
         outline=0, top_alpha=255, bottom_alpha=255):
    """Types 1, 41, 47, 58, 69 (39 reads nothing). wide_radius: the style has 0x400000."""
    if code in (0, 39):
        return ""
    out = _c3(color0) + _c3(color1)
    out += struct.pack("<i", radius) if wide_radius else bytes([radius & 0xFF])
    if code in (41, 58, 69):
        out += struct.pack("<i", border)
    if code in (47, 58, 69):
        out += struct.pack("<i", corners)
    if code == 58:
        out += struct.pack("<i", outline)
    if code == 69:
        out += struct.pack("<ii", top_alpha, bottom_alpha)
    return out.hex()


def radius_clip(radius):                           # type 86
    return struct.pack("<i", radius).hex()


def border_box(colors, alphas, width):             # type 20: six colours and alphas
    out = b"".join(_c3(c) + bytes([a & 0xFF]) for c, a in zip(colors, alphas))
    return (out + bytes([width & 0xFF])).hex()


def color_box(colors, alphas):                     # type 22: TL, TR, BL, BR
    return b"".join(_c3(c) + bytes([a & 0xFF]) for c, a in zip(colors, alphas)).hex()


def panel(code, source_id, mode=0, fade=0):        # types 25, 28, 36
    out = struct.pack("<i", source_id)
    if code == 36:
        out += struct.pack("<ii", mode, fade)
    return out.hex()


def mirror(strength0, strength1, offset0, offset1, color):   # type 9
    return (bytes([strength0 & 0xFF, strength1 & 0xFF])
            + struct.pack("<HH", offset0 & 0xFFFF, offset1 & 0xFFFF) + _c3(color)).hex()


def gradient(colors, extra=1):                     # type 7: six colours, one byte
    return (b"".join(_c3(c) for c in colors) + bytes([extra & 0xFF])).hex()


def round_gradient(layout0, layout1, color):       # type 78: (cx, cy, radius) per layout
    return (struct.pack("<3i", *layout0) + struct.pack("<3i", *layout1)
            + struct.pack("<I", color & 0xFFFFFFFF)).hex()


def vbo(vertices, depth=0, primitive=0, blend=0, radius=0, shadow_alpha=0, shadow_size=0,
        shadow_fade=0, count=None):
    """Type 57: vertices are (x mode, y mode, x, y, colour 0xAABBGGRR)."""
    n = len(vertices) if count is None else count
    out = struct.pack("<9i", 0, depth, primitive, blend, radius, shadow_alpha, shadow_size,
                      shadow_fade, n)
    for xm, ym, x, y, color in vertices:
        out += struct.pack("<4iI4x", xm, ym, x, y, color & 0xFFFFFFFF)
    return out.hex()


def vbo_command(command, first, values):           # commands 27 (x) and 28 (y)
    return (struct.pack("<iii", command, len(values), first)
            + b"".join(struct.pack("<h", v) for v in values)).hex()


def flip(side):                                    # type 72
    return struct.pack("<i", side).hex()


def x_align(anchor0, anchor1):                     # type 10: 16-bit anchor x per layout
    return struct.pack("<hh", anchor0, anchor1).hex()


def auto_position(mode, dx=0, dy=0, width=0, height=0):  # type 76: 1 fill, 2 below, 3 inside
    return struct.pack("<i4h", mode, dx, dy, width, height).hex()


def dial(touch0, touch1, step):                    # type 80: touch rect per layout (16-bit)
    return (struct.pack("<4h", *touch0) + struct.pack("<4h", *touch1)
            + struct.pack("<i", step)).hex()


def _rects(rects):
    return struct.pack("<I", len(rects)) + b"".join(struct.pack("<4h", *r) for r in rects)


def vector_list(ref_w, ref_h, items):
    """items: (type, fields...) as in the list table:
    (1, colour, alpha, rects) (3, colour, points) (4, top, bottom, frame, rects)
    (8, top4, bottom4, rects) (5, top, bottom, rects) (6, top, bottom, outline, rects)
    (9, top4, bottom4, rects) (10, colour4, centre_y, radius, [(x, length)])
    (11, colour4, centre_y, radius, [(x, length, mark)])"""
    out = struct.pack("<hhI", ref_w, ref_h, len(items))
    for item in items:
        t = item[0]
        out += struct.pack("<h", t)
        if t == 1:
            out += _c3(item[1]) + struct.pack("<I", item[2]) + _rects(item[3])
        elif t == 3:
            out += _c3(item[1]) + b"\0" + struct.pack("<I", len(item[2]))
            out += b"".join(struct.pack("<hh", *p) for p in item[2])
        elif t == 4:
            out += _c3(item[1]) + _c3(item[2]) + _c3(item[3]) + _rects(item[4])
        elif t == 8:
            out += struct.pack("<II", item[1], item[2]) + _rects(item[3])
        elif t == 5:
            out += _c3(item[1]) + _c3(item[2]) + b"\0\0" + _rects(item[3])
        elif t == 6:
            out += _c3(item[1]) + _c3(item[2]) + _c3(item[3]) + b"\0\0" + _rects(item[4])
        elif t == 9:
            out += struct.pack("<II", item[1], item[2]) + b"\0\0" + _rects(item[3])
        elif t in (10, 11):
            out += struct.pack("<IIII", item[1], item[2], item[3], len(item[4]))
            for bar in item[4]:
                out += struct.pack("<hh", bar[0], bar[1])
                if t == 11:
                    out += bytes([bar[2] & 0xFF])
    return out.hex()


def text(code, string, color, size, align=0, fit=0, lines=0, outline_kind=0, outline_width=0,
         outline_color=0, exact=0, wide=True):
    """Types 6, 24, 51, 55: text, colour, size (i32 for 51, else a byte), alignment, fit mode,
    line limit; 24, 51, 55 add outline kind, a reserved byte, outline width and colour; 55
    then the exact size (1/64 pixel)."""
    from .fields import FieldWriter
    writer = FieldWriter()
    if wide:
        writer.wstring(string)
    else:
        writer.string(string)
    out = bytes(writer.buf) + _c3(color)
    out += struct.pack("<i", size) if code == 51 else bytes([size & 0xFF])
    out += bytes([align & 0xFF, fit & 0xFF, lines & 0xFF])
    if code in (24, 51, 55):
        out += bytes([outline_kind & 0xFF, 0, outline_width & 0xFF]) + _c3(outline_color)
    if code == 55:
        out += struct.pack("<i", exact)
    return out.hex()


def scroll_bar(width=0, margin=0, inset_start=0, inset_end=0, image=0, start_cap=0, end_cap=0,
               report_step=0):
    """One scroll-bar record of a scroll area: four words. Word 1 packs width (bits 24..31),
    margin (16..23), inset start (8..15) and inset end (0..7); word 2 is the picture id;
    word 3 the start cap (bits 8..15) and end cap (0..7); word 4 the report step."""
    word1 = ((width & 0xFF) << 24) | ((margin & 0xFF) << 16) | ((inset_start & 0xFF) << 8) \
        | (inset_end & 0xFF)
    word3 = ((start_cap & 0xFF) << 8) | (end_cap & 0xFF)
    return struct.pack("<IIII", word1, image & 0xFFFFFFFF, word3, report_step & 0xFFFFFFFF)


def scroll(code, content, vbar=None, hbar=None, offsets=None, overhang=(0, 0), carousel=None,
           fades=None, axis_mode=0, linked=(0, 0, 0, 0), dim=0, timing=(0, 100, 0)):
    """Types 5, 30, 37, 54: content (w0, h0, w1, h1), the vertical and horizontal bar
    records (dicts of scroll_bar), the offsets (x0, y0, x1, y1) when the record's flag
    nibble has bit 1, then by type: 37 the overhang (i16 top, bottom); 30 per layout the
    carousel (u16 F, u16 H, u16 M, u8 A, u8 R, u16 S) and the fades (u16 top, u16 bottom,
    four u8 alphas), then u8 axis mode, four i32 linked ids and u8 dim level; 54 the
    timing (i32 always clip, press hold ms, steal window ms)."""
    out = struct.pack("<4i", *content)
    out += scroll_bar(**(vbar or {})) + scroll_bar(**(hbar or {}))
    if offsets is not None:
        out += struct.pack("<4i", *offsets)
    if code == 37:
        out += struct.pack("<hh", *overhang)
    if code == 30:
        carousel = carousel or ((0, 0, 0, 0, 0, 0), (0, 0, 0, 0, 0, 0))
        fades = fades or ((0, 0, 0, 0, 0, 0), (0, 0, 0, 0, 0, 0))
        for layout in range(2):
            f, h, m, a, r, s = carousel[layout]
            out += struct.pack("<HHHBBH", f, h, m, a, r, s)
            top, bottom, a0, a1, a2, a3 = fades[layout]
            out += struct.pack("<HHBBBB", top, bottom, a0, a1, a2, a3)
        out += bytes([axis_mode & 0xFF]) + struct.pack("<4i", *linked) + bytes([dim & 0xFF])
    if code == 54:
        out += struct.pack("<3i", *timing)
    return out.hex()


def scroll_desktop(content, vbar=None, hbar=None, always_clip=0, radius=4, thumb=0xFFFFFFFF,
                   track=0xFF0000FF, offsets=None):
    """Type 61: content sizes, the two bar records, i32 always clip, u32 thumb corner radius,
    u32 thumb colour, u32 track colour (alpha in bits 24..31), then the offsets when the
    flag nibble has bit 1."""
    out = struct.pack("<4i", *content)
    out += scroll_bar(**(vbar or {})) + scroll_bar(**(hbar or {}))
    out += struct.pack("<iIII", always_clip, radius, thumb & 0xFFFFFFFF, track & 0xFFFFFFFF)
    if offsets is not None:
        out += struct.pack("<4i", *offsets)
    return out.hex()


def button(code, layout0, layout1=None, nibble=0, fourth=False, overlay=(0, 0), blend=0,
           channel=0, margins=(0, 0, 0, 0)):
    """Types 4, 26, 27, 48, 53: image ids, then the type's own fields.

    layout0 / layout1: (normal, pressed, selected[, fourth]). Nibble bit 8 sends layout 1's
    three ids alone; bits 2 or 4 send layout 0's only (copied to layout 1). fourth: the
    style has 0x20000000, so each layout carries its fourth id."""
    def ids(values):
        count = 4 if fourth else 3
        values = list(values) + [0] * (count - len(values))
        return struct.pack("<%di" % count, *values[:count])
    if nibble & 8:
        out = struct.pack("<3i", *list(layout1 or layout0)[:3])
    else:
        out = ids(layout0)
        if not nibble & 6:
            out += ids(layout1 if layout1 is not None else layout0)
    if code == 26:
        out += struct.pack("<i", overlay[0]) + bytes([overlay[1] & 0xFF])
    elif code == 27:
        out += struct.pack("<ii", blend, 0)
    elif code == 48:
        out += struct.pack("<ii", channel, 0)
    elif code == 53:
        out += struct.pack("<4h", *margins)
    return out.hex()


def round_layer(color0=0, color1=0, radius=0, inner_offset=0, inner_fade=0, outer_fade=0,
                flags=0):
    """One 20-byte layer record of a round button's colour set (colours ARGB words)."""
    return struct.pack("<II4HI", color0 & 0xFFFFFFFF, color1 & 0xFFFFFFFF, radius & 0xFFFF,
                       inner_offset & 0xFFFF, inner_fade & 0xFFFF, outer_fade & 0xFFFF,
                       flags & 0xFFFFFFFF)


def round_button(rest, pressed, selected, margins=(0, 0, 0, 0)):
    """Type 59: three colour sets (each three layers: fill, first ring, second ring, as
    lists of round_layer keyword dicts), then four 16-bit touch margins."""
    out = b""
    for colour_set in (rest, pressed, selected):
        layers = list(colour_set) + [{}] * (3 - len(colour_set))
        out += b"".join(round_layer(**layer) for layer in layers[:3])
    return (out + struct.pack("<4h", *margins)).hex()


def button_ext(code, radius, fill, highlight, rect0, rect1, outline=0, outline_width=0,
               outline_alpha=0, picture_id=0x7FFF):
    """Types 71 and 82: u16 radius, fill and highlight colours, the picture rect of each
    layout (16-bit), outline colour, width and alpha; 82 adds an unused i32 and the id."""
    out = struct.pack("<HII", radius & 0xFFFF, fill & 0xFFFFFFFF, highlight & 0xFFFFFFFF)
    out += struct.pack("<4h", *rect0) + struct.pack("<4h", *rect1)
    out += struct.pack("<Iii", outline & 0xFFFFFFFF, outline_width, outline_alpha)
    if code == 82:
        out += struct.pack("<ii", 0, picture_id)
    return out.hex()


def toolbar_button(code, colours, alphas=((255, 255),) * 3, blend=0):
    """Types 8, 23, 31: per state (rest, selected, pressed) four colours 0x00BBGGRR as three
    bytes (body top, body bottom, border top, border bottom), with type 23 the body and
    border alpha bytes; type 31 then its blend flags and an unused i32."""
    out = b""
    for state in range(3):
        out += b"".join(_c3(c) for c in colours[state])
        if code == 23:
            out += bytes([alphas[state][0] & 0xFF, alphas[state][1] & 0xFF])
    if code == 31:
        out += struct.pack("<ii", blend, 0)
    return out.hex()


def media_playback(source, volume, expected_size, first=0):
    """Type 50: an unused i32, the source string, volume (0..100) and the file's byte size."""
    from .fields import FieldWriter
    writer = FieldWriter()
    writer.i32(first)
    writer.string(source)
    writer.i32(volume)
    writer.i32(expected_size)
    return bytes(writer.buf).hex()


def media_action(action):
    """Command 20185 of a media surface, sub-code 14: 2 stop, 3 play, 5 pause."""
    return struct.pack("<ii", 14, action).hex()


def media_chunk(chunk, total, length=None):
    """Command 20185, sub-code 17: a chunk of the requested file (`length` overrides the
    length word for bad-input tests); the chunk as bytes or hex."""
    if isinstance(chunk, str):
        chunk = bytes.fromhex(chunk)
    n = len(chunk) if length is None else length
    out = struct.pack("<iii", 17, n, total) + chunk
    return (out + b"\0" * (-len(out) % 4)).hex()


def image_store(code, image0, image1=None, nibble=0, colors=()):
    """Types 2, 42, 68: image id (both layouts), then layout 1's id unless nibble bit 2
    (bits count from 0: the value 4); type 42: four corner colours, type 68: two colours
    (0x00BBGGRR words)."""
    out = struct.pack("<I", image0 & 0xFFFFFFFF)
    if not nibble & 4:
        out += struct.pack("<I", (image0 if image1 is None else image1) & 0xFFFFFFFF)
    count = {42: 4, 68: 2}.get(code, 0)
    colors = list(colors) + [0] * (count - len(colors))
    out += b"".join(_c3(c) for c in colors[:count])
    return out.hex()


def stream_profile(url, setup_url="", user="", password="", name="", codec=2, transport=0,
                   payload_type=96, width=0, height=0, extra=(0, 0, 0), blob=b""):
    """A stream profile in wire order (plain strings; the blob padded to 4 bytes)."""
    from .fields import FieldWriter
    w = FieldWriter()
    for text in (url, setup_url, user, password, name):
        w.string(text)
    out = w.bytes()
    out += struct.pack("<8i", codec, transport, payload_type, width, height, *extra)
    out += struct.pack("<i", len(blob)) + bytes(blob) + bytes(-len(blob) % 4)
    return out


def camera(borrow=0, mode=1, profile=None, crop=(0, 0, 0, 0), relayed=b""):
    """Type 19: borrowed surface id, profile mode, then (mode 1-3) the stream profile
    (stream_profile's keyword arguments as a dict), (modes 2, 3) the minimum crop left,
    right, top, bottom and (mode 3) a relayed-stream description (raw bytes as hex)."""
    out = struct.pack("<iB", borrow, mode & 0xFF)
    if mode == 0:
        return out.hex()
    out += stream_profile(**(profile or {}))
    if mode in (2, 3):
        out += bytes(c & 0xFF for c in crop)
    if mode == 3:
        out += bytes.fromhex(relayed) if isinstance(relayed, str) else bytes(relayed)
    return out.hex()


def relayed_stream(host, port=0, stream_id=bytes(64), role=0):
    """A relayed-stream description (role, port, the 64-byte stream id, host string), as hex."""
    from .fields import FieldWriter
    w = FieldWriter()
    w.buf += struct.pack("<ii", role, port)
    w.padded(bytes(stream_id))
    w.string(host)
    return w.bytes().hex()


def bar_widget(picture, cap, bound):
    """Type 14, the stand-alone scroll bar: i32 picture id, an unused i32, u8 cap (of both
    ends), an unused u8, u8 count, then that many i32 ids of the content surfaces it moves
    (the viewer keeps the first eight)."""
    out = struct.pack("<iiBBB", picture, 0, cap & 0xFF, 0, len(bound) & 0xFF)
    return (out + struct.pack("<%di" % len(bound), *bound)).hex()


def spinner(item_height, value):
    """Type 46, the picker wheel: i32 item height, i32 selected index, an unused i32."""
    return struct.pack("<iii", item_height, value, 0).hex()


def arc1(color0, color1, thickness, start, sweep):   # type 29: degrees
    return (_c3(color0) + _c3(color1) + bytes([thickness & 0xFF])
            + struct.pack("<hh", start, sweep)).hex()


def arc2(thickness, segments, glow=None, count=None):
    """Types 44 and 81: segments (start, end, colour A, colour B) in tenths of a degree;
    glow (start %, end %, alpha at start, alpha at end, colour) for type 81 only."""
    n = len(segments) if count is None else count
    out = struct.pack("<ii", thickness, n)
    for start, end, a, b in segments:
        out += struct.pack("<ii", start, end) + _c3(a) + _c3(b)
    if glow is not None:
        out += struct.pack("<iiiiI", *glow[:4], glow[4] & 0xFFFFFFFF)
    return out.hex()


def arc3(blend, flags, thickness, fade, start, sweep, interior_alpha, colors, count=None):
    """Type 67: degrees; the i16 after the flags is read and ignored."""
    n = len(colors) if count is None else count
    out = struct.pack("<ii7h", blend, flags, 10, thickness, fade, start, sweep,
                      interior_alpha, n)
    return (out + b"".join(_c3(c) for c in colors)).hex()


def drag_handle(mode, idle, active):                # type 62: colours 0xAABBGGRR
    return struct.pack("<iiII", mode, 0, idle & 0xFFFFFFFF, active & 0xFFFFFFFF).hex()


def drag_surf(target_id):                           # type 70
    return struct.pack("<i", target_id).hex()


def drag_rect(handle_size, idle, active, ref_w, ref_h, model):   # type 64: model (x, y, w, h)
    return (struct.pack("<iiIIII", handle_size, 0, idle & 0xFFFFFFFF, active & 0xFFFFFFFF,
                        ref_w, ref_h) + struct.pack("<4h", *model)).hex()


def drag_rect_model(model, handle_mode):            # command 29 of type 64
    return (struct.pack("<i", 29) + struct.pack("<4h", *model)
            + struct.pack("<i", handle_mode)).hex()


def drag_rect_snaps(xs, ys, x_count=None, y_count=None):   # command 30 of type 64
    out = struct.pack("<i", 30)
    out += struct.pack("<i", len(xs) if x_count is None else x_count)
    out += b"".join(struct.pack("<i", v) for v in xs)
    out += struct.pack("<i", len(ys) if y_count is None else y_count)
    return (out + b"".join(struct.pack("<i", v) for v in ys)).hex()


def drag_poly(closed, handle_size, idle, active, fill, ref_w, ref_h, vertices, count=None):
    """Type 85: vertices (x, y) in reference units."""
    n = len(vertices) if count is None else count
    out = struct.pack("<iiiIIIIIi", closed, handle_size, 0, idle & 0xFFFFFFFF,
                      active & 0xFFFFFFFF, fill & 0xFFFFFFFF, ref_w, ref_h, n)
    return (out + b"".join(struct.pack("<ii", x, y) for x, y in vertices)).hex()


def pad(ink, margin):                               # type 17: RGB ink, u8 margin
    return (_c3(ink) + bytes([margin & 0xFF])).hex()


def _flow_block(block):
    """(count or spacing, colour 0xAABBGGRR, size min, size max, speed min, speed max,
    spacing mode, shape)"""
    count, color, smin, smax, vmin, vmax, mode, shape = block
    return struct.pack("<iIiiiiii", count, color & 0xFFFFFFFF, smin, smax, vmin, vmax, mode,
                       shape)


def flow(color, radius, width, anchors, particles=None):
    """Type 77: anchors are four (direction, x, y): layout 0 start and end, layout 1 start
    and end; particles a block for _flow_block, or None."""
    out = struct.pack("<Iii", color & 0xFFFFFFFF, radius, width)
    out += b"".join(struct.pack("<iii", *a) for a in anchors)
    if particles is None:
        return (out + struct.pack("<i", 0)).hex()
    return (out + struct.pack("<i", 1) + _flow_block(particles)).hex()


def flow_particles(block):                          # command 'Z' of type 77
    return (struct.pack("<i", ord("Z")) + _flow_block(block)).hex()


def flow_fade(target, duration):                    # command '[' of type 77
    return struct.pack("<iIi", ord("["), target & 0xFFFFFFFF, duration).hex()


def wait_ring(color, extra=(0, 0, 0, 0)):           # type 18: read and not used
    return (_c3(color) + bytes(b & 0xFF for b in extra)).hex()


def wait_rings(color, count, period, life, diameter, width):     # type 45
    return (_c3(color) + struct.pack("<5I", *(v & 0xFFFFFFFF for v in
                                              (count, period, life, diameter, width)))).hex()


def wait_dots(color1, color2, bounce, pause, count, size, stagger):   # type 52
    return (_c3(color1) + _c3(color2) + struct.pack(
        "<5I", *(v & 0xFFFFFFFF for v in (bounce, pause, count, size, stagger)))).hex()


def plan_view(code, levels, frames=((0, 0, 0, 0), (0, 0, 0, 0)), version=None, alphas=None,
              pose=(0, 0, 0, 0, 1000), overrides=(), params=(), level_count=None,
              pair_count=None, cut=None):
    """Types 32, 60 and 75: [i32 version when the record's flag nibble has bit 2] u8 level
    count; per level its message form (plan_levels) and, for 60 and 75, an i32 alpha; two
    label frames (x, y, w, h); for 60 and 75 pan x, pan y, tilt, heading (thousandths),
    zoom, an override count and (level, entity, property, value) rows; for 75 a pair count
    and (id, u32 value) pairs. `level_count`/`pair_count` override the counts written and
    `cut` keeps only that many bytes (bad-input tests)."""
    from . import plan_levels
    used = 1715 if version is None else version
    out = b"" if version is None else struct.pack("<i", version)
    out += bytes([(len(levels) if level_count is None else level_count) & 0xFF])
    for index, level in enumerate(levels):
        out += plan_levels.encode_level_message(level, used, 0)
        if code in (60, 75):
            out += struct.pack("<i", alphas[index] if alphas else 255)
    for frame in frames:
        out += struct.pack("<4i", *frame)
    if code in (60, 75):
        out += struct.pack("<5i", *pose) + struct.pack("<i", len(overrides))
        for row in overrides:
            out += struct.pack("<4i", *row)
    if code == 75:
        out += struct.pack("<i", len(params) if pair_count is None else pair_count)
        for ident, value in params:
            out += struct.pack("<iI", ident, value & 0xFFFFFFFF)
    if cut is not None:
        out = out[:cut]
    return out.hex()


def plan_command(sub, *fields):                     # 20185 to types 32, 60, 75: i32 fields
    return struct.pack("<i%di" % len(fields), sub, *fields).hex()
def edit_text(mode, string, color, size, align=0x11, fit=3, lines=0, minimum=0, maximum=0,
              wide=True):
    """Type 63, the edit field: i32 input mode (1 decimal, 3 hexadecimal, 0 free text), the
    text, colour, i32 size, u8 alignment, fit mode and line limit; modes 1 and 3 then the i32
    minimum and maximum."""
    from .fields import FieldWriter
    writer = FieldWriter()
    writer.i32(mode)
    if wide:
        writer.wstring(string)
    else:
        writer.string(string)
    out = bytes(writer.buf) + _c3(color) + struct.pack("<i", size)
    out += bytes([align & 0xFF, fit & 0xFF, lines & 0xFF])
    if mode in (1, 3):
        out += struct.pack("<ii", minimum, maximum)
    return out.hex()


def edit_command(command):
    """Command 20185 to an edit field: 25 asks for focus, 26 for its loss."""
    return struct.pack("<i", command).hex()
def image_local(mirror=0, flags=0, reserved4="00000000", reserved2="0000", rects=None,
                stream=""):
    """Types 3 and 43: (type 43: the relayed stream's description, hex) i32 mirror source,
    u8 flags; flag nibble 1: 4 and 2 reserved bytes, each padded to 4; flags & 0x10: the
    source rects (x, y, w, h) of layouts 0 and 1."""
    out = bytes.fromhex(stream) + struct.pack("<iB", mirror, flags & 0xFF)
    if flags & 0x0F == 1:
        four, two = bytes.fromhex(reserved4), bytes.fromhex(reserved2)
        out += four + bytes(-len(four) % 4) + two + bytes(-len(two) % 4)
    if flags & 0x10:
        for r in (rects or ((0, 0, 0, 0), (0, 0, 0, 0))):
            out += struct.pack("<4i", *r)
    return out.hex()


def plan_overlay(level, entity, mode, width=0, height=0, corner=10, style=1, buffer1=-1,
                 buffer2=0):
    """Type 35 inside a plan view: i32 level id, entity id, placement mode, then six 16-bit
    values (width, height, corner, style, two buffer values)."""
    return (struct.pack("<3i", level, entity, mode) +
            struct.pack("<6h", width, height, corner, style, buffer1, buffer2)).hex()


def plan_label(level, entity, string, color, size, **text_kwargs):
    """Type 34 inside a plan view: i32 level id, entity id, then the text configuration."""
    return struct.pack("<2i", level, entity).hex() + text(24, string, color, size, **text_kwargs)
def text_entry(dialog_id, title="", text="", picture=0, values=(0, 0, 0), voice=0x7FFF,
               flags=0):
    """Body of 20132, the text entry: i32 dialog id, title, initial text, i32 picture id,
    three i32 the viewer does not use, i32 voice value (0 or 0x7FFF: none), i32 flags (bit 0:
    start in voice mode)."""
    from .fields import FieldWriter
    writer = FieldWriter()
    writer.i32(dialog_id)
    writer.wstring(title)
    writer.wstring(text)
    for value in (picture,) + tuple(values) + (voice, flags):
        writer.i32(value)
    return bytes(writer.buf).hex()


def text_entry_params(slots=(0, 0, 0, 0, 0, 0, 0, 0), flags=0, title="", voice_flags=0,
                      voice=0x7FFF):
    """The text-entry record as sent: slots 0-2, slot 8 (flags; bit 1 leaves the page
    undimmed), slots 3-7 (6: surface whose rect the edit area takes, 7: the page id), the
    title, slot 75 (voice flags) and slot 76 (voice value)."""
    from .fields import FieldWriter
    writer = FieldWriter()
    for value in tuple(slots[0:3]) + (flags,) + tuple(slots[3:8]):
        writer.i32(value)
    writer.wstring(title)
    writer.i32(voice_flags)
    writer.i32(voice)
    return bytes(writer.buf).hex()


def text_edit_dialog(surface_id, **params):
    """Body of 21203: i32 id of the text surface to edit in place, then the record."""
    return struct.pack("<i", surface_id).hex() + text_entry_params(**params)


def speech_result(sub, text=None):
    """Body of 21133 to the open text entry: i32 sub-code (0 speech off, 1 then the text)."""
    from .fields import FieldWriter
    writer = FieldWriter()
    writer.i32(sub)
    if text is not None:
        writer.wstring(text)
    return bytes(writer.buf).hex()


def glsl_layer(base, program_id):                  # type 84: base colour word, program id
    return (struct.pack("<I", base & 0xFFFFFFFF) + bytes(program_id).ljust(16, b"\0")).hex()


def live_background(pairs, effect_id=None, text="", radius=None, blocks=()):
    """Types 49 and 65 (radius given: 65's corner radius and its unused word): the count of
    name/value pairs, the pairs, then for the GLSL models the picture blocks of the model
    ("GLSL-Overlay": the PNG; "GLSL-Overlay-Filter": the JPEG, then the PNG), each a length
    and the bytes, then the 16-byte effect id, the text's length and the text."""
    from .fields import FieldWriter
    writer = FieldWriter()
    if radius is not None:
        writer.u32(radius).u32(0)
    writer.u32(len(pairs))
    for name, value in pairs:
        writer.string(name).string(value)
    for block in blocks:
        writer.u32(len(block)).padded(bytes(block))
    if effect_id is not None:
        data = text.encode("latin-1")
        writer.raw(bytes(effect_id).ljust(16, b"\0")).u32(len(data)).padded(data)
    return writer.bytes().hex()


def glsl_button(colors, radius, program_id):       # type 83: four colour words, radius, id
    return (struct.pack("<4Ii", *(c & 0xFFFFFFFF for c in colors), radius) +
            bytes(program_id).ljust(16, b"\0")).hex()
