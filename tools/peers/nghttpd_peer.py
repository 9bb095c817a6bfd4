#!/usr/bin/python3
"""nghttpd (nghttp2-server) without TLS on a free loopback port.

Prints "LISTENING 127.0.0.1 <port>" once it accepts connections (or "MISSING <package>")
and runs until SIGTERM.
"""
import shutil
import signal
import socket
import subprocess
import sys
import time


def main():
    nghttpd = shutil.which("nghttpd") or shutil.which("/usr/sbin/nghttpd")
    if nghttpd is None:
        print("MISSING nghttp2-server (apt-get install nghttp2-server)", flush=True)
        return 1
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    server = subprocess.Popen([nghttpd, "--no-tls", "--address=127.0.0.1", str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    stopping = []

    def stop(*_):
        # Only signal here: a wait inside the handler would block on the main wait's lock.
        stopping.append(True)
        server.terminate()

    signal.signal(signal.SIGTERM, stop)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            break
        except OSError:
            if server.poll() is not None:
                print("FAILED nghttpd exited", flush=True)
                return 1
            time.sleep(0.05)
    print("LISTENING 127.0.0.1 %d" % port, flush=True)
    while server.poll() is None:
        time.sleep(0.05)
        if stopping and len(stopping) < 40:
            stopping.append(True)
        elif len(stopping) >= 40:
            server.kill()
    server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
