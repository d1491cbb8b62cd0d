// The real program against a compositor of the tests' own that misbehaves
// in one way at a time (unruly_compositor.cpp): each misdeed ends the
// program with one line on stderr naming what the compositor did and
// status 1, within seconds, and without allocating frames for nonsense;
// the same compositor behaving is a real compositor for the program.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "compositor.h"
#include "desktops.h"
#include "kde-output-device-v2-client-protocol.h"

namespace {

constexpr char Socket[] = "unruly-0";
// Each run ends well within a second, sanitizer build included: ten times
// over and more for a busy machine.
constexpr double EndWithin = 10;

struct Misdeed {
    const char* behaviour;  // the compositor's, as unruly_compositor takes it
    const char* errors;     // a pattern for all the program writes on stderr
    int status;
    bool shown;                // the start pattern is committed whole
    const char* ending = "";   // what the compositor reports it did to end the program
    bool endBySignal = false;  // the test ends it with SIGTERM once shown
    double patience = 0;       // seconds the program waits for the compositor first
    const char* never = "";    // a report line that must not come
};

void PrintTo(const Misdeed& misdeed, std::ostream* out) {
    *out << misdeed.behaviour;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A test's name from the compositor's behaviour it runs.
template <typename Case>
std::string NameOfBehaviour(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.behaviour;
    for (char punctuation : {'-', '.', '+'}) {
        std::replace(name.begin(), name.end(), punctuation, '_');
    }
    return name;
}

// Runs the test compositor with one behaviour and the program on it.
class UnrulyCompositor : public ::testing::Test {
protected:
    std::string runtimeDir;
    std::string reportPath;
    pid_t compositor = -1;
    RunningProgram program;

    void StartCompositor(const char* behaviour) {
        runtimeDir = MakeRuntimeDir();
        reportPath = runtimeDir + "/report";
        compositor = fork();
        if (compositor == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            if (!freopen(reportPath.c_str(), "w", stdout)) {
                _exit(127);
            }
            execl(UNRULY_COMPOSITOR, UNRULY_COMPOSITOR, Socket, behaviour, nullptr);
            _exit(127);
        }
        if (!WaitForReport("ready", 10)) {
            throw std::runtime_error("the test compositor did not start: " + Report());
        }
    }

    std::string Report() const { return ReadFile(reportPath); }

    bool WaitForReport(const std::string& line, double seconds) {
        return WaitForReportText(line + "\n", seconds);
    }

    bool WaitForReportText(const std::string& text, double seconds) {
        const auto giveUp = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (Report().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            Sleep(0.02);
        }
        return true;
    }

    // No X display: a compositor that fails must not be replaced by X11.
    void StartProgramOnCompositor() {
        program = StartProgram("", {"WAYLAND_DISPLAY=" + std::string(Socket),
                                    "XDG_RUNTIME_DIR=" + runtimeDir, "DBUS_SESSION_BUS_ADDRESS="});
    }

    void TearDown() override {
        StopProgram(program);
        EndProcess(compositor);
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir, ignored);
    }
};

class UnrulyCompositorTest : public UnrulyCompositor,
                             public ::testing::WithParamInterface<Misdeed> {};

TEST_P(UnrulyCompositorTest, EndsInOrderWithOneLineNamingIt) {
    const Misdeed misdeed = GetParam();
    StartCompositor(misdeed.behaviour);
    StartProgramOnCompositor();
    if (misdeed.endBySignal) {
        ASSERT_TRUE(WaitForReport("start pattern 1920x1080 viewport 960x540", EndWithin))
            << Report() << ProgramErrors(program);
        kill(program.pid, SIGTERM);
    }
    const double bound = EndWithin + misdeed.patience;
    const TimedExit exit = WaitForExitTimed(program, bound);
    const std::string errors = ProgramErrors(program);
    ASSERT_TRUE(exit.status.has_value()) << "still running after " << bound << " s\n"
                                         << errors << Report();
    EXPECT_EQ(*exit.status, misdeed.status) << errors;
    EXPECT_TRUE(std::regex_match(errors, std::regex(misdeed.errors + std::string("\n?"))))
        << "stderr: " << errors;
    const std::string report = Report();
    const bool shown = report.find("start pattern ") != std::string::npos;
    EXPECT_EQ(shown, misdeed.shown) << report;
    if (*misdeed.ending != '\0') {
        EXPECT_NE(report.find(std::string(misdeed.ending) + "\n"), std::string::npos) << report;
    }
    if (*misdeed.never != '\0') {
        EXPECT_EQ(report.find(std::string(misdeed.never) + "\n"), std::string::npos) << report;
    }
    RecordProperty("seconds", std::to_string(exit.seconds));
}

// The mode is 1920x1080 at scale 2 unless a row says otherwise: the window
// is 960x540 logical, the frames 1920x1080.
const Misdeed Misdeeds[] = {
    {"behaves-click", "", 0, true, "start pattern 1920x1080 viewport 960x540\nsent click"},
    {"behaves-escape", "", 0, true, "sent escape"},
    {"mode-8k", "", 0, true, "start pattern 7680x4320 viewport 3840x2160\nsent click"},
    {"no-keyboard", "", 0, true, "sent click"},
    {"no-seat", "", 128 + SIGTERM, true, "", true},
    // A key code no keyboard has is no left click: the program is still
    // there for the Escape that follows.
    {"key-beyond-keyboard", "", 0, true, "sent key 1016\nsent escape"},
    {"no-compositor", "tftpattern: the Wayland compositor offers no wl_compositor", 1, false},
    {"no-shm", "tftpattern: the Wayland compositor offers no wl_shm", 1, false},
    {"no-wm-base", "tftpattern: the Wayland compositor offers no xdg_wm_base \\(xdg-shell\\)", 1,
     false},
    {"no-output", "tftpattern: the Wayland compositor has no output", 1, false},
    {"mode-0x0", "tftpattern: the Wayland compositor gives output UNRULY-1 an impossible mode, 0x0",
     1, false},
    {"mode-negative",
     "tftpattern: the Wayland compositor gives output UNRULY-1 an impossible mode, -1920x-1080", 1,
     false},
    {"mode-huge",
     "tftpattern: the Wayland compositor gives output UNRULY-1 an impossible mode, 65535x65535", 1,
     false},
    {"mode-beyond-memory",
     "tftpattern: the Wayland compositor gives output UNRULY-1 a 15360x8640 mode, whose frames "
     "would take 1518 MiB \\(at most 512\\)",
     1, false},
    {"mode-missing", "tftpattern: the Wayland compositor gives no current mode for output UNRULY-1",
     1, false},
    {"scale-0", "tftpattern: the Wayland compositor gives output UNRULY-1 a scale of 0", 1, false},
    {"configure-negative", "tftpattern: the Wayland compositor asks for a -960x-540 window", 1,
     false},
    {"configure-huge", "tftpattern: the Wayland compositor asks for a 2000000000x2000000000 window",
     1, false},
    // The program gives the compositor 5 s to configure its window.
    {"never-configures", "tftpattern: the Wayland compositor does not configure the window", 1,
     false, "", false, 5},
    {"protocol-error-at-start",
     "tftpattern: the Wayland compositor reported protocol error 0 on xdg_wm_base@[0-9]+: made "
     "up for a test",
     1, false},
    {"protocol-error-later",
     "tftpattern: the Wayland compositor reported protocol error 2 on wl_surface@[0-9]+: made up "
     "for a test",
     1, true},
    {"malformed-event",
     "tftpattern: the Wayland compositor sent a message that breaks the protocol \\(.+\\)", 1, true,
     "sent event 7 of wl_display"},
    {"output-withdrawn", "tftpattern: the Wayland compositor withdrew its output", 1, false},
    {"wm-base-withdrawn", "tftpattern: the Wayland compositor withdrew its xdg_wm_base", 1, false},
    // A window that is not the output: frames of its own size at the scale,
    // exact, and one line saying so; also when the size comes later, and
    // then the pattern answers it, never a black frame.
    {"configure-smaller",
     "tftpattern: the Wayland compositor gives the window 1800x1000 pixels, not the 1920x1080 "
     "of monitor UNRULY-1; the pattern is exact, but the rest of the monitor is uncovered",
     0, true, "start pattern 1800x1000 viewport 900x500\nsent click"},
    {"configure-larger",
     "tftpattern: the Wayland compositor gives the window 2000x1200 pixels, not the 1920x1080 "
     "of monitor UNRULY-1; the pattern is exact where the monitor shows it; the rest is cut off",
     0, true, "start pattern 2000x1200 viewport 1000x600\nsent click"},
    {"resize-later",
     "tftpattern: the Wayland compositor gives the window 1800x1000 pixels, not the 1920x1080 "
     "of monitor UNRULY-1; the pattern is exact, but the rest of the monitor is uncovered",
     0, true, "start pattern 1800x1000 viewport 900x500\nsent click", false, 0, "frame 1800x1000"},
    // At a fractional scale the frames have the size the protocol gives,
    // the logical size times the scale rounded half up, however odd it is
    // (floating point gives 1920 for 1670 at 115 %, not the 1921 due).
    {"fractional-126-1001x577",
     "tftpattern: the Wayland compositor gives the window 1051x606 pixels, not the 1920x1080 "
     "of monitor UNRULY-1; the pattern is exact, but the rest of the monitor is uncovered",
     0, true, "start pattern 1051x606 viewport 1001x577\nsent click"},
    {"fractional-138-1670x939",
     "tftpattern: the Wayland compositor gives the window 1921x1080 pixels, not the 1920x1080 "
     "of monitor UNRULY-1; the pattern is exact where the monitor shows it; the rest is cut off",
     0, true, "start pattern 1921x1080 viewport 1670x939\nsent click"},
    {"fractional-150-1535x863",
     "tftpattern: the Wayland compositor gives the window 1919x1079 pixels, not the 1920x1080 "
     "of monitor UNRULY-1; the pattern is exact, but the rest of the monitor is uncovered",
     0, true, "start pattern 1919x1079 viewport 1535x863\nsent click"},
    {"fractional-180-1279x719",
     "tftpattern: the Wayland compositor gives the window 1919x1079 pixels, not the 1920x1080 "
     "of monitor UNRULY-1; the pattern is exact, but the rest of the monitor is uncovered",
     0, true, "start pattern 1919x1079 viewport 1279x719\nsent click"},
    {"fractional-210-1095x615",
     "tftpattern: the Wayland compositor gives the window 1916x1076 pixels, not the 1920x1080 "
     "of monitor UNRULY-1; the pattern is exact, but the rest of the monitor is uncovered",
     0, true, "start pattern 1916x1076 viewport 1095x615\nsent click"},
    // A scale past any real one makes frames no memory holds: one line.
    {"fractional-4000000000-1000x600",
     "tftpattern: the Wayland compositor asks for a 1000x600 window, 33333333333x20000000000 "
     "pixels at "
     "its scale: more than frames can have \\(32767 pixels a side, 512 MiB\\)",
     1, false},
    // A window over two monitors, one of which goes: the line named both,
    // and the window on the other is exactly that monitor again.
    {"span-then-withdraw",
     "tftpattern: the Wayland compositor gives the window 3840x1080 pixels across 2 monitors "
     "\\(UNRULY-1, UNRULY-2\\); the pattern is exact on each",
     0, true, "withdrew UNRULY-2\nstart pattern 1920x1080 viewport 960x540\nsent click"},
    {"keymap-beyond-file",
     "tftpattern: the Wayland compositor sent a keymap of [0-9]+ bytes in a file of [0-9]+ bytes",
     1, false},
    // KDE Plasma's overscan and limited RGB range, a line each naming the output.
    {"kde-overscan-limited-rgb",
     "tftpattern: KDE Plasma overscans UNRULY-1 by 3% \\(the picture is shrunk inside a "
     "border\\), so no pattern pixel is one panel pixel; .*\n"
     "tftpattern: KDE Plasma sends UNRULY-1 limited-range RGB, so full on and full off leave as "
     "235 and 16, .*",
     0, true, "sent click"},
#ifdef KDE_OUTPUT_DEVICE_V2_BRIGHTNESS_SINCE_VERSION
    // Plasma 6's colour pipeline, where the protocol's description (Debian
    // 13's) has it: a line for each way it changes the picture. What the
    // compositor names goes into one line each, control characters shown as
    // '?', so it neither breaks the line nor drives the terminal.
    {"kde-colour-pipeline",
     "tftpattern: KDE Plasma drives UNRULY-1 in HDR, where full-on colours reach the panel at "
     "203 nits, .*\n"
     "tftpattern: KDE Plasma drives UNRULY-1 with a wide colour gamut, .*\n"
     "tftpattern: KDE Plasma applies the colour profile /home/user/panel\\?\\?\\[2J\\.icc "
     "to UNRULY-1, .*\n"
     "tftpattern: KDE Plasma dims UNRULY-1 to 50% brightness, .*",
     0, true, "sent click"},
#endif
    // The gamma ramps, where the compositor refuses a newcomer (wlroots
    // 0.17): held at the identity while the pattern is up and handed back
    // at the end; where refused, one line names the output, and the program
    // goes on. An output that drives no panel is refused in silence, and a
    // compositor that would take the ramps from their holder (wlroots 0.15)
    // is not asked at all.
    {"gamma-1024", "", 0, true,
     "gamma control destroyed after identity ramps of 1024\nramps in force: no ramps"},
    {"gamma-refused",
     "tftpattern: another program \\(a night light or gamma tool\\) holds the gamma ramps of "
     "UNRULY-1, and the Wayland compositor keeps them for it, .*",
     0, true, "sent click"},
    {"gamma-headless", "", 0, true, "gamma control asked"},
    {"gamma-wlroots-0.15", "", 0, true, "sent click", false, 0, "gamma control asked"},
};

// A night-light tool holds a tint when the program starts. Where the
// compositor refuses a newcomer (wlroots 0.17), the program asks, is
// refused, and says so; where it would fail the holder instead (0.15), the
// program does not ask. Either way the tool keeps its control and its tint
// through the program's run and after it, SIGKILL included.
struct HeldRamps {
    const char* behaviour;
    const char* errors;   // a pattern for all the program writes on stderr
    bool killed = false;  // SIGKILL once the start pattern is shown ("+kept": no click)
};

void PrintTo(const HeldRamps& held, std::ostream* out) {
    *out << held.behaviour;
}

class HeldRampsTest : public UnrulyCompositor, public ::testing::WithParamInterface<HeldRamps> {
protected:
    pid_t holder = -1;
    std::string holderReport;

    void StartHolder() {
        holderReport = runtimeDir + "/holder";
        holder = fork();
        if (holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            setenv("WAYLAND_DISPLAY", Socket, 1);
            if (!freopen(holderReport.c_str(), "w", stdout)) {
                _exit(127);
            }
            execl(GAMMA_HOLDER, GAMMA_HOLDER, nullptr);
            _exit(127);
        }
    }

    void TearDown() override {
        EndProcess(holder);
        UnrulyCompositor::TearDown();
    }
};

TEST_P(HeldRampsTest, TheToolKeepsItsTint) {
    StartCompositor(GetParam().behaviour);
    StartHolder();
    ASSERT_TRUE(WaitForReport("gamma ramps loaded: ramps that are not the identity", EndWithin))
        << Report();
    StartProgramOnCompositor();
    if (GetParam().killed) {
        ASSERT_TRUE(WaitForReportText("start pattern ", EndWithin)) << Report();
        kill(program.pid, SIGKILL);
    }
    const TimedExit exit = WaitForExitTimed(program, EndWithin);
    const std::string errors = ProgramErrors(program);
    ASSERT_TRUE(exit.status.has_value()) << errors << Report();
    EXPECT_EQ(*exit.status, GetParam().killed ? 128 + SIGKILL : 0) << errors;
    EXPECT_TRUE(std::regex_match(errors, std::regex(GetParam().errors + std::string("\n?"))))
        << "stderr: " << errors;
    ASSERT_TRUE(WaitForReport("client gone", EndWithin)) << Report();
    const std::string report = Report();
    EXPECT_EQ(report.find("the holder lost its gamma control"), std::string::npos) << report;
    EXPECT_NE(report.find("ramps in force: ramps that are not the identity, held by the first "
                          "client\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(ReadFile(holderReport), "holding a tint of 1024 entries\n");
}

const HeldRamps HeldRampsCases[] = {
    {"gamma-held-wlroots-0.17",
     "tftpattern: another program \\(a night light or gamma tool\\) holds the gamma ramps of "
     "UNRULY-1, and the Wayland compositor keeps them for it, .*"},
    {"gamma-held-wlroots-0.15", ""},
    // Killed, the program may not have read the refusal yet.
    {"gamma-held-wlroots-0.17+kept",
     "(tftpattern: another program \\(a night light or gamma tool\\) holds the gamma ramps of "
     "UNRULY-1, and the Wayland compositor keeps them for it, .*)?",
     true},
    {"gamma-held-wlroots-0.15+kept", "", true},
};

INSTANTIATE_TEST_SUITE_P(Compositors, HeldRampsTest, ::testing::ValuesIn(HeldRampsCases),
                         NameOfBehaviour<HeldRamps>);

INSTANTIATE_TEST_SUITE_P(Behaviours, UnrulyCompositorTest, ::testing::ValuesIn(Misdeeds),
                         NameOfBehaviour<Misdeed>);

// While Shift, Ctrl and 4 are held, the compositor gives the window a
// smaller size and then a larger one: every frame is a whole white
// checkerboard of the window's size at its scale (2), and each shows the
// other phase than the one before, across both changes.
TEST_F(UnrulyCompositor, AWindowResizedWhileAlternatingIsExactAtEachSize) {
    StartCompositor("resize-while-alternating");
    StartProgramOnCompositor();
    const TimedExit exit = WaitForExitTimed(program, EndWithin * 2);
    ASSERT_TRUE(exit.status.has_value()) << Report();
    EXPECT_EQ(*exit.status, 0) << ProgramErrors(program);
    const std::string report = Report();
    const std::regex frameLine("frame (\\d+)x(\\d+) viewport (\\d+)x(\\d+) phase (\\w+)");
    std::istringstream lines(report);
    std::string line, previousPhase;
    std::set<std::string> sizes;
    int frames = 0;
    for (std::smatch match; std::getline(lines, line);) {
        if (!std::regex_match(line, match, frameLine)) {
            continue;
        }
        ++frames;
        EXPECT_EQ(std::stoi(match[1]), 2 * std::stoi(match[3])) << line;
        EXPECT_EQ(std::stoi(match[2]), 2 * std::stoi(match[4])) << line;
        EXPECT_NE(match[5], "none") << line;
        EXPECT_NE(match[5], previousPhase) << "a phase repeated: " << line;
        previousPhase = match[5];
        sizes.insert(match[1].str() + "x" + match[2].str());
    }
    EXPECT_GE(frames, 36) << report;
    EXPECT_EQ(sizes, (std::set<std::string>{"1920x1080", "1800x1000", "2000x1200"})) << report;
}

}  // namespace
