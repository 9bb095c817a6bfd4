"""Surface records for the tree tests.

stdin: a JSON list of entries [{"parent": id, "surface": desc}, ...] (descriptions as in
kt_controller.surfaces).
    surface_tree.py encode   prints the 20113/20114 body as hex
    surface_tree.py expect   prints the expected surfaces, one line each, entry by entry
    surface_tree.py ends     prints where each record's own fields end, one offset a line
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import surfaces  # noqa: E402


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("encode", "expect", "ends"):
        print(__doc__, file=sys.stderr)
        return 2
    entries = json.load(sys.stdin)
    if sys.argv[1] == "encode":
        print(surfaces.encode_entries(entries).hex())
    elif sys.argv[1] == "ends":
        for offset in surfaces.entry_record_ends(entries):
            print(offset)
    else:
        for entry in entries:
            for line in surfaces.expected_lines(entry["surface"]):
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
