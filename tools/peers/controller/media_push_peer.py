"""A controller that pushes A/V files to the viewer's media playback surface (type 50), round
after round, and watches each play to its end.

It prints `LISTENING 127.0.0.1 <port>` first. After the viewer's 20000 each round adds a
media surface (id 600 + round, 320 x 240 at the window's origin) whose source is
"file:/clips/push<round>.mp4" (a name of its own, so each round downloads), sends play
(20185, sub-code 14, action 3) and answers the surface's file request (20185, 16) with the
file of --clip in 20185 sub-code 17 chunks, as --mode says:

  early   at once, 60,000-byte chunks back to back
  late    after --late-ms, 60,000-byte chunks
  one     at once, the whole file in one chunk
  many    at once, 4,096-byte chunks
  around  a chunk before play (a chunk without a download), 60,000-byte chunks, then more
          chunks after the last one (during play)

Then it waits for the surface's state reports (20185: id, 13, state, value, ...) up to
--round-ms: a round is "OK" once state 4 (finished) came after a position of at least 1 s;
otherwise it is "STUCK" with the states seen. One line a round:
  "ROUND <n> <mode> OK|STUCK request_ms=<ms from play to the request> states=<s:v,...>"
and "DONE ok=<n> stuck=<n>" after --rounds rounds (or when --total-ms has passed). The
surface is deleted (20115) before the next round.
"""

import argparse
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import ScriptedController, surface_configs  # noqa: E402
from kt_controller import surface_messages, surfaces  # noqa: E402
from kt_controller.stop_signals import stop_on_signals  # noqa: E402

CODE_CLIENT_INFO = 20000
CODE_ADD = 20114
CODE_DELETE = 20115
CODE_SURFACE_EVENT = 20185
CODE_PING = 5500
REPORT_STATE = 13
REQUEST_FILE = 16
PLAY = 3
FIRST_ID = 600


def out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Peer:
    def __init__(self, args):
        self.args = args
        with open(args.clip, "rb") as f:
            self.clip = f.read()
        self.ctl = ScriptedController(primer=False, port=args.port)
        self.seen = 0
        self.stop = threading.Event()

    def command(self, surface_id, rest):
        self.ctl.send_raw(surface_messages.packet(
            CODE_SURFACE_EVENT, [surface_messages.with_rest(surface_id, bytes.fromhex(rest))]))

    def chunks(self, surface_id, size):
        total = len(self.clip)
        for at in range(0, total, size):
            self.command(surface_id, surface_configs.media_chunk(self.clip[at:at + size], total))

    def events(self, surface_id):
        """(sub-code, state, value) of the surface's 20185 reports that came since the last call."""
        messages = self.ctl.messages(CODE_SURFACE_EVENT)
        fresh = messages[self.seen:]
        self.seen = len(messages)
        found = []
        for message in fresh:
            body = message.body
            if len(body) < 8:
                continue
            sid, sub = struct.unpack("<ii", body[:8])
            if sid != surface_id:
                continue
            if sub == REPORT_STATE and len(body) >= 16:
                found.append((sub,) + struct.unpack("<ii", body[8:16]))
            elif sub == REQUEST_FILE:
                found.append((sub, 0, 0))
        return found

    def round(self, number, mode):
        surface_id = FIRST_ID + number
        name = "push%d.mp4" % number
        config = surface_configs.media_playback("file:/clips/" + name, 50, len(self.clip))
        self.ctl.send_raw(surface_messages.packet(CODE_ADD, [surface_messages.add_surface(
            0, surfaces.node(surface_id, 50, [0, 0, 320, 240], config))]))
        if mode == "around":
            self.chunks(surface_id, 60000)  # no download yet: ignored
        self.events(surface_id)
        played = time.monotonic()
        self.command(surface_id, surface_configs.media_action(PLAY))
        deadline = played + self.args.round_ms / 1000.0
        states = []
        requested = None
        finished = False
        advanced = False
        while time.monotonic() < deadline and not self.stop.is_set():
            for sub, state, value in self.events(surface_id):
                if sub == REQUEST_FILE and requested is None:
                    requested = time.monotonic()
                    if mode == "late":
                        time.sleep(self.args.late_ms / 1000.0)
                    self.chunks(surface_id, {"one": len(self.clip), "many": 4096}.get(mode, 60000))
                    if mode == "around":
                        self.chunks(surface_id, 60000)  # after the last: the download is over
                elif sub == REPORT_STATE:
                    states.append("%d:%d" % (state, value))
                    advanced = advanced or (state == 3 and value >= 1)
                    finished = state == 4
            if finished:
                break
            time.sleep(0.01)
        ok = finished and advanced
        out("ROUND %d %s %s request_ms=%s states=%s" % (
            number, mode, "OK" if ok else "STUCK",
            "-" if requested is None else "%d" % ((requested - played) * 1000), ",".join(states)))
        self.ctl.send_raw(surface_messages.packet(CODE_DELETE, [surface_messages.delete_child(0, surface_id)]))
        return ok

    def keep_alive(self):
        value = 1
        while not self.stop.wait(2.0):
            self.ctl.send(CODE_PING, [("i32", value)])
            value += 1

    def run(self):
        self.ctl.start()
        out("LISTENING 127.0.0.1 %d" % self.ctl.port)
        stop_on_signals(self.stop)
        while not self.stop.is_set() and not self.ctl.messages(CODE_CLIENT_INFO):
            time.sleep(0.02)
        threading.Thread(target=self.keep_alive, daemon=True).start()
        ok = stuck = 0
        began = time.monotonic()
        modes = self.args.mode.split(",")
        for number in range(self.args.rounds):
            if self.stop.is_set() or (time.monotonic() - began) * 1000 > self.args.total_ms:
                break
            if self.round(number, modes[number % len(modes)]):
                ok += 1
            else:
                stuck += 1
        out("DONE ok=%d stuck=%d" % (ok, stuck))
        self.stop.wait()
        self.ctl.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--clip", required=True)
    parser.add_argument("--mode", default="early")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--late-ms", type=int, default=1000)
    parser.add_argument("--round-ms", type=int, default=30000)
    parser.add_argument("--total-ms", type=int, default=400000)
    args = parser.parse_args()
    Peer(args).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
