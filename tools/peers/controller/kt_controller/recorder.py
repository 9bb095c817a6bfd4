"""One JSON line per received message or connection event.

Message lines:
    {"t": ms since start, "conn": n, "sink": id, "code": c, "len": body bytes,
     "body": hex, "fields": decoded fields (when the code is known)}
Event lines carry "event" instead of "code":
    connect, primer_ok, bad_primer, bad_header, login, unknown_file,
    download_done, closed, disconnect, script_error
The login request (27) is recorded with every field except the digest, which
appears only as "digest_ok", and without its body. Deciphered texts of
enciphered fields never reach the record (they stay in the in-process Message). Lines are flushed one by one so that a test can
read the file while the peer runs.
"""

import json
import sys
import threading
import time

MAX_BODY_HEX = 65536     # bytes of a body kept as hex; longer bodies are cut


class Recorder:
    def __init__(self, path=None, echo=False):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._echo = echo
        self._start = time.monotonic()

    def elapsed_ms(self):
        return int((time.monotonic() - self._start) * 1000)

    def write(self, record):
        record = dict(record)
        record.setdefault("t", self.elapsed_ms())
        line = json.dumps(record, sort_keys=False, default=_json_default)
        with self._lock:
            if self._file:
                self._file.write(line + "\n")
                self._file.flush()
            if self._echo:
                sys.stdout.write(line + "\n")
                sys.stdout.flush()

    def message(self, conn, sink, code, body, fields=None, secret_body=False):
        """secret_body: the body holds a digest; only its length is written."""
        record = {"conn": conn, "sink": sink, "code": code, "len": len(body)}
        if secret_body:
            record["body_omitted"] = True
        else:
            record["body"] = body[:MAX_BODY_HEX].hex()
            if len(body) > MAX_BODY_HEX:
                record["body_cut"] = True
        if fields is not None:
            record["fields"] = redact(fields)
        self.write(record)

    def event(self, conn, event_name, **data):
        record = {"conn": conn, "event": event_name}
        record.update(data)
        self.write(record)

    def close(self):
        with self._lock:
            if self._file:
                self._file.flush()
                self._file.close()
                self._file = None


def redact(value):
    """A copy without deciphered texts: an enciphered field keeps only whether
    it could be deciphered and, when it could not, its blob as hex."""
    if hasattr(value, "to_json"):
        value = value.to_json()
    if isinstance(value, dict):
        if value.get("enciphered"):
            out = {k: v for k, v in value.items() if k != "text"}
            out["deciphered"] = "text" in value
            return out
        return {k: redact(v) for k, v in value.items()}
    if isinstance(value, list):
        return [redact(v) for v in value]
    return value


def _json_default(value):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).hex()
    if hasattr(value, "to_json"):
        return value.to_json()
    return str(value)
