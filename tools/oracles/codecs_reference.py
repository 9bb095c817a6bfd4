#!/usr/bin/python3
"""Independent reference for the codec tests: AES modes, MD5, Base64 and zlib streams.

Every value goes in and out as hexadecimal (Base64 text as itself). Usage:
  codecs_reference.py aes ecb|cbc|cfb enc|dec KEYHEX IVHEX DATAHEX
  codecs_reference.py md5 DATAHEX
  codecs_reference.py b64enc DATAHEX
  codecs_reference.py b64dec TEXT
  codecs_reference.py deflate LEVEL DATAHEX
  codecs_reference.py inflate STREAMHEX
"""
import base64
import binascii
import hashlib
import sys
import zlib

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:
    sys.exit("codecs_reference.py needs the Python module cryptography: apt-get install python3-cryptography")


def aes(mode, direction, key, iv, data):
    chosen = {"ecb": lambda: modes.ECB(), "cbc": lambda: modes.CBC(iv),
              "cfb": lambda: modes.CFB(iv)}[mode]()
    cipher = Cipher(algorithms.AES(key), chosen)
    worker = cipher.encryptor() if direction == "enc" else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def main(argv):
    command = argv[1]
    h = binascii.unhexlify
    if command == "aes":
        out = aes(argv[2], argv[3], h(argv[4]), h(argv[5]), h(argv[6]))
        print(out.hex())
    elif command == "md5":
        print(hashlib.md5(h(argv[2])).hexdigest())
    elif command == "b64enc":
        print(base64.b64encode(h(argv[2])).decode("ascii"))
    elif command == "b64dec":
        print(base64.b64decode(argv[2], validate=True).hex())
    elif command == "deflate":
        print(zlib.compress(h(argv[3]), int(argv[2])).hex())
    elif command == "inflate":
        print(zlib.decompress(h(argv[2])).hex())
    else:
        sys.stderr.write("unknown command %s\n" % command)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
