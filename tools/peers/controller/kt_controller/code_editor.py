"""The code editor (surface type 79) as the controller speaks to it, written from its
message table alone:

    configuration   i32 font size (the glyph atlas's cell height)
    20185 commands, after the surface id and the command number:
        82  i32 n, n bytes padded to 4         replace the whole text
        84  none                               send the text back (event 82)
        85  i32 line                           highlight a line
        86  i32 n, n x u16 line indices        replace the line marks
        88  i32 language (0 Lua, 1 JSON), i32 category count, then per category
            i32 colour 0x00BBGGRR, i32 word count, that many narrow string fields
    20185 events (sink id 0), after the surface id and the event number:
        82  i32 n, n bytes padded to 4         the text, lines joined by LF
        83  i32 0 or 1                         undo records exist
        86  i32 n, n x u16 ascending           the marked lines
        87  i32 0 (F5) or 1 (F10)

Encoders return bytes of one 20185 entry (surface id first); `frame()` wraps entries
in a packet. `decode_event()` reads one 20185 body, or raises FieldError when it
breaks the table.
"""

import struct

from .fields import FieldError, FieldReader, FieldWriter, PacketCutter, pack_packet
from .surfaces import encode_record

TYPE_CODE = 79
SURFACE_EVENT = 20185
SET_TEXT = 82
GET_TEXT = 84
HIGHLIGHT = 85
MARKS = 86
LANGUAGE = 88
UNDO_STATE = 83
FUNCTION_KEY = 87
STYLE_READ_ONLY = 0x10000
STYLE_MARKS = 0x20000
STYLE_NO_GUTTER = 0x80000


def config(font_size):
    """The class part of a type-79 surface record, as hex (surfaces.py's "config")."""
    return struct.pack("<i", font_size).hex()


def _head(surface_id, command):
    return FieldWriter().i32(surface_id).i32(command)


def set_text(surface_id, text, n=None):
    """`n` overrides the length word (bad-input tests)."""
    data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    return _head(surface_id, SET_TEXT).i32(len(data) if n is None else n).padded(data).bytes()


def get_text(surface_id):
    return _head(surface_id, GET_TEXT).bytes()


def highlight(surface_id, line):
    return _head(surface_id, HIGHLIGHT).i32(line).bytes()


def marks(surface_id, lines, n=None):
    w = _head(surface_id, MARKS).i32(len(lines) if n is None else n)
    return w.padded(b"".join(struct.pack("<H", v & 0xFFFF) for v in lines)).bytes()


def language(surface_id, lang, categories=(), count=None):
    """categories: (colour 0x00BBGGRR, [words]); `count` overrides the category count."""
    w = _head(surface_id, LANGUAGE).i32(lang).i32(len(categories) if count is None else count)
    for colour, words in categories:
        w.u32(colour).i32(len(words))
        for word in words:
            w.string(word)
    return w.bytes()


def frame(entries):
    """One 20185 packet of single entries; the first header word is the count minus one."""
    return pack_packet(len(entries) - 1, SURFACE_EVENT, b"".join(entries))


def build(description):
    """{"entries": [[name, args...], ...]} -> one 20185 frame (see the encoders above)."""
    entries = []
    for item in description["entries"]:
        name, args = item[0], item[1:]
        if name == "set_text_hex":
            entries.append(set_text(args[0], bytes.fromhex(args[1]), *args[2:]))
            continue
        if name == "language":
            cats = [(c[0], c[1]) for c in (args[2] if len(args) > 2 else [])]
            entries.append(language(args[0], args[1], cats, *args[3:]))
            continue
        entries.append({"set_text": set_text, "get_text": get_text, "highlight": highlight,
                        "marks": marks}[name](*args))
    return frame(entries)


def decode_event(body):
    """One editor event: {"id", "event", ...}: "text" (bytes) for 82, "value" for 83 and
    87, "marks" (list) for 86."""
    reader = FieldReader(body)
    surface_id, event = reader.i32(), reader.i32()
    out = {"id": surface_id, "event": event}
    if event == SET_TEXT:
        n = reader.i32()
        if n < 0 or reader.remaining() < n:
            raise FieldError("text event of %d bytes with %d left" % (n, reader.remaining()))
        out["text"] = reader.raw(n)
        padding = reader.raw(reader.remaining())
        if len(padding) > 3 or any(padding):
            raise FieldError("text event with %d bytes after the text" % len(padding))
    elif event in (UNDO_STATE, FUNCTION_KEY):
        out["value"] = reader.i32()
        if out["value"] not in (0, 1) or reader.remaining():
            raise FieldError("event %d with value %d and %d bytes more"
                             % (event, out["value"], reader.remaining()))
    elif event == MARKS:
        n = reader.i32()
        if n < 0 or reader.remaining() < 2 * n:
            raise FieldError("%d marks with %d bytes left" % (n, reader.remaining()))
        out["marks"] = [reader.u16() for _ in range(n)]
        if out["marks"] != sorted(set(out["marks"])):
            raise FieldError("marks not ascending: %s" % out["marks"])
        if reader.remaining() > 3:
            raise FieldError("marks event with %d bytes after the marks" % reader.remaining())
    else:
        raise FieldError("no code-editor event %d" % event)
    return out


def event_line(event):
    """One line per event: id number then the text as hex, the value or the marks."""
    fields = [str(event["id"]), str(event["event"])]
    if "text" in event:
        fields.append(event["text"].hex() or "-")
    elif "marks" in event:
        fields += [str(len(event["marks"]))] + [str(m) for m in event["marks"]]
    else:
        fields.append(str(event["value"]))
    return " ".join(fields)


def add_editor(parent_id, surface_id, rect, font_size, style=0):
    """A 20114 frame appending one type-79 surface under `parent_id`."""
    record = encode_record({"id": surface_id, "code": TYPE_CODE, "rect0": rect, "rect1": rect,
                            "style": style, "config": config(font_size)})
    return pack_packet(0, 20114, struct.pack("<i", parent_id) + record)


def decode_stream(data):
    """The editor events among a byte stream the viewer sent; other messages are skipped.
    An event not sent to sink 0 raises FieldError."""
    cutter = PacketCutter()
    events = []
    for sink, code, body in cutter.feed(data):
        if code != SURFACE_EVENT:
            continue
        if sink != 0:
            raise FieldError("editor event to sink %d" % sink)
        events.append(decode_event(body))
    if cutter.buf:
        raise FieldError("stream ends inside a packet (%d bytes left)" % len(cutter.buf))
    return events
