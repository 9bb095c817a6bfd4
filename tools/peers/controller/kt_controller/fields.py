"""Packets and body fields of the controller protocol, written from the wire tables.

A packet is an 8-byte little-endian header -- u16 sink id, u16 message code,
i32 body length (header not counted) -- followed by the body. The body is a
sequence of typed fields with no tags, so a reader must know the order.

Writing: ``FieldWriter`` appends fields; ``encode_fields`` builds a body from a
list of typed values (the form scripts use, see ``encode_value``).
Reading: ``FieldReader`` takes fields from the front of a body and raises
``FieldError`` when a field does not fit in what is left.
Framing: ``pack_packet``/``pack_header`` build packets; ``PacketCutter`` cuts
packets out of a byte stream fed in arbitrary pieces.

Typed values (``encode_value``), each a one-key dict or a two-item list:
    {"i32": -1}  {"u32": 4294967295}  {"u16": 7}  {"u8": 1}  {"i64": 5}
    {"float": 1.5}  {"double": 2.0}  {"varint": 300}
    {"str": "narrow, Latin-1"}  {"wstr": "UTF-16LE"}
    {"cipher": {"hex": "8037...", "width": 8}}   (bit 27 string word + blob)
    {"hex": "0102"}  (raw bytes, no padding)   {"padded": "010203"} (zero pad to 4)
    {"strword": 5}  (a bare string word, for malformed strings)
    {"rect32": [x, y, w, h]}  {"rect16": [x, y, w, h]}  {"rectltrb": [l, t, r, b]}
    {"color24": 0x00BBGGRR}  {"colorints": 0x00BBGGRR}  {"color4x16": 0xAABBGGRR}
    {"time": [year, month, day_of_week, day, hour, minute, second, ms]}
"""

import struct

HEADER_SIZE = 8
MAX_BODY = 3_000_000          # the receiver refuses larger bodies
BROADCAST_SINK = 0x7FFF

# String word bits: UTF-16 text, enciphered blob.
WIDE_BIT = 0x80000000
CIPHER_BIT = 0x08000000


class FieldError(ValueError):
    """A field does not fit in the rest of the body, or a typed value is malformed."""


def pad4(n):
    return (n + 3) & ~3


def pack_header(sink, code, body_length):
    """Header alone; body_length may be any signed 32-bit value (bad-input tests)."""
    return struct.pack("<HHi", sink & 0xFFFF, code & 0xFFFF, body_length)


def pack_packet(sink, code, body=b""):
    return pack_header(sink, code, len(body)) + bytes(body)


def string_word(text, wide=False):
    """The word of a plain string field: character count, or 2 x count | bit 31."""
    return (len(text) * 2) | WIDE_BIT if wide else len(text)


class FieldWriter:
    """Appends little-endian fields to a body."""

    def __init__(self):
        self.buf = bytearray()

    def bytes(self):
        return bytes(self.buf)

    def i32(self, v):
        self.buf += struct.pack("<i", v)
        return self

    def u32(self, v):
        self.buf += struct.pack("<I", v & 0xFFFFFFFF)
        return self

    def u16(self, v):
        self.buf += struct.pack("<H", v & 0xFFFF)
        return self

    def u8(self, v):
        self.buf.append(v & 0xFF)
        return self

    def i64(self, v):
        self.buf += struct.pack("<q", v)
        return self

    def f32(self, v):
        self.buf += struct.pack("<f", v)
        return self

    def f64(self, v):
        self.buf += struct.pack("<d", v)
        return self

    def varint(self, v):
        v &= 0xFFFFFFFFFFFFFFFF
        while True:
            low = v & 0x7F
            v >>= 7
            if v:
                self.buf.append(low | 0x80)
            else:
                self.buf.append(low)
                return self

    def raw(self, data):
        self.buf += data
        return self

    def padded(self, data):
        self.buf += data
        self.buf += b"\0" * (pad4(len(data)) - len(data))
        return self

    def string(self, text):
        """Narrow string: one byte per character (code point, Latin-1)."""
        data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        self.u32(len(data))
        return self.padded(data)

    def wstring(self, text):
        data = text.encode("utf-16-le")
        self.u32(len(data) | WIDE_BIT)
        return self.padded(data)

    def cipher_blob(self, blob, width=8):
        word = len(blob) | CIPHER_BIT | (WIDE_BIT if width == 16 else 0)
        self.u32(word)
        return self.padded(blob)

    def rect32(self, x, y, w, h):
        self.buf += struct.pack("<4i", x, y, w, h)
        return self

    def rect16(self, x, y, w, h):
        self.buf += struct.pack("<4h", x, y, w, h)
        return self

    def rect_ltrb(self, left, top, right, bottom):
        return self.rect32(left, top, right - left + 1, bottom - top + 1)

    def color24(self, colour):
        self.buf += bytes((colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF))
        return self

    def color_ints(self, colour):
        for shift in (0, 8, 16):
            self.i32((colour >> shift) & 0xFF)
        return self

    def color4x16(self, colour):
        for shift in (0, 8, 16, 24):
            self.u16((colour >> shift) & 0xFF)
        return self

    def time(self, values):
        if len(values) != 8:
            raise FieldError("time needs 8 values")
        for v in values:
            self.u16(v)
        return self


_SIMPLE = {
    "i32": FieldWriter.i32, "u32": FieldWriter.u32, "u16": FieldWriter.u16,
    "u8": FieldWriter.u8, "i64": FieldWriter.i64, "float": FieldWriter.f32,
    "double": FieldWriter.f64, "varint": FieldWriter.varint,
    "str": FieldWriter.string, "wstr": FieldWriter.wstring,
    "strword": FieldWriter.u32, "color24": FieldWriter.color24,
    "colorints": FieldWriter.color_ints, "color4x16": FieldWriter.color4x16,
    "time": FieldWriter.time,
}


def _as_bytes(value):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, str):
        return bytes.fromhex(value)
    raise FieldError("expected hex text or bytes, got %r" % (value,))


def encode_value(writer, item):
    """Append one typed value (see module docstring) to writer."""
    if isinstance(item, dict):
        if len(item) != 1:
            raise FieldError("a typed value has exactly one key: %r" % (item,))
        (kind, value), = item.items()
    elif isinstance(item, (list, tuple)) and len(item) == 2 and isinstance(item[0], str):
        kind, value = item
    else:
        raise FieldError("not a typed value: %r" % (item,))
    if kind in _SIMPLE:
        _SIMPLE[kind](writer, value)
    elif kind == "hex":
        writer.raw(_as_bytes(value))
    elif kind == "padded":
        writer.padded(_as_bytes(value))
    elif kind == "cipher":
        writer.cipher_blob(_as_bytes(value["hex"]), int(value.get("width", 8)))
    elif kind == "rect32":
        writer.rect32(*value)
    elif kind == "rect16":
        writer.rect16(*value)
    elif kind == "rectltrb":
        writer.rect_ltrb(*value)
    else:
        raise FieldError("unknown field type %r" % (kind,))


def encode_fields(items):
    writer = FieldWriter()
    for item in items:
        encode_value(writer, item)
    return writer.bytes()


class StringField:
    """A decoded string field. ``text`` is None for an enciphered field that no
    decipher hook could read; ``blob`` then holds its bytes."""

    __slots__ = ("text", "wide", "enciphered", "blob")

    def __init__(self, text, wide, enciphered=False, blob=None):
        self.text = text
        self.wide = wide
        self.enciphered = enciphered
        self.blob = blob

    def to_json(self):
        if self.enciphered and self.text is None:
            return {"enciphered": True, "width": 16 if self.wide else 8, "hex": self.blob.hex()}
        if self.enciphered:
            return {"enciphered": True, "width": 16 if self.wide else 8, "text": self.text}
        return self.text


class FieldReader:
    """Reads fields from the front of a body; raises FieldError on a short body.

    ``decipher`` is called as decipher(blob, width) for a string word with bit 27
    and returns the text or None."""

    def __init__(self, body, decipher=None):
        self.body = bytes(body)
        self.pos = 0
        self.decipher = decipher

    def remaining(self):
        return len(self.body) - self.pos

    def _take(self, n, what):
        if n < 0 or n > self.remaining():
            raise FieldError("%s needs %d bytes at offset %d, %d left"
                             % (what, n, self.pos, self.remaining()))
        data = self.body[self.pos:self.pos + n]
        self.pos += n
        return data

    def i32(self):
        return struct.unpack("<i", self._take(4, "i32"))[0]

    def u32(self):
        return struct.unpack("<I", self._take(4, "u32"))[0]

    def u16(self):
        return struct.unpack("<H", self._take(2, "u16"))[0]

    def u8(self):
        return self._take(1, "u8")[0]

    def i64(self):
        return struct.unpack("<q", self._take(8, "i64"))[0]

    def f32(self):
        return struct.unpack("<f", self._take(4, "float"))[0]

    def varint(self):
        value = 0
        for i in range(10):
            b = self.u8()
            value |= (b & 0x7F) << (7 * i)
            if not b & 0x80:
                return value & 0xFFFFFFFFFFFFFFFF
        raise FieldError("varint longer than 10 bytes")

    def raw(self, n):
        return self._take(n, "bytes")

    def padded(self, n):
        data = self._take(n, "padded bytes")
        self._take(min(pad4(n) - n, self.remaining()), "padding")
        return data

    def string(self):
        word = self.u32()
        if word & CIPHER_BIT:
            width = 16 if word & WIDE_BIT else 8
            n = word & ~(CIPHER_BIT | WIDE_BIT)
            blob = self._take(n, "enciphered string")
            self._skip_padding(n)
            text = self.decipher(blob, width) if self.decipher else None
            return StringField(text, width == 16, True, blob)
        wide = bool(word & WIDE_BIT)
        n = word & 0x7FFFFFFF if wide else word
        data = self._take(n, "string")
        self._skip_padding(n)
        if wide:
            return StringField(data[: n - n % 2].decode("utf-16-le", "replace"), True)
        return StringField(data.decode("latin-1"), False)

    def _skip_padding(self, n):
        # A last field may end without its padding; that is not worth refusing.
        self.pos += min(pad4(n) - n, self.remaining())

    def rect32(self):
        return list(struct.unpack("<4i", self._take(16, "rect32")))

    def rect16(self):
        return list(struct.unpack("<4h", self._take(8, "rect16")))

    def time(self):
        return list(struct.unpack("<8H", self._take(16, "time")))


def decode_fields(body, types, decipher=None):
    """Decode body by a list of type names (i32, u32, u16, u8, i64, float, varint,
    str, rect32, rect16, time, bytesN, paddedN, rest). Returns (values, error)."""
    reader = FieldReader(body, decipher)
    values = []
    try:
        for kind in types:
            if kind == "str":
                values.append(reader.string().to_json())
            elif kind == "rest":
                values.append(reader.raw(reader.remaining()).hex())
            elif kind.startswith("bytes"):
                values.append(reader.raw(int(kind[5:])).hex())
            elif kind.startswith("padded"):
                values.append(reader.padded(int(kind[6:])).hex())
            elif kind in ("i32", "u32", "u16", "u8", "i64", "varint", "rect32", "rect16", "time"):
                values.append(getattr(reader, kind)())
            elif kind == "float":
                values.append(reader.f32())
            else:
                raise FieldError("unknown field type %r" % (kind,))
    except FieldError as e:
        return values, str(e)
    return values, None


class BadHeader(Exception):
    def __init__(self, sink, code, body_length):
        super().__init__("header with body length %d (sink %d, code %d)" % (body_length, sink, code))
        self.sink, self.code, self.body_length = sink, code, body_length


class PacketCutter:
    """Cuts packets from a stream; gives the same packets whatever the pieces.

    feed() returns a list of (sink, code, body); it raises BadHeader on a
    negative or oversized body length, after which the stream is unusable."""

    def __init__(self, max_body=MAX_BODY):
        self.buf = bytearray()
        self.max_body = max_body

    def feed(self, data):
        self.buf += data
        packets = []
        while len(self.buf) >= HEADER_SIZE:
            sink, code, length = struct.unpack_from("<HHi", self.buf, 0)
            if length < 0 or length > self.max_body:
                raise BadHeader(sink, code, length)
            if len(self.buf) < HEADER_SIZE + length:
                break
            packets.append((sink, code, bytes(self.buf[HEADER_SIZE:HEADER_SIZE + length])))
            del self.buf[:HEADER_SIZE + length]
        return packets
