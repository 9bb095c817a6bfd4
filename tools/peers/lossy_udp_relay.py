#!/usr/bin/python3
"""A seeded, lossy UDP relay between two loopback endpoints, for link tests.

Endpoint A (127.0.0.1:--a-port) talks to the relay's socket A, endpoint B to socket B;
datagrams from A go out of socket B to B and back the other way. Each datagram is dropped,
duplicated or held back behind the next one of its direction by a seeded random draw, so
a run is repeatable for the same traffic. Datagrams from any other address are ignored.

Prints "PORTS <relay port for A> <relay port for B>" first, and "STATS ..." on SIGTERM.
"""
import argparse
import random
import select
import signal
import socket
import sys
import time

HOLD_SECONDS = 0.02


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--a-port", type=int, required=True)
    parser.add_argument("--b-port", type=int, required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--loss", type=float, default=0.0)
    parser.add_argument("--dup", type=float, default=0.0)
    parser.add_argument("--reorder", type=float, default=0.0)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    sock_a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock_b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for s in (sock_a, sock_b):
        s.bind(("127.0.0.1", 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    end_a = ("127.0.0.1", args.a_port)
    end_b = ("127.0.0.1", args.b_port)
    # (incoming socket, expected source) -> (outgoing socket, destination)
    routes = {sock_a: (end_a, sock_b, end_b), sock_b: (end_b, sock_a, end_a)}
    held = {sock_a: None, sock_b: None}   # one held-back datagram per direction
    stats = {"forwarded": 0, "dropped": 0, "duplicated": 0, "reordered": 0, "strangers": 0}

    def stop(*_):
        print("STATS " + " ".join("%s=%d" % kv for kv in sorted(stats.items())), flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    print("PORTS %d %d" % (sock_a.getsockname()[1], sock_b.getsockname()[1]), flush=True)

    def release(incoming):
        entry = held[incoming]
        if entry is not None:
            held[incoming] = None
            _, out, dest = routes[incoming]
            out.sendto(entry[0], dest)

    while True:
        ready, _, _ = select.select([sock_a, sock_b], [], [], HOLD_SECONDS)
        now = time.monotonic()
        for incoming in (sock_a, sock_b):
            if held[incoming] is not None and now - held[incoming][1] > HOLD_SECONDS:
                release(incoming)
        for incoming in ready:
            data, source = incoming.recvfrom(65536)
            expected, out, dest = routes[incoming]
            if source != expected:
                stats["strangers"] += 1
                continue
            draw = rng.random()
            if draw < args.loss:
                stats["dropped"] += 1
                continue
            draw -= args.loss
            if draw < args.dup:
                stats["duplicated"] += 1
                out.sendto(data, dest)
                out.sendto(data, dest)
                release(incoming)
                continue
            draw -= args.dup
            if draw < args.reorder and held[incoming] is None:
                stats["reordered"] += 1
                held[incoming] = (data, now)
                continue
            stats["forwarded"] += 1
            out.sendto(data, dest)
            release(incoming)


if __name__ == "__main__":
    main()
