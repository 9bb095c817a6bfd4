#!/usr/bin/python3
"""Runs the controller's pure encoder and decoder scripts for one test process, one request
after another, so that each call costs no Python start and no imports.

A request on standard input: the script path, a line with the argument count, then each
argument and the standard input as "<length>\\n<bytes>". The answer: "<exit code> <length>\\n"
and the script's standard output. Tracebacks and error text go to standard error as they
would from a script run on its own; a script ends with sys.exit as usual.
"""
import io
import os
import runpy
import sys
import traceback


def read_sized(stream):
    return stream.read(int(stream.readline()))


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
    requests, answers = sys.stdin.buffer, sys.stdout.buffer
    while True:
        script = requests.readline()
        if not script:
            return
        args = [read_sized(requests).decode() for _ in range(int(requests.readline()))]
        code, out = run(script.decode().rstrip("\n"), args, read_sized(requests))
        answers.write(b"%d %d\n" % (code, len(out)))
        answers.write(out)
        answers.flush()


if __name__ == "__main__":
    main()
