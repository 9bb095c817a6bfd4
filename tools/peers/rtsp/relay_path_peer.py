#!/usr/bin/python3
"""The far end of a relay path on loopback: stands for another panel's media server that
sends RTP to a receiving session over UDP, written from the 16-byte control packets:

  startup / hello    16 zero bytes
  keep-alive report  byte 0 0xFF; bytes 1-4 bit rate (kbit/s), 5-8 last sequence number,
                     9-12 loss per thousand, all little-endian; bytes 13-15 zero

A datagram that starts with opcode 24 and is 16 bytes plus the address image longer is a
relayed one: the peer unwraps it (printing "WRAP <ip>:<port>" of the image) and reads the
packet inside.

On the first startup packet it answers hello, then sends the RTP packets of --batch1
(comma-separated sequence numbers; "short" sends an 8-byte datagram); on the first
keep-alive report it sends --batch2. With --pcmu N it sends instead, after the hello, N PCMU
packets (payload type 0) of a 1000 Hz tone, 160 samples each, one every 20 ms (mu-law by
Python's own formula, G.711). Every packet it reads is printed: "STARTUP",
"REPORT rate=R seq=S loss=L tail=HEX", or "OTHER len=N".
With --peer-path FILE (the receiving side's 32-byte path record in hex, as the controller
hands it over; read when the first answer is due, so a test may write it once it knows it)
the peer sends as a side with no relay of its own does: to a path whose halves differ (it
names a relay) as opcode 24 with the second half, to the first half; otherwise straight to
the first half. Without the file yet, a startup packet is not answered ("NOPATH"): the
receiving side repeats it.
Prints its UDP port as the first line.
"""
import argparse
import math
import os
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_output import out  # noqa: E402  the tone thread and the main loop both log


def rtp(sequence):
    return struct.pack(">BBHII", 0x80, 101, sequence & 0xFFFF, sequence * 960, 0x55667788) + b"\x11" * 88


def mulaw(sample):
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(sample), 32635) + 0x84
    exponent = 7
    mask = 0x4000
    while not magnitude & mask and exponent > 0:
        mask >>= 1
        exponent -= 1
    return ~(sign | exponent << 4 | (magnitude >> (exponent + 3)) & 0x0F) & 0xFF


class Sender:
    """Where the answers go: back to the datagram's source, or along the peer path."""

    def __init__(self, sock, path_file):
        self.sock = sock
        self.path_file = path_file
        self.path = None

    def ready(self):
        if not self.path_file:
            return True
        if self.path is None and os.path.exists(self.path_file):
            with open(self.path_file, "r", encoding="ascii") as handle:
                record = bytes.fromhex(handle.read().strip())
            if len(record) == 32 and struct.unpack("<H", record[0:2])[0] == 2:
                self.path = record
        return self.path is not None

    def sendto(self, payload, address):
        if not self.path_file:
            self.sock.sendto(payload, address)
            return
        first, second = self.path[:16], self.path[16:]
        target = (socket.inet_ntoa(first[4:8]), struct.unpack(">H", first[2:4])[0])
        if first != second:
            payload = bytes([24]) + second + payload
        self.sock.sendto(payload, target)


def send_tone(sock, address, count):
    for n in range(count):
        payload = bytes(mulaw(int(12000 * math.sin(2 * math.pi * 1000 * (n * 160 + i) / 8000.0)))
                        for i in range(160))
        sock.sendto(struct.pack(">BBHII", 0x80, 0, n & 0xFFFF, n * 160, 0x55667788) + payload, address)
        time.sleep(0.02)
    out("TONE %d" % count)


def send_batch(sock, address, batch):
    for item in [s for s in batch.split(",") if s]:
        if item == "short":
            sock.sendto(b"\x80\x65\x00\x01\x00\x00\x00\x00", address)
        else:
            sock.sendto(rtp(int(item)), address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch1", default="1,2,5,6,short,65535,0,1")
    parser.add_argument("--batch2", default="2,4")
    parser.add_argument("--pcmu", type=int, default=0)
    parser.add_argument("--peer-path")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    sock = Sender(udp, args.peer_path)
    out(str(udp.getsockname()[1]))
    hello_sent = False
    reports = 0
    while True:
        data, address = udp.recvfrom(65536)
        if len(data) == 33 and data[0] == 24:
            family, port = struct.unpack("<H", data[1:3])[0], struct.unpack(">H", data[3:5])[0]
            out("WRAP %s:%d family=%d" % (socket.inet_ntoa(data[5:9]), port, family))
            data = data[17:]
        if data == b"\0" * 16:
            out("STARTUP")
            if not sock.ready():
                out("NOPATH")
            elif not hello_sent:
                hello_sent = True
                sock.sendto(b"\0" * 16, address)
                if args.pcmu:
                    threading.Thread(target=send_tone, args=(sock, address, args.pcmu), daemon=True).start()
                else:
                    send_batch(sock, address, args.batch1)
        elif len(data) == 16 and data[0] == 0xFF:
            rate, sequence, loss = struct.unpack("<III", data[1:13])
            out("REPORT rate=%d seq=%d loss=%d tail=%s" % (rate, sequence, loss, data[13:16].hex()))
            reports += 1
            if reports == 1 and not args.pcmu:
                send_batch(sock, address, args.batch2)
        else:
            out("OTHER len=%d" % len(data))


if __name__ == "__main__":
    main()
