// The line the program writes at exit about the alternations it showed, on
// Xvfb, whose refresh counter runs at 60 Hz: the refreshes covered, the
// rate, and the refreshes that showed the same phase twice, against what a
// Present observer of the test's own counts on the same window; a program
// stopped for 300 ms in the middle says so; a run without an alternation
// writes nothing.
#include <signal.h>

#include "alternation_line.h"
#include "harness.h"
#include "present_watch.h"

namespace {

constexpr double HoldSeconds = 2;

class AlternationCountTest : public ProgramTest, public ::testing::WithParamInterface<bool> {
protected:
    PresentWatch watch;

    void TearDown() override {
        StopWatching(watch);
        ProgramTest::TearDown();
    }

    // Shift+Ctrl+4 held, the program stopped for 300 ms halfway when asked;
    // the observer collects every completion until the last frame is in.
    void Alternate(bool stopInTheMiddle) {
        WatchPresents(watch, server.display, FindProgramWindow(X(), 5));
        PressKey(X(), "LFSH");
        PressKey(X(), "LCTL");
        Sleep(0.2);
        PressKey(X(), "AE04");
        CollectPresents(watch, HoldSeconds / 2);
        if (stopInTheMiddle) {
            kill(program.pid, SIGSTOP);
            Sleep(0.3);
            kill(program.pid, SIGCONT);
        }
        CollectPresents(watch, HoldSeconds / 2);
        ReleaseKey(X(), "AE04");
        CollectPresents(watch, 0.5);
        ReleaseKey(X(), "LCTL");
        ReleaseKey(X(), "LFSH");
    }
};

TEST_P(AlternationCountTest, TheLineAgreesWithAnIndependentObserver) {
    const bool stopInTheMiddle = GetParam();
    StartOnXvfb(320, 240);
    Alternate(stopInTheMiddle);
    EndWithEscape();

    const RefreshCount seen = CountRefreshes(watch.completed);
    const std::string output = ProgramOutput(program);
    const std::optional<AlternationLine> line = ReadAlternationLine(output);
    ASSERT_TRUE(line.has_value()) << "stdout: " << output;
    EXPECT_GE(line->refreshes, 80) << output;
    EXPECT_GE(line->hertz, 50) << output;
    EXPECT_LE(line->hertz, 70) << output;
    EXPECT_NEAR(line->refreshes, seen.refreshes, 1) << output;
    EXPECT_NEAR(line->repeats, seen.repeats, 1) << output;
    if (stopInTheMiddle) {
        EXPECT_GE(line->repeats, 10) << output;
    }
    RecordProperty("refreshes", std::to_string(line->refreshes));
    RecordProperty("repeats", std::to_string(line->repeats));
    RecordProperty("observer_refreshes", std::to_string(seen.refreshes));
    RecordProperty("observer_repeats", std::to_string(seen.repeats));
}

INSTANTIATE_TEST_SUITE_P(Holds, AlternationCountTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? std::string("StoppedFor300ms")
                                               : std::string("Clean");
                         });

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
