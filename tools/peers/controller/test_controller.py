"""Self-check of the scripted controller against a tiny independent client.

Run: /usr/bin/python3 -m unittest discover -s tools/peers/controller -p 'test_*.py'
The client below encodes fields and computes the digest with its own few lines
(struct + AES), not with the peer's modules, so a shared slip cannot pass.
"""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:
    sys.exit("test_controller.py needs the Python module cryptography: apt-get install python3-cryptography")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from kt_controller import FileServe, ScriptedController, cipher_hook  # noqa: E402
from kt_controller.fields import FieldError, FieldWriter, PacketCutter, BadHeader  # noqa: E402
from kt_controller import surface_reports  # noqa: E402
from kt_controller.login import login_digest  # noqa: E402

PRIMER = b"CONNECTSERVERHOST\r\n\r\n"


# --- the independent client ------------------------------------------------

def c_str(text):
    data = text.encode("latin-1")
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def c_digest(password, challenge):
    key = password.encode("latin-1")
    key += b"\0" * (max(16, -(-len(key) // 16) * 16) - len(key))
    block = (challenge.encode("latin-1") + b"\0" * 16)[:16]
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(block) + enc.finalize()


class Client:
    def __init__(self, port, primer=True):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""
        if primer:
            self.sock.sendall(PRIMER)

    def send(self, sink, code, body=b""):
        self.sock.sendall(struct.pack("<HHi", sink, code, len(body)) + body)

    def recv(self, timeout=5.0):
        """(sink, code, body), or None on time-out or close."""
        self.sock.settimeout(timeout)
        while True:
            if len(self.buf) >= 8:
                sink, code, n = struct.unpack_from("<HHi", self.buf)
                if len(self.buf) >= 8 + n:
                    body = self.buf[8:8 + n]
                    self.buf = self.buf[8 + n:]
                    return sink, code, body
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                return None
            self.buf += data

    def login(self, password, sink_challenge=3, sink_login=4):
        self.send(sink_challenge, 14)
        sink, code, body = self.recv()
        assert (sink, code) == (sink_challenge, 15), (sink, code)
        n = struct.unpack_from("<I", body)[0]
        challenge = body[4:4 + n].decode("latin-1")
        self.send(sink_login, 27, self.login_body(c_digest(password, challenge)))
        return challenge, self.recv()

    @staticmethod
    def login_body(digest, login_code=25):
        return (struct.pack("<ii", 1744, login_code) + c_str("KCP 9.1 Build 2.123 Rel")
                + struct.pack("<i", 16) + digest + struct.pack("<i", 2)
                + c_str("00-11-22-33-44-55") + c_str("WINDOWS") + c_str("WINDOWS") + c_str("HOST"))

    def close(self):
        self.sock.close()


def read_records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


class PeerCase(unittest.TestCase):
    def peer(self, **kw):
        ctl = ScriptedController(**kw).start()
        self.addCleanup(ctl.stop)
        return ctl

    def client(self, ctl, primer=True):
        c = Client(ctl.port, primer)
        self.addCleanup(c.close)
        return c


# --- encodings --------------------------------------------------------------

class EncodingTest(unittest.TestCase):
    def test_field_bytes(self):
        cases = [  # (writer call, expected bytes, reason)
            (lambda w: w.string("abcde"), b"\x05\0\0\0abcde\0\0\0", "narrow string padded to 4"),
            (lambda w: w.wstring("abc"), b"\x06\0\0\x80a\0b\0c\0\0\0", "UTF-16 word has bit 31"),
            (lambda w: w.cipher_blob(b"\1" * 30, 16), struct.pack("<I", 0x8800001E) + b"\1" * 30 + b"\0\0",
             "enciphered wide word"),
            (lambda w: w.varint(300), b"\xac\x02", "LEB128"),
            (lambda w: w.padded(b"\1\2\3\4\5"), b"\1\2\3\4\5\0\0\0", "padded bytes"),
            (lambda w: w.rect16(-1, 2, 3, 4), b"\xff\xff\2\0\3\0\4\0", "16-bit rectangle"),
            (lambda w: w.rect_ltrb(1, 2, 10, 20), struct.pack("<4i", 1, 2, 10, 19), "width = right - left + 1"),
            (lambda w: w.color24(0x00332211), b"\x11\x22\x33", "R, G, B"),
        ]
        for call, expected, reason in cases:
            with self.subTest(reason):
                w = FieldWriter()
                call(w)
                self.assertEqual(w.bytes(), expected)

    def test_digest_known_answers(self):
        # FIPS-197 appendix C: the key bytes are the password's characters.
        pt = "".join(chr(b) for b in bytes.fromhex("00112233445566778899aabbccddeeff"))
        self.assertEqual(login_digest("".join(map(chr, range(16))), pt).hex(),
                         "69c4e0d86a7b0430d8cdb78070b4c55a")
        self.assertEqual(login_digest("".join(map(chr, range(32))), pt).hex(),
                         "8ea2b7ca516745bfeafc49904b496089")
        cases = [("", "short"), ("p" * 16, "x" * 20), ("p" * 17, "y" * 16), ("p" * 32, "z")]
        for password, challenge in cases:
            with self.subTest(password_length=len(password)):
                self.assertEqual(login_digest(password, challenge), c_digest(password, challenge))
        self.assertIsNone(login_digest("p" * 33, "z"), "a 48-byte key is no AES key")

    def test_cutter_same_result_whole_or_bytewise(self):
        stream = (struct.pack("<HHi", 1, 2, 0) + struct.pack("<HHi", 3, 4, 5) + b"hello")
        whole = PacketCutter().feed(stream)
        cutter, pieces = PacketCutter(), []
        for b in stream:
            pieces += cutter.feed(bytes([b]))
        self.assertEqual(whole, [(1, 2, b""), (3, 4, b"hello")])
        self.assertEqual(pieces, whole)
        for length in (-1, 3_000_001):
            with self.subTest(length=length), self.assertRaises(BadHeader):
                PacketCutter().feed(struct.pack("<HHi", 0, 9, length))
        self.assertEqual(PacketCutter().feed(struct.pack("<HHi", 0, 9, 3_000_000))[:1], [])

    def test_surface_reports_by_their_tables(self):
        def packet(code, *ints):
            return struct.pack("<HHi", 0, code, 4 * len(ints)) + struct.pack("<%di" % len(ints), *ints)
        stream = (packet(20204, 10, 21, 1, 5, -6, 9) + packet(20204, 10, 21, 0, 5, -6)
                  + packet(20223, 10, 21, 0, 1500, 1400, -3, 4) + packet(20185, 40, 93, -19)
                  + packet(20201, 10, 21, 1, 9) + packet(20201, 10, 21, 2)
                  + struct.pack("<HHi", 0, 20207, 17) + struct.pack("<4iB", 1, 2, 3, 4, 0)
                  + packet(20207, 5, 6, 0, -300))
        self.assertEqual(surface_reports.decode_stream(stream), [
            (20204, {"parent": 10, "id": 21, "pressed": 1, "x": 5, "y": -6, "keys": 9}),
            (20204, {"parent": 10, "id": 21, "pressed": 0, "x": 5, "y": -6}),
            (20223, {"parent": 10, "id": 21, "progress": 0, "scale_x": 1500, "scale_y": 1400,
                     "pan_x": -3, "pan_y": 4}),
            (20185, {"id": 40, "sub": 93, "value": -19}),
            (20201, {"parent": 10, "id": 21, "state": 1, "keys": 9}),
            (20201, {"parent": 10, "id": 21, "state": 2}),
            (20207, {"parent": 1, "id": 2, "x": 3, "y": 4, "flag": 0}),
            (20207, {"parent": 5, "id": 6, "x": 0, "y": -300})])
        bad = [(packet(20204, 10, 21, 0, 5, 6, 9), "a release with key flags"),
               (packet(20204, 10, 21, 2, 5, 6), "pressed is 0 or 1"),
               (packet(20204, 10, 21, 1), "fields missing"),
               (packet(20223, 10, 21, 1, 1, 1, 1, 1, 1), "a field too many"),
               (packet(20185, 40, 92, 1)[:-1], "a stream cut inside a packet"),
               (packet(20201, 10, 21, 3, 0), "a button state beyond 2"),
               (packet(20201, 10, 21, 0), "a release without key flags"),
               (packet(20207, 1, 2, 3, 4)[:-1], "a position cut inside y"),
               (packet(20207, 1, 2, 3, 4, 5), "a position with four bytes after y")]
        for data, reason in bad:
            with self.subTest(reason), self.assertRaises(FieldError):
                surface_reports.decode_stream(data)



# --- login ------------------------------------------------------------------

class LoginTest(PeerCase):
    def test_login_exchange_and_record(self):
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "rec.jsonl")
            ctl = self.peer(password="secret pass", login={"login_reply_word": 77, "version": (9, 1, 2, 7)},
                            record_path=record)
            c = self.client(ctl)
            challenge, reply = c.login("secret pass", sink_challenge=5, sink_login=6)
            self.assertTrue(16 <= len(challenge) <= 20)
            sink, code, body = reply
            self.assertEqual((sink, code, len(body)), (6, 28, 24))
            self.assertEqual(struct.unpack_from("<i", body, 20)[0], 77)
            c.send(0, 8120)
            sink, code, body = c.recv()
            self.assertEqual((sink, code), (0, 8121))
            n = struct.unpack_from("<I", body)[0]
            self.assertEqual(struct.unpack_from("<5i", body, 4 + n + (-n % 4)), (0, 9, 1, 2, 7))
            msg = ctl.wait_for(8120)
            self.assertIsNotNone(msg)
            login = ctl.wait_for(27).fields
            self.assertTrue(login["digest_ok"])
            self.assertEqual((login["protocol"], login["login_code"], login["identity2"]), (1744, 25, "HOST"))
            ctl.stop()
            lines = read_records(record)
            with open(record, encoding="utf-8") as f:
                text = f.read()
            self.assertNotIn(c_digest("secret pass", challenge).hex(), text, "digest never recorded")
            self.assertNotIn(challenge, text, "challenge never recorded")
            self.assertEqual([r.get("code") for r in lines if "code" in r], [14, 27, 8120])
            self.assertTrue(any(r.get("event") == "primer_ok" for r in lines))

    def test_login_modes(self):
        cases = [  # (login config, password the client uses, expected reply code or None)
            ({"login_mode": "always"}, "wrong", 28),
            ({"login_mode": "check"}, "pw", 28),
            ({"login_mode": "check"}, "wrong", None),
            ({"login_mode": "silent"}, "pw", None),
            ({"login_mode": "wrong_code", "wrong_login_code": 30}, "pw", 30),
            ({"login_mode": "short", "short_length": 8}, "pw", 28),
        ]
        for cfg, password, expected in cases:
            with self.subTest(cfg=cfg, password=password):
                ctl = self.peer(password="pw", login=dict(cfg, challenge="C" * 18))
                c = self.client(ctl)
                _, reply = c.login(password) if expected else (None, None)
                if expected is None:
                    c.send(3, 14)
                    c.recv()
                    c.send(4, 27, c.login_body(c_digest(password, "C" * 18)))
                    reply = c.recv(timeout=0.3)
                    self.assertIsNone(reply)
                    continue
                self.assertEqual(reply[:2], (4, expected))
                if cfg["login_mode"] == "short":
                    self.assertEqual(len(reply[2]), 8)
                self.assertEqual(ctl.wait_for(27).fields["digest_ok"], password == "pw")

    def test_login_without_challenge_fails_digest(self):
        ctl = self.peer(password="pw")
        c = self.client(ctl)
        c.send(4, 27, c.login_body(c_digest("pw", "")))
        self.assertEqual(c.recv()[1], 28, "the default mode answers whatever the digest")
        self.assertFalse(ctl.wait_for(27).fields["digest_ok"])

    def test_challenge_modes(self):
        for mode, expected in (("silent", None), ("wrong_code", 16)):
            with self.subTest(mode):
                ctl = self.peer(login={"challenge_mode": mode})
                c = self.client(ctl)
                c.send(3, 14)
                reply = c.recv(timeout=0.3)
                self.assertEqual(reply and reply[1], expected)

    def test_primer_rules(self):
        ctl = self.peer(password="pw")
        c = self.client(ctl, primer=False)
        c.sock.sendall(b"CONNECTX")
        self.assertIsNone(c.recv(timeout=2), "a bad primer closes the connection")
        ctl2 = self.peer(password="pw", primer=False)
        c2 = self.client(ctl2, primer=False)
        _, reply = c2.login("pw")
        self.assertEqual(reply[1], 28)
        # The primer and the first packet in one send, then a packet byte by byte.
        ctl3 = self.peer(password="pw")
        c3 = Client(ctl3.port, primer=False)
        self.addCleanup(c3.close)
        c3.sock.sendall(PRIMER + struct.pack("<HHi", 9, 14, 0))
        self.assertEqual(c3.recv()[:2], (9, 15))
        for b in struct.pack("<HHi", 10, 777, 4) + b"abcd":
            c3.sock.sendall(bytes([b]))
            time.sleep(0.001)
        self.assertEqual(ctl3.wait_for(777).body, b"abcd")

    def test_bad_header_closes(self):
        ctl = self.peer()
        c = self.client(ctl)
        c.sock.sendall(struct.pack("<HHi", 0, 5, -4))
        self.assertIsNone(c.recv(timeout=2))
        self.assertTrue(ctl.wait_disconnected(2))


# --- downloads --------------------------------------------------------------

class DownloadTest(PeerCase):
    def test_single_and_chunked(self):
        data = bytes(range(256)) * 391 + b"xyz"            # 100,099 bytes: a padded last chunk
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(b"from a path")
        self.addCleanup(os.unlink, f.name)
        ctl = self.peer(download_codes=[20123], files={
            "one.bin": FileServe(data, reply_code=8149),
            "path.bin": f.name,
            "chunks.bin": {"hex": data.hex(), "reply_code": 8301, "chunk_sizes": [60000, 40000]},
        })
        c = self.client(ctl)
        c.send(11, 20123, c_str("one.bin"))
        sink, code, body = c.recv()
        self.assertEqual((sink, code, struct.unpack_from("<i", body)[0], body[4:]), (11, 8149, len(data), data))
        c.send(12, 20123, c_str("path.bin"))
        self.assertEqual(c.recv()[2][4:], b"from a path")
        c.send(13, 20123, c_str("chunks.bin"))
        got, seen = b"", []
        while len(got) < len(data):
            sink, code, body = c.recv()
            total, n = struct.unpack_from("<ii", body)
            self.assertEqual((sink, code, len(body)), (13, 8301, 8 + n + (-n % 4)))
            seen.append((total, n))
            got += body[8:8 + n]
        self.assertEqual(seen, [(len(data), 60000), (len(data), 40000), (len(data), 99)])
        self.assertEqual(got, data)
        self.assertEqual(ctl.wait_for(20123, nth=3).fields, {"name": "chunks.bin"})
        c.send(14, 20123, c_str("missing"))
        self.assertIsNone(c.recv(timeout=0.3), "an unknown file gets no answer")

    def test_faults(self):
        cases = [  # (FileServe keywords, expected [(code, first i32, second i32 or None)], reason)
            (dict(reply_code=8131, size=1000), [(8131, 1000, None)], "size field past the bytes"),
            (dict(reply_code=8333, chunk_size=4, total=99), [(8333, 99, 4), (8333, 99, 4), (8333, 99, 2)],
             "wrong total"),
            (dict(reply_code=8301, chunk_size=4, stall_after=1), [(8301, 10, 4)], "stall after one chunk"),
            (dict(reply_code=8301, chunk_size=4, totals=[10, 11]), [(8301, 10, 4), (8301, 11, 4), (8301, 11, 2)],
             "total changes"),
            (dict(reply_code=8301, chunk_size=8, chunk_field=-5), [(8301, 10, -5), (8301, 10, -5)],
             "bad chunk-size field"),
        ]
        for kw, expected, reason in cases:
            with self.subTest(reason):
                ctl = self.peer(download_codes=[5000], files={"f": FileServe(b"0123456789", **kw)})
                c = self.client(ctl)
                c.send(7, 5000, c_str("f"))
                got = []
                while True:
                    m = c.recv(timeout=0.3)
                    if m is None:
                        break
                    first = struct.unpack_from("<i", m[2])[0]
                    second = struct.unpack_from("<i", m[2], 4)[0] if m[1] in (8301, 8333) else None
                    got.append((m[1], first, second))
                self.assertEqual(got, expected)

    def test_chunk_delay(self):
        ctl = self.peer(download_codes=[5000],
                        files={"f": FileServe(b"x" * 12, reply_code=8301, chunk_size=4, delay_ms=80)})
        c = self.client(ctl)
        start = time.monotonic()
        c.send(7, 5000, c_str("f"))
        for _ in range(3):
            self.assertIsNotNone(c.recv())
        self.assertGreaterEqual(time.monotonic() - start, 0.15)


# --- scripts ----------------------------------------------------------------

class LifeCycleTest(PeerCase):
    def test_stop_while_a_connection_is_accepted(self):
        """A stop that comes while a connection is being taken in ends cleanly."""
        ctl = self.peer()
        entered = threading.Event()
        release = threading.Event()
        record_event = ctl.recorder.event

        def held_connect(conn, name, **data):
            if name == "connect":
                entered.set()
                release.wait(30)
            record_event(conn, name, **data)

        ctl.recorder.event = held_connect
        self.client(ctl)
        self.assertTrue(entered.wait(30), "the connection was never taken in")
        errors = []

        def stop():
            try:
                ctl.stop()
            except Exception as e:     # noqa: BLE001 (the failure this test looks for)
                errors.append(e)

        stopper = threading.Thread(target=stop)
        stopper.start()
        deadline = time.monotonic() + 30
        while not ctl._stopping and time.monotonic() < deadline:
            time.sleep(0.01)
        release.set()
        stopper.join(30)
        self.assertFalse(stopper.is_alive(), "the stop hangs")
        self.assertEqual(errors, [])


class ScriptTest(PeerCase):
    def test_actions_after_login(self):
        steps = [
            {"at": "login", "send": {"sink": 7, "code": 500, "fields": [["i32", -2], ["wstr", "hé"]]}},
            {"at": "prev", "coalesce": [{"code": 501, "body": "01"}, {"code": 502}]},
            {"at": "prev", "split": {"sink": 1, "code": 503, "fields": [{"varint": 300}]}, "gap_ms": 1},
            {"at": "prev", "send": {"code": 504}},
            {"on_code": 600, "send": {"sink": "$sink", "code": "$code+1", "fields": [["str", "ok"]]}},
            {"on_code": 700, "after_ms": 20, "header": {"code": 9, "length": -1}},
        ]
        ctl = self.peer(password="pw", script=steps)
        c = self.client(ctl)
        c.login("pw")
        self.assertEqual(c.recv(), (7, 500, struct.pack("<iI", -2, 0x80000004) + "hé".encode("utf-16-le")))
        self.assertEqual(c.recv()[:3], (0, 501, b"\1"))
        self.assertEqual(c.recv()[:2], (0, 502))
        self.assertEqual(c.recv(), (1, 503, b"\xac\x02"))
        self.assertEqual(c.recv()[:2], (0, 504), "a step after a split waits for its last byte")
        c.send(42, 600)
        self.assertEqual(c.recv(), (42, 601, c_str("ok")))
        c.send(0, 700)
        time.sleep(0.1)
        self.assertEqual(c.sock.recv(8), struct.pack("<HHi", 0, 9, -1))

    def test_close_and_silent(self):
        ctl = self.peer(password="pw", script=[{"on_code": 1, "silent": True}, {"on_code": 2, "close": True}])
        c = self.client(ctl)
        c.send(0, 1)
        c.send(3, 14)
        self.assertIsNone(c.recv(timeout=0.3), "silent: the challenge goes unanswered")
        c.send(0, 2)
        self.assertIsNone(c.recv(timeout=2))
        self.assertTrue(ctl.wait_disconnected(2))

    def test_api_send_and_cipher_hook(self):
        cipher_hook.set_decipherer(lambda name, blob, width: "plain" if blob == b"\xaa" * 6 else None)
        self.addCleanup(cipher_hook.set_decipherer, None)
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "rec.jsonl")
            ctl = self.peer(decoders={900: ["str", "str", "i32"]}, record_path=record)
            c = self.client(ctl)
            c.send(3, 14)
            c.recv()
            self.assertTrue(ctl.wait_connections(1))
            self.assertTrue(ctl.send(1234, [("u16", 5), ("u8", 1)], sink=8))
            self.assertEqual(c.recv(), (8, 1234, b"\5\0\1"))
            blob = struct.pack("<I", 6 | 0x08000000) + b"\xaa" * 6 + b"\0\0"
            c.send(0, 900, blob + struct.pack("<I", 5 | 0x08000000) + b"\xbb" * 5 + b"\0" * 3
                   + struct.pack("<i", 4))
            fields = ctl.wait_for(900).fields
            self.assertEqual(fields[0]["text"], "plain")
            self.assertEqual(fields[1]["hex"], "bb" * 5)
            self.assertEqual(fields[2], 4)
            ctl.stop()
            with open(record, encoding="utf-8") as f:
                text = f.read()
            self.assertNotIn('"plain"', text, "deciphered texts never recorded")

    def test_bad_script_refused_early(self):
        for steps in ([{"at": "login"}], [{"at": "later", "raw": ""}], [{"send": {"fields": []}}],
                      [{"send": {"code": 1, "fields": [["i33", 1]]}}]):
            with self.subTest(steps=steps), self.assertRaises(ValueError):
                ScriptedController(script=steps)


# --- command line -----------------------------------------------------------

class CommandLineTest(unittest.TestCase):
    def test_listen_login_download_sigterm(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "f.bin")
            with open(path, "wb") as f:
                f.write(b"12345")
            script = os.path.join(tmp, "s.json")
            with open(script, "w") as f:
                json.dump({"password": "pw", "login": {"login_reply_word": 3},
                           "steps": [{"at": "login", "after_ms": 10,
                                      "send": {"code": 20000, "fields": [["i32", 1]]}}]}, f)
            record = os.path.join(tmp, "rec.jsonl")
            proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "scripted_controller.py"),
                                     "--script", script, "--record", record, "--file", "f=" + path,
                                     "--download-code", "8000", "--reply-code", "8333", "--chunk-size", "2"],
                                    stdout=subprocess.PIPE, text=True)
            try:
                words = proc.stdout.readline().split()
                self.assertEqual(words[:2], ["LISTENING", "127.0.0.1"])
                c = Client(int(words[2]))
                _, reply = c.login("pw")
                self.assertEqual(struct.unpack_from("<i", reply[2], 20)[0], 3)
                self.assertEqual(c.recv()[1], 20000)
                c.send(5, 8000, c_str("f"))
                self.assertEqual([c.recv()[2][:8] for _ in range(3)],
                                 [struct.pack("<ii", 5, n) for n in (2, 2, 1)])
                c.close()
            finally:
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(5), 0)
                proc.stdout.close()
            codes = [r.get("code") for r in read_records(record)]
            self.assertEqual([x for x in codes if x], [14, 27, 8000])


class StopSignalsTest(unittest.TestCase):
    # A loop that spends its time inside Event.wait: a handler that called Event.set() there
    # stopped about every other process for good. Another handled signal does not stop it.
    CHILD = """
import signal, sys, threading
sys.path.insert(0, %r)
from kt_controller.stop_signals import stop_on_signals
done, other = threading.Event(), []
stop_on_signals(done)
signal.signal(signal.SIGUSR1, lambda *_: other.append(1))
print("up", flush=True)
while not done.is_set():
    done.wait(0)
print("other" if other else "none", flush=True)
""" % HERE

    def test_sigterm_ends_a_loop_waiting_on_the_event(self):
        for attempt in range(30):
            proc = subprocess.Popen(["/usr/bin/python3", "-c", self.CHILD], stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(proc.stdout.readline().strip(), "up")
                if attempt == 0:
                    proc.send_signal(signal.SIGUSR1)
                    time.sleep(0.2)
                    self.assertIsNone(proc.poll(), "another signal ended the loop")
                time.sleep(0.01 * (attempt % 5))
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(5), 0, "attempt %d" % attempt)
                self.assertEqual(proc.stdout.readline().strip(), "other" if attempt == 0 else "none")
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
