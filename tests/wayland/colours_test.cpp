// The real program keeps the desktop's colour changes off the panel while
// its pattern is up, where that can be done safely: KWin's night light is
// held off through the program's own session-bus connection, and let go at
// the program's end, however it ends. Where a wlroots compositor will not
// hand over an output's gamma ramps (sway's headless outputs have none),
// one line says so and the program works as ever.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "compositor.h"
#include "desktops.h"
#include "gamma_notice.h"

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

TEST_F(ColoursTest, ARefusedGammaControlIsSaidInOneLineNamingTheOutput) {
    compositor = StartCompositor(Desktop::Sway);
    StartPattern();
    TapKey(compositor, "ESC");
    EXPECT_EQ(WaitForExit(program, 10), 0);
    const std::string errors = ProgramErrors(program);
    EXPECT_EQ(errors.find(GammaNoticeStart + OutputNameOf(compositor, 0) + ": "), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
