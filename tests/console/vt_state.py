#!/usr/bin/env python3
"""Run in the guest: the state of a virtual terminal as a line of JSON.

The display mode (KDGETMODE: 0 text, 1 graphics), the keyboard's mode
(KDGKBMODE), the switching mode (VT_GETMODE: 0 automatic, 1 process), the
bytes of input waiting to be read (what a shell on it would get), and the
VT shown now. With "activate N" it shows VT N instead; with "automatic" it
sets automatic switching (what a seat daemon that ended leaves to others).
"""

import array
import fcntl
import json
import struct
import sys
import termios

KDGETMODE = 0x4B3B
KDGKBMODE = 0x4B44
VT_GETMODE = 0x5601
VT_GETSTATE = 0x5603
VT_ACTIVATE = 0x5606
VT_SETMODE = 0x5602


def integer(fd, request):
    value = array.array("i", [0])
    fcntl.ioctl(fd, request, value, True)
    return value[0]


def main():
    path = sys.argv[1]
    with open(path, "rb", buffering=0) as tty:
        if len(sys.argv) == 4 and sys.argv[2] == "activate":
            fcntl.ioctl(tty, VT_ACTIVATE, int(sys.argv[3]))
            return
        if sys.argv[2:] == ["automatic"]:
            fcntl.ioctl(tty, VT_SETMODE, struct.pack("bbhhh", 0, 0, 0, 0, 0))
            return
        mode = fcntl.ioctl(tty, VT_GETMODE, b"\0" * 8)
        state = fcntl.ioctl(tty, VT_GETSTATE, b"\0" * 6)
        print(json.dumps({
            "display": integer(tty, KDGETMODE),
            "keyboard": integer(tty, KDGKBMODE),
            "switching": struct.unpack("bbhhh", mode)[0],
            "pending": integer(tty, termios.FIONREAD),
            "shown": struct.unpack("HHH", state)[0],
        }))


if __name__ == "__main__":
    main()
