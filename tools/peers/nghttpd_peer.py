#!/usr/bin/python3
"""nghttpd (nghttp2-server) without TLS on a free loopback port.

Prints "LISTENING 127.0.0.1 <port>" once it accepts connections (or "MISSING <package>")
and runs until SIGTERM.
"""
import shutil
import socket
import subprocess
import sys

from server_process import serve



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

    return serve(server, port, "nghttpd")


if __name__ == "__main__":
    sys.exit(main())
