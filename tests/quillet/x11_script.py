"""What the configurator's X11 scripts share: a failure that shows the program's last
output, a command run with a time limit, and a wait that polls a condition."""
import os
import subprocess
import sys
import time

# The configurator's output file, shown with a failure; the script sets it at the start.
program_log = None


def fail(text):
    print("FAIL: " + text)
    if program_log is not None and os.path.exists(program_log):
        with open(program_log, errors="replace") as f:
            print("the configurator's last output:\n" + "".join(f.readlines()[-40:]))
    sys.exit(1)


def run(*args, check=True, data=None):
    done = subprocess.run(args, capture_output=True, input=data, timeout=30)
    if check and done.returncode != 0:
        fail("%s: %s" % (" ".join(args), done.stderr.decode(errors="replace").strip()))
    return done.stdout.decode(errors="replace")


def wait_for(what, probe, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    fail("no " + what + " within %d s" % seconds)
