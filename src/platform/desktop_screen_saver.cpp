// Desktops whose idle timer is not the X server's (GNOME, KDE, and Wayland
// desktops) offer org.freedesktop.ScreenSaver on the session bus; the
// program asks it not to start while a pattern is up. Without a session
// bus, or without the service, there is nothing to ask and nothing to say.
#include <dbus/dbus.h>

#include <cstdint>
#include <cstdlib>

#include "platform/platform_internal.h"

namespace {

constexpr char Service[] = "org.freedesktop.ScreenSaver";
constexpr char Path[] = "/org/freedesktop/ScreenSaver";
constexpr int ReplyTimeoutMs = 500;

DBusConnection* SessionBus = nullptr;
std::uint32_t Cookie = 0;
bool Inhibited = false;

DBusMessage* Call(DBusMessage* message) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(SessionBus, message, ReplyTimeoutMs, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    return reply;
}

}  // namespace

void InhibitDesktopScreenSaver() {
    // Only a bus the session set: asking libdbus to find one would start a
    // bus of its own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return;
    }
    DBusError error;
    dbus_error_init(&error);
    SessionBus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (SessionBus == nullptr) {
        return;
    }
    dbus_connection_set_exit_on_disconnect(SessionBus, false);
    DBusMessage* message = dbus_message_new_method_call(Service, Path, Service, "Inhibit");
    const char* application = "tftpattern";
    const char* reason = "Showing a display test pattern";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                             DBUS_TYPE_INVALID);
    if (DBusMessage* reply = Call(message)) {
        Inhibited =
            dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &Cookie, DBUS_TYPE_INVALID);
        dbus_message_unref(reply);
    }
}

void ReleaseDesktopScreenSaver() {
    if (SessionBus == nullptr) {
        return;
    }
    if (Inhibited) {
        DBusMessage* message = dbus_message_new_method_call(Service, Path, Service, "UnInhibit");
        dbus_message_append_args(message, DBUS_TYPE_UINT32, &Cookie, DBUS_TYPE_INVALID);
        if (DBusMessage* reply = Call(message)) {
            dbus_message_unref(reply);
        }
        Inhibited = false;
    }
    dbus_connection_close(SessionBus);
    dbus_connection_unref(SessionBus);
    SessionBus = nullptr;
}
