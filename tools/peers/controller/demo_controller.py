"""The demo: the scripted controller showing one page of what the viewer draws.

It logs the viewer in as a controller does (primer, login; the digest checked against the
demo password, --password, default "kdemo"), and answers the launcher's local route probes
on a UDP port of its own with a reply naming the system "127.0.0.1:<port>" at its TCP
port, as a controller on the local network does. With --loopback it takes a connection
that the viewer adopts with /LOOPBACK:<port> instead (no primer, no login, no probes).

It prints `LISTENING 127.0.0.1 <port>` first, then (not with --loopback)
`LAN 127.0.0.1 <udp port>`. After each 20000 (client information) it
pushes a picture and sends the page, sized by the 20000's layout-0 width and height: a
gradient background, a rounded header with its title, a framed card, a flip card, a panel
over the pushed picture, a dial, and three labelled touch surfaces. After each 20200 (the
window resized) it lays the page out again for the reported size. Once the viewer answered
the ping sent right behind a page (so it has built the page), it prints `PAGE <width>
<height>`.

The page keeps state, drawn by the stand-in: a press (20204) on a touch surface toggles its
on/off state (a lasting tint, 20120 codes 0x300000 and 0x400000, and its label's value); a
tap on the flip card turns it over (20120 code 0x30000000); the dial's turns (20185
sub-code 93) set its level, shown as text, and a grab (sub-code 92) tints its card while it
is held. The header holds a list of scenes (a scroll area with its bar) and a spinner of
hours: each position report of the list (20202) is acknowledged with 20120 code 0x100000,
so that the viewer sends the next one, and the end of a kinetic move (20207 with its flag
byte) with 20154. It sends 5500 every few seconds so that the viewer's session never finds
the link silent.

The header also holds three buttons: an image button (state images pushed as PNGs), a
round button and a tool-bar button. Each reports its press and release (20201); a press
toggles that button's selection (20120 code 2), which the viewer fades in or out. It serves until SIGTERM or SIGINT.

Options: --port N (0: a free one), --record FILE (the peer's record of what it received),
--ping-ms N (default 4000), --password TEXT (default "kdemo"), --loopback (no login: the
viewer's /LOOPBACK), --login (the login's digest checked against the password and the
version answer 9.1.2.7, for the configurator; the page follows the 20000 as above), --trace
(after the first 20000, a trace window opened with 20185 kind 0 to the main window and a
line a second with kind 2; the configurator's windowed demo).
"""

import argparse
import io
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import ScriptedController, store_messages, surface_configs  # noqa: E402
from kt_controller import surface_messages, surface_reports  # noqa: E402
from kt_controller.surfaces import node  # noqa: E402
from kt_controller.stop_signals import stop_on_signals  # noqa: E402

CODE_CLIENT_INFO = 20000
CODE_WINDOW_RESIZED = 20200
CODE_DELETE_SURFACES = 20115
ROOT_ID = 100
CODE_TOUCH_REPORT = 20204
CODE_PING = 5500
CODE_PING_ANSWER = 5510
# Pings sent right behind a page carry these values; the periodic ones count from 1.
PAGE_PING_BASE = 0x40000000
TRACE_SESSION = 1
CODE_SET_PROPERTY = 20120
CODE_SET_QUEUE_MODE = 20151
CODE_ADD_SURFACES = 20114
CODE_SURFACE_EVENT = 20185
DIAL_GRAB = 92
DIAL_TURN = 93
DIAL_CARD_ID = 140
DIAL_TEXT_ID = 145
FLIP_ID = 120
FLIP_FACES = (121, 123)
FLIP_TURN = 0x30000000
FLIP_MS = 400
PICTURE_ID = 500
TOUCH_STYLE = 0x400
FLIP_FRONT = 0x10000000
FLIP_BACK = 0x20000000
PANEL_PICTURE_STYLE = 0x10000
TINT_COLOUR = 0x300000
TINT_STRENGTH = 0x400000
TOUCH_IDS = (150, 151, 152)
TINTS = {150: 0x40C0FF, 151: 0x60FF60, 152: 0xFF6080, DIAL_CARD_ID: 0x40A0E0}
LABELS = {150: "Lights", 151: "Blinds", 152: "Music"}
ON_STRENGTH = 160
CENTRED = 0x42 | 0x10
LABEL_COLOUR = 0xF0F0F0
MARGIN = 20
HEADER_H = 70
CODE_BUTTON_EVENT = 20201
IMAGE_BUTTON_ID = 160
ROUND_BUTTON_ID = 161
TOOLBAR_BUTTON_ID = 162
BUTTON_IDS = (IMAGE_BUTTON_ID, ROUND_BUTTON_ID, TOOLBAR_BUTTON_ID)
# Normal, pressed and selected state images of the image button.
BUTTON_IMAGE_IDS = (510, 511, 512)
BUTTON_SIZE = 50
# Press and release reported (20201).
BUTTON_STYLE = 0x800000 | 0x1000000
BUTTON_SELECT = 2
BUTTON_FADE_MS = 150
LIST_ID = 600
LIST_ROWS = 12
ROW_H = 30
LIST_W = 220
SPINNER_ID = 610
SPINNER_W = 90
SPINNER_ITEMS = 24
SPINNER_VALUE = 8
LIST_STYLE = 0x10000 | 0x2000  # the vertical bar; rows clipped by stencil
SPINNER_CLIP = 0x2000  # the items are clipped by stencil to the wheel's rectangle
CODE_SCROLL_REPORT = 20202
CODE_POSITION = 20207
CODE_FLING_DONE = 20154
SCROLL_ACK = 0x100000


def picture_png(width=256, height=256):
    """A picture the panel shows: a diagonal blend with a few bands (made with Pillow)."""
    from PIL import Image
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            band = 40 if (x // 32 + y // 32) % 2 == 0 else 0
            pixels[x, y] = (min(255, 60 + x // 2 + band), 90 + y // 4, min(255, 160 + band))
    out = io.BytesIO()
    image.save(out, format="PNG")
    return out.getvalue()


def button_png(ring, core, size=BUTTON_SIZE):
    """A state image of the image button: a ring and a core on a clear background."""
    from PIL import Image, ImageDraw
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse((1, 1, size - 2, size - 2), fill=ring + (255,))
    draw.ellipse((7, 7, size - 8, size - 8), fill=(24, 24, 24, 200))
    draw.ellipse((15, 15, size - 16, size - 16), fill=core + (255,))
    out = io.BytesIO()
    image.save(out, format="PNG")
    return out.getvalue()


def button_images():
    """The image button's normal, pressed and selected pictures as 20110 frames."""
    looks = (((150, 150, 160), (90, 90, 100)), ((230, 230, 240), (160, 160, 170)),
             ((255, 190, 60), (255, 220, 120)))
    return b"".join(store_messages.build({"code": 20110, "id": image_id, "type": 2,
                                          "hex": button_png(ring, core).hex()})
                    for image_id, (ring, core) in zip(BUTTON_IMAGE_IDS, looks))


def header_buttons(header_w):
    """The image, round and tool-bar buttons at the header's right end."""
    size = BUTTON_SIZE
    y = (HEADER_H - size) // 2

    def x(i):
        return header_w - (3 - i) * (size + 14)

    fill = {"radius": size // 2 - 1}
    ring = {"radius": size // 2 - 1, "inner_fade": 3, "outer_fade": 3}
    rest = [dict(fill, color0=0xFF8A5A2A, color1=0xFF483018),
            dict(ring, color0=0xC0FFC080, color1=0xC0FFC080)]
    pressed = [dict(fill, color0=0xFFCA8A4A, color1=0xFF684828),
               dict(ring, color0=0xFFFFE0C0, color1=0xFFFFE0C0)]
    selected = [dict(fill, color0=0xFF30A0E0, color1=0xFF105080),
                dict(ring, color0=0xFF80D0FF, color1=0xFF80D0FF)]
    # Colours as the viewer reads them, red in the low byte. Per state (rest, selected,
    # pressed): body top, body bottom, border top, border bottom.
    bevels = [(0x7A7A7A, 0x4A4A4A, 0xB0B0B0, 0x303030),
              (0x40B0E0, 0x1A6A90, 0xA0E0FF, 0x104060),
              (0x9A9A9A, 0x6A6A6A, 0x303030, 0xD0D0D0)]
    return [node(IMAGE_BUTTON_ID, 4, rect(x(0), y, size, size),
                 surface_configs.button(4, BUTTON_IMAGE_IDS), style=BUTTON_STYLE),
            node(ROUND_BUTTON_ID, 59, rect(x(1), y, size, size),
                 surface_configs.round_button(rest, pressed, selected), style=BUTTON_STYLE),
            node(TOOLBAR_BUTTON_ID, 8, rect(x(2), y, size, size),
                 surface_configs.toolbar_button(8, bevels), style=BUTTON_STYLE)]


def rect(x, y, w, h):
    return [x, y, w, h]


class PageState:
    """What the page shows beyond its layout: the touch surfaces' on/off states, the flip
    card's side and the dial's level (0..100)."""

    def __init__(self):
        self.on = {sid: False for sid in TOUCH_IDS}
        self.flip_side = 0
        self.level = 40
        self.dial_base = 40
        self.selected = {sid: False for sid in BUTTON_IDS}


def header_widgets(header_w):
    """The list of scenes (a scroll area with its bar, whose thumb is the pushed picture,
    reporting every 20 px) and the spinner of hours, at the header's right end."""
    spinner_x = max(0, header_w - 12 - SPINNER_W)
    list_x = max(0, spinner_x - 12 - LIST_W)
    list_h = HEADER_H - 8
    rows = [node(LIST_ID + 100 + i, 1, rect(0, i * ROW_H, LIST_W, ROW_H),
                 surface_configs.rect(1, 0x3A2A1A if i % 2 else 0x4A3622,
                                      0x3A2A1A if i % 2 else 0x4A3622), children=[
                     node(LIST_ID + 200 + i, 6, rect(10, 0, LIST_W - 30, ROW_H),
                          surface_configs.text(6, "Scene %d" % (i + 1), LABEL_COLOUR, 20,
                                               align=0x10))])
            for i in range(LIST_ROWS)]
    content = (LIST_W, LIST_ROWS * ROW_H, LIST_W, LIST_ROWS * ROW_H)
    scenes = node(LIST_ID, 5, rect(list_x, 4, LIST_W, list_h),
                  surface_configs.scroll(5, content, vbar={"width": 6, "margin": 2,
                                                           "image": PICTURE_ID,
                                                           "report_step": 20}),
                  children=rows, style=LIST_STYLE)
    items = [node(SPINNER_ID + 300 + i, 6, rect(0, i * ROW_H, SPINNER_W, ROW_H),
                  surface_configs.text(6, "%02d:00" % i, LABEL_COLOUR, 22, align=CENTRED))
             for i in range(SPINNER_ITEMS)]
    hours = node(SPINNER_ID, 46, rect(spinner_x, 4, SPINNER_W, list_h),
                 surface_configs.spinner(ROW_H, SPINNER_VALUE), children=items,
                 style=SPINNER_CLIP)
    return [scenes, hours]


def label_text(sid, state):
    return "%s %s" % (LABELS[sid], "on" if state.on[sid] else "off")


def label_node(sid, state, touch_w, bottom_h):
    return node(sid + 10, 6, rect(0, 0, touch_w, bottom_h),
                surface_configs.text(6, label_text(sid, state), LABEL_COLOUR, 28, align=CENTRED))


def level_node(state, card_w, card_h):
    return node(DIAL_TEXT_ID, 6, rect(0, card_h // 2 + 8, card_w, 36),
                surface_configs.text(6, "%d %%" % state.level, LABEL_COLOUR, 24, align=CENTRED))


def sizes(width, height):
    """The sizes the page is laid out with: card width and height, touch width, bottom."""
    top = MARGIN + HEADER_H + MARGIN
    bottom_h = 90
    card_h = max(60, height - top - bottom_h - 2 * MARGIN)
    card_w = max(60, (width - 5 * MARGIN) // 4)
    touch_w = max(40, (width - 4 * MARGIN) // 3)
    return card_w, card_h, touch_w, bottom_h


def page(width, height, state=None):
    """The page for a layout of width x height, showing `state`."""
    state = state or PageState()
    card_w, card_h, touch_w, bottom_h = sizes(width, height)
    margin = MARGIN
    header_h = HEADER_H
    top = margin + header_h + margin
    cards = []

    def card_x(i):
        return margin + i * (card_w + margin)

    framed = node(110, 1, rect(card_x(0), top, card_w, card_h),
                  surface_configs.rect(1, 0x3A3A3A, 0x3A3A3A, radius=16), children=[
                      node(111, 20, rect(12, 12, card_w - 24, card_h - 24),
                           surface_configs.border_box([0xE0E0E0, 0x909090, 0x606060,
                                                       0x404040, 0xB0B0B0, 0x707070],
                                                      [255] * 6, 3)),
                      node(112, 22, rect(24, 24, card_w - 48, card_h - 48),
                           surface_configs.color_box([0x2060FF, 0x20C0FF, 0x102040, 0x4080C0],
                                                     [255, 255, 255, 255])),
                  ])
    cards.append(framed)
    # Both faces take taps (the card passes them only to the face shown).
    flip = node(FLIP_ID, 72, rect(card_x(1), top, card_w, card_h),
                surface_configs.flip(state.flip_side), children=[
        node(121, 1, rect(0, 0, card_w, card_h),
             surface_configs.rect(1, 0x2828C8, 0x2828C8, radius=16),
             style=FLIP_FRONT | TOUCH_STYLE, children=[
                 node(122, 1, rect(card_w // 4, card_h // 4, card_w // 2, card_h // 2),
                      surface_configs.rect(1, 0xF0F0F0, 0xF0F0F0, radius=10)),
             ]),
        node(123, 1, rect(0, 0, card_w, card_h),
             surface_configs.rect(1, 0x28C828, 0x28C828, radius=16), style=FLIP_BACK | TOUCH_STYLE),
    ])
    cards.append(flip)
    panel = node(130, 1, rect(card_x(2), top, card_w, card_h),
                 surface_configs.rect(1, 0x202020, 0x202020, radius=16), children=[
                     node(131, 25, rect(10, 10, card_w - 20, card_h - 20),
                          surface_configs.panel(25, PICTURE_ID), style=PANEL_PICTURE_STYLE),
                     node(132, 1, rect(10, card_h - 60, card_w - 20, 50),
                          surface_configs.rect(1, 0x000000, 0x000000, radius=8), alpha=150),
                 ])
    cards.append(panel)
    dial_size = min(card_w, card_h) - 20
    dial_x = (card_w - dial_size) // 2
    dial_y = (card_h - dial_size) // 2
    centre = dial_size // 2
    dial = node(140, 1, rect(card_x(3), top, card_w, card_h),
                surface_configs.rect(1, 0x303030, 0x303030, radius=16), children=[
                    node(141, 80, rect(dial_x, dial_y, dial_size, dial_size),
                         surface_configs.dial([0, 0, dial_size, dial_size],
                                              [0, 0, dial_size, dial_size], 10), children=[
                             # Centre and radius in percent (of the sides and of the
                             # diagonal): a radius of 35 % reaches the square's edges.
                             node(142, 78, rect(0, 0, dial_size, dial_size),
                                  surface_configs.round_gradient((50, 50, 35), (50, 50, 35),
                                                                 0xFF40A0E0)),
                             node(143, 1, rect(centre - 6, 8, 12, centre - 8),
                                  surface_configs.rect(1, 0xFFFFFF, 0xFFFFFF, radius=6)),
                         ]),
                    level_node(state, card_w, card_h),
                ])
    cards.append(dial)
    touch_y = height - bottom_h - margin
    touches = [node(sid, 1, rect(margin + i * (touch_w + margin), touch_y, touch_w, bottom_h),
                    surface_configs.rect(1, 0x505050, 0x505050, radius=20), style=TOUCH_STYLE,
                    children=[label_node(sid, state, touch_w, bottom_h)])
               for i, sid in enumerate(TOUCH_IDS)]
    title = node(102, 24, rect(24, 0, width - 2 * margin - 48, header_h),
                 surface_configs.text(24, "Karv Connect Pro", 0xFFFFFF, 34, align=0x10,
                                      outline_kind=255, outline_width=2,
                                      outline_color=0x202020))
    root = node(100, 7, rect(0, 0, width, height),
                surface_configs.gradient([0x301808, 0x301808, 0x483018, 0x483018, 0, 0]),
                children=[node(101, 1, rect(margin, margin, width - 2 * margin, header_h),
                               surface_configs.rect(1, 0x6A4A2A, 0x6A4A2A, radius=14),
                               children=[title] + header_widgets(width - 2 * margin
                                                                 - len(BUTTON_IDS) * (BUTTON_SIZE + 14))
                               + header_buttons(width - 2 * margin))]
                + cards + touches)
    return surface_messages.packet(CODE_ADD_SURFACES, [surface_messages.add_surface(0, root)])


def tint(surface_id, on):
    entries = [struct.pack("<4i", surface_id, TINT_COLOUR, TINTS.get(surface_id, 0xFFFFFF), 0),
               struct.pack("<4i", surface_id, TINT_STRENGTH, ON_STRENGTH if on else 0, 150)]
    return surface_messages.packet(CODE_SET_PROPERTY, entries)


def tint_run(surface_id, on, frames):
    """The tint as the last of `frames` frames for the same surface in one write: the ones
    before it carry other colours, which a newer frame replaces or overwrites."""
    decoys = b"".join(surface_messages.packet(CODE_SET_PROPERTY, [
        struct.pack("<4i", surface_id, TINT_COLOUR, 0x0000FF + 0x010000 * i, 0),
        struct.pack("<4i", surface_id, TINT_STRENGTH, 255, 0)]) for i in range(frames - 1))
    return decoys + tint(surface_id, on)


def select(surface_id, on, duration_ms):
    return surface_messages.packet(CODE_SET_PROPERTY, [
        surface_messages.set_property(surface_id, BUTTON_SELECT, 1 if on else 0, duration_ms)])


def replace_child(parent_id, child):
    """A child drawn anew: the old one deleted, the new one added in its place."""
    return (surface_messages.packet(CODE_DELETE_SURFACES,
                                    [surface_messages.delete_child(parent_id, child["id"])])
            + surface_messages.packet(CODE_ADD_SURFACES,
                                      [surface_messages.add_surface(parent_id, child)]))


def fields_of(message):
    return message.fields if isinstance(message.fields, list) else []


ROUTE_PROBE = struct.pack("<ii", 1, 0)
ROUTE_NAME_FIELD = 28


def route_reply(name, port):
    """The 40-byte local route reply: i32 2, the address, u16 port, u8 type, u8 flags, name."""
    field = (name.encode("latin-1") + b"\0")[:ROUTE_NAME_FIELD]
    return (struct.pack("<i", 2) + socket.inet_aton("127.0.0.1") + struct.pack("<HBB", port, 7, 0)
            + field + b"\0" * (ROUTE_NAME_FIELD - len(field)))


class LanResponder:
    """Answers route probes on a loopback UDP port with the demo system's reply."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.reply = b""

    def serve(self, done, name, tcp_port):
        self.reply = route_reply(name, tcp_port)
        while not done.is_set():
            try:
                data, sender = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            if data == ROUTE_PROBE:
                self.sock.sendto(self.reply, sender)


class Demo:
    def __init__(self, port, record, ping_ms, password="kdemo", loopback=False, check=False,
                 trace=False, tint_frames=1):
        self.loopback = loopback
        # Above 1: the viewer is asked for queue mode, and a toggle's tint comes as a run.
        self.tint_frames = tint_frames
        self.queue_mode_sent = False
        login = {"primer": False} if loopback else {"primer": True, "password": password}
        if check and not loopback:
            login.update({"login_mode": "check", "version": (9, 1, 2, 7)})
        self.ctl = ScriptedController(login=login, port=port, record_path=record,
                                      decoders={CODE_CLIENT_INFO: ["i32"] * 7,
                                                CODE_TOUCH_REPORT: ["i32"] * 5,
                                                CODE_WINDOW_RESIZED: ["i32"] * 3,
                                                CODE_PING_ANSWER: ["i32"],
                                                CODE_SURFACE_EVENT: ["i32"] * 3,
                                                CODE_BUTTON_EVENT: ["i32"] * 4})
        self.ping_s = ping_ms / 1000.0
        self.done = threading.Event()
        self.picture = store_messages.build({"code": 20110, "id": PICTURE_ID, "type": 2,
                                             "hex": picture_png().hex()})
        self.button_images = button_images()
        self.state = PageState()
        self.size = (1024, 576)
        self.pages = 0
        self.seen = {}
        # The configurator's windowed demo also streams a trace window.
        self.trace = trace
        self.trace_started = False

    def new(self, code):
        """The messages of `code` that arrived since the last look."""
        messages = self.ctl.messages(code)
        fresh = messages[self.seen.get(code, 0):]
        self.seen[code] = len(messages)
        return fresh

    def send_page(self, width, height, replace):
        self.size = (width, height)
        if self.tint_frames > 1 and not self.queue_mode_sent:
            self.queue_mode_sent = True
            self.ctl.send(CODE_SET_QUEUE_MODE, [("i32", 1)])
        if replace:
            self.ctl.send_raw(surface_messages.packet(
                CODE_DELETE_SURFACES, [surface_messages.delete_child(0, ROOT_ID)]))
        self.ctl.send_raw(page(width, height, self.state))
        for sid in TOUCH_IDS:
            if self.state.on[sid]:
                self.ctl.send_raw(tint(sid, True))
        for sid in BUTTON_IDS:
            if self.state.selected[sid]:
                self.ctl.send_raw(select(sid, True, 0))
        # Answered once the viewer has built everything sent before it.
        self.pages += 1
        self.ctl.send(CODE_PING, [("i32", PAGE_PING_BASE + self.pages)])

    def on_touch(self, fields):
        if len(fields) < 3 or fields[2] != 1:
            return
        surface_id = fields[1]
        card_w, card_h, touch_w, bottom_h = sizes(*self.size)
        if surface_id in TOUCH_IDS:
            self.state.on[surface_id] = not self.state.on[surface_id]
            self.ctl.send_raw(tint_run(surface_id, self.state.on[surface_id], self.tint_frames))
            self.ctl.send_raw(replace_child(surface_id,
                                            label_node(surface_id, self.state, touch_w, bottom_h)))
        elif surface_id in FLIP_FACES:
            self.state.flip_side = 1 - self.state.flip_side
            self.ctl.send_raw(surface_messages.packet(CODE_SET_PROPERTY, [
                surface_messages.set_property(FLIP_ID, FLIP_TURN, 180 * self.state.flip_side,
                                              FLIP_MS)]))

    def on_button(self, fields):
        if len(fields) < 3 or fields[2] != 1 or fields[1] not in BUTTON_IDS:
            return
        sid = fields[1]
        self.state.selected[sid] = not self.state.selected[sid]
        self.ctl.send_raw(select(sid, self.state.selected[sid], BUTTON_FADE_MS))

    def on_dial(self, fields):
        if len(fields) < 3:
            return
        card_w, card_h, _, _ = sizes(*self.size)
        if fields[1] == DIAL_GRAB:
            self.ctl.send_raw(tint(DIAL_CARD_ID, fields[2] != 0))
            self.state.dial_base = self.state.level
        elif fields[1] == DIAL_TURN:
            # A quarter turn clockwise adds 25.
            level = max(0, min(100, self.state.dial_base + fields[2] * 25 // 90))
            if level != self.state.level:
                self.state.level = level
                self.ctl.send_raw(replace_child(DIAL_CARD_ID,
                                                level_node(self.state, card_w, card_h)))

    def acknowledge(self, message):
        """A list's position report arms its next one; a kinetic move's end is confirmed."""
        try:
            report = surface_reports.decode(message.code, message.body)
        except surface_reports.FieldError:
            return
        if message.code == CODE_SCROLL_REPORT:
            self.ctl.send_raw(surface_messages.packet(CODE_SET_PROPERTY, [
                surface_messages.set_property(report["id"], SCROLL_ACK, 0, 0)]))
        elif "flag" in report:
            self.ctl.send_raw(surface_messages.packet(
                CODE_FLING_DONE, [surface_messages.surface_only(report["id"])]))

    def run(self):
        self.ctl.start()
        sys.stdout.write("LISTENING 127.0.0.1 %d\n" % self.ctl.port)
        if not self.loopback:
            lan = LanResponder()
            threading.Thread(target=lan.serve, daemon=True,
                             args=(self.done, "127.0.0.1:%d" % self.ctl.port, self.ctl.port)).start()
            sys.stdout.write("LAN 127.0.0.1 %d\n" % lan.port)
        sys.stdout.flush()
        threading.Thread(target=self.ping, daemon=True).start()
        while not self.done.is_set():
            for info in self.new(CODE_CLIENT_INFO):
                fields = fields_of(info)
                width = fields[2] if len(fields) > 3 else 1024
                height = fields[3] if len(fields) > 3 else 576
                self.ctl.send_raw(self.picture)
                self.ctl.send_raw(self.button_images)
                self.send_page(width, height, replace=False)
                if self.trace and not self.trace_started:
                    self.trace_started = True
                    threading.Thread(target=self.trace_lines, daemon=True).start()
            # A resized window: the page is laid out again for the new layout size, as a
            # controller does (the old page goes first).
            for resized in self.new(CODE_WINDOW_RESIZED):
                fields = fields_of(resized)
                if len(fields) >= 3 and fields[0] == 0 and fields[1] > 0 and fields[2] > 0:
                    self.send_page(fields[1], fields[2], replace=True)
            for answer in self.new(CODE_PING_ANSWER):
                fields = fields_of(answer)
                if fields and fields[0] == PAGE_PING_BASE + self.pages:
                    sys.stdout.write("PAGE %d %d\n" % self.size)
                    sys.stdout.flush()
            for report in self.new(CODE_TOUCH_REPORT):
                self.on_touch(fields_of(report))
            for event in self.new(CODE_SURFACE_EVENT):
                self.on_dial(fields_of(event))
            for event in self.new(CODE_BUTTON_EVENT):
                self.on_button(fields_of(event))
            for report in self.new(CODE_SCROLL_REPORT) + self.new(CODE_POSITION):
                self.acknowledge(report)
            self.done.wait(0.05)
        self.ctl.stop()

    def trace_lines(self):
        """A trace window (20185 kind 0 to the main window) that gets a line a second."""
        self.ctl.send(CODE_SURFACE_EVENT, [("i32", 0), ("i32", 0), ("i32", TRACE_SESSION),
                                           ("wstr", "Demo trace")])
        line = 0
        while not self.done.wait(1.0):
            line += 1
            text = "%s  demo line %d" % (time.strftime("%H:%M:%S"), line)
            self.ctl.send(CODE_SURFACE_EVENT, [("i32", 0), ("i32", 2), ("i32", TRACE_SESSION),
                                               ("wstr", text)])

    def ping(self):
        value = 0
        while not self.done.wait(self.ping_s):
            value += 1
            self.ctl.send(CODE_PING, [("i32", value)])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--ping-ms", type=int, default=4000)
    parser.add_argument("--password", default="kdemo")
    parser.add_argument("--loopback", action="store_true")
    parser.add_argument("--login", action="store_true")
    parser.add_argument("--trace", action="store_true",
                        help="open a trace window that gets a line a second")
    parser.add_argument("--tint-frames", type=int, default=1,
                        help="above 1: queue mode, and each toggle's tint as the last of this "
                             "many frames for the surface in one write")
    args = parser.parse_args(argv)
    demo = Demo(args.port, args.record, args.ping_ms, args.password, args.loopback, args.login,
                args.trace, max(1, args.tint_frames))
    stop_on_signals(demo.done)
    demo.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
