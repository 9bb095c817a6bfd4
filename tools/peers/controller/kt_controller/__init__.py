"""Scripted controller: an independent peer that speaks the controller protocol.

Modules:
    fields       packet header, body field encoders and readers, stream cutter
    login        primer, challenge, AES digest, login request and reply, version
    downloads    one-message and chunked file answers with their fault options
    script       JSON script steps (triggers, delays, send/raw/split/... actions)
    recorder     JSON-lines record of every received message and event
    cipher_hook  where enciphered string fields get deciphered
    msg_cipher   the controller's side of the string cipher (installed in cipher_hook)
    peer         ScriptedController, the listening peer and its Python API
"""

from .downloads import FileServe
from .fields import FieldReader, FieldWriter, encode_fields, pack_header, pack_packet
from .login import PRIMER, LoginConfig, login_digest
from .peer import Message, ScriptedController
from . import cipher_hook, msg_cipher

# Enciphered string fields are recorded as their text, so tests can check what was sent.
cipher_hook.set_decipherer(msg_cipher.decipher)

__all__ = ["FileServe", "FieldReader", "FieldWriter", "encode_fields", "pack_header",
           "pack_packet", "PRIMER", "LoginConfig", "login_digest", "Message",
           "ScriptedController"]
