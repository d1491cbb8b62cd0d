// Desktops whose idle timer is not the X server's (GNOME, KDE, and Wayland
// desktops) offer org.freedesktop.ScreenSaver on the session bus; the
// program asks it not to start while a pattern is up. Without a session
// bus, or without the service, there is nothing to ask and nothing to say.
// The request is sent without waiting, so a service that is slow or never
// answers delays no frame; its cookie is taken when it comes, and handed
// back once the window is gone. The service forgets an inhibition whose
// bus connection closes, so one never answered goes with the program.
#include <cstdint>

#include "platform/platform_internal.h"
#include "platform/session_bus.h"

namespace {

constexpr char Service[] = "org.freedesktop.ScreenSaver";
constexpr char Path[] = "/org/freedesktop/ScreenSaver";

dbus_uint32_t InhibitCall = 0;  // the serial of the request until it is answered
std::uint32_t Cookie = 0;
bool Inhibited = false;

void TakeCookie(DBusMessage* answer) {
    InhibitCall = 0;
    Inhibited =
        dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        dbus_message_get_args(answer, nullptr, DBUS_TYPE_UINT32, &Cookie, DBUS_TYPE_INVALID);
    dbus_message_unref(answer);
}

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
    InhibitCall = SendOnSessionBus(message);
}

void ReadScreenSaverAnswer() {
    if (DBusMessage* answer = TakeSessionBusAnswer(InhibitCall)) {
        TakeCookie(answer);
    }
}

// Comes after the window is gone: the answer still awaited gets the
// program's usual patience, and the release is sent without waiting.
void ReleaseDesktopScreenSaver() {
    if (DBusMessage* answer = AwaitSessionBusAnswer(InhibitCall, SessionBusPatienceMs)) {
        TakeCookie(answer);
    }
    InhibitCall = 0;
    if (!Inhibited) {
        return;
    }
    DBusMessage* message = dbus_message_new_method_call(Service, Path, Service, "UnInhibit");
    dbus_message_append_args(message, DBUS_TYPE_UINT32, &Cookie, DBUS_TYPE_INVALID);
    SendOnSessionBus(message);
    Inhibited = false;
}
