"""Ending a peer's main loop on a signal without a lock in the signal handler."""
import signal
import socket
import threading

# The wake-up pair lives as long as the process: a closed write end would lose the signal.
_pairs = []


def stop_on_signals(event, signals=(signal.SIGTERM, signal.SIGINT)):
    """Sets `event` once one of `signals` arrives.

    Python runs a handler in the main thread between two steps of whatever that thread was
    doing. Event.set() in the handler waits for the event's own lock, so a signal that lands
    while the main thread is inside Event.wait() (which holds that lock) stops the process
    for good. Here the handler does nothing: the interpreter writes the signal's number on
    its wake-up socket, and a thread of ours reads it and sets the event."""
    wanted = {int(each) for each in signals}
    reader, writer = socket.socketpair()
    writer.setblocking(False)
    _pairs.append((reader, writer))
    signal.set_wakeup_fd(writer.fileno(), warn_on_full_buffer=False)
    for each in signals:
        signal.signal(each, lambda *_: None)

    def watch():
        while True:
            try:
                numbers = reader.recv(64)
            except OSError:
                return
            if not numbers:
                return
            # Other signals the peer handles itself come on the same socket.
            if any(number in wanted for number in numbers):
                event.set()
                return

    threading.Thread(target=watch, name="stop-signals", daemon=True).start()
