#!/usr/bin/python3
"""Prints the one table of `scripts/kt.sh bench` from the benchmark programs' JSON files.

Usage: bench_table.py GOALS_FILE JSON_DIR
Each row of GOALS_FILE names a benchmark ("ours") and its baseline in one program's run;
the medians of their repetitions are compared, with the spread (half the range of the
repetitions, in percent of the median) beside each.
"""
import json
import os
import statistics
import sys


def load_runs(json_dir):
    """program -> run name -> list of per-repetition records."""
    programs = {}
    for name in sorted(os.listdir(json_dir)):
        if not name.endswith(".json"):
            continue
        program = name[: -len(".json")]
        try:
            with open(os.path.join(json_dir, name)) as handle:
                data = json.load(handle)
        except (OSError, ValueError) as error:
            print(f"bench_table: {name} unreadable: {error}", file=sys.stderr)
            continue
        runs = {}
        for record in data.get("benchmarks", []):
            if record.get("run_type") != "iteration" or record.get("error_occurred"):
                continue
            runs.setdefault(record.get("run_name", record["name"]), []).append(record)
        programs[program] = runs
    return programs


UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def values(runs, column):
    """The repetitions' values of `run@counter` (a counter) or `run` (real time in ns)."""
    run, _, counter = column.partition("@")
    records = runs.get(run)
    if not records:
        return None, None
    if counter:
        found = [r[counter] for r in records if counter in r]
        return (found or None), counter
    scale = UNIT_NS.get(records[0].get("time_unit", "ns"), 1.0)
    return [r["real_time"] * scale for r in records], "ns"


def show(samples, unit):
    middle = statistics.median(samples)
    spread = (max(samples) - min(samples)) / 2 / middle * 100 if middle else 0.0
    if unit == "ns":
        for name, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3), ("ns", 1.0)):
            if middle >= size or name == "ns":
                text = f"{middle / size:.3g} {name}"
                break
    else:
        text = f"{middle:.3g} {unit}"
    return middle, f"{text} ±{spread:.0f}%"


def meets(ratio, goal):
    if goal == "-":
        return "-"
    sign, _, limit = goal.partition(" ")
    limit = float(limit)
    ok = ratio <= limit if sign == "<=" else ratio >= limit
    return "yes" if ok else "NO"


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    goals_file, json_dir = sys.argv[1], sys.argv[2]
    programs = load_runs(json_dir)
    rows = [("benchmark", "ours", "baseline", "ratio", "goal", "met")]
    with open(goals_file) as handle:
        for line in handle:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split("|")]
            if len(fields) != 6:
                print(f"bench_table: bad row: {line}", file=sys.stderr)
                continue
            label, program, ours_column, base_column, _metric, goal = fields
            runs = programs.get(program, {})
            ours, ours_unit = values(runs, ours_column)
            base, base_unit = values(runs, base_column)
            if ours is None or base is None:
                rows.append((label, "missing", "missing", "-", goal, "-"))
                continue
            ours_mid, ours_text = show(ours, ours_unit)
            base_mid, base_text = show(base, base_unit)
            ratio = ours_mid / base_mid if base_mid else float("inf")
            rows.append((label, ours_text, base_text, f"{ratio:.3g}", goal, meets(ratio, goal)))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for index, row in enumerate(rows):
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))
    return 0


if __name__ == "__main__":
    sys.exit(main())
