"""Scripted actions of the controller: what to send, and when.

A script is a JSON object (or the same structure as Python dicts):

    {
      "password": "secret",                 # peer settings, all optional
      "challenge": "ABCDEFGHIJKLMNOPQR",
      "primer": true,
      "login": {"login_mode": "always", "login_reply_word": 7, ...},   # LoginConfig keywords
      "files": {"font.ttf": {"path": "data/font.ttf", "reply_code": 8301,
                              "chunk_size": 4096, "delay_ms": 5}},   # FileServe keywords
      "download_codes": [20123],
      "decoders": {"9501": ["str", "str"]},
      "steps": [ step, ... ]
    }

A step is one trigger, an optional delay and one action:

    trigger   "at": "connect" | "login" | "version" | "prev"    (default "login")
              "on_code": C  (when a message with code C arrives; "times": n fires
                             on the first n such messages, 0 = every one; default 1)
              "prev" runs after the step before it has run.
    delay     "after_ms": N
    action    "send": MSG                  one packet
              "coalesce": [MSG, ...]       several packets in one send
              "split": MSG, "piece": k, "gap_ms": g
                                           one packet sent k bytes at a time (default 1)
              "raw": "hex"                 arbitrary bytes
              "header": {"sink": s, "code": c, "length": n, "body": "hex"}
                                           a header with any body length (negative,
                                           oversize), followed by optional bytes
              "serve": "name", "sink": s   send a file of the table as if requested
              "close": true                close the connection
              "silent": true               send nothing more on this connection

    MSG = {"sink": s, "code": c, "fields": [typed values]}  or  {..., "body": "hex"}
    s and c may be integers or "$sink", "$code", "$code+1": the sink id and code
    of the message that triggered the step (0 without one). Typed values are
    those of fields.encode_value.
"""

from .fields import encode_fields, pack_header, pack_packet

TRIGGERS = ("connect", "login", "version", "prev")
ACTIONS = ("send", "coalesce", "split", "raw", "header", "serve", "close", "silent")


class ScriptError(ValueError):
    pass


class Step:
    def __init__(self, index, definition):
        self.index = index
        self.definition = dict(definition)
        self.on_code = definition.get("on_code")
        self.at = None if self.on_code is not None else definition.get("at", "login")
        if self.at is not None and self.at not in TRIGGERS:
            raise ScriptError("step %d: unknown trigger %r" % (index, self.at))
        self.times = int(definition.get("times", 1))
        self.after_ms = float(definition.get("after_ms", 0))
        actions = [a for a in ACTIONS if a in definition]
        if len(actions) != 1:
            raise ScriptError("step %d needs exactly one action of %s" % (index, ACTIONS))
        self.action = actions[0]
        # Catch a malformed message now rather than in the middle of a session.
        if self.action in ("send", "split"):
            message_bytes(definition[self.action], 0, 0)
        elif self.action == "coalesce":
            for m in definition["coalesce"]:
                message_bytes(m, 0, 0)
        elif self.action == "header":
            header_bytes(definition["header"], 0, 0)


def load_steps(definitions):
    return [Step(i, s) for i, s in enumerate(definitions or [])]


def _resolve(value, sink, code, default):
    if value is None:
        return default
    if isinstance(value, int):
        return value
    table = {"$sink": sink, "$code": code, "$code+1": code + 1}
    if value in table:
        return table[value]
    raise ScriptError("unknown value %r (use an integer, $sink, $code or $code+1)" % (value,))


def message_bytes(msg, sink, code):
    """Packet bytes of a script message; sink and code are the trigger's."""
    if "code" not in msg:
        raise ScriptError("a message needs a code: %r" % (msg,))
    out_sink = _resolve(msg.get("sink"), sink, code, 0)
    out_code = _resolve(msg.get("code"), sink, code, 0)
    if "body" in msg:
        body = bytes.fromhex(msg["body"])
    else:
        body = encode_fields(msg.get("fields", []))
    return pack_packet(out_sink, out_code, body)


def header_bytes(definition, sink, code):
    return (pack_header(_resolve(definition.get("sink"), sink, code, 0),
                        _resolve(definition.get("code"), sink, code, 0), int(definition["length"]))
            + bytes.fromhex(definition.get("body", "")))
