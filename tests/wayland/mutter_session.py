#!/usr/bin/python3
"""Input and screenshots for a test's own headless mutter.

Started by the test harness (mutter.cpp) with the compositor's session bus
and runtime folder in its environment, and the scales of its outputs as
arguments. It sets the outputs' scales, opens one remote-desktop session
with a screen cast of every output (the session lives as long as this
process's D-Bus connection), prints "ready", then answers one command a
line on stdin:

  key CODE 0|1        an evdev key goes up or down          -> ok
  button CODE 0|1     an evdev pointer button               -> ok
  pointer X Y         the pointer to physical pixel (X, Y) of the first output -> ok
  primary N           output N becomes the desktop's primary -> ok
  shot N              output N's pixels as they are now    -> "shot W H" and W*H*3 bytes of RGB
  quit

A failed command answers "error WHY". End of input ends it too.
"""

import os
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

BUS_NAME_DISPLAY = "org.gnome.Mutter.DisplayConfig"
BUS_NAME_REMOTE = "org.gnome.Mutter.RemoteDesktop"
BUS_NAME_CAST = "org.gnome.Mutter.ScreenCast"
CONNECTORS = ["Meta-0", "Meta-1"]
OUTPUT_WIDTH = 1920
CURSOR_EMBEDDED = 1
TEMPORARY = 1
KEY_LEFTSHIFT = 42
WAIT_SECONDS = 10
CAPTURE_TRIES = 3


def call(bus, name, path, interface, method, parameters=None, reply=None):
    return bus.call_sync(name, path, interface, method, parameters,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, WAIT_SECONDS * 1000, None)


def wait_for_mutter(bus):
    deadline = time.monotonic() + WAIT_SECONDS
    for name in (BUS_NAME_DISPLAY, BUS_NAME_REMOTE, BUS_NAME_CAST):
        while not call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "NameHasOwner",
                       GLib.Variant("(s)", (name,)), "(b)")[0]:
            if time.monotonic() > deadline:
                raise RuntimeError("mutter did not offer " + name)
            time.sleep(0.02)


def current_state(bus):
    return call(bus, BUS_NAME_DISPLAY, "/org/gnome/Mutter/DisplayConfig", BUS_NAME_DISPLAY,
                "GetCurrentState", None,
                "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")


def current_modes(monitors):
    """Each connector's current mode and the scales it supports."""
    modes = {}
    for (connector, _, _, _), monitor_modes, _ in monitors:
        current = [mode for mode in monitor_modes if mode[6].get("is-current")]
        mode = (current or monitor_modes)[0]
        modes[connector] = (mode[0], mode[5])
    return modes


def apply_config(bus, serial, logical_monitors):
    """logical_monitors: (x, y, scale, transform, primary, [connector, mode id])."""
    config = [(x, y, scale, transform, primary, [(connector, mode, {})])
              for x, y, scale, transform, primary, connector, mode in logical_monitors]
    call(bus, BUS_NAME_DISPLAY, "/org/gnome/Mutter/DisplayConfig", BUS_NAME_DISPLAY,
         "ApplyMonitorsConfig", GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})",
                                             (serial, TEMPORARY, config, {})))


def set_scales(bus, scales):
    """The first output at the left, the second (if any) right of it: in the
    desktop's layout, logical pixels, or physical ones in mutter's default
    layout mode (2)."""
    serial, monitors, _, properties = current_state(bus)
    physical = properties.get("layout-mode", 1) == 2
    modes = current_modes(monitors)
    config = []
    x = 0
    for connector, wanted in zip(CONNECTORS, scales):
        mode, supported = modes[connector]
        scale = min(supported, key=lambda offered: abs(offered - wanted))
        config.append((x, 0, scale, 0, x == 0, connector, mode))
        x += OUTPUT_WIDTH if physical else round(OUTPUT_WIDTH / scale)
    apply_config(bus, serial, config)


def set_primary(bus, output):
    """Keeps every logical monitor where it is, at its scale."""
    serial, monitors, logical_monitors, _ = current_state(bus)
    modes = current_modes(monitors)
    config = []
    for x, y, scale, transform, _, members, _ in logical_monitors:
        connector = members[0][0]
        config.append((x, y, scale, transform, connector == CONNECTORS[output], connector,
                       modes[connector][0]))
    apply_config(bus, serial, config)


class Session:
    """The remote-desktop session and its screen-cast streams, one an output."""

    def __init__(self, bus, outputs):
        self.bus = bus
        self.path = call(bus, BUS_NAME_REMOTE, "/org/gnome/Mutter/RemoteDesktop",
                         BUS_NAME_REMOTE, "CreateSession", None, "(o)")[0]
        session_id = call(bus, BUS_NAME_REMOTE, self.path, "org.freedesktop.DBus.Properties",
                          "Get", GLib.Variant("(ss)", (BUS_NAME_REMOTE + ".Session",
                                                       "SessionId")), "(v)")[0]
        cast = call(bus, BUS_NAME_CAST, "/org/gnome/Mutter/ScreenCast", BUS_NAME_CAST,
                    "CreateSession",
                    GLib.Variant("(a{sv})", ({"remote-desktop-session-id":
                                              GLib.Variant("s", session_id)},)), "(o)")[0]
        self.streams = []
        self.nodes = {}
        for connector in CONNECTORS[:outputs]:
            stream = call(bus, BUS_NAME_CAST, cast, BUS_NAME_CAST + ".Session", "RecordMonitor",
                          GLib.Variant("(sa{sv})", (connector, {
                              "cursor-mode": GLib.Variant("u", CURSOR_EMBEDDED)})), "(o)")[0]
            bus.signal_subscribe(BUS_NAME_CAST, BUS_NAME_CAST + ".Stream",
                                 "PipeWireStreamAdded", stream, None,
                                 Gio.DBusSignalFlags.NONE, self._on_stream_added, None)
            self.streams.append(stream)
        self._remote("Start")
        deadline = time.monotonic() + WAIT_SECONDS
        context = GLib.MainContext.default()
        while len(self.nodes) < len(self.streams):
            if time.monotonic() > deadline:
                raise RuntimeError("mutter did not cast its outputs")
            context.iteration(False) or time.sleep(0.01)
        # The streams screenshots are read from; the remote desktop's own
        # first stream places the pointer.
        self.shot_streams = list(self.streams)

    def _on_stream_added(self, _bus, _sender, path, _interface, _signal, parameters, _data):
        self.nodes[path] = parameters[0]

    def _fresh_stream(self, output):
        """A screen-cast session of its own for the output, in place of a
        stream that gives no frames (seen now and then on a busy machine)."""
        cast = call(self.bus, BUS_NAME_CAST, "/org/gnome/Mutter/ScreenCast", BUS_NAME_CAST,
                    "CreateSession", GLib.Variant("(a{sv})", ({},)), "(o)")[0]
        stream = call(self.bus, BUS_NAME_CAST, cast, BUS_NAME_CAST + ".Session", "RecordMonitor",
                      GLib.Variant("(sa{sv})", (CONNECTORS[output], {
                          "cursor-mode": GLib.Variant("u", CURSOR_EMBEDDED)})), "(o)")[0]
        self.bus.signal_subscribe(BUS_NAME_CAST, BUS_NAME_CAST + ".Stream",
                                  "PipeWireStreamAdded", stream, None,
                                  Gio.DBusSignalFlags.NONE, self._on_stream_added, None)
        call(self.bus, BUS_NAME_CAST, cast, BUS_NAME_CAST + ".Session", "Start")
        deadline = time.monotonic() + WAIT_SECONDS
        context = GLib.MainContext.default()
        while stream not in self.nodes and time.monotonic() < deadline:
            context.iteration(False) or time.sleep(0.01)
        if stream in self.nodes:
            self.shot_streams[output] = stream

    def _remote(self, method, signature=None, values=None):
        call(self.bus, BUS_NAME_REMOTE, self.path, BUS_NAME_REMOTE + ".Session", method,
             GLib.Variant(signature, values) if signature else None)

    def key(self, code, down):
        self._remote("NotifyKeyboardKeycode", "(ub)", (code, down))

    def button(self, code, down):
        self._remote("NotifyPointerButton", "(ib)", (code, down))

    def pointer_to(self, x, y):
        self._remote("NotifyPointerMotionAbsolute", "(sdd)", (self.streams[0], x, y))

    def shot(self, output):
        """A new consumer of the output's stream: mutter starts casting to it
        with a redraw of the whole output, so its first frame is painted
        after this request. A stream that never links holds GStreamer's
        state change for half a minute: the answer does not wait for it, and
        on a busy machine, where a stream now and then gives no frames, a
        new stream is tried."""
        context = GLib.MainContext.default()
        for attempt in range(CAPTURE_TRIES):
            if attempt > 0:
                self._fresh_stream(output)
            result = []  # each consumer its own: a late one's answer is not taken
            while context.iteration(False):  # a stream mutter has added again
                pass
            node = self.nodes[self.shot_streams[output]]
            worker = threading.Thread(target=capture, args=(node, result), daemon=True)
            worker.start()
            worker.join(WAIT_SECONDS)
            if result:
                break
        if not result:
            raise RuntimeError("the screen cast gave no frame")
        if isinstance(result[0], Exception):
            raise result[0]
        return result[0]


def capture(node, result):
    """Appends the node's first frame (width, height, RGB rows) or the error."""
    try:
        pipeline = Gst.parse_launch(
            "pipewiresrc path=%d always-copy=true ! videoconvert ! "
            "video/x-raw,format=RGB ! appsink name=sink max-buffers=1 sync=false" % node)
        pipeline.set_state(Gst.State.PLAYING)
        try:
            sample = pipeline.get_by_name("sink").emit("try-pull-sample",
                                                       WAIT_SECONDS * Gst.SECOND)
            if sample is None:
                raise RuntimeError("the screen cast gave no frame")
            structure = sample.get_caps().get_structure(0)
            width = structure.get_value("width")
            height = structure.get_value("height")
            buffer = sample.get_buffer()
            data = buffer.extract_dup(0, buffer.get_size())
        finally:
            pipeline.set_state(Gst.State.NULL)
        stride = (width * 3 + 3) & ~3
        rows = b"".join(data[row * stride:row * stride + width * 3] for row in range(height))
        result.append((width, height, rows))
    except Exception as error:  # handed to the thread that answers
        result.append(error)


# Where answers go: a copy of stdout of their own (see main).
ANSWERS = sys.stdout.buffer


def answer(text, data=b""):
    ANSWERS.write(text.encode() + b"\n" + data)
    ANSWERS.flush()


def serve(session, bus):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            return
        try:
            if words[0] == "key":
                session.key(int(words[1]), words[2] == "1")
            elif words[0] == "button":
                session.button(int(words[1]), words[2] == "1")
            elif words[0] == "pointer":
                session.pointer_to(float(words[1]), float(words[2]))
            elif words[0] == "primary":
                set_primary(bus, int(words[1]))
            elif words[0] == "shot":
                width, height, rows = session.shot(int(words[1]))
                answer("shot %d %d" % (width, height), rows)
                continue
            else:
                raise RuntimeError("unknown command " + words[0])
            answer("ok")
        except Exception as error:  # the harness reports it as the test's failure
            answer("error " + str(error).replace("\n", " "))


def main():
    global ANSWERS
    # Whatever the libraries print goes to stderr instead of into an answer.
    ANSWERS = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    Gst.init(None)
    scales = [float(scale) for scale in sys.argv[1:] if float(scale) > 0]
    try:
        bus = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        wait_for_mutter(bus)
        set_scales(bus, scales)
        session = Session(bus, len(scales))
        # mutter makes its virtual keyboard on the first key and loses that key.
        session.key(KEY_LEFTSHIFT, True)
        session.key(KEY_LEFTSHIFT, False)
    except Exception as error:
        answer("error " + str(error).replace("\n", " "))
        return
    answer("ready")
    serve(session, bus)


if __name__ == "__main__":
    main()
