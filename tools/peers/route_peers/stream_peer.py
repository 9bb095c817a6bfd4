#!/usr/bin/python3
"""The far end of a relayed stream on loopback: accepts one TCP connection at a time,
reads the client's packets and plays a script of its own.

Packets: u16 sink id, u16 code, i32 body length, body (little-endian).
Script items (comma separated, run after the open message 10003 arrived):
  ready             send 20245 with an empty body
  ka:V              send keep-alive 21224 carrying V
  data:TEXT         send data 20125 with TEXT as payload
  big:N             send data 20125 with N bytes of payload (byte i = i & 0xFF)
  garbage:N         send N bytes 0xEE
  neg               send a header with body length -8
  bodylen:L:N       send a 20125 whose payload length field says L in a body of N+4 bytes
  msg:CODE          send an empty packet with that code
  send:CODE:HEX     send a packet with that code and the body given in hex
  expect:CODE       wait until a packet with that code arrives
  sleep:MS          pause
  rtp:PATH:MS       replay an RTP capture (RFC 4571 framing: u16 big-endian length, then
                    the packet, as GStreamer's rtpstreampay writes it) as data packets, one
                    RTP packet each, pausing MS after each packet with the marker bit
  close             close the connection
  dump:PATH:MS      send the whole packets of a dump file (as the controller's encoders
                    write them: header and body back to back), pausing MS after each
The peer logs every packet it receives ("RX code=C len=L [value=V]") and "OPEN role=R
id=ID" for the open message. Usage: stream_peer.py [--script ITEMS] [--connections N]
Prints its TCP port as the first line; exits once N connections have ended.
"""
import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peer_output  # noqa: E402  one connection thread each, all logging


def packet(code, body=b""):
    return struct.pack("<HHi", 0, code, len(body)) + body


def data_packet(payload):
    padded = payload + b"\0" * ((4 - len(payload) % 4) % 4)
    return packet(20125, struct.pack("<i", len(payload)) + padded)


class Reader:
    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def next_packet(self):
        while True:
            if len(self.buffer) >= 8:
                _, code, length = struct.unpack("<HHi", self.buffer[:8])
                if length < 0:
                    return None
                if len(self.buffer) >= 8 + length:
                    body = self.buffer[8 : 8 + length]
                    self.buffer = self.buffer[8 + length :]
                    return code, body
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk


def rtp_capture(path):
    with open(path, "rb") as handle:
        data = handle.read()
    at = 0
    while at + 2 <= len(data):
        length = struct.unpack(">H", data[at:at + 2])[0]
        yield data[at + 2:at + 2 + length]
        at += 2 + length


def dump_packets(path):
    """The packets of a dump file, each with its header."""
    with open(path, "rb") as f:
        data = f.read()
    out = []
    while len(data) >= 8:
        length = struct.unpack_from("<i", data, 4)[0]
        if length < 0 or len(data) < 8 + length:
            break
        out.append(data[: 8 + length])
        data = data[8 + length :]
    return out


def log_packet(code, body):
    if code == 10003 and len(body) >= 72:
        role = struct.unpack("<i", body[:4])[0]
        peer_output.out("OPEN role=%d id=%s" % (role, body[8:72].rstrip(b"\0").decode("latin-1")))
    elif code in (21224,) and len(body) >= 4:
        peer_output.out("RX code=%d len=%d value=%d" % (code, len(body), struct.unpack("<i", body[:4])[0]))
    elif code == 20125 and len(body) >= 4:
        peer_output.out("RX code=%d len=%d payload=%d" % (code, len(body), struct.unpack("<i", body[:4])[0]))
    else:
        peer_output.out("RX code=%d len=%d" % (code, len(body)))


def serve(conn, script):
    reader = Reader(conn)
    first = reader.next_packet()
    if first is None:
        return
    log_packet(*first)
    for item in [s for s in script.split(",") if s]:
        kind, _, rest = item.partition(":")
        if kind == "ready":
            conn.sendall(packet(20245))
        elif kind == "ka":
            conn.sendall(packet(21224, struct.pack("<i", int(rest))))
        elif kind == "data":
            conn.sendall(data_packet(rest.encode("latin-1")))
        elif kind == "big":
            n = int(rest)
            conn.sendall(data_packet(bytes(i & 0xFF for i in range(n))))
        elif kind == "garbage":
            conn.sendall(b"\xee" * int(rest))
        elif kind == "neg":
            conn.sendall(struct.pack("<HHi", 0, 20125, -8))
        elif kind == "bodylen":
            announced, size = (int(x) for x in rest.split(":"))
            conn.sendall(packet(20125, struct.pack("<i", announced) + b"\x11" * size))
        elif kind == "msg":
            conn.sendall(packet(int(rest)))
        elif kind == "send":
            code, _, body = rest.partition(":")
            conn.sendall(packet(int(code), bytes.fromhex(body)))
        elif kind == "expect":
            while True:
                got = reader.next_packet()
                if got is None:
                    peer_output.out("EOF")
                    return
                log_packet(*got)
                if got[0] == int(rest):
                    break
        elif kind == "sleep":
            time.sleep(int(rest) / 1000.0)
        elif kind == "rtp":
            path, _, pause = rest.rpartition(":")
            for rtp in rtp_capture(path):
                conn.sendall(data_packet(rtp))
                if len(rtp) > 1 and rtp[1] & 0x80:
                    time.sleep(int(pause) / 1000.0)
        elif kind == "dump":
            path, _, pause = rest.rpartition(":")
            for whole in dump_packets(path):
                conn.sendall(whole)
                time.sleep(int(pause) / 1000.0)
        elif kind == "close":
            conn.close()
            return
    while True:
        got = reader.next_packet()
        if got is None:
            peer_output.out("EOF")
            return
        log_packet(*got)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", default="")
    parser.add_argument("--connections", type=int, default=1000)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    peer_output.out(server.getsockname()[1])
    def run(conn):
        try:
            serve(conn, args.script)
        except OSError:
            peer_output.out("EOF")
        finally:
            conn.close()

    workers = []
    for _ in range(args.connections):
        conn, _ = server.accept()
        worker = threading.Thread(target=run, args=(conn,), daemon=True)
        worker.start()
        workers.append(worker)
    for worker in workers:
        worker.join()


if __name__ == "__main__":
    main()
