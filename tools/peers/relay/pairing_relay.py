#!/usr/bin/python3
"""Loopback relay that answers FIND requests and pairs TURN streams, for tests of the
client's connect roads. Written from the protocol's packet tables, independently of the
client code.

  UDP port P:      FIND (opcode 2, or 12 "relayed") with the 64-character system id,
                   answered as scripted per opcode.
  TCP port P + 2:  '$' frames; payload 12 + system id is the version 2 TURN request.
  TCP grant port:  a TURN stream: the client sends the 4 session id bytes it was granted,
                   then the stream is spliced to the controller (--controller-port) or
                   echoed back.

Answers (--find2, --find12, --v2):
  direct:IP:PORT   14 + address image (the controller for a direct connect)
  hello:IP:PORT    3 + address image (the controller's mapped address for a hole punch)
  grant            13 + session id + this relay's grant port
  grant-port:N     13 + session id + port N
  short-grant      13 + 2 bytes only
  notreg           4
  garbage          one byte 99
  silent           no answer
--stranger ACTION sends that answer first from another socket of this host.
Every other request (list version and entries, pings, registered and active queries) is
answered as the list relay (relay.py) answers it, with its --v1-list, --v2-list,
--registered and --active options, so that one peer serves a whole road: route finding,
then the connect.
--reply-from-other sends every UDP answer from another socket.

Prints the UDP port P on its first line, then (unless --quiet) one line per event:
  "find <opcode hex> <id>", "v2 <opcode hex> <id> len=<payload bytes> end=<byte 64 hex>", "turn <sid hex> ok|bad".
Binds to the given loopback address only.
"""
import argparse
import os
import select
import signal
import socket
import struct
import sys
import threading

from relay import Relay, addr_image, bind_pair  # the list relay's answers, image and ports
from peer_output import out  # the stream threads log too
from socket_splice import splice  # on the path the relay's import put it


QUIET = False


def say(text):
    if not QUIET:
        out(text)


class PairingRelay:
    def __init__(self, args):
        self.args = args
        self.lists = Relay(args)
        self.granted = set()
        self.lock = threading.Lock()
        self.grant_listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.grant_listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.grant_listener.bind((args.host, 0))
        self.grant_listener.listen(8)
        self.grant_port = self.grant_listener.getsockname()[1]

    def answer(self, action):
        if action == "silent":
            return None
        if action == "notreg":
            return bytes([4])
        if action == "garbage":
            return bytes([99])
        if action == "short-grant":
            return bytes([13, 1, 2])
        if action == "grant" or action.startswith("grant-port:"):
            sid = os.urandom(4)
            with self.lock:
                self.granted.add(sid)
            port = self.grant_port if action == "grant" else int(action.split(":")[1])
            return bytes([13]) + sid + struct.pack("<H", port)
        kind, ip, port = action.split(":")
        opcode = {"direct": 14, "hello": 3}[kind]
        return bytes([opcode]) + addr_image(ip, int(port))

    def serve_turn(self, stream):
        sid = b""
        while len(sid) < 4:
            data = stream.recv(4 - len(sid))
            if not data:
                stream.close()
                return
            sid += data
        with self.lock:
            known = sid in self.granted
        say("turn %s %s" % (sid.hex(), "ok" if known else "bad"))
        if not known:
            stream.close()
            return
        if self.args.controller_port:
            controller = socket.create_connection(("127.0.0.1", self.args.controller_port))
            threading.Thread(target=splice, args=(controller, stream), daemon=True).start()
            splice(stream, controller)
        else:
            splice(stream, stream)

    def serve_v2(self, stream):
        buffered = b""
        while True:
            data = stream.recv(4096)
            if not data:
                stream.close()
                return
            buffered += data
            while len(buffered) >= 4 and buffered[0] == 0x24:
                length = struct.unpack("<H", buffered[2:4])[0]
                if len(buffered) < 4 + length:
                    break
                payload, buffered = buffered[4:4 + length], buffered[4 + length:]
                say("v2 %s %s len=%d end=%s" % (payload[:1].hex(),
                                                payload[1:65].split(b"\0")[0].decode("latin-1"),
                                                len(payload), payload[64:65].hex()))
                if payload[:1] == bytes([12]):
                    reply = self.answer(self.args.v2)
                else:
                    reply = self.lists.tcp_reply(payload)
                if reply is not None:
                    stream.sendall(b"$\0" + struct.pack("<H", len(reply)) + reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--find2", default="silent")
    parser.add_argument("--find12", default="silent")
    parser.add_argument("--v2", default="silent")
    parser.add_argument("--stranger")
    parser.add_argument("--reply-from-other", action="store_true")
    parser.add_argument("--controller-port", type=int, default=0)
    parser.add_argument("--quiet", action="store_true", help="print only the port line")
    # The list relay's options (see relay.py).
    parser.add_argument("--v1-list")
    parser.add_argument("--v2-list")
    parser.add_argument("--registered", action="append", default=[])
    parser.add_argument("--active", action="append", default=[])
    parser.add_argument("--checksum", type=int)
    parser.add_argument("--load", type=int, default=7)
    parser.add_argument("--mapped-port", type=int, default=0)
    parser.add_argument("--fail-entry", type=int, default=-1)
    parser.add_argument("--short-replies", action="store_true")
    args = parser.parse_args()
    global QUIET
    if not args.host.startswith("127."):
        raise SystemExit("loopback addresses only")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    relay = PairingRelay(args)
    udp, tcp, port = bind_pair(args.host)
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind((args.host, 0))
    out(port)
    QUIET = args.quiet
    while True:
        readable, _, _ = select.select([udp, tcp, relay.grant_listener], [], [], 1.0)
        for ready in readable:
            if ready is udp:
                data, source = udp.recvfrom(4096)
                if not data:
                    continue
                say("find %s %s" % (data[:1].hex(), data[1:65].split(b"\0")[0].decode("latin-1")))
                action = {2: args.find2, 12: args.find12}.get(data[0])
                if action is None:
                    reply = relay.lists.udp_reply(data, source)
                    if reply is not None:
                        udp.sendto(reply, source)
                    continue
                if args.stranger:
                    other.sendto(relay.answer(args.stranger), source)
                reply = relay.answer(action)
                if reply is not None:
                    (other if args.reply_from_other else udp).sendto(reply, source)
            elif ready is tcp:
                stream, _ = tcp.accept()
                threading.Thread(target=relay.serve_v2, args=(stream,), daemon=True).start()
            else:
                stream, _ = relay.grant_listener.accept()
                threading.Thread(target=relay.serve_turn, args=(stream,), daemon=True).start()


if __name__ == "__main__":
    main()
