"""Hook for enciphered string fields (bit 27 of the string word).

The recorder calls ``decipher(name, blob, width)`` for every enciphered string
field it meets in a received message: ``name`` is the connection's challenge
text (the client names its cipher with it), ``blob`` the field's bytes (one
SRTP packet), ``width`` 8 or 16 (bit 31 of the word). It returns the plain text
or None. Until a decipherer is installed with ``set_decipherer`` it returns
None and such fields are recorded as hex.
"""

_decipherer = None


def set_decipherer(func):
    """Install func(name, blob, width) -> str | None; None removes it."""
    global _decipherer
    _decipherer = func


def decipher(name, blob, width):
    if _decipherer is None or name is None:
        return None
    try:
        return _decipherer(name, blob, width)
    except Exception:      # a decipherer fault must not stop the recorder
        return None
