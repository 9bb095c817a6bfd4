"""The scripted controller: a TCP peer on 127.0.0.1 that plays the controller.

    from kt_controller import ScriptedController
    ctl = ScriptedController(password="secret", files={"a.bin": b"..."},
                             download_codes=[20123])
    ctl.start()                        # listening; ctl.port is the port
    ... connect the client under test to 127.0.0.1:ctl.port ...
    msg = ctl.wait_for(27, timeout=5)  # a Message, or None on time-out
    assert msg.fields["digest_ok"]
    ctl.send(20000, [("i32", 1), ("str", "x")], sink=0)
    ctl.stop()

Each accepted connection runs: primer check (unless primer=False), then the
login exchange of ``login.LoginConfig``, file downloads, and the script steps.
Connections are served concurrently and each gets its own state; ``send`` and
friends act on the newest connection. Everything received is kept in
``received`` (Message objects) and written to the recorder.
"""

import heapq
import itertools
import socket
import threading
import time

from . import cipher_hook
from .downloads import FileServe, plan_messages
from .fields import BadHeader, FieldReader, FieldError, PacketCutter, decode_fields, encode_fields, pack_packet
from .login import (CODE_CHALLENGE, CODE_CHALLENGE_REQUEST, CODE_LOGIN_REPLY, CODE_LOGIN_REQUEST,
                    CODE_ROUTE_INFO, CODE_VERSION, CODE_VERSION_REQUEST, PRIMER, LoginConfig,
                    parse_login_request, random_challenge)
from .recorder import Recorder
from .script import ScriptError, header_bytes, load_steps, message_bytes

HOST = "127.0.0.1"


class Message:
    """A received message: connection number, sink id, code, body bytes and the
    decoded fields (dict or list) when the code is known."""

    __slots__ = ("conn", "sink", "code", "body", "fields", "time")

    def __init__(self, conn, sink, code, body, fields, when):
        self.conn, self.sink, self.code, self.body, self.fields, self.time = \
            conn, sink, code, body, fields, when

    def reader(self):
        return FieldReader(self.body)

    def __repr__(self):
        return "Message(conn=%d, sink=%d, code=%d, len=%d)" % (self.conn, self.sink, self.code, len(self.body))


class _Scheduler:
    """Timed sends of one connection, in due order (ties keep their order)."""

    def __init__(self, name, on_error):
        self._on_error = on_error
        self._heap = []
        self._seq = itertools.count()
        self._cond = threading.Condition()
        self._stopped = False
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)
        self._thread.start()

    def at(self, due, func):
        with self._cond:
            heapq.heappush(self._heap, (due, next(self._seq), func))
            self._cond.notify()

    def stop(self):
        with self._cond:
            self._stopped = True
            self._cond.notify()

    def _run(self):
        while True:
            with self._cond:
                while not self._stopped:
                    now = time.monotonic()
                    if self._heap and self._heap[0][0] <= now:
                        break
                    self._cond.wait(self._heap[0][0] - now if self._heap else None)
                if self._stopped:
                    return
                _, _, func = heapq.heappop(self._heap)
            try:
                func()
            except Exception as e:     # one bad action must not end the schedule
                self._on_error(e)


class _Connection:
    def __init__(self, ctl, sock, number):
        self.ctl = ctl
        self.sock = sock
        self.number = number
        self.send_lock = threading.Lock()
        self.silent = False
        self.closed = False
        self.challenge = None
        self.logged_in = False
        self.scheduler = _Scheduler("ctl-sched-%d" % number, lambda e: ctl.recorder.event(
            number, "script_error", error="%s: %s" % (type(e).__name__, e)))
        self.code_hits = {}
        self.thread = threading.Thread(target=self._run, name="ctl-conn-%d" % number, daemon=True)

    # --- sending ---------------------------------------------------------

    def send_bytes(self, data):
        """Write data in one piece unless the connection went silent or closed."""
        with self.send_lock:
            if self.silent or self.closed:
                return False
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False

    def send_message(self, sink, code, body=b""):
        return self.send_bytes(pack_packet(sink, code, body))

    def later(self, delay_ms, func):
        self.scheduler.at(time.monotonic() + delay_ms / 1000.0, func)

    def close(self, reason):
        with self.send_lock:
            if self.closed:
                return
            self.closed = True
        self.ctl.recorder.event(self.number, "closed", reason=reason)
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # --- receiving -------------------------------------------------------

    def _run(self):
        rec = self.ctl.recorder
        cutter = PacketCutter()
        pending = bytearray()
        need_primer = self.ctl.login.primer
        if not need_primer:
            self._fire("connect")
        try:
            while not self.closed:
                try:
                    data = self.sock.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                if need_primer:
                    pending += data
                    n = min(len(pending), len(PRIMER))
                    if pending[:n] != PRIMER[:n]:
                        rec.event(self.number, "bad_primer", hex=bytes(pending[:64]).hex())
                        self.close("bad primer")
                        break
                    if len(pending) < len(PRIMER):
                        continue
                    need_primer = False
                    rec.event(self.number, "primer_ok")
                    data = bytes(pending[len(PRIMER):])
                    self._fire("connect")
                try:
                    packets = cutter.feed(data)
                except BadHeader as e:
                    rec.event(self.number, "bad_header", sink=e.sink, code=e.code, length=e.body_length)
                    self.close("bad header")
                    break
                for sink, code, body in packets:
                    self._handle(sink, code, body)
        finally:
            with self.send_lock:
                self.closed = True
            self.scheduler.stop()
            try:
                self.sock.close()
            except OSError:
                pass
            rec.event(self.number, "disconnect")
            self.ctl._connection_ended(self)

    def _decipher(self, blob, width):
        return cipher_hook.decipher(self.challenge, blob, width)

    def _decode(self, sink, code, body):
        ctl = self.ctl
        if code == CODE_LOGIN_REQUEST:
            fields = parse_login_request(body).to_json(ctl.login.password, self.challenge or "")
            if self.challenge is None:
                fields["digest_ok"] = False
                fields["no_challenge"] = True
            return fields
        if code == CODE_ROUTE_INFO:
            if len(body) < 18:
                return {"error": "route information of %d bytes" % len(body)}
            r = FieldReader(body)
            mode = r.i32()
            r.raw(12)
            return {"route_mode": mode, "side_port": r.u16()}
        if code in ctl.decoders:
            values, error = decode_fields(body, ctl.decoders[code], self._decipher)
            return {"values": values, "error": error} if error else values
        if code in ctl.download_codes:
            try:
                return {"name": FieldReader(body, self._decipher).string().to_json()}
            except FieldError as e:
                return {"error": str(e)}
        if code in (CODE_CHALLENGE_REQUEST, CODE_VERSION_REQUEST):
            return {}
        return None

    def _handle(self, sink, code, body):
        ctl = self.ctl
        fields = self._decode(sink, code, body)
        ctl.recorder.message(self.number, sink, code, body, fields,
                             secret_body=(code == CODE_LOGIN_REQUEST))
        ctl._add_received(Message(self.number, sink, code, body, fields, time.monotonic()))
        cfg = ctl.login
        if code == CODE_CHALLENGE_REQUEST:
            self.challenge = cfg.challenge if cfg.challenge is not None else random_challenge()
            if cfg.challenge_mode == "answer":
                self.send_message(sink, CODE_CHALLENGE, cfg.challenge_body(self.challenge))
            elif cfg.challenge_mode == "wrong_code":
                self.send_message(sink, cfg.wrong_challenge_code, cfg.challenge_body(self.challenge))
        elif code == CODE_LOGIN_REQUEST:
            self._answer_login(sink, fields)
        elif code == CODE_VERSION_REQUEST:
            if cfg.version_mode == "answer":
                self.send_message(sink, CODE_VERSION, cfg.version_body())
                self._fire("version")
        elif code in ctl.download_codes:
            name = fields.get("name") if isinstance(fields, dict) else None
            self._serve(name if isinstance(name, str) else None, sink)
        self._fire_code(sink, code)

    def _answer_login(self, sink, fields):
        cfg = self.ctl.login
        ok = bool(fields.get("digest_ok"))
        self.ctl.recorder.event(self.number, "login", digest_ok=ok, mode=cfg.login_mode)
        mode = cfg.login_mode
        body = cfg.login_reply_body()
        if mode in ("check", "close") and not ok:
            if mode == "close":
                self.close("digest mismatch")
            return
        if mode == "silent":
            return
        if mode == "wrong_code":
            self.send_message(sink, cfg.wrong_login_code, body)
            return
        if mode == "short":
            body = body[:cfg.short_length]
        self.send_message(sink, CODE_LOGIN_REPLY, body)
        if mode != "short":
            self.logged_in = True
        self._fire("login")

    def _serve(self, name, sink):
        serve = self.ctl.files.get(name) if name is not None else None
        if serve is None:
            self.ctl.recorder.event(self.number, "unknown_file", name=name)
            return
        try:
            plan = plan_messages(serve)
        except (OSError, ValueError) as e:
            self.ctl.recorder.event(self.number, "script_error", error="file %s: %s" % (name, e))
            return
        to_sink = serve.sink if serve.sink is not None else sink
        due = time.monotonic()
        for i, (delay, code, body) in enumerate(plan):
            due += delay / 1000.0
            last = i == len(plan) - 1
            self.scheduler.at(due, lambda c=code, b=body, last=last: self._send_file_part(name, to_sink, c, b, last))

    def _send_file_part(self, name, sink, code, body, last):
        self.send_message(sink, code, body)
        if last:
            self.ctl.recorder.event(self.number, "download_done", name=name)

    # --- script ----------------------------------------------------------

    def _fire(self, trigger):
        for step in self.ctl.steps:
            if step.at == trigger:
                self._schedule(step, 0, 0)

    def _fire_code(self, sink, code):
        for step in self.ctl.steps:
            if step.on_code != code:
                continue
            hits = self.code_hits.get(step.index, 0)
            if step.times and hits >= step.times:
                continue
            self.code_hits[step.index] = hits + 1
            self._schedule(step, sink, code)

    def _schedule(self, step, sink, code, not_before=0.0):
        # Undelayed steps run at once, so that a step triggered by one message
        # takes effect before the next message is handled.
        due = max(not_before, time.monotonic()) + step.after_ms / 1000.0
        if due <= time.monotonic():
            self._run_step(step, sink, code)
        else:
            self.scheduler.at(due, lambda: self._run_step(step, sink, code))

    def _run_step(self, step, sink, code):
        end = 0.0
        try:
            end = self._act(step, sink, code)
        except (ScriptError, ValueError, KeyError, TypeError, FieldError) as e:
            self.ctl.recorder.event(self.number, "script_error", step=step.index, error=str(e))
        for nxt in self.ctl.steps:
            if step.index >= 0 and nxt.at == "prev" and nxt.index == step.index + 1:
                self._schedule(nxt, sink, code, end or 0.0)

    def _act(self, step, sink, code):
        """Runs the action; returns when its last byte is due (split), else 0."""
        definition, action = step.definition, step.action
        if action == "send":
            self.send_bytes(message_bytes(definition["send"], sink, code))
        elif action == "coalesce":
            self.send_bytes(b"".join(message_bytes(m, sink, code) for m in definition["coalesce"]))
        elif action == "raw":
            self.send_bytes(bytes.fromhex(definition["raw"]))
        elif action == "header":
            self.send_bytes(header_bytes(definition["header"], sink, code))
        elif action == "split":
            data = message_bytes(definition["split"], sink, code)
            piece = max(1, int(definition.get("piece", 1)))
            gap = float(definition.get("gap_ms", 2))
            due = time.monotonic()
            for off in range(0, len(data), piece):
                self.scheduler.at(due, lambda d=data[off:off + piece]: self.send_bytes(d))
                due += gap / 1000.0
            return due
        elif action == "serve":
            to_sink = definition.get("sink", sink)
            self._serve(definition["serve"], to_sink if isinstance(to_sink, int) else sink)
        elif action == "close":
            self.close("script")
        elif action == "silent":
            with self.send_lock:
                self.silent = True
            self.ctl.recorder.event(self.number, "silent")
        return 0.0


class ScriptedController:
    """The controller peer. Keywords:

    password, challenge, primer: shortcuts for the LoginConfig fields
    login:          a LoginConfig, or a dict of its keywords
    files:          {name: bytes | path | FileServe | dict for FileServe.from_json}
    download_codes: request codes answered from the file table
    decoders:       {code: [type names]} for recording other messages' fields
    script:         a list of step dicts (see script.py), or a whole script dict
    record_path:    JSON-lines file; echo: also write records to stdout
    port:           0 picks a free port
    """

    def __init__(self, password=None, challenge=None, primer=None, login=None, files=None,
                 download_codes=(), decoders=None, script=None, record_path=None, echo=False,
                 port=0, base_dir="."):
        if isinstance(script, dict):
            doc = script
            steps = doc.get("steps", [])
        else:
            doc, steps = {}, script or []
        if login is None:
            login = doc.get("login", {})
        if isinstance(login, dict):
            login = dict(login)
            for key, value in (("password", doc.get("password")), ("challenge", doc.get("challenge")),
                               ("primer", doc.get("primer"))):
                if value is not None:
                    login.setdefault(key, value)
            login = LoginConfig(**login)
        for key, value in (("password", password), ("challenge", challenge), ("primer", primer)):
            if value is not None:
                setattr(login, key, value)
        self.login = login
        self.files = {}
        for table in (doc.get("files", {}), files or {}):
            for name, value in table.items():
                self.add_file(name, value, base_dir)
        self.download_codes = set(int(c) for c in list(download_codes) + list(doc.get("download_codes", [])))
        self.decoders = {}
        for table in (doc.get("decoders", {}), decoders or {}):
            self.decoders.update({int(k): list(v) for k, v in table.items()})
        self.steps = load_steps(steps)
        self.recorder = Recorder(record_path, echo)
        self.port = port
        self.received = []
        self._cond = threading.Condition()
        self._conns = []
        self._count = 0
        self._listener = None
        self._accept_thread = None
        self._stopping = False

    def add_file(self, name, value, base_dir="."):
        if isinstance(value, FileServe):
            serve = value
        elif isinstance(value, dict):
            serve = FileServe.from_json(value, base_dir)
        else:
            serve = FileServe(value)
        self.files[name] = serve

    # --- life cycle ------------------------------------------------------

    def start(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((HOST, self.port))
        self._listener.listen(8)
        self.port = self._listener.getsockname()[1]
        self._accept_thread = threading.Thread(target=self._accept, name="ctl-accept", daemon=True)
        self._accept_thread.start()
        return self

    def stop(self):
        self._stopping = True
        if self._listener:
            try:
                self._listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._listener.close()
        with self._cond:
            conns = list(self._conns)
        for conn in conns:
            conn.close("stop")
        for conn in conns:
            conn.thread.join(2.0)
        if self._accept_thread:
            self._accept_thread.join(2.0)
        self.recorder.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept(self):
        while not self._stopping:
            try:
                sock, addr = self._listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            # Listed and started in one step: stop() joins every connection it lists, and a
            # thread not yet started cannot be joined. A connection that comes as the peer
            # stops is closed unserved.
            with self._cond:
                if self._stopping:
                    sock.close()
                    return
                self._count += 1
                conn = _Connection(self, sock, self._count)
                self._conns.append(conn)
                self.recorder.event(conn.number, "connect", peer_port=addr[1])
                conn.thread.start()
                self._cond.notify_all()

    def _connection_ended(self, conn):
        with self._cond:
            if conn in self._conns:
                self._conns.remove(conn)
            self._cond.notify_all()

    def _add_received(self, message):
        with self._cond:
            self.received.append(message)
            self._cond.notify_all()

    # --- test API --------------------------------------------------------

    @property
    def connection_count(self):
        """Connections accepted so far."""
        return self._count

    def wait_connections(self, count=1, timeout=5.0):
        """True once at least count connections were accepted."""
        with self._cond:
            return self._cond.wait_for(lambda: self._count >= count, timeout)

    def wait_disconnected(self, timeout=5.0):
        """True once no connection is open."""
        with self._cond:
            return self._cond.wait_for(lambda: not self._conns, timeout)

    def wait_for(self, code, timeout=5.0, nth=1, conn=None):
        """The nth received message with this code (counting from the start of the
        run, or within connection number conn), or None after timeout seconds."""
        def find():
            hits = [m for m in self.received if m.code == code and (conn is None or m.conn == conn)]
            return hits[nth - 1] if len(hits) >= nth else None
        with self._cond:
            self._cond.wait_for(lambda: find() is not None, timeout)
            return find()

    def messages(self, code=None):
        with self._cond:
            return [m for m in self.received if code is None or m.code == code]

    def _current(self):
        with self._cond:
            return self._conns[-1] if self._conns else None

    def send(self, code, fields=(), sink=0, body=None):
        """Send one message on the newest connection; fields are typed values
        (fields.encode_value) unless body gives the bytes. False without one."""
        conn = self._current()
        if conn is None:
            return False
        return conn.send_message(sink, code, encode_fields(fields) if body is None else bytes(body))

    def send_raw(self, data):
        conn = self._current()
        return conn.send_bytes(bytes(data)) if conn else False

    def run_step(self, step):
        """Run one script step (dict) now on the newest connection, trigger ignored."""
        conn = self._current()
        if conn is None:
            return False
        definition = dict(step)
        definition.pop("on_code", None)
        definition["at"] = "connect"
        from .script import Step
        conn._run_step(Step(-1, definition), 0, 0)
        return True

    def serve(self, name, sink):
        """Send a file of the table to sink as if it had been requested."""
        conn = self._current()
        if conn is None:
            return False
        conn._serve(name, sink)
        return True

    def close_connection(self):
        conn = self._current()
        if conn:
            conn.close("test")

    def go_silent(self):
        conn = self._current()
        if conn:
            with conn.send_lock:
                conn.silent = True

    @property
    def challenge(self):
        """Challenge sent on the newest connection (None before message 14)."""
        conn = self._current()
        return conn.challenge if conn else None
