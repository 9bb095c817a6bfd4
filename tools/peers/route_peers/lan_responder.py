#!/usr/bin/python3
"""A controller on the local network, answering discovery probes on loopback.

Answers route probes (i32 1, i32 0) and locator probes (i32 1 or 18503, i32 0) with one
reply of the chosen size:
  40 / 64 bytes: i32 2, 4 address bytes, u16 port, u8 type, u8 flags, name from byte 12
  180 bytes:     i32 18504 (locator extended probe) or i32 2, port at 8, name from byte 12
  other sizes:   the 40-byte layout cut or zero-extended (for tests of bad input)

Usage: lan_responder.py --name NAME [--name NAME2 ...] [--bind 127.0.0.1] [--size 40]
                        [--reply NAME:SIZE ...]  (more replies, each of its own size)
                        [--port 2198] [--type 7] [--flags 0] [--address 127.0.0.1]
                        [--no-terminator] [--count N]  (stop answering after N probes)
                        [--listen-port P]  (a fixed port, shared with SO_REUSEADDR)
Each name, then each --reply, gets its own reply to every probe, in that order. Prints the
UDP port it listens on as its first line, then one line per probe answered.
"""
import argparse
import signal
import socket
import struct
import sys


def build_reply(args, probe_code, name_text, size):
    name = name_text.encode("latin-1")
    if size == 180:
        head = struct.pack("<i", 18504 if probe_code == 18503 else 2)
        body = head + socket.inet_aton(args.address) + struct.pack("<HBB", args.port, args.type, args.flags)
        field = 168
    else:
        body = struct.pack("<i", 2) + socket.inet_aton(args.address) + struct.pack("<HBB", args.port, args.type, args.flags)
        field = 28
    name_bytes = name[:field] if args.no_terminator else (name + b"\0")[:field]
    body += name_bytes + b"\0" * (field - len(name_bytes))
    if size == 64:
        body += b"\x55" * 24
    elif size not in (40, 180):
        body = (body + b"\0" * size)[:size]
    return body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", action="append", default=[])
    parser.add_argument("--reply", action="append", default=[])
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--size", type=int, default=40)
    parser.add_argument("--port", type=int, default=2198)
    parser.add_argument("--type", type=int, default=7)
    parser.add_argument("--flags", type=int, default=0)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--no-terminator", action="store_true")
    parser.add_argument("--count", type=int, default=-1)
    parser.add_argument("--listen-port", type=int, default=0)
    args = parser.parse_args()
    replies = [(name, args.size) for name in args.name]
    for reply in args.reply:
        name, _, size = reply.rpartition(":")
        replies.append((name, int(size)))
    if not replies:
        parser.error("give --name or --reply")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if args.listen_port:
        # Beside a real controller's port or another responder on the same one.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.bind, args.listen_port))
    print(sock.getsockname()[1], flush=True)
    answered = 0
    while True:
        data, sender = sock.recvfrom(4096)
        if len(data) != 8:
            continue
        code, zero = struct.unpack("<ii", data)
        if code not in (1, 18503) or zero != 0:
            continue
        if args.count >= 0 and answered >= args.count:
            continue
        for name, size in replies:
            sock.sendto(build_reply(args, code, name, size), sender)
        answered += 1
        print("PROBE %d" % code, flush=True)


if __name__ == "__main__":
    main()
