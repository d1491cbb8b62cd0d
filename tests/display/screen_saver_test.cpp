// The real program holds the screen saver off while it shows a pattern: the
// X server's own, and the desktop's on the session bus.
#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "harness.h"

namespace {

constexpr int Width = 320;
constexpr int Height = 240;

TEST_F(ProgramTest, TheServersScreenSaverDoesNotBlankThePattern) {
    server = StartXvfb(Width, Height);
    // Blanking after 1 s of no input, by covering the screen with a pattern.
    ASSERT_EQ(RunOnDisplay(server.display, "xset s 1 1"), 0);
    ASSERT_EQ(RunOnDisplay(server.display, "xset s noblank"), 0);
    StartProgramOver(0, 0, Width, Height);
    Sleep(3);
    EXPECT_TRUE(ShowsPicture(X(), 0, 0, Width, Height, StartPattern));
    EndWithEscape();
}

// A session bus of the test's own, with a stand-in for the desktop's screen
// saver service that notes every call made to it.
class SessionBusTest : public ProgramTest {
protected:
    pid_t busPid = -1;
    std::string address;
    std::thread service;
    std::atomic<bool> stop = false;
    std::mutex callsLock;
    std::vector<std::string> calls;
    // A slow service: the answer to Inhibit is held back until released.
    std::atomic<bool> holdInhibitAnswer = false;
    std::atomic<bool> releaseInhibitAnswer = false;
    DBusMessage* heldAnswer = nullptr;  // the service thread's own

    void SetUp() override {
        address = StartAndReadLine({"dbus-daemon", "--session", "--nofork", "--nopidfile"},
                                   "--print-address=", &busPid);
        ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
        DBusConnection* bus = Connect();
        ASSERT_NE(bus, nullptr);
        service = std::thread([this, bus] { Serve(bus); });
    }

    DBusConnection* Connect() {
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
        if (bus == nullptr || !dbus_bus_register(bus, &error) ||
            dbus_bus_request_name(bus, "org.freedesktop.ScreenSaver", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                  &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            ADD_FAILURE() << "cannot take the screen saver's name: " << error.message;
            dbus_error_free(&error);
            return nullptr;
        }
        return bus;
    }

    void Serve(DBusConnection* bus) {
        while (!stop && dbus_connection_read_write(bus, 50)) {
            while (DBusMessage* message = dbus_connection_pop_message(bus)) {
                if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    Answer(bus, message);
                }
                dbus_message_unref(message);
            }
            if (heldAnswer != nullptr && releaseInhibitAnswer) {
                dbus_connection_send(bus, heldAnswer, nullptr);
                dbus_message_unref(heldAnswer);
                heldAnswer = nullptr;
            }
        }
        if (heldAnswer != nullptr) {
            dbus_message_unref(heldAnswer);
        }
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }

    // Inhibit gets cookie 42; every call is noted with its first argument.
    void Answer(DBusConnection* bus, DBusMessage* call) {
        std::string noted = dbus_message_get_member(call);
        DBusMessageIter arguments;
        if (dbus_message_iter_init(call, &arguments)) {
            if (dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_STRING) {
                const char* text = nullptr;
                dbus_message_iter_get_basic(&arguments, &text);
                noted += ' ';
                noted += text;
            } else if (dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_UINT32) {
                dbus_uint32_t number = 0;
                dbus_message_iter_get_basic(&arguments, &number);
                noted += ' ';
                noted += std::to_string(number);
            }
        }
        {
            std::lock_guard<std::mutex> lock(callsLock);
            calls.push_back(noted);
        }
        DBusMessage* reply = dbus_message_new_method_return(call);
        if (noted.starts_with("Inhibit ")) {
            const dbus_uint32_t cookie = 42;
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
            if (holdInhibitAnswer) {
                heldAnswer = reply;
                return;
            }
        }
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(callsLock);
        return calls;
    }

    // The calls once there are that many, or after a few seconds.
    std::vector<std::string> CallsOnceThereAre(std::size_t count) {
        for (int tries = 0; tries < 100 && Calls().size() < count; ++tries) {
            Sleep(0.05);
        }
        return Calls();
    }

    void TearDown() override {
        ProgramTest::TearDown();
        stop = true;
        if (service.joinable()) {
            service.join();
        }
        if (busPid > 0) {
            kill(busPid, SIGTERM);
            waitpid(busPid, nullptr, 0);
        }
    }
};

TEST_F(SessionBusTest, TheDesktopsScreenSaverIsInhibitedWhileThePatternIsUp) {
    server = StartXvfb(Width, Height);
    StartProgramOver(0, 0, Width, Height, {"DBUS_SESSION_BUS_ADDRESS=" + address});
    EXPECT_EQ(CallsOnceThereAre(1), std::vector<std::string>{"Inhibit tftpattern"});
    EndWithEscape();
    EXPECT_EQ(CallsOnceThereAre(2),
              (std::vector<std::string>{"Inhibit tftpattern", "UnInhibit 42"}));
}

// A service slow to answer delays no frame: the pattern is up while the
// request waits for its answer, and the cookie that comes later is still
// handed back at the end.
TEST_F(SessionBusTest, AScreenSaverSlowToAnswerDelaysNothingAndIsStillReleased) {
    holdInhibitAnswer = true;
    server = StartXvfb(Width, Height);
    StartProgramOver(0, 0, Width, Height, {"DBUS_SESSION_BUS_ADDRESS=" + address});
    EXPECT_EQ(CallsOnceThereAre(1), std::vector<std::string>{"Inhibit tftpattern"});
    releaseInhibitAnswer = true;
    Sleep(0.2);
    TapKey(X(), "AE01");
    EXPECT_TRUE(Shows({Picture::Solid, XRed, 0}));
    EndWithEscape();
    EXPECT_EQ(CallsOnceThereAre(2),
              (std::vector<std::string>{"Inhibit tftpattern", "UnInhibit 42"}));
}

// One that never answers: the pattern all the same, and Escape still ends
// the program at once, the request going with its bus connection.
TEST_F(SessionBusTest, AScreenSaverThatNeverAnswersChangesNothing) {
    holdInhibitAnswer = true;
    server = StartXvfb(Width, Height);
    StartProgramOver(0, 0, Width, Height, {"DBUS_SESSION_BUS_ADDRESS=" + address});
    EXPECT_EQ(CallsOnceThereAre(1), std::vector<std::string>{"Inhibit tftpattern"});
    EndWithEscape();
    EXPECT_EQ(Calls(), std::vector<std::string>{"Inhibit tftpattern"});
    EXPECT_EQ(ProgramErrors(program), "");
}

}  // namespace
