"""Controller side of the message string cipher, for tests of the client's cipher.

  msg_cipher_tool.py decipher BACKEND NAME WIDTH
      stdin: one hex blob per line (the client's send direction, in order);
      stdout: per line the hex of the deciphered text (UTF-16LE for width 16,
      Latin-1 for 8), or FAIL.
  msg_cipher_tool.py encipher BACKEND NAME [FIRST_SEQUENCE [TIMESTAMP]]
      stdin: one hex payload per line; stdout: one hex blob per line for the
      client's receive direction.
BACKEND is "own" or "libsrtp". Texts are never written anywhere else."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peers", "controller"))

from kt_controller import msg_cipher  # noqa: E402


def lines():
    for line in sys.stdin:
        yield line.strip()


def main(argv):
    if len(argv) < 4 or argv[2] not in msg_cipher.BACKENDS:
        sys.stderr.write(__doc__)
        return 2
    command, backend, name = argv[1], argv[2], argv[3]
    cipher = msg_cipher.ControllerCipher(name, backend)
    if command == "decipher" and len(argv) == 5:
        width = int(argv[4])
        for line in lines():
            try:
                text = cipher.decipher(bytes.fromhex(line), width)
                print(msg_cipher.text_to_payload(text, width).hex())
            except (msg_cipher.CipherError, ValueError):
                print("FAIL")
        return 0
    if command == "encipher" and len(argv) <= 6:
        cipher.sequence = int(argv[4]) & 0xFFFF if len(argv) > 4 else 0
        timestamp = int(argv[5]) if len(argv) > 5 else 0
        for line in lines():
            print(cipher.encipher_payload(bytes.fromhex(line), timestamp).hex())
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
