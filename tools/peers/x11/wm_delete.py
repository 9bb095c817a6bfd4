#!/usr/bin/env python3
"""Acts as a window manager's close button: waits for the top-level window whose title is
the first argument on $DISPLAY, then sends it WM_PROTOCOLS / WM_DELETE_WINDOW as a
ClientMessage (ICCCM 4.2.8.1). Prints "sent <window id>" and exits 0, or exits 1 when no
such window that takes WM_DELETE_WINDOW appears within the time limit (seconds, second
argument, default 20)."""
import sys
import time

try:
    from Xlib import X, display, protocol
except ImportError:
    sys.stderr.write("the close request needs python3-xlib: apt-get install python3-xlib\n")
    sys.exit(1)


def title_of(disp, window, net_wm_name, utf8):
    try:
        prop = window.get_full_property(net_wm_name, utf8)
        if prop is not None and prop.value:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        name = window.get_wm_name()
        if isinstance(name, bytes):
            return name.decode("latin-1")
        return name
    except Exception:  # the window went away while we looked
        return None


def find(disp, window, title, atoms):
    if title_of(disp, window, atoms["_NET_WM_NAME"], atoms["UTF8_STRING"]) == title:
        return window
    try:
        children = window.query_tree().children
    except Exception:
        return None
    for child in children:
        found = find(disp, child, title, atoms)
        if found is not None:
            return found
    return None


def main():
    title = sys.argv[1]
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    disp = display.Display()
    atoms = {name: disp.intern_atom(name) for name in
             ("_NET_WM_NAME", "UTF8_STRING", "WM_PROTOCOLS", "WM_DELETE_WINDOW")}
    root = disp.screen().root
    end = time.monotonic() + limit
    while time.monotonic() < end:
        window = find(disp, root, title, atoms)
        if window is not None:
            protocols = window.get_wm_protocols() or []
            if atoms["WM_DELETE_WINDOW"] in protocols:
                event = protocol.event.ClientMessage(
                    window=window, client_type=atoms["WM_PROTOCOLS"],
                    data=(32, [atoms["WM_DELETE_WINDOW"], X.CurrentTime, 0, 0, 0]))
                window.send_event(event, event_mask=X.NoEventMask)
                disp.flush()
                print("sent %d" % window.id, flush=True)
                return 0
        time.sleep(0.05)
    sys.stderr.write("no window titled %r taking WM_DELETE_WINDOW appeared\n" % title)
    return 1


if __name__ == "__main__":
    sys.exit(main())
