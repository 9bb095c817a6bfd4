"""Runs a server program as a test peer: waits until it accepts on its loopback port, prints
"LISTENING 127.0.0.1 <port>", and on SIGTERM stops it (killed if it lingers about 2 s)."""
import signal
import socket
import time


def serve(server, port, name):
    """Answers the peer's exit code once `server` (a Popen) has ended."""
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
                print("FAILED %s exited" % name, flush=True)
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
