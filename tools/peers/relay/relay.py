#!/usr/bin/python3
"""Loopback relay server of the Karv relay protocol, for tests of the client.

Written from the protocol's packet tables, independently of the client code. It answers
what the client reads during NAT discovery and list maintenance:

  UDP port P:      10 mapped address, 17 list version/entries (v1 list), 46 ping,
                   '0' list request (v2 list), 24 relay wrap: the payload behind the
                   destination's address image goes on to that (loopback) destination from
                   port P, as one datagram ("fwd ADDRESS:PORT LENGTH" unless --quiet)
  TCP port P + 2:  '$' frames carrying 46 ping and '0' list request

Usage: relay.py --host 127.0.0.2 [--v1-list FILE] [--v2-list FILE] [--mapped-port N]
                [--checksum N] [--load N] [--fail-entry I] [--reply-from-other]
                [--short-replies] [--silent] [--quiet] [--escaped-lists]
                [--registered ID=STATE ...]  (149 is answered 150 with STATE, else 151)
                [--active ID=INDEX ...]      ('4' is answered '5' with INDEX for ID)
                [--tunnel 44|4|16|junk|none] how a session request (43) is answered
43, the session request of the configurator's tunnel (81 bytes: system id 64, family 2 LE,
target port BE, target address, 8 zeros): 44 + 4 id bytes + the session TCP port (LE); that
port takes the 4 id bytes first and then splices the connection to the requested target.
4 and 16 refuse, junk answers a byte 99 to every request, none stays silent.
--escaped-lists: list fields may hold backslash escapes (\\x2c, \\n) so that a served name or
host can carry a comma or a line break.
Prints the UDP port P on its first line. Binds to the given loopback address only.
       relay.py --encode JSON  prints a server table or route record image as hex (see encode).
"""
import argparse
import codecs
import os
import random
import select
import signal
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_output import out  # noqa: E402  the session threads and the main loop both log
from socket_splice import splice  # noqa: E402


def read_list(path, with_label, escaped=False):
    entries = []
    if not path or not os.path.exists(path):
        return entries
    with open(path, "r", encoding="latin-1") as handle:
        for line in handle:
            parts = line.rstrip("\r\n").split(",")
            if len(parts) < 3:
                continue
            if escaped:
                parts = [codecs.decode(p.encode("latin-1"), "unicode_escape") for p in parts]
            label = parts[3] if with_label and len(parts) > 3 else ""
            entries.append((parts[0], parts[1], int(parts[2]), label))
    return entries


def field(text, size):
    data = text.encode("latin-1")[:size]
    return data + b"\0" * (size - len(data))


def list_checksum(entries):
    # A server record: host 128, i32 port, name 64, 136 bytes of resolved address
    # (zero in a fresh list), label 32.
    total = 0
    for name, host, port, label in entries:
        record = field(host, 128) + struct.pack("<i", port) + field(name, 64) + b"\0" * 136 + field(label, 32)
        total += sum(record)
    return total & 0xFFFFFFFF


def addr_image(address, port):
    return struct.pack("<H", 2) + struct.pack(">H", port) + socket.inet_aton(address) + b"\0" * 8


def address_record(address=None, port=0):
    """136 bytes: a socket-address image in 128 bytes, i32 length, i32 family."""
    if address is None:
        return b"\0" * 136
    return addr_image(address, port).ljust(128, b"\0") + struct.pack("<ii", 16, 2)


def server_record(name, host, port, resolved=None, label="", latency=0, load=0):
    """The 372-byte server record image: host 128, i32 port, name 64, resolved address
    record 136, label 32, i32 latency, i32 load."""
    resolved_image = address_record(*resolved) if resolved else address_record()
    return (field(host, 128) + struct.pack("<i", port) + field(name, 64) + resolved_image +
            field(label, 32) + struct.pack("<ii", latency, load))


def route_record(kind, network_state, result, server):
    """A route: i32 kind (1 relay v1, 2 relay v2), i32 network state, i32 result, then the
    server record image."""
    return struct.pack("<iii", kind, network_state, result) + server


def server_table(active, servers):
    """The controller's relay server table (message 20300): i32 count, i32 active, 16
    address records (2184 bytes); `servers` is a list of (address, port)."""
    slots = [address_record(a, p) for a, p in servers[:16]]
    slots += [address_record()] * (16 - len(slots))
    return struct.pack("<ii", len(servers), active) + b"".join(slots)


def encode(description):
    """Hex of a record described in JSON: {"table": [active, [[address, port], ...]]} or
    {"route": [kind, state, result, {"name":..., "host":..., "port":..., ...}]}."""
    if "table" in description:
        active, servers = description["table"]
        return server_table(active, [tuple(s) for s in servers]).hex()
    kind, state, result, server = description["route"]
    if "resolved" in server:
        server = dict(server, resolved=tuple(server["resolved"]))
    return route_record(kind, state, result, server_record(**server)).hex()


def pstring(text):
    data = text.encode("latin-1")
    return bytes([len(data) & 0xFF]) + data


class Relay:
    def __init__(self, args):
        self.args = args

    # The lists are read at every request, so a test can write them after it learnt the
    # ports of its relays.
    @property
    def v1(self):
        return read_list(self.args.v1_list, False, getattr(self.args, "escaped_lists", False))

    @property
    def v2(self):
        return read_list(self.args.v2_list, True, getattr(self.args, "escaped_lists", False))

    @property
    def v1_sum(self):
        return self.args.checksum if self.args.checksum is not None else list_checksum(self.v1)

    @property
    def v2_sum(self):
        return self.args.checksum if self.args.checksum is not None else list_checksum(self.v2)

    def ping_reply(self):
        return bytes([46]) + b"\0" * 4 + struct.pack("<II", self.v2_sum, self.args.load) + b"\0" * 12

    def v2_list_reply(self):
        reply = b"1" + struct.pack("<II", self.v2_sum, len(self.v2))
        for name, host, port, label in self.v2[:255]:
            reply += pstring(name) + pstring(host) + pstring(label) + struct.pack("<H", port)
        return reply

    def udp_reply(self, data, source):
        opcode = data[0]
        if opcode == 10 and len(data) >= 5:
            port = self.args.mapped_port if self.args.mapped_port else source[1]
            reply = bytes([11]) + addr_image(source[0], port) + struct.pack("<I", self.v1_sum)
            return reply[:12] if self.args.short_replies else reply
        if opcode == 17 and len(data) >= 4:
            if data[1] == 0:
                return bytes([18]) + struct.pack("<II", self.v1_sum, len(self.v1))
            index = data[1] - 1
            if index == self.args.fail_entry or index >= len(self.v1):
                return None
            name, host, port, _ = self.v1[index]
            return bytes([18]) + field(name, 64) + field(host, 128) + struct.pack("<H", port)
        if opcode == 149 and len(data) >= 65:
            system_id = data[1:65].rstrip(b"\0").decode("latin-1")
            states = dict(pair.split("=", 1) for pair in self.args.registered)
            if system_id not in states:
                return bytes([151]) + data[1:65]
            # opcode, controller address image, i32 state, i32 value: 25 bytes
            return (bytes([150]) + addr_image(source[0], source[1]) +
                    struct.pack("<ii", int(states[system_id]), 0))
        if opcode == 46:
            return self.ping_reply()
        if opcode == ord("0"):
            return self.v2_list_reply()
        return None

    def tcp_reply(self, payload):
        if payload[:1] == bytes([46]):
            return self.ping_reply()
        if payload[:1] == b"0":
            return self.v2_list_reply()
        if payload[:1] == b"4" and len(payload) >= 2:
            active = dict(pair.split("=", 1) for pair in self.args.active)
            names, at = [], 2
            for _ in range(payload[1]):
                if at >= len(payload):
                    break
                size = payload[at]
                names.append(payload[at + 1:at + 1 + size].decode("latin-1"))
                at += 1 + size
            reply = b"5" + bytes([len(names)])
            for name in names:
                reply += (b"\1" + struct.pack("<i", int(active[name]))) if name in active else b"\0"
            return reply
        return None


class TunnelSessions:
    """The relay's side of the configurator's tunnel: session ids handed out by 44, and the
    TCP port where a connection names its id and is spliced to the target."""

    def __init__(self, host):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.pending = {}
        self.lock = threading.Lock()
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def reply(self, mode, data):
        if mode == "none":
            return None
        if mode == "junk":
            return bytes([99]) + b"junk"
        if mode in ("4", "16"):
            return bytes([int(mode)])
        if len(data) != 81:
            return None
        port = struct.unpack(">H", data[67:69])[0]
        address = socket.inet_ntoa(data[69:73])
        if not address.startswith("127."):
            return bytes([4])
        session_id = os.urandom(4)
        with self.lock:
            self.pending[session_id] = (address, port)
        out("tunnel", data[1:65].rstrip(b"\0").decode("latin-1"), address, port)
        return bytes([44]) + session_id + struct.pack("<H", self.port)

    def accept_loop(self):
        while True:
            connection, _ = self.listener.accept()
            threading.Thread(target=self.session, args=(connection,), daemon=True).start()

    def session(self, connection):
        connection.settimeout(5)
        session_id = b""
        try:
            while len(session_id) < 4:
                more = connection.recv(4 - len(session_id))
                if not more:
                    break
                session_id += more
        except OSError:
            pass
        with self.lock:
            target = self.pending.pop(session_id, None)
        if target is None:
            connection.close()
            return
        try:
            upstream = socket.create_connection(target, timeout=5)
        except OSError:
            connection.close()
            return
        connection.settimeout(None)
        upstream.settimeout(None)
        threading.Thread(target=splice, args=(connection, upstream), daemon=True).start()
        splice(upstream, connection)


def forward(udp, data, quiet):
    """Opcode 24: byte 0, the destination's 16-byte address image, then the payload."""
    if len(data) < 18 or struct.unpack("<H", data[1:3])[0] != 2:
        if not quiet:
            out("fwd refused", len(data))
        return
    port = struct.unpack(">H", data[3:5])[0]
    address = socket.inet_ntoa(data[5:9])
    # A test relay sends nowhere but the loopback network.
    if not address.startswith("127.") or port == 0:
        if not quiet:
            out("fwd refused", address, port)
        return
    try:
        udp.sendto(data[17:], (address, port))
    except OSError as error:
        if not quiet:
            out("fwd failed", address, port, error)
        return
    if not quiet:
        out("fwd %s:%d %d" % (address, port, len(data) - 17))


def bind_pair(host):
    for _ in range(200):
        port = random.randint(20000, 60000)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            udp.bind((host, port))
            tcp.bind((host, port + 2))
            tcp.listen(8)
            return udp, tcp, port
        except OSError:
            udp.close()
            tcp.close()
    raise SystemExit("no free port pair")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--v1-list")
    parser.add_argument("--v2-list")
    parser.add_argument("--mapped-port", type=int, default=0)
    parser.add_argument("--checksum", type=int)
    parser.add_argument("--load", type=int, default=7)
    parser.add_argument("--fail-entry", type=int, default=-1)
    parser.add_argument("--reply-from-other", action="store_true")
    parser.add_argument("--short-replies", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--quiet", action="store_true", help="do not print a line per packet")
    parser.add_argument("--escaped-lists", action="store_true")
    parser.add_argument("--registered", action="append", default=[])
    parser.add_argument("--active", action="append", default=[])
    parser.add_argument("--tunnel", default="44", choices=["44", "4", "16", "junk", "none"])
    parser.add_argument("--encode", help="print the hex of a JSON-described record and exit")
    args = parser.parse_args()
    if args.encode:
        import json
        print(encode(json.loads(args.encode)))
        return 0
    if not args.host.startswith("127."):
        raise SystemExit("loopback addresses only")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    relay = Relay(args)
    udp, tcp, port = bind_pair(args.host)
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind((args.host, 0))
    tunnel = TunnelSessions(args.host)
    out(port)
    streams = {}
    while True:
        readable, _, _ = select.select([udp, tcp] + list(streams), [], [], 1.0)
        for ready in readable:
            if ready is udp:
                try:
                    data, source = udp.recvfrom(4096)
                except OSError:
                    # A forwarded datagram's destination may answer with an ICMP error.
                    continue
                if not args.quiet:
                    out("udp", data[:1].hex(), len(data))
                if data[:1] == bytes([24]) and not args.silent:
                    forward(udp, data, args.quiet)
                    reply = None
                elif data[:1] == bytes([43]) and not args.silent:
                    reply = tunnel.reply(args.tunnel, data)
                else:
                    reply = None if args.silent or not data else relay.udp_reply(data, source)
                if reply is not None:
                    (other if args.reply_from_other else udp).sendto(reply, source)
            elif ready is tcp:
                connection, _ = tcp.accept()
                streams[connection] = b""
            else:
                data = ready.recv(4096)
                if not data:
                    del streams[ready]
                    ready.close()
                    continue
                buffered = streams[ready] + data
                while len(buffered) >= 4 and buffered[0] == 0x24:
                    length = struct.unpack("<H", buffered[2:4])[0]
                    if len(buffered) < 4 + length:
                        break
                    payload, buffered = buffered[4:4 + length], buffered[4 + length:]
                    if not args.quiet:
                        out("tcp", payload[:1].hex(), len(payload))
                    reply = None if args.silent else relay.tcp_reply(payload)
                    if reply is not None:
                        ready.sendall(b"$\0" + struct.pack("<H", len(reply)) + reply)
                streams[ready] = buffered


if __name__ == "__main__":
    main()
