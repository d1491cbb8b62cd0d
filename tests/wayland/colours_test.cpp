// The real program keeps the desktop's colour changes off the panel while
// its pattern is up, where that can be done safely: KWin's night light is
// held off through the program's own session-bus connection, and let go at
// the program's end, however it ends. wlroots compositors' gamma ramps are
// asked for only from wlroots 0.17 on (earlier ones take them from the
// night-light tool that holds them); their headless and nested outputs
// have none, and nothing is said of them.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "compositor.h"
#include "desktops.h"

namespace {

constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};
// Far above the second or so KWin takes to see a bus connection go.
constexpr double StateWithin = 20;

// A property of KWin's night light as dbus-send prints it: Plasma 6's
// interface, else Plasma 5's; nothing when neither answers.
std::optional<std::string> NightLightProperty(const TestCompositor& kwin, const char* property) {
    const std::pair<const char*, const char*> interfaces[] = {
        {"/org/kde/KWin/NightLight", "org.kde.KWin.NightLight"},
        {"/ColorCorrect", "org.kde.kwin.ColorCorrect"}};
    for (const auto& [path, interface] : interfaces) {
        const std::string command = "dbus-send --bus='" + kwin.busAddress +
                                    "' --print-reply --dest=org.kde.KWin " + path +
                                    " org.freedesktop.DBus.Properties.Get string:" + interface +
                                    " string:" + property + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        std::string reply;
        char chunk[256];
        while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
            reply += chunk;
        }
        if (pipe != nullptr && pclose(pipe) == 0) {
            return reply;
        }
    }
    return std::nullopt;
}

std::optional<bool> NightLightInhibited(const TestCompositor& kwin) {
    const std::optional<std::string> reply = NightLightProperty(kwin, "inhibited");
    if (!reply) {
        return std::nullopt;
    }
    return reply->find("boolean true") != std::string::npos;
}

// The colour temperature KWin's night light gives the outputs now.
int NightLightTemperature(const TestCompositor& kwin) {
    const std::string reply = NightLightProperty(kwin, "currentTemperature").value_or("");
    const std::size_t number = reply.find("uint32 ");
    return number == std::string::npos ? -1 : std::atoi(reply.c_str() + number + 7);
}

// KWin fades the temperature over a few seconds: the state is waited for,
// not the fade timed.
template <typename Value, typename Query>
bool WaitFor(const TestCompositor& kwin, Query query, Value wanted) {
    for (int wait = 0; wait < StateWithin * 10; ++wait) {
        if (query(kwin) == wanted) {
            return true;
        }
        Sleep(0.1);
    }
    return false;
}

bool WaitForInhibited(const TestCompositor& kwin, bool inhibited) {
    return WaitFor(kwin, NightLightInhibited, std::optional<bool>(inhibited));
}

bool WaitForTemperature(const TestCompositor& kwin, int kelvin) {
    return WaitFor(kwin, NightLightTemperature, kelvin);
}

class ColoursTest : public ::testing::Test {
protected:
    TestCompositor compositor;
    RunningProgram program;

    void StartPattern() {
        program = StartProgram("", CompositorEnvironment(compositor));
        ASSERT_TRUE(WaitForOutput(compositor, ::StartPattern, 20)) << ProgramErrors(program);
    }

    void TearDown() override {
        StopProgram(program);
        StopCompositor(compositor);
    }
};

// Night light at a constant 3000 K from KWin's start: held off while the
// pattern is up, back after Escape and after the program is killed. Nothing
// is said: the colours reach the panel untouched.
TEST_F(ColoursTest, KWinsNightLightIsHeldOffWhileThePatternIsUp) {
    CompositorOptions options;
    options.nightLight = true;
    compositor = StartCompositor(Desktop::KWin, options);
    ASSERT_EQ(NightLightInhibited(compositor), false) << "KWin offers no night light to hold off";
    ASSERT_TRUE(WaitForTemperature(compositor, 3000)) << NightLightTemperature(compositor);

    StartPattern();
    EXPECT_TRUE(WaitForInhibited(compositor, true));
    EXPECT_TRUE(WaitForTemperature(compositor, 6500)) << NightLightTemperature(compositor);
    TapKey(compositor, "ESC");
    EXPECT_EQ(WaitForExit(program, 10), 0);
    EXPECT_EQ(ProgramErrors(program), "");
    EXPECT_TRUE(WaitForInhibited(compositor, false)) << "after Escape";
    EXPECT_TRUE(WaitForTemperature(compositor, 3000)) << NightLightTemperature(compositor);

    StartPattern();
    EXPECT_TRUE(WaitForInhibited(compositor, true));
    EXPECT_TRUE(WaitForTemperature(compositor, 6500)) << NightLightTemperature(compositor);
    kill(program.pid, SIGKILL);
    EXPECT_EQ(WaitForExit(program, 10), 128 + SIGKILL);
    EXPECT_TRUE(WaitForInhibited(compositor, false)) << "after SIGKILL";
    EXPECT_TRUE(WaitForTemperature(compositor, 3000)) << NightLightTemperature(compositor);
}

// KWin's limited RGB range, set through its own output management as
// System Settings does, is said in a line naming the output. KWin's virtual
// outputs have no overscan: KWin applies the configuration but keeps them
// at 0, and nothing is said of it. KWin 6's keep their RGB range too. The
// test compositor describes an output with both instead.
TEST_F(ColoursTest, KWinsLimitedRgbIsSaidAndAnOverscanItDidNotApplyIsNot) {
    compositor = StartCompositor(Desktop::KWin);
    if (!KWinSetOutputPicture(compositor, 4, true)) {
        GTEST_SKIP() << "this KWin's virtual output keeps its RGB range";
    }
    program = StartProgram("", CompositorEnvironment(compositor));
    ASSERT_TRUE(WaitForOutput(compositor, ::StartPattern, 20)) << ProgramErrors(program);
    kill(program.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(program, 10), 128 + SIGTERM);
    const std::string errors = ProgramErrors(program);
    EXPECT_EQ(errors.find("tftpattern: KDE Plasma sends " + OutputNameOf(compositor, 0) +
                          " limited-range RGB, so full on and full off leave as 235 and 16"),
              0u)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// The release of the wlroots a compositor is built on, from its own
// version: sway 1.9 and cage 0.2 are the first on wlroots 0.17.
bool OnWlrootsBefore017(Desktop desktop) {
    const bool sway = desktop == Desktop::Sway;
    FILE* pipe = popen(sway ? "sway --version 2>&1" : "cage -v 2>&1", "r");
    int major = 0, minor = 0;
    const int got =
        pipe == nullptr
            ? 0
            : std::fscanf(pipe, sway ? "sway version %d.%d" : "Cage version %d.%d", &major, &minor);
    if (pipe != nullptr) {
        pclose(pipe);
    }
    if (got != 2) {
        ADD_FAILURE() << "no version from " << DesktopName(desktop);
        return false;
    }
    return major * 100 + minor < (sway ? 109 : 2);
}

class WlrootsGammaTest : public ColoursTest, public ::testing::WithParamInterface<Desktop> {};

// The program's own protocol log tells whether it asked for the ramps.
TEST_P(WlrootsGammaTest, RampsAskedForOnlyFromWlroots017AndNothingSaidOfOutputsWithNone) {
    const Desktop desktop = GetParam();
    if (const std::string why = WhyUnavailable(desktop); !why.empty()) {
        GTEST_SKIP() << why;
    }
    compositor = StartCompositor(desktop);
    std::vector<std::string> environment = CompositorEnvironment(compositor);
    environment.push_back("WAYLAND_DEBUG=client");
    program = StartProgram("", environment);
    ASSERT_TRUE(WaitForOutput(compositor, ::StartPattern, 20)) << ProgramErrors(program);
    Sleep(0.5);
    kill(program.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(program, 10), 128 + SIGTERM);
    const std::string errors = ProgramErrors(program);
    // cage 0.1 has the program say it has no viewporter: only gamma lines count.
    EXPECT_EQ(errors.find("gamma ramps"), std::string::npos) << errors;
    const bool asked = errors.find("get_gamma_control(") != std::string::npos;
    EXPECT_EQ(asked, !OnWlrootsBefore017(desktop));
}

INSTANTIATE_TEST_SUITE_P(Desktops, WlrootsGammaTest,
                         ::testing::Values(Desktop::Sway, Desktop::Cage),
                         [](const auto& info) { return DesktopName(info.param); });

}  // namespace
