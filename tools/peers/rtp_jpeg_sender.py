#!/usr/bin/python3
"""RFC 2435 sender with Q below 128: strips baseline JPEG files to their scan data and sends
them over RTP/JPEG to a UDP port, one frame per file, with the restart marker header when the
file carries a DRI segment. The file's quantisation tables must be the ones Q stands for
(libjpeg's quality scaling of the ITU-T T.81 Annex K tables); otherwise the sender refuses."""
import argparse
import socket
import struct
import sys
import time

LUMA = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57,
        69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55,
        64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100,
        103, 99]
CHROMA = ([17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99,
           99, 99, 99, 47, 66] + [99] * 38)
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34,
          27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37,
          44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]


def q_table(base, q):
    quality = min(max(q, 1), 99)
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return bytes(min(max((base[i] * scale + 50) // 100, 1), 255) for i in ZIGZAG)


def strip(data):
    """Answers (type, width, height, restart interval, tables by id, scan data)."""
    if data[:2] != b"\xff\xd8":
        raise ValueError("not a JPEG file")
    at, tables, restart, sof = 2, {}, 0, None
    while True:
        if data[at] != 0xFF:
            raise ValueError("marker expected at %d" % at)
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        body = data[at + 4:at + 2 + length]
        if marker == 0xDB:
            pos = 0
            while pos < len(body):
                precision, table_id = body[pos] >> 4, body[pos] & 15
                if precision:
                    raise ValueError("16-bit tables")
                tables[table_id] = bytes(body[pos + 1:pos + 65])
                pos += 65
        elif marker == 0xDD:
            restart = struct.unpack(">H", body[:2])[0]
        elif marker == 0xC0:
            height, width = struct.unpack(">HH", body[1:5])
            sampling = body[7]
            sof = (0 if sampling == 0x21 else 1 if sampling == 0x22 else None, width, height)
            if sof[0] is None:
                raise ValueError("sampling %#x has no RTP/JPEG type" % sampling)
        elif marker in (0xC1, 0xC2, 0xC3):
            raise ValueError("not baseline")
        at += 2 + length
        if marker == 0xDA:
            return sof[0], sof[1], sof[2], restart, tables, data[at:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--q", type=int, required=True)
    parser.add_argument("--mtu", type=int, default=1400)
    parser.add_argument("--first-sequence", type=int, default=65530)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    if not 0 <= args.q < 128:
        sys.exit("Q must be below 128")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    print("sending %d files to 127.0.0.1:%d" % (len(args.files), args.port), flush=True)
    sequence = args.first_sequence
    for index, name in enumerate(args.files):
        with open(name, "rb") as f:
            jpeg_type, width, height, restart, tables, scan = strip(f.read())
        if tables.get(0) != q_table(LUMA, args.q) or tables.get(1) != q_table(CHROMA, args.q):
            sys.exit("%s: tables are not those of Q %d" % (name, args.q))
        if width % 8 or height % 8 or width > 2040 or height > 2040:
            sys.exit("%s: size %dx%d cannot be sent" % (name, width, height))
        rtp_type = jpeg_type + (64 if restart else 0)
        extra = struct.pack(">HH", restart, 0xFFFF) if restart else b""
        offset = 0
        while offset < len(scan):
            chunk = scan[offset:offset + args.mtu]
            last = offset + len(chunk) >= len(scan)
            header = struct.pack(">BBHII", 0x80, (0x80 if last else 0) | 26, sequence & 0xFFFF,
                                 index * 3000, 0x2435)
            main_header = struct.pack(">I", offset) + bytes([rtp_type, args.q, width // 8, height // 8])
            sock.sendto(header + main_header + extra + chunk, ("127.0.0.1", args.port))
            sequence += 1
            offset += len(chunk)
            time.sleep(0.0005)  # paced, so the receiver's socket buffer never overflows
        time.sleep(0.005)


if __name__ == "__main__":
    main()
