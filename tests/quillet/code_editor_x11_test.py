#!/usr/bin/python3
"""The configurator's code editor on a real X server, through the program's own start-up,
against the scripted controller: once the configurator has told its size (20000) the
controller sends a page with an editor (type 79, line marks shown), then the Lua colouriser
(88) and the text (82). xdotool clicks in, types a word and after 1 s another, Ctrl+Z (only
the second goes), F9, F5, F10, Ctrl+F with a text, Return, Escape, F3, a double click, the
wheel, and Ctrl+V of CR LF text that xclip put on the clipboard. The controller then sends
86 and 84 and checks the events 83, 86, 87 and 82 it got; a screenshot (import) is compared
with a reviewed golden picture.

usage: code_editor_x11_test.py QUILLET   (under run_under_xvfb.sh)
"""
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "peers", "controller"))

from kt_controller import code_editor, surface_configs, surface_messages  # noqa: E402
import x11_script  # noqa: E402
from x11_script import fail, run, wait_for  # noqa: E402

TOOLS = {"xdotool": "xdotool", "xclip": "xclip", "import": "imagemagick", "compare": "imagemagick"}
EDITOR = 300
EDITOR_RECT = [20, 20, 600, 400]
FONT_SIZE = 16
CELL, LINE = 8, 16  # the glyph cell of the configurator's atlas at that size
LINES = ["alpha beta", "gamma"] + ["-- line %d" % n for n in range(3, 61)]
GOLDEN = os.path.join(ROOT, "tests", "data", "golden", "code_editor_x11.png")

def page():
    editor = {"id": EDITOR, "code": code_editor.TYPE_CODE, "rect0": EDITOR_RECT, "rect1": EDITOR_RECT,
              "style": code_editor.STYLE_MARKS, "config": code_editor.config(FONT_SIZE)}
    root = {"id": 100, "code": 1, "rect0": [0, 0, 640, 440], "rect1": [0, 0, 640, 440],
            "config": surface_configs.rect(1, 0x202020, 0x202020), "children": [editor]}
    return surface_messages.packet(20114, [surface_messages.add_surface(0, root)])


def editor_events(ctl):
    events = []
    for message in ctl.messages(code_editor.SURFACE_EVENT):
        if len(message.body) >= 8 and int.from_bytes(message.body[:4], "little", signed=True) == EDITOR:
            if message.sink != 0:
                fail("editor event to sink %d" % message.sink)
            events.append(code_editor.decode_event(message.body))
    return events


def texts(ctl):
    return [e["text"] for e in editor_events(ctl) if e["event"] == code_editor.SET_TEXT]


def key(window, *names):
    run("xdotool", "key", "--window", window, *names)
    time.sleep(0.3)


def main():
    x11_script.need_tools(TOOLS)
    with x11_script.configurator_session(sys.argv[1], (700, 500)) as (ctl, window, work):
        ctl.send_raw(page())
        ctl.send_raw(code_editor.frame([code_editor.language(EDITOR, 0)]))
        ctl.send_raw(code_editor.frame([code_editor.set_text(EDITOR, "\r\n".join(LINES) + "\r\n")]))
        # The editor is built once it answers 84 with the text.
        ctl.send_raw(code_editor.frame([code_editor.get_text(EDITOR)]))
        first = wait_for("first text event", lambda: texts(ctl), seconds=60)[0]
        if first != "\n".join(LINES).encode():
            fail("first text %r" % first[:40])
        time.sleep(1.0)
        x11_script.focus(window)

        x0, y0 = EDITOR_RECT[0], EDITOR_RECT[1]
        # Line 0, far right of its text: the caret goes to its end.
        run("xdotool", "mousemove", "--window", window, str(x0 + 400), str(y0 + LINE // 2), "click", "1")
        time.sleep(0.5)
        run("xdotool", "type", "--window", window, "one")
        # Far more than the 249 ms of a burst, also on a loaded machine.
        time.sleep(2.0)
        run("xdotool", "type", "--window", window, "two")
        time.sleep(0.3)
        run("xdotool", "keydown", "--window", window, "ctrl", "key", "--window", window, "z",
            "keyup", "--window", window, "ctrl")
        time.sleep(0.3)
        key(window, "F9")
        key(window, "F5")
        key(window, "F10")
        key(window, "ctrl+f")
        run("xdotool", "type", "--window", window, "line 1")
        key(window, "Return")
        key(window, "Escape")
        key(window, "F3")
        # A double click on "gamma" (line 1) selects it; the wheel scrolls one line down.
        run("xdotool", "mousemove", "--window", window, str(x0 + 6 * CELL + 2 * CELL + 4), str(y0 + LINE + LINE // 2),
            "click", "--repeat", "2", "--delay", "60", "1")
        time.sleep(0.4)
        run("xdotool", "click", "5")
        time.sleep(0.4)
        # xclip stays behind to serve the selection: its output is not waited for.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"p1\r\np2",
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=True)
        time.sleep(0.3)
        key(window, "ctrl+v")
        time.sleep(0.5)

        ctl.send_raw(code_editor.frame([code_editor.marks(EDITOR, [2, 5])]))
        ctl.send_raw(code_editor.frame([code_editor.get_text(EDITOR)]))
        text = wait_for("second text event", lambda: texts(ctl)[1:])[0].decode("latin-1")
        summary = [(e["event"], e.get("value", e.get("marks"))) for e in editor_events(ctl)
                   if e["event"] != code_editor.SET_TEXT]
        want_text = "\n".join(["alpha betaone", "p1", "p2"] + LINES[2:])
        if text != want_text:
            fail("text %r, expected %r" % (text[:80], want_text[:80]))
        for wanted in [(83, 1), (86, [0]), (87, 0), (87, 1)]:
            if wanted not in summary:
                fail("no event %s among %s" % (wanted, summary))
        if summary.index((87, 0)) > summary.index((87, 1)):
            fail("F10's event before F5's: %s" % summary)

        time.sleep(0.5)
        shot = os.path.join(os.environ.get("KT_SHOT_DIR", work), "code_editor_shot.png")
        run("import", "-window", window, "-crop", "640x440+0+0", shot)
        answer = run("/usr/bin/python3", os.path.join(ROOT, "tools", "oracles", "golden_compare.py"),
                     shot, GOLDEN, "4")
        # The caret blinks: its column may differ.
        if int(answer.strip()) > 300:
            fail("%s pixels off the golden picture %s (screenshot %s)" % (answer.strip(), GOLDEN, shot))
        print("PASS: events %s" % summary)
        return 0


if __name__ == "__main__":
    sys.exit(main())
