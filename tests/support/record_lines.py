"""Prints the records of a scripted-controller record file that match a code or an
event name, one record per line, as tab-separated key=value pairs (fields flattened
as fields.<name>). Values are JSON texts (strings without quotes)."""

import json
import sys


def flatten(prefix, value, out):
    if isinstance(value, dict):
        for key, inner in value.items():
            flatten(prefix + key + ".", inner, out)
    else:
        text = value if isinstance(value, str) else json.dumps(value)
        out.append(prefix[:-1] + "=" + text.replace("\t", " ").replace("\n", " "))


def main(path, selector):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            record = json.loads(line)
            if str(record.get("code", record.get("event"))) != selector:
                continue
            out = []
            flatten("", record, out)
            print("\t".join(out))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
