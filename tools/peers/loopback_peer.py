#!/usr/bin/python3
"""Loopback test peer for the socket helpers; binds and sends on 127.0.0.1 only.

  tcp-echo PORTFILE        listen, write the port to PORTFILE, accept one connection and
                           echo what arrives until the client closes (10 s limit)
  tcp-send-close PORTFILE DATA
                           listen, accept one connection, send DATA, close
  udp-send PORT HEX        send one datagram with the bytes HEX to 127.0.0.1:PORT
"""
import os
import socket
import sys

LOOPBACK = "127.0.0.1"


def listen_and_publish(port_file):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((LOOPBACK, 0))
    listener.listen(1)
    listener.settimeout(10)
    temp = port_file + ".tmp"
    with open(temp, "w") as handle:
        handle.write(str(listener.getsockname()[1]))
    os.rename(temp, port_file)
    connection, _ = listener.accept()
    listener.close()
    connection.settimeout(10)
    return connection


def main():
    mode = sys.argv[1]
    if mode == "tcp-echo":
        connection = listen_and_publish(sys.argv[2])
        while True:
            data = connection.recv(65536)
            if not data:
                break
            connection.sendall(data)
        connection.close()
    elif mode == "tcp-send-close":
        connection = listen_and_publish(sys.argv[2])
        connection.sendall(sys.argv[3].encode("latin-1"))
        connection.close()
    elif mode == "udp-send":
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.sendto(bytes.fromhex(sys.argv[3]), (LOOPBACK, int(sys.argv[2])))
        print(sender.getsockname()[1])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
