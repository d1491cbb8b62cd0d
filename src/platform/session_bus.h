// The desktop session's D-Bus bus, where the session set one: the desktop's
// screen saver, night light and GNOME's display configuration are asked over
// it.
#pragma once

#include <dbus/dbus.h>

// The bus named by DBUS_SESSION_BUS_ADDRESS, connected on first use; nullptr
// without one. Never a bus of libdbus's own finding, which would start one.
DBusConnection* SessionBus();
// How long the program waits for any answer on the bus.
constexpr int SessionBusPatienceMs = 500;
// Sends a method call (and takes it over); its reply, or nullptr when there
// is none within that time.
DBusMessage* CallOnSessionBus(DBusMessage* message);
void CloseSessionBus();
