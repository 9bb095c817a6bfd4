#!/usr/bin/python3
"""Checks that the ctest entries of a build folder run every GoogleTest case exactly once.

    scripts/check_test_entries.py build/asan

The per-suite and shared entries (cmake/KtGTestSuites.cmake) pick their cases with
--gtest_filter; a case that no entry's filter names would never run, one that two name runs
twice. Compared against each binary's own --gtest_list_tests. The GL variant shards
(cmake/KtGLTestVariants.cmake) rerun cases on purpose and are left out. Exit status 1 and a
line per fault when a case is lost or doubled.
"""
import fnmatch
import json
import os
import subprocess
import sys
from collections import defaultdict


def listed_cases(binary, workdir, env):
    out = subprocess.run([binary, "--gtest_list_tests"], cwd=workdir, env=env,
                         capture_output=True, text=True, timeout=240, check=True).stdout
    cases = []
    suite = None
    for line in out.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip().rstrip(".")
        elif suite is not None:
            case = line.split("#")[0].strip()
            if not suite.startswith("DISABLED_") and "/DISABLED_" not in suite \
                    and not case.startswith("DISABLED_"):
                cases.append(suite + "." + case)
    return cases


def main():
    folder = sys.argv[1]
    shown = subprocess.run(["ctest", "--test-dir", folder, "--show-only=json-v1"],
                           capture_output=True, text=True, check=True).stdout
    filters = defaultdict(list)  # binary -> [(entry, [patterns])]
    where = {}
    for test in json.loads(shown)["tests"]:
        command = test.get("command") or []
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = props.get("ENVIRONMENT", [])
        if any(e.startswith("GTEST_SHARD_INDEX=") for e in env):
            continue
        # The suites' entries are <binary> --gtest_filter=<patterns>; wrapped runs (Xvfb) and
        # negative filters are other entries' own choice.
        if len(command) != 2 or not command[1].startswith("--gtest_filter="):
            continue
        chosen = command[1][len("--gtest_filter="):]
        if "-" in chosen:
            continue
        filters[command[0]].append((test["name"], chosen.split(":")))
        where[command[0]] = (props.get("WORKING_DIRECTORY", folder), env)
    faults = 0
    for binary, entries in sorted(filters.items()):
        workdir, env_list = where[binary]
        env = dict(os.environ)
        env.update(e.split("=", 1) for e in env_list)
        used = defaultdict(int)
        for case in listed_cases(binary, workdir, env):
            names = [name for name, patterns in entries
                     if any(fnmatch.fnmatchcase(case, p) for p in patterns)]
            for name in names:
                used[name] += 1
            if len(names) != 1:
                faults += 1
                print(f"{os.path.basename(binary)}: {case} runs in {len(names)} entries: {names}")
        for name, patterns in entries:
            if not used[name]:
                faults += 1
                print(f"{name}: its filter {':'.join(patterns)} runs no case")
    print(f"{sum(len(e) for e in filters.values())} entries of {len(filters)} binaries checked, "
          f"{faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
