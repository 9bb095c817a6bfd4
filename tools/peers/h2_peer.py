#!/usr/bin/python3
"""HTTP/2 server side on loopback (python3-h2) that parses what a client sends.

Prints "LISTENING 127.0.0.1 <port>", accepts one connection, feeds every byte to an
h2 server connection and prints one line per event ("EVENT <name> ..."), answering with
whatever h2 wants to send (its SETTINGS, the ACKs). Ends when the client closes or on
SIGTERM. A protocol error is printed as "ERROR <text>".
"""
import signal
import socket
import sys

try:
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions
except ImportError:
    print("MISSING python3-h2 (apt-get install python3-h2)", flush=True)
    sys.exit(1)


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("LISTENING 127.0.0.1 %d" % listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    h2conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False))
    h2conn.initiate_connection()
    connection.sendall(h2conn.data_to_send())
    while True:
        data = connection.recv(65536)
        if not data:
            break
        try:
            events = h2conn.receive_data(data)
        except h2.exceptions.ProtocolError as error:
            print("ERROR %s" % error, flush=True)
            break
        for event in events:
            if isinstance(event, h2.events.RemoteSettingsChanged):
                settings = ",".join("%d=%d" % (int(k), v.new_value) for k, v in sorted(event.changed_settings.items()))
                print("EVENT RemoteSettingsChanged %s" % settings, flush=True)
            elif isinstance(event, h2.events.PingReceived):
                print("EVENT PingReceived %s" % event.ping_data.hex(), flush=True)
            elif isinstance(event, h2.events.SettingsAcknowledged):
                print("EVENT SettingsAcknowledged", flush=True)
            else:
                print("EVENT %s" % type(event).__name__, flush=True)
        connection.sendall(h2conn.data_to_send())
    connection.close()


if __name__ == "__main__":
    main()
