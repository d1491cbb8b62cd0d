#!/usr/bin/python3
"""A stand-in for GNOME's colour service on a test's own session bus.

Its NightLightActive property says what the test gives, a moment after it is
asked (as a busy desktop does; the program is idle by then). Usage: ADDRESS
true|false --ready-fd=N; a line on descriptor N says the name is taken.
"""
import os
import sys
import time

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.gnome.SettingsDaemon.Color">
    <property name="NightLightActive" type="b" access="read"/>
    <property name="Temperature" type="u" access="readwrite"/>
  </interface>
</node>
"""


def main():
    address, active, ready = sys.argv[1], sys.argv[2] == "true", sys.argv[3]
    bus = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def get_property(_bus, _sender, _path, _interface, name):
        time.sleep(0.15)
        if name == "NightLightActive":
            return GLib.Variant("b", active)
        return GLib.Variant("u", 3000 if active else 6500)

    bus.register_object("/org/gnome/SettingsDaemon/Color", node.interfaces[0], None,
                        get_property, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", ("org.gnome.SettingsDaemon.Color", 4)),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    fd = int(ready.split("=", 1)[1])
    os.write(fd, b"ready\n")
    os.close(fd)
    GLib.MainLoop().run()


main()
