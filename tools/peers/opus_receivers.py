#!/usr/bin/python3
"""A real Opus receiver of the panel media server's payload type 101, on loopback:

  opus_receivers.py gst OUTDIR      GStreamer: udpsrc (OPUS caps, clock-rate 48000,
                                    payload 101) ! rtpopusdepay ! opusdec !
                                    audio/x-raw,rate=16000,channels=1 ! wavenc ! filesink
                                    (no jitter buffer: the server's timestamps are ms)
  opus_receivers.py tone OUT SECONDS HZ   a 16 kHz mono s16le tone made by ffmpeg
  opus_receivers.py silence OUT SECONDS   16 kHz mono s16le silence made by ffmpeg

The receiver prints the UDP port to send to first. It counts the datagrams on a
forwarding socket in front of the tool; on SIGTERM the tool ends its stream, its WAV is
read, and one line printed: "PACKETS n SAMPLES m FREQ f" (f: the strongest frequency of
the decoded audio, numpy's FFT; 16 kHz output).
"""
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import wave

import numpy


def free_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def tone(out, seconds, hz):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%s:sample_rate=16000:duration=%s" % (hz, seconds),
                    "-f", "s16le", "-ac", "1", "-ar", "16000", out], check=True)


def silence(out, seconds):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "anullsrc=r=16000:cl=mono", "-t", seconds, "-f", "s16le", out], check=True)


def start_tool(outdir, port):
    wav = os.path.join(outdir, "gst.wav")
    caps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=101"
    command = ["gst-launch-1.0", "-q", "-e", "udpsrc", "port=%d" % port, "address=127.0.0.1",
               "caps=" + caps, "!", "rtpopusdepay", "!", "opusdec", "!",
               "audio/x-raw,rate=16000,channels=1", "!", "wavenc", "!", "filesink",
               "location=" + wav]
    tool = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return tool, wav


def udp_port_open(port):
    """Whether some socket is bound to 127.0.0.1:port (the kernel's UDP table)."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/udp") as table:
        return any(line.split()[1] == wanted for line in list(table)[1:])


def wait_for_socket(tool, port, seconds=60.0):
    # gst-launch's start can take seconds on a loaded machine (the first one in a fresh
    # root also builds the plugin registry): a fixed pause let the first packets, or all
    # of them, go to a port nobody had bound yet.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and tool.poll() is None:
        if udp_port_open(port):
            return
        time.sleep(0.05)
    print("gst-launch-1.0 bound no socket on port %d" % port, file=sys.stderr, flush=True)


def strongest(wav):
    with wave.open(wav) as f:
        rate = f.getframerate()
        samples = numpy.frombuffer(f.readframes(f.getnframes()), dtype="<i2").astype(float)
    if len(samples) == 0:
        return 0, 0.0
    spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples))))
    return len(samples), float(numpy.fft.rfftfreq(len(samples), 1.0 / rate)[spectrum.argmax()])


def receive(outdir):
    tool_port = free_port()
    tool, wav = start_tool(outdir, tool_port)
    wait_for_socket(tool, tool_port)
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", 0))
    front.settimeout(0.2)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    print(front.getsockname()[1], flush=True)
    packets = 0
    while not stop.is_set():
        try:
            data = front.recv(65536)
        except socket.timeout:
            continue
        except InterruptedError:
            continue
        packets += 1
        front.sendto(data, ("127.0.0.1", tool_port))
    time.sleep(0.3)
    # gst-launch (-e) ends its stream on an interrupt; killed, it leaves the WAV header
    # without its length, so it gets as long as a loaded machine needs.
    tool.send_signal(signal.SIGINT)
    try:
        tool.wait(timeout=60)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.wait()
    try:
        count, freq = strongest(wav) if os.path.exists(wav) else (0, 0.0)
    except (wave.Error, EOFError):  # nothing arrived: gst-launch wrote no format
        count, freq = 0, 0.0
    print("PACKETS %d SAMPLES %d FREQ %.1f" % (packets, count, freq), flush=True)


def main():
    if sys.argv[1] == "tone":
        tone(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    if sys.argv[1] == "silence":
        silence(sys.argv[2], sys.argv[3])
        return
    if sys.argv[1] == "gst":
        receive(sys.argv[2])


if __name__ == "__main__":
    main()
