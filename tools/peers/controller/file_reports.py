"""Decodes one 20236 body (hex on stdin) as the controller reads it and prints
"request name extension accepted [size content-hex]" on one line; "error <what>" and
exit 1 when the body breaks its table.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import file_messages  # noqa: E402
from kt_controller.fields import FieldError  # noqa: E402


def main():
    body = bytes.fromhex(sys.stdin.read().strip())
    try:
        report = file_messages.decode_file_opened(body)
    except FieldError as error:
        print("error %s" % error)
        return 1
    fields = [str(report["request"]), report["name"].text or "-", report["extension"].text or "-",
              str(report["accepted"])]
    if report["accepted"]:
        fields += [str(report["size"]), report["content"].hex() or "-"]
    print(" ".join(fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
