"""The scripted controller's side of the code editor (surface type 79).

    encode   stdin: a JSON list of frame descriptions, one hex frame a line on stdout:
             {"entries": [[name, args...], ...]} a 20185 frame of commands (set_text,
             set_text_hex, get_text, highlight, marks, language; kt_controller/code_editor.py),
             {"add": [parent, id, [x, y, w, h], font size, style]} a 20114 frame.
    decode   stdin: hex of what the viewer sent; one line per editor event: id, number,
             then the text as hex ("-" when empty), the value, or the count and the marks.
             An event that breaks its table prints "error <what>" and exits with 1.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import code_editor  # noqa: E402
from kt_controller.fields import BadHeader, FieldError  # noqa: E402


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("encode", "decode"):
        print("usage: code_editor_messages.py encode|decode", file=sys.stderr)
        return 2
    if sys.argv[1] == "encode":
        for description in json.load(sys.stdin):
            if "add" in description:
                print(code_editor.add_editor(*description["add"]).hex())
            else:
                print(code_editor.build(description).hex())
        return 0
    try:
        events = code_editor.decode_stream(bytes.fromhex(sys.stdin.read().strip()))
    except (FieldError, BadHeader) as error:
        print("error %s" % error)
        return 1
    for event in events:
        print(code_editor.event_line(event))
    return 0


if __name__ == "__main__":
    sys.exit(main())
