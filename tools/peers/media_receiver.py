#!/usr/bin/python3
"""A receiver of the panel media server on loopback, written from its packet table and the
return-path packets:

  media packet       RTP version 2 (0x80), payload type 101 Opus, 6 raw PCM (16-bit
                     little-endian samples) or 110 VP8 fragments; sequence, timestamp and
                     SSRC big-endian; SSRC 0xFFFF0000
  hello              16 zero bytes (both directions)
  keep-alive report  byte 0 0xFF; bytes 1-4 received kbit/s, 5-8 last received sequence
                     number, 9-12 loss per thousand, all little-endian; 13-15 zero
  relay wrap         opcode 24, the 16-byte address image of the receiver (u16 family LE,
                     port BE, IPv4 address), then the packet: what a relay unwraps

Prints its UDP port first, then one line per datagram:
  "HELLO", "RTP pt=P seq=S ts=T ssrc=X tos=B len=N payload=HEX", "WRAP ip:port",
  "OTHER len=N", and "REPORT seq=S" for each report it sends.

--answer answers every hello with a hello (the receiving side's startup); --report
"N:RATE:LAG:LOSS" (repeatable) sends, after the N-th media packet, a report whose sequence
field is the last received sequence number + 1 - LAG; --exit-after N ends after N media
packets.
"""
import argparse
import signal
import socket
import struct
import sys


def out(text):
    print(text, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", action="store_true")
    parser.add_argument("--report", action="append", default=[])
    parser.add_argument("--exit-after", type=int, default=0)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    reports = {}
    for item in args.report:
        count, rate, lag, loss = (int(v) for v in item.split(":"))
        reports[count] = (rate, lag, loss)

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_RECVTOS, 1)
    sock.bind(("127.0.0.1", 0))
    out(str(sock.getsockname()[1]))
    media = 0
    while True:
        data, ancillary, _, address = sock.recvmsg(65536, socket.CMSG_SPACE(4))
        tos = -1
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == socket.IP_TOS and value:
                tos = value[0]
        if len(data) >= 17 and data[0] == 24:
            port = struct.unpack(">H", data[3:5])[0]
            out("WRAP %s:%d" % (socket.inet_ntoa(data[5:9]), port))
            data = data[17:]
        if data == b"\0" * 16:
            out("HELLO")
            if args.answer:
                sock.sendto(b"\0" * 16, address)
            continue
        if len(data) < 12 or data[0] != 0x80:
            out("OTHER len=%d" % len(data))
            continue
        pt = data[1] & 0x7F
        seq, ts, ssrc = struct.unpack(">HII", data[2:12])
        out("RTP pt=%d seq=%d ts=%d ssrc=%08X tos=%d len=%d payload=%s"
            % (pt, seq, ts, ssrc, tos, len(data), data[12:].hex()))
        media += 1
        if media in reports:
            rate, lag, loss = reports[media]
            reported = (seq + 1 - lag) & 0xFFFFFFFF
            report = b"\xff" + struct.pack("<III", rate, reported, loss) + b"\0\0\0"
            sock.sendto(report, address)
            out("REPORT seq=%d" % reported)
        if args.exit_after and media >= args.exit_after:
            return


if __name__ == "__main__":
    main()
