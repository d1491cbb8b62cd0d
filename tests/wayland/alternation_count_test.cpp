// The line the program writes at exit about the alternations it showed, on
// headless compositors: the refreshes covered, the rate and the refreshes
// that showed the same phase twice, against the test's own count from the
// compositor's presentation reports as libwayland logged them; a program
// stopped for 300 ms in the middle says so. A compositor that gives no
// reports (KWin 5.27 offers no wp_presentation; sway 1.7's headless output
// answers none) gets a line that says the refreshes could not be counted.
// On sway's output at 240 Hz the frames come at the mode's rate, one a
// refresh; on mutter's at 144 and 240 Hz the repeats are counted right.
// (wlroots' headless output waits a whole number of milliseconds between
// refreshes: 4 at 240 Hz, near enough, but 6 at 144 Hz, which is 167 Hz.)
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "alternation_line.h"
#include "compositor.h"
#include "protocol_log.h"

namespace {

constexpr double HoldSeconds = 2;
constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};

struct RefreshCount {
    long refreshes = 0;
    long repeats = 0;
};

// The frames committed while the chord is held alternate the two phases,
// so a frame's phase is its order's parity. Each frame is placed by its time
// from the first (or by the counter where it runs ahead); a refresh shows
// the last frame placed there; the refreshes from the first frame's to the
// last one's that show the phase of the refresh before are repeats.
RefreshCount CountFromReports(const std::vector<PresentedFrame>& frames, int modeHertz) {
    RefreshCount count;
    if (frames.empty()) {
        return count;
    }
    const PresentedFrame& first = frames.front();
    const double period = first.period > 0 ? first.period : 1.0 / modeHertz;
    std::map<long, int> phaseAt;  // refresh -> the phase it showed
    for (const PresentedFrame& frame : frames) {
        long refresh = std::lround((frame.seconds - first.seconds) / period);
        if (first.counter != 0 && frame.counter > first.counter) {
            refresh = std::max(refresh, static_cast<long>(frame.counter - first.counter));
        }
        phaseAt[refresh] = frame.order % 2;
    }
    count.refreshes = phaseAt.rbegin()->first + 1;
    long changes = 0;
    for (auto it = std::next(phaseAt.begin()); it != phaseAt.end(); ++it) {
        changes += it->second != std::prev(it)->second;
    }
    count.repeats = count.refreshes - 1 - changes;
    return count;
}

// The gaps between the reported times, in order.
std::vector<double> GapsOf(const std::vector<PresentedFrame>& frames) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        gaps.push_back(frames[i].seconds - frames[i - 1].seconds);
    }
    return gaps;
}

// The middle of the gaps between reported times, as a rate.
double MedianHertz(std::vector<double> gaps) {
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return 1 / gaps[gaps.size() / 2];
}

struct Case {
    Desktop desktop;
    bool stopInTheMiddle;
    int hertz = 60;  // the output's mode
};

class AlternationCountTest : public ::testing::TestWithParam<Case> {
protected:
    TestCompositor compositor;
    RunningProgram program;

    void SetUp() override {
        const std::string why = WhyUnavailable(GetParam().desktop, Options());
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    void TearDown() override {
        StopProgram(program);
        StopCompositor(compositor);
    }

    CompositorOptions Options() const {
        CompositorOptions options;
        options.refreshHertz = GetParam().hertz;
        return options;
    }

    void Start(Desktop desktop) {
        compositor = StartCompositor(desktop, Options());
        std::vector<std::string> environment = CompositorEnvironment(compositor);
        environment.push_back("WAYLAND_DEBUG=client");
        program = StartProgram("", environment);
        ASSERT_TRUE(WaitForOutput(compositor, StartPattern, 20)) << ProgramErrors(program);
    }

    void Alternate(bool stopInTheMiddle) {
        PressKey(compositor, "LFSH");
        PressKey(compositor, "LCTL");
        Sleep(0.2);
        PressKey(compositor, "AE04");
        Sleep(HoldSeconds / 2);
        if (stopInTheMiddle) {
            kill(program.pid, SIGSTOP);
            Sleep(0.3);
            kill(program.pid, SIGCONT);
        }
        Sleep(HoldSeconds / 2);
        ReleaseKey(compositor, "AE04");
        ReleaseKey(compositor, "LCTL");
        ReleaseKey(compositor, "LFSH");
        Sleep(0.3);
        TapKey(compositor, "ESC");
        ASSERT_EQ(WaitForExit(program, 10), 0) << ProgramErrors(program);
    }
};

TEST_P(AlternationCountTest, TheLineCountsTheRefreshesAndTheRepeats) {
    const Case param = GetParam();
    Start(param.desktop);
    Alternate(param.stopInTheMiddle);
    const std::string output = ProgramOutput(program);
    const ProtocolLog log = ReadProtocolLog(ProgramErrors(program));
    RecordProperty("summary", output);
    if (!log.presentationBound) {
        EXPECT_EQ(output,
                  "tftpattern: alternation: its refreshes could not be counted here: the "
                  "compositor does not report when frames are shown\n");
        return;
    }
    if (log.presentedAfterFirstKey.empty()) {
        EXPECT_EQ(output,
                  "tftpattern: alternation: its refreshes could not be counted here: the "
                  "display system reported none of its frames\n");
        return;
    }
    const RefreshCount seen = CountFromReports(log.presentedAfterFirstKey, param.hertz);
    const std::optional<AlternationLine> line = ReadAlternationLine(output);
    const PresentedFrame& first = log.presentedAfterFirstKey.front();
    ASSERT_TRUE(line.has_value()) << "stdout: " << output << "; "
                                  << log.presentedAfterFirstKey.size()
                                  << " reports, the first with period " << first.period
                                  << " s and counter " << first.counter;
    // The alternation's frames were shown over most of the hold, by the
    // compositor's clock, and the line counts the refreshes of all of it (and
    // more where late frames were shown between refreshes of a measured rate).
    const double span = log.presentedAfterFirstKey.back().seconds - first.seconds;
    EXPECT_GE(span, HoldSeconds / 2) << output;
    EXPECT_GE(line->refreshes, span * line->hertz - 1) << output;
    std::vector<double> gaps = GapsOf(log.presentedAfterFirstKey);
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(log.discardedAfterFirstKey, 0);
    // Reports with times alone (sway 1.10) leave the period to be measured,
    // the program's own way; the test has nothing independent to set beside it.
    const bool independent = first.period > 0 || first.counter != 0;
    if (independent) {
        EXPECT_NEAR(line->refreshes, seen.refreshes, 1) << output;
        EXPECT_NEAR(line->repeats, seen.repeats, 1) << output;
        EXPECT_NEAR(line->hertz, (seen.refreshes - 1) / span, 0.5) << output;
    } else {
        // Most gaps are one refresh: the rate is near what the median gives.
        const double medianHertz = MedianHertz(gaps);
        EXPECT_NEAR(line->hertz, medianHertz, medianHertz / 10) << output;
    }
    // Most frames came one refresh after the one before, at the mode's rate:
    // a program that showed every second refresh would be at half of it.
    // mutter's software renderer draws a 1920x1080 output about 55 times a
    // second on these machines, whatever the mode: there the count of the
    // repeats, above, is what is checked.
    if (param.hertz != 60 && param.desktop == Desktop::Sway) {
        EXPECT_NEAR(MedianHertz(gaps), param.hertz, param.hertz / 10.0) << output;
        EXPECT_NEAR(line->hertz, param.hertz, param.hertz / 10.0) << output;
    }
    // The stop is the longest gap: each refresh in it repeated a phase, but
    // for the one whose frame was already on its way.
    if (param.stopInTheMiddle) {
        const double stopped = *std::max_element(gaps.begin(), gaps.end());
        EXPECT_GE(stopped, 0.25) << output;
        EXPECT_GE(line->repeats, std::lround(stopped * line->hertz) - 2) << output;
    }
    RecordProperty("report_period_ms", std::to_string(first.period * 1000));
    RecordProperty("report_counter", std::to_string(first.counter));
    RecordProperty("reported_refreshes", std::to_string(seen.refreshes));
    RecordProperty("reported_repeats", std::to_string(seen.repeats));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, AlternationCountTest,
    ::testing::Values(
        Case{Desktop::Sway, false}, Case{Desktop::Sway, true}, Case{Desktop::KWin, false},
        Case{Desktop::KWin, true}, Case{Desktop::Mutter, false}, Case{Desktop::Mutter, true},
        Case{Desktop::Weston, false}, Case{Desktop::Weston, true}, Case{Desktop::Labwc, false},
        Case{Desktop::Labwc, true}, Case{Desktop::Cage, false}, Case{Desktop::Cage, true},
        Case{Desktop::Phoc, false}, Case{Desktop::Phoc, true}, Case{Desktop::Sway, false, 240},
        Case{Desktop::Mutter, false, 144}, Case{Desktop::Mutter, false, 240}),
    [](const auto& info) {
        const int hertz = info.param.hertz;
        return DesktopName(info.param.desktop) +
               (info.param.stopInTheMiddle ? "StoppedFor300ms" : "Clean") +
               (hertz != 60 ? "At" + std::to_string(hertz) + "Hz" : "");
    });

}  // namespace
