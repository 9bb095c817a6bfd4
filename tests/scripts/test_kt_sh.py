"""The run command as a new user meets it: scripts/kt.sh's help forms, its KT_JOBS reading,
the viewer options it lists (and the README's table of them), the `run` build target set,
and scripts/demo_run.sh's refusals, give-up and Ctrl+C (each process stopped by pid).

Environment: KT_VIEWER (the built viewer), KT_BUILD_DIR (a Ninja build folder); the Ctrl+C
case needs a display (run it under tests/support/gl/run_under_xvfb.sh).
"""

import os
import re
import signal
import subprocess
import tempfile
import time
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import leak_checks  # noqa: E402
KT = os.path.join(ROOT, "scripts", "kt.sh")
# The launcher the demo opens on keeps its relay lookups on loopback in tests.
os.environ.setdefault("KT_RELAY_HOST", "127.0.0.9")
DEMO = os.path.join(ROOT, "scripts", "demo_run.sh")
COMMANDS = ("run", "test", "bench", "deps", "help", "quillet")
OPTIONS = ("--no-demo", "--help", "/FULL", "/WNDDX:", "/WNDDY:", "/WNDX:", "/WNDY:", "/LOOPBACK:",
           "/SOCKET:", "/SOCKFILE:", "/USER:", "/PASS:", "/NAME:", "-systemid=", "-password=",
           "-userid=", "-access=")


def kt(*args, env=None, timeout=60):
    full = dict(os.environ)
    full.pop("KT_JOBS", None)
    full.pop("KT_TEST_JOBS", None)
    full.update(env or {})
    return subprocess.run(["bash", KT] + list(args), capture_output=True, text=True,
                          env=full, timeout=timeout)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purpose only once reaped; /proc tells.
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().split(")")[-1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def descendants(pid):
    out = []
    for child in children(pid):
        out.append(child)
        out.extend(descendants(child))
    return out


def command_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


class Help(unittest.TestCase):
    def test_help_forms_list_every_command_and_an_unknown_one_is_refused(self):
        for form in ([], ["help"], ["-h"], ["--help"]):
            done = kt(*form)
            self.assertEqual(done.returncode, 0, form)
            for command in COMMANDS:
                self.assertRegex(done.stdout, r"(?m)^  %s\b.+\S" % re.escape(command), form)
        done = kt("frobnicate")
        self.assertEqual(done.returncode, 2)
        self.assertIn("unknown command 'frobnicate'", done.stderr)

    def test_run_help_lists_the_viewer_options_as_the_readme_does(self):
        with open(os.path.join(ROOT, "README.md")) as readme:
            text = readme.read()
        for form in ("--help", "-h"):
            done = kt("run", form)
            self.assertEqual(done.returncode, 0)
            self.assertNotIn("installing", done.stdout + done.stderr)
            for option in OPTIONS:
                self.assertRegex(done.stdout, r"(?m)^  %s\S*\s+\S" % re.escape(option), option)
                self.assertRegex(text, r"(?m)^\| `%s" % re.escape(option), "README: " + option)
            # Word for word: the README's table is the text (the viewer's --help prints it too).
            table = text[text.index("The viewer's options (`bash scripts/kt.sh run --help`)"):]
            rows = re.findall(r"(?m)^\| (`[^|]+`) \| (.+) \|$", table.split("\n\n")[1])
            self.assertGreaterEqual(len(rows), 16)
            for option, what in rows:
                line = "  %-18s  %s" % (option.replace("`", ""), what.replace("`", ""))
                self.assertIn("\n" + line + "\n", done.stdout)


    def test_every_command_prints_its_help_without_installing_or_building(self):
        # quillet lists its own options, as QUILLET --help does; the commands without options
        # print the command list. None of them installs, builds or runs anything.
        with open(os.path.join(ROOT, "README.md")) as readme:
            text = readme.read()
        table = text[text.index("The configurator's options (`QUILLET --help`)"):]
        rows = re.findall(r"(?m)^\| (`[^|]+`) \| (.+) \|$", table.split("\n\n")[1])
        self.assertEqual(len(rows), 5)
        for form in ("--help", "-h"):
            done = kt("quillet", "--no-demo", form)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertRegex(done.stdout, r"(?m)^  --no-demo\s+\S")
            for option, what in rows:
                line = "  %-18s  %s" % (option.replace("`", ""), what.replace("`", ""))
                self.assertIn("\n" + line + "\n", done.stdout)
            for command in ("test", "bench", "deps"):
                listed = kt(command, form)
                self.assertEqual(listed.returncode, 0, command)
                self.assertRegex(listed.stdout, r"(?m)^  quillet\b", command)
            for done in [done] + [kt(c, form) for c in ("test", "bench", "deps")]:
                self.assertNotIn("installing", done.stdout + done.stderr)
                self.assertNotIn("ninja", done.stdout + done.stderr)
                self.assertEqual(done.stderr, "")


class Jobs(unittest.TestCase):
    def test_bad_job_counts_fall_back_to_all_cores_with_one_line(self):
        cores = len(os.sched_getaffinity(0))  # what nproc counts: the cores this process may use
        for value in ("0", "abc", "-3", "99999"):
            done = kt("help", env={"KT_JOBS": value})
            self.assertEqual(done.returncode, 0)
            lines = [l for l in done.stderr.splitlines() if "KT_JOBS" in l]
            self.assertEqual(lines, ["kt.sh: KT_JOBS=%s is not a positive number of jobs; "
                                     "using all %d cores" % (value, cores)], value)
        self.assertEqual(kt("help", env={"KT_JOBS": "3"}).stderr, "")

    def test_bad_test_job_counts_keep_the_default_with_one_line(self):
        for value in ("0", "abc", "99999"):
            done = kt("help", env={"KT_JOBS": "2", "KT_TEST_JOBS": value})
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stderr.splitlines(),
                             ["kt.sh: KT_TEST_JOBS=%s is not a positive number of jobs; "
                              "running 8" % value], value)
        self.assertEqual(kt("help", env={"KT_TEST_JOBS": "12"}).stderr, "")


class RunRefusals(unittest.TestCase):
    def test_a_connection_of_the_users_is_refused_with_the_demo(self):
        for arg in ("/LOOPBACK:4000", "/LOOPBACK:", "/SOCKET:3"):
            done = kt("run", "/WNDDX:640", arg, timeout=20)
            self.assertEqual(done.returncode, 2, arg)
            self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
            self.assertIn("--no-demo", done.stderr)
            self.assertNotIn("installing", done.stdout)
        check = subprocess.run(["bash", DEMO, "--check-arguments", "--no-demo", "/LOOPBACK:4000"])
        self.assertEqual(check.returncode, 0)


class BuildGraph(unittest.TestCase):
    def test_the_run_target_holds_the_viewer_and_no_test_or_benchmark(self):
        build = os.environ.get("KT_BUILD_DIR")
        self.assertTrue(build, "KT_BUILD_DIR names the build folder")
        done = subprocess.run(["ninja", "-C", build, "-t", "inputs", "kt_run"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        inputs = done.stdout.split()
        self.assertTrue(any(p.endswith("PANORIX_TS_OPENGL") for p in inputs))
        strays = [p for p in inputs
                  if re.search(r"(^|/)(tests|bench|fuzz)/", p)
                  or re.match(r"(test|bench|fuzz)_", os.path.basename(p))]
        self.assertEqual(strays, [])


class BenchGoals(unittest.TestCase):
    def test_every_goal_row_has_its_six_fields_a_known_program_and_a_goal_the_table_reads(self):
        # A row the table cannot split is left out of it with one line on stderr, easy to
        # miss in a long run: a '|' inside a row's label once dropped a goal row that way.
        with open(os.path.join(ROOT, "bench", "CMakeLists.txt")) as handle:
            text = handle.read()
        programs = set(re.findall(r"kt_add_benchmark\((\w+)", text))
        programs |= set(re.findall(r"add_executable\(bench_(\w+)", text))
        with open(os.path.join(ROOT, "bench", "goals.txt")) as handle:
            for number, line in enumerate(handle, 1):
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                fields = [field.strip() for field in line.split("|")]
                self.assertEqual(len(fields), 6, "goals.txt line %d: %s" % (number, line[:80]))
                self.assertIn(fields[1], programs, "goals.txt line %d" % number)
                self.assertRegex(fields[5], r"^(-|[<>]= [0-9.]+)$", "goals.txt line %d" % number)


class DemoScript(unittest.TestCase):
    def setUp(self):
        self.viewer = os.environ.get("KT_VIEWER")
        self.assertTrue(self.viewer, "KT_VIEWER names the built viewer")
        self.home = tempfile.mkdtemp(prefix="kt_demo_home_")
        self.env = dict(os.environ, XDG_DATA_HOME=self.home, SDL_VIDEODRIVER="x11")

    def test_a_stand_in_that_shows_no_page_is_given_up_and_the_viewer_stopped(self):
        with tempfile.TemporaryDirectory() as work:
            fake = os.path.join(work, "viewer")
            pidfile = os.path.join(work, "pid")
            with open(fake, "w") as script:
                script.write("#!/bin/sh\necho $$ > %s\nexec sleep 300\n" % pidfile)
            os.chmod(fake, 0o755)
            env = dict(self.env, KT_DEMO_WAIT_SECONDS="2")
            start = time.monotonic()
            done = subprocess.run(["bash", DEMO, fake], capture_output=True, text=True,
                                  env=env, timeout=60)
            self.assertEqual(done.returncode, 1)
            self.assertLess(time.monotonic() - start, 30)
            self.assertEqual(done.stderr.strip().splitlines(),
                             ["demo_run.sh: no page was shown within 2 s; stopping the viewer"])
            with open(pidfile) as f:
                self.assertFalse(alive(int(f.read())))

    def test_the_demo_names_a_loopback_relay_host_whatever_the_caller_set(self):
        # Without it the viewer's launcher looks the maker's relay host up by DNS while the
        # demo runs: the demo must send nothing off the machine.
        for mode, given in (([], None), ([], "198.51.100.7"), (["--login"], "127.0.0.5")):
            with tempfile.TemporaryDirectory() as work:
                fake = os.path.join(work, "viewer")
                seen = os.path.join(work, "relay")
                with open(fake, "w") as script:
                    script.write("#!/bin/sh\nprintf '%%s' \"${KT_RELAY_HOST-unset}\" > %s\n"
                                 % seen)
                os.chmod(fake, 0o755)
                env = dict(self.env, KT_DEMO_WAIT_SECONDS="30")
                env.pop("KT_RELAY_HOST", None)
                if given:
                    env["KT_RELAY_HOST"] = given
                done = subprocess.run(["bash", DEMO] + mode + [fake], capture_output=True,
                                      text=True, env=env, timeout=120)
                self.assertNotEqual(done.returncode, 0)
                with open(seen) as f:
                    relay = f.read()
                self.assertRegex(relay, r"^127\.\d+\.\d+\.\d+$", (mode, given, done.stderr))
                if given and given.startswith("127."):
                    self.assertEqual(relay, given)

    def test_ctrl_c_ends_the_viewer_then_the_stand_in_and_leaves_nothing(self):
        self.assertTrue(os.environ.get("DISPLAY"), "run under Xvfb")
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        # Leak checks on for the viewer, with the suppressions that name only system
        # libraries' leaks; its end's report would land in the script's output.
        script = subprocess.Popen(["bash", DEMO, self.viewer, "/WNDDX:320", "/WNDDY:240"],
                                  stdout=out, stderr=subprocess.STDOUT,
                                  env=leak_checks.environment(dict(self.env), self.viewer),
                                  start_new_session=True)
        viewer = stand_in = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (viewer is None or stand_in is None):
            for pid in descendants(script.pid):
                command = command_of(pid)
                if "PANORIX_TS_OPENGL" in command:
                    viewer = pid
                elif "demo_controller.py" in command:
                    stand_in = pid
            time.sleep(0.1)
        self.assertIsNotNone(viewer)
        self.assertIsNotNone(stand_in)
        # The window shows the page: the stand-in's record is not ours to read, the window is.
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(viewer),
                                    "--name", "^PANORIX$"], capture_output=True, text=True)
            if found.stdout.strip():
                break
            time.sleep(0.2)
        time.sleep(2)
        os.killpg(script.pid, signal.SIGINT)
        script.wait(timeout=60)
        self.assertNotEqual(script.returncode, 0)
        for pid in (viewer, stand_in):
            self.assertFalse(alive(pid), command_of(pid))
        out.seek(0)
        text = out.read().decode(errors="replace")
        self.assertNotIn("The Connection to the System has been Closed", text)
        report = text.find("Sanitizer")
        self.assertLess(report, 0, "a sanitizer report at the viewer's end:\n" +
                        text[max(0, report - 200):][:6000])


if __name__ == "__main__":
    unittest.main()
