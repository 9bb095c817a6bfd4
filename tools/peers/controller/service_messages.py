"""The controller's service messages (kt_controller/service_messages.py) from the command line.

encode: stdin is a JSON list of message descriptions; prints one body per line as hex
("-" for an empty body).
decode: stdin holds lines "code hex"; prints the reading of each answer, or
"error <what>" for one that breaks its table.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import service_messages  # noqa: E402
from kt_controller.fields import FieldError  # noqa: E402


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("encode", "decode"):
        print("usage: service_messages.py encode|decode", file=sys.stderr)
        return 2
    if sys.argv[1] == "encode":
        for description in json.load(sys.stdin):
            print(service_messages.build(description).hex() or "-")
        return 0
    for line in sys.stdin.read().splitlines():
        if not line.strip():
            continue
        code, _, body = line.partition(" ")
        try:
            print(service_messages.decode(int(code), bytes.fromhex(body.strip())))
        except FieldError as error:
            print("error %s" % error)
    return 0


if __name__ == "__main__":
    sys.exit(main())
