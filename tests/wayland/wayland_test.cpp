// The real program on a headless Wayland compositor of the test's own:
// exact pixels at every desktop scale, the keys, leaving, a close request,
// idling, frame pacing and a compositor that goes away.
#include <linux/input-event-codes.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "compositor.h"

namespace {

constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};

class WaylandTest : public ::testing::Test {
protected:
    TestCompositor compositor;
    VirtualInput* input = nullptr;
    RunningProgram program;

    // The virtual devices come first, so the seat has a keyboard and a
    // pointer when the program starts.
    void StartAtScale(double scale, std::vector<std::string> environment = {}) {
        compositor = StartCompositor(scale);
        input = ConnectVirtualInput(compositor);
        Sleep(0.5);
        for (const std::string& entry : CompositorEnvironment(compositor)) {
            environment.push_back(entry);
        }
        program = StartProgram("", environment);
        ASSERT_TRUE(ShowsStartPattern(20)) << ProgramErrors(program);
    }

    // The compositor tells a surface the pointer is over it only once the
    // pointer moves; until then it draws the pointer over the pattern.
    ::testing::AssertionResult ShowsStartPattern(double seconds) {
        for (double waited = 0; waited < seconds; waited += 0.1) {
            if (OutputShows(compositor, StartPattern, nullptr)) {
                return ::testing::AssertionSuccess();
            }
            MovePointer(input);
            Sleep(0.1);
        }
        return Shows(StartPattern, 0);
    }

    ::testing::AssertionResult Shows(Picture picture, double seconds = 10) {
        std::string difference;
        if (WaitForOutput(compositor, picture, seconds, &difference)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << difference;
    }

    ::testing::AssertionResult ShowsWhileHeld(const char* modifier, const char* digit,
                                              Picture picture) {
        if (modifier != nullptr) {
            PressKey(input, modifier);
            Sleep(0.1);
        }
        PressKey(input, digit);
        ::testing::AssertionResult shown = Shows(picture);
        ReleaseKey(input, digit);
        if (modifier != nullptr) {
            ReleaseKey(input, modifier);
        }
        return shown << " after " << (modifier ? modifier : "") << " " << digit;
    }

    void TearDown() override {
        StopProgram(program);
        DisconnectVirtualInput(input);
        StopCompositor(compositor);
    }
};

class ScaleTest : public WaylandTest, public ::testing::WithParamInterface<double> {};

// The output's mode is 1920x1080; the desktop shows it at a scale.
TEST_P(ScaleTest, StartPatternIsExactOnEveryPhysicalPixel) {
    StartAtScale(GetParam());
    EXPECT_TRUE(Shows(StartPattern, 0));
    TapKey(input, "ESC");
    EXPECT_EQ(WaitForExit(program, 10), 0);
    EXPECT_EQ(ProgramErrors(program), "");
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaleTest, ::testing::Values(1.0, 2.0, 1.5, 1.25),
                         [](const auto& info) {
                             return "Scale" + std::to_string(static_cast<int>(info.param * 100));
                         });

// WAYLAND_DISPLAY names the compositor. Unset, the default socket in
// XDG_RUNTIME_DIR is used when there is no X display; with one, X11 is, so
// unsetting WAYLAND_DISPLAY runs the program through XWayland on a desktop.
TEST_F(WaylandTest, ChoosesWaylandOrX11AsTheEnvironmentSays) {
    compositor = StartCompositor(1);
    input = ConnectVirtualInput(compositor);
    const std::string defaultSocket = compositor.runtimeDir + "/wayland-0";
    ASSERT_EQ(symlink(compositor.socket.c_str(), defaultSocket.c_str()), 0);
    TestServer x = StartXvfb(320, 240);
    const std::string runtimeDir = "XDG_RUNTIME_DIR=" + compositor.runtimeDir;
    const struct {
        std::string display;
        std::vector<std::string> environment;
        bool onWayland;
    } cases[] = {
        {x.display, {"WAYLAND_DISPLAY=" + compositor.socket, runtimeDir}, true},
        {"", {"WAYLAND_DISPLAY=", runtimeDir}, true},
        {x.display, {"WAYLAND_DISPLAY=", runtimeDir}, false},
    };
    for (const auto& c : cases) {
        program = StartProgram(c.display, c.environment);
        const double wait = c.onWayland ? 10 : 1;
        EXPECT_EQ(static_cast<bool>(ShowsStartPattern(wait)), c.onWayland)
            << ProgramErrors(program);
        EXPECT_EQ(WaitForPicture(x.connection, 0, 0, 320, 240, StartPattern, 11 - wait),
                  !c.onWayland)
            << ProgramErrors(program);
        StopProgram(program);
        // The pattern leaves the output with the program's window.
        for (int wait = 0; wait < 50 && OutputShows(compositor, StartPattern, nullptr); ++wait) {
            Sleep(0.1);
        }
    }
    StopServer(x);
}

TEST_F(WaylandTest, EveryKeyCommandIsExactAtAFractionalScale) {
    StartAtScale(1.5);
    for (const KeyCommand& command : EveryKeyCommand) {
        EXPECT_TRUE(ShowsWhileHeld(command.modifier, command.digit, command.picture));
    }
}

TEST_F(WaylandTest, EscapeEndsWithZero) {
    StartAtScale(1);
    TapKey(input, "ESC");
    EXPECT_EQ(WaitForExit(program, 10), 0);
}

TEST_F(WaylandTest, LeftClickEndsWithZeroAndRightClickDoesNot) {
    StartAtScale(1);
    Click(input, BTN_RIGHT);
    EXPECT_TRUE(StillRunning(program, 1));
    Click(input, BTN_LEFT);
    EXPECT_EQ(WaitForExit(program, 10), 0);
}

TEST_F(WaylandTest, ACloseRequestIsIgnored) {
    StartAtScale(1);
    ASSERT_EQ(Swaymsg(compositor, "kill"), 0);
    EXPECT_TRUE(StillRunning(program, 1));
    EXPECT_TRUE(Shows(StartPattern, 0));
    TapKey(input, "ESC");
    EXPECT_EQ(WaitForExit(program, 10), 0);
}

TEST_F(WaylandTest, IdleCostsNoCpuAndATapStillDraws) {
    StartAtScale(1.5);
    Sleep(0.5);
    const double spent = CpuSecondsOver({program.pid, compositor.pid}, 3);
    // A loop that never sleeps spends the whole 3 s; this bound only catches that.
    EXPECT_LT(spent, 0.3) << "seconds of CPU in 3 s of idling";
    TapKey(input, "AE02");
    EXPECT_TRUE(Shows({Picture::Solid, XGreen, 0}));
}

// libwayland's own log of the program's requests and events: between two
// commits of the surface there is exactly one frame callback, so no frame
// waits for a repaint another already has and none is dropped.
TEST_F(WaylandTest, AlternationCommitsOneFrameForEachFrameCallback) {
    StartAtScale(1, {"WAYLAND_DEBUG=client"});
    PressKey(input, "LFSH");
    PressKey(input, "LCTL");
    Sleep(0.1);
    PressKey(input, "AE04");
    Sleep(2);
    ReleaseKey(input, "AE04");
    ReleaseKey(input, "LCTL");
    ReleaseKey(input, "LFSH");
    TapKey(input, "ESC");
    ASSERT_EQ(WaitForExit(program, 10), 0);

    std::istringstream log(ProgramErrors(program));
    std::string line;
    int commits = 0;
    int callbacksSinceCommit = 0;
    int framesWithoutCallback = 0;
    bool framed = false;  // the previous commit asked for a callback
    while (std::getline(log, line)) {
        if (line.find("-> wl_surface@") != std::string::npos &&
            line.find(".frame(") != std::string::npos) {
            framed = true;
        } else if (line.find("-> wl_surface@") != std::string::npos &&
                   line.find(".commit()") != std::string::npos && framed) {
            // Every committed frame after the first follows its predecessor's callback.
            framesWithoutCallback += commits > 0 && callbacksSinceCommit != 1;
            ++commits;
            callbacksSinceCommit = 0;
            framed = false;
        } else if (line.find("wl_callback@") != std::string::npos &&
                   line.find(".done(") != std::string::npos) {
            ++callbacksSinceCommit;
        }
    }
    EXPECT_GE(commits, 60) << "frames committed in 2 s of alternation";
    RecordProperty("frames_committed_in_2s", commits);
    EXPECT_EQ(framesWithoutCallback, 0);
}

TEST_F(WaylandTest, ASignalEndsItTheWayTheSignalAsks) {
    StartAtScale(1);
    kill(program.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(program, 1.5), 128 + SIGTERM);
    EXPECT_EQ(ProgramErrors(program), "");
}

TEST_F(WaylandTest, ACompositorThatGoesAwayEndsItWithOneLine) {
    StartAtScale(1);
    kill(compositor.pid, SIGKILL);
    EXPECT_EQ(WaitForExit(program, 5), 1);
    const std::string errors = ProgramErrors(program);
    EXPECT_NE(errors.find("tftpattern: lost the connection to the Wayland compositor"),
              std::string::npos)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
