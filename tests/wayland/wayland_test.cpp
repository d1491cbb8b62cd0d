// The real program on headless Wayland compositors of the test's own, one
// of each kind people run: exact pixels from the first frame at every
// desktop scale, the pointer hidden, the keys, leaving, a close request,
// idling, frame pacing and a compositor that goes away.
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "compositor.h"
#include "desktops.h"
#include "protocol_log.h"

namespace {

constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};

class WaylandTest : public ::testing::Test {
protected:
    TestCompositor compositor;
    RunningProgram program;

    // A timed start is left alone for a moment: reading a compositor's
    // pixels back keeps it, and the two cores, busy.
    void StartOn(Desktop desktop, CompositorOptions options,
                 std::vector<std::string> environment = {}, bool timed = false) {
        compositor = StartCompositor(desktop, options);
        for (const std::string& entry : CompositorEnvironment(compositor)) {
            environment.push_back(entry);
        }
        program = StartProgram("", environment);
        if (timed) {
            Sleep(0.5);
        }
        // The pointer rests where the compositor put it: the program must
        // hide it without the user moving it.
        ASSERT_TRUE(Shows(StartPattern, 20)) << ProgramErrors(program);
    }

    ::testing::AssertionResult Shows(Picture picture, double seconds = 10, int output = 0) {
        std::string difference;
        if (WaitForOutput(compositor, picture, seconds, &difference, output)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << difference;
    }

    ::testing::AssertionResult ShowsWhileHeld(const char* modifier, const char* digit,
                                              Picture picture) {
        if (modifier != nullptr) {
            PressKey(compositor, modifier);
            Sleep(0.1);
        }
        PressKey(compositor, digit);
        ::testing::AssertionResult shown = Shows(picture);
        ReleaseKey(compositor, digit);
        if (modifier != nullptr) {
            ReleaseKey(compositor, modifier);
        }
        return shown << " after " << (modifier ? modifier : "") << " " << digit;
    }

    void EndWithEscape() {
        TapKey(compositor, "ESC");
        EXPECT_EQ(WaitForExit(program, 10), 0) << ProgramErrors(program);
    }

    void TearDown() override {
        StopProgram(program);
        StopCompositor(compositor);
    }
};

std::string ScaleName(double scale) {
    return "Scale" + std::to_string(static_cast<int>(scale * 100 + 0.5));
}

// Each desktop at every scale it offers; mutter at whole scales in its
// default layout and in the scaled one too.
struct DesktopScale {
    Desktop desktop;
    double scale;
    bool scaledFramebuffers = false;
};

CompositorOptions OptionsOf(const DesktopScale& param) {
    CompositorOptions options;
    options.scale = param.scale;
    options.scaledFramebuffers = param.scaledFramebuffers;
    return options;
}

std::string NameOf(const DesktopScale& param) {
    return DesktopName(param.desktop) + ScaleName(param.scale) +
           (param.scaledFramebuffers ? "ScaledFramebuffers" : "");
}

class StartTest : public WaylandTest, public ::testing::WithParamInterface<DesktopScale> {
protected:
    void SetUp() override {
        const std::string why = WhyUnavailable(GetParam().desktop, {GetParam().scale});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

// The output's mode is 1920x1080; the desktop shows it at a scale. The first
// full-size frame answers the first configure at once: without a round trip
// and before the compositor says which output the window is on (which it
// says only once it has a buffer). No smaller buffer is ever shown (a
// compositor may take one for the window's size), and the pointer resting
// over the window is hidden without a move. The times are recorded, and
// bounded only ten times above what a sanitizer build on a busy machine
// takes: make bench measures them.
TEST_P(StartTest, StartPatternIsExactAtOnceWithThePointerHidden) {
    const DesktopScale param = GetParam();
    StartOn(param.desktop, OptionsOf(param), {"WAYLAND_DEBUG=client"}, true);
    EXPECT_TRUE(Shows(StartPattern, 0));
    EndWithEscape();

    const ProtocolLog log = ReadProtocolLog(ProgramErrors(program));
    EXPECT_EQ(log.smallBuffersCommitted, 0);
    ASSERT_GE(log.firstConfigure, 0) << "no configure in the log";
    ASSERT_GE(log.firstFullFrame, 0) << "no full-size frame in the log";
    EXPECT_EQ(log.roundTripsBeforeFirstFrame, 0);
    // cage 0.1 never says which output a surface is on: nothing to wait for.
    const bool tellsTheOutput =
        param.desktop != Desktop::Cage || WhyUnavailable(Desktop::Cage, {2}).empty();
    if (tellsTheOutput) {
        ASSERT_GE(log.firstSurfaceEnter, 0) << "the window never entered an output";
        EXPECT_LT(log.firstFullFrame, log.firstSurfaceEnter)
            << "the first full frame waited for the compositor to name the output";
    }
    const double afterConfigure = log.firstFullFrame - log.firstConfigure;
    const double afterStart = log.firstFullFrame - log.firstRequest;
    EXPECT_LE(afterConfigure, 1000) << "ms from the first configure to the first full frame";
    EXPECT_LE(afterStart, 2000) << "ms from the first request to the first full frame";
    RecordProperty("first_frame_ms_after_configure", std::to_string(afterConfigure));
    RecordProperty("first_frame_ms_after_start", std::to_string(afterStart));
    // KWin's virtual backend draws its pointer over every surface, and how
    // a nested compositor's pointer shows depends on the sway it runs in:
    // there the program's own answer to the pointer shows it is hidden.
    if (param.desktop == Desktop::KWin || param.desktop == Desktop::Labwc ||
        param.desktop == Desktop::Cage || param.desktop == Desktop::Phoc) {
        EXPECT_GE(log.pointerEnters, 1);
        EXPECT_EQ(log.pointerEntersUnhidden, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, StartTest,
    ::testing::Values(DesktopScale{Desktop::Sway, 1}, DesktopScale{Desktop::Sway, 2},
                      DesktopScale{Desktop::Sway, 1.5}, DesktopScale{Desktop::Sway, 1.25},
                      DesktopScale{Desktop::Weston, 1}, DesktopScale{Desktop::Weston, 2},
                      DesktopScale{Desktop::KWin, 1}, DesktopScale{Desktop::KWin, 2},
                      DesktopScale{Desktop::KWin, 1.5}, DesktopScale{Desktop::KWin, 1.25},
                      DesktopScale{Desktop::Mutter, 1}, DesktopScale{Desktop::Mutter, 2},
                      DesktopScale{Desktop::Mutter, 1, true},
                      DesktopScale{Desktop::Mutter, 2, true}, DesktopScale{Desktop::Mutter, 1.5},
                      DesktopScale{Desktop::Mutter, 1.25}, DesktopScale{Desktop::Labwc, 1},
                      DesktopScale{Desktop::Labwc, 2}, DesktopScale{Desktop::Labwc, 1.5},
                      DesktopScale{Desktop::Cage, 1}, DesktopScale{Desktop::Cage, 2},
                      DesktopScale{Desktop::Cage, 1.5}, DesktopScale{Desktop::Phoc, 1},
                      DesktopScale{Desktop::Phoc, 2}, DesktopScale{Desktop::Phoc, 1.5}),
    [](const auto& info) { return NameOf(info.param); });

class DesktopTest : public WaylandTest, public ::testing::WithParamInterface<Desktop> {};

TEST_P(DesktopTest, ACompositorThatGoesAwayEndsItWithOneLine) {
    StartOn(GetParam(), {1});
    kill(compositor.pid, SIGKILL);
    EXPECT_EQ(WaitForExit(program, 5), 1);
    const std::string errors = ProgramErrors(program);
    EXPECT_NE(errors.find("tftpattern: lost the connection to the Wayland compositor"),
              std::string::npos)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest,
                         ::testing::Values(Desktop::Sway, Desktop::Weston, Desktop::KWin,
                                           Desktop::Mutter),
                         [](const auto& info) { return DesktopName(info.param); });

// What a user does every day, on the desktops most people run, on sway and
// on the kiosk, Raspberry Pi and phone compositors, each at a fractional
// scale where it can set one (cage 0.1 cannot); GNOME also at 200 % in its
// default layout, where a full-screen window has half the mode's size.
class EverydayTest : public WaylandTest, public ::testing::WithParamInterface<DesktopScale> {
protected:
    void SetUp() override {
        const std::string why = WhyUnavailable(GetParam().desktop);
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    void Start(std::vector<std::string> environment = {}) {
        DesktopScale param = GetParam();
        if (param.scale == 0) {
            param.scale = WhyUnavailable(param.desktop, {1.5}).empty() ? 1.5 : 1;
        }
        StartOn(param.desktop, OptionsOf(param), environment);
    }
};

TEST_P(EverydayTest, EveryKeyCommandIsExact) {
    Start();
    for (const KeyCommand& command : EveryKeyCommand) {
        EXPECT_TRUE(ShowsWhileHeld(command.modifier, command.digit, command.picture));
    }
}

TEST_P(EverydayTest, LeftClickEndsWithZeroAndRightClickDoesNot) {
    Start();
    Click(compositor, BTN_RIGHT);
    EXPECT_TRUE(StillRunning(program, 1));
    Click(compositor, BTN_LEFT);
    EXPECT_EQ(WaitForExit(program, 10), 0);
}

// The program's protocol log shows the request arrived.
TEST_P(EverydayTest, ACloseRequestIsIgnored) {
    Start({"WAYLAND_DEBUG=client"});
    if (!RequestClose(compositor)) {
        GTEST_SKIP() << "this compositor gives a test no way to ask a window to close";
    }
    EXPECT_TRUE(StillRunning(program, 1));
    EXPECT_TRUE(Shows(StartPattern, 0));
    EndWithEscape();
    EXPECT_TRUE(
        std::regex_search(ProgramErrors(program), std::regex("xdg_toplevel[@#][0-9]+\\.close\\(")))
        << "no close request reached the program";
}

TEST_P(EverydayTest, IdleCostsNoCpuAndATapStillDraws) {
    Start();
    Sleep(0.5);
    const double spent = CpuSecondsOver({program.pid}, 3);
    // A loop that never sleeps spends the whole 3 s; this bound only catches that.
    EXPECT_LT(spent, 0.3) << "seconds of CPU in 3 s of idling";
    TapKey(compositor, "AE02");
    EXPECT_TRUE(Shows({Picture::Solid, XGreen, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, EverydayTest,
    ::testing::Values(DesktopScale{Desktop::Sway, 0}, DesktopScale{Desktop::KWin, 0},
                      DesktopScale{Desktop::Mutter, 0}, DesktopScale{Desktop::Mutter, 2},
                      DesktopScale{Desktop::Labwc, 0}, DesktopScale{Desktop::Cage, 0},
                      DesktopScale{Desktop::Phoc, 0}),
    [](const auto& info) {
        return info.param.scale == 0 ? DesktopName(info.param.desktop) : NameOf(info.param);
    });

// Two outputs at different scales, the pointer resting on the first: on the
// desktops that say which output is primary, the pattern covers that one,
// exactly, and leaves the other alone.
class PrimaryTest : public WaylandTest, public ::testing::WithParamInterface<Desktop> {};

TEST_P(PrimaryTest, ThePatternCoversTheDesktopsPrimaryOutput) {
    compositor = StartCompositor(GetParam(), {1, 1.5});
    std::vector<std::string> environment = CompositorEnvironment(compositor);
    for (const int primary : {1, 0}) {
        ASSERT_TRUE(SetPrimaryOutput(compositor, primary));
        program = StartProgram("", environment);
        EXPECT_TRUE(Shows(StartPattern, 20, primary))
            << "output " << primary << " made primary; " << ProgramErrors(program);
        EXPECT_FALSE(OutputShows(compositor, StartPattern, nullptr, 1 - primary));
        EndWithEscape();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, PrimaryTest, ::testing::Values(Desktop::KWin, Desktop::Mutter),
                         [](const auto& info) { return DesktopName(info.param); });

// Without the session bus the program cannot read GNOME's primary: mutter
// chooses, the output under the pointer, and the window's size tells the
// program which output that is, so the pattern is exact there at once.
TEST_F(WaylandTest, OnGnomeWithoutItsBusTheCompositorsChoiceIsExact) {
    compositor = StartCompositor(Desktop::Mutter, {1.25, 1.5});
    ASSERT_TRUE(SetPrimaryOutput(compositor, 1));
    std::vector<std::string> environment = {"WAYLAND_DEBUG=client"};
    for (const std::string& entry : CompositorEnvironment(compositor)) {
        if (!entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            environment.push_back(entry);
        }
    }
    program = StartProgram("", environment);
    EXPECT_TRUE(Shows(StartPattern, 20, 0)) << ProgramErrors(program);
    EXPECT_FALSE(OutputShows(compositor, StartPattern, nullptr, 1));
    EndWithEscape();
    EXPECT_EQ(ReadProtocolLog(ProgramErrors(program)).smallBuffersCommitted, 0);
}

// sway has no primary output: the pattern goes where sway puts every
// full-screen window, the focused output, whichever sway focused at start
// (sway 1.7 the first, 1.10 the last) or the user focused since.
TEST_F(WaylandTest, WithoutAPrimaryTheFocusedOutputIsCovered) {
    compositor = StartCompositor(Desktop::Sway, {1, 1.5});
    const int atStart = SwayFocusedOutput(compositor);
    ASSERT_GE(atStart, 0);
    for (const int output : {atStart, 1 - atStart}) {
        ASSERT_EQ(Swaymsg(compositor, "focus output HEADLESS-" + std::to_string(output + 1)), 0);
        ASSERT_EQ(SwayFocusedOutput(compositor), output);
        program = StartProgram("", CompositorEnvironment(compositor));
        EXPECT_TRUE(Shows(StartPattern, 20, output)) << ProgramErrors(program);
        EXPECT_FALSE(OutputShows(compositor, StartPattern, nullptr, 1 - output));
        // sway gives the keyboard to the focused output only: a signal ends it.
        kill(program.pid, SIGTERM);
        EXPECT_EQ(WaitForExit(program, 5), 128 + SIGTERM);
    }
}

// GNOME's display configuration, read from the session bus, names the
// primary output (an answer that comes once the window is up moves it
// there, and sway then focuses that output); where that name is none of the
// compositor's outputs (a monitor just unplugged), the compositor chooses,
// the output it focuses, and nothing is said.
TEST_F(WaylandTest, GnomesPrimaryIsTakenAndAMissingOneLeavesTheChoiceToTheCompositor) {
    compositor = StartCompositor(Desktop::Sway, {1, 1.5});
    constexpr int Focused = -1;
    for (auto [primary, output] : {std::pair{"HEADLESS-2", 1}, {"GONE-1", Focused}}) {
        if (output == Focused) {
            output = SwayFocusedOutput(compositor);
            ASSERT_GE(output, 0);
        }
        pid_t busPid = -1, standInPid = -1;
        const std::string bus = StartAndReadLine(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile"}, "--print-address=", &busPid);
        StartAndReadLine({"/usr/bin/python3", DISPLAY_CONFIG_STAND_IN, bus, primary},
                         "--ready-fd=", &standInPid);
        std::vector<std::string> environment = CompositorEnvironment(compositor);
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        program = StartProgram("", environment);
        EXPECT_TRUE(Shows(StartPattern, 20, output)) << primary << ": " << ProgramErrors(program);
        EXPECT_FALSE(OutputShows(compositor, StartPattern, nullptr, 1 - output)) << primary;
        // sway gives the keyboard to the focused output only: a signal ends it.
        kill(program.pid, SIGTERM);
        EXPECT_EQ(WaitForExit(program, 5), 128 + SIGTERM);
        EXPECT_EQ(ProgramErrors(program), "") << primary;
        kill(standInPid, SIGTERM);
        kill(busPid, SIGTERM);
        waitpid(standInPid, nullptr, 0);
        waitpid(busPid, nullptr, 0);
    }
}

// WAYLAND_DISPLAY names the compositor. Unset, the default socket in
// XDG_RUNTIME_DIR is used when there is no X display; with one, X11 is, so
// unsetting WAYLAND_DISPLAY runs the program through XWayland on a desktop.
TEST_F(WaylandTest, ChoosesWaylandOrX11AsTheEnvironmentSays) {
    compositor = StartCompositor(Desktop::Sway);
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
        EXPECT_EQ(static_cast<bool>(Shows(StartPattern, wait)), c.onWayland)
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

// libwayland's own log of the program's requests and events: between two
// commits of the surface there is exactly one frame callback, so no frame
// waits for a repaint another already has and none is dropped.
TEST_F(WaylandTest, AlternationCommitsOneFrameForEachFrameCallback) {
    StartOn(Desktop::Sway, {1}, {"WAYLAND_DEBUG=client"});
    PressKey(compositor, "LFSH");
    PressKey(compositor, "LCTL");
    Sleep(0.1);
    PressKey(compositor, "AE04");
    Sleep(2);
    ReleaseKey(compositor, "AE04");
    ReleaseKey(compositor, "LCTL");
    ReleaseKey(compositor, "LFSH");
    TapKey(compositor, "ESC");
    ASSERT_EQ(WaitForExit(program, 10), 0);

    const ProtocolLog log = ReadProtocolLog(ProgramErrors(program));
    EXPECT_GE(log.framedCommits, 10) << "frames committed in 2 s of alternation";
    EXPECT_LE(log.callbackToCommit, 8) << "ms from a frame callback to the next frame";
    RecordProperty("ms_from_callback_to_commit", std::to_string(log.callbackToCommit));
    RecordProperty("frames_committed_in_2s", log.framedCommits);
    EXPECT_EQ(log.framesWithoutCallback, 0);
}

// sway passes on a virtual keyboard's events without a round trip between
// them together: every event of a chord reaches the program in one read.
TEST_F(WaylandTest, AChordInOneBurstGivesTheChordsPicture) {
    StartOn(Desktop::Sway, {1});
    SendBurst(compositor, Chord({"LFSH"}, "AE03"));
    EXPECT_TRUE(Shows({Picture::Checkerboard, XBlue, 0}));
    SendBurst(compositor, Chord({"LCTL"}, "AE01"));
    EXPECT_TRUE(Shows({Picture::Checkerboard, XRed, 1}));
}

// Hundreds of taps in one burst: the last command's picture shows, and
// Escape at the end of such a storm ends the program at once (it used to
// take one refresh a tap). Time is asked of the program only here, with
// room to spare.
class StormTest : public WaylandTest, public ::testing::WithParamInterface<Desktop> {};

TEST_P(StormTest, AStormShowsItsLastPictureAndEscapeAfterItEndsAtOnce) {
    StartOn(GetParam(), {1.5});
    SendBurst(compositor, TapStorm(400));
    EXPECT_TRUE(Shows(StormPicture, 20));
    Sleep(0.5);
    EXPECT_TRUE(Shows(StormPicture, 0)) << "the storm's picture did not stay";

    SendBurst(compositor, TapStormThenEscape(400));
    const TimedExit exit = WaitForExitTimed(program, 20);
    EXPECT_EQ(exit.status, 0) << ProgramErrors(program);
    EXPECT_LT(exit.seconds, 4.0) << "seconds from the storm to the end (one refresh a tap: 7 s)";
}

INSTANTIATE_TEST_SUITE_P(Desktops, StormTest, ::testing::Values(Desktop::Sway, Desktop::KWin),
                         [](const auto& info) { return DesktopName(info.param); });

// Any output by its name: both listed with their modes, places and scales
// (the desktop's primary marked as the default where there is one); the one
// that is not the default covered when named, at its scale, and the other
// left alone; an unknown name refused with the names there are.
class MonitorByNameTest : public WaylandTest, public ::testing::WithParamInterface<Desktop> {
protected:
    void SetUp() override {
        const std::string why = WhyUnavailable(GetParam(), {1, 1.5});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

TEST_P(MonitorByNameTest, ListsTheOutputsAndCoversTheOneNamed) {
    const Desktop desktop = GetParam();
    compositor = StartCompositor(desktop, {1, 1.5});
    const std::vector<std::string> environment = CompositorEnvironment(compositor);
    const FinishedRun list = RunWithArguments({"--list-monitors"}, 10, "", environment);
    EXPECT_EQ(list.status, 0) << list.errors;
    EXPECT_EQ(list.errors, "");
    // The wlroots compositors have no primary output.
    const bool hasPrimary = desktop == Desktop::KWin || desktop == Desktop::Mutter;
    // In the order the compositor announces its outputs (sway 1.10: the
    // second first).
    std::string first = OutputNameOf(compositor, 0);
    first += " 1920x1080 \\S+ \\+0\\+0 1";
    first += hasPrimary ? " default\n" : "\n";
    std::string second = OutputNameOf(compositor, 1);
    second += " 1920x1080 \\S+ \\+1920\\+0 1\\.5\n";
    EXPECT_TRUE(std::regex_match(list.output, std::regex(first + second)) ||
                std::regex_match(list.output, std::regex(second + first)))
        << list.output;

    // sway puts a full-screen window on its focused output: the other one.
    const int named = desktop == Desktop::Sway ? 1 - SwayFocusedOutput(compositor) : 1;
    program = StartProgram("", environment, {"--monitor", OutputNameOf(compositor, named)});
    EXPECT_TRUE(Shows(StartPattern, 20, named)) << ProgramErrors(program);
    EXPECT_FALSE(OutputShows(compositor, StartPattern, nullptr, 1 - named));
    kill(program.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(program, 5), 128 + SIGTERM);
    EXPECT_EQ(ProgramErrors(program), "");

    const FinishedRun unknown = RunWithArguments({"--monitor=DP-9"}, 10, "", environment);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.output, "");
    EXPECT_EQ(std::count(unknown.errors.begin(), unknown.errors.end(), '\n'), 1) << unknown.errors;
    for (const std::string& says :
         {std::string("'DP-9'"), OutputNameOf(compositor, 0), OutputNameOf(compositor, 1)}) {
        EXPECT_NE(unknown.errors.find(says), std::string::npos) << unknown.errors;
    }
    EXPECT_FALSE(OutputShows(compositor, StartPattern, nullptr, 0));
    EXPECT_FALSE(OutputShows(compositor, StartPattern, nullptr, 1));
}

INSTANTIATE_TEST_SUITE_P(Desktops, MonitorByNameTest,
                         ::testing::Values(Desktop::Sway, Desktop::KWin, Desktop::Mutter,
                                           Desktop::Labwc, Desktop::Phoc),
                         [](const auto& info) { return DesktopName(info.param); });

// cage shows its one application over all its outputs: two side by side
// make one window across both, of the two outputs' size together. With the
// same scale on both, the frames fill the window and the pattern is exact on
// each output (the second's checkerboard goes on from the first's, and as
// 1920 is even it starts there in the same phase), and one line on stderr
// says so. With different scales (cage 0.2 sets them) it can be exact on one
// only, the one the line names.
class CageAcrossMonitorsTest : public WaylandTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override {
        const std::string why = WhyUnavailable(Desktop::Cage, {1, GetParam()});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    // Waits for a line of the program's stderr to match (cage 0.1 has the
    // program say first that it has no viewporter); returns what it said.
    std::smatch WaitForLine(const std::regex& line) {
        std::smatch match;
        for (int wait = 0; wait < 200; ++wait) {
            errors = ProgramErrors(program);
            if (std::regex_search(errors, match, line)) {
                break;
            }
            Sleep(0.1);
        }
        return match;
    }

    // cage's nested outputs drive no panel: nothing is said of their gamma
    // ramps, whether the cage is one that is asked for them (0.2) or not.
    void ExpectNoGammaLine() {
        EXPECT_EQ(ProgramErrors(program).find("gamma ramps"), std::string::npos)
            << ProgramErrors(program);
    }

    std::string errors;
};

TEST_P(CageAcrossMonitorsTest, TheWindowAcrossBothIsExactWhereTheLineSays) {
    const double secondScale = GetParam();
    compositor = StartCompositor(Desktop::Cage, {1, secondScale});
    program = StartProgram("", CompositorEnvironment(compositor));
    const std::string names =
        "\\((" + OutputNameOf(compositor, 0) + "), (" + OutputNameOf(compositor, 1) + ")\\)";
    const std::string start = "(?:^|\n)tftpattern: the Wayland compositor gives the window ";
    if (secondScale == 1) {
        EXPECT_TRUE(Shows(StartPattern, 20, 0)) << ProgramErrors(program);
        EXPECT_TRUE(Shows(StartPattern, 10, 1)) << ProgramErrors(program);
        const std::regex line(start + "3840x1080 pixels across 2 monitors " + names +
                              "; the pattern is exact on each\n");
        EXPECT_FALSE(WaitForLine(line).empty()) << errors;
        ExpectNoGammaLine();
        Click(compositor, BTN_LEFT);
        EXPECT_EQ(WaitForExit(program, 10), 0) << ProgramErrors(program);
        return;
    }
    const std::regex line(start + "\\d+x\\d+ pixels across 2 monitors " + names +
                          " of different scales; the pattern is exact only on (\\S+)\n");
    const std::smatch said = WaitForLine(line);
    ASSERT_FALSE(said.empty()) << errors;
    const int exact = said[3].str() == OutputNameOf(compositor, 1) ? 1 : 0;
    // Where that output's top-left pixel falls in the window's checkerboard
    // is the program's choice: either phase is exact.
    const Picture otherPhase = {Picture::Checkerboard, XWhite, 1};
    EXPECT_TRUE(Shows(StartPattern, 10, exact) || Shows(otherPhase, 0, exact)) << said[3];
    ExpectNoGammaLine();
    EndWithEscape();
}

INSTANTIATE_TEST_SUITE_P(Cage, CageAcrossMonitorsTest, ::testing::Values(1.0, 1.5),
                         [](const auto& info) { return "SecondAt" + ScaleName(info.param); });

// weston, with one output here: listed as the default, and covered when
// named.
TEST_F(WaylandTest, WestonsOutputIsListedAndCoveredByName) {
    compositor = StartCompositor(Desktop::Weston, {2});
    const std::vector<std::string> environment = CompositorEnvironment(compositor);
    const FinishedRun list = RunWithArguments({"--list-monitors"}, 10, "", environment);
    EXPECT_EQ(list.status, 0) << list.errors;
    std::smatch line;
    ASSERT_TRUE(std::regex_match(list.output, line,
                                 std::regex("(\\S+) 1920x1080 \\S+ \\+0\\+0 2 default\n")))
        << list.output;
    program = StartProgram("", environment, {"--monitor", line[1].str()});
    EXPECT_TRUE(Shows(StartPattern, 20)) << ProgramErrors(program);
    EndWithEscape();
}

TEST_F(WaylandTest, ASignalEndsItTheWayTheSignalAsks) {
    StartOn(Desktop::Sway, {1});
    kill(program.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(program, 1.5), 128 + SIGTERM);
    EXPECT_EQ(ProgramErrors(program), "");
}

}  // namespace
