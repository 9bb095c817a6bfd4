"""Controller side of the login: primer, challenge, digest check, login reply, version.

Exchange (client -> controller, controller reply):
    primer "CONNECTSERVERHOST\\r\\n\\r\\n" (21 bytes, no terminator) on a direct connect
    14 (empty)            -> 15: string challenge, to the request's sink id
    27 login request      -> 28: i32, 16 bytes, i32 login-reply word, to the 27's sink id
    8120 (empty)          -> 8121: string version text, i32 (dropped by the client),
                             i32 a, b, c, d (the client keeps (a<<24)|(b<<16)|c)
    38 route information  (24 bytes; no reply)

Digest: the key is the password's narrow bytes zero-padded to a multiple of 16
(at least 16); the block is the challenge's narrow bytes zero-padded the same
way, and only its first 16 bytes are encrypted, as one AES (Rijndael with
16-byte blocks) ECB block. Passwords over 32 characters give a key AES cannot
take: no digest matches them.

``LoginConfig`` holds what a test can vary; the modes are strings so that a
JSON script can set them.
"""

import sys
import random
import string

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:
    sys.exit("login.py needs the Python module cryptography: apt-get install python3-cryptography")

from .fields import FieldReader, FieldWriter, FieldError

PRIMER = b"CONNECTSERVERHOST\r\n\r\n"

CODE_CHALLENGE_REQUEST = 14
CODE_CHALLENGE = 15
CODE_LOGIN_REQUEST = 27
CODE_LOGIN_REPLY = 28
CODE_VERSION_REQUEST = 8120
CODE_VERSION = 8121
CODE_ROUTE_INFO = 38

LOGIN_PROTOCOL_VERSION = 1744

# Challenge modes: answer 14 with 15, never answer, or answer with another code.
CHALLENGE_MODES = ("answer", "silent", "wrong_code")
# Login modes: "always" answers 28 whatever the digest; "check" answers only a
# matching digest (silence otherwise); "close" answers a match and drops the
# connection on a mismatch; "silent" never answers; "wrong_code" answers with
# wrong_login_code; "short" answers 28 with a body cut to short_length bytes.
LOGIN_MODES = ("always", "check", "close", "silent", "wrong_code", "short")
VERSION_MODES = ("answer", "silent")


def narrow_bytes(text):
    """The narrow form of a text: one byte per character (its code point)."""
    return bytes(ord(c) & 0xFF for c in text)


def pad16(data):
    size = max(16, (len(data) + 15) // 16 * 16)
    return data + b"\0" * (size - len(data))


def login_digest(password, challenge):
    """The 16-byte digest the client sends for this challenge, or None when the
    password is too long for an AES key (over 32 characters)."""
    key = pad16(narrow_bytes(password))
    if len(key) not in (16, 32):
        return None
    block = pad16(narrow_bytes(challenge))[:16]
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(block) + enc.finalize()


def random_challenge(rng=None):
    rng = rng or random.SystemRandom()
    alphabet = string.ascii_letters + string.digits
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(16, 20)))


class LoginRequest:
    """The fields of message 27, in wire order."""

    FIELDS = ("protocol", "login_code", "client_text", "digest_length", "digest",
              "reserved", "identity1", "identity3", "identity4", "identity2")

    def __init__(self):
        for name in self.FIELDS:
            setattr(self, name, None)
        self.error = None     # text of the first field that could not be read

    def to_json(self, password=None, challenge=None):
        """Every field except the digest, which is reduced to digest_ok."""
        out = {}
        for name in self.FIELDS:
            value = getattr(self, name)
            if name == "digest" or value is None:
                continue
            out[name] = value.to_json() if hasattr(value, "to_json") else value
        if challenge is not None:
            out["digest_ok"] = self.digest_ok(password, challenge)
        if self.error:
            out["error"] = self.error
        return out

    def digest_ok(self, password, challenge):
        expected = login_digest(password or "", challenge)
        return expected is not None and self.digest == expected


def parse_login_request(body):
    """Parse message 27. Fields read before a short body stays are kept."""
    req = LoginRequest()
    reader = FieldReader(body)
    try:
        req.protocol = reader.i32()
        req.login_code = reader.i32()
        req.client_text = reader.string()
        req.digest_length = reader.i32()
        # The length word says 16; read what it says when it is sane so that
        # a wrong length still leaves the following fields readable.
        n = req.digest_length if 0 <= req.digest_length <= 64 else 16
        req.digest = reader.raw(n)
        req.reserved = reader.i32()
        req.identity1 = reader.string()
        req.identity3 = reader.string()
        req.identity4 = reader.string()
        req.identity2 = reader.string()
        if reader.remaining():
            req.error = "%d bytes after the last field" % reader.remaining()
    except FieldError as e:
        req.error = str(e)
    return req


class LoginConfig:
    """What the controller answers during the login. Every attribute is a
    keyword of the constructor (and of ScriptedController's ``login``)."""

    def __init__(self, password="", challenge=None, challenge_mode="answer",
                 login_mode="always", version_mode="answer", wrong_challenge_code=16,
                 wrong_login_code=29, short_length=8, reply_int=0, reply_bytes=b"\0" * 16,
                 login_reply_word=0, version_text="Karv OS 9.1", version_dropped=0,
                 version=(9, 1, 2, 7), primer=True):
        if challenge_mode not in CHALLENGE_MODES:
            raise ValueError("challenge_mode must be one of %s" % (CHALLENGE_MODES,))
        if login_mode not in LOGIN_MODES:
            raise ValueError("login_mode must be one of %s" % (LOGIN_MODES,))
        if version_mode not in VERSION_MODES:
            raise ValueError("version_mode must be one of %s" % (VERSION_MODES,))
        self.password = password
        self.challenge = challenge          # None: a fresh random text per connection
        self.challenge_mode = challenge_mode
        self.login_mode = login_mode
        self.version_mode = version_mode
        self.wrong_challenge_code = wrong_challenge_code
        self.wrong_login_code = wrong_login_code
        self.short_length = short_length
        self.reply_int = reply_int
        self.reply_bytes = bytes.fromhex(reply_bytes) if isinstance(reply_bytes, str) else bytes(reply_bytes)
        if len(self.reply_bytes) != 16:
            raise ValueError("reply_bytes must be 16 bytes")
        self.login_reply_word = login_reply_word
        self.version_text = version_text
        self.version_dropped = version_dropped
        self.version = tuple(version)
        if len(self.version) != 4:
            raise ValueError("version needs four values a, b, c, d")
        self.primer = primer

    def challenge_body(self, challenge):
        return FieldWriter().string(challenge).bytes()

    def login_reply_body(self):
        return (FieldWriter().i32(self.reply_int).raw(self.reply_bytes)
                .i32(self.login_reply_word).bytes())

    def version_body(self):
        w = FieldWriter().string(self.version_text).i32(self.version_dropped)
        for v in self.version:
            w.i32(v)
        return w.bytes()
