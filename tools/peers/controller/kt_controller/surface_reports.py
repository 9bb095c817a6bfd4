"""The viewer's surface reports as the controller reads them, from the report tables:

    20204 touch     parent id, id, pressed (1 press or move, 0 release), x, y,
                    then key flags on a press or move (absent on a release, and on a
                    held press that its timer released)
    20223 zoom      parent id, id, in progress (1 during a gesture, 0 final),
                    scale x, scale y, pan x, pan y
    20185 event     surface id, sub-code, value (the dial: 92 grab 1 / release 0,
                    93 whole degrees turned)
    20202 scroll    parent id, id, layout, x, y (a scroll area's position)
    20235 content   parent id, id, layout, content width, content height
    20214 stop row  id, row, offset x, offset y
    20201 button    parent id, id, state (1 press, 0 release inside, 2 release outside
                    or cancel), then key flags on a press or release (absent on a cancel
                    and on an auto-repeat or slide tick)
    20207 position  parent id, id, x, y, then a u8 flag (a kinetic move's report; the
                    stand-alone scroll bar's has none)

decode() turns one packet into a dict, or raises FieldError when the body does not
match its table.
"""

from .fields import FieldError, FieldReader, PacketCutter

TOUCH = 20204
ZOOM = 20223
SURFACE_EVENT = 20185
TEXT_SIZE = 2  # sub-code of the text size event (id, 2, layout, width, height)
SCROLL = 20202
CONTENT_SIZE = 20235
STOP_ROW = 20214
_PLAIN = {
    SCROLL: ("parent", "id", "layout", "x", "y"),
    CONTENT_SIZE: ("parent", "id", "layout", "width", "height"),
    STOP_ROW: ("id", "row", "x", "y"),
}
BUTTON = 20201
POSITION = 20207
CODES = (TOUCH, ZOOM, SURFACE_EVENT, SCROLL, CONTENT_SIZE, STOP_ROW, BUTTON, POSITION)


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
        values, rest = _ints(body, 3)
        if values[1] == TEXT_SIZE and rest == 8:
            # A text's size event: the layout, then the drawn width and height.
            more, _ = _ints(body[12:], 2)
            return dict(zip(("id", "sub", "value", "width", "height"), values + more))
        if rest:
            raise FieldError("surface event with %d extra bytes" % rest)
        return dict(zip(("id", "sub", "value"), values))
    if code in _PLAIN:
        names = _PLAIN[code]
        values, rest = _ints(body, len(names))
        if rest:
            raise FieldError("report %d with %d extra bytes" % (code, rest))
        return dict(zip(names, values))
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
