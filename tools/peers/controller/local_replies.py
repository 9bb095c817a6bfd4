"""Decodes what the configurator's local services sent to the controller (hex on stdin), one
line per packet, fields separated by tabs: 20259 drive list (0, 0, count, roots), radio read
(1, 0, requester, size, hex bytes) and radio write (2, 0, requester, result); 20185 COM list
(requester, 32, count, then number, friendly name and path per port), serial data (requester,
33, count, hex bytes) and serial result (requester, 34, sub-command, result); 20248 file data
(requester, path, size, hex bytes), 20262 large file (requester, path, size), 20257 upload
chunk (requester, total, offset, length, hex bytes), 20209 save ready (requester). Other
packets are left out. A packet that breaks its table prints "error <what>" and exits with 1.
Written from the message tables, independently of the configurator's code.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller.fields import BadHeader, FieldError, FieldReader, PacketCutter  # noqa: E402


def text(reader):
    return str(reader.string().text)


def decode(code, body):
    r = FieldReader(body)
    if code == 20259:
        sub, selector = r.i32(), r.i32()
        if sub == 0:
            count = r.i32()
            return [sub, selector, count] + [text(r) for _ in range(count)]
        if sub == 1:
            requester, size = r.i32(), r.i32()
            return [sub, selector, requester, size, r.padded(size).hex()]
        if sub == 2:
            return [sub, selector, r.i32(), r.i32()]
        raise FieldError("20259 with sub-command %d" % sub)
    if code == 20185:
        requester, event = r.i32(), r.i32()
        if event == 32:
            count = r.i32()
            fields = [requester, event, count]
            for _ in range(count):
                fields += [r.i32(), text(r), text(r)]
            return fields
        if event == 33:
            count = r.i32()
            if not 1 <= count <= 32000:
                raise FieldError("serial data of %d bytes" % count)
            return [requester, event, count, r.padded(count).hex()]
        if event == 34:
            return [requester, event, r.i32(), r.i32()]
        return None
    if code == 20248:
        requester, path, size = r.i32(), text(r), r.i32()
        return [requester, path, size, r.padded(size).hex()]
    if code == 20262:
        return [r.i32(), text(r), r.i32()]
    if code == 20257:
        requester, total, offset, length = r.i32(), r.i32(), r.i32(), r.i32()
        return [requester, total, offset, length, r.padded(length).hex()]
    if code == 20209:
        return [r.i32()]
    return None


def main():
    data = bytes.fromhex(sys.stdin.read().strip())
    cutter = PacketCutter()
    try:
        packets = cutter.feed(data)
        for _sink, code, body in packets:
            fields = decode(code, body)
            if fields is not None:
                print("\t".join(str(f) for f in [code] + fields))
    except (FieldError, BadHeader) as error:
        print("error %s" % error)
        return 1
    if cutter.buf:
        print("error stream ends inside a packet")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
