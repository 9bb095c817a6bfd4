#!/usr/bin/python3
"""Sender of the panel media server's VP8 fragment format: cuts the frames of an IVF file
into fragments of at most 1288 bytes, each one UDP datagram of
  RTP header (0x80, PT 110, sequence, timestamp, SSRC 0xFFFF0000), then little-endian:
  frame number (2), fragment length (2), offset in the frame (4), flags (4: bit 0 last,
  bit 1 rotation 90, bit 2 rotation 180, bit 3 rotation 270), then the fragment bytes.
Frame numbers start at --first-id and wrap at 65536; frame i carries the rotation bits
ROTATIONS[i % 4] (all frames --rotation's bits when given); with --interleave the
fragments of frames 2k and 2k+1 alternate.

With --answer it plays the panel's side of a relay path: it binds 127.0.0.1:--port (0: any
free port, printed as the first line), waits for the viewer's 16-byte startup packet,
answers it with one of its own and sends the frames (at --fps when given) from that socket
to the address the startup packet came from."""
import argparse
import select
import socket
import struct
import time

MAX_FRAGMENT = 1288
ROTATIONS = [0, 0x2, 0x4, 0x8]


def ivf_frames(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"DKIF":
        raise SystemExit("not an IVF file")
    at = struct.unpack("<H", data[6:8])[0]
    frames = []
    while at + 12 <= len(data):
        size = struct.unpack("<I", data[at:at + 4])[0]
        frames.append(data[at + 12:at + 12 + size])
        at += 12 + size
    return frames


STARTUP = bytes(16)


def fragments(frame_id, index, frame, rotation=None):
    out = []
    bits = ROTATIONS[index % 4] if rotation is None else rotation
    for offset in range(0, len(frame), MAX_FRAGMENT):
        chunk = frame[offset:offset + MAX_FRAGMENT]
        flags = bits | (1 if offset + len(chunk) >= len(frame) else 0)
        out.append(struct.pack("<HHII", frame_id, len(chunk), offset, flags) + chunk)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--first-id", type=int, default=65530)
    parser.add_argument("--interleave", action="store_true")
    parser.add_argument("--rotation", type=lambda v: int(v, 0), default=None)
    parser.add_argument("--answer", action="store_true")
    parser.add_argument("--fps", type=float, default=0)
    parser.add_argument("--wait", type=float, default=30, help="seconds to wait for startup")
    parser.add_argument("ivf")
    args = parser.parse_args()
    frames = ivf_frames(args.ivf)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target = ("127.0.0.1", args.port)
    if args.answer:
        sock.bind(("127.0.0.1", args.port))
        print(sock.getsockname()[1], flush=True)
        while True:
            ready, _, _ = select.select([sock], [], [], args.wait)
            if not ready:
                raise SystemExit("no startup packet within %g s" % args.wait)
            data, target = sock.recvfrom(2048)
            if data == STARTUP:
                break
            print("ignored a %d-byte datagram before the startup packet" % len(data), flush=True)
        sock.sendto(STARTUP, target)
        print("startup from %s:%d; sending %d frames" % (target[0], target[1], len(frames)),
              flush=True)
    else:
        print("sending %d frames to 127.0.0.1:%d" % (len(frames), args.port), flush=True)
    sequence = 0
    step = 2 if args.interleave else 1
    for first in range(0, len(frames), step):
        started = time.monotonic()
        lists = [fragments((args.first_id + i) & 0xFFFF, i, frames[i], args.rotation)
                 for i in range(first, min(first + step, len(frames)))]
        order = []
        for k in range(max(len(x) for x in lists)):
            order += [x[k] for x in lists if k < len(x)]
        for body in order:
            header = struct.pack(">BBHII", 0x80, 110, sequence & 0xFFFF, first * 33, 0xFFFF0000)
            sock.sendto(header + body, target)
            sequence += 1
            time.sleep(0.0005)  # paced, so the receiver's socket buffer never overflows
        if args.fps > 0:
            time.sleep(max(0.0, step / args.fps - (time.monotonic() - started)))
        else:
            time.sleep(0.002)


if __name__ == "__main__":
    main()
