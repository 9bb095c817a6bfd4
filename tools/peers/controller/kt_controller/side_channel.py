"""The controller's side channel: a client opens a TCP connection to the side port and sends
one request frame (u32 frame length including this 8-byte header, u32 code, then the host
text "host" or "host:port"); the controller connects to that host (port 554 when none is
named) and splices the two connections until either side closes.

Each request is printed as "SIDE len=<frame length> code=<code> host=<text>", then
"SIDE connected" or "SIDE refused".
"""
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from socket_splice import splice  # noqa: E402

DEFAULT_PORT = 554


def _out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def _read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class SideChannelForwarder:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.running = True

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self.running = False
        try:
            self.listener.close()
        except OSError:
            pass

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        header = _read_exact(conn, 8)
        if header is None:
            conn.close()
            return
        length, code = struct.unpack("<Ii", header)
        if length < 8 or length > 8 + 1024:
            _out("SIDE bad length=%d" % length)
            conn.close()
            return
        text = _read_exact(conn, length - 8) or b""
        host_text = text.rstrip(b"\0").decode("latin-1")
        _out("SIDE len=%d code=%d host=%s" % (length, code, host_text))
        host, _, port = host_text.partition(":")
        try:
            target = socket.create_connection((host, int(port) if port else DEFAULT_PORT), timeout=3)
        except (OSError, ValueError):
            _out("SIDE refused")
            conn.close()
            return
        target.settimeout(None)
        _out("SIDE connected")
        threading.Thread(target=splice, args=(conn, target), daemon=True).start()
        splice(target, conn)
