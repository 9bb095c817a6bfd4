"""The controller's session, text-measuring, file, sound and audio messages to the viewer,
and its readers of the viewer's answers, from their field tables.

Each builder takes the named fields of one code and gives the body; a field may be
overridden (a count or a length that disagrees with what follows) for bad-input tests.
"""

import struct

from .fields import FieldError, FieldReader, FieldWriter

REQUEST_DISCONNECT = 20150
SET_CLIENT_SETTINGS = 20156
OPEN_URL = 20226
SET_CLIPBOARD = 21148
MEASURE_TEXTS = 20131
SAVE_FILE_REQUEST = 20134
OPEN_FILE_REQUEST = 21205
SAVE_FILE_DATA = 20135
CANCEL_SAVE_FILE = 21128
SURFACE_EVENT = 20185
CLIPBOARD_ANSWER = 21149
LOAD_SOUND_CLIP = 20128
REPLAY_SOUND_CLIP = 21211
LOAD_SOUND_SLOT = 20159
LOAD_SOUND_SLOT_CACHED = 20164
LOAD_SOUND_SLOT_FROM_CACHE = 20163
PLAY_SOUND_SLOT = 20160
STOP_SOUND_SLOT = 20187
QUEUE_MP3_CLIP = 20171
REMOVE_MP3_CLIP = 20199
OPEN_AUDIO_OUTPUT = 20129
STOP_AUDIO_OUTPUT = 20130
SET_AUDIO_VOLUME = 20139
STOP_AUDIO_STREAM = 20142
PCM_AUDIO_DATA = 6004
MULAW_AUDIO_DATA = 6006
AUDIO_BLOCK = 5013
AUDIO_DRAIN = 5014
OPEN_STREAM_AUDIO = 5067
OPEN_CLIP_AUDIO = 5511
CLOSE_AUDIO_DEVICE = 5071
REMOTE_ACCESS_CHECK_RESULT = 14043
RESET_REMOTE_ACCESS = 14050
REBOOT_CONTROLLER = 8184
PLAY_TONES = 21144
START_AUDIO_STREAM = 20141
CLIP_PLAYED = 20188


def _data(d):
    if "path" in d:
        with open(d["path"], "rb") as f:
            return f.read()
    return bytes.fromhex(d.get("hex", ""))


def _format_record(d):
    """WAVEFORMATEX: u16 tag, u16 channels, u32 rate, u32 bytes/s, u16 align, u16 bits,
    u16 extra size; padded to 20 in the message."""
    channels, rate, bits = d.get("channels", 1), d.get("rate", 48000), d.get("bits", 16)
    align = channels * bits // 8
    record = struct.pack("<HHIIHHH", d.get("tag", 1), channels, rate, rate * align, align, bits, 0)
    return record[: d.get("record_bytes", 18)]


def _text(writer, text, wide):
    if wide:
        writer.wstring(text)
    else:
        writer.string(text)


def build(description):
    """description: {"code": C, ...named fields...} -> body bytes."""
    code = int(description["code"])
    d = description
    w = FieldWriter()
    wide = bool(d.get("wide", False))
    if code in (REQUEST_DISCONNECT, CANCEL_SAVE_FILE):
        pass
    elif code == SET_CLIENT_SETTINGS:
        w.i32(d.get("volume", 50)).i32(d.get("clip_level", 50))
        _text(w, d.get("title", ""), wide)
        w.i32(0)
        w.string(d.get("font_name", ""))
        w.i32(d.get("font_size", 0))
    elif code == REMOTE_ACCESS_CHECK_RESULT:
        w.i32(d["value"])
    elif code == OPEN_URL:
        _text(w, d["url"], wide)
    elif code == SET_CLIPBOARD:
        w.i32(d["surface"]).i32(d["sub_code"])
        if "text" in d:
            _text(w, d["text"], wide)
        if "raw_text" in d:  # UTF-16 code units as given (lone surrogates)
            units = d["raw_text"]
            w.u32((2 * len(units)) | 0x80000000)
            w.padded(b"".join(struct.pack("<H", u) for u in units))
    elif code == MEASURE_TEXTS:
        texts = d.get("texts", [])
        w.i32(d.get("a", 0)).i32(d.get("b", 0)).i32(d.get("size", 20))
        w.i32(d.get("count", len(texts)))
        for text in texts:
            _text(w, text, wide)
    elif code in (SAVE_FILE_REQUEST, OPEN_FILE_REQUEST):
        w.i32(d["value"])
        for text in d.get("texts", []):
            _text(w, text, wide)
    elif code == SAVE_FILE_DATA:
        data = bytes.fromhex(d.get("hex", ""))
        w.i32(d["total"]).i32(d["offset"]).i32(d.get("length", len(data)))
        w.raw(data)
    elif code in (REPLAY_SOUND_CLIP, STOP_AUDIO_OUTPUT, STOP_AUDIO_STREAM, AUDIO_DRAIN,
                  CLOSE_AUDIO_DEVICE):
        pass
    elif code == LOAD_SOUND_CLIP:
        data = _data(d)
        w.i32(d.get("mix", 100)).i32(d.get("length", len(data))).raw(data)
    elif code in (LOAD_SOUND_SLOT, LOAD_SOUND_SLOT_CACHED):
        data = _data(d)
        w.i32(d["slot"]).i32(d.get("length", len(data)))
        if code == LOAD_SOUND_SLOT:
            w.raw(data)
        else:
            w.padded(data).raw(bytes.fromhex(d["id"]))
    elif code == LOAD_SOUND_SLOT_FROM_CACHE:
        w.i32(d["slot"]).raw(bytes.fromhex(d["id"]))
    elif code == PLAY_SOUND_SLOT:
        w.i32(d["slot"]).i32(d.get("mix", 100))
    elif code == STOP_SOUND_SLOT:
        w.i32(d["slot"])
    elif code == QUEUE_MP3_CLIP:
        data = _data(d)
        w.i32(d.get("a", 0)).i32(d.get("length", len(data))).i32(d.get("c", 0))
        w.i32(d.get("clip_id", 1)).raw(data)
    elif code == REMOVE_MP3_CLIP:
        w.i32(d.get("clip_id", 1))
    elif code == OPEN_AUDIO_OUTPUT:
        channels, bits, rate = d.get("channels", 1), d.get("bits", 16), d.get("rate", 48000)
        w.u8(channels).u8(bits).i32(rate).i32(d.get("bytes_per_second", rate * channels * bits // 8))
    elif code == SET_AUDIO_VOLUME:
        w.i32(d["volume"]).i32(0)
    elif code in (PCM_AUDIO_DATA, MULAW_AUDIO_DATA):
        data = _data(d)
        w.i32(d.get("length", d.get("count", len(data)))).raw(data)
    elif code == AUDIO_BLOCK:
        w.raw(_data(d))
    elif code in (OPEN_STREAM_AUDIO, OPEN_CLIP_AUDIO):
        record = _format_record(d)
        if len(record) < 18:
            w.raw(record)
        else:
            w.padded(record)
            w.i32(d.get("total", 0))
            if code == OPEN_STREAM_AUDIO:
                w.i32(d.get("offset", 0))
    elif code == PLAY_TONES:
        # i32 flags, i32 count, then per segment: Hz, ms, start and end level (percent)
        segments = d.get("segments", [])
        w.i32(d.get("flags", 0)).i32(d.get("count", len(segments)))
        for hz, ms, start, end in segments:
            w.i32(hz).i32(ms).i32(start).i32(end)
    elif code == START_AUDIO_STREAM:
        # i32 stream id, u16 start, data and stop codes of the viewer's answers, i32 seconds
        w.i32(d["stream"]).u16(d["start_code"]).u16(d["data_code"]).u16(d["stop_code"])
        w.i32(d.get("seconds", 10))
    else:
        raise FieldError("no builder for code %d" % code)
    return w.bytes()


def decode(code, body):
    """The viewer's answer as one line of text; FieldError when it breaks its table."""
    reader = FieldReader(body)
    if code == MEASURE_TEXTS:
        a, b, count = reader.i32(), reader.i32(), reader.i32()
        if count < 0 or reader.remaining() != 4 * count:
            raise FieldError("measure answer: count %d with %d bytes of widths"
                             % (count, reader.remaining()))
        widths = [reader.i32() for _ in range(count)]
        return " ".join(str(v) for v in [a, b, count] + widths)
    if code == SURFACE_EVENT:
        values = [reader.i32(), reader.i32(), reader.i32()]
        if reader.remaining():
            raise FieldError("surface event with %d extra bytes" % reader.remaining())
        return " ".join(str(v) for v in values)
    if code == RESET_REMOTE_ACCESS:
        path = reader.string().text
        if reader.remaining():
            raise FieldError("reset request with %d extra bytes" % reader.remaining())
        return path
    if code == REBOOT_CONTROLLER:
        if reader.remaining():
            raise FieldError("reboot with a body of %d bytes" % reader.remaining())
        return "reboot"
    if code == CLIP_PLAYED:
        report, clip = reader.i32(), reader.i32()
        if reader.remaining():
            raise FieldError("clip report with %d extra bytes" % reader.remaining())
        return "played %d %d" % (report, clip)
    raise FieldError("no reader for code %d" % code)
