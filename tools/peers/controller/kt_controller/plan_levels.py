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
    if entity.get("kind") == KIND_MESH:
        return encode_header(entity, version, mode) + encode_mesh_body(_with_defaults(entity), version, mode)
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


# ---------------------------------------------------------------- meshes (kind 11)
#
# kind 11  mesh: name; u32 flags (1 import matrix, 2 top level or primitive, 4 primitive
#          or fixture, 8 fixture int parameters, 0x10 own cone parameters); with 4: i32
#          primitive kind, 8 f32 parameters, and when the kind is 0 u32 child count;
#          without 4: u32 index, normal, position and child counts (16000, 16000, 16000,
#          256 at most), the indices, normals and positions (3 f32 each), with 1 the
#          16 f32 import matrix; with 0x10 the 8 f32 parameters; with 8 four i32; with 2
#          offset x, y, z and angle (f32); then each child: i32 child type (>= 1716), its
#          header and its body. A grid (child type 1) follows its mesh body with u32
#          columns, rows (1..64), f32 scale x, y and (columns + 1) x (rows + 1) points of
#          f32 u, v, x, y, z and u32 flags. A mesh of a primitive kind other than 0 has no
#          child count: none of its children are written.
# A mesh entity's body keys: name, primitive, params (8), int_params (4), indices,
# normals and positions (lists of triples), import_matrix (16), offset (3), angle,
# children (entity dicts with child_type), grid {columns, rows, scale, points}.

KIND_MESH = 11
MESH_MAX_ARRAY, MESH_MAX_CHILDREN, GRID_MAX_CELLS = 16000, 256, 64
FIXTURE_TYPES = (36, 37, 39, 42)


def _f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def mesh_flags(m, top):
    """The flags the writer puts out for a mesh (import matrices are folded at reading)."""
    flags = 0
    if m.get("import_matrix"):
        flags |= 1
    if top:
        flags |= 2
    if m.get("primitive", 0) != 0:
        flags |= 4 | 2
    if m.get("object_type", 0) in FIXTURE_TYPES + (46,):
        flags |= 8 | 4
    if m.get("object_type", 0) == 23 and m.get("ref_a", 0) not in (0, 0x7FFF):
        flags |= 0x10
    return flags


def grid_points(columns, rows):
    """The points of a fresh grid: the picture laid flat on a unit square."""
    points = []
    for j in range(rows + 1):
        for i in range(columns + 1):
            u, v = _f32(i / columns), _f32(j / rows)
            points.append([u, v, _f32(u - 0.5), _f32(v - 0.5), 0.0, 0])
    return points


def encode_mesh_body(m, version, mode, top=True):
    flags = m.get("body_flags", mesh_flags(m, top))
    children = m.get("children", [])
    params = m.get("params", [0.0] * 8)
    out = file_string(m.get("name", "")) + struct.pack("<I", flags)
    if flags & 4:
        primitive = m.get("primitive", 0)
        out += struct.pack("<i8f", primitive, *params)
        if primitive == 0:
            out += struct.pack("<I", len(children))
        else:
            children = []
    else:
        indices, normals, positions = m.get("indices", []), m.get("normals", []), m.get("positions", [])
        if max(len(indices), len(normals), len(positions)) > MESH_MAX_ARRAY or len(children) > MESH_MAX_CHILDREN:
            raise RecordError("mesh arrays beyond the format's limits")
        out += struct.pack("<4I", len(indices), len(normals), len(positions), len(children))
        out += b"".join(struct.pack("<I", i) for i in indices)
        out += b"".join(struct.pack("<3f", *n) for n in normals)
        out += b"".join(struct.pack("<3f", *p) for p in positions)
        if flags & 1:
            out += struct.pack("<16f", *m["import_matrix"])
    if flags & 0x10:
        out += struct.pack("<8f", *params)
    if flags & 8:
        out += struct.pack("<4i", *m.get("int_params", [0] * 4))
    if flags & 2:
        out += struct.pack("<4f", *m.get("offset", [0.0] * 3), m.get("angle", 0.0))
    for child in children:
        c = _with_defaults(dict(child, kind=KIND_MESH))
        if version >= 1716:
            out += struct.pack("<i", c.get("child_type", 0))
        out += encode_header(c, version, mode) + encode_mesh_body(c, version, mode, top=False)
    if m.get("child_type", 0) == 1:
        grid = m.get("grid", {})
        columns, rows = grid.get("columns", 1), grid.get("rows", 1)
        sx, sy = grid.get("scale", [1.0, 1.0])
        out += struct.pack("<2I2f", columns, rows, sx, sy)
        for point in grid.get("points", grid_points(columns, rows)):
            out += struct.pack("<5fI", *point)
    return out


def encode_mesh_exchange(offset, angle, children):
    """Direction 0 of a top-level mesh: offset, angle, then per child its id, flags and the
    parameters the flags name (8 p0, 0x10 p1, 0x20 p2); a grid child adds its scale and
    points (position first: x, y, z, u, v, flags)."""
    out = struct.pack("<4fi", *offset, angle, len(children))
    for child in children:
        flags = child.get("flags", 0)
        out += struct.pack("<iI", child["id"], flags)
        for bit, value in zip((0x08, 0x10, 0x20), child.get("params", [0.0] * 3)):
            if flags & bit:
                out += struct.pack("<f", value)
        if "grid" in child:
            grid = child["grid"]
            out += struct.pack("<2fI", *grid.get("scale", [1.0, 1.0]), len(grid["points"]))
            for x, y, z, u, v, point_flags in grid["points"]:
                out += struct.pack("<5fI", x, y, z, u, v, point_flags)
    return out

