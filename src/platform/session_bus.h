// The desktop session's D-Bus bus, where the session set one: the desktop's
// screen saver, night light and GNOME's display configuration are asked over
// it. Calls are sent without waiting; their answers are read between frames
// and while the program idles, each taken by the serial of its call.
#pragma once

#include <dbus/dbus.h>

// The bus named by DBUS_SESSION_BUS_ADDRESS, connected on first use; nullptr
// without one. Never a bus of libdbus's own finding, which would start one.
DBusConnection* SessionBus();
// How long the program awaits any answer on the bus.
constexpr int SessionBusPatienceMs = 500;
// Sends a method call (and takes it over) without waiting, and without
// starting a service for it; its serial, 0 when there is no bus or it could
// not be sent.
dbus_uint32_t SendOnSessionBus(DBusMessage* message);
// The answer (a reply or an error) to the call of that serial, once it has
// come, else nullptr; reads what the bus has sent without waiting. The
// caller unrefs it.
DBusMessage* TakeSessionBusAnswer(dbus_uint32_t serial);
// The same, waiting up to that long for it.
DBusMessage* AwaitSessionBusAnswer(dbus_uint32_t serial, int milliseconds);
// Reads what the bus has sent, without waiting: answers are kept until
// taken, anything else dropped. Called between frames and after every
// wake-up, so that the bus's descriptor never stays readable.
void ReadSessionBus();
// The bus's descriptor while it is connected, for the idle wait; else -1.
int SessionBusFd();
// False once the bus has gone: no answer will come any more.
bool SessionBusConnected();
void CloseSessionBus();
