#!/usr/bin/env python3
"""Run in the guest: waits for the first key pressed on one input device and
writes its evdev code to a file, which shows which device a key came through.
OUT.reading says when it has the device open.

    first_key.py /dev/input/eventN OUT
"""

import os
import struct
import sys

EV_KEY = 1
EVENT = struct.Struct("llHHi")  # struct input_event on 64-bit Linux

device = os.open(sys.argv[1], os.O_RDONLY)
open(sys.argv[2] + ".reading", "w").close()
while True:
    _, _, kind, code, value = EVENT.unpack(os.read(device, EVENT.size))
    if kind == EV_KEY and value == 1:
        break
with open(sys.argv[2] + ".new", "w") as out:
    out.write("%d\n" % code)
os.rename(sys.argv[2] + ".new", sys.argv[2])
