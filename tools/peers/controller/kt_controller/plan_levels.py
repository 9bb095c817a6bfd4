"""Plan levels: the level and entity records of the floor-plan model, both forms.

Written from the format tables (struct only), independent of the C++ reader.

An entity record is the common header, by version and mode, then the kind's body:
    header   ref_a; ref_b (>= 1210); flags, colour1; colour2 (>= 1202);
             layer_word, object_type (>= 1203); alpha_a, alpha_b (>= 1206);
             highlight1, highlight2, stored[0], stored[1] as bytes (>= 1207);
             value count + values (modes 1 and 2, >= 1322); id (>= 1620).
             Below 1201 there is no header at all. Reading below 1373 clears
             flag bits 0x40 and 0x80.
    kind 0   polygon: name (file string), i32 n, n x (x, y, z) floats
    kind 7   polygon image: the polygon body, then the hash text (file string)
    kind 12  region: name, i32 n, n x (x, y) floats
A file string is a u32 byte count (bit 31: UTF-16) and the bytes, no padding.

Level in a message: i32 count; per entity i32 kind, i32 length L, L bytes padded
to 4; i32 layout id; i32 0; i32 level id.
Level in a file: i32 count; per entity i32 kind and the record; two i32 zeros
(>= 1205); i32 level id (>= 1208); reference line x1, y1, x2, y2 floats (>= 1631).

An entity is a dict; missing keys take the constructor's values (DEFAULTS).
"""

import struct

DEFAULTS = {
    "ref_a": 0, "ref_b": 0, "flags": 0, "colour1": 0x00FFFFFF, "colour2": 0x00FFFFFF,
    "layer_word": 0, "object_type": 0, "alpha_a": 255, "alpha_b": 255,
    "highlight1": 0, "highlight2": 0, "stored": [255, 255], "values": [], "id": 0x7FFF,
}
KIND_POLYGON, KIND_POLYGON_IMAGE, KIND_REGION = 0, 7, 12
MAX_POINTS = 2047
MAX_VALUES = 1024


class RecordError(ValueError):
    """A record is cut short or holds a value the format refuses."""


def _with_defaults(entity):
    full = dict(DEFAULTS)
    full.update(entity)
    return full


def file_string(text):
    data = text.encode("latin-1")
    return struct.pack("<I", len(data)) + data


def encode_header(entity, version, mode):
    e = _with_defaults(entity)
    if version < 1201:
        return b""
    out = struct.pack("<i", e["ref_a"])
    if version >= 1210:
        out += struct.pack("<i", e["ref_b"])
    out += struct.pack("<II", e["flags"], e["colour1"])
    if version >= 1202:
        out += struct.pack("<I", e["colour2"])
    if version >= 1203:
        out += struct.pack("<ii", e["layer_word"], e["object_type"])
    if version >= 1206:
        out += struct.pack("<ii", e["alpha_a"], e["alpha_b"])
    if version >= 1207:
        out += struct.pack("<4B", e["highlight1"], e["highlight2"], *e["stored"])
    if mode in (1, 2) and version >= 1322:
        out += struct.pack("<i", len(e["values"]))
        out += b"".join(struct.pack("<i", v) for v in e["values"])
    if version >= 1620:
        out += struct.pack("<i", e["id"])
    return out


def encode_body(entity):
    e = _with_defaults(entity)
    kind = e["kind"]
    out = file_string(e.get("name", ""))
    points = e.get("points", [])
    out += struct.pack("<i", e.get("count", len(points)))
    if kind in (KIND_POLYGON, KIND_POLYGON_IMAGE):
        out += b"".join(struct.pack("<3f", *p) for p in points)
        if kind == KIND_POLYGON_IMAGE:
            out += file_string(e.get("hash", ""))
    elif kind == KIND_REGION:
        out += b"".join(struct.pack("<2f", *p) for p in points)
    else:
        raise RecordError("no body for kind %d" % kind)
    return out


def encode_record(entity, version, mode):
    return encode_header(entity, version, mode) + encode_body(entity)


def _pad4(data):
    return data + b"\0" * (-len(data) % 4)


def encode_level_message(level, version, mode):
    entities = level.get("entities", [])
    out = struct.pack("<i", len(entities))
    for entity in entities:
        record = entity["raw"] if "raw" in entity else encode_record(entity, version, mode)
        out += struct.pack("<ii", entity["kind"], len(record)) + _pad4(record)
    out += struct.pack("<iii", level.get("layout_id", 0x7FFF), 0, level.get("level_id", -1))
    return out


def encode_level_file(level, version, mode):
    entities = level.get("entities", [])
    out = struct.pack("<i", len(entities))
    for entity in entities:
        out += struct.pack("<i", entity["kind"]) + encode_record(entity, version, mode)
    if version >= 1205:
        out += struct.pack("<ii", 0, 0)
    if version >= 1208:
        out += struct.pack("<i", level.get("level_id", -1))
    if version >= 1631:
        out += struct.pack("<4f", *level.get("reference_line", [-5.0, 0.0, 5.0, 0.0]))
    return out


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.left() < size:
            raise RecordError("record cut at byte %d (%d wanted, %d left)" % (self.pos, size, self.left()))
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values if len(values) > 1 else values[0]

    def string(self):
        word = self.take("<I")
        count = word & 0x7FFFFFFF
        if count > 25000:
            raise RecordError("string of %d bytes" % count)
        if self.left() < count:
            raise RecordError("string cut")
        raw = self.data[self.pos:self.pos + count]
        self.pos += count
        return raw.decode("utf-16-le") if word & 0x80000000 else raw.decode("latin-1")


def decode_record(kind, reader, version, mode):
    e = dict(DEFAULTS)
    e["kind"] = kind
    if version >= 1201:
        e["ref_a"] = reader.take("<i")
        if version >= 1210:
            e["ref_b"] = reader.take("<i")
        e["flags"], e["colour1"] = reader.take("<II")
        if version < 1373:
            e["flags"] &= ~0xC0
        if version >= 1202:
            e["colour2"] = reader.take("<I")
        if version >= 1203:
            e["layer_word"], e["object_type"] = reader.take("<ii")
        if version >= 1206:
            e["alpha_a"], e["alpha_b"] = reader.take("<ii")
        if version >= 1207:
            h1, h2, s0, s1 = reader.take("<4B")
            e["highlight1"], e["highlight2"], e["stored"] = h1, h2, [s0, s1]
        if mode in (1, 2) and version >= 1322:
            count = reader.take("<i")
            if count < 0 or count > MAX_VALUES:
                raise RecordError("value count %d" % count)
            e["values"] = [reader.take("<i") for _ in range(count)]
        if version >= 1620:
            e["id"] = reader.take("<i")
    e["name"] = reader.string()
    count = reader.take("<i")
    if count < 0 or count > MAX_POINTS:
        raise RecordError("point count %d" % count)
    if kind in (KIND_POLYGON, KIND_POLYGON_IMAGE):
        e["points"] = [list(reader.take("<3f")) for _ in range(count)]
        if kind == KIND_POLYGON_IMAGE:
            e["hash"] = reader.string()
    elif kind == KIND_REGION:
        e["points"] = [list(reader.take("<2f")) for _ in range(count)]
    else:
        raise RecordError("no body for kind %d" % kind)
    return e


def decode_level_message(data, version, mode):
    r = Reader(data)
    level = {"entities": []}
    for _ in range(r.take("<i")):
        kind, length = r.take("<ii")
        if length < 0 or length > r.left():
            raise RecordError("entity length %d" % length)
        record = r.data[r.pos:r.pos + length]
        r.pos += min(length + (-length % 4), r.left())
        if version >= 1200:
            level["entities"].append(decode_record(kind, Reader(record), version, mode))
    level["layout_id"], _, level["level_id"] = r.take("<iii")
    return level


def decode_level_file(data, version, mode):
    if version < 1200:
        raise RecordError("version %d" % version)
    r = Reader(data)
    level = {"entities": []}
    for _ in range(r.take("<i")):
        kind = r.take("<i")
        level["entities"].append(decode_record(kind, r, version, mode))
    if version >= 1205:
        r.take("<ii")
    if version >= 1208:
        level["level_id"] = r.take("<i")
    if version >= 1631:
        level["reference_line"] = list(r.take("<4f"))
    return level
