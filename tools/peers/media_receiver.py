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

VP8 fragments (payload type 110), read with --ivf PREFIX, follow the fragment table that
comes after the RTP header:
  12  u16 LE frame number (the same in all fragments of a frame)
  14  u16 LE fragment length n, 1 <= n <= 1288 (the datagram is 24 + n <= 1312 bytes)
  16  u32 LE offset of the fragment in the compressed frame
  20  u8 flags: bit 0 last fragment, bit 1 rotation 90, bit 2 180, bit 3 270 (one at most)
  21  3 zero bytes, then the fragment's bytes
The RTP timestamp is the same in all fragments of a frame, and the sequence number grows by
one per datagram sent to this receiver. Each completed frame prints
  "FRAME n=N ts=T rot=R len=L key=K size=WxH"
and is kept for the IVF file PREFIX + "WxH.ivf" of its size (the size read from the last key
frame's VP8 header); a fragment that breaks the table prints "BADFRAG reason" and drops the
frame it belongs to. The files are written when the receiver ends. With --ivf the per-datagram
"RTP" lines of payload type 110 are left out. --keepalive sends a report of rate, sequence and
loss 0 after each completed frame (the sender counts it as a reception); --exit-after-frames N
ends after N completed frames.

--report-every SECONDS sends, from the first media packet on, a report of 1000 kbit/s, the
last received sequence number and loss 0 every SECONDS (as a receiver keeps its sender
informed), printing "PERIODIC seq=S frames=F t=MS from=IP:PORT": the frames completed so
far, the receiver's clock in ms and the sender's address. --report-ahead N adds N to the
reported sequence number: a receiver slowed by a busy machine then reports no lag.

--answer answers every hello with a hello (the receiving side's startup); --report
"N:RATE:LAG:LOSS" (repeatable) sends, after the N-th media packet, a report whose sequence
field is the last received sequence number + 1 - LAG; --exit-after N ends after N media
packets.
"""
import argparse
import signal
import time
import socket
import struct
import sys


def out(text):
    print(text, flush=True)


IVF_HEADER = struct.Struct("<4sHH4sHHIIII")
ROTATIONS = {0: 0, 2: 90, 4: 180, 8: 270}


class VP8Frames:
    """Rebuilds frames from fragments and keeps them per picture size."""

    def __init__(self):
        self.sequence = None
        self.frame = None      # (number, timestamp, rotation bits) of the frame being built
        self.data = bytearray()
        self.size = None
        self.files = {}        # "WxH" -> list of frames

    def fail(self, reason):
        out("BADFRAG " + reason)
        self.frame = None
        self.data = bytearray()

    def add(self, datagram):
        """Answers True when the datagram completed a frame."""
        seq, ts = struct.unpack(">HI", datagram[2:8])
        expected = self.sequence
        self.sequence = seq
        if expected is not None and seq != (expected + 1) & 0xFFFF:
            self.fail("sequence %d after %d" % (seq, expected))
            return False
        if len(datagram) > 1312 or len(datagram) < 25:
            self.fail("datagram of %d bytes" % len(datagram))
            return False
        number, length, offset, flags = struct.unpack("<HHIB", datagram[12:21])
        if datagram[21:24] != b"\0\0\0" or flags & 0xF0 or (flags & 0x0E) not in ROTATIONS:
            self.fail("flags %s" % datagram[20:24].hex())
            return False
        if length != len(datagram) - 24 or length > 1288:
            self.fail("length %d in %d bytes" % (length, len(datagram)))
            return False
        if offset == 0:
            if self.frame is not None:
                self.fail("frame %d cut short" % self.frame[0])
            self.frame = (number, ts, flags & 0x0E)
            self.data = bytearray()
        elif self.frame is None:
            self.fail("offset %d without a start" % offset)
            return False
        elif self.frame != (number, ts, flags & 0x0E) or offset != len(self.data):
            self.fail("fragment of frame %d at %d does not follow frame %d at %d"
                      % (number, offset, self.frame[0], len(self.data)))
            return False
        self.data += datagram[24:]
        if not flags & 1:
            return False
        data = bytes(self.data)
        key = data[0] & 1 == 0
        if key:
            if len(data) < 10 or data[3:6] != b"\x9d\x01\x2a":
                self.fail("key frame %d without a start code" % number)
                return False
            width, height = struct.unpack("<HH", data[6:10])
            self.size = (width & 0x3FFF, height & 0x3FFF)
        if self.size is None:
            self.fail("frame %d before a key frame" % number)
            return False
        name = "%dx%d" % self.size
        self.files.setdefault(name, []).append(data)
        out("FRAME n=%d ts=%d rot=%d len=%d key=%d size=%s"
            % (number, ts, ROTATIONS[flags & 0x0E], len(data), 1 if key else 0, name))
        self.frame = None
        self.data = bytearray()
        return True

    def write(self, prefix):
        for name, frames in self.files.items():
            width, height = (int(v) for v in name.split("x"))
            with open(prefix + name + ".ivf", "wb") as f:
                f.write(IVF_HEADER.pack(b"DKIF", 0, 32, b"VP80", width, height, 30, 1, len(frames), 0))
                for index, data in enumerate(frames):
                    f.write(struct.pack("<IQ", len(data), index))
                    f.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", action="store_true")
    parser.add_argument("--report", action="append", default=[])
    parser.add_argument("--exit-after", type=int, default=0)
    parser.add_argument("--ivf")
    parser.add_argument("--keepalive", action="store_true")
    parser.add_argument("--exit-after-frames", type=int, default=0)
    parser.add_argument("--report-every", type=float, default=0)
    parser.add_argument("--report-ahead", type=int, default=0)
    args = parser.parse_args()
    vp8 = VP8Frames()
    try:
        receive(args, vp8)
    finally:
        if args.ivf:
            vp8.write(args.ivf)


def receive(args, vp8):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    reports = {}
    for item in args.report:
        count, rate, lag, loss = (int(v) for v in item.split(":"))
        reports[count] = (rate, lag, loss)

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_RECVTOS, 1)
    # A key frame of a large picture arrives as a burst of a hundred datagrams.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    sock.bind(("127.0.0.1", 0))
    out(str(sock.getsockname()[1]))
    media = 0
    start = time.monotonic()
    sender = None      # where media comes from, for the periodic reports
    last_seq = 0
    next_report = None
    completed = 0
    while True:
        if args.report_every and sender is not None:
            now = time.monotonic()
            if next_report is None:
                next_report = now + args.report_every
            if now >= next_report:
                next_report += args.report_every
                reported = last_seq + args.report_ahead
                sock.sendto(b"\xff" + struct.pack("<III", 1000, reported, 0) + b"\0\0\0", sender)
                out("PERIODIC seq=%d frames=%d t=%d from=%s:%d"
                    % (reported, completed, int((now - start) * 1000), sender[0], sender[1]))
            sock.settimeout(max(0.001, next_report - time.monotonic()))
        try:
            data, ancillary, _, address = sock.recvmsg(65536, socket.CMSG_SPACE(4))
        except socket.timeout:
            continue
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
        sender = address
        last_seq = seq
        if args.ivf and pt == 110:
            if ssrc != 0xFFFF0000:
                vp8.fail("ssrc %08X" % ssrc)
            elif vp8.add(data):
                completed += 1
                if args.keepalive:
                    sock.sendto(b"\xff" + b"\0" * 15, address)
                if args.exit_after_frames and sum(map(len, vp8.files.values())) >= args.exit_after_frames:
                    return
            continue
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
