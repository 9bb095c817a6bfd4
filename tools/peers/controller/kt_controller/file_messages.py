"""The viewer's answers to the controller's file requests, from their field tables.

20209 (save ready): i32 request value.
20236 (file opened): i32 request value, string name, string extension, u8 accepted; when
accepted, i32 size right behind the flag (no alignment), then size bytes padded to a
multiple of 4 counted from the content's start.
"""

from .fields import FieldError, FieldReader

SAVE_READY = 20209
FILE_OPENED = 20236


def decode_save_ready(body):
    reader = FieldReader(body)
    request = reader.i32()
    if reader.remaining():
        raise FieldError("save answer with %d extra bytes" % reader.remaining())
    return {"request": request}


def decode_file_opened(body):
    reader = FieldReader(body)
    out = {"request": reader.i32(), "name": reader.string(), "extension": reader.string(),
           "accepted": reader.u8()}
    if out["accepted"] == 0:
        if reader.remaining():
            raise FieldError("refused file answer with %d extra bytes" % reader.remaining())
        return out
    size = reader.i32()
    out["size"] = size
    out["content"] = reader.raw(size)
    pad = (4 - size % 4) % 4
    if reader.remaining() != pad:
        raise FieldError("file answer: %d bytes after the content, %d expected"
                         % (reader.remaining(), pad))
    return out
