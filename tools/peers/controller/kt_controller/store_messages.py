"""Bodies of the graphic store's controller messages (20110-20112, 20166, 20167,
20173-20175, 20186, 21143), written from the store's message tables alone, independently
of the viewer's C++ readers. Every field is little-endian; byte blocks are padded to 4.

A description is a dict with "code" and the fields below; "length" overrides an announced
length, "cut" drops that many bytes from the end of the body, "sink" sets the first
header word (default 0).
"""

import struct

from .fields import FieldWriter, pack_packet

ADD = 20110
DELETE = 20111
CLEAR = 20112
ADD_LOAD = 20166
ADD_HASH = 20167
ADD_PRIMITIVE = 20173
DELETE_PRIMITIVE = 20174
CLEAR_PRIMITIVE = 20175
PUSH_RESOURCE = 20186
LOAD_GLSL = 21143



def flat_glsl(rgb):
    """A controller-style fragment program (21143's text) of one colour, with the precision
    statement controllers send for GLSL ES."""
    r, g, b = (v / 255.0 for v in rgb)
    return ("precision mediump float;\r\n"
            "void main() {\n\tgl_FragColor = vec4(%.6f, %.6f, %.6f, 1.0);\n}\n" % (r, g, b))


FLAG_SLICES = 0x1
FLAG_ROW_SPANS = 0x4


def _data(desc, key="hex", file_key="file"):
    if file_key in desc:
        with open(desc[file_key], "rb") as handle:
            return handle.read()
    value = desc.get(key, "")
    return bytes.fromhex(value) if isinstance(value, str) else bytes(value)


def _hash(desc):
    data = bytes.fromhex(desc.get("hash", "00" * 16))
    if len(data) != 16:
        raise ValueError("a hash is 16 bytes")
    return data


def _item_head(w, desc):
    flags = desc.get("flags", 0)
    w.u32(desc.get("id", 0))
    w.u32(flags)
    if flags & FLAG_SLICES:
        x, y = desc.get("slices", [0, 0])
        w.u32(x)
        w.u32(y)


def skin_instance(template_id, colour1, colour2, parameter3, height):
    """The five u32 of an image of type 11."""
    return struct.pack("<5I", template_id & 0xFFFFFFFF, colour1 & 0xFFFFFFFF,
                       colour2 & 0xFFFFFFFF, parameter3 & 0xFFFFFFFF, height & 0xFFFFFFFF)


def template_blob(base, overlay, width, height, l1=None, l2=None):
    """L1, L2, instance width, default height, then the two QCF pictures."""
    return struct.pack("<4I", len(base) if l1 is None else l1,
                       len(overlay) if l2 is None else l2, width, height) + base + overlay


def shading_block(x=0, y=0, shade=0, flags=0, stretch=(0, 0, 0, 0)):
    return struct.pack("<hhHI4HH", x, y, shade, flags, *stretch, 0)


def body(desc):
    code = desc["code"]
    w = FieldWriter()
    if code in (ADD, ADD_HASH):
        _item_head(w, desc)
        w.u32(desc.get("type", 2))
        if code == ADD_HASH:
            w.raw(_hash(desc))
        if "skin" in desc:
            data = skin_instance(*desc["skin"])
        else:
            data = _data(desc)
        w.i32(desc.get("length", len(data)))
        w.padded(data)
    elif code == ADD_LOAD:
        _item_head(w, desc)
        w.u32(0)
        w.raw(_hash(desc))
    elif code in (DELETE, DELETE_PRIMITIVE):
        w.u32(desc.get("id", 0))
    elif code in (CLEAR, CLEAR_PRIMITIVE):
        pass
    elif code == ADD_PRIMITIVE:
        flags = desc.get("flags", 0)
        w.u32(desc.get("id", 0))
        w.u32(flags)
        if flags & 1:
            x, y = desc.get("xy", [0, 0])
            w.u32(x)
            w.u32(y)
        w.u32(desc.get("type", 10))
        if "blob" in desc:
            blob = bytes.fromhex(desc["blob"])
        else:
            blob = template_blob(bytes.fromhex(desc.get("base", "")),
                                 bytes.fromhex(desc.get("overlay", "")),
                                 desc.get("width", 0), desc.get("height", 0),
                                 desc.get("l1"), desc.get("l2"))
        w.i32(desc.get("length", len(blob)))
        w.padded(blob)
        w.raw(shading_block(**desc.get("shading", {})))
    elif code == PUSH_RESOURCE:
        data = _data(desc)
        w.u32(desc.get("kind", 0))
        w.u32(0)
        w.u32(0)
        w.i32(desc.get("length", len(data)))
        w.raw(_hash(desc))
        w.padded(data)
    elif code == LOAD_GLSL:
        w.raw(bytes.fromhex(desc.get("id", "00" * 16)))
        params = desc.get("params", [])
        w.i32(desc.get("count", len(params)))
        for name, value in params:
            w.string(name)
            w.string(value)
        text = desc.get("text", "").encode("latin-1")
        w.i32(desc.get("text_length", len(text)))
        w.padded(text)
    else:
        raise ValueError("not a store code: %r" % code)
    data = w.bytes()
    cut = desc.get("cut", 0)
    return data[:len(data) - cut] if cut else data


def build(desc):
    """A whole frame."""
    return pack_packet(desc.get("sink", 0) & 0xFFFF, desc["code"], body(desc))
