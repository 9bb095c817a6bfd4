"""The still-page run of the viewer's X11 tests: a controller whose page never moves on its
own, and changes that each must reach the screen by themselves.

It prints `LISTENING 127.0.0.1 <port>` first. On the viewer's 20000 it loads the programs
into the store and sends the page (below), then a ping; "PAGE" once the ping is answered.
Each line "STEP <name>" on its standard input sends that change, then a ping; "HANDLED
<name>" once the viewer answered it, so after it had dispatched the change. Play of the
media surface asks for its file (20185, 16): it is served in chunks ("SERVED" after the
last). It pings every 2 s on its own too, as a controller keeps the link alive.

The page (320 x 240 window): rectangle 401, GLSL layer 402, GLSL button 403, image store
404 (its picture not yet in the store), GLSL layer 405 without a program, media playback
406, on a 320 x 160 page; below the page the window's own background shows.

Steps: "reconfigure" (21147 turns 401 green), "layer" (20117 gives 402 a new program),
"button" (20117 gives 403 a new program), "picture" (20110 pushes 404's picture),
"refused" (405 gets a program the viewer's vetter refuses), "background" (21142),
"media" (play of 406).
"""

import argparse
import io
import json
import os
import struct
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "peers", "controller"))

from kt_controller import ScriptedController, surface_configs  # noqa: E402
from kt_controller import store_messages, surface_messages, surfaces  # noqa: E402
from kt_controller.fields import FieldWriter  # noqa: E402
from kt_controller.stop_signals import stop_on_signals  # noqa: E402

CODE_CLIENT_INFO = 20000
CODE_SURFACE_EVENT = 20185
CODE_PING = 5500
CODE_PING_ANSWER = 5510
PAGE_PING = 0x40000000
STEP_PING = 0x50000000
KEEP_ALIVE = 0x60000000
MEDIA_REQUEST_FILE = 16
MEDIA_PLAY = 3

# 0x00BBGGRR words and the RGB they show.
BG = 0x202020
WINDOW_BG = 0x602010
WINDOW_BG_B = 0x10A0A0
RED, GREEN = 0x0000E0, 0x00E000
LAYER_A, LAYER_B = [40, 40, 220], [230, 220, 30]
BUTTON_A, BUTTON_B = [200, 60, 200], [30, 200, 200]
PICTURE = [240, 140, 20]
MEDIA = [48, 128, 240]

P_LAYER_A = bytes([0x84, 0x0A]) + bytes(14)
P_LAYER_B = bytes([0x84, 0x0B]) + bytes(14)
P_BUTTON_A = bytes([0x83, 0x0A]) + bytes(14)
P_BUTTON_B = bytes([0x83, 0x0B]) + bytes(14)
P_REFUSED = bytes([0x84, 0x0E]) + bytes(14)
PICTURE_ID = 0x904
MEDIA_NAME = "still_page_clip.mp4"

# A text the viewer's own checks let through and the vetting child's compiler refuses.
REFUSED_TEXT = "precision mediump float;\nvoid main() { gl_FragColor = undeclared_colour; }\n"

RECTS = {401: [10, 10, 60, 60], 402: [80, 10, 60, 60], 403: [150, 10, 60, 60],
         404: [220, 10, 60, 60], 405: [10, 90, 60, 60], 406: [80, 90, 60, 60]}


def program(pid, rgb=None, text=None):
    return store_messages.build({"code": store_messages.LOAD_GLSL, "id": pid.hex(), "params": [],
                                 "text": text if text is not None else store_messages.flat_glsl(rgb)})


def picture_png():
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGB", (60, 60), tuple(PICTURE)).save(out, format="PNG")
    return out.getvalue()


def clip(folder):
    """Two seconds of one colour, H.264 in MP4, by ffmpeg's CLI."""
    path = os.path.join(folder, MEDIA_NAME)
    colour = "0x%02X%02X%02X" % tuple(MEDIA)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=%s:s=64x64:r=10:d=2" % colour, "-pix_fmt", "yuv420p",
                    "-c:v", "libx264", path], check=True, stdin=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read()


def at(surface_id, code, config=""):
    return surfaces.node(surface_id, code, RECTS[surface_id], config)


def page(media_size):
    children = [
        at(401, 1, surface_configs.rect(1, RED, RED)),
        at(402, 84, surface_configs.glsl_layer(0, P_LAYER_A)),
        at(403, 83, surface_configs.glsl_button([0x404040, 0, 0, 0], 0, P_BUTTON_A)),
        at(404, 2, surface_configs.image_store(2, PICTURE_ID)),
        at(405, 84, surface_configs.glsl_layer(0, bytes(16))),
        at(406, 50, surface_configs.media_playback("file://clips/" + MEDIA_NAME, 0,
                                                   media_size)),
    ]
    root = surfaces.node(400, 1, [0, 0, 320, 160], surface_configs.rect(1, BG, BG),
                         children=children)
    return surface_messages.packet(20114, [surface_messages.add_surface(0, root)])


def background(colour):
    """21142, sub-code 1: the window's colour."""
    return surface_messages.packet(21142, [FieldWriter().i32(1).color24(colour).bytes()])


def steps(media):
    picture = picture_png()
    return {
        "reconfigure": [surface_messages.packet(21147, [surface_messages.reconfigure(
            401, 0, bytes.fromhex(surface_configs.rect(1, GREEN, GREEN)))])],
        "layer": [surface_messages.packet(20117, [surface_messages.with_rest(
            402, bytes.fromhex(surface_configs.glsl_layer(0, P_LAYER_B)))])],
        "button": [surface_messages.packet(20117, [surface_messages.with_rest(
            403, bytes.fromhex(surface_configs.glsl_button([0x404040, 0, 0, 0], 0,
                                                           P_BUTTON_B)))])],
        "picture": [store_messages.build({"code": store_messages.ADD, "id": PICTURE_ID,
                                          "type": 2, "hex": picture.hex()})],
        "refused": [program(P_REFUSED, text=REFUSED_TEXT),
                    surface_messages.packet(20117, [surface_messages.with_rest(
                        405, bytes.fromhex(surface_configs.glsl_layer(0, P_REFUSED)))])],
        "background": [background(WINDOW_BG_B)],
        "media": [surface_messages.packet(CODE_SURFACE_EVENT, [surface_messages.with_rest(
            406, bytes.fromhex(surface_configs.media_action(MEDIA_PLAY)))])],
    }


class Peer:
    def __init__(self, port, record, folder):
        self.ctl = ScriptedController(primer=False, port=port, record_path=record,
                                      decoders={CODE_PING_ANSWER: ["i32"]})
        self.done = threading.Event()
        self.seen = {}
        self.lock = threading.Lock()
        self.media = clip(folder)
        self.steps = steps(self.media)
        self.pending = {}  # ping value -> step name

    def say(self, line):
        with self.lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def new(self, code):
        messages = self.ctl.messages(code)
        fresh = messages[self.seen.get(code, 0):]
        self.seen[code] = len(messages)
        return fresh

    def read_steps(self):
        for line in sys.stdin:
            words = line.split()
            if len(words) != 2 or words[0] != "STEP" or words[1] not in self.steps:
                self.say("BAD %s" % line.strip())
                continue
            value = STEP_PING + len(self.pending)
            self.pending[value] = words[1]
            for frame in self.steps[words[1]]:
                self.ctl.send_raw(frame)
            self.ctl.send(CODE_PING, [("i32", value)])

    def serve_media(self):
        chunk = 16384
        total = len(self.media)
        for at in range(0, total, chunk):
            body = bytes.fromhex(surface_configs.media_chunk(self.media[at:at + chunk], total))
            self.ctl.send_raw(surface_messages.packet(
                CODE_SURFACE_EVENT, [surface_messages.with_rest(406, body)]))
        self.say("SERVED")

    def run(self):
        self.ctl.start()
        self.say("LISTENING 127.0.0.1 %d" % self.ctl.port)
        threading.Thread(target=self.read_steps, daemon=True).start()
        threading.Thread(target=self.keep_alive, daemon=True).start()
        while not self.done.is_set():
            for _ in self.new(CODE_CLIENT_INFO):
                self.ctl.send_raw(background(WINDOW_BG))
                for pid, rgb in ((P_LAYER_A, LAYER_A), (P_LAYER_B, LAYER_B),
                                 (P_BUTTON_A, BUTTON_A), (P_BUTTON_B, BUTTON_B)):
                    self.ctl.send_raw(program(pid, rgb))
                self.ctl.send_raw(page(len(self.media)))
                self.ctl.send(CODE_PING, [("i32", PAGE_PING)])
            for answer in self.new(CODE_PING_ANSWER):
                fields = answer.fields if isinstance(answer.fields, list) else []
                value = fields[0] if fields else None
                if value == PAGE_PING:
                    self.say("PAGE")
                elif value in self.pending:
                    self.say("HANDLED %s" % self.pending[value])
            for message in self.new(CODE_SURFACE_EVENT):
                words = struct.unpack_from("<2i", message.body) if len(message.body) >= 8 else ()
                if words == (406, MEDIA_REQUEST_FILE):
                    self.serve_media()
            self.done.wait(0.01)
        self.ctl.stop()

    def keep_alive(self):
        value = KEEP_ALIVE
        while not self.done.wait(2.0):
            value += 1
            self.ctl.send(CODE_PING, [("i32", value)])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--folder", default=".")
    args = parser.parse_args(argv)
    peer = Peer(args.port, args.record, args.folder)
    stop_on_signals(peer.done)
    peer.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
