// What the desktop does to colours on their way to the panel, where the
// program cannot lift it, is said in one line at the start, naming the
// monitor; a plain run says nothing. On X11 that is a CRTC gamma ramp
// (night light, calibration, gamma tools), which the program leaves as it
// is, unless KWin's own night light runs and KWin holds it off for the
// program (it then puts its ramp back itself: KWin grants the hold also
// with its night light off, and the ramp is then another tool's); GNOME's
// night light, active, is said instead of the ramp it loads. A driver's
// underscan and GNOME's underscanning and HDR are said as well.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>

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

// Gives the output an "underscan" property of that value (off, on, auto),
// as X drivers for HDMI panels have; the dummy driver has none of its own.
void SetUnderscan(const std::string& display, const std::string& outputName, const char* value) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    auto atom = [connection](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, false, std::strlen(name), name), nullptr);
        const xcb_atom_t got = reply->atom;
        std::free(reply);
        return got;
    };
    const xcb_atom_t property = atom("underscan");
    const std::int32_t valid[] = {static_cast<std::int32_t>(atom("off")),
                                  static_cast<std::int32_t>(atom("on")),
                                  static_cast<std::int32_t>(atom("auto"))};
    const xcb_atom_t chosen = atom(value);
    std::free(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 3),
                                            nullptr));
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, screen->root), nullptr);
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources);
    for (int i = 0; i < count; ++i) {
        const xcb_randr_output_t id = xcb_randr_get_screen_resources_current_outputs(resources)[i];
        auto* output = xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, id, 0), nullptr);
        const std::string name(
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output)),
            xcb_randr_get_output_info_name_length(output));
        if (name == outputName) {
            xcb_randr_configure_output_property(connection, id, property, false, false, 3, valid);
            xcb_randr_change_output_property(connection, id, property, XCB_ATOM_ATOM, 32,
                                             XCB_PROP_MODE_REPLACE, 1, &chosen);
        }
        std::free(output);
    }
    std::free(resources);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

// A test's own X server and, where a row asks, a session bus with a
// stand-in for a desktop's night light.
class ColoursTest : public ProgramTest {
protected:
    pid_t busPid = -1;
    pid_t standInPid = -1;

    // The environment entry that points the program at the bus.
    std::string StartNightLight(const std::string& mode) {
        const std::string bus = StartAndReadLine(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile"}, "--print-address=", &busPid);
        StartAndReadLine({"/usr/bin/python3", NIGHT_LIGHT_STAND_IN, bus, mode},
                         "--ready-fd=", &standInPid);
        return "DBUS_SESSION_BUS_ADDRESS=" + bus;
    }

    // The one line said, with the pattern still up; or, where none is
    // expected, nothing said once the program's half second of patience
    // with the desktop is well over.
    void ExpectSaidThenEscape(const char* said) {
        for (int wait = 0; said != nullptr && wait < 100 && ProgramErrors(program).empty();
             ++wait) {
            Sleep(0.1);
        }
        if (said == nullptr) {
            Sleep(1.5);
        }
        const std::string errors = ProgramErrors(program);
        if (said != nullptr) {
            EXPECT_EQ(errors.find(std::string("tftpattern: ") + said), 0u) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        } else {
            EXPECT_EQ(errors, "");
        }
        EndWithEscape();
        EXPECT_EQ(ProgramErrors(program), errors);
    }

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

struct RampCase {
    const char* name;
    const char* xrandr;   // what is done to the ramps before the program starts
    const char* desktop;  // the night light stand-in's mode, or nullptr for no bus
    const char* said;     // how the one line starts, or nullptr for none
};

void PrintTo(const RampCase& ramp, std::ostream* out) {
    *out << ramp.name;
}

class GammaRampTest : public ColoursTest, public ::testing::WithParamInterface<RampCase> {};

// The program covers DUMMY0, the primary; DUMMY1 is lit beside it. The
// ramps are the same after the program as before.
TEST_P(GammaRampTest, AChangedRampOfTheCoveredMonitorIsSaidAndLeftAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "Xorg with the dummy driver needs root";
    }
    const RampCase ramp = GetParam();
    std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS="};
    if (ramp.desktop != nullptr) {
        environment = {StartNightLight(ramp.desktop)};
    }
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

    StartProgramOver(0, 0, 800, 600, environment);
    ExpectSaidThenEscape(ramp.said);
    EXPECT_EQ(Ramps(server.display, "DUMMY0"), before);
    EXPECT_EQ(Ramps(server.display, "DUMMY1"), otherBefore);
}

constexpr char RampLine[] = "the X server passes the colours of DUMMY0 through a gamma ramp";
constexpr char GnomeLine[] = "GNOME's night light tints the colours of DUMMY0,";

// The dummy driver starts with i << 8, xrandr's gamma 1 loads i * 257: both
// are the identity.
const RampCase RampCases[] = {
    {"AsTheServerStarts", "", nullptr, nullptr},
    {"GammaOneFromXrandr", "--output DUMMY0 --gamma 1:1:1", nullptr, nullptr},
    {"BlueHalved", "--output DUMMY0 --gamma 1:1:0.5", nullptr, RampLine},
    {"OnlyTheOtherMonitorChanged", "--output DUMMY1 --gamma 0.8:0.8:0.8", nullptr, nullptr},
    {"BlueHalvedUnderGnomesNightLight", "--output DUMMY0 --gamma 1:1:0.5", "gnome-active",
     GnomeLine},
    {"BlueHalvedWithGnomesNightLightOff", "--output DUMMY0 --gamma 1:1:0.5", "gnome-inactive",
     RampLine},
    {"BlueHalvedByKWinsNightLightHeldOff", "--output DUMMY0 --gamma 1:1:0.5", "kwin", nullptr},
    {"BlueHalvedWithKWinsNightLightOff", "--output DUMMY0 --gamma 1:1:0.5", "kwin-off", RampLine},
};

INSTANTIATE_TEST_SUITE_P(Ramps, GammaRampTest, ::testing::ValuesIn(RampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A night light that never answers: the program does not wait for it, nor
// spin while it waits, and says nothing.
TEST_F(ColoursTest, ADesktopThatDoesNotAnswerChangesNothing) {
    const std::string bus = StartNightLight("kwin-silent");
    server = StartXvfb(320, 240);
    StartProgramOver(0, 0, 320, 240, {bus});
    const double spent = CpuSecondsOver({program.pid}, 3);
    // A loop that never sleeps spends the whole 3 s; this bound only catches that.
    EXPECT_LT(spent, 0.3) << "seconds of CPU in 3 s of idling";
    ExpectSaidThenEscape(nullptr);
}

// Xvfb's ramps say nothing (it drives no panel): only the night light is said.
class GnomeNightLightTest : public ColoursTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GnomeNightLightTest, ActiveNightLightIsSaidWhileThePatternIsUp) {
    const bool active = GetParam();
    const std::string bus = StartNightLight(active ? "gnome-active" : "gnome-inactive");
    server = StartXvfb(320, 240);
    StartProgramOver(0, 0, 320, 240, {bus});
    ExpectSaidThenEscape(active ? "GNOME's night light tints the colours of screen," : nullptr);
}

INSTANTIATE_TEST_SUITE_P(NightLight, GnomeNightLightTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "Active" : "Inactive");
                         });

// A driver that underscans the covered monitor is said in one line naming
// it; "auto" (the driver's choice, which it does not tell) and another
// monitor's underscan are not.
struct UnderscanCase {
    const char* covered;  // DUMMY0's underscan
    const char* other;    // DUMMY1's
    bool said;
};

class UnderscanTest : public ColoursTest, public ::testing::WithParamInterface<UnderscanCase> {};

TEST_P(UnderscanTest, AnUnderscanningDriverIsSaidForTheCoveredMonitor) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "Xorg with the dummy driver needs root";
    }
    server = StartXorgDummy();
    ASSERT_EQ(RunOnDisplay(server.display, "xrandr --addmode DUMMY1 800x600"), 0);
    ASSERT_EQ(RunOnDisplay(server.display,
                           "xrandr --output DUMMY0 --mode 800x600 --pos 0x0 --primary "
                           "--output DUMMY1 --mode 800x600 --pos 800x0"),
              0);
    SetUnderscan(server.display, "DUMMY0", GetParam().covered);
    SetUnderscan(server.display, "DUMMY1", GetParam().other);
    StartProgramOver(0, 0, 800, 600, {"DBUS_SESSION_BUS_ADDRESS="});
    ExpectSaidThenEscape(GetParam().said ? "the X server's driver underscans DUMMY0 (its RandR "
                                           "property \"underscan\" is on): the picture is shrunk"
                                         : nullptr);
}

const UnderscanCase UnderscanCases[] = {
    {"on", "off", true},
    {"off", "on", false},
    {"auto", "off", false},
};

INSTANTIATE_TEST_SUITE_P(Underscan, UnderscanTest, ::testing::ValuesIn(UnderscanCases),
                         [](const auto& info) {
                             return std::string(info.param.covered) + "_" + info.param.other;
                         });

// GNOME's display configuration says how it drives each monitor: the one
// covered (Xvfb's "screen"), underscanned or in HDR, is named in a line for
// each; the settings of another monitor are not.
struct DisplaySettingsCase {
    std::vector<std::string> settings;  // the stand-in's
    const char* primary;                // the connector it describes beside HEADLESS-1
    std::vector<std::string> said;      // how each line starts, in order
};

class GnomeDisplaySettingsTest : public ColoursTest,
                                 public ::testing::WithParamInterface<DisplaySettingsCase> {};

TEST_P(GnomeDisplaySettingsTest, UnderscanningAndHdrAreSaidForTheCoveredMonitor) {
    const DisplaySettingsCase& param = GetParam();
    const std::string bus = StartAndReadLine(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile"}, "--print-address=", &busPid);
    std::vector<std::string> command = {"/usr/bin/python3", DISPLAY_CONFIG_STAND_IN, bus,
                                        param.primary};
    command.insert(command.end(), param.settings.begin(), param.settings.end());
    StartAndReadLine(command, "--ready-fd=", &standInPid);
    server = StartXvfb(320, 240);
    StartProgramOver(0, 0, 320, 240, {"DBUS_SESSION_BUS_ADDRESS=" + bus});
    Sleep(1.5);
    const std::string errors = ProgramErrors(program);
    std::string expected;
    for (const std::string& line : param.said) {
        expected += "tftpattern: " + line + ".*\n";
    }
    EXPECT_TRUE(std::regex_match(errors, std::regex(expected))) << errors;
    EndWithEscape();
    EXPECT_EQ(ProgramErrors(program), errors);
}

const DisplaySettingsCase DisplaySettingsCases[] = {
    {{}, "screen", {}},
    {{"underscanning"}, "screen", {"GNOME underscans screen \\(the picture is shrunk"}},
    {{"hdr"}, "screen", {"GNOME drives screen in HDR, "}},
    {{"underscanning", "hdr"},
     "screen",
     {"GNOME underscans screen ", "GNOME drives screen in HDR, "}},
    {{"underscanning", "hdr"}, "DP-2", {}},
};

INSTANTIATE_TEST_SUITE_P(Gnome, GnomeDisplaySettingsTest, ::testing::ValuesIn(DisplaySettingsCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
