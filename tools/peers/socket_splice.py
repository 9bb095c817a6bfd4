"""Joins two connected sockets: what one side sends reaches the other until either closes.

Shared by the relay's session port and the controller's side channel.
"""
import socket


def splice(source, sink):
    """Copies source to sink until source ends or fails, then shuts both down so that the
    copy running the other way stops too."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
