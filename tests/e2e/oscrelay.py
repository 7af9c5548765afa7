#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Replies go to the sender's address, which oscsend leaves at once: this sends one
# message (ints "i", floats "f", strings "s") from a socket of its own and passes
# every datagram that comes back, unchanged, to oscdump's port, which reads them.
# Runs until it is ended.
import socket
import struct
import sys


def padded(b):
    return b + b"\0" * (4 - len(b) % 4)


def message(address, types, values):
    out = padded(address.encode()) + padded(("," + types).encode())
    for t, v in zip(types, values):
        if t == "i":
            out += struct.pack(">i", int(v))
        elif t == "f":
            out += struct.pack(">f", float(v))
        elif t == "s":
            out += padded(v.encode())
    return out


def main():
    port, dump = int(sys.argv[1]), int(sys.argv[2])
    address = sys.argv[3]
    types = sys.argv[4] if len(sys.argv) > 4 else ""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.sendto(message(address, types, sys.argv[5:]), ("127.0.0.1", port))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    while True:
        out.sendto(s.recv(65536), ("127.0.0.1", dump))


if __name__ == "__main__":
    main()
