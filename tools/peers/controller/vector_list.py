"""Prints the hex of one vector list (kt_controller.surface_configs.vector_list) for the
JSON on stdin: {"w": reference width, "h": reference height, "items": [[type, ...], ...]}.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import surface_configs  # noqa: E402


def main():
    spec = json.load(sys.stdin)
    items = [tuple(item) for item in spec["items"]]
    print(surface_configs.vector_list(spec["w"], spec["h"], items))
    return 0


if __name__ == "__main__":
    sys.exit(main())
