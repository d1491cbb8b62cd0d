/*
 * Keeps one private connection to the session bus, opened on first use, and a short queue of
 * answers read from it. A send writes the call out at once and returns its serial; each read pops
 * every message that has come, keeps replies and errors and drops the rest. Callers take their
 * answer by serial, at once or by waiting until a deadline. Once a read finds the connection gone,
 * nothing more is sent or awaited until CloseSessionBus resets everything.
 */
#include "platform/session_bus.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

DBusConnection* Bus = nullptr;
// Tried makes SessionBus attempt the connection only once, even when it fails.
bool Tried = false;
bool Gone = false;
// Answers read from the bus and not taken yet, oldest first; a few at most,
// as only the program's own calls are answered.
std::vector<DBusMessage*> Answers;
constexpr std::size_t AnswersKept = 32;

bool IsAnswer(DBusMessage* message) {
    const int type = dbus_message_get_type(message);
    return type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR;
}

void Keep(DBusMessage* message) {
    // At the cap the oldest unclaimed answer is dropped: with 32 kept, a 33rd unrefs the first.
    if (Answers.size() == AnswersKept) {
        dbus_message_unref(Answers.front());
        Answers.erase(Answers.begin());
    }
    Answers.push_back(message);
}

// Reads what has come, waiting up to that long for something to come.
void Read(int milliseconds) {
    if (Bus == nullptr || Gone) {
        return;
    }
    // A false return means the connection has closed; the loop below still pops what was already
    // queued.
    if (!dbus_connection_read_write(Bus, milliseconds)) {
        Gone = true;
    }
    while (DBusMessage* message = dbus_connection_pop_message(Bus)) {
        if (IsAnswer(message)) {
            Keep(message);
        } else {
            dbus_message_unref(message);
        }
    }
}

DBusMessage* TakeKept(dbus_uint32_t serial) {
    const auto found = std::find_if(Answers.begin(), Answers.end(), [serial](DBusMessage* m) {
        return dbus_message_get_reply_serial(m) == serial;
    });
    if (found == Answers.end()) {
        return nullptr;
    }
    DBusMessage* answer = *found;
    Answers.erase(found);
    return answer;
}

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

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

dbus_uint32_t SendOnSessionBus(DBusMessage* message) {
    dbus_uint32_t serial = 0;
    if (SessionBus() != nullptr && !Gone) {
        dbus_message_set_auto_start(message, false);
        if (!dbus_connection_send(Bus, message, &serial)) {
            serial = 0;
        }
        // The flush writes the call out now instead of at the next read.
        dbus_connection_flush(Bus);
    }
    dbus_message_unref(message);
    return serial;
}

DBusMessage* TakeSessionBusAnswer(dbus_uint32_t serial) {
    // Serial 0 marks a call that was never sent, so no answer can match it.
    if (serial == 0) {
        return nullptr;
    }
    Read(0);
    return TakeKept(serial);
}

DBusMessage* AwaitSessionBusAnswer(dbus_uint32_t serial, int milliseconds) {
    // The deadline is fixed once; each read waits only for the time left, so 500 ms asked with 320
    // ms already spent gives a 180 ms wait.
    const long long giveUp = NowMs() + milliseconds;
    DBusMessage* answer = TakeSessionBusAnswer(serial);
    while (answer == nullptr && serial != 0 && SessionBusConnected()) {
        const long long left = giveUp - NowMs();
        if (left <= 0) {
            break;
        }
        Read(static_cast<int>(left));
        answer = TakeKept(serial);
    }
    return answer;
}

void ReadSessionBus() {
    Read(0);
}

int SessionBusFd() {
    int fd = -1;
    if (!SessionBusConnected() || !dbus_connection_get_unix_fd(Bus, &fd)) {
        return -1;
    }
    return fd;
}

bool SessionBusConnected() {
    return Bus != nullptr && !Gone;
}

void CloseSessionBus() {
    for (DBusMessage* answer : Answers) {
        dbus_message_unref(answer);
    }
    Answers.clear();
    if (Bus != nullptr) {
        dbus_connection_close(Bus);
        dbus_connection_unref(Bus);
        Bus = nullptr;
    }
    // Clearing Tried lets the next SessionBus call connect afresh.
    Tried = false;
    Gone = false;
}
