"""What the configurator's X11 scripts share: a failure that shows the program's last
output, a command run with a time limit, and a wait that polls a condition."""
import contextlib
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import leak_checks  # noqa: E402

# What the configurator wrote, shown with a failure: its output file, which the script sets at
# the start, and the log it keeps in its data folder (see program_logs_in).
program_log = None
data_log = None

# Each line at once: a script ended by its time limit still shows how far it came.
sys.stdout.reconfigure(line_buffering=True)


def program_logs_in(data_home):
    """The configurator's own log below an XDG data folder."""
    return os.path.join(data_home, "Karv Home Systems", "Karv Connect Pro", "configurator.log")


def fail(text):
    print("FAIL: " + text)
    for path in (program_log, data_log):
        if path is not None and os.path.exists(path):
            with open(path, errors="replace") as f:
                print("the configurator's last lines in %s:\n%s" % (path, "".join(f.readlines()[-40:])))
    sys.exit(1)


def need_tools(tools):
    """Fails naming the Debian package of the first missing tool ({tool: package})."""
    for tool, package in tools.items():
        if shutil.which(tool) is None:
            fail("this test needs `%s`: apt-get install %s" % (tool, package))


def scaled(seconds):
    """A time limit grown as the suite's limits grow on fewer cores (KT_TIMEOUT_SCALE), or
    by the load of the last minute over the cores when that is more (at most 4)."""
    try:
        scale = max(1, min(16, int(os.environ.get("KT_TIMEOUT_SCALE", "1"))))
    except ValueError:
        scale = 1
    busy = math.ceil(os.getloadavg()[0] / (os.cpu_count() or 1))
    return seconds * max(scale, min(4, busy))


def stop(process):
    """Ends a process the script started: asked first, killed when it does not go in time."""
    process.terminate()
    try:
        process.wait(timeout=scaled(10))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(*args, check=True, data=None):
    done = subprocess.run(args, capture_output=True, input=data, timeout=scaled(30))
    if check and done.returncode != 0:
        fail("%s: %s" % (" ".join(args), done.stderr.decode(errors="replace").strip()))
    return done.stdout.decode(errors="replace")


def focus(window):
    """Gives the window the keyboard focus. `xdotool windowfocus --sync` alone waits without a
    limit when the focus it asked for never arrives: each try is cut at 3 s and asked again."""
    wait_for("keyboard focus on the window",
             lambda: subprocess.run(["timeout", "3", "xdotool", "windowfocus", "--sync", window],
                                    capture_output=True).returncode == 0, seconds=10)


def wait_for(what, probe, seconds=20):
    seconds = scaled(seconds)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    fail("no " + what + " within %d s" % seconds)


def start_configurator(program, port, work):
    """The configurator logged in to the scripted controller on the loopback port, with a data
    folder of its own below `work`; its output and log are shown with a failure."""
    global program_log, data_log
    env = leak_checks.environment(dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
                                       SDL_VIDEODRIVER="x11"), program)
    os.makedirs(env["XDG_DATA_HOME"])
    program_log = os.path.join(work, "quillet.log")
    data_log = program_logs_in(env["XDG_DATA_HOME"])
    with open(program_log, "w") as log:
        return subprocess.Popen([program, 'systemid="127.0.0.1:%d"' % port, 'password="demo"'],
                                env=env, stdout=log, stderr=subprocess.STDOUT)


def window_of(process, seconds=60):
    """The configurator's visible window, once it is there."""
    def find():
        out = run("xdotool", "search", "--onlyvisible", "--pid", str(process.pid), check=False).split()
        return out[0] if out else None
    return wait_for("configurator window", find, seconds=seconds)


def stop_configurator(process):
    if process is not None:
        stop(process)


def end_configurator(process):
    """SIGTERM and the clean end it must bring (leak checks included); fails otherwise."""
    problem = leak_checks.end(process, program_log)
    if problem:
        fail(problem)


def keep_alive(ctl):
    """Pings (5500) every 2 s until the event it answers is set: the configurator closes a
    link that stays silent for 10 s, which a script's pauses under load can reach."""
    done = threading.Event()

    def ping():
        value = 0
        while not done.wait(2.0):
            value += 1
            ctl.send(5500, [("i32", value)])
    threading.Thread(target=ping, daemon=True).start()
    return done


@contextlib.contextmanager
def configurator_session(program, size):
    """The scripted controller (password "demo") and the configurator logged in to it, its
    window resized to `size` once the program told its own (20000); yields the controller,
    the window and a work folder, and stops both at the end."""
    from kt_controller import ScriptedController
    work = tempfile.mkdtemp()
    ctl = ScriptedController(password="demo", record_path=os.path.join(work, "record.jsonl"))
    ctl.start()
    done = keep_alive(ctl)
    process = None
    try:
        process = start_configurator(program, ctl.port, work)
        window = window_of(process)
        if ctl.wait_for(20000, timeout=90) is None:
            fail("the configurator did not tell its size")
        run("xdotool", "windowsize", "--sync", window, str(size[0]), str(size[1]))
        time.sleep(1.0)
        yield ctl, window, work
        end_configurator(process)
    finally:
        stop_configurator(process)
        done.set()
        ctl.stop()
