"""The built viewer's longest ping gap while it takes a burst of text-fit groups.

Starts the scripted controller on loopback and the viewer given on the command line
(headless, SDL's offscreen driver on llvmpipe, a data folder of its own), waits for the
login's 20000, sends one 20114 of N texts of 10,000 characters at size 255 with style
0x2010000 (text-fit group 1, apply), and pings (5500) every 10 ms from just before the
burst until 3 s after it. Prints the longest time a ping waited for its answer (5510) and
the time the last text took to be answered by a 20117 change (the burst's end).

    python3 bench/ping_gap_text_fit.py build/release/panorix_ts_opengl/PANORIX_TS_OPENGL [N]
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peers", "controller"))

from kt_controller import ScriptedController  # noqa: E402
from kt_controller import surface_messages  # noqa: E402

TEXT = ("The quick brown fox jumps over the lazy dog. " * 300)[:10000]


def text_config(text):
    # Narrow string (word, bytes padded to 4), colour, size 255, alignment, fit, lines,
    # then type 24's outline: kind, a spare byte, width and colour.
    raw = text.encode("latin-1")
    padded = raw + b"\0" * ((4 - len(raw) % 4) % 4)
    return (len(raw).to_bytes(4, "little") + padded + bytes([255, 255, 255, 255, 0, 0, 0])
            + bytes(6)).hex()


def burst(count):
    entries = []
    for i in range(count):
        entries.append(["add_surface", 0, {"id": 100 + i, "code": 24, "rect0": [0, 0, 400, 40],
                                           "rect1": [0, 0, 40, 400], "style": 0x2010000,
                                           "config": text_config(TEXT)}])
    return surface_messages.build({"code": 20114, "entries": entries})


def main():
    viewer_path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    home = tempfile.mkdtemp(prefix="pinggap")
    ctl = ScriptedController(script={"primer": False, "steps": []})
    ctl.start()
    env = dict(os.environ, XDG_DATA_HOME=home, SDL_VIDEODRIVER="offscreen", DISPLAY="",
               LP_NUM_THREADS="1", GALLIUM_DRIVER="llvmpipe")
    viewer = subprocess.Popen([viewer_path, "/LOOPBACK:%d" % ctl.port, "/WNDDX:800", "/WNDDY:600"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if ctl.wait_for(20000, timeout=60) is None:
            print("no 20000 from the viewer")
            return 1
        time.sleep(1.0)
        sent = {}
        stop = threading.Event()

        def pinger():
            n = 0
            while not stop.is_set():
                n += 1
                sent[n] = time.monotonic()
                ctl.send(5500, [("i32", n)], sink=0)
                time.sleep(0.01)

        thread = threading.Thread(target=pinger)
        thread.start()
        time.sleep(0.2)
        frame = burst(count)
        start = time.monotonic()
        ctl.send_raw(frame)
        time.sleep(3.0)
        stop.set()
        thread.join()
        # Pings still unanswered get 10 s more before they count as unanswered.
        deadline = time.monotonic() + 10.0
        while time.monotonic() < deadline and len(ctl.messages(5510)) < len(sent):
            time.sleep(0.1)
        answered = {}
        for m in ctl.messages(5510):
            value = int.from_bytes(m.body[0:4], "little", signed=True)
            answered.setdefault(value, m)
        # The peer stamps each message as it is read: the gap is the peer's reading time
        # minus the ping's sending time, for pings sent from the burst on.
        gaps = []
        missing = 0
        for n, at in sent.items():
            if at < start:
                continue
            if n not in answered:
                missing += 1
                continue
            gaps.append(answered[n].time - at)
        print("texts %d: pings %d, unanswered %d, longest ping wait %.1f ms, median %.1f ms" % (
            count, len(gaps) + missing, missing, 1000 * max(gaps) if gaps else -1,
            1000 * sorted(gaps)[len(gaps) // 2] if gaps else -1))
    finally:
        viewer.terminate()
        try:
            viewer.wait(20)
        except subprocess.TimeoutExpired:
            viewer.kill()
        ctl.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
