#!/usr/bin/env python3
"""Independent encoder of controller message bodies and packets.

Reads one JSON value per line on stdin and writes one line of lower-case hex per
input line on stdout. A JSON list is a body: a list of [kind, value...] fields.
A JSON object {"id": n, "code": n, "fields": [...]} is a whole packet (header +
body). Built from the wire table alone, with struct, so that the C++ container
and this script cannot share a mistake.

Field kinds:
  u8 n | u16 n | i32 n | u32 n | float x | i64 n | double x | varuint n
  bytes HEX            raw bytes, no padding
  bytespad HEX         bytes, zero padding to a multiple of 4
  str8 TEXT            narrow string (Latin-1)
  str16 TEXT           UTF-16LE string
  strword WORD HEX     a string word given as a number, then HEX and zero padding
  cipher HEX WIDTH     enciphered blob, WIDTH 8 or 16
  rect32 x y w h | rectltrb l t r b | rect16 x y w h
  color24 c | colorints c | color4x16 c
  time y mo dow d h mi s ms
"""
import json
import struct
import sys


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def varuint(n):
    out = bytearray()
    while True:
        group = n & 0x7F
        n >>= 7
        if n:
            out.append(group | 0x80)
        else:
            out.append(group)
            return bytes(out)


def encode_field(field):
    kind, args = field[0], field[1:]
    if kind == "u8":
        return struct.pack("<B", args[0])
    if kind == "u16":
        return struct.pack("<H", args[0])
    if kind == "i32":
        return struct.pack("<i", args[0])
    if kind == "u32":
        return struct.pack("<I", args[0])
    if kind == "float":
        return struct.pack("<f", args[0])
    if kind == "i64":
        return struct.pack("<q", args[0])
    if kind == "double":
        return struct.pack("<d", args[0])
    if kind == "varuint":
        return varuint(args[0])
    if kind == "bytes":
        return bytes.fromhex(args[0])
    if kind == "bytespad":
        return pad4(bytes.fromhex(args[0]))
    if kind == "str8":
        text = args[0].encode("latin-1")
        return struct.pack("<I", len(text)) + pad4(text)
    if kind == "str16":
        text = args[0].encode("utf-16-le")
        return struct.pack("<I", len(text) | 0x80000000) + pad4(text)
    if kind == "strword":
        return struct.pack("<I", args[0] & 0xFFFFFFFF) + pad4(bytes.fromhex(args[1]))
    if kind == "cipher":
        blob = bytes.fromhex(args[0])
        word = len(blob) | 0x08000000 | (0x80000000 if args[1] == 16 else 0)
        return struct.pack("<I", word) + pad4(blob)
    if kind == "rect32":
        return struct.pack("<4i", *args)
    if kind == "rectltrb":
        left, top, right, bottom = args
        return struct.pack("<4i", left, top, right - left + 1, bottom - top + 1)
    if kind == "rect16":
        return struct.pack("<4h", *[((v + 0x8000) & 0xFFFF) - 0x8000 for v in args])
    if kind == "color24":
        c = args[0]
        return bytes([c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF])
    if kind == "colorints":
        c = args[0]
        return struct.pack("<3i", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF)
    if kind == "color4x16":
        c = args[0]
        return struct.pack("<4H", *[(c >> shift) & 0xFF for shift in (0, 8, 16, 24)])
    if kind == "time":
        return struct.pack("<8H", *args)
    raise ValueError("unknown field kind %r" % kind)


def encode(value):
    if isinstance(value, list):
        return b"".join(encode_field(f) for f in value)
    body = b"".join(encode_field(f) for f in value["fields"])
    return struct.pack("<HHi", value["id"], value["code"], len(body)) + body


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            sys.stdout.write(encode(json.loads(line)).hex() + "\n")


if __name__ == "__main__":
    main()
