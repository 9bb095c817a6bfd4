#!/usr/bin/python3
"""The built configurator's media server and RTSP audio receiver against the scripted
controller, headless, on SDL's disk audio driver (the microphone reads a 1 kHz tone from a
file, the speaker writes a file): messages sent before the login reply are held back by the
session and handled after it without harm; an attached
audio receiver (20300 sub-code 6, raw PCM) gets the microphone's RTP; the controller's
intercom stream (20158, G.711 mu-law from a named sender) is played; voice parameters (20162)
and client messages (sub-code 9) are taken; a link change detaches every client.

usage: media_process_test.py QUILLET
"""
import array
import math
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools/peers/controller"))

import x11_script  # noqa: E402
from x11_script import fail, wait_for  # noqa: E402

STREAM_ADDRESS, VOICE_PARAMS, AUDIO_STREAM, BACK_CHANNEL, RELAYED_AUDIO = 20300, 20162, 20158, 21141, 21225
MULAW = 5
SENDER = ("127.0.0.2", 0)


def image(host, port):
    """A 16-byte IPv4 socket-address image: family 2, port big-endian, the address."""
    return struct.pack("<H", 2) + struct.pack(">H", port) + socket.inet_aton(host) + bytes(8)


def path(host, port):
    return image(host, port) + image(host, port)


def attach(client_id, port, flags):
    return [("i32", 0), ("i32", 6), ("i32", client_id), ("i32", 0), ("i32", 0),
            ("hex", path("127.0.0.1", port).hex()), ("i32", flags)]


def intercom_start(local_port, sender):
    profile = [("str", ""), ("str", ""), ("str", ""), ("str", ""), ("str", "door"), ("i32", MULAW),
               ("i32", 0), ("i32", 0), ("i32", 0), ("i32", 0), ("i32", 0), ("i32", 0), ("i32", 0),
               ("i32", 0)]
    return ([("i32", 1)] + profile + [("i32", 0), ("i32", 77), ("i32", local_port),
                                      ("hex", path(sender[0], sender[1]).hex()),
                                      ("hex", "00000000"), ("hex", "00000000"), ("i32", -1)])


def mulaw_of(sample):
    """G.711 mu-law code of a 16-bit sample."""
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    sample = min(abs(sample), clip) + bias
    exponent = 7
    mask = 0x4000
    while exponent > 0 and not sample & mask:
        exponent -= 1
        mask >>= 1
    mantissa = (sample >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def receiver():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.2)
    return sock


def packets_within(sock, seconds):
    got = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            got.append(sock.recv(2048))
        except socket.timeout:
            pass
    return got


def loud(raw):
    samples = array.array("h")
    samples.frombytes(raw[:len(raw) // 2 * 2])
    return any(abs(s) > 4000 for s in samples)


def main():
    program = sys.argv[1]
    x11_script.need_tools({"ffmpeg": "ffmpeg"})
    from kt_controller import ScriptedController
    work = tempfile.mkdtemp()
    tone = os.path.join(work, "tone.raw")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=16000:duration=60", "-f", "s16le", "-ac", "1",
                    "-ar", "16000", tone], check=True)
    speaker = os.path.join(work, "speaker.raw")
    early = receiver()
    early_port = early.getsockname()[1]
    early_local = free_udp_port()
    # Before the login reply: an attach and an intercom start.
    script = {"steps": [
        {"at": "connect", "send": {"sink": 0, "code": STREAM_ADDRESS,
                                   "fields": attach(90, early_port, 2 | 4)}},
        {"at": "prev", "send": {"sink": 0, "code": AUDIO_STREAM,
                                "fields": intercom_start(early_local, ("127.0.0.2", 5004))}}]}
    ctl = ScriptedController(password="demo", script=script, record_path=os.path.join(work, "record.jsonl"))
    ctl.start()
    pings = x11_script.keep_alive(ctl)
    process = None
    mic = receiver()
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(SENDER)
    try:
        data_home = os.path.join(work, "data")
        os.makedirs(data_home)
        env = dict(os.environ, XDG_DATA_HOME=data_home, SDL_VIDEODRIVER="offscreen", DISPLAY="",
                   LP_NUM_THREADS="1", KT_LAN_PROBE="127.0.0.1:9", KT_RELAY_HOST="127.0.0.9", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILEIN=tone,
                   SDL_DISKAUDIOFILE=speaker)
        env.pop("SDL_DISKAUDIODELAY", None)
        x11_script.leak_checks.environment(env, program)
        x11_script.program_log = os.path.join(work, "quillet.out")
        x11_script.data_log = x11_script.program_logs_in(data_home)
        with open(x11_script.program_log, "w") as out:
            process = subprocess.Popen([program, 'systemid="127.0.0.1:%d"' % ctl.port, 'password="demo"'],
                                       env=env, stdout=out, stderr=subprocess.STDOUT)
        if ctl.wait_for(20000, timeout=120) is None:
            fail("the configurator did not log in")

        # The microphone's RTP reaches the attached receiver: raw PCM of the tone.
        ctl.send(STREAM_ADDRESS, attach(31, mic.getsockname()[1], 2 | 4))
        got = packets_within(mic, 3)
        end = time.monotonic() + 30
        while not any(loud(p[12:]) for p in got) and time.monotonic() < end:
            got += packets_within(mic, 1)
        if not any(loud(p[12:]) for p in got):
            fail("the attached receiver got %d packets, none with the microphone's tone" % len(got))
        if any(p[0] >> 6 != 2 for p in got):
            fail("a packet to the receiver is no RTP version 2")
        # Voice parameters and a message to the client are taken; the stream goes on.
        ctl.send(VOICE_PARAMS, [("i32", 2), ("i32", 80)])
        ctl.send(STREAM_ADDRESS, [("i32", 0), ("i32", 9), ("i32", 31), ("i32", 0)])
        ctl.send(VOICE_PARAMS, [("i32", 2)])  # cut short: dropped with its line
        if not packets_within(mic, 2):
            fail("the microphone's stream stopped after the voice parameters")

        # The intercom stream from the named sender is played.
        local = free_udp_port()
        ctl.send(AUDIO_STREAM, intercom_start(local, sender.getsockname()))
        tone_codes = bytes(mulaw_of(int(16000 * math.sin(2 * math.pi * 1000 * i / 8000))) for i in range(160))
        sequence = 0
        end = time.monotonic() + 60

        def heard():
            try:
                with open(speaker, "rb") as f:
                    return loud(f.read())
            except FileNotFoundError:
                return False
        while not heard():
            if time.monotonic() > end:
                fail("the intercom stream was not played into %s" % speaker)
            for _ in range(5):
                header = struct.pack(">BBHII", 0x80, 0, sequence & 0xFFFF, sequence * 160, 0x1234)
                sender.sendto(header + tone_codes, ("127.0.0.1", local))
                sequence += 1
            time.sleep(0.1)
        # Back-channel and relayed starts that cannot be read are dropped.
        ctl.send(BACK_CHANNEL, [("i32", 1), ("str", "rtsp")])
        ctl.send(RELAYED_AUDIO, [("i32", 1)])
        if process.poll() is not None:
            fail("the configurator ended (status %d)" % process.returncode)

        # A link change detaches every client: the stream to the receiver stops.
        ctl.close_connection()
        end = time.monotonic() + 30
        while packets_within(mic, 0.5) or packets_within(early, 0.5):
            if time.monotonic() > end:
                fail("a stream goes on after the link change")
        code = process.wait(60)
        if code != 0:
            fail("the configurator ended with %d after the link change" % code)
        # Its output holds no sanitizer report (a leak at exit included).
        x11_script.end_configurator(process)
    finally:
        x11_script.stop_configurator(process)
        pings.set()
        ctl.stop()
        for s in (early, mic, sender):
            s.close()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
