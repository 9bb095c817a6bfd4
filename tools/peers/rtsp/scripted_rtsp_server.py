#!/usr/bin/python3
"""A scripted RTSP/1.0 server on loopback (RFC 2326, written from the RFC and the client's
described behaviour; shares nothing with the C++).

It serves one connection at a time and plays one case of its table (--case). Every request
is printed raw ("REQ " + the text with CR and LF written as \\r and \\n), every login check
("AUTH ok" / "AUTH bad"), every RTCP packet received on its RTCP port decoded by offset
("RR ..."), and "EOF" when a connection ends.

Login (--auth basic|digest, --user, --password): OPTIONS passes without login; other
requests without a valid Authorization line get a 401 with the challenge. Digest is checked
with hashlib (RFC 2617 without qop) against the uri the client names.

After PLAY it streams --packets RTP packets (payload type 96, SSRC 0x11223344, sequence
numbers from 1, payload bytes all '$' so a reader that hunts for '$' inside a payload gets
garbage) over UDP to the client's port, or interleaved on the channel the client asked for,
a sender report first (to the client's RTCP port, or on the RTCP channel). --frame-bytes
sets the payload size; --long-every N makes every Nth payload 3000 bytes. In interleaved
mode a request arriving while frames flow is answered between two frames.

--foreign (UDP) sends, before each packet, an RTP packet of SSRC 0xBADBAD00 (sequence
numbers from 40001) from a foreign sender: by turns another port of 127.0.0.1 and the
server's own RTP port on 127.0.0.2; every tenth time also a sender report of that SSRC
from 127.0.0.2 at the server's RTCP port. Cases "cseq_missing" (replies without CSeq),
"cseq_repeated" (before the DESCRIBE reply, the previous reply's CSeq again, with a 404)
and "cseq_ahead" (before it, a reply of the next CSeq) play with the reply order; case
"junk_after_play" (interleaved) sends, after PLAY, 1.5 s of broken replies, stray bytes and
frames of an unused channel between its packets. Case "describe_late" answers DESCRIBE
only after 5.5 s ("LATE DESCRIBE" when it starts waiting); case "refuse" resets every
connection as soon as it is accepted ("REFUSED").

RTP that reaches the server's RTP port (a back-channel) is printed header by header
("BC v= m= pt= seq= ts= ssrc= len=").

Prints its TCP port as the first line. Usage:
  scripted_rtsp_server.py --case NAME [--auth ...] [--packets N] [--rtcp-interval V]
"""
import argparse
import hashlib
import os
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_output import out  # noqa: E402  the requests, RTCP and back-channel threads all log

SSRC = 0x11223344
FOREIGN_SSRC = 0xBADBAD00
NONCE = "a1b2c3d4e5f60718"
REALM = "KT Test Cameras"


def escaped(raw):
    return raw.decode("latin-1").replace("\r", "\\r").replace("\n", "\\n")


class Connection:
    def __init__(self, conn, args):
        self.conn = conn
        self.args = args
        self.lock = threading.Lock()
        self.buffer = b""
        self.session_value = args.session
        self.streaming = None
        self.stop = threading.Event()
        self.client_rtp = None
        self.channel = None
        self.frames_sent = 0
        # Server RTP/RTCP sockets, bound as a pair.
        self.rtp = None
        self.rtcp = None
        for _ in range(50):
            rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rtp.bind(("127.0.0.1", 0))
            port = rtp.getsockname()[1]
            if port % 2 or port >= 65535:
                rtp.close()
                continue
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind(("127.0.0.1", port + 1))
            except OSError:
                rtp.close()
                rtcp.close()
                continue
            self.rtp, self.rtcp = rtp, rtcp
            break
        threading.Thread(target=self.read_rtcp, daemon=True).start()
        threading.Thread(target=self.read_rtp, daemon=True).start()

    def read_rtp(self):
        # What a back-channel sends to the server's RTP port, header by header.
        while True:
            try:
                data, _ = self.rtp.recvfrom(65536)
            except OSError:
                return
            if len(data) < 12:
                out("BC short len=%d" % len(data))
                continue
            out("BC v=%d m=%d pt=%d seq=%d ts=%d ssrc=%08x len=%d" % (
                data[0] >> 6, data[1] >> 7, data[1] & 0x7F, struct.unpack(">H", data[2:4])[0],
                struct.unpack(">I", data[4:8])[0], struct.unpack(">I", data[8:12])[0], len(data)))

    def read_rtcp(self):
        while True:
            try:
                data, _ = self.rtcp.recvfrom(4096)
            except OSError:
                return
            if len(data) >= 56 and data[1] == 201:
                reporter = struct.unpack("<I", data[4:8])[0]
                source = struct.unpack(">I", data[8:12])[0]
                lost = data[13:16].hex()
                highest = struct.unpack(">I", data[16:20])[0]
                sdes_ssrc = struct.unpack("<I", data[36:40])[0]
                out("RR len=%d first=%02x pt=%d words=%d reporter=%08x source=%08x lost=%s highest=%d "
                    "sdes=%d sdes_ssrc_same=%d cname=%s" % (
                        len(data), data[0], data[1], struct.unpack(">H", data[2:4])[0], reporter, source, lost,
                        highest, data[33], int(sdes_ssrc == reporter), data[42:46].decode("latin-1")))
            else:
                out("RTCP len=%d" % len(data))

    def send(self, data):
        with self.lock:
            self.conn.sendall(data)

    def read_request(self):
        while b"\r\n\r\n" not in self.buffer:
            try:
                chunk = self.conn.recv(65536)
            except OSError:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        end = self.buffer.index(b"\r\n\r\n") + 4
        raw, self.buffer = self.buffer[:end], self.buffer[end:]
        out("REQ " + escaped(raw))
        lines = raw.decode("latin-1").split("\r\n")
        method, url, _ = (lines[0].split(" ") + ["", "", ""])[:3]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, _, value = line.partition(":")
                headers.setdefault(name.strip().lower(), value.strip())
        return method, url, headers

    # --- login -------------------------------------------------------------------------
    def login_ok(self, method, headers):
        if self.args.auth == "none" or method == "OPTIONS":
            return True
        line = headers.get("authorization", "")
        if self.args.auth == "basic":
            import base64
            want = base64.b64encode(("%s:%s" % (self.args.user, self.args.password)).encode()).decode()
            ok = line == "Basic " + want
        else:
            ok = False
            if line.startswith("Digest "):
                params = {}
                for part in line[7:].split(","):
                    key, _, value = part.strip().partition("=")
                    params[key] = value.strip('"')
                ha1 = hashlib.md5(("%s:%s:%s" % (self.args.user, REALM, self.args.password)).encode()).hexdigest()
                ha2 = hashlib.md5(("%s:%s" % (method, params.get("uri", ""))).encode()).hexdigest()
                want = hashlib.md5(("%s:%s:%s" % (ha1, NONCE, ha2)).encode()).hexdigest()
                ok = (params.get("response") == want and params.get("username") == self.args.user and
                      params.get("realm") == REALM and params.get("nonce") == NONCE)
        out("AUTH " + ("ok" if ok else "bad"))
        return ok

    def challenge(self):
        if self.args.case == "digest_no_nonce":
            return 'WWW-Authenticate: Digest realm="%s"\r\n' % REALM
        if self.args.case == "no_challenge":
            return ""
        if self.args.case == "both_challenges":
            return ('WWW-Authenticate: Basic realm="%s"\r\nWWW-Authenticate: Digest realm="%s", nonce="%s"\r\n'
                    % (REALM, REALM, NONCE))
        if self.args.auth == "basic":
            return 'WWW-Authenticate: Basic realm="%s"\r\n' % REALM
        return 'WWW-Authenticate: Digest realm="%s", nonce="%s"\r\n' % (REALM, NONCE)

    # --- replies -----------------------------------------------------------------------
    def reply(self, cseq, status="200 OK", headers="", body=b"", blank=True):
        cseq_line = "" if self.args.case == "cseq_missing" else "CSeq: %s\r\n" % cseq
        text = "RTSP/1.0 %s\r\n%s%s" % (status, cseq_line, headers)
        if body:
            text += "Content-Length: %d\r\n" % len(body)
        data = text.encode("latin-1") + (b"\r\n" if blank else b"") + body
        return data

    def frames_prefix(self):
        # Two whole interleaved frames before the reply, one longer than any reply buffer.
        if self.args.case != "frames_before_reply":
            return b""
        return b"$\x01" + struct.pack(">H", 3000) + b"\x80" * 3000 + b"$\x00" + struct.pack(">H", 20) + b"$" * 20

    def handle(self, method, url, headers):
        case = self.args.case
        cseq = headers.get("cseq", "0")
        host = "rtsp://127.0.0.1:%d" % self.args.port
        if case == "silence":
            return
        if case == "describe_late" and method == "DESCRIBE":
            # Past the client's 5 s wait for a reply; then answered as usual.
            out("LATE DESCRIBE")
            time.sleep(5.5)
        if case == "close_mid_reply" and method == "DESCRIBE":
            self.send(b"RTSP/1.0 200 OK\r\nCSeq: " + cseq.encode() + b"\r\nContent-Ty")
            self.conn.shutdown(socket.SHUT_RDWR)
            return
        if case == "frames_no_reply" and method == "DESCRIBE":
            # Frames keep coming; the reply never does.
            self.channel = 0
            self.streaming = threading.Thread(target=self.stream, daemon=True)
            self.args.stream_seconds = 30
            self.streaming.start()
            return
        if case == "not_rtsp":
            self.send(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            return
        if case == "bad_request" and method != "OPTIONS":
            self.send(self.reply(cseq, "400 Bad Request"))
            return
        if case == "always_401" and method == "DESCRIBE":
            self.send(self.reply(cseq, "401 Unauthorized", self.challenge()))
            return
        if case == "auth_required_phrase" and method == "DESCRIBE" and "authorization" not in headers:
            self.send(self.reply(cseq, "401 Authorization Required", 'WWW-Authenticate: Basic realm="x"\r\n'))
            return
        if case == "unauthorized_text" and method == "DESCRIBE":
            # The words of a challenge in a reply that is none.
            self.send(self.reply(cseq, "200 OK", "X-Note: Unauthorized Bad Request\r\nContent-Base: %s/cam/\r\n"
                                 % host))
            return
        if case.startswith("partial_") and method == "DESCRIBE":
            status = "200 OK" if case == "partial_200" else "401 Unauthorized"
            self.send(self.reply(cseq, status, 'WWW-Authenticate: Basic realm="x"\r\nContent-Base: %s/other/\r\n'
                                 % host, blank=False))
            return
        if not self.login_ok(method, headers):
            self.send(self.frames_prefix() + self.reply(cseq, "401 Unauthorized", self.challenge()))
            return
        if method == "OPTIONS":
            self.send(self.frames_prefix() + self.reply(cseq, "200 OK",
                                                        "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n"))
        elif method == "DESCRIBE":
            if case in ("cseq_repeated", "cseq_ahead"):
                other = int(cseq) + (-1 if case == "cseq_repeated" else 1)
                self.send(self.reply(other, "404 Not Found", "Content-Base: %s/wrong/\r\n" % host))
            sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                   "a=rtpmap:96 H264/90000\r\na=control:stream=0\r\n").encode()
            extra = ""
            if case == "cl_big":
                sdp += b"a=x-pad:" + b"p" * 5000 + b"\r\n"
            if case.startswith("cl_bad:"):
                extra = "Content-Length: %s\r\n" % case.split(":", 1)[1]
                self.send(self.reply(cseq, "200 OK", extra + "Content-Type: application/sdp\r\n") + sdp)
                return
            if case == "headers_too_long":
                extra = "X-Filler: " + "f" * 3000 + "\r\n"
            self.send(self.frames_prefix() + self.reply(
                cseq, "200 OK", "Content-Base: %s/cam/\r\nContent-Type: application/sdp\r\n%s" % (host, extra), sdp))
        elif method == "SETUP":
            self.setup(cseq, url, headers)
        elif method == "PLAY":
            self.play(cseq, headers)
        elif method == "TEARDOWN":
            self.stop.set()
            self.send(self.reply(cseq, "200 OK"))
        else:
            self.send(self.reply(cseq, "501 Not Implemented"))

    def setup(self, cseq, url, headers):
        case = self.args.case
        transport = headers.get("transport", "")
        if case == "service_unavailable":
            self.send(self.reply(cseq, "503 Service Unavailable"))
            return
        server_port = self.rtp.getsockname()[1]
        if case.startswith("server_port:"):
            server_port = int(case.split(":", 1)[1])
        if "interleaved=" in transport:
            channel = int(transport.split("interleaved=")[1].split("-")[0])
            if case == "interleaved_bad":
                channel = 300
            if case == "channel_4":
                channel = 4
            self.channel = channel
            reply_transport = "RTP/AVP/TCP;unicast;interleaved=%d-%d;ssrc=%08X" % (channel, channel + 1, SSRC)
        else:
            client = transport.split("client_port=")[1].split(";")[0]
            self.client_rtp = int(client.split("-")[0])
            reply_transport = "RTP/AVP;unicast;client_port=%s;server_port=%d-%d;ssrc=%08X" % (
                client, server_port, server_port + 1, SSRC)
        session = self.session_value
        session_line = "Session: %s\r\n" % session
        if case == "session_missing":
            session_line = ""
        elif case == "session_empty":
            session_line = "Session: \r\n"
        elif case == "session_long":
            session_line = "Session: %s;timeout=60\r\n" % ("S" * 256)
        self.send(self.frames_prefix() + self.reply(cseq, "200 OK", "Transport: %s\r\n%s" % (reply_transport,
                                                                                           session_line)))

    def play(self, cseq, headers):
        case = self.args.case
        if case == "play_454":
            self.send(self.reply(cseq, "454 Session Not Found"))
            return
        extra = "Session: %s\r\nRange: npt=0.000-\r\n" % self.session_value
        if self.args.rtcp_interval is not None:
            extra += "RTCP-Interval: %s\r\n" % self.args.rtcp_interval
        reply = self.frames_prefix() + self.reply(cseq, "200 OK", extra)
        if self.channel is not None and case == "frames_in_play_segment":
            # The first frames ride in the same segment as the PLAY reply.
            self.send(reply + b"".join(self.frame(i) for i in range(3)))
            self.frames_sent = 3
        else:
            self.send(reply)
        self.streaming = threading.Thread(target=self.stream, daemon=True)
        self.streaming.start()

    def rtp_packet(self, index):
        size = self.args.frame_bytes
        if self.args.long_every and (index + 1) % self.args.long_every == 0:
            size = 3000
        header = struct.pack(">BBHII", 0x80, 96, (index + 1) & 0xFFFF, index * 3000, SSRC)
        return header + b"$" * size

    def frame(self, index):
        packet = self.rtp_packet(index)
        return b"$" + bytes([self.channel]) + struct.pack(">H", len(packet)) + packet

    def sender_report(self):
        return struct.pack(">BBHIIIIII", 0x80, 200, 6, SSRC, 1, 2, 3, 4, 5)

    def foreign_senders(self):
        port = self.rtp.getsockname()[1]
        senders = []
        for address in (("127.0.0.1", 0), ("127.0.0.2", port), ("127.0.0.2", port + 1)):
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sender.bind(address)
            senders.append(sender)
        return senders

    def send_foreign(self, senders, index):
        packet = struct.pack(">BBHII", 0x80, 96, (40001 + index) & 0xFFFF, index * 3000, FOREIGN_SSRC) + b"$" * 20
        senders[index % 2].sendto(packet, ("127.0.0.1", self.client_rtp))
        if index % 10 == 0:
            report = struct.pack(">BBHIIIIII", 0x80, 200, 6, FOREIGN_SSRC, 1, 2, 3, 4, 5)
            senders[2].sendto(report, ("127.0.0.1", self.client_rtp + 1))

    def stream(self):
        sr = self.sender_report()
        try:
            if self.channel is not None:
                self.send(b"$" + bytes([self.channel + 1]) + struct.pack(">H", len(sr)) + sr)
            else:
                self.rtcp.sendto(sr, ("127.0.0.1", self.client_rtp + 1))
        except OSError:
            return
        index = self.frames_sent
        deadline = time.time() + self.args.stream_seconds
        foreign = self.foreign_senders() if self.args.foreign and self.channel is None else None
        junk_until = time.time() + 1.5 if self.args.case == "junk_after_play" else 0
        while not self.stop.is_set() and (index < self.args.packets or time.time() < deadline):
            try:
                if foreign:
                    self.send_foreign(foreign, index)
                while self.channel is not None and time.time() < junk_until:
                    self.send(b"RTSP/1.0 xyz\r\n\r\n#junk#$\x07\x00\x02zz" * 20)
                    time.sleep(0.002)
                if self.channel is not None:
                    self.send(self.frame(index))
                else:
                    self.rtp.sendto(self.rtp_packet(index), ("127.0.0.1", self.client_rtp))
            except OSError:
                return
            index += 1
            if index % 50 == 0 and self.channel is None:
                try:
                    self.rtcp.sendto(sr, ("127.0.0.1", self.client_rtp + 1))
                except OSError:
                    return
            time.sleep(self.args.interval_ms / 1000.0)
        out("STREAMED %d" % index)

    def run(self):
        while True:
            request = self.read_request()
            if request is None:
                break
            try:
                self.handle(*request)
            except OSError:
                break
        self.stop.set()
        out("EOF")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", default="normal")
    parser.add_argument("--auth", default="none", choices=["none", "basic", "digest"])
    parser.add_argument("--user", default="viewer")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--session", default="ABCDEF12;timeout=60")
    parser.add_argument("--packets", type=int, default=20)
    parser.add_argument("--stream-seconds", type=float, default=0)
    parser.add_argument("--interval-ms", type=float, default=2)
    parser.add_argument("--frame-bytes", type=int, default=200)
    parser.add_argument("--long-every", type=int, default=0)
    parser.add_argument("--rtcp-interval", default=None)
    parser.add_argument("--foreign", action="store_true")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    args.port = server.getsockname()[1]
    out(str(args.port))
    while True:
        conn, _ = server.accept()
        if args.case == "refuse":
            # A reset at once, as a camera that takes no more clients.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            out("REFUSED")
            continue
        Connection(conn, args).run()
        conn.close()


if __name__ == "__main__":
    main()
