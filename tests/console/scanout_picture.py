#!/usr/bin/env python3
"""Run in the guest as root: what the display scans out now, read from the
frame buffer on the CRTC in use (GETFB2, then MAP_DUMB on the handle it
gives), for drivers no screendump can see (vkms). Prints one line:

    WIDTH HEIGHT FORMAT SHA256 LIT

where the digest is of the picture as 8-bit RGB triples row by row, as
QEMU's screendump gives them, FORMAT is the buffer's fourcc and LIT the
number of pixels that are not black.
"""

import ctypes
import fcntl
import hashlib
import mmap
import os
import struct
import sys


def drm_iowr(number, size):
    return (3 << 30) | (size << 16) | (ord("d") << 8) | number


class CardResources(ctypes.Structure):
    _fields_ = [("fb_id_ptr", ctypes.c_uint64), ("crtc_id_ptr", ctypes.c_uint64),
                ("connector_id_ptr", ctypes.c_uint64), ("encoder_id_ptr", ctypes.c_uint64),
                ("count_fbs", ctypes.c_uint32), ("count_crtcs", ctypes.c_uint32),
                ("count_connectors", ctypes.c_uint32), ("count_encoders", ctypes.c_uint32),
                ("min_width", ctypes.c_uint32), ("max_width", ctypes.c_uint32),
                ("min_height", ctypes.c_uint32), ("max_height", ctypes.c_uint32)]


class Crtc(ctypes.Structure):
    _fields_ = [("set_connectors_ptr", ctypes.c_uint64), ("count_connectors", ctypes.c_uint32),
                ("crtc_id", ctypes.c_uint32), ("fb_id", ctypes.c_uint32),
                ("x", ctypes.c_uint32), ("y", ctypes.c_uint32),
                ("gamma_size", ctypes.c_uint32), ("mode_valid", ctypes.c_uint32),
                ("mode", ctypes.c_uint8 * 68)]


class FrameBuffer2(ctypes.Structure):
    _fields_ = [("fb_id", ctypes.c_uint32), ("width", ctypes.c_uint32),
                ("height", ctypes.c_uint32), ("pixel_format", ctypes.c_uint32),
                ("flags", ctypes.c_uint32), ("handles", ctypes.c_uint32 * 4),
                ("pitches", ctypes.c_uint32 * 4), ("offsets", ctypes.c_uint32 * 4),
                ("modifier", ctypes.c_uint64 * 4)]


class MapDumb(ctypes.Structure):
    _fields_ = [("handle", ctypes.c_uint32), ("pad", ctypes.c_uint32),
                ("offset", ctypes.c_uint64)]


GETRESOURCES = drm_iowr(0xA0, ctypes.sizeof(CardResources))
GETCRTC = drm_iowr(0xA1, ctypes.sizeof(Crtc))
MAP_DUMB = drm_iowr(0xB3, ctypes.sizeof(MapDumb))
GETFB2 = drm_iowr(0xCE, ctypes.sizeof(FrameBuffer2))
XRGB8888 = struct.unpack("<I", b"XR24")[0]


def crtc_ids(card):
    resources = CardResources()
    fcntl.ioctl(card, GETRESOURCES, resources)
    ids = (ctypes.c_uint32 * resources.count_crtcs)()
    asked = CardResources(crtc_id_ptr=ctypes.addressof(ids), count_crtcs=resources.count_crtcs)
    fcntl.ioctl(card, GETRESOURCES, asked)
    return list(ids)


def scanned_out_buffer(card):
    for crtc_id in crtc_ids(card):
        crtc = Crtc(crtc_id=crtc_id)
        fcntl.ioctl(card, GETCRTC, crtc)
        if crtc.fb_id:
            buffer = FrameBuffer2(fb_id=crtc.fb_id)
            fcntl.ioctl(card, GETFB2, buffer)
            return buffer
    sys.exit("no CRTC scans anything out")


def lit_pixels(picture):
    """Each channel's bytes made 0 or 1 and ORed as one long number, whose
    set bits are then the pixels that are not black: no loop in Python,
    which emulation makes slow."""
    ones = bytes([0] + [1] * 255)
    lit = 0
    for channel in range(3):
        lit |= int.from_bytes(picture[channel::3].translate(ones), "little")
    return lit.bit_count()


def main():
    card = os.open(sys.argv[1] if len(sys.argv) > 1 else "/dev/dri/card0", os.O_RDWR)
    buffer = scanned_out_buffer(card)
    if buffer.pixel_format != XRGB8888:
        sys.exit("a format this reader does not read: %08x" % buffer.pixel_format)
    mapped = MapDumb(handle=buffer.handles[0])
    fcntl.ioctl(card, MAP_DUMB, mapped)
    pitch, width, height = buffer.pitches[0], buffer.width, buffer.height
    with mmap.mmap(card, pitch * height, mmap.MAP_SHARED, mmap.PROT_READ,
                   offset=mapped.offset) as memory:
        rows = [memory[y * pitch:y * pitch + width * 4] for y in range(height)]
    pixels = b"".join(rows)
    picture = bytearray(width * height * 3)
    picture[0::3] = pixels[2::4]
    picture[1::3] = pixels[1::4]
    picture[2::3] = pixels[0::4]
    print(width, height, struct.pack("<I", buffer.pixel_format).decode(),
          hashlib.sha256(picture).hexdigest(), lit_pixels(picture))


main()
