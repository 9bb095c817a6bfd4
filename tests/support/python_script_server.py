#!/usr/bin/python3
"""Runs the controller's pure encoder and decoder scripts and the tests' oracles and fixture
writers for one test process, one request after another, so that each call costs no Python
start and no imports.

A request on standard input: the script path, a line with the argument count, then each
argument, a line with the count of environment entries, each entry ("NAME=value"), the
working folder and the standard input, each as "<length>\\n<bytes>". The script runs with
that environment and in that folder, as a script started by the test at that moment would.
The answer: "<exit code> <length>\\n" and the script's standard output. Tracebacks and error
text go to standard error as they would from a script run on its own; a script ends with
sys.exit as usual. A program a script starts writes its standard output to standard error
and reads nothing from standard input, unless the script gives it pipes of its own.
"""
import io
import os
import runpy
import sys
import time
import traceback


def read_sized(stream):
    return stream.read(int(stream.readline()))


def enter(environment, folder):
    if dict(os.environ) != environment:
        zone = os.environ.get("TZ")
        os.environ.clear()
        os.environ.update(environment)
        if os.environ.get("TZ") != zone:
            time.tzset()
    os.chdir(folder)


def run(script, args, data):
    saved = sys.stdin, sys.stdout, sys.argv, list(sys.path)
    captured = io.BytesIO()
    text_out = io.TextIOWrapper(captured, encoding="utf-8", write_through=True)
    sys.stdin = io.TextIOWrapper(io.BytesIO(data), encoding="utf-8")
    sys.stdout = text_out
    sys.argv = [script] + args
    sys.path.insert(0, os.path.dirname(os.path.abspath(script)))
    code = 0
    try:
        runpy.run_path(script, run_name="__main__")
    except SystemExit as end:
        if end.code is None:
            code = 0
        elif isinstance(end.code, int):
            code = end.code
        else:
            print(end.code, file=sys.stderr)
            code = 1
    except BaseException:  # noqa: B902 - reported like an uncaught error of the script
        traceback.print_exc()
        code = 1
    finally:
        text_out.flush()
        sys.stdin, sys.stdout, sys.argv, sys.path[:] = saved
    out = captured.getvalue()
    text_out.detach()  # the wrapper would close the buffer when collected
    return code, out


def main():
    # The requests and answers move off the standard streams: a program a script starts
    # reads nothing of the next request and writes nothing into an answer.
    requests = os.fdopen(os.dup(0), "rb")
    answers = os.fdopen(os.dup(1), "wb")
    empty = os.open(os.devnull, os.O_RDONLY)
    os.dup2(empty, 0)
    os.close(empty)
    os.dup2(2, 1)
    sys.stdout = os.fdopen(1, "w", closefd=False)
    while True:
        script = requests.readline()
        if not script:
            return
        args = [read_sized(requests).decode() for _ in range(int(requests.readline()))]
        entries = [read_sized(requests).decode("utf-8", "surrogateescape")
                   for _ in range(int(requests.readline()))]
        environment = dict(entry.split("=", 1) for entry in entries if "=" in entry)
        enter(environment, read_sized(requests).decode("utf-8", "surrogateescape"))
        code, out = run(script.decode().rstrip("\n"), args, read_sized(requests))
        answers.write(b"%d %d\n" % (code, len(out)))
        answers.write(out)
        answers.flush()


if __name__ == "__main__":
    main()
