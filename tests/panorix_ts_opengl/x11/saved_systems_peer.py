"""A controller for the viewer's saved-systems runs under Xvfb: the scripted controller
(logins checked against --password, nothing else answered) and, on a UDP port of its own,
the answer to the launcher's local route probes naming --name at the controller's port,
then each --extra-name (other controllers at the same address: the scan page's rows).

It prints `LISTENING 127.0.0.1 <port>`, then `LAN <udp port>`. SIGUSR1 closes the newest
connection (the controller ending the link); SIGTERM ends it. Every message and event goes
to --record as the scripted controller records them.
"""

import argparse
import os
import signal
import socket
import struct
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "peers", "controller"))

from kt_controller import ScriptedController  # noqa: E402
from kt_controller.stop_signals import stop_on_signals  # noqa: E402

ROUTE_PROBE = struct.pack("<ii", 1, 0)
NAME_FIELD = 28


def route_reply(name, port):
    """The 40-byte local route reply: i32 2, the address, u16 port, u8 type, u8 flags, name."""
    field = (name.encode("latin-1") + b"\0")[:NAME_FIELD]
    return (struct.pack("<i", 2) + socket.inet_aton("127.0.0.1") + struct.pack("<HBB", port, 7, 0)
            + field + b"\0" * (NAME_FIELD - len(field)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--password", required=True)
    parser.add_argument("--name", help="the name the LAN reply gives; default 127.0.0.1:<port>")
    parser.add_argument("--extra-name", action="append", default=[])
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    ctl = ScriptedController(login={"primer": True, "password": args.password, "login_mode": "check"},
                             record_path=args.record)
    ctl.start()
    lan = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    lan.bind(("127.0.0.1", 0))
    lan.settimeout(0.2)
    name = args.name or "127.0.0.1:%d" % ctl.port
    replies = [route_reply(each, ctl.port) for each in [name] + args.extra_name]
    done = threading.Event()
    closes = []
    stop_on_signals(done, (signal.SIGTERM,))
    signal.signal(signal.SIGUSR1, lambda *_: closes.append(1))
    sys.stdout.write("LISTENING 127.0.0.1 %d\nLAN %d\n" % (ctl.port, lan.getsockname()[1]))
    sys.stdout.flush()
    while not done.is_set():
        while closes:
            closes.pop()
            ctl.close_connection()
        try:
            data, sender = lan.recvfrom(4096)
        except socket.timeout:
            continue
        if data == ROUTE_PROBE:
            for reply in replies:
                lan.sendto(reply, sender)
    ctl.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
