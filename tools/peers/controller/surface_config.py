"""Prints the hex of one class part (kt_controller.surface_configs) for the JSON on stdin:
{"fn": encoder name, "args": [...], "kwargs": {...}}. Lists stand for tuples.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import surface_configs  # noqa: E402


def _tuples(value):
    if isinstance(value, list):
        return tuple(_tuples(v) for v in value)
    return value


def main():
    spec = json.load(sys.stdin)
    encoder = getattr(surface_configs, spec["fn"])
    args = [list(_tuples(a)) if isinstance(a, list) and a and isinstance(a[0], list) else _tuples(a)
            for a in spec.get("args", [])]
    print(encoder(*args, **spec.get("kwargs", {})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
