// The line the program writes at exit about the alternations it showed, on
// Xvfb, whose refresh counter runs at 60 Hz: the refreshes covered, the
// rate, and the refreshes that showed the same phase twice, against what a
// Present observer of the test's own counts on the same window; a program
// stopped for 300 ms in the middle says so; two digits held alternate their
// two pictures and count the same; a run without an alternation writes
// nothing.
#include <signal.h>

#include "alternation_line.h"
#include "harness.h"
#include "present_watch.h"

namespace {

constexpr double HoldSeconds = 2;

struct Hold {
    const char* name;
    bool twoDigits;  // 1 and 4 held together, else Shift+Ctrl+4
    bool stopInTheMiddle;
};

class AlternationCountTest : public ProgramTest, public ::testing::WithParamInterface<Hold> {
protected:
    PresentWatch watch;
    // The server's refresh counter when the keys went down and before they
    // went up, and at least over the stop where there was one.
    std::uint64_t heldFrom = 0, heldTo = 0;
    std::uint64_t stoppedFrom = 0, stoppedTo = 0;

    void TearDown() override {
        StopWatching(watch);
        ProgramTest::TearDown();
    }

    // The keys held, the program stopped for 300 ms halfway when asked; the
    // observer collects every completion until the last frame is in. The
    // two digits go down and up together, so no frame shows one alone.
    void Alternate(const Hold& hold) {
        WatchPresents(watch, server.display, FindProgramWindow(X(), 5));
        if (hold.twoDigits) {
            SendBurst(X(), {{"AE01", true}, {"AE04", true}});
        } else {
            PressKey(X(), "LFSH");
            PressKey(X(), "LCTL");
            Sleep(0.2);
            PressKey(X(), "AE04");
        }
        heldFrom = ServerRefreshCounter(watch);
        CollectPresents(watch, HoldSeconds / 2);
        if (hold.stopInTheMiddle) {
            kill(program.pid, SIGSTOP);
            stoppedFrom = ServerRefreshCounter(watch);
            CollectPresents(watch, 0.3);
            stoppedTo = ServerRefreshCounter(watch);
            kill(program.pid, SIGCONT);
        }
        CollectPresents(watch, HoldSeconds / 2);
        heldTo = ServerRefreshCounter(watch);
        if (hold.twoDigits) {
            SendBurst(X(), {{"AE01", false}, {"AE04", false}});
            CollectPresents(watch, 0.5);
        } else {
            ReleaseKey(X(), "AE04");
            CollectPresents(watch, 0.5);
            ReleaseKey(X(), "LCTL");
            ReleaseKey(X(), "LFSH");
        }
    }
};

TEST_P(AlternationCountTest, TheLineAgreesWithAnIndependentObserver) {
    const bool stopInTheMiddle = GetParam().stopInTheMiddle;
    StartOnXvfb(320, 240);
    Alternate(GetParam());
    EndWithEscape();

    const RefreshCount seen = CountRefreshes(watch.completed);
    const std::string output = ProgramOutput(program);
    const std::optional<AlternationLine> line = ReadAlternationLine(output);
    ASSERT_TRUE(line.has_value()) << "stdout: " << output;
    // The alternation lasted while the keys were held (it starts once the
    // program has read them), and the line counts all of it, at the rate of
    // the server's counter.
    EXPECT_GE(line->refreshes, static_cast<long>(heldTo - heldFrom) / 2) << output;
    EXPECT_NEAR(line->refreshes, seen.refreshes, 1) << output;
    EXPECT_NEAR(line->repeats, seen.repeats, 1) << output;
    const CompletedPresent& first = watch.completed.front();
    const CompletedPresent& last = watch.completed.back();
    const double hertz = static_cast<double>(last.msc - first.msc) / (last.seconds - first.seconds);
    EXPECT_NEAR(line->hertz, hertz, 0.5) << output;
    // Every refresh the server counted while the program was stopped
    // repeated a phase, but for the one whose frame was already on its way.
    if (stopInTheMiddle) {
        EXPECT_GE(line->repeats, static_cast<long>(stoppedTo - stoppedFrom) - 2) << output;
        EXPECT_GE(stoppedTo - stoppedFrom, 3u) << "the server's counter stood still";
    }
    RecordProperty("refreshes", std::to_string(line->refreshes));
    RecordProperty("repeats", std::to_string(line->repeats));
    RecordProperty("observer_refreshes", std::to_string(seen.refreshes));
    RecordProperty("observer_repeats", std::to_string(seen.repeats));
}

INSTANTIATE_TEST_SUITE_P(Holds, AlternationCountTest,
                         ::testing::Values(Hold{"Clean", false, false},
                                           Hold{"StoppedFor300ms", false, true},
                                           Hold{"TwoDigits", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tap, or one phase held (every frame the same picture): no alternation,
// nothing on stdout.
TEST_F(ProgramTest, WithoutAnAlternationNothingIsWritten) {
    StartOnXvfb(320, 240);
    TapKey(X(), "AE01");
    EXPECT_TRUE(Shows({Picture::Solid, XRed, 0}));
    EXPECT_TRUE(ShowsWhileHeld("LFSH", "AE04", {Picture::Checkerboard, XWhite, 0}));
    Sleep(0.5);
    EndWithEscape();
    EXPECT_EQ(ProgramOutput(program), "");
}

}  // namespace
