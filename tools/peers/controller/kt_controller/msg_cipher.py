"""The controller's end of the client's message string cipher.

An enciphered string field (bit 27 of the string word) is one SRTP packet:
RTP header 0x80, payload type 55, sequence, timestamp, SSRC, then the text
(narrow bytes or UTF-16LE, at most 1024 bytes) and an 80-bit HMAC-SHA1 tag,
ciphered with AES-CM-128. The client's send direction (SSRC 52911, key text
"<send prefix>:<name>") is what the controller deciphers; the controller
enciphers for the client's receive direction (SSRC 57007, key text
"<receive prefix>:<name>"). The master key and salt are the first 30 bytes of
the key text, zero-padded.

Two interchangeable back ends:
  "libsrtp"  python3-pylibsrtp, the same libsrtp2 the client uses;
  "own"      AES-CM-128 + HMAC-SHA1-80 written here from RFC 3711 with
             python3-cryptography, so a shared mistake cannot pass both.

Hook for the recorder: cipher_hook.set_decipherer(msg_cipher.decipher).
"""

import sys
import hmac
import hashlib
import struct

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:
    sys.exit("msg_cipher.py needs the Python module cryptography: apt-get install python3-cryptography")

SEND_KEY_PREFIX = "k7wpz2mqe8rtn4bvx6cyd0hslu5g"
RECEIVE_KEY_PREFIX = "u2nxq9vteo1bkm7zwr5pyj8ci3hl"
SEND_SSRC = 52911
RECEIVE_SSRC = 57007
PAYLOAD_TYPE = 55
MAX_NAME_CHARS = 63
MAX_TEXT_BYTES = 1024
HEADER_BYTES = 12
TAG_BYTES = 10
MASTER_BYTES = 30          # 16 bytes of master key, then 14 of salt
KEY_BUFFER_BYTES = 256
MAX_PACKET_BYTES = 10000
REPLAY_WINDOW = 128

BACKENDS = ("own", "libsrtp")


class CipherError(Exception):
    """A field that cannot be enciphered or deciphered."""


def master_key_text(prefix, name):
    """30 bytes of master key and salt for a direction's prefix and the name."""
    text = (prefix + ":" + name[:MAX_NAME_CHARS]).encode("latin-1")
    text = text[:KEY_BUFFER_BYTES - 1]
    return (text + bytes(MASTER_BYTES))[:MASTER_BYTES]


# ---- RFC 3711 primitives -------------------------------------------------

def aes_cm_keystream(key, iv, length):
    """AES counter mode: the keystream of `length` bytes from a 16-byte IV."""
    encryptor = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    return encryptor.update(bytes(length)) + encryptor.finalize()


def derive_session_key(master_key, master_salt, label, length):
    """RFC 3711 4.3 with key derivation rate 0: x = label << 48 XOR salt."""
    x = int.from_bytes(master_salt, "big") ^ (label << 48)
    iv = (x << 16).to_bytes(16, "big")
    return aes_cm_keystream(master_key, iv, length)


def packet_iv(session_salt, ssrc, index):
    """RFC 3711 4.1.1: IV = (k_s * 2^16) XOR (SSRC * 2^64) XOR (i * 2^16)."""
    value = (int.from_bytes(session_salt, "big") << 16) ^ (ssrc << 64) ^ (index << 16)
    return value.to_bytes(16, "big")


def rtp_header_length(packet):
    """Length of the RTP header (with CSRCs and extension); CipherError if malformed."""
    if len(packet) < HEADER_BYTES:
        raise CipherError("packet of %d bytes has no RTP header" % len(packet))
    if packet[0] >> 6 != 2:
        raise CipherError("RTP version %d" % (packet[0] >> 6))
    length = HEADER_BYTES + 4 * (packet[0] & 0x0F)
    if packet[0] & 0x10:
        if len(packet) < length + 4:
            raise CipherError("RTP extension header cut off")
        words = struct.unpack(">H", packet[length + 2:length + 4])[0]
        length += 4 + 4 * words
    if length > len(packet):
        raise CipherError("RTP header of %d bytes in a packet of %d" % (length, len(packet)))
    return length


class OwnSrtpContext:
    """One SRTP stream of one SSRC: AES-CM-128, HMAC-SHA1-80, replay window."""

    def __init__(self, master, ssrc):
        if len(master) < MASTER_BYTES:
            raise CipherError("master key and salt need %d bytes" % MASTER_BYTES)
        master_key, master_salt = master[:16], master[16:MASTER_BYTES]
        self.ssrc = ssrc
        self.cipher_key = derive_session_key(master_key, master_salt, 0, 16)
        self.auth_key = derive_session_key(master_key, master_salt, 1, 20)
        self.session_salt = derive_session_key(master_key, master_salt, 2, 14)
        self.roc = 0
        self.highest_seq = None
        self.highest_index = None
        self.seen = set()

    def _tag(self, authenticated, roc):
        mac = hmac.new(self.auth_key, authenticated + struct.pack(">I", roc), hashlib.sha1)
        return mac.digest()[:TAG_BYTES]

    def _crypt(self, data, index):
        stream = aes_cm_keystream(self.cipher_key, packet_iv(self.session_salt, self.ssrc, index),
                                  len(data))
        return bytes(a ^ b for a, b in zip(data, stream))

    def _check_ssrc(self, packet):
        ssrc = struct.unpack(">I", packet[8:12])[0]
        if ssrc != self.ssrc:
            raise CipherError("SSRC %d, stream is %d" % (ssrc, self.ssrc))

    def protect(self, packet):
        header_length = rtp_header_length(packet)
        self._check_ssrc(packet)
        seq = struct.unpack(">H", packet[2:4])[0]
        if self.highest_seq is not None and seq < self.highest_seq and \
                self.highest_seq - seq > 0x8000:
            self.roc = (self.roc + 1) & 0xFFFFFFFF
        self.highest_seq = seq
        index = (self.roc << 16) | seq
        protected = packet[:header_length] + self._crypt(packet[header_length:], index)
        return protected + self._tag(protected, self.roc)

    def _estimate_roc(self, seq):
        """RFC 3711 3.3.1: the rollover counter the sender most likely used."""
        if self.highest_seq is None:
            return self.roc
        if self.highest_seq < 0x8000:
            if seq - self.highest_seq > 0x8000:
                return (self.roc - 1) & 0xFFFFFFFF
            return self.roc
        if self.highest_seq - 0x8000 > seq:
            return (self.roc + 1) & 0xFFFFFFFF
        return self.roc

    def unprotect(self, packet):
        if len(packet) > MAX_PACKET_BYTES:
            raise CipherError("packet of %d bytes too long" % len(packet))
        if len(packet) < HEADER_BYTES + TAG_BYTES:
            raise CipherError("packet of %d bytes too short" % len(packet))
        body, tag = packet[:-TAG_BYTES], packet[-TAG_BYTES:]
        header_length = rtp_header_length(body)
        self._check_ssrc(body)
        seq = struct.unpack(">H", body[2:4])[0]
        roc = self._estimate_roc(seq)
        index = (roc << 16) | seq
        if self.highest_index is not None:
            if index in self.seen or index + REPLAY_WINDOW <= self.highest_index:
                raise CipherError("replayed or too old packet %d" % index)
        if not hmac.compare_digest(self._tag(body, roc), tag):
            raise CipherError("authentication failed")
        if self.highest_index is None or index > self.highest_index:
            self.highest_index = index
            self.highest_seq = seq
            self.roc = roc
        self.seen.add(index)
        self.seen = {i for i in self.seen if i + REPLAY_WINDOW > self.highest_index}
        return body[:header_length] + self._crypt(body[header_length:], index)


class LibSrtpContext:
    """The same stream through libsrtp2 (python3-pylibsrtp)."""

    def __init__(self, master, ssrc):
        try:
            import pylibsrtp
        except ImportError:
            raise RuntimeError("msg_cipher.py needs the Python module pylibsrtp: "
                               "apt-get install python3-pylibsrtp") from None
        policy = pylibsrtp.Policy(key=bytes(master[:MASTER_BYTES]),
                                  ssrc_type=pylibsrtp.Policy.SSRC_SPECIFIC,
                                  ssrc_value=ssrc)
        self._error = pylibsrtp.Error
        self._session = pylibsrtp.Session(policy=policy)

    def protect(self, packet):
        try:
            return self._session.protect(packet)
        except self._error as error:
            raise CipherError("libsrtp refused to protect: %s" % error)

    def unprotect(self, packet):
        if len(packet) > MAX_PACKET_BYTES:
            raise CipherError("packet of %d bytes too long" % len(packet))
        try:
            return self._session.unprotect(packet)
        except self._error as error:
            raise CipherError("libsrtp refused the packet: %s" % error)


def _context(backend, master, ssrc):
    if backend == "own":
        return OwnSrtpContext(master, ssrc)
    if backend == "libsrtp":
        return LibSrtpContext(master, ssrc)
    raise ValueError("unknown SRTP back end %r" % backend)


def text_to_payload(text, width):
    if width == 16:
        return text.encode("utf-16-le")
    if width == 8:
        return text.encode("latin-1")
    raise CipherError("character width %r" % width)


def payload_to_text(payload, width):
    if width == 16:
        return payload[:len(payload) - len(payload) % 2].decode("utf-16-le", "replace")
    if width == 8:
        return payload.decode("latin-1")
    raise CipherError("character width %r" % width)


class ControllerCipher:
    """The controller's cipher of one connection, named by the login's text.

    Deciphers what the client's send context produced and enciphers for the
    client's receive context; each direction keeps its SRTP state (sequence,
    replay window) for the life of the object, as the client's does."""

    def __init__(self, name, backend="own", send_prefix=SEND_KEY_PREFIX,
                 receive_prefix=RECEIVE_KEY_PREFIX, send_ssrc=SEND_SSRC,
                 receive_ssrc=RECEIVE_SSRC, payload_type=PAYLOAD_TYPE):
        self.name = name
        self.backend = backend
        self._from_client_master = master_key_text(send_prefix, name)
        self._to_client_master = master_key_text(receive_prefix, name)
        self._from_client_ssrc = send_ssrc
        self._to_client_ssrc = receive_ssrc
        self._payload_type = payload_type
        self._from_client = None
        self._to_client = None
        self.sequence = 0

    def decipher_payload(self, blob):
        """The plain payload bytes of a blob the client enciphered."""
        if self._from_client is None:
            self._from_client = _context(self.backend, self._from_client_master,
                                         self._from_client_ssrc)
        plain = self._from_client.unprotect(bytes(blob))
        payload = plain[HEADER_BYTES:]
        if len(payload) > MAX_TEXT_BYTES:
            raise CipherError("deciphered payload of %d bytes too long" % len(payload))
        return payload

    def decipher(self, blob, width):
        return payload_to_text(self.decipher_payload(blob), width)

    def encipher_payload(self, payload, timestamp=0):
        """One blob for the client's receive direction; the sequence advances on success."""
        payload = bytes(payload)
        if len(payload) > MAX_TEXT_BYTES:
            raise CipherError("text of %d bytes too long to encipher" % len(payload))
        if self._to_client is None:
            self._to_client = _context(self.backend, self._to_client_master,
                                       self._to_client_ssrc)
        header = struct.pack(">BBHII", 0x80, self._payload_type & 0x7F, self.sequence,
                             timestamp & 0xFFFFFFFF, self._to_client_ssrc)
        blob = self._to_client.protect(header + payload)
        self.sequence = (self.sequence + 1) & 0xFFFF
        return blob

    def encipher(self, text, width, timestamp=0):
        return self.encipher_payload(text_to_payload(text, width), timestamp)


def decipher(name, blob, width, backend="own"):
    """One field with fresh state (no replay memory): the text, or None.

    Fits cipher_hook.set_decipherer."""
    try:
        return ControllerCipher(name, backend).decipher(blob, width)
    except CipherError:
        return None


def encipher(name, text, width, sequence=0, timestamp=0, backend="own"):
    """One field for the client with fresh state, at the given sequence number."""
    cipher = ControllerCipher(name, backend)
    cipher.sequence = sequence & 0xFFFF
    return cipher.encipher(text, width, timestamp)
