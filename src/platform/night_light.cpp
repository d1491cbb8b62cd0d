// Night light, asked about on the desktop's session bus. KDE Plasma holds
// its night light off for as long as the bus connection that asked stays
// (KWin forgets the request when the connection goes, also when the program
// dies); GNOME has nothing tied to a client, so the program only says when
// its night light tints the monitor. The calls are sent without waiting
// for their answers, which are read between frames for as long as the
// program's usual D-Bus patience lasts: the first frame waits for none of
// this, and a desktop that does not answer changes nothing.
#include <time.h>

#include <string>

#include "platform/platform_internal.h"
#include "platform/session_bus.h"

namespace {

constexpr char KWinService[] = "org.kde.KWin";
constexpr char GnomeColourService[] = "org.gnome.SettingsDaemon.Color";
constexpr char GnomeColourPath[] = "/org/gnome/SettingsDaemon/Color";

// KWin's night light: Plasma 6's interface, and Plasma 5's.
struct Inhibition {
    const char* path;
    const char* interface;
    dbus_uint32_t serial;  // of the inhibit call while its answer is awaited
    dbus_uint32_t cookie;
    bool held;
};
Inhibition PlasmaInhibitions[] = {
    {"/org/kde/KWin/NightLight", "org.kde.KWin.NightLight", 0, 0, false},
    {"/ColorCorrect", "org.kde.kwin.ColorCorrect", 0, 0, false},
};

dbus_uint32_t GnomeQuestion = 0;  // serial of the question while awaited
bool GnomeNightLightSaid = false;
std::string Monitor;
long long AnswersDueMs = 0;

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

bool Awaiting() {
    for (const Inhibition& inhibition : PlasmaInhibitions) {
        if (inhibition.serial != 0) {
            return true;
        }
    }
    return GnomeQuestion != 0;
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

void TakeAnswers() {
    for (Inhibition& inhibition : PlasmaInhibitions) {
        if (DBusMessage* message = TakeSessionBusAnswer(inhibition.serial)) {
            inhibition.serial = 0;
            inhibition.held = dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                              dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32,
                                                    &inhibition.cookie, DBUS_TYPE_INVALID);
            dbus_message_unref(message);
        }
    }
    if (DBusMessage* message = TakeSessionBusAnswer(GnomeQuestion)) {
        GnomeQuestion = 0;
        GnomeNightLightSaid = SaysTrue(message);
        if (GnomeNightLightSaid) {
            Notice(
                "GNOME's night light tints the colours of %s, so full-on channels do not reach "
                "the panel full on; switch night light off (Settings, Displays) for a true test",
                Monitor.c_str());
        }
        dbus_message_unref(message);
    }
}

void StopAwaiting() {
    for (Inhibition& inhibition : PlasmaInhibitions) {
        inhibition.serial = 0;
    }
    GnomeQuestion = 0;
}

}  // namespace

void AskAboutNightLight(const std::string& monitor) {
    if (SessionBus() == nullptr) {
        return;
    }
    Monitor = monitor;
    for (Inhibition& inhibition : PlasmaInhibitions) {
        inhibition.serial = SendOnSessionBus(dbus_message_new_method_call(KWinService, inhibition.path,
                                                              inhibition.interface, "inhibit"));
    }
    DBusMessage* question = dbus_message_new_method_call(GnomeColourService, GnomeColourPath,
                                                         DBUS_INTERFACE_PROPERTIES, "Get");
    const char* interface = GnomeColourService;
    const char* property = "NightLightActive";
    dbus_message_append_args(question, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    GnomeQuestion = SendOnSessionBus(question);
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

int NightLightAnswersFd() {
    int fd = -1;
    if (!Awaiting() || !dbus_connection_get_unix_fd(SessionBus(), &fd)) {
        return -1;
    }
    return fd;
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

bool NightLightHeldOff() {
    for (const Inhibition& inhibition : PlasmaInhibitions) {
        if (inhibition.held) {
            return true;
        }
    }
    return false;
}

bool NightLightReported() {
    return GnomeNightLightSaid;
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
