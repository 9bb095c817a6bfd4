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
    kind 1   text: text (file string), i32 x, y, i32 value1, value2
    kind 2   ortho wall: i32 start x, y, i32 n (0..2047), n x (i32 value, i32 axis)
    kind 3   point: 8 position bytes as they are, 4 x i32 values
    kind 4   arc: i32 centre x, y, radius, start angle, end angle
    kind 6   image: i32 x1, y1, x2, y2, hash text (file string)
    kind 8   stairs: i32 x, y, width, height (the step bytes live in ref_b)
    kind 10  sensor field: 8 x i32 corners; in mode 0 only i32 n and n samples of
             6 x i32 (tag, u, v, value, size, colour)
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
KIND_TEXT, KIND_WALL, KIND_POINT, KIND_ARC, KIND_IMAGE, KIND_STAIRS, KIND_SENSOR = 1, 2, 3, 4, 6, 8, 10
MAX_STEPS = 2047
# The stairs' constructor: 15 steps, steps 1 to 15 shown, stored byte pair 0, 255.
STAIRS_DEFAULTS = {"ref_b": 15 | (1 << 8) | (15 << 16), "stored": [0, 255]}
SENSOR_CORNERS = [[0, 0], [100, 0], [100, 100], [0, 100]]
MAX_POINTS = 2047
MAX_VALUES = 1024


class RecordError(ValueError):
    """A record is cut short or holds a value the format refuses."""


def kind_defaults(kind):
    full = dict(DEFAULTS)
    if kind == KIND_STAIRS:
        full.update(STAIRS_DEFAULTS)
    return full


def _with_defaults(entity):
    full = kind_defaults(entity.get("kind"))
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


def encode_kind_body(e, mode):
    """The bodies of kinds 1, 2, 3, 4, 6, 8 and 10."""
    kind = e["kind"]
    if kind == KIND_TEXT:
        return file_string(e.get("text", "")) + struct.pack("<4i", *e.get("position", [0, 0]),
                                                            *e.get("numbers", [0, 0]))
    if kind == KIND_WALL:
        steps = e.get("steps", [])
        out = struct.pack("<2i", *e.get("start", [0, 0])) + struct.pack("<i", e.get("count", len(steps)))
        return out + b"".join(struct.pack("<2i", *step) for step in steps)
    if kind == KIND_POINT:
        return bytes.fromhex(e.get("position", "00" * 8)) + struct.pack("<4i", *e.get("numbers", [0, 0, 0, 0]))
    if kind == KIND_ARC:
        return struct.pack("<5i", *e.get("arc", [0, 0, 50, 0, 90]))
    if kind == KIND_IMAGE:
        return struct.pack("<4i", *e.get("corners", [0, 0, 250, 250])) + file_string(e.get("hash", ""))
    if kind == KIND_STAIRS:
        return struct.pack("<4i", *e.get("rect", [0, 0, 100, 200]))
    if kind == KIND_SENSOR:
        out = b"".join(struct.pack("<2i", *c) for c in e.get("corners", SENSOR_CORNERS))
        if mode == 0:
            samples = e.get("samples", [])
            out += struct.pack("<i", e.get("count", len(samples)))
            out += b"".join(struct.pack("<5iI", *sample) for sample in samples)
        return out
    raise RecordError("no body for kind %d" % kind)


def encode_body(entity, mode=0):
    e = _with_defaults(entity)
    kind = e["kind"]
    if kind not in (KIND_POLYGON, KIND_POLYGON_IMAGE, KIND_REGION):
        return encode_kind_body(e, mode)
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
    return encode_header(entity, version, mode) + encode_body(entity, mode)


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


def decode_kind_body(e, reader, mode):
    kind = e["kind"]
    if kind == KIND_TEXT:
        e["text"] = reader.string()
        x, y, n1, n2 = reader.take("<4i")
        e["position"], e["numbers"] = [x, y], [n1, n2]
    elif kind == KIND_WALL:
        e["start"] = list(reader.take("<2i"))
        count = reader.take("<i")
        if count < 0 or count > MAX_STEPS:
            raise RecordError("step count %d" % count)
        e["steps"] = [list(reader.take("<2i")) for _ in range(count)]
    elif kind == KIND_POINT:
        if reader.left() < 8:
            raise RecordError("point position cut")
        e["position"] = reader.data[reader.pos:reader.pos + 8].hex()
        reader.pos += 8
        e["numbers"] = list(reader.take("<4i"))
    elif kind == KIND_ARC:
        e["arc"] = list(reader.take("<5i"))
    elif kind == KIND_IMAGE:
        e["corners"] = list(reader.take("<4i"))
        e["hash"] = reader.string()
    elif kind == KIND_STAIRS:
        e["rect"] = list(reader.take("<4i"))
    elif kind == KIND_SENSOR:
        e["corners"] = [list(reader.take("<2i")) for _ in range(4)]
        e["samples"] = []
        if mode == 0:
            count = reader.take("<i")
            if count < 0 or count * 24 > reader.left():
                raise RecordError("sample count %d" % count)
            e["samples"] = [list(reader.take("<5iI")) for _ in range(count)]
    else:
        raise RecordError("no body for kind %d" % kind)
    return e


def decode_record(kind, reader, version, mode):
    e = kind_defaults(kind)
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
    if kind not in (KIND_POLYGON, KIND_POLYGON_IMAGE, KIND_REGION):
        return decode_kind_body(e, reader, mode)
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
