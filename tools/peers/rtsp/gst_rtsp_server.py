#!/usr/bin/python3
"""GStreamer's RTSP server on 127.0.0.1 (python3-gi, gir1.2-gst-rtsp-server-1.0): the real
camera-side peer of the RTSP client tests.

Mounts: /h264 (videotestsrc, x264enc, pay0 pt 96) and /pcmu (a 1000 Hz sine, 160 samples a
buffer, PCMU pay0 pt 0). The camera-view mounts show the static pattern smpte75 at
--size (640x480) and 25 frames a second: /h264s (x264enc tune=zerolatency, 4 slices a
picture, pt 96), /h265 (x265enc tune=zerolatency, 4 slices, pt 96) and /mjpeg (jpegenc
quality=85, rtpjpegpay pt 26). Intercom mounts: /pcma (700 Hz A-law, pt 8), /opus (440 Hz
at 48 kHz, Opus pt 96, 20 ms packets) and /burst (/pcmu for 1 s, then silence). --port N binds that port instead of a free one. With --onvif the server is an RTSPOnvifServer whose /pcmu factory
also has an audio back-channel (stream=1) that writes what it receives as a WAV file (--wav);
at exit the peer prints "WAV bytes=N samples=S freq=F" (F from zero crossings). It also has
/opusbc (the /opus tone) with an Opus back-channel (payload 96 at 48000). Every back-channel
packet is printed from a pad probe as "BCRTP seq= ts= m= ssrc=" and every decoded buffer
from an appsink as "BCPCM pts= length=" (nanoseconds; the PTS is the arrival's, the length the
decoded samples').

--auth basic|digest: one RTSPAuth with that one method and a token of role "user"; the
factories give "user" access and construct, and "anonymous" access only, so a request
without login draws 401 (not 404). --protocols udp|tcp limits the lower transports.
--timeout N sets every new session's timeout to N seconds and cleans the pool every second.
Prints the TCP port as the first line, then "SESSION-REMOVED" lines from the pool cleanup.

Stamped mounts for latency (--stamp-log PATH): /stamp/h264, /stamp/h265 and /stamp/mjpeg
(encoded as the camera-view mounts, H.265 in one slice) at --size and --fps, and /slow/h264, /slow/h265,
/slow/mjpeg at 2 frames a second. An appsrc pushes grey frames with a frame counter, unique
over all sessions, as 16 blocks of 64 x 64 in the top-left 256 x 256 (bit i at column i % 4,
row i / 4; Y 235 for 1, 16 for 0) and appends "COUNTER NANOSECONDS" (CLOCK_MONOTONIC, just
before the push) to PATH for each frame, and the same for each picture as the encoder gives
it out to PATH.enc (a probe on the encoder's output; its n-th output is the n-th frame that
left the appsrc), so a receiver's own hold can be told from the encoder's.

--clip MOUNTS (as "/h264s,/h265"): those camera-view mounts send a loop of 50 pictures
encoded once at start-up (two groups of 25) instead of encoding live, at --fps, so that a
receiver's CPU can be measured beside a peer too slow to encode 1080p H.265 in real time
on the cores it has.
--cpus LIST (as "5" or "4,5"): the peer and every thread it starts run only on those cores.
"""
import argparse
import collections
import os
import signal
import struct
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtp", "1.0")
from gi.repository import GLib, Gst, GstRtp, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = ("( videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1 ! "
         "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! rtph264pay name=pay0 pt=96 "
         "config-interval=1 )")
AUDIO = ("( audiotestsrc is-live=true wave=sine freq=1000 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! "
         "mulawenc ! rtppcmupay name=pay0 pt=0 )")
# Intercom tones of the other codecs: A-law at 700 Hz, Opus at 440 Hz (48 kHz, 960 samples a
# packet); and a PCMU burst of 50 buffers (1 s) after which the session stays silent.
AUDIO_PCMA = ("( audiotestsrc is-live=true wave=sine freq=700 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! "
              "alawenc ! rtppcmapay name=pay0 pt=8 )")
AUDIO_OPUS = ("( audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=1 ! "
              "opusenc frame-size=20 ! rtpopuspay name=pay0 pt=96 )")
AUDIO_BURST = AUDIO.replace("samplesperbuffer=160", "samplesperbuffer=160 num-buffers=50")
# With only the back-channel set up, the forward stream has no receiver: the tee keeps its
# not-linked result from stopping the whole media.
AUDIO_BESIDE_BACKCHANNEL = AUDIO.replace("mulawenc !", "mulawenc ! tee allow-not-linked=true !")
BACKCHANNEL = ('( capsfilter caps="application/x-rtp, media=audio, payload=0, clock-rate=8000, encoding-name=PCMU" '
               'name=depay_backchannel ! rtppcmudepay ! mulawdec ! tee name=bctee ! queue ! wavenc ! '
               'filesink location=%s async=false bctee. ! queue ! appsink name=bcsink async=false sync=false '
               'emit-signals=true )')
# The Opus back-channel of /opusbc (ONVIF only), beside its 440 Hz forward stream.
BACKCHANNEL_OPUS = ('( capsfilter caps="application/x-rtp, media=audio, payload=96, clock-rate=48000, '
                    'encoding-name=OPUS, encoding-params=(string)2" name=depay_backchannel ! rtpopusdepay ! '
                    'opusdec ! appsink name=bcsink async=false sync=false emit-signals=true )')


def camera_mounts(size, pattern="smpte75", fps=25):
    width, height = (int(v) for v in size.split("x"))
    source = ("videotestsrc is-live=true pattern=%s ! video/x-raw,format=I420,width=%d,height=%d,"
              "framerate=%d/1" % (pattern, width, height, fps))
    return {
        "/h264s": "( %s ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 "
                  "option-string=slices=4 ! rtph264pay name=pay0 pt=96 config-interval=1 )" % source,
        "/h265": "( %s ! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 "
                 "option-string=slices=4 ! rtph265pay name=pay0 pt=96 config-interval=1 )" % source,
        "/mjpeg": "( %s ! jpegenc quality=85 ! rtpjpegpay name=pay0 pt=26 )" % source,
    }


STAMP_ENCODERS = {
    "h264": "x264enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max=25 option-string=slices=4 ! "
            "rtph264pay name=pay0 pt=96 config-interval=1",
    # One slice and one frame thread: with several slices x265 gives each picture out only
    # when the next one comes in, and these mounts time the receiver, not the encoder.
    "h265": "x265enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max=25 option-string=frame-threads=1 ! "
            "rtph265pay name=pay0 pt=96 config-interval=1",
    "mjpeg": "jpegenc name=enc quality=85 ! rtpjpegpay name=pay0 pt=26",
}


def stamp_mounts(size, fps):
    width, height = (int(v) for v in size.split("x"))
    mounts = {}
    for prefix, rate in (("/stamp/", fps), ("/slow/", 2)):
        for name, encoder in STAMP_ENCODERS.items():
            mounts[prefix + name] = (
                "( appsrc name=stamp is-live=true format=time do-timestamp=true max-buffers=2 leaky-type=downstream "
                "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! %s )"
                % (width, height, rate, encoder), width, height, rate)
    return mounts


CLIP_PICTURES = 50


def encode_clip(source, encoder):
    """The encoder's outputs for CLIP_PICTURES pictures of `source`: [(bytes, key)], caps."""
    pipeline = Gst.parse_launch("%s ! %s ! appsink name=out sync=false"
                                % (source.replace("is-live=true", "num-buffers=%d" % CLIP_PICTURES, 1), encoder))
    sink = pipeline.get_by_name("out")
    pipeline.set_state(Gst.State.PLAYING)
    frames = []
    caps = None
    while True:
        sample = sink.emit("pull-sample")
        if sample is None:
            break
        pin_threads()
        buffer = sample.get_buffer()
        caps = sample.get_caps()
        ok, info = buffer.map(Gst.MapFlags.READ)
        if ok:
            frames.append((bytes(info.data), not buffer.has_flags(Gst.BufferFlags.DELTA_UNIT)))
            buffer.unmap(info)
    pipeline.set_state(Gst.State.NULL)
    return frames, caps.to_string() if caps is not None else ""


class ClipPusher:
    """Pushes one media's clip into its appsrc at `rate`, looping, until the media goes."""

    def __init__(self, appsrc, frames, rate):
        self.appsrc = appsrc
        self.frames = frames
        self.period = 1.0 / rate
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        due = time.monotonic()
        index = 0
        while self.running and self.frames:
            data, key = self.frames[index % len(self.frames)]
            index += 1
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
            due += self.period
            buffer = Gst.Buffer.new_wrapped(data)
            if not key:
                buffer.set_flags(Gst.BufferFlags.DELTA_UNIT)
            if self.appsrc.emit("push-buffer", buffer) != Gst.FlowReturn.OK:
                break


PINNED = set()


def pin_threads():
    """Every thread of the peer on the --cpus cores. x265's thread pool gives its threads the
    whole machine as they start, so this runs again every half second and while a clip is
    encoded."""
    for task in os.listdir("/proc/self/task") if PINNED else ():
        try:
            if os.sched_getaffinity(int(task)) != PINNED:
                os.sched_setaffinity(int(task), PINNED)
        except OSError:
            pass  # a thread that just ended
    return True


class Stamper:
    """Pushes counter frames into one media's appsrc at its rate until the media goes."""
    counter = 0
    counter_lock = threading.Lock()

    def __init__(self, appsrc, encoder, width, height, rate, log_path):
        self.appsrc = appsrc
        # Counters of the frames that left the appsrc (its leaky queue may drop some), in
        # the order the encoder will give out their pictures (no frame reordering).
        self.entered = collections.deque()
        self.enc_log = open(log_path + ".enc", "a")
        self.enc_lock = threading.Lock()
        appsrc.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, self.on_enter)
        encoder.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, self.on_encoded)
        self.width = width
        self.height = height
        self.period = 1.0 / rate
        self.log_path = log_path
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def on_enter(self, _pad, info):
        self.entered.append(info.get_buffer().offset)
        return Gst.PadProbeReturn.OK

    def on_encoded(self, _pad, _info):
        with self.enc_lock:
            if not self.entered or self.enc_log.closed:
                return Gst.PadProbeReturn.OK
            self.enc_log.write("%d %d\n" % (self.entered.popleft(), time.clock_gettime_ns(time.CLOCK_MONOTONIC)))
            self.enc_log.flush()
        return Gst.PadProbeReturn.OK

    def frame(self, value):
        w, h = self.width, self.height
        luma = bytearray(b"\x80" * (w * h))
        for bit in range(16):
            level = b"\xeb" if value >> bit & 1 else b"\x10"
            x0, y0 = 64 * (bit % 4), 64 * (bit // 4)
            for y in range(y0, y0 + 64):
                luma[y * w + x0:y * w + x0 + 64] = level * 64
        return bytes(luma) + b"\x80" * (w * h // 2)

    def run(self):
        due = time.monotonic()
        with open(self.log_path, "a") as log:
            while self.running:
                with Stamper.counter_lock:
                    value = Stamper.counter
                    Stamper.counter += 1
                data = self.frame(value & 0xFFFF)
                now = time.monotonic()
                if due > now:
                    time.sleep(due - now)
                due += self.period
                log.write("%d %d\n" % (value & 0xFFFF, time.clock_gettime_ns(time.CLOCK_MONOTONIC)))
                log.flush()
                buffer = Gst.Buffer.new_wrapped(data)
                buffer.offset = value & 0xFFFF
                if self.appsrc.emit("push-buffer", buffer) != Gst.FlowReturn.OK:
                    break
        with self.enc_lock:
            self.enc_log.close()


# The pad probe, the appsink and the stampers print from GStreamer's streaming threads.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_output import out  # noqa: E402


def wav_summary(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return "WAV missing"
    at = data.find(b"data")
    samples = data[at + 8:] if at >= 0 else b""
    count = len(samples) // 2
    values = struct.unpack("<%dh" % count, samples[:count * 2]) if count else ()
    # Skip the leading silence of the jitter buffer; count rising zero crossings.
    loud = [i for i, v in enumerate(values) if abs(v) > 2000]
    crossings = 0
    if loud:
        part = values[loud[0]:loud[-1] + 1]
        crossings = sum(1 for a, b in zip(part, part[1:]) if a < 0 <= b)
        seconds = len(part) / 8000.0
        freq = int(round(crossings / seconds)) if seconds > 0 else 0
    else:
        freq = 0
    return "WAV bytes=%d samples=%d loud=%d freq=%d" % (len(data), count, len(loud), freq)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--auth", default="none", choices=["none", "basic", "digest"])
    parser.add_argument("--user", default="viewer")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--protocols", default="all", choices=["all", "udp", "tcp"])
    parser.add_argument("--timeout", type=int, default=0)
    parser.add_argument("--onvif", action="store_true")
    parser.add_argument("--wav", default="")
    parser.add_argument("--size", default="640x480")
    # The camera mounts' source: a videotestsrc pattern with its properties (the benchmarks
    # use a moving zone plate: "zone-plate kx2=20 ky2=20 kt=1") and its frame rate.
    parser.add_argument("--pattern", default="smpte75")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--stamp-log", default="")
    parser.add_argument("--clip", default="")
    parser.add_argument("--cpus", default="")
    args = parser.parse_args()
    if args.cpus:
        PINNED.update(int(cpu) for cpu in args.cpus.split(","))
        pin_threads()
        GLib.timeout_add(500, pin_threads)
    Gst.init(None)
    loop = GLib.MainLoop()

    server = GstRtspServer.RTSPOnvifServer.new() if args.onvif else GstRtspServer.RTSPServer.new()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()

    def log_rtp(pad, info):
        ok, rtp = GstRtp.RTPBuffer.map(info.get_buffer(), Gst.MapFlags.READ)
        if ok:
            out("BCRTP seq=%d ts=%d m=%d ssrc=%08x" % (rtp.get_seq(), rtp.get_timestamp(), int(rtp.get_marker()),
                                                      rtp.get_ssrc()))
            rtp.unmap()
        return Gst.PadProbeReturn.OK

    def log_pcm(sink):
        sample = sink.emit("pull-sample")
        if sample is not None:
            # The decoders give 16-bit samples; the length follows from them, not from when the
            # packet arrived.
            caps = sample.get_caps().get_structure(0)
            frames = sample.get_buffer().get_size() // (2 * caps.get_value("channels"))
            out("BCPCM pts=%d length=%d" % (sample.get_buffer().pts, frames * 1000000000 // caps.get_value("rate")))
        return Gst.FlowReturn.OK

    def on_configure(_factory, media):
        # Each back-channel packet as it arrives (RTP header) and as it leaves the decoder
        # (PTS): wavenc writes the tone but ignores the RTP timestamps.
        element = media.get_element()
        caps = element.get_by_name("depay_backchannel")
        if caps is not None:
            caps.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, log_rtp)
        sink = element.get_by_name("bcsink")
        if sink is not None:
            sink.connect("new-sample", log_pcm)

    def factory_for(launch, backchannel=None):
        if backchannel:
            factory = GstRtspServer.RTSPOnvifMediaFactory.new()
            factory.set_backchannel_launch(backchannel)
            factory.set_media_gtype(GstRtspServer.RTSPOnvifMedia)
            factory.connect("media-configure", on_configure)
        else:
            factory = GstRtspServer.RTSPMediaFactory.new()
        factory.set_launch(launch)
        factory.set_shared(False)
        if args.protocols == "udp":
            factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
        elif args.protocols == "tcp":
            factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
        if args.auth != "none":
            factory.add_role_from_structure(Gst.Structure.from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
            factory.add_role_from_structure(Gst.Structure.from_string(
                "anonymous, media.factory.access=(boolean)true, media.factory.construct=(boolean)false")[0])
        return factory

    mounts.add_factory("/h264", factory_for(VIDEO))
    for path, launch in camera_mounts(args.size, args.pattern, args.fps).items():
        if path not in args.clip.split(","):
            mounts.add_factory(path, factory_for(launch))
            continue
        # "( SOURCE ! ENCODER ! PAYLOADER )": the same encoder, once, then only the payloader.
        parts = launch[2:-2].split(" ! ")
        source = " ! ".join(parts[:2])
        encoder = parts[2]
        payloader = " ! ".join(parts[3:])
        frames, caps = encode_clip(source, encoder)
        factory = factory_for("( appsrc name=clip is-live=true format=time do-timestamp=true caps=\"%s\" ! %s )"
                              % (caps.replace('"', '\\"'), payloader))

        def on_clip(_factory, media, frames=frames):
            pusher = ClipPusher(media.get_element().get_by_name("clip"), frames, args.fps)

            def stop(_media, pusher=pusher):
                pusher.running = False
            media.connect("unprepared", stop)
        factory.connect("media-configure", on_clip)
        mounts.add_factory(path, factory)
    if args.stamp_log:
        for path, (launch, width, height, rate) in stamp_mounts(args.size, args.fps).items():
            factory = factory_for(launch)

            def on_stamp(_factory, media, width=width, height=height, rate=rate):
                element = media.get_element()
                stamper = Stamper(element.get_by_name("stamp"), element.get_by_name("enc"), width, height, rate,
                                  args.stamp_log)

                def stop(_media, stamper=stamper):
                    stamper.running = False
                media.connect("unprepared", stop)
            factory.connect("media-configure", on_stamp)
            mounts.add_factory(path, factory)
    mounts.add_factory("/pcma", factory_for(AUDIO_PCMA))
    mounts.add_factory("/opus", factory_for(AUDIO_OPUS))
    mounts.add_factory("/burst", factory_for(AUDIO_BURST))
    mounts.add_factory("/pcmu", factory_for(AUDIO_BESIDE_BACKCHANNEL if args.onvif else AUDIO,
                                            backchannel=BACKCHANNEL % args.wav if args.onvif else None))
    if args.onvif:
        mounts.add_factory("/opusbc", factory_for(AUDIO_OPUS.replace("frame-size=20 !", "frame-size=20 ! tee allow-not-linked=true !"),
                                                  backchannel=BACKCHANNEL_OPUS))

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth.new()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        anonymous = GstRtspServer.RTSPToken()
        anonymous.set_string("media.factory.role", "anonymous")
        auth.set_default_token(anonymous)
        if args.auth == "basic":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        server.set_auth(auth)

    if args.timeout > 0:
        def on_client(_server, client):
            client.connect("new-session", lambda _c, session: session.set_timeout(args.timeout))
        server.connect("client-connected", on_client)
        pool = server.get_session_pool()

        def cleanup():
            removed = pool.cleanup()
            if removed:
                out("SESSION-REMOVED %d" % removed)
            return True
        GLib.timeout_add_seconds(1, cleanup)

    server.attach(None)
    out(str(server.get_bound_port()))

    def stop(*_):
        if args.onvif and args.wav:
            out(wav_summary(args.wav))
        loop.quit()
    signal.signal(signal.SIGTERM, stop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: stop() or False)
    loop.run()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
