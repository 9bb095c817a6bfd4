#!/usr/bin/python3
"""The configurator's trace window on a real X server, through the program's own start-up:
the demo stand-in (login mode, --trace) opens a trace session and sends a line a second.
The window is found by its title, made small so the thumb shows, read back with import
(imagemagick) and checked against a small model of the paint formulas; xdotool drags the
thumb and clicks copy and clear, xclip reads the copied lines, and the window manager's
close button (tools/peers/x11/wm_delete.py, pressed again while the window stays, as a user
does) closes the window, which the stand-in records as 20185 {0, 1, session}.

usage: trace_x11_test.py QUILLET   (under run_under_xvfb.sh)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import x11_script
from x11_script import fail, run, wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = {"xdotool": "xdotool", "xclip": "xclip", "import": "imagemagick"}
LINE = 15
TRACK_MARGIN = 24
THUMB_X_FROM_RIGHT = 20   # a column inside the thumb (right - 27 .. right - 12)
COPY_FROM_RIGHT = 103
CLEAR_FROM_RIGHT = 65
BUTTON_TOP = 12
SQUARE = 26
WIDTH, HEIGHT = 360, 120


def trace_window():
    out = run("xdotool", "search", "--onlyvisible", "--name", "^Demo trace$", check=False)
    return out.split()[0] if out.split() else None


def client_size(window):
    geometry = run("xdotool", "getwindowgeometry", "--shell", window)
    fields = dict(line.split("=", 1) for line in geometry.split())
    return int(fields["WIDTH"]), int(fields["HEIGHT"])


def shot(window, work):
    from PIL import Image
    path = os.path.join(work, "shot.png")
    run("import", "-window", window, path)
    return Image.open(path).convert("RGB")


def thumb_rows(picture):
    """The rows of the thumb's column that are dark grey (40, 40, 40)."""
    width, height = picture.size
    x = width - THUMB_X_FROM_RIGHT
    return [y for y in range(height) if picture.getpixel((x, y)) == (40, 40, 40)]


def expected_length(height, lines):
    track = height - TRACK_MARGIN
    return track * height // (lines * LINE)


def click(window, x, y):
    run("xdotool", "mousemove", "--window", window, str(x), str(y))
    run("xdotool", "click", "1")


def copied_lines(window, width):
    """The lines on the clipboard after a click on copy. A busy program may not have copied
    yet: the lines are then an earlier copy's, which the callers' conditions allow for."""
    click(window, width - COPY_FROM_RIGHT + SQUARE // 2, BUTTON_TOP + SQUARE // 2)
    time.sleep(0.3)
    # Bytes: text mode would turn the CR LF into LF.
    text = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          timeout=x11_script.scaled(30)).stdout.decode("utf-8")
    if text and not text.endswith("\r\n"):
        fail("copied text does not end with CR LF: %r" % text[-20:])
    return [line for line in text.split("\r\n")[:-1]] if text else []


def close_like_a_user():
    """The window manager's close button, pressed again each second while the window stays:
    SDL's X11 side at times drops a single close request."""
    done = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools/peers/x11/wm_delete.py"),
                           "Demo trace", "30"], capture_output=True, text=True, timeout=90)
    if done.returncode != 0:
        fail("the close button: " + done.stderr.strip())


def main():
    for tool, package in TOOLS.items():
        if shutil.which(tool) is None:
            fail("this test needs `%s`: apt-get install %s" % (tool, package))
    try:
        import Xlib  # noqa: F401
        import PIL  # noqa: F401
    except ImportError as e:
        fail("%s: apt-get install python3-xlib python3-pil" % e)
    program = sys.argv[1]
    work = tempfile.mkdtemp()
    record = os.path.join(work, "record.jsonl")
    controller = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(ROOT, "tools/peers/controller/demo_controller.py"),
         "--port", "0", "--login", "--password", "demo", "--trace", "--record", record,
         "--ping-ms", "60000"], stdout=subprocess.PIPE, text=True)
    quillet = None
    try:
        port = None
        while port is None:
            line = controller.stdout.readline()
            if not line:
                fail("the demo stand-in did not start")
            if line.startswith("LISTENING "):
                port = int(line.split()[2])
        # Loopback only, as every test's program: the LAN probes to a port nobody answers, the
        # built-in relays on a loopback host.
        env = x11_script.leak_checks.environment(
            dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), SDL_VIDEODRIVER="x11",
                 KT_LAN_PROBE="127.0.0.1:9", KT_RELAY_HOST="127.0.0.9"), program)
        os.makedirs(env["XDG_DATA_HOME"])
        x11_script.program_log = os.path.join(work, "quillet.log")
        x11_script.data_log = x11_script.program_logs_in(env["XDG_DATA_HOME"])
        with open(x11_script.program_log, "w") as log:
            quillet = subprocess.Popen([program, 'systemid="127.0.0.1:%d"' % port,
                                        'password="demo"'], env=env, stdout=log,
                                       stderr=subprocess.STDOUT)
        # An ASan start beside other tests takes a while: the window and the login first.
        window = wait_for("trace window", trace_window, seconds=90)
        run("xdotool", "windowsize", window, str(WIDTH), str(HEIGHT))
        width, height = wait_for("resized window",
                                 lambda: (client_size(window) == (WIDTH, HEIGHT)) and (WIDTH, HEIGHT))
        # More lines than fit (H / 15): the thumb shows, at the bottom while following. Twelve,
        # so that the track has room above the thumb for the 20-pixel drag below (ten lines
        # leave exactly 20; with fewer the drag stops at the top of the track).
        wait_for("twelve lines", lambda: len(copied_lines(window, width)) >= 12, seconds=60)
        before = len(copied_lines(window, width))
        rows = thumb_rows(shot(window, work))
        after = len(copied_lines(window, width))
        if not rows:
            fail("no thumb with %d lines in %d pixels" % (before, height))
        lengths = {expected_length(height, n) for n in range(before, after + 2)}
        if rows[-1] != height - 12 - 1 and rows[-1] != height - 12:
            fail("thumb ends at %d, the model at %d" % (rows[-1], height - 12))
        if len(rows) - 1 not in lengths and len(rows) not in lengths:
            fail("thumb of %d rows; the model gives %s" % (len(rows), sorted(lengths)))
        # Drag it up 20 pixels: the view stays 20 pixels back while lines arrive.
        middle = (rows[0] + rows[-1]) // 2
        x = width - THUMB_X_FROM_RIGHT
        dragged_at = len(copied_lines(window, width))
        run("xdotool", "mousemove", "--window", window, str(x), str(middle))
        run("xdotool", "mousedown", "1")
        run("xdotool", "mousemove", "--window", window, str(x), str(middle - 20))
        run("xdotool", "mouseup", "1")
        wait_for("a line after the drag", lambda: len(copied_lines(window, width)) > dragged_at)
        rows = thumb_rows(shot(window, work))
        if not rows or abs(rows[-1] - (height - 12 - 20)) > 1:
            fail("dragged thumb ends at %s, the model at %d" % (rows[-1] if rows else None,
                                                               height - 12 - 20))
        # Clear: the lines go (the thumb with them); what the copy finds after is newer.
        last_before = int(copied_lines(window, width)[-1].rsplit(" ", 1)[1])
        click(window, width - CLEAR_FROM_RIGHT + SQUARE // 2, BUTTON_TOP + SQUARE // 2)
        wait_for("the thumb to go after clear", lambda: not thumb_rows(shot(window, work)))
        def numbered():
            return [int(line.rsplit(" ", 1)[1]) for line in copied_lines(window, width)]

        # Until a copy made after the clear holds two lines: none from before may be in it.
        numbers = wait_for("two lines after clear, none from before it",
                           lambda: (lambda n: len(n) >= 2 and n[-1] > last_before and n)(numbered()))
        if numbers != list(range(numbers[0], numbers[0] + len(numbers))):
            fail("copied lines out of order: %r" % numbers)
        if numbers[0] <= last_before:
            fail("line %d came back after clear" % numbers[0])
        # The window manager's close: the window goes and the stand-in hears {0, 1, 1}.
        close_like_a_user()
        wait_for("window to go", lambda: trace_window() is None, seconds=30)

        def closed():
            with open(record) as f:
                for line in f:
                    entry = json.loads(line)
                    if entry.get("code") == 20185 and entry.get("fields") == [0, 1, 1]:
                        return True
            return False
        wait_for("close report", closed, seconds=30)
        if quillet.poll() is not None:
            fail("the configurator ended with its trace window")
        x11_script.end_configurator(quillet)
    finally:
        if quillet is not None:
            x11_script.stop(quillet)
        x11_script.stop(controller)
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
