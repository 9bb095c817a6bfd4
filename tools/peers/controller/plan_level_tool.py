#!/usr/bin/python3
"""Plan level records for the tests, from kt_controller.plan_levels.

    plan_level_tool.py encode   cases {form, version, mode, level} -> one hex line each
    plan_level_tool.py check    cases {form, version, mode, level, hex}: the hex must equal
                                the encoding of the level and decode back to its fields;
                                one line each: "<form> <version> <mode>: OK" or what differs
    plan_level_tool.py decode   cases {form, version, mode, hex} -> one JSON level each
    plan_level_tool.py exchange cases {offset, angle, children}: a top-level mesh's geometry
                                message (direction 0) -> one hex line each

The cases come as a JSON list on stdin; form is "message" or "file".
"""

import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kt_controller import plan_levels  # noqa: E402


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def expected_fields(level, version, mode):
    """What a reader gets back: defaults filled in, floats at float precision."""
    out = {"entities": []}
    for entity in level.get("entities", []):
        defaults = plan_levels.kind_defaults(entity["kind"])
        e = dict(defaults)
        e.update(entity)
        if version < 1201:
            for key in defaults:
                e[key] = defaults[key]
        else:
            if version < 1210:
                e["ref_b"] = defaults["ref_b"]
            if version < 1373:
                e["flags"] &= ~0xC0
            if version < 1202:
                e["colour2"] = plan_levels.DEFAULTS["colour2"]
            if version < 1203:
                e["layer_word"], e["object_type"] = 0, 0
            if version < 1206:
                e["alpha_a"], e["alpha_b"] = 255, 255
            if version < 1207:
                e["highlight1"], e["highlight2"], e["stored"] = 0, 0, list(defaults["stored"])
            if not (mode in (1, 2) and version >= 1322):
                e["values"] = []
            if version < 1620:
                e["id"] = 0x7FFF
        if e["kind"] not in (plan_levels.KIND_POLYGON, plan_levels.KIND_POLYGON_IMAGE, plan_levels.KIND_REGION):
            e.pop("points", None)
            e.pop("name", None)
            if e["kind"] == plan_levels.KIND_SENSOR and mode != 0:
                e["samples"] = []
            out["entities"].append(e)
            continue
        e["points"] = [[f32(c) for c in p] for p in e.get("points", [])]
        e.setdefault("name", "")
        if e["kind"] == plan_levels.KIND_POLYGON_IMAGE:
            e.setdefault("hash", "")
        out["entities"].append(e)
    return out


def check(case):
    form, version, mode = case["form"], case["version"], case["mode"]
    encode = plan_levels.encode_level_message if form == "message" else plan_levels.encode_level_file
    decode = plan_levels.decode_level_message if form == "message" else plan_levels.decode_level_file
    level, got = case["level"], bytes.fromhex(case["hex"])
    want = encode(level, version, mode)
    if got != want:
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        return "bytes differ at %d of %d/%d: got %s want %s" % (at, len(got), len(want),
                                                               got[at:at + 16].hex(), want[at:at + 16].hex())
    decoded = decode(got, version, mode)
    expected = expected_fields(level, version, mode)
    if len(decoded["entities"]) != len(expected["entities"]):
        return "decoded %d entities, expected %d" % (len(decoded["entities"]), len(expected["entities"]))
    for index, (d, x) in enumerate(zip(decoded["entities"], expected["entities"])):
        for key, value in x.items():
            if key not in ("count", "raw") and d.get(key) != value:
                return "entity %d %s: decoded %r, expected %r" % (index, key, d.get(key), value)
    return "OK"


def main():
    """Cases come as a JSON list on stdin, one answer line each."""
    command = sys.argv[1]
    for case in json.load(sys.stdin):
        if command == "exchange":
            print(plan_levels.encode_mesh_exchange(case["offset"], case["angle"], case["children"]).hex())
            continue
        form, version, mode = case["form"], case["version"], case["mode"]
        encode = plan_levels.encode_level_message if form == "message" else plan_levels.encode_level_file
        decode = plan_levels.decode_level_message if form == "message" else plan_levels.decode_level_file
        if command == "encode":
            print(encode(case["level"], version, mode).hex())
        elif command == "decode":
            print(json.dumps(decode(bytes.fromhex(case["hex"]), version, mode), sort_keys=True))
        elif command == "check":
            print("%s %d %d: %s" % (form, version, mode, check(case)))


if __name__ == "__main__":
    main()
