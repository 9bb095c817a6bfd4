"""Runs scripts/demo_run.sh headless (no DISPLAY: it starts Xvfb itself) with the given
viewer program and picture path; prints the launcher's output and exits with its status.
--login runs the configurator's demo (the stand-in in login mode).

usage: run_demo_launcher.py VIEWER PNG [--login]
"""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import leak_checks  # noqa: E402


def main(viewer, png, login=False):
    env = dict(os.environ)
    for name in ("DISPLAY", "KT_DEMO_IN_XVFB", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    env["KT_DEMO_PNG"] = png
    # The launcher's relays stay on loopback in tests (the demo system is found locally).
    env.setdefault("KT_RELAY_HOST", "127.0.0.9")
    # The program's exit status is the script's: a leak at its end fails the run.
    leak_checks.environment(env, viewer)
    # The sanitizer build on a software rasteriser, beside a parallel test run, can take
    # longer than a user's build to show its first page.
    env.setdefault("KT_DEMO_WAIT_SECONDS", "120")
    # A data folder of its own: the runs of the test's GL variants go side by side, and in
    # one shared folder each rewrote the saved system the others' viewers connect to.
    data_home = tempfile.mkdtemp(prefix="demo-data-")
    env["KT_DEMO_DATA_HOME"] = data_home
    mode = ["--login"] if login else []
    try:
        done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo_run.sh")] + mode +
                              [viewer], env=env, capture_output=True, text=True, timeout=240)
    finally:
        shutil.rmtree(data_home, ignore_errors=True)
    sys.stdout.write(done.stdout[-2000:] + done.stderr[-2000:])
    if done.returncode != 0 or not os.path.exists(png):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], "--login" in sys.argv[3:]))
