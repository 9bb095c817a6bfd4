#!/usr/bin/python3
"""Command line of the scripted controller; see README.md beside this file.

Prints "LISTENING 127.0.0.1 <port>" as its first stdout line, then serves until
SIGTERM or SIGINT (or, with --once, until the first connection ends), and exits 0.
"""

import argparse
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import ScriptedController  # noqa: E402
from kt_controller.downloads import FileServe  # noqa: E402
from kt_controller.login import CHALLENGE_MODES, LOGIN_MODES, VERSION_MODES  # noqa: E402
from kt_controller.side_channel import SideChannelForwarder  # noqa: E402
from kt_controller.stop_signals import stop_on_signals  # noqa: E402


def parse_args(argv):
    p = argparse.ArgumentParser(description="Scripted controller peer on 127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    p.add_argument("--script", help="JSON script file")
    p.add_argument("--record", help="JSON-lines file of received messages and events")
    p.add_argument("--echo", action="store_true", help="also write the records to stdout")
    p.add_argument("--password", help="password the digest is checked against")
    p.add_argument("--challenge", help="challenge text (default: random, 16 to 20 characters)")
    p.add_argument("--no-primer", action="store_true", help="expect no primer (adopted sockets)")
    p.add_argument("--challenge-mode", choices=CHALLENGE_MODES)
    p.add_argument("--login-mode", choices=LOGIN_MODES)
    p.add_argument("--version-mode", choices=VERSION_MODES)
    p.add_argument("--login-reply-word", type=int)
    p.add_argument("--version", help="a,b,c,d of message 8121")
    p.add_argument("--version-text", help="version text of message 8121")
    p.add_argument("--file", action="append", default=[], metavar="NAME=PATH",
                   help="serve PATH under NAME (repeatable)")
    p.add_argument("--download-code", action="append", type=int, default=[],
                   help="request code answered from the file table (repeatable)")
    p.add_argument("--reply-code", type=int, default=8131, help="file answer code for --file files")
    p.add_argument("--chunk-size", type=int, default=60000, help="chunk size for 8301/8333")
    p.add_argument("--chunk-delay", type=float, default=0, help="ms between chunks")
    p.add_argument("--decode", action="append", default=[], metavar="CODE=T1,T2",
                   help="record fields of CODE by type names (repeatable)")
    p.add_argument("--once", action="store_true", help="exit when the first connection ends")
    p.add_argument("--side-forwarder", action="store_true",
                   help="also listen for side channels and splice each to the host:port it names "
                        "(port 554 when none); the port follows the first line as SIDE <port>")
    return p.parse_args(argv)


def build(args):
    doc, base = {}, "."
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            doc = json.load(f)
        base = os.path.dirname(os.path.abspath(args.script))
    login = dict(doc.get("login", {}))
    for key in ("password", "challenge", "primer"):
        if doc.get(key) is not None:
            login.setdefault(key, doc[key])
    overrides = {"password": args.password, "challenge": args.challenge,
                 "challenge_mode": args.challenge_mode, "login_mode": args.login_mode,
                 "version_mode": args.version_mode, "login_reply_word": args.login_reply_word,
                 "version_text": args.version_text}
    login.update({k: v for k, v in overrides.items() if v is not None})
    if args.no_primer:
        login["primer"] = False
    if args.version:
        login["version"] = [int(v) for v in args.version.split(",")]
    doc["login"] = login
    files = {}
    for item in args.file:
        name, _, path = item.partition("=")
        files[name] = FileServe(os.path.abspath(path), reply_code=args.reply_code,
                                chunk_size=args.chunk_size, delay_ms=args.chunk_delay)
    decoders = {}
    for item in args.decode:
        code, _, types = item.partition("=")
        decoders[int(code)] = [t for t in types.split(",") if t]
    return ScriptedController(script=doc, files=files, download_codes=args.download_code,
                              decoders=decoders, record_path=args.record, echo=args.echo,
                              port=args.port, base_dir=base)


def main(argv=None):
    args = parse_args(argv)
    try:
        ctl = build(args)
        ctl.start()
    except (OSError, ValueError, KeyError, TypeError) as e:
        sys.stderr.write("scripted_controller: %s\n" % e)
        return 2
    forwarder = None
    if args.side_forwarder:
        forwarder = SideChannelForwarder()
        forwarder.start()
    # The side port rides on the first line, after what other tests read of it.
    side = " SIDE %d" % forwarder.port if forwarder else ""
    sys.stdout.write("LISTENING 127.0.0.1 %d%s\n" % (ctl.port, side))
    sys.stdout.flush()
    done = threading.Event()
    stop_on_signals(done)
    if args.once:
        def watch():
            ctl.wait_connections(1, timeout=None)
            ctl.wait_disconnected(timeout=None)
            done.set()
        threading.Thread(target=watch, daemon=True).start()
    while not done.wait(0.2):
        pass
    ctl.stop()
    if forwarder:
        forwarder.stop()
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
