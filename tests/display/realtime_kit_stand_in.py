#!/usr/bin/python3
"""A stand-in for RealtimeKit on a test's own bus, run as root as the real
service is.

grant: makes the thread asked for SCHED_RR (reset on fork) at the priority
asked for, as the real service does, but only when the process's hard
RLIMIT_RTTIME is set and at most RTTimeUSecMax and the priority at most
MaxRealtimePriority; refuse: refuses every request; silent: answers the
properties but never the request. Usage: ADDRESS MODE --ready-fd=N; a line
on descriptor N says the name is taken.
"""
import os
import sys

from gi.repository import Gio, GLib

MAX_PRIORITY = 20
RTTIME_USEC_MAX = 200000

INTERFACE = """
<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadRealtime">
      <arg name="thread" type="t" direction="in"/>
      <arg name="priority" type="u" direction="in"/>
    </method>
    <property name="MaxRealtimePriority" type="i" access="read"/>
    <property name="MinNiceLevel" type="i" access="read"/>
    <property name="RTTimeUSecMax" type="x" access="read"/>
  </interface>
</node>
"""


def hard_rttime_limit(thread):
    """The thread's hard RLIMIT_RTTIME in microseconds, None when unlimited."""
    with open(f"/proc/{thread}/limits", encoding="ascii") as limits:
        for line in limits:
            if line.startswith("Max realtime timeout"):
                hard = line.split()[4]
                return None if hard == "unlimited" else int(hard)
    return None


def grant(thread, priority):
    limit = hard_rttime_limit(thread)
    if limit is None or limit > RTTIME_USEC_MAX or not 1 <= priority <= MAX_PRIORITY:
        return False
    os.sched_setscheduler(thread, os.SCHED_RR | os.SCHED_RESET_ON_FORK,
                          os.sched_param(priority))
    return True


def main():
    address, mode, ready = sys.argv[1], sys.argv[2], sys.argv[3]
    bus = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    unanswered = []

    def call(_bus, _sender, _path, _interface, _method, parameters, invocation):
        thread, priority = parameters.unpack()
        if mode == "silent":
            unanswered.append(invocation)
        elif mode == "grant" and grant(thread, priority):
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied",
                                         "Operation not permitted")

    def get_property(_bus, _sender, _path, _interface, name):
        values = {"MaxRealtimePriority": GLib.Variant("i", MAX_PRIORITY),
                  "MinNiceLevel": GLib.Variant("i", -15),
                  "RTTimeUSecMax": GLib.Variant("x", RTTIME_USEC_MAX)}
        return values[name]

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/RealtimeKit1", node.interfaces[0], call,
                        get_property, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", ("org.freedesktop.RealtimeKit1", 4)),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    fd = int(ready.split("=", 1)[1])
    os.write(fd, b"ready\n")
    os.close(fd)
    GLib.MainLoop().run()


main()
