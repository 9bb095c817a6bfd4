#!/usr/bin/python3
"""Python's own static file server (http.server) on a loopback port, for tests that need a
real web endpoint. Usage: file_server.py FOLDER. Prints the port on its first line."""
import functools
import http.server
import signal
import sys


def main():
    folder = sys.argv[1]
    class QuietHandler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    class QuietServer(http.server.ThreadingHTTPServer):
        # A client that hangs up mid-file is an expected case of the tests.
        def handle_error(self, request, client_address):
            pass

    handler = functools.partial(QuietHandler, directory=folder)
    server = QuietServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
