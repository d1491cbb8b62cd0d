#!/usr/bin/python3
"""A stand-in for GNOME's display configuration on a test's own session bus.

GetCurrentState names two logical monitors, HEADLESS-1 and the connector
given, which is the primary one, and describes both monitors: underscanned
where "underscanning" is given, in HDR (colour mode BT.2100) where "hdr" is.
Usage: ADDRESS PRIMARY [underscanning] [hdr] --ready-fd=N; a line on
descriptor N says the name is taken.
"""
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.gnome.Mutter.DisplayConfig">
    <method name="GetCurrentState">
      <arg name="serial" type="u" direction="out"/>
      <arg name="monitors" type="a((ssss)a(siiddada{sv})a{sv})" direction="out"/>
      <arg name="logical_monitors" type="a(iiduba(ssss)a{sv})" direction="out"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
  </interface>
</node>
"""


def current_state(primary, settings):
    connectors = ("HEADLESS-1", primary)
    logical = [
        (x, 0, 1.0, 0, connector == primary, [(connector, "", "", "")], {})
        for x, connector in zip((0, 1920), connectors)
    ]
    properties = {"is-underscanning": GLib.Variant("b", "underscanning" in settings),
                  "color-mode": GLib.Variant("u", 1 if "hdr" in settings else 0)}
    monitors = [((connector, "", "", ""), [], properties) for connector in connectors]
    return GLib.Variant("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})",
                        (1, monitors, logical, {}))


def main():
    address, primary, settings, ready = sys.argv[1], sys.argv[2], sys.argv[3:-1], sys.argv[-1]
    bus = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def answer(_bus, _sender, _path, _interface, method, _parameters, invocation):
        if method == "GetCurrentState":
            invocation.return_value(current_state(primary, settings))

    bus.register_object("/org/gnome/Mutter/DisplayConfig", node.interfaces[0], answer, None,
                        None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", ("org.gnome.Mutter.DisplayConfig", 4)),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    fd = int(ready.split("=", 1)[1])
    os.write(fd, b"ready\n")
    os.close(fd)
    GLib.MainLoop().run()


main()
