// The output the desktop calls primary, where the desktop says which it is.
// A Wayland client cannot ask that in general, but on the two desktops most
// people run it can:
// - KDE Plasma: KWin lists its outputs in the desktop's order, the primary
//   first (kde_output_order_v1), by their wl_output names.
// - GNOME: mutter publishes its monitors on the session bus
//   (org.gnome.Mutter.DisplayConfig): the logical monitor marked primary and
//   its monitors' connectors, which are the xdg-output names.
// Elsewhere (sway, weston) nothing says, and the compositor chooses, as it
// does for every full-screen window. GNOME is asked as soon as the outputs
// are known, without waiting: where its answer comes only once the window
// is up, the window is moved to the primary then.
#include <time.h>

#include <string>

#include "kde-output-order-v1-client-protocol.h"
#include "platform/session_bus.h"
#include "platform/wayland/wayland.h"

kde_output_order_v1* OutputOrder = nullptr;

namespace {

std::string OrderFirst;  // the first output of the list being sent
std::string KdePrimary;  // the first of the latest complete list
bool ListBegun = false;
dbus_uint32_t GnomeQuestion = 0;  // GetCurrentState's serial while its answer is awaited
long long GnomeAnswerDueMs = 0;
std::string GnomePrimary;  // the connector GNOME calls primary, once it has said

void OrderedOutput(void*, kde_output_order_v1*, const char* name) {
    if (!ListBegun) {
        OrderFirst = name;
        ListBegun = true;
    }
}

void OrderDone(void*, kde_output_order_v1*) {
    KdePrimary = OrderFirst;
    ListBegun = false;
}

constexpr kde_output_order_v1_listener OutputOrderListener = {OrderedOutput, OrderDone};

// Steps the iterator to the next argument or field; false when there is none.
bool Next(DBusMessageIter* iter) {
    return dbus_message_iter_next(iter);
}

// In a logical monitor (x, y, scale, transform, primary, monitors, properties):
// the connector of its first monitor when it is the primary one.
std::string ConnectorIfPrimary(DBusMessageIter* logicalMonitor) {
    DBusMessageIter field;
    dbus_message_iter_recurse(logicalMonitor, &field);
    for (int skip = 0; skip < 4; ++skip) {
        Next(&field);
    }
    dbus_bool_t primary = false;
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_BOOLEAN) {
        return "";
    }
    dbus_message_iter_get_basic(&field, &primary);
    if (!primary || !Next(&field) || dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_ARRAY) {
        return "";
    }
    DBusMessageIter monitors, monitor;
    dbus_message_iter_recurse(&field, &monitors);
    if (dbus_message_iter_get_arg_type(&monitors) != DBUS_TYPE_STRUCT) {
        return "";
    }
    dbus_message_iter_recurse(&monitors, &monitor);
    if (dbus_message_iter_get_arg_type(&monitor) != DBUS_TYPE_STRING) {
        return "";
    }
    const char* connector = nullptr;
    dbus_message_iter_get_basic(&monitor, &connector);
    return connector;
}

// GetCurrentState answers (serial, monitors, logical monitors, properties).
std::string PrimaryConnector(DBusMessage* reply) {
    std::string connector;
    DBusMessageIter argument, logicalMonitors;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        dbus_message_iter_init(reply, &argument) && Next(&argument) && Next(&argument) &&
        dbus_message_iter_get_arg_type(&argument) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&argument, &logicalMonitors);
        while (connector.empty() &&
               dbus_message_iter_get_arg_type(&logicalMonitors) == DBUS_TYPE_STRUCT) {
            connector = ConnectorIfPrimary(&logicalMonitors);
            Next(&logicalMonitors);
        }
    }
    return connector;
}

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// True when GNOME's answer came just now.
bool TakeGnomeAnswer() {
    if (GnomeQuestion == 0) {
        return false;
    }
    DBusMessage* reply = TakeSessionBusAnswer(GnomeQuestion);
    if (reply == nullptr) {
        if (!SessionBusConnected() || NowMs() >= GnomeAnswerDueMs) {
            GnomeQuestion = 0;
        }
        return false;
    }
    GnomeQuestion = 0;
    GnomePrimary = PrimaryConnector(reply);
    dbus_message_unref(reply);
    return true;
}

}  // namespace

void BindOutputOrder(wl_registry* registry, std::uint32_t name) {
    OutputOrder = static_cast<kde_output_order_v1*>(
        wl_registry_bind(registry, name, &kde_output_order_v1_interface, 1));
    kde_output_order_v1_add_listener(OutputOrder, &OutputOrderListener, nullptr);
}

void ForgetOutputOrder() {
    if (OutputOrder != nullptr) {
        kde_output_order_v1_destroy(OutputOrder);
        OutputOrder = nullptr;
    }
}

// Only where several outputs could be the primary, and KWin does not say.
void AskDesktopForPrimary() {
    if (OutputOrder != nullptr || PresentOutputs().size() < 2 || SessionBus() == nullptr) {
        return;
    }
    GnomeQuestion = SendOnSessionBus(dbus_message_new_method_call(
        "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
        "org.gnome.Mutter.DisplayConfig", "GetCurrentState"));
    GnomeAnswerDueMs = NowMs() + SessionBusPatienceMs;
}

// With one output there is nothing to choose. A primary that is not (or no
// longer) one of the outputs leaves the choice to the compositor.
wl_output* PrimaryOutput() {
    if (OnlyOutput() != nullptr) {
        return nullptr;
    }
    TakeGnomeAnswer();
    const std::string& name = OutputOrder != nullptr ? KdePrimary : GnomePrimary;
    return name.empty() ? nullptr : OutputNamed(name.c_str());
}

void AwaitDesktopPrimary() {
    if (GnomeQuestion != 0) {
        if (DBusMessage* reply = AwaitSessionBusAnswer(GnomeQuestion, SessionBusPatienceMs)) {
            GnomePrimary = PrimaryConnector(reply);
            dbus_message_unref(reply);
        }
        GnomeQuestion = 0;
    }
}

wl_output* PrimaryOutputSaidLate() {
    return TakeGnomeAnswer() && !GnomePrimary.empty() ? OutputNamed(GnomePrimary.c_str()) : nullptr;
}
