#!/usr/bin/env python3
"""Spectrum sender for the "FFT RX" tests: the band-level frames a sender on the network
streams to a subscribed spectrum display, written from the frame format alone.

Binds UDP 127.0.0.1 (port chosen by the system) and, as a stranger, 127.0.0.2; prints
"PORT <port>" and waits for subscriptions (10 zero bytes). Each subscription prints
"SUB <n> <port>" with the subscriber's port. The first is answered with:
  a frame from the stranger (n = 8, levels 999), datagrams of 2 and 0 bytes, a frame for
  n = 8 one byte short, one announcing n = 200 with 20 bytes, then the frames kept:
  n = 8 of 5000 each, n = 70 of levels 0..69, n = 0 (3 bytes), and n = 8 of levels
  100 * i.
Later subscriptions are answered with one frame, n = 4 of levels 1..4.
Stops on SIGTERM.
"""
import signal
import socket
import struct
import sys


def frame(levels, announced=None):
    n = len(levels) if announced is None else announced
    return bytes([0, n]) + b"".join(struct.pack("<I", v) for v in levels)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    main_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    main_sock.bind(("127.0.0.1", 0))
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("127.0.0.2", 0))
    print("PORT %d" % main_sock.getsockname()[1], flush=True)
    count = 0
    while True:
        data, peer = main_sock.recvfrom(2048)
        if data != bytes(10):
            print("UNEXPECTED %s" % data.hex(), flush=True)
            continue
        count += 1
        print("SUB %d %d" % (count, peer[1]), flush=True)
        if count == 1:
            stranger.sendto(frame([999] * 8), peer)
            main_sock.sendto(b"\x00\x08", peer)
            main_sock.sendto(b"", peer)
            main_sock.sendto(frame([1] * 8)[:-1], peer)
            main_sock.sendto(frame([7] * 4, announced=200)[:20], peer)
            main_sock.sendto(frame([5000] * 8), peer)
            main_sock.sendto(frame(list(range(70))), peer)
            main_sock.sendto(frame([]) + b"\x00", peer)
            main_sock.sendto(frame([100 * i for i in range(8)]), peer)
        else:
            main_sock.sendto(frame([1, 2, 3, 4]), peer)


if __name__ == "__main__":
    main()
