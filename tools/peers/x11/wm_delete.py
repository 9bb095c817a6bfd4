#!/usr/bin/env python3
"""Acts as a window manager's close button: waits for the shown top-level window whose title
is the first argument on $DISPLAY, then sends it WM_PROTOCOLS / WM_DELETE_WINDOW as a
ClientMessage (ICCCM 4.2.8.1), again each second while the window stays. Prints "sent
<window id> <requests>" and exits 0 once the window is gone, or exits 1 when no such window
that takes WM_DELETE_WINDOW appears, or it does not go, within the time limit (seconds,
second argument, default 20). A third argument, a colour as RRGGBB in hex, makes it wait until the
window's top-left pixel shows that colour, as a user waits to see the window."""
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


# How long a user waits for the window to go before pressing the close button again.
RETRY_AFTER = 1.0


def shown(window, colour):
    """True when the window's top-left pixel has the colour (0xRRGGBB), or no colour is asked."""
    if colour is None:
        return True
    try:
        image = window.get_image(0, 0, 1, 1, X.ZPixmap, 0xFFFFFFFF)
    except Exception:  # unmapped or gone
        return False
    data = image.data
    if len(data) < 3:
        return False
    return (data[2] << 16 | data[1] << 8 | data[0]) == colour  # 24-bit TrueColor, BGRX


def main():
    title = sys.argv[1]
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    colour = int(sys.argv[3], 16) if len(sys.argv) > 3 else None
    disp = display.Display()
    atoms = {name: disp.intern_atom(name) for name in
             ("_NET_WM_NAME", "UTF8_STRING", "WM_PROTOCOLS", "WM_DELETE_WINDOW")}
    root = disp.screen().root
    end = time.monotonic() + limit
    sent = 0
    target = None
    while time.monotonic() < end:
        window = find(disp, root, title, atoms)
        if window is None:
            if target is not None:
                print("sent %d %d" % (target, sent), flush=True)
                return 0
            time.sleep(0.05)
            continue
        protocols = window.get_wm_protocols() or []
        try:
            viewable = window.get_attributes().map_state == X.IsViewable
        except Exception:  # the window went away while we looked
            viewable = False
        # A user presses the close button of a window that shows its picture, and again when
        # nothing happens: SDL 2.26's X11 side at times drops a close request (a bare SDL
        # program does too), so one request alone would leave the box open now and then.
        if viewable and shown(window, colour) and atoms["WM_DELETE_WINDOW"] in protocols:
            event = protocol.event.ClientMessage(
                window=window, client_type=atoms["WM_PROTOCOLS"],
                data=(32, [atoms["WM_DELETE_WINDOW"], X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            disp.flush()
            target = window.id
            sent += 1
            time.sleep(RETRY_AFTER)
            continue
        time.sleep(0.05)
    if target is not None:
        sys.stderr.write("the window %d stayed after %d close requests\n" % (target, sent))
    else:
        sys.stderr.write("no window titled %r taking WM_DELETE_WINDOW appeared\n" % title)
    return 1


if __name__ == "__main__":
    sys.exit(main())
