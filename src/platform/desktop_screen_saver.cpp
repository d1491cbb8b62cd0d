// Desktops whose idle timer is not the X server's (GNOME, KDE, and Wayland
// desktops) offer org.freedesktop.ScreenSaver on the session bus; the
// program asks it not to start while a pattern is up. Without a session
// bus, or without the service, there is nothing to ask and nothing to say.
#include <cstdint>

#include "platform/platform_internal.h"
#include "platform/session_bus.h"

namespace {

constexpr char Service[] = "org.freedesktop.ScreenSaver";
constexpr char Path[] = "/org/freedesktop/ScreenSaver";

std::uint32_t Cookie = 0;
bool Inhibited = false;

}  // namespace

void InhibitDesktopScreenSaver() {
    if (SessionBus() == nullptr) {
        return;
    }
    DBusMessage* message = dbus_message_new_method_call(Service, Path, Service, "Inhibit");
    const char* application = "tftpattern";
    const char* reason = "Showing a display test pattern";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                             DBUS_TYPE_INVALID);
    if (DBusMessage* reply = CallOnSessionBus(message)) {
        Inhibited =
            dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &Cookie, DBUS_TYPE_INVALID);
        dbus_message_unref(reply);
    }
}

void ReleaseDesktopScreenSaver() {
    if (!Inhibited) {
        return;
    }
    DBusMessage* message = dbus_message_new_method_call(Service, Path, Service, "UnInhibit");
    dbus_message_append_args(message, DBUS_TYPE_UINT32, &Cookie, DBUS_TYPE_INVALID);
    if (DBusMessage* reply = CallOnSessionBus(message)) {
        dbus_message_unref(reply);
    }
    Inhibited = false;
}
