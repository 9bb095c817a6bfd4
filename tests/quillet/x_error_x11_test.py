#!/usr/bin/python3
"""An X error does not end the configurator. The scripted controller opens a trace window a
round and streams lines and commands into the open and the closed ones while the window
manager's close (WM_DELETE_WINDOW, sent from python-xlib) closes it, 100 times; each round a
clipboard requestor asks for the selection the program owns (a trace window's copy) and is
gone before the answer, so the program's reply (a property and a SelectionNotify sent to that
window) fails with BadWindow, which Xlib's default handler answers by ending the process. The
program must go on, log each kind of error once, and name the window.

usage: x_error_x11_test.py QUILLET   (under run_under_xvfb.sh)
"""
import os
import re
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools/peers/controller"))

import x11_script  # noqa: E402
from x11_script import fail, run, wait_for  # noqa: E402

SURFACE_EVENT = 20185
ROUNDS = 100
OWNER_SESSION = 1000
COPY_FROM_RIGHT = 103
BUTTON_TOP = 12
SQUARE = 26


class Screen:
    def __init__(self):
        from Xlib import display
        self.disp = display.Display()
        self.root = self.disp.screen().root
        self.atoms = {name: self.disp.intern_atom(name) for name in
                      ("_NET_WM_NAME", "UTF8_STRING", "WM_PROTOCOLS", "WM_DELETE_WINDOW",
                       "CLIPBOARD", "KT_REQUESTOR_PROP")}

    def title_of(self, window):
        try:
            prop = window.get_full_property(self.atoms["_NET_WM_NAME"], self.atoms["UTF8_STRING"])
            if prop is not None and prop.value:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        except Exception:  # gone while we looked
            return None
        return None

    def find(self, title, window=None):
        window = window or self.root
        if self.title_of(window) == title:
            return window
        try:
            children = window.query_tree().children
        except Exception:
            return None
        for child in children:
            found = self.find(title, child)
            if found is not None:
                return found
        return None

    def close(self, window):
        from Xlib import X, protocol
        event = protocol.event.ClientMessage(
            window=window, client_type=self.atoms["WM_PROTOCOLS"],
            data=(32, [self.atoms["WM_DELETE_WINDOW"], X.CurrentTime, 0, 0, 0]))
        try:
            window.send_event(event, event_mask=X.NoEventMask)
            self.disp.flush()
        except Exception:
            pass

    def clipboard_owner(self):
        return self.disp.get_selection_owner(self.atoms["CLIPBOARD"])

    def vanishing_requestor(self):
        """Asks for the clipboard as UTF-8 with a window destroyed at once; its id."""
        from Xlib import X
        window = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        window.convert_selection(self.atoms["CLIPBOARD"], self.atoms["UTF8_STRING"],
                                 self.atoms["KT_REQUESTOR_PROP"], X.CurrentTime)
        window.destroy()
        self.disp.sync()
        return window.id


def main():
    x11_script.need_tools({"xdotool": "xdotool"})
    try:
        import Xlib  # noqa: F401
    except ImportError as e:
        fail("%s: apt-get install python3-xlib" % e)
    from kt_controller import ScriptedController
    program = sys.argv[1]
    work = tempfile.mkdtemp()
    ctl = ScriptedController(password="demo", record_path=os.path.join(work, "record.jsonl"))
    ctl.start()
    pings = x11_script.keep_alive(ctl)
    process = None
    done = threading.Event()
    try:
        process = x11_script.start_configurator(program, ctl.port, work)
        if ctl.wait_for(20000, timeout=120) is None:
            fail("the configurator did not log in")
        screen = Screen()

        def open_trace(session, title):
            ctl.send(SURFACE_EVENT, [("i32", 0), ("i32", 0), ("i32", session), ("wstr", title)])
            return wait_for("trace window " + title, lambda: screen.find(title), seconds=60)

        # The program owns the clipboard: the owner window's copy button.
        owner = open_trace(OWNER_SESSION, "Owner trace")
        ctl.send(SURFACE_EVENT, [("i32", 0), ("i32", 2), ("i32", OWNER_SESSION), ("wstr", "to copy")])
        geometry = run("xdotool", "getwindowgeometry", "--shell", str(owner.id))
        width = int(dict(line.split("=", 1) for line in geometry.split())["WIDTH"])

        def copy():
            run("xdotool", "mousemove", "--window", str(owner.id),
                str(width - COPY_FROM_RIGHT + SQUARE // 2), str(BUTTON_TOP + SQUARE // 2))
            run("xdotool", "click", "1")
            time.sleep(0.2)
            return screen.clipboard_owner() != 0
        wait_for("the program to own the clipboard", copy, seconds=30)

        current = [OWNER_SESSION]

        def stream():
            n = 0
            while not done.is_set():
                n += 1
                for session in (current[0], current[0] - 1, OWNER_SESSION):
                    ctl.send(SURFACE_EVENT, [("i32", 0), ("i32", 2), ("i32", session),
                                             ("wstr", "line %d" % n)])
                ctl.send(SURFACE_EVENT, [("i32", 0), ("i32", 1), ("i32", current[0]), ("wstr", "")])
                time.sleep(0.01)
        streamer = threading.Thread(target=stream, daemon=True)
        streamer.start()

        requestors = []
        for round_number in range(1, ROUNDS + 1):
            title = "Trace %d" % round_number
            current[0] = round_number
            window = open_trace(round_number, title)
            requestors.append(screen.vanishing_requestor())
            deadline = time.monotonic() + 60
            while screen.find(title) is not None:
                if time.monotonic() > deadline:
                    fail("trace window %d stays after its close" % round_number)
                screen.close(window)
                time.sleep(0.1)
            if process.poll() is not None:
                fail("the configurator ended in round %d (status %d)" % (round_number, process.returncode))
        done.set()
        streamer.join(10)

        # Every close reached the controller; the program still answers.
        def closes():
            return {m.body[8:12] for m in ctl.messages(SURFACE_EVENT) if m.body[4:8] == b"\x01\x00\x00\x00"}
        wait_for("the closes", lambda: len(closes()) >= ROUNDS, seconds=60)
        count = len(ctl.messages(20155))
        ctl.send(20155, [("i32", 1), ("i32", 2)])
        wait_for("an echo after the rounds", lambda: len(ctl.messages(20155)) > count, seconds=30)
        if process.poll() is not None:
            fail("the configurator ended (status %d)" % process.returncode)

        with open(x11_script.data_log, errors="replace") as f:
            log = f.read()
        lines = re.findall(r"WARN: X error .*", log)
        bad_window = [line for line in lines if "(BadWindow)" in line]
        if not bad_window:
            fail("no BadWindow logged for %d vanished requestors: %r" % (len(requestors), lines))
        ids = {"0x%x" % r for r in requestors}
        if not any(line.split(" on resource ")[1].split()[0] in ids for line in bad_window):
            fail("the logged windows %r are none of the requestors" % bad_window)
        kinds = [re.search(r"X error (\d+) .* of request (\d+)", line).groups() for line in lines]
        if len(kinds) != len(set(kinds)):
            fail("a kind of X error was logged more than once: %r" % lines)
        x11_script.end_configurator(process)
    finally:
        done.set()
        x11_script.stop_configurator(process)
        pings.set()
        ctl.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
