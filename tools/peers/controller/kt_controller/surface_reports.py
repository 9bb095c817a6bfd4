"""The viewer's surface reports as the controller reads them, from the report tables:

    20204 touch     parent id, id, pressed (1 press or move, 0 release), x, y,
                    then key flags on a press or move (absent on a release, and on a
                    held press that its timer released)
    20223 zoom      parent id, id, in progress (1 during a gesture, 0 final),
                    scale x, scale y, pan x, pan y
    20216 stroke    parent id, id, count, count x (u16 x, u16 y) (a drawing pad's stroke)
    20185 event     surface id, sub-code, value (the dial: 92 grab 1 / release 0,
                    93 whole degrees turned; a media surface: 13 state, value,
                    duration, width, height; 16 the source string it asks for)
    20202 scroll    parent id, id, layout, x, y (a scroll area's position)
    20235 content   parent id, id, layout, content width, content height
    20214 stop row  id, row, offset x, offset y
    20201 button    parent id, id, state (1 press, 0 release inside, 2 release outside
                    or cancel), then key flags on a press or release (absent on a cancel
                    and on an auto-repeat or slide tick)
    20207 position  parent id, id, x, y, then a u8 flag (a kinetic move's report; the
                    stand-alone scroll bar's has none)
    20217 active    parent id, id, active (0 or 1): a camera view's pictures flow or not
    20218 rate      parent id, id, kbit/s, frames per second x 100
    20221 size      parent id, id, picture width, picture height
    20300 address   parent id, id, 0, then the 32-byte mapped address (two 16-byte IPv4
                    socket addresses), as hex, and the ports of the two
                    (port_a, port_b)
    20185 from a camera view: id, 36, zoom on the controller's scale, pan x, pan y
    20185 from an edit field: id, 21, the text (a string; enciphered under style bit 31);
                    id, 22 focus taken; id, 23 focus lost; id, 24, key (low byte),
                    modifiers (1 Shift, 2 Ctrl)

decode() turns one packet into a dict, or raises FieldError when the body does not
match its table.
"""

from .fields import FieldError, FieldReader, PacketCutter

TOUCH = 20204
ZOOM = 20223
SURFACE_EVENT = 20185
DRAG_END = 20  # a drag surface let go (id, 20, layout, then the fields below by length)
_DRAG_FIELDS = {8: ("x", "y"), 12: ("x", "y", "vertex"), 16: ("x", "y", "width", "height")}
TEXT_SIZE = 2  # sub-code of the text size event (id, 2, layout, width, height)
MEDIA_STATE = 13  # media playback state (id, 13, state, value, duration, width, height)
MEDIA_REQUEST = 16  # media playback file request (id, 16, source string)
SCROLL = 20202
CONTENT_SIZE = 20235
STOP_ROW = 20214
_PLAIN = {
    SCROLL: ("parent", "id", "layout", "x", "y"),
    CONTENT_SIZE: ("parent", "id", "layout", "width", "height"),
    STOP_ROW: ("id", "row", "x", "y"),
}
CAMERA_ACTIVE = 20217
CAMERA_RATE = 20218
CAMERA_SIZE = 20221
CAMERA_ZOOM = 36  # sub-code of a camera view's zoom event
_PLAIN.update({
    CAMERA_ACTIVE: ("parent", "id", "active"),
    CAMERA_RATE: ("parent", "id", "kbps", "fps100"),
    CAMERA_SIZE: ("parent", "id", "width", "height"),
})
STREAM_ADDRESS = 20300
BUTTON = 20201
POSITION = 20207
STROKE = 20216
CODES = (TOUCH, ZOOM, SURFACE_EVENT, SCROLL, CONTENT_SIZE, STOP_ROW, BUTTON, POSITION,
         CAMERA_ACTIVE, CAMERA_RATE, CAMERA_SIZE, STREAM_ADDRESS, STROKE)


def _ints(body, count):
    reader = FieldReader(body)
    values = [reader.i32() for _ in range(count)]
    return values, reader.remaining()


def decode(code, body):
    if code == TOUCH:
        values, rest = _ints(body, 5)
        report = dict(zip(("parent", "id", "pressed", "x", "y"), values))
        if rest == 4:
            report["keys"] = FieldReader(body[20:]).i32()
        elif rest != 0:
            raise FieldError("touch report with %d bytes after y" % rest)
        if report["pressed"] not in (0, 1):
            raise FieldError("touch report with pressed %d" % report["pressed"])
        if report["pressed"] == 0 and "keys" in report:
            raise FieldError("release with key flags")
        return report
    if code == STROKE:
        # A drawing pad's finished stroke: a counted list of (x, y) u16 pairs, each on the
        # 2000 scale plus 1 (0 for an axis the pad had no size on).
        reader = FieldReader(body)
        parent, surface, count = reader.i32(), reader.i32(), reader.i32()
        if count < 0 or reader.remaining() != 4 * count:
            raise FieldError("stroke of %d points with %d bytes" % (count, reader.remaining()))
        points = [(reader.u16(), reader.u16()) for _ in range(count)]
        return {"parent": parent, "id": surface, "count": count,
                "points": " ".join("%d %d" % p for p in points)}
    if code == ZOOM:
        values, rest = _ints(body, 7)
        if rest:
            raise FieldError("zoom report with %d extra bytes" % rest)
        report = dict(zip(("parent", "id", "progress", "scale_x", "scale_y", "pan_x", "pan_y"),
                          values))
        if report["progress"] not in (0, 1):
            raise FieldError("zoom report with flag %d" % report["progress"])
        return report
    if code == SURFACE_EVENT:
        edit = decode_edit_event(body)
        if edit is not None:
            return edit
        values, rest = _ints(body, 3)
        plan = decode_plan_event(values, body, rest)
        if plan is not None:
            return plan
        if values[1] == MEDIA_STATE and rest == 16:
            # A media surface's state: state, value, duration, video width and height.
            more, _ = _ints(body[12:], 4)
            return dict(zip(("id", "sub", "value", "position", "duration", "width", "height"),
                            values + more))
        if values[1] == MEDIA_REQUEST:
            # A media surface asks for the file its source names.
            reader = FieldReader(body)
            surface_id, sub = reader.i32(), reader.i32()
            source = reader.string()
            if reader.remaining():
                raise FieldError("file request with %d extra bytes" % reader.remaining())
            return {"id": surface_id, "sub": sub, "source": source.text}
        if values[1] == TEXT_SIZE and rest == 8:
            # A text's size event: the layout, then the drawn width and height.
            more, _ = _ints(body[12:], 2)
            return dict(zip(("id", "sub", "value", "width", "height"), values + more))
        if values[1] == DRAG_END and rest in _DRAG_FIELDS:
            # A drag surface let go: the layout, then the handle's position, the model
            # rect or a polygon's vertex and its index.
            more, _ = _ints(body[12:], rest // 4)
            return dict(zip(("id", "sub", "layout") + _DRAG_FIELDS[rest], values + more))
        if values[1] == CAMERA_ZOOM and rest == 8:
            more, _ = _ints(body[12:], 2)
            return dict(zip(("id", "sub", "value", "pan_x", "pan_y"), values + more))
        if rest:
            raise FieldError("surface event with %d extra bytes" % rest)
        return dict(zip(("id", "sub", "value"), values))
    if code in _PLAIN:
        names = _PLAIN[code]
        values, rest = _ints(body, len(names))
        if rest:
            raise FieldError("report %d with %d extra bytes" % (code, rest))
        return dict(zip(names, values))
    if code == STREAM_ADDRESS:
        values, rest = _ints(body, 3)
        if rest != 32:
            raise FieldError("stream address with %d bytes after its integers" % rest)
        report = dict(zip(("parent", "id", "zero"), values))
        report["address"] = body[12:44].hex()
        # The ports of its two socket-address images (big-endian behind the family).
        report["port_a"] = int.from_bytes(body[14:16], "big")
        report["port_b"] = int.from_bytes(body[30:32], "big")
        return report
    if code == BUTTON:
        values, rest = _ints(body, 3)
        report = dict(zip(("parent", "id", "state"), values))
        if rest == 4:
            report["keys"] = FieldReader(body[12:]).i32()
        elif rest != 0:
            raise FieldError("button event with %d bytes after the state" % rest)
        if report["state"] not in (0, 1, 2):
            raise FieldError("button event with state %d" % report["state"])
        if report["state"] == 0 and "keys" not in report:
            raise FieldError("release without key flags")
        return report
    if code == POSITION:
        values, rest = _ints(body, 4)
        if rest not in (0, 1):
            raise FieldError("position report with %d bytes after y" % rest)
        report = dict(zip(("parent", "id", "x", "y"), values))
        if rest == 1:
            report["flag"] = body[16]
        return report
    raise FieldError("not a surface report: code %d" % code)


def decode_stream(data):
    """Every packet of a byte stream: (code, dict) for the reports, (code, None) for the rest."""
    cutter = PacketCutter()
    out = []
    for _sink, code, body in cutter.feed(data):
        out.append((code, decode(code, body) if code in CODES else None))
    if cutter.buf:
        raise FieldError("stream ends inside a packet (%d bytes left)" % len(cutter.buf))
    return out


VIEW_STATE = 2  # a plan view's pose: id, 2, layout, pan x, pan y, tilt, heading (x 1000), zoom
DEVICE_COMMAND = 50  # a plan entity's device command: id, 50, layout id, device (3), 52, command, x, y
_PLAN_FIELDS = {
    (VIEW_STATE, 20): ("pan_x", "pan_y", "tilt", "heading", "zoom"),
    (DEVICE_COMMAND, 28): ("device_a", "device_b", "device_c", "tag", "command", "at_x", "at_y"),
}


def decode_plan_event(values, body, rest):
    """The plan views' 20185 reports, or None when the sub-code and length are not theirs."""
    names = _PLAN_FIELDS.get((values[1], rest))
    if names is None:
        return None
    more, _ = _ints(body[12:], len(names))
    report = dict(zip(("id", "sub", "value") + names, values + more))
    if values[1] == DEVICE_COMMAND and report["tag"] != 52:
        raise FieldError("device command with tag %d" % report["tag"])
    return report
EDIT_TEXT = 21
EDIT_FOCUS = 22
EDIT_BLUR = 23
EDIT_KEY = 24


def decode_edit_event(body, decipher=None):
    """An edit field's event, or None when the body is not one. The text comes back as its
    UTF-16 code units ("count", then "units" space-separated) so that any text prints as
    numbers; an enciphered text that cannot be read has count -1."""
    if len(body) < 8:
        return None
    reader = FieldReader(body, decipher)
    surface_id, sub = reader.i32(), reader.i32()
    rest = reader.remaining()
    if sub in (EDIT_FOCUS, EDIT_BLUR) and rest == 0:
        return {"id": surface_id, "sub": sub}
    if sub == EDIT_KEY and rest == 8:
        key, modifiers = reader.i32(), reader.i32()
        return {"id": surface_id, "sub": sub, "value": key, "modifiers": modifiers}
    if sub != EDIT_TEXT or rest < 4:
        return None
    try:
        field = reader.string()
    except FieldError:
        return None
    if reader.remaining():
        return None
    if field.text is None:
        return {"id": surface_id, "sub": sub, "count": -1, "units": ""}
    data = field.text.encode("utf-16-le", "surrogatepass")
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    return {"id": surface_id, "sub": sub, "count": len(units),
            "units": " ".join(str(u) for u in units)}
# A touch on an analytics box of a video surface: the surface event with sub-code 100,
# the box's class value and its rect in per mille.
META_TOUCH = 100
_decode_without_meta = decode


def decode(code, body):  # noqa: F811
    if code == SURFACE_EVENT and len(body) == 28 and FieldReader(body[4:]).i32() == META_TOUCH:
        values, _ = _ints(body, 7)
        return dict(zip(("id", "sub", "value", "x", "y", "width", "height"), values))
    return _decode_without_meta(code, body)
# A plan overlay's anchor after a view change: the overlay's id, anchor x and y.
OVERLAY_ANCHOR = 20227
CODES = CODES + (OVERLAY_ANCHOR,)
_decode_without_anchor = decode


def decode(code, body):  # noqa: F811
    if code == OVERLAY_ANCHOR:
        values, rest = _ints(body, 3)
        if rest:
            raise FieldError("overlay anchor with %d extra bytes" % rest)
        return dict(zip(("id", "x", "y"), values))
    return _decode_without_anchor(code, body)


# The end of a text entry: i32 dialog id, i32 result (1 done, 0 cancelled), the text as its
# UTF-16 units.
TEXT_ENTRY_RESULT = 20208
CODES = CODES + (TEXT_ENTRY_RESULT,)
_decode_without_entry = decode


def decode(code, body):  # noqa: F811
    if code != TEXT_ENTRY_RESULT:
        return _decode_without_entry(code, body)
    reader = FieldReader(body)
    dialog_id, result = reader.i32(), reader.i32()
    field = reader.string()
    if reader.remaining():
        raise FieldError("text entry result: %d bytes after the text" % reader.remaining())
    data = (field.text or "").encode("utf-16-le", "surrogatepass")
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    return {"id": dialog_id, "result": result, "count": len(units),
            "units": " ".join(str(u) for u in units)}


# The text entry's speech input: i32 1 when it starts, 0 when it stops, then the i32 voice
# value of the request.
KEYBOARD = 20263
CODES = CODES + (KEYBOARD,)
_decode_without_keyboard = decode


def decode(code, body):  # noqa: F811
    if code != KEYBOARD:
        return _decode_without_keyboard(code, body)
    values, rest = _ints(body, 2)
    if rest:
        raise FieldError("keyboard message with %d extra bytes" % rest)
    if values[0] not in (0, 1):
        raise FieldError("keyboard message with state %d" % values[0])
    return dict(zip(("on", "voice"), values))


# The plan editor's events (20185): id, sub-code, then 32-bit words: 42 entity id and its
# geometry, 44 placement kind and six floats (point, normal), 45 five floats (x, y, z,
# rotation, scale), 46 four floats (the two plan points), 47 entity id, x, y. "value" is
# the first word and "units" the rest as signed 32-bit words (float bits kept exactly),
# "count" how many there are.
EDITOR_GEOMETRY = 42
EDITOR_PLACEMENT = 44
EDITOR_PICTURE = 45
EDITOR_ANCHORS = 46
EDITOR_RIGHT_PRESS = 47
_EDITOR_LENGTHS = {EDITOR_PLACEMENT: 28, EDITOR_PICTURE: 20, EDITOR_ANCHORS: 16,
                   EDITOR_RIGHT_PRESS: 12}
_decode_without_editor = decode


def decode(code, body):  # noqa: F811
    if code == SURFACE_EVENT and len(body) >= 12 and len(body) % 4 == 0:
        sub = FieldReader(body[4:]).i32()
        rest = len(body) - 8
        if _EDITOR_LENGTHS.get(sub) == rest or (sub == EDITOR_GEOMETRY and rest >= 8):
            words, _ = _ints(body, len(body) // 4)
            return {"id": words[0], "sub": words[1], "value": words[2], "count": len(words) - 3,
                    "units": " ".join(str(w) for w in words[3:])}
    return _decode_without_editor(code, body)
