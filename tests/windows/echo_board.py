#!/usr/bin/env python3
"""The far side of the COM port for the Windows link's test (serial_link_windows_test.cpp):
sends back every byte it gets; after "STALL!" stops reading until the file RELEASE exists, then
reads and drops everything; exits at "HANGUP!", after which the caller takes the line away.
    echo_board.py PORT RELEASE"""
import os
import sys
import time
import tty

fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
tail = b""
echoing = True
while True:
    data = os.read(fd, 65536)
    if not data:
        break
    tail = (tail + data)[-16:]
    if b"HANGUP!" in tail:
        sys.exit(0)
    if echoing:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    if echoing and b"STALL!" in tail:
        echoing = False
        while not os.path.exists(sys.argv[2]):
            time.sleep(0.1)
