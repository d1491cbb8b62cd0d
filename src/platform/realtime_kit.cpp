// RealtimeKit, the system bus's service that makes desktop programs' threads
// real-time on their behalf. It grants SCHED_RR up to its
// MaxRealtimePriority only to a process whose RLIMIT_RTTIME is at most its
// RTTimeUSecMax, so both are read first, the limit set, and then the thread
// asked for. Every call is sent without waiting and each answer read
// between frames: connecting, signing in to the bus and the conversation
// itself never hold up a frame, and a service that never answers is given
// up after a while.
#include <dbus/dbus.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/realtime.h"

namespace {

constexpr char Service[] = "org.freedesktop.RealtimeKit1";
constexpr char ServicePath[] = "/org/freedesktop/RealtimeKit1";
constexpr char DefaultSystemBus[] = "unix:path=/run/dbus/system_bus_socket";
// RealtimeKit may first have to be started by the bus.
constexpr long long PatienceMs = 2000;

DBusConnection* Bus = nullptr;
dbus_uint32_t PriorityQuestion = 0;  // serials of the calls awaiting answers
dbus_uint32_t RunTimeQuestion = 0;
dbus_uint32_t Request = 0;
long long MaximumPriority = -1;  // as answered, -1 until then
long long MaximumRunMicroseconds = -1;
bool Over = false;
bool Granted = false;
long long GiveUpAtMs = 0;

long long NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Sends the call (and takes it over) without waiting; its serial, 0 if it
// could not be sent.
dbus_uint32_t Send(DBusMessage* message) {
    dbus_uint32_t serial = 0;
    if (message == nullptr || !dbus_connection_send(Bus, message, &serial)) {
        serial = 0;
    }
    if (message != nullptr) {
        dbus_message_unref(message);
    }
    return serial;
}

dbus_uint32_t AskProperty(const char* name) {
    DBusMessage* question =
        dbus_message_new_method_call(Service, ServicePath, DBUS_INTERFACE_PROPERTIES, "Get");
    const char* interface = Service;
    dbus_message_append_args(question, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    return Send(question);
}

// A property's answer: a variant holding an integer of any width; -1 for
// an error or anything else.
long long IntegerIn(DBusMessage* reply) {
    DBusMessageIter arguments, variant;
    if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_iter_init(reply, &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT) {
        return -1;
    }
    dbus_message_iter_recurse(&arguments, &variant);
    DBusBasicValue value = {};
    switch (dbus_message_iter_get_arg_type(&variant)) {
        case DBUS_TYPE_INT32:
            dbus_message_iter_get_basic(&variant, &value);
            return value.i32;
        case DBUS_TYPE_UINT32:
            dbus_message_iter_get_basic(&variant, &value);
            return value.u32;
        case DBUS_TYPE_INT64:
            dbus_message_iter_get_basic(&variant, &value);
            return value.i64;
        case DBUS_TYPE_UINT64:
            dbus_message_iter_get_basic(&variant, &value);
            return value.u64 > INT64_MAX ? INT64_MAX : static_cast<long long>(value.u64);
    }
    return -1;
}

void End(bool granted) {
    Over = true;
    Granted = granted;
}

// Once both maximums are known: the limit, then the request for this thread.
void RequestOnceLimitsKnown() {
    if (MaximumPriority < 0 || MaximumRunMicroseconds < 0) {
        return;
    }
    if (MaximumPriority < 1 || !LimitRealtimeRun(MaximumRunMicroseconds)) {
        End(false);
        return;
    }
    DBusMessage* request =
        dbus_message_new_method_call(Service, ServicePath, Service, "MakeThreadRealtime");
    const dbus_uint64_t thread = static_cast<dbus_uint64_t>(gettid());
    const dbus_uint32_t priority = static_cast<dbus_uint32_t>(
        MaximumPriority < RealtimePriority ? MaximumPriority : RealtimePriority);
    dbus_message_append_args(request, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                             DBUS_TYPE_INVALID);
    Request = Send(request);
    if (Request == 0) {
        End(false);
    }
}

bool IsAnswer(DBusMessage* message, dbus_uint32_t serial) {
    return serial != 0 && dbus_message_get_reply_serial(message) == serial;
}

void TakeAnswer(DBusMessage* message) {
    if (IsAnswer(message, PriorityQuestion)) {
        PriorityQuestion = 0;
        MaximumPriority = IntegerIn(message);
        if (MaximumPriority < 0) {
            End(false);
        }
        RequestOnceLimitsKnown();
    } else if (IsAnswer(message, RunTimeQuestion)) {
        RunTimeQuestion = 0;
        MaximumRunMicroseconds = IntegerIn(message);
        if (MaximumRunMicroseconds < 0) {
            End(false);
        }
        RequestOnceLimitsKnown();
    } else if (IsAnswer(message, Request)) {
        Request = 0;
        End(dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_RETURN);
    }
}

}  // namespace

bool StartAskingRealtimeKit() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    DBusError error;
    dbus_error_init(&error);
    Bus = dbus_connection_open_private(
        address != nullptr && *address != '\0' ? address : DefaultSystemBus, &error);
    dbus_error_free(&error);
    if (Bus == nullptr) {
        return false;
    }
    dbus_connection_set_exit_on_disconnect(Bus, false);
    MaximumPriority = -1;
    MaximumRunMicroseconds = -1;
    Over = false;
    Granted = false;
    // Hello signs in to the bus; the calls behind it go out in order, and
    // none waits for the authentication or the answers.
    const bool sent = Send(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                        DBUS_INTERFACE_DBUS, "Hello")) != 0;
    PriorityQuestion = AskProperty("MaxRealtimePriority");
    RunTimeQuestion = AskProperty("RTTimeUSecMax");
    if (!sent || PriorityQuestion == 0 || RunTimeQuestion == 0) {
        StopAskingRealtimeKit();
        return false;
    }
    GiveUpAtMs = NowMs() + PatienceMs;
    dbus_connection_read_write(Bus, 0);
    return true;
}

bool RealtimeKitAnswered(bool* granted) {
    if (Bus == nullptr) {
        return true;
    }
    if (!Over && !dbus_connection_read_write(Bus, 0)) {
        End(false);
    }
    while (!Over) {
        DBusMessage* message = dbus_connection_pop_message(Bus);
        if (message == nullptr) {
            break;
        }
        TakeAnswer(message);
        dbus_message_unref(message);
    }
    // A request just sent goes out now, not at the next look.
    if (!Over && Request != 0) {
        dbus_connection_read_write(Bus, 0);
    }
    if (!Over && NowMs() >= GiveUpAtMs) {
        End(false);
    }
    *granted = Granted;
    return Over;
}

int RealtimeKitFd() {
    int fd = -1;
    if (Bus == nullptr || !dbus_connection_get_unix_fd(Bus, &fd)) {
        return -1;
    }
    return fd;
}

int RealtimeKitPatienceLeftMs() {
    if (Bus == nullptr) {
        return -1;
    }
    const long long left = GiveUpAtMs - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

void StopAskingRealtimeKit() {
    if (Bus != nullptr) {
        dbus_connection_close(Bus);
        dbus_connection_unref(Bus);
        Bus = nullptr;
    }
    PriorityQuestion = RunTimeQuestion = Request = 0;
}
