#!/usr/bin/python3
"""A reliable-UDP peer written from the wire format alone, for testing the C++ link.

Frames: 128 = u8 opcode, u16 LE sequence, payload; 129 = the same plus a trailing u16 LE
acknowledged sequence; 130 = opcode then u16 LE acknowledged sequences. 22 carries six
i32 LE link parameters (answered with 23), 6 is HELLO (answered with 7), 8 is BYE.

Modes:
  echo  every byte received in order is sent back on the same link.
  sink  counts the bytes and prints "MD5 <hex> <count>" when the peer says BYE.
With --piggyback a data frame that leaves while acknowledgements wait carries one of them
(frame 129) instead of waiting for an acknowledgement frame.

The first line printed is "PORT <n>" (the UDP port on 127.0.0.1). At exit the peer prints
"STATS ..." lines for the test to read.
"""
import argparse
import hashlib
import select
import socket
import signal
import struct
import sys
import time

RETRY_SECONDS = 0.2


class Link:
    def __init__(self, sock):
        self.sock = sock
        self.peer = None
        self.set_params((509, 24, 8, 24, 4, 384))
        self.stored_bad = 0
        self.piggyback = False
        self.piggybacked = 0

    def set_params(self, params):
        self.payload, self.stop_in_flight, _, self.stop_span, _, self.ring = params
        self.modulus = max(1, 0x7FFF // self.ring) * self.ring
        self.next_send = 0
        self.unacked = {}          # sequence -> [packet, last send time]
        self.expected = 0          # next in-order sequence to deliver
        self.received = {}         # sequence -> payload, held until in order
        self.pending_acks = []
        self.outgoing = bytearray()

    def send(self, data):
        if self.peer is not None:
            self.sock.sendto(data, self.peer)

    def on_datagram(self, data, delivered):
        op = data[0]
        if op == 6:
            self.send(b"\x07")
        elif op == 22 and len(data) >= 25:
            self.set_params(struct.unpack("<6i", data[1:25]))
            self.send(b"\x17")
        elif op in (128, 129):
            body = data[1:-2] if op == 129 else data[1:]
            if op == 129:
                self.unacked.pop(struct.unpack("<H", data[-2:])[0], None)
            seq = struct.unpack("<H", body[:2])[0]
            payload = bytes(body[2:])
            if len(payload) > self.payload:
                self.stored_bad += 1
                return
            ahead = (seq - self.expected) % self.modulus
            if ahead < self.ring - 1:
                self.received.setdefault(seq, payload)
            self.pending_acks.append(seq)
            while self.expected in self.received:
                delivered(self.received.pop(self.expected))
                self.expected = (self.expected + 1) % self.modulus
        elif op == 130:
            for i in range(1, len(data) - 1, 2):
                self.unacked.pop(struct.unpack("<H", data[i:i + 2])[0], None)
        elif op == 8:
            return "bye"
        return None

    def flush_acks(self):
        while self.pending_acks:
            batch, self.pending_acks = self.pending_acks[:8], self.pending_acks[8:]
            self.send(bytes([130]) + b"".join(struct.pack("<H", s) for s in batch))

    def pump_send(self, now):
        limit = min(self.stop_in_flight, self.stop_span)
        while self.outgoing and len(self.unacked) < limit:
            chunk = bytes(self.outgoing[:self.payload])
            del self.outgoing[:self.payload]
            if self.piggyback and self.pending_acks:
                ack = self.pending_acks.pop(0)
                packet = bytes([129]) + struct.pack("<H", self.next_send) + chunk + struct.pack("<H", ack)
                self.piggybacked += 1
            else:
                packet = bytes([128]) + struct.pack("<H", self.next_send) + chunk
            self.unacked[self.next_send] = [packet, now]
            self.send(packet)
            self.next_send = (self.next_send + 1) % self.modulus
        for entry in self.unacked.values():
            if now - entry[1] > RETRY_SECONDS:
                entry[1] = now
                self.send(entry[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("echo", "sink"), default="echo")
    parser.add_argument("--piggyback", action="store_true")
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    link = Link(sock)
    link.piggyback = args.piggyback
    print("PORT %d" % sock.getsockname()[1], flush=True)

    digest = hashlib.md5()
    counts = {"bytes": 0}

    def delivered(payload):
        counts["bytes"] += len(payload)
        if args.mode == "echo":
            link.outgoing += payload
        else:
            digest.update(payload)

    # A lossy relay can drop the closing datagram: SIGTERM ends the run the same way.
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    while not stopping:
        ready, _, _ = select.select([sock], [], [], 0.01)
        if ready:
            data, source = sock.recvfrom(65536)
            if link.peer is None:
                link.peer = source
            if source != link.peer or not data:
                continue
            if link.on_datagram(data, delivered) == "bye":
                break
        else:
            link.flush_acks()
        if len(link.pending_acks) >= 8:
            link.flush_acks()
        link.pump_send(time.monotonic())

    link.flush_acks()
    print("STATS bytes=%d bad=%d piggybacked=%d" % (counts["bytes"], link.stored_bad, link.piggybacked),
          flush=True)
    if args.mode == "sink":
        print("MD5 %s %d" % (digest.hexdigest(), counts["bytes"]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
