#!/usr/bin/env python3
"""Copies standard input to a unix socket as it comes (the emulated board's
console to the float-sim that serves its instruments), and fails if the
socket cannot be reached or takes the bytes no more.
  to_socket.py PATH"""
import socket
import sys

s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
while True:
    b = sys.stdin.buffer.read1(65536)
    if not b:
        break
    s.sendall(b)
s.shutdown(socket.SHUT_WR)
s.close()
