#!/usr/bin/env python3
"""The booted test's hands on the emulated USB serial adapter: pulls it out and plugs it in
through qemu's QMP socket, and plays the board on the pseudo-terminal that is its far end, to
pull it in the middle of a track write and to time how soon a plugged adapter is served.

  usb_adapter.py QMP pull
  usb_adapter.py QMP plug
  usb_adapter.py QMP plug-and-time PTY
  usb_adapter.py QMP pull-mid-write PTY DRIVE TRACK
  usb_adapter.py QMP plug-second     another adapter; prints the id of the process holding it
  usb_adapter.py QMP pull-second
Prints what it did, one line, and exits 1 with why when a step fails. Every wait is bounded.
"""
import json
import os
import select
import socket
import struct
import subprocess
import sys
import termios
import time
import tty

TRACK = 4384
ADAPTER = {"driver": "usb-serial", "id": "adapter", "chardev": "ftdi", "bus": "xhci.0",
           "serial": "A10VORL1"}
SECOND = {"driver": "usb-serial", "id": "second", "chardev": "second", "bus": "xhci.0",
          "serial": "B20VORL2"}


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(20)
        self.sock.connect(path)
        self.file = self.sock.makefile("rw")
        self.events = []
        self.reply()  # the greeting
        self.run("qmp_capabilities")

    def reply(self):
        while True:
            line = self.file.readline()
            if not line:
                raise SystemExit("qmp: qemu closed the socket")
            message = json.loads(line)
            if "event" in message:
                self.events.append(message["event"])
                continue
            if "error" in message:
                raise SystemExit("qmp: " + message["error"].get("desc", str(message)))
            return message

    def run(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.file.write(json.dumps(request) + "\n")
        self.file.flush()
        return self.reply()

    def pull(self, device=ADAPTER):
        self.events.clear()
        self.run("device_del", id=device["id"])
        # Gone once the guest let go of it, which DEVICE_DELETED tells.
        deadline = time.monotonic() + 10
        while "DEVICE_DELETED" not in self.events:
            if time.monotonic() > deadline:
                raise SystemExit("qmp: the adapter was not taken away within 10 s")
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            line = self.file.readline()
            if line and "event" in json.loads(line):
                self.events.append(json.loads(line)["event"])
        self.sock.settimeout(20)

    def plug(self, device=ADAPTER):
        self.run("device_add", **device)


def frame(command, param1, param2):
    head = command + struct.pack("<HH", param1, param2)
    return head + struct.pack("<H", sum(head))


def open_board(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def read_exactly(fd, count, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return data
        data += os.read(fd, count - len(data))
    return data


def served(fd, seconds):
    """STAT every 50 ms until a right reply comes; the time it took, or None."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        termios.tcflush(fd, termios.TCIOFLUSH)
        os.write(fd, frame(b"STAT", 0, 0))
        reply = read_exactly(fd, 10, 0.05)
        if len(reply) == 10 and reply[:4] == b"STAT" and \
                struct.unpack("<H", reply[8:])[0] == sum(reply[:8]):
            return time.monotonic() - start
    return None


def main():
    qmp = Qmp(sys.argv[1])
    what = sys.argv[2]
    if what == "pull":
        qmp.pull()
        print("pulled the adapter")
    elif what == "plug":
        qmp.plug()
        print("plugged the adapter in")
    elif what == "plug-and-time":
        fd = open_board(sys.argv[3])
        qmp.plug()
        took = served(fd, 30)
        if took is None:
            raise SystemExit("plugged in, but not served within 30 s")
        print("served %.2f s after it was plugged in" % took)
    elif what == "pull-mid-write":
        fd = open_board(sys.argv[3])
        drive, track = int(sys.argv[4]), int(sys.argv[5])
        if served(fd, 5) is None:
            raise SystemExit("not served before the pull")
        os.write(fd, frame(b"WRIT", drive << 12 | track, TRACK))
        reply = read_exactly(fd, 10, 3)
        if len(reply) != 10 or reply[:4] != b"WRIT" or reply[4:6] != b"\0\0":
            raise SystemExit("the write was not accepted: %r" % reply)
        # Half of the track and no checksum: then the adapter goes, as if pulled by hand.
        os.write(fd, bytes([0x5A]) * (TRACK // 2))
        termios.tcdrain(fd)
        time.sleep(0.2)
        qmp.pull()
        time.sleep(0.5)
        qmp.plug()
        took = served(fd, 30)
        if took is None:
            raise SystemExit("plugged in again, but not served within 30 s")
        print("pulled in the middle of a track write; served %.2f s after it was plugged in "
              "again" % took)
    elif what == "plug-second":
        # Its far end a pseudo-terminal of its own, held open (qemu shows the adapter to the
        # guest only then) by a process that reads nothing, whose id is printed for the caller
        # to end.
        made = qmp.run("chardev-add", id=SECOND["chardev"], backend={"type": "pty", "data": {}})
        fd = os.open(made["return"]["pty"], os.O_RDWR | os.O_NOCTTY)
        holder = subprocess.Popen(["sleep", "infinity"], stdin=fd, stdout=subprocess.DEVNULL,
                                  start_new_session=True)
        os.close(fd)
        qmp.plug(SECOND)
        print(holder.pid)
    elif what == "pull-second":
        qmp.pull(SECOND)
        qmp.run("chardev-remove", id=SECOND["chardev"])
        print("pulled the second adapter")
    else:
        raise SystemExit("usage: usb_adapter.py QMP pull|plug|plug-and-time PTY|"
                         "pull-mid-write PTY DRIVE TRACK|plug-second|pull-second")


if __name__ == "__main__":
    main()
