#!/usr/bin/python3
"""Sends debug-host pings over UDP on loopback and prints the replies.

Usage: ping_client.py PORT HEX [COUNT [WAIT_MS [SOURCE]]]
Sends the datagram HEX COUNT times (default 1) from one socket (bound to the loopback
address SOURCE when given), then collects replies for WAIT_MS (default 500) and prints
"REPLY <hex>" per reply, then "COUNT <n>".
"""
import socket
import sys
import time


def main():
    port = int(sys.argv[1])
    datagram = bytes.fromhex(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    wait = (int(sys.argv[4]) if len(sys.argv) > 4 else 500) / 1000.0
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if len(sys.argv) > 5:
        sender.bind((sys.argv[5], 0))
    for _ in range(count):
        sender.sendto(datagram, ("127.0.0.1", port))
    replies = 0
    deadline = time.monotonic() + wait
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        sender.settimeout(left)
        try:
            data = sender.recv(2048)
        except socket.timeout:
            break
        replies += 1
        print("REPLY %s" % data.hex())
    print("COUNT %d" % replies)


if __name__ == "__main__":
    main()
