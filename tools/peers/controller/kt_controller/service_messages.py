"""The controller's session, text-measuring, file, sound and audio messages to the viewer,
and its readers of the viewer's answers, from their field tables.

Each builder takes the named fields of one code and gives the body; a field may be
overridden (a count or a length that disagrees with what follows) for bad-input tests.
"""

import struct

from .fields import FieldError, FieldReader, FieldWriter

REQUEST_DISCONNECT = 20150
SET_CLIENT_SETTINGS = 20156
OPEN_URL = 20226
SET_CLIPBOARD = 21148
MEASURE_TEXTS = 20131
SAVE_FILE_REQUEST = 20134
OPEN_FILE_REQUEST = 21205
SAVE_FILE_DATA = 20135
CANCEL_SAVE_FILE = 21128
SURFACE_EVENT = 20185
CLIPBOARD_ANSWER = 21149


def _text(writer, text, wide):
    if wide:
        writer.wstring(text)
    else:
        writer.string(text)


def build(description):
    """description: {"code": C, ...named fields...} -> body bytes."""
    code = int(description["code"])
    d = description
    w = FieldWriter()
    wide = bool(d.get("wide", False))
    if code in (REQUEST_DISCONNECT, CANCEL_SAVE_FILE):
        pass
    elif code == SET_CLIENT_SETTINGS:
        w.i32(d.get("volume", 50)).i32(d.get("clip_level", 50))
        _text(w, d.get("title", ""), wide)
        w.i32(0)
        w.string(d.get("font_name", ""))
        w.i32(d.get("font_size", 0))
    elif code == OPEN_URL:
        _text(w, d["url"], wide)
    elif code == SET_CLIPBOARD:
        w.i32(d["surface"]).i32(d["sub_code"])
        if "text" in d:
            _text(w, d["text"], wide)
        if "raw_text" in d:  # UTF-16 code units as given (lone surrogates)
            units = d["raw_text"]
            w.u32((2 * len(units)) | 0x80000000)
            w.padded(b"".join(struct.pack("<H", u) for u in units))
    elif code == MEASURE_TEXTS:
        texts = d.get("texts", [])
        w.i32(d.get("a", 0)).i32(d.get("b", 0)).i32(d.get("size", 20))
        w.i32(d.get("count", len(texts)))
        for text in texts:
            _text(w, text, wide)
    elif code in (SAVE_FILE_REQUEST, OPEN_FILE_REQUEST):
        w.i32(d["value"])
        for text in d.get("texts", []):
            _text(w, text, wide)
    elif code == SAVE_FILE_DATA:
        data = bytes.fromhex(d.get("hex", ""))
        w.i32(d["total"]).i32(d["offset"]).i32(d.get("length", len(data)))
        w.raw(data)
    else:
        raise FieldError("no builder for code %d" % code)
    return w.bytes()


def decode(code, body):
    """The viewer's answer as one line of text; FieldError when it breaks its table."""
    reader = FieldReader(body)
    if code == MEASURE_TEXTS:
        a, b, count = reader.i32(), reader.i32(), reader.i32()
        if count < 0 or reader.remaining() != 4 * count:
            raise FieldError("measure answer: count %d with %d bytes of widths"
                             % (count, reader.remaining()))
        widths = [reader.i32() for _ in range(count)]
        return " ".join(str(v) for v in [a, b, count] + widths)
    if code == SURFACE_EVENT:
        values = [reader.i32(), reader.i32(), reader.i32()]
        if reader.remaining():
            raise FieldError("surface event with %d extra bytes" % reader.remaining())
        return " ".join(str(v) for v in values)
    raise FieldError("no reader for code %d" % code)
