#!/usr/bin/python3
"""A stand-in for a desktop's night light on a test's own session bus.

gnome-active, gnome-inactive: GNOME's colour service, whose NightLightActive
property says so a moment after it is asked (as a busy desktop does; the
program is idle by then). kwin: KDE Plasma 6's night light, running, which
grants every inhibit; kwin-off: the same switched off (KWin grants an
inhibit then too, and its running property says false); kwin-silent: one
that never answers. Usage: ADDRESS MODE --ready-fd=N; a line on descriptor
N says the name is taken.
"""
import os
import sys
import time

from gi.repository import Gio, GLib

GNOME = """
<node>
  <interface name="org.gnome.SettingsDaemon.Color">
    <property name="NightLightActive" type="b" access="read"/>
  </interface>
</node>
"""

KWIN = """
<node>
  <interface name="org.kde.KWin.NightLight">
    <method name="inhibit"><arg name="cookie" type="u" direction="out"/></method>
    <method name="uninhibit"><arg name="cookie" type="u" direction="in"/></method>
    <property name="running" type="b" access="read"/>
  </interface>
</node>
"""


def serve_gnome(bus, active):
    def get_property(_bus, _sender, _path, _interface, _name):
        time.sleep(0.15)
        return GLib.Variant("b", active)

    node = Gio.DBusNodeInfo.new_for_xml(GNOME)
    bus.register_object("/org/gnome/SettingsDaemon/Color", node.interfaces[0], None,
                        get_property, None)
    return "org.gnome.SettingsDaemon.Color"


def serve_kwin(bus, silent, running):
    unanswered = []

    def call(_bus, _sender, _path, _interface, method, _parameters, invocation):
        if silent:
            unanswered.append(invocation)
        else:
            invocation.return_value(GLib.Variant("(u)", (7,)) if method == "inhibit" else None)

    def get_property(_bus, _sender, _path, _interface, _name):
        if silent:
            time.sleep(60)
        return GLib.Variant("b", running)

    node = Gio.DBusNodeInfo.new_for_xml(KWIN)
    bus.register_object("/org/kde/KWin/NightLight", node.interfaces[0], call, get_property,
                        None)
    return "org.kde.KWin"


def main():
    address, mode, ready = sys.argv[1], sys.argv[2], sys.argv[3]
    bus = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    if mode.startswith("kwin"):
        name = serve_kwin(bus, mode == "kwin-silent", mode != "kwin-off")
    else:
        name = serve_gnome(bus, mode == "gnome-active")
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", (name, 4)),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    fd = int(ready.split("=", 1)[1])
    os.write(fd, b"ready\n")
    os.close(fd)
    GLib.MainLoop().run()


main()
