#!/usr/bin/python3
"""Prints what iproute2 and sysfs say about the route to one address, as
'dev=NAME src=A.B.C.D ifindex=N type=T virtual=0|1 mac=aa:bb:..' (or 'none').
Only asks the routing table; nothing is sent."""
import json
import os
import shutil
import subprocess
import sys

# Each program this script starts, with the Debian package that brings it.
REQUIRED_PROGRAMS = (
    ("ip", "iproute2"),
)
for _program, _package in REQUIRED_PROGRAMS:
    if shutil.which(_program) is None:
        sys.exit("route_oracle.py needs `%s`: apt-get install %s" % (_program, _package))


def main():
    result = subprocess.run(["ip", "-j", "route", "get", sys.argv[1]], capture_output=True, text=True)
    if result.returncode != 0:
        print("none")
        return
    routes = json.loads(result.stdout)
    if not routes or "dev" not in routes[0] or "prefsrc" not in routes[0]:
        print("none")
        return
    dev = routes[0]["dev"]
    base = "/sys/class/net/" + dev
    with open(base + "/ifindex") as handle:
        ifindex = handle.read().strip()
    with open(base + "/type") as handle:
        link_type = handle.read().strip()
    with open(base + "/address") as handle:
        mac = handle.read().strip()
    virtual = 1 if os.path.realpath(base).startswith("/sys/devices/virtual/") else 0
    print("dev=%s src=%s ifindex=%s type=%s virtual=%d mac=%s" %
          (dev, routes[0]["prefsrc"], ifindex, link_type, virtual, mac))


if __name__ == "__main__":
    main()
