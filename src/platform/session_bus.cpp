#include "platform/session_bus.h"

#include <cstdlib>

namespace {

DBusConnection* Bus = nullptr;
bool Tried = false;

}  // namespace

DBusConnection* SessionBus() {
    if (Tried) {
        return Bus;
    }
    Tried = true;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    Bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (Bus != nullptr) {
        dbus_connection_set_exit_on_disconnect(Bus, false);
    }
    return Bus;
}

DBusMessage* CallOnSessionBus(DBusMessage* message) {
    DBusMessage* reply = nullptr;
    if (SessionBus() != nullptr) {
        DBusError error;
        dbus_error_init(&error);
        reply =
            dbus_connection_send_with_reply_and_block(Bus, message, SessionBusPatienceMs, &error);
        dbus_error_free(&error);
    }
    dbus_message_unref(message);
    return reply;
}

void CloseSessionBus() {
    if (Bus != nullptr) {
        dbus_connection_close(Bus);
        dbus_connection_unref(Bus);
        Bus = nullptr;
    }
    Tried = false;
}
