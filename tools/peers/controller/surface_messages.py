"""Prints surface-message frames as hex, one line per frame description.

stdin: a JSON list of frame descriptions (see kt_controller.surface_messages.build); with the argument
"duration FLAGS" it prints the duration the animation header flags ask for instead.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import surface_messages  # noqa: E402


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "duration":
        print(surface_messages.header_duration(int(sys.argv[2], 0)))
        return 0
    for description in json.load(sys.stdin):
        print(surface_messages.build(description).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
