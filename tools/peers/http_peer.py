#!/usr/bin/python3
"""Scripted HTTP/1.1 server on loopback for the HTTP client's tests.

Written from the protocol (RFC 9112), sharing nothing with the C++ client. Prints
"LISTENING 127.0.0.1 <port>" and serves until SIGTERM. Each request path picks a
behaviour; every connection is closed after one reply. Paths:
  /ok/N            200, Content-Length, N bytes of a counting pattern
  /nolength/N      200 without Content-Length, N bytes, then close
  /truncated       Content-Length 100, 50 bytes, close
  /flaky/KEY/N     first request for KEY is truncated, later ones are /ok/N
  /silent/KEY/N    first request for KEY gets no answer (held open), later ones /ok/N
  /early-close     half a header, then close
  /status1200      404 whose Content-Length is 1200 (has "200" in the header)
  /huge-header     header of more than 64 KB
  /echo            200 whose body is the request as received
  /chunked         200 chunked: chunks of 5 and 3 bytes
  /redirect/N      301 to /redirect/N-1; /redirect/0 is /ok/10
  /redirect302/N   302 Found, the same chain
  /loop            302 to itself
  /408/KEY         first request for KEY gets 408, later ones /ok/10
  /404 /400 /503 /502  those statuses
  /to-https        301 to an https URL
  /no-location     301 without Location
  /to-host/H/P     301 to http://H:P/echo
  /body-status     200 whose body holds "HTTP/1.1 404 Not Found"
  /401             401 Unauthorized
  /204             204 No Content
  /drip-header/MS  the header one byte every MS ms (for at most 20 s, then close)
  /drip-body/MS    200 without Content-Length, then one body byte every MS ms (at most 20 s)
  /endless         200 without Content-Length, then bytes until the client closes
  /split-header/N  200 with N bytes, the header's blank line split over two sends
  /held-page       200 announcing 100 bytes, 3 of them, then held open (at most 20 s)
"""
import signal
import socket
import sys
import threading
import time

seen = {}
seen_lock = threading.Lock()


def pattern(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def first_time(key):
    with seen_lock:
        count = seen.get(key, 0)
        seen[key] = count + 1
        return count == 0


def reply(status, body=b"", headers=None, length=True):
    lines = ["HTTP/1.1 " + status]
    for name, value in (headers or []):
        lines.append("%s: %s" % (name, value))
    if length:
        lines.append("Content-Length: %d" % len(body))
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def answer(path, request, port):
    parts = path.split("/")
    if path.startswith("/ok/"):
        return reply("200 OK", pattern(int(parts[2])))
    if path.startswith("/nolength/"):
        return reply("200 OK", pattern(int(parts[2])), length=False)
    if path == "/truncated":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + pattern(50)
    if path.startswith("/flaky/"):
        if first_time(path):
            return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % int(parts[3]) + pattern(int(parts[3]) // 2)
        return reply("200 OK", pattern(int(parts[3])))
    if path.startswith("/silent/"):
        if first_time(path):
            return None
        return reply("200 OK", pattern(int(parts[3])))
    if path == "/early-close":
        return b"HTTP/1.1 200 OK\r\nContent-Le"
    if path == "/status1200":
        return reply("404 Not Found", b"n" * 1200)
    if path == "/huge-header":
        return b"HTTP/1.1 200 OK\r\nX-Filler: " + b"f" * 70000 + b"\r\nContent-Length: 2\r\n\r\nok"
    if path == "/echo":
        return reply("200 OK", request)
    if path == "/chunked":
        return (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n")
    if path.startswith("/redirect/") or path.startswith("/redirect302/"):
        n = int(parts[2])
        if n == 0:
            return reply("200 OK", pattern(10))
        status = "301 Moved Permanently" if parts[1] == "redirect" else "302 Found"
        return reply(status, b"", [("Location", "/%s/%d" % (parts[1], n - 1))])
    if path == "/loop":
        return reply("302 Found", b"", [("Location", "/loop")])
    if path.startswith("/408/"):
        if first_time(path):
            return reply("408 Request Time-out")
        return reply("200 OK", pattern(10))
    for code, text in (("404", "Not Found"), ("400", "Bad Request"), ("503", "Service Unavailable"),
                       ("502", "Bad Gateway"), ("401", "Unauthorized")):
        if path == "/" + code:
            return reply(code + " " + text, b"status page")
    if path == "/204":
        return b"HTTP/1.1 204 No Content\r\n\r\n"
    if path == "/to-https":
        return reply("301 Moved Permanently", b"", [("Location", "https://127.0.0.1:%d/ok/5" % port)])
    if path == "/no-location":
        return reply("301 Moved Permanently", b"")
    if path.startswith("/to-host/"):
        return reply("301 Moved Permanently", b"", [("Location", "http://%s:%s/echo" % (parts[2], parts[3]))])
    if path.startswith("/drip-header/"):
        return lambda c: drip(c, b"HTTP/1.1 200 OK\r\nX-Drip: " + b"d" * 65000, int(parts[2]))
    if path.startswith("/drip-body/"):
        return lambda c: (c.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"),
                          drip(c, pattern(65000), int(parts[2])))
    if path == "/endless":
        return endless
    if path.startswith("/split-header/"):
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r" % int(parts[2])
        return lambda c: (c.sendall(head), time.sleep(0.2), c.sendall(b"\n" + pattern(int(parts[2]))))
    if path == "/held-page":
        return lambda c: (c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"), hold(c))
    if path == "/body-status":
        return reply("200 OK", b"<pre>HTTP/1.1 404 Not Found</pre>")
    return reply("404 Not Found", b"no such path")


def drip(connection, data, interval_ms):
    deadline = time.monotonic() + 20
    for i in range(len(data)):
        if time.monotonic() > deadline:
            return
        connection.sendall(data[i:i + 1])
        time.sleep(interval_ms / 1000.0)


def endless(connection):
    connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
    block = pattern(1 << 20)
    while True:
        connection.sendall(block)


def hold(connection):
    connection.settimeout(20)
    connection.recv(1)


def serve(connection, port):
    with connection:
        connection.settimeout(10)
        request = b""
        try:
            while b"\r\n\r\n" not in request:
                data = connection.recv(65536)
                if not data:
                    return
                request += data
        except OSError:
            return
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        fields = line.split(" ")
        path = fields[1] if len(fields) > 2 else "/"
        data = answer(path, request, port)
        if callable(data):
            # A scripted peer: it writes at its own pace until done or the client closes.
            try:
                data(connection)
            except OSError:
                pass
            return
        if data is None:
            # Silent: hold the connection until the client gives up.
            try:
                connection.recv(1)
            except OSError:
                pass
            return
        try:
            connection.sendall(data)
            connection.shutdown(socket.SHUT_WR)
            connection.recv(1)
        except OSError:
            pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("LISTENING 127.0.0.1 %d" % port, flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, port), daemon=True).start()


if __name__ == "__main__":
    main()
