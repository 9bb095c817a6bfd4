#!/usr/bin/env python3
"""Independent text conversions for the string tests.

Usage: text_oracle.py MODE [FLAGS] < lines of hex
Each input line is hex; each output line is the hex of the result, or "ERR".

  utf8decode  bytes -> UTF-16LE, the programs' lenient decoder; where the input is
              plain UTF-8 of the BMP (no U+0000), the result is checked against codecs.
  utf8encode  UTF-16LE code units -> bytes, each unit encoded on its own (a surrogate
              gives 3 bytes, as the programs' encoder does)
  latin1      bytes -> UTF-16LE through the latin-1 codec
  urldecode   bytes -> UTF-16LE; FLAGS bit 0 keeps '+'. Checked against
              urllib.parse where every escape is a plain %XX.
"""
import codecs
import re
import sys
import urllib.parse


def utf16le(text):
    return codecs.encode(text, "utf-16-le", "surrogatepass")


def lenient_utf8_decode(data):
    out = []
    i = 0
    n = len(data)
    while i < n:
        b0 = data[i]
        if b0 < 0x80:
            code, i = b0, i + 1
        elif b0 & 0xE0 == 0xC0:
            code = ((b0 & 0x1F) << 6) | (data[i + 1] & 0x3F) if i + 1 < n else None
            i += 2
        elif b0 & 0xF0 == 0xE0:
            code = (((b0 & 0x0F) << 12) | ((data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F)
                    if i + 2 < n else None)
            i += 3
        elif b0 & 0xC0 == 0x80:
            code, i = None, i + 1
        else:
            code, i = b0, i + 1
        if code is None or code == 0:
            continue
        out.append(0x27 if code == 0x2019 else code)
    return "".join(chr(c) for c in out)


def utf8decode(data):
    result = lenient_utf8_decode(data)
    try:
        strict = codecs.decode(data, "utf-8")
    except UnicodeDecodeError:
        strict = None
    if strict is not None and all(0 < ord(ch) < 0x10000 for ch in strict) \
            and not any(0xD800 <= ord(ch) <= 0xDFFF for ch in strict):
        expected = strict.replace("\u2019", "'")
        if expected != result:
            sys.exit("oracle disagreement on %s" % data.hex())
    return utf16le(result)


def utf8encode(data):
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data) - 1, 2)]
    return b"".join(codecs.encode(chr(u), "utf-8", "surrogatepass") for u in units)


def strtoul16(text):
    """The C runtime's strtoul(text, NULL, 16) reduced to what two or four characters allow."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?)(0[xX](?=[0-9a-fA-F]))?([0-9a-fA-F]*)", text)
    sign, _, digits = m.groups()
    value = int(digits, 16) if digits else 0
    if sign == "-":
        value = (-value) % (1 << 64)
    return value


def urldecode(data, flags):
    text = data.decode("latin-1")
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "%" and i + 5 < n and text[i + 1] in "uU":
            out.append(chr(strtoul16(text[i + 2:i + 6]) & 0xFFFF))
            i += 6
        elif c == "%" and i + 2 < n:
            out.append(chr(strtoul16(text[i + 1:i + 3]) & 0xFF))
            i += 3
        else:
            out.append(" " if c == "+" and not flags & 1 else c)
            i += 1
    result = "".join(out)
    plain = re.fullmatch(r"([^%]|%[0-9a-fA-F]{2})*", text) and not re.search(r"%[uU]", text)
    if plain:
        source = text if flags & 1 else text.replace("+", " ")
        expected = urllib.parse.unquote_to_bytes(source).decode("latin-1")
        if expected != result:
            sys.exit("oracle disagreement on %s" % data.hex())
    return utf16le(result)


def main():
    mode = sys.argv[1]
    flags = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    for line in sys.stdin.read().split():
        data = bytes.fromhex(line) if line != "-" else b""
        if mode == "utf8decode":
            result = utf8decode(data)
        elif mode == "utf8encode":
            result = utf8encode(data)
        elif mode == "latin1":
            result = utf16le(codecs.decode(data, "latin-1"))
        elif mode == "urldecode":
            result = urldecode(data, flags)
        else:
            sys.exit("unknown mode " + mode)
        print(result.hex() if result else "-")


if __name__ == "__main__":
    main()
