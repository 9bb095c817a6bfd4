"""Leak checks for a program a Python test starts, as ViewerProcess
(tests/support/viewer/viewer_process.h) gives them to the programs the C++ tests start: every
AddressSanitizer finding fails the run, leaks at exit too, with the suppressions that name
only leaks inside system libraries. In a build without the sanitizer the variables do
nothing, and the clean end is checked all the same."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPRESSIONS = os.path.join(HERE, "lsan_system_libraries.supp")
# Loaded from the start, EGL and Mesa's driver stay, and so do the blocks they keep: unloaded
# when the window goes, they leave them under frames without a name no suppression matches.
KEPT_GL_LIBRARIES = "/lib/x86_64-linux-gnu/libEGL.so.1 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"


def kept_gl_preload(program):
    """KEPT_GL_LIBRARIES, and last the library that takes LD_PRELOAD out of the program's
    environment once they are in (gl_preload_end.c, built with the test support in the build
    folder above `program`'s): the program's children (xdg-open's shell tools, zenity, the
    symbolizer) do not load Mesa's driver and LLVM again. The libraries alone without it."""
    if program:
        build = os.path.dirname(os.path.dirname(os.path.abspath(program)))
        end = os.path.join(build, "tests", "support", "libkt_gl_preload_end.so")
        if os.access(end, os.R_OK):
            return KEPT_GL_LIBRARIES + " " + end
    return KEPT_GL_LIBRARIES


def environment(env, program=None):
    """`env` with the leak checks on, for `program` (the built program the test starts)."""
    # The caller's options first (scripts/kt.sh: the leak checker's TLS setting); ours win.
    before = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (before + ":" if before else "") + "detect_leaks=1"
    env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % SUPPRESSIONS
    env["LD_PRELOAD"] = kept_gl_preload(program)
    return env


def scaled(seconds):
    """A limit grown as the suite's limits grow on fewer cores (KT_TIMEOUT_SCALE)."""
    try:
        return seconds * max(1, int(os.environ.get("KT_TIMEOUT_SCALE", "1")))
    except ValueError:
        return seconds


def end(process, output_path, seconds=60):
    """SIGTERM, and the clean end it must bring: exit code 0 and no sanitizer report in the
    program's output. None when so, else what went wrong."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(scaled(seconds))
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return "the program did not end within %d s of SIGTERM" % scaled(seconds)
    with open(output_path, errors="replace") as f:
        output = f.read()
    report = output.find("Sanitizer")
    if report >= 0:
        return "a sanitizer report at the end:\n" + output[max(0, report - 200):][:6000]
    if process.returncode != 0:
        return "the program ended with %d after SIGTERM" % process.returncode
    return None
