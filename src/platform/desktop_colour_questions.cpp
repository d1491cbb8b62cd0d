// What the desktop is asked on its session bus about the colours it sends
// the panels: what the colour policy (colour_policy.cpp) needs to know and
// hold. KDE Plasma holds its night light off for as long as the bus
// connection that asked stays (KWin forgets the request when the connection
// goes, also when the program dies), and says whether that night light runs
// at all; GNOME says whether its night light tints the monitors, and its
// display configuration which monitors it underscans or drives in HDR
// (org.gnome.Mutter.DisplayConfig). The calls are sent without waiting
// for their answers, which are read between frames for as long as the
// program's usual D-Bus patience lasts: the first frame waits for none of
// this, and a desktop that does not answer changes nothing.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_internal.h"
#include "platform/session_bus.h"

namespace {

constexpr char KWinService[] = "org.kde.KWin";
constexpr char GnomeColourService[] = "org.gnome.SettingsDaemon.Color";
constexpr char GnomeColourPath[] = "/org/gnome/SettingsDaemon/Color";

// KWin's night light: Plasma 6's interface, and Plasma 5's.
// KWin accepts an inhibition whether or not its night light runs: whether
// it runs is asked too.
struct Inhibition {
    const char* path;
    const char* interface;
    dbus_uint32_t serial;  // of the inhibit call while its answer is awaited
    dbus_uint32_t cookie;
    bool held;
    dbus_uint32_t runningQuestion;  // serial of the question while awaited
    bool running;
};
Inhibition PlasmaInhibitions[] = {
    {"/org/kde/KWin/NightLight", "org.kde.KWin.NightLight", 0, 0, false, 0, false},
    {"/ColorCorrect", "org.kde.kwin.ColorCorrect", 0, 0, false, 0, false},
};

dbus_uint32_t GnomeQuestion = 0;  // serial of the question while awaited
bool GnomeActive = false;

// GNOME's monitors, by connector, as its display configuration describes them.
constexpr char DisplayConfigService[] = "org.gnome.Mutter.DisplayConfig";
constexpr std::uint32_t ColourModeBt2100 = 1;  // HDR
struct GnomeMonitor {
    std::string connector;
    bool underscanning;
    std::uint32_t colourMode;
};
std::vector<GnomeMonitor> GnomeMonitors;
dbus_uint32_t DisplayConfigQuestion = 0;
long long AnswersDueMs = 0;

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

bool Awaiting() {
    for (const Inhibition& inhibition : PlasmaInhibitions) {
        if (inhibition.serial != 0 || inhibition.runningQuestion != 0) {
            return true;
        }
    }
    return GnomeQuestion != 0 || DisplayConfigQuestion != 0;
}

// The answer to Properties.Get: a variant holding a boolean.
bool SaysTrue(DBusMessage* reply) {
    DBusMessageIter arguments, variant;
    if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_iter_init(reply, &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT) {
        return false;
    }
    dbus_message_iter_recurse(&arguments, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) {
        return false;
    }
    dbus_bool_t value = false;
    dbus_message_iter_get_basic(&variant, &value);
    return value;
}

// A monitor's properties (a{sv}): underscanning and the colour mode, where
// this GNOME says them.
void ReadMonitorProperties(DBusMessageIter* properties, GnomeMonitor* monitor) {
    DBusMessageIter entry, field, value;
    dbus_message_iter_recurse(properties, &entry);
    for (; dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&entry)) {
        dbus_message_iter_recurse(&entry, &field);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&field, &key);
        if (!dbus_message_iter_next(&field) ||
            dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_VARIANT) {
            continue;
        }
        dbus_message_iter_recurse(&field, &value);
        const int type = dbus_message_iter_get_arg_type(&value);
        if (std::strcmp(key, "is-underscanning") == 0 && type == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t underscanning = false;
            dbus_message_iter_get_basic(&value, &underscanning);
            monitor->underscanning = underscanning;
        } else if (std::strcmp(key, "color-mode") == 0 && type == DBUS_TYPE_UINT32) {
            dbus_message_iter_get_basic(&value, &monitor->colourMode);
        }
    }
}

// A monitor ((connector, vendor, product, serial), modes, properties).
void ReadMonitor(DBusMessageIter* monitorIter) {
    DBusMessageIter field, identity;
    dbus_message_iter_recurse(monitorIter, &field);
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRUCT) {
        return;
    }
    dbus_message_iter_recurse(&field, &identity);
    if (dbus_message_iter_get_arg_type(&identity) != DBUS_TYPE_STRING) {
        return;
    }
    const char* connector = nullptr;
    dbus_message_iter_get_basic(&identity, &connector);
    GnomeMonitor monitor = {connector, false, 0};
    if (dbus_message_iter_next(&field) && dbus_message_iter_next(&field) &&
        dbus_message_iter_get_arg_type(&field) == DBUS_TYPE_ARRAY) {
        ReadMonitorProperties(&field, &monitor);
    }
    GnomeMonitors.push_back(monitor);
}

// GetCurrentState answers (serial, monitors, logical monitors, properties).
void ReadDisplayConfig(DBusMessage* reply) {
    DBusMessageIter argument, monitors;
    if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_iter_init(reply, &argument) || !dbus_message_iter_next(&argument) ||
        dbus_message_iter_get_arg_type(&argument) != DBUS_TYPE_ARRAY) {
        return;
    }
    dbus_message_iter_recurse(&argument, &monitors);
    for (; dbus_message_iter_get_arg_type(&monitors) == DBUS_TYPE_STRUCT;
         dbus_message_iter_next(&monitors)) {
        ReadMonitor(&monitors);
    }
}

const GnomeMonitor* FindGnomeMonitor(const std::string& connector) {
    const auto found =
        std::find_if(GnomeMonitors.begin(), GnomeMonitors.end(),
                     [&connector](const GnomeMonitor& m) { return m.connector == connector; });
    return found != GnomeMonitors.end() ? &*found : nullptr;
}

// Takes the answer to the call of that serial, if it has come: the serial
// is then cleared and the answer returned, for the caller to unref.
DBusMessage* Answer(dbus_uint32_t& serial) {
    DBusMessage* answer = TakeSessionBusAnswer(serial);
    if (answer != nullptr) {
        serial = 0;
    }
    return answer;
}

void TakeAnswers() {
    for (Inhibition& inhibition : PlasmaInhibitions) {
        if (DBusMessage* message = Answer(inhibition.serial)) {
            inhibition.held = dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                              dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32,
                                                    &inhibition.cookie, DBUS_TYPE_INVALID);
            dbus_message_unref(message);
        }
        if (DBusMessage* message = Answer(inhibition.runningQuestion)) {
            inhibition.running = SaysTrue(message);
            dbus_message_unref(message);
        }
    }
    if (DBusMessage* message = Answer(GnomeQuestion)) {
        GnomeActive = SaysTrue(message);
        dbus_message_unref(message);
    }
    if (DBusMessage* message = Answer(DisplayConfigQuestion)) {
        ReadDisplayConfig(message);
        dbus_message_unref(message);
    }
}

void StopAwaiting() {
    for (Inhibition& inhibition : PlasmaInhibitions) {
        inhibition.serial = 0;
        inhibition.runningQuestion = 0;
    }
    GnomeQuestion = 0;
    DisplayConfigQuestion = 0;
}

// Properties.Get of a boolean property, sent without waiting.
dbus_uint32_t AskProperty(const char* service, const char* path, const char* interface,
                          const char* property) {
    DBusMessage* question =
        dbus_message_new_method_call(service, path, DBUS_INTERFACE_PROPERTIES, "Get");
    dbus_message_append_args(question, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    return SendOnSessionBus(question);
}

}  // namespace

void AskAboutNightLight() {
    if (SessionBus() == nullptr) {
        return;
    }
    for (Inhibition& inhibition : PlasmaInhibitions) {
        inhibition.serial = SendOnSessionBus(dbus_message_new_method_call(
            KWinService, inhibition.path, inhibition.interface, "inhibit"));
        inhibition.runningQuestion =
            AskProperty(KWinService, inhibition.path, inhibition.interface, "running");
    }
    GnomeQuestion =
        AskProperty(GnomeColourService, GnomeColourPath, GnomeColourService, "NightLightActive");
    GnomeMonitors.clear();
    DisplayConfigQuestion = SendOnSessionBus(
        dbus_message_new_method_call(DisplayConfigService, "/org/gnome/Mutter/DisplayConfig",
                                     DisplayConfigService, "GetCurrentState"));
    AnswersDueMs = NowMs() + SessionBusPatienceMs;
}

void ReadNightLightAnswers() {
    if (!Awaiting()) {
        return;
    }
    TakeAnswers();
    if (!SessionBusConnected() || NowMs() >= AnswersDueMs) {
        StopAwaiting();
    }
}

int NightLightPatienceLeftMs() {
    if (!Awaiting()) {
        return -1;
    }
    const long long left = AnswersDueMs - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool NightLightAnswersIn() {
    return !Awaiting();
}

bool KWinNightLightHeldOff() {
    for (const Inhibition& inhibition : PlasmaInhibitions) {
        if (inhibition.held && inhibition.running) {
            return true;
        }
    }
    return false;
}

bool GnomeNightLightActive() {
    return GnomeActive;
}

bool GnomeUnderscans(const std::string& connector) {
    const GnomeMonitor* monitor = FindGnomeMonitor(connector);
    return monitor != nullptr && monitor->underscanning;
}

bool GnomeDrivesInHdr(const std::string& connector) {
    const GnomeMonitor* monitor = FindGnomeMonitor(connector);
    return monitor != nullptr && monitor->colourMode == ColourModeBt2100;
}

// An inhibition not answered yet goes with the bus connection, which the
// program closes at its end.
void ReleaseNightLight() {
    ReadNightLightAnswers();
    StopAwaiting();
    for (Inhibition& inhibition : PlasmaInhibitions) {
        if (inhibition.held) {
            DBusMessage* message = dbus_message_new_method_call(KWinService, inhibition.path,
                                                                inhibition.interface, "uninhibit");
            dbus_message_append_args(message, DBUS_TYPE_UINT32, &inhibition.cookie,
                                     DBUS_TYPE_INVALID);
            SendOnSessionBus(message);
            inhibition.held = false;
        }
    }
}
