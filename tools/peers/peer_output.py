"""One line of a peer's log on standard output, whole, from any thread.

print() writes its text and its newline as two writes, and another thread can write between
them: "BC ...REQ TEARDOWN ...\\n\\n" hides the request's line from a reader that looks for
lines starting with "REQ ". Peers that log from more than one thread write through out().
"""
import sys
import threading

_lock = threading.Lock()


def out(*parts):
    """Writes the parts as print() would (joined by spaces) and flushes, under one lock."""
    line = " ".join(str(part) for part in parts) + "\n"
    with _lock:
        sys.stdout.write(line)
        sys.stdout.flush()
