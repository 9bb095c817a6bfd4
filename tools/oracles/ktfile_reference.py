#!/usr/bin/env python3
"""Independent writer and reader of the typed file records (little-endian, no padding).

  write OUT ITEM...   ITEM: u8:N u16:N u32:N i32:N u64:N q4:A,B,C,D
                            str:HEX (8-bit text bytes)  wstr:HEX (UTF-8 text, stored UTF-16)
                            time:YEAR,MONTH,WEEKDAY,DAY,HOUR,MINUTE,SECOND,FLAGS
  read IN TYPE...     TYPE: u8 u16 u32 i32 u64 q4 str time
                      prints one line per record, then "rest N" (bytes left over)

String record: signed 32-bit word, then the characters without terminator. A narrow
text's word is its byte count; a UTF-16 text's word is its byte count with bit 31 set.
Time record: eight unsigned 16-bit words (year, month, weekday Monday 0, day, hour,
minute, second, flags with bit 15 = daylight-saving time).
"""
import struct
import sys

WIDE_FLAG = 0x80000000
MAX_TEXT_BYTES = 25000

SCALARS = {"u8": "<B", "u16": "<H", "u32": "<I", "i32": "<i", "u64": "<Q"}


def encode_item(item):
    kind, _, value = item.partition(":")
    if kind in SCALARS:
        return struct.pack(SCALARS[kind], int(value, 0))
    if kind == "q4":
        return struct.pack("<4H", *[int(v, 0) for v in value.split(",")])
    if kind == "str":
        text = bytes.fromhex(value)
        return struct.pack("<I", len(text)) + text
    if kind == "wstr":
        text = bytes.fromhex(value).decode("utf-8").encode("utf-16-le")
        return struct.pack("<I", len(text) | WIDE_FLAG) + text
    if kind == "time":
        fields = [int(v, 0) for v in value.split(",")]
        if len(fields) != 8:
            raise ValueError("a time record has eight words")
        return struct.pack("<8H", *fields)
    raise ValueError("unknown item " + item)


def decode(data, types):
    offset = 0
    lines = []

    def take(count):
        nonlocal offset
        if offset + count > len(data):
            raise ValueError("record ends past the file at offset %d" % offset)
        piece = data[offset:offset + count]
        offset += count
        return piece

    for kind in types:
        if kind in SCALARS:
            (value,) = struct.unpack(SCALARS[kind], take(struct.calcsize(SCALARS[kind])))
            lines.append("%s %d" % (kind, value))
        elif kind == "q4":
            lines.append("q4 %d %d %d %d" % struct.unpack("<4H", take(8)))
        elif kind == "str":
            (word,) = struct.unpack("<I", take(4))
            wide = bool(word & WIDE_FLAG)
            count = word & ~WIDE_FLAG if wide else word
            if count > MAX_TEXT_BYTES or (wide and count % 2):
                raise ValueError("bad string word %#x" % word)
            text = take(count)
            if wide:
                lines.append("str w " + text.decode("utf-16-le").encode("utf-8").hex())
            else:
                lines.append("str n " + text.hex())
        elif kind == "time":
            lines.append("time " + " ".join(str(v) for v in struct.unpack("<8H", take(16))))
        else:
            raise ValueError("unknown type " + kind)
    lines.append("rest %d" % (len(data) - offset))
    return lines


def main(argv):
    if len(argv) < 3 or argv[1] not in ("write", "read"):
        sys.stderr.write(__doc__)
        return 2
    try:
        if argv[1] == "write":
            with open(argv[2], "wb") as out:
                out.write(b"".join(encode_item(item) for item in argv[3:]))
        else:
            with open(argv[2], "rb") as source:
                print("\n".join(decode(source.read(), argv[3:])))
    except ValueError as error:
        sys.stderr.write("ktfile_reference: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
