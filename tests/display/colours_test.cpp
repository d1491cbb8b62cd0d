// What the desktop does to colours on their way to the panel, where the
// program cannot lift it, is said in one line at the start, naming the
// monitor; a plain run says nothing. On X11 that is a CRTC gamma ramp
// (night light, calibration, gamma tools), which the program leaves as it
// is; GNOME's night light, active, is said too.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>

#include "harness.h"

namespace {

// The red, green and blue ramps of the CRTC that drives the output, read
// over a connection of their own.
std::vector<std::uint16_t> Ramps(const std::string& display, const std::string& outputName) {
    std::vector<std::uint16_t> ramps;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::free(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 3),
                                            nullptr));
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, screen->root), nullptr);
    const int count =
        resources != nullptr ? xcb_randr_get_screen_resources_current_outputs_length(resources) : 0;
    for (int i = 0; i < count; ++i) {
        const xcb_randr_output_t id = xcb_randr_get_screen_resources_current_outputs(resources)[i];
        auto* output = xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, id, 0), nullptr);
        const std::string name(
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output)),
            xcb_randr_get_output_info_name_length(output));
        if (output->crtc != 0 && name == outputName) {
            auto* gamma = xcb_randr_get_crtc_gamma_reply(
                connection, xcb_randr_get_crtc_gamma(connection, output->crtc), nullptr);
            for (const std::uint16_t* ramp :
                 {xcb_randr_get_crtc_gamma_red(gamma), xcb_randr_get_crtc_gamma_green(gamma),
                  xcb_randr_get_crtc_gamma_blue(gamma)}) {
                ramps.insert(ramps.end(), ramp, ramp + gamma->size);
            }
            std::free(gamma);
        }
        std::free(output);
    }
    std::free(resources);
    xcb_disconnect(connection);
    return ramps;
}

struct RampCase {
    const char* name;
    const char* xrandr;  // what is done to the ramps before the program starts
    bool said;           // one line naming DUMMY0
};

void PrintTo(const RampCase& ramp, std::ostream* out) {
    *out << ramp.name;
}

class GammaRampTest : public ProgramTest, public ::testing::WithParamInterface<RampCase> {};

// The program covers DUMMY0, the primary; DUMMY1 is lit beside it. The
// ramps are the same after the program as before.
TEST_P(GammaRampTest, AChangedRampOfTheCoveredMonitorIsSaidAndLeftAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "Xorg with the dummy driver needs root";
    }
    const RampCase ramp = GetParam();
    server = StartXorgDummy();
    ASSERT_EQ(RunOnDisplay(server.display, "xrandr --addmode DUMMY1 800x600"), 0);
    ASSERT_EQ(RunOnDisplay(server.display,
                           "xrandr --output DUMMY0 --mode 800x600 --pos 0x0 --primary "
                           "--output DUMMY1 --mode 800x600 --pos 800x0"),
              0);
    if (*ramp.xrandr != '\0') {
        ASSERT_EQ(RunOnDisplay(server.display, std::string("xrandr ") + ramp.xrandr), 0);
    }
    const std::vector<std::uint16_t> before = Ramps(server.display, "DUMMY0");
    const std::vector<std::uint16_t> otherBefore = Ramps(server.display, "DUMMY1");
    ASSERT_FALSE(before.empty());

    StartProgramOver(0, 0, 800, 600);
    EndWithEscape();
    const std::string errors = ProgramErrors(program);
    if (ramp.said) {
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find("tftpattern: "), std::string::npos) << errors;
        EXPECT_NE(errors.find(" DUMMY0 "), std::string::npos) << errors;
        EXPECT_NE(errors.find("gamma ramp"), std::string::npos) << errors;
    } else {
        EXPECT_EQ(errors, "");
    }
    EXPECT_EQ(Ramps(server.display, "DUMMY0"), before);
    EXPECT_EQ(Ramps(server.display, "DUMMY1"), otherBefore);
}

// The dummy driver starts with i << 8, xrandr's gamma 1 loads i * 257: both
// are the identity.
const RampCase RampCases[] = {
    {"AsTheServerStarts", "", false},
    {"GammaOneFromXrandr", "--output DUMMY0 --gamma 1:1:1", false},
    {"BlueHalved", "--output DUMMY0 --gamma 1:1:0.5", true},
    {"OnlyTheOtherMonitorChanged", "--output DUMMY1 --gamma 0.8:0.8:0.8", false},
};

INSTANTIATE_TEST_SUITE_P(Ramps, GammaRampTest, ::testing::ValuesIn(RampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// GNOME's colour service on a session bus of the test's own, with its night
// light active or not.
class GnomeNightLightTest : public ProgramTest, public ::testing::WithParamInterface<bool> {
protected:
    pid_t busPid = -1;
    pid_t standInPid = -1;

    void TearDown() override {
        ProgramTest::TearDown();
        for (pid_t pid : {standInPid, busPid}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }
};

TEST_P(GnomeNightLightTest, ActiveNightLightIsSaidInOneLineNamingTheMonitor) {
    const bool active = GetParam();
    const std::string bus = StartAndReadLine(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile"}, "--print-address=", &busPid);
    ASSERT_FALSE(bus.empty());
    StartAndReadLine({"/usr/bin/python3", NIGHT_LIGHT_STAND_IN, bus, active ? "true" : "false"},
                     "--ready-fd=", &standInPid);
    server = StartXvfb(320, 240);
    StartProgramOver(0, 0, 320, 240, {"DBUS_SESSION_BUS_ADDRESS=" + bus});
    // The answer comes while the program idles on its still start pattern,
    // and is said then.
    for (int wait = 0; active && wait < 100 && ProgramErrors(program).empty(); ++wait) {
        Sleep(0.1);
    }
    EXPECT_EQ(ProgramErrors(program).empty(), !active);
    EndWithEscape();
    const std::string errors = ProgramErrors(program);
    if (active) {
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find("tftpattern: GNOME's night light"), std::string::npos) << errors;
        EXPECT_NE(errors.find(" screen"), std::string::npos) << errors;
    } else {
        EXPECT_EQ(errors, "");
    }
}

INSTANTIATE_TEST_SUITE_P(NightLight, GnomeNightLightTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "Active" : "Inactive");
                         });

}  // namespace
