"""File downloads served by the controller.

The client asks with a request whose code is its own choice and whose body
starts with the file name as a string field; the controller answers to the
request's sink id with either
    8131, 8132, 8149   one message: i32 size, then the file's bytes
    8301, 8333         chunks: i32 total size, i32 chunk size n, n bytes padded to 4

``FileServe`` describes how one file is answered, including the faults that
bad-input tests need (wrong totals, oversized size fields, stalls).
``plan_messages`` turns it into the list of (delay_ms, code, body) to send.
"""

import os

from .fields import FieldWriter

SINGLE_CODES = (8131, 8132, 8149)
CHUNK_CODES = (8301, 8333)


class FileServe:
    """How one file is sent.

    data:        the file's bytes, or a path (str) read when the file is served
    reply_code:  8131/8132/8149 (one message) or 8301/8333 (chunks); any other
                 code is sent as one message of that code (unexpected-code tests)
    chunk_size:  bytes per chunk (chunked codes); chunk_sizes overrides it with
                 an explicit list, the last size repeating
    delay_ms:    pause before each chunk after the first (or a list, one per gap)
    first_delay_ms: pause before the first message
    stall_after: send only this many messages, then nothing (0: never answer)
    total:       total announced in every chunk instead of the real size
    totals:      a list of totals, one per chunk (a later chunk announcing another total)
    size:        size field of a one-message file instead of the real size
    chunk_field: chunk-size field instead of the real chunk length (the bytes
                 sent stay the real chunk)
    sink:        sink id to answer to instead of the request's
    """

    def __init__(self, data, reply_code=8131, chunk_size=60000, chunk_sizes=None,
                 delay_ms=0, first_delay_ms=0, stall_after=None, total=None, totals=None,
                 size=None, chunk_field=None, sink=None):
        self.data = data
        self.reply_code = reply_code
        self.chunk_size = chunk_size
        self.chunk_sizes = list(chunk_sizes) if chunk_sizes else None
        self.delay_ms = delay_ms
        self.first_delay_ms = first_delay_ms
        self.stall_after = stall_after
        self.total = total
        self.totals = list(totals) if totals else None
        self.size = size
        self.chunk_field = chunk_field
        self.sink = sink

    @classmethod
    def from_json(cls, value, base_dir="."):
        """A script entry: {"hex": ...} | {"text": ...} | {"path": ...} | {"size_fill": n}
        plus any keyword of the constructor."""
        value = dict(value)
        if "hex" in value:
            data = bytes.fromhex(value.pop("hex"))
        elif "text" in value:
            data = value.pop("text").encode("latin-1")
        elif "path" in value:
            path = value.pop("path")
            data = path if os.path.isabs(path) else os.path.join(base_dir, path)
        elif "size_fill" in value:
            n = value.pop("size_fill")
            data = bytes(i * 7 & 0xFF for i in range(n))
        else:
            raise ValueError("a file needs hex, text, path or size_fill")
        return cls(data, **value)

    def content(self):
        if isinstance(self.data, str):
            with open(self.data, "rb") as f:
                return f.read()
        return bytes(self.data)


def _chunk_lengths(serve, size):
    lengths, done, i = [], 0, 0
    sizes = serve.chunk_sizes or [serve.chunk_size]
    while done < size:
        n = sizes[min(i, len(sizes) - 1)]
        if n <= 0:
            raise ValueError("chunk sizes must be positive")
        n = min(n, size - done)
        lengths.append(n)
        done += n
        i += 1
    return lengths or [0]      # an empty file still gets one (empty) chunk


def _gap(serve, index):
    if index == 0:
        return serve.first_delay_ms
    if isinstance(serve.delay_ms, (list, tuple)):
        return serve.delay_ms[min(index - 1, len(serve.delay_ms) - 1)] if serve.delay_ms else 0
    return serve.delay_ms


def plan_messages(serve):
    """[(delay_ms before it, code, body)] for this file, stall applied."""
    data = serve.content()
    plan = []
    if serve.reply_code in CHUNK_CODES:
        offset = 0
        for i, n in enumerate(_chunk_lengths(serve, len(data))):
            total = len(data)
            if serve.total is not None:
                total = serve.total
            if serve.totals:
                total = serve.totals[min(i, len(serve.totals) - 1)]
            w = FieldWriter().i32(total)
            w.i32(n if serve.chunk_field is None else serve.chunk_field)
            w.padded(data[offset:offset + n])
            plan.append((_gap(serve, i), serve.reply_code, w.bytes()))
            offset += n
    else:
        size = len(data) if serve.size is None else serve.size
        plan.append((_gap(serve, 0), serve.reply_code, FieldWriter().i32(size).raw(data).bytes()))
    if serve.stall_after is not None:
        plan = plan[:serve.stall_after]
    return plan
