"""Prints graphic-store message frames as hex, one line per frame description.

stdin: a JSON list of descriptions (see kt_controller.store_messages).
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import store_messages  # noqa: E402


def main():
    for description in json.load(sys.stdin):
        print(store_messages.build(description).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
