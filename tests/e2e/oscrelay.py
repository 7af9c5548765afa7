#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Replies go to the sender's address, which oscsend leaves at once: this sends one
# message (ints "i", floats "f", strings "s") from a socket of its own and passes
# every datagram that comes back, unchanged, to oscdump's port, which reads them.
# Runs until it is ended. --from ADDRESS sends from that address of this computer
# (any of 127.0.0.0/8 is one: another sender's address without another computer).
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
    args = sys.argv[1:]
    source = "127.0.0.1"
    if args[:1] == ["--from"]:
        source, args = args[1], args[2:]
    port, dump = int(args[0]), int(args[1])
    address = args[2]
    types = args[3] if len(args) > 3 else ""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.sendto(message(address, types, args[4:]), ("127.0.0.1", port))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    while True:
        out.sendto(s.recv(65536), ("127.0.0.1", dump))


if __name__ == "__main__":
    main()
