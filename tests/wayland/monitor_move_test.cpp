// The full-screen window moved by the desktop to another monitor and back,
// as a user does with a key binding: on the monitor it goes to, every
// physical pixel is the pattern's, whatever that monitor's scale, and the
// program says nothing where the window is exactly that monitor.
//
// On sway the second monitor has twice the first's mode each way at scale 2:
// the same logical size, so the window keeps its size in the desktop's
// layout and only the output it is on tells the frames' size. KWin's virtual
// outputs share one mode; its second, at 150%, has a smaller logical size.
#include "compositor.h"
#include "desktops.h"

namespace {

constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};
constexpr Picture BlueCheckerboard = {Picture::Checkerboard, XBlue, 0};

class MonitorMoveTest : public ::testing::TestWithParam<Desktop> {
protected:
    TestCompositor compositor;
    RunningProgram program;

    CompositorOptions Options() const {
        CompositorOptions options;
        options.scale = 1;
        options.secondScale = GetParam() == Desktop::Sway ? 2 : 1.5;
        options.secondTwiceTheMode = GetParam() == Desktop::Sway;
        return options;
    }

    void SetUp() override {
        const std::string why = WhyUnavailable(GetParam(), Options());
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    void TearDown() override {
        StopProgram(program);
        StopCompositor(compositor);
    }

    // The window, which has the focus, goes to that output (0 or 1) and
    // keeps the focus there.
    ::testing::AssertionResult MoveWindowTo(int output) {
        bool moved = false;
        if (GetParam() == Desktop::Sway) {
            const std::string name = "HEADLESS-" + std::to_string(output + 1);
            moved =
                Swaymsg(compositor, "[app_id=tftpattern] move container to output " + name) == 0 &&
                Swaymsg(compositor, "[app_id=tftpattern] focus") == 0;
        } else {
            // KWin 6 calls them activeWindow and sendClientToScreen's
            // screens by output object; KWin 5 activeClient and by number.
            moved = KWinRunScript(
                compositor,
                "const w = workspace.activeWindow || workspace.activeClient;\n"
                "if (workspace.screens) workspace.sendClientToScreen(w, workspace.screens[" +
                    std::to_string(output) +
                    "]);\n"
                    "else workspace.sendClientToScreen(w, " +
                    std::to_string(output) + ");\n");
        }
        return moved ? ::testing::AssertionSuccess()
                     : ::testing::AssertionFailure() << "the desktop did not move the window";
    }

    ::testing::AssertionResult Shows(Picture picture, int output) {
        std::string difference;
        if (WaitForOutput(compositor, picture, 20, &difference, output)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "output " << output << ": " << difference;
    }
};

TEST_P(MonitorMoveTest, EveryPixelIsExactOnTheMonitorTheWindowGoesTo) {
    compositor = StartCompositor(GetParam(), Options());
    // The window starts on the first monitor: sway puts it on the focused
    // one (1.10 focuses the last at its start), and the pointer rests there.
    if (GetParam() == Desktop::Sway) {
        ASSERT_EQ(Swaymsg(compositor, "focus output HEADLESS-1"), 0);
    }
    MovePointer(compositor);
    program = StartProgram("", CompositorEnvironment(compositor));
    ASSERT_TRUE(Shows(StartPattern, 0)) << ProgramErrors(program);

    ASSERT_TRUE(MoveWindowTo(1));
    EXPECT_TRUE(Shows(StartPattern, 1)) << ProgramErrors(program);
    PressKey(compositor, "LFSH");
    Sleep(0.1);
    TapKey(compositor, "AE03");
    ReleaseKey(compositor, "LFSH");
    EXPECT_TRUE(Shows(BlueCheckerboard, 1)) << ProgramErrors(program);

    ASSERT_TRUE(MoveWindowTo(0));
    EXPECT_TRUE(Shows(BlueCheckerboard, 0)) << ProgramErrors(program);

    TapKey(compositor, "ESC");
    EXPECT_EQ(WaitForExit(program, 10), 0);
    EXPECT_EQ(ProgramErrors(program), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, MonitorMoveTest, ::testing::Values(Desktop::Sway, Desktop::KWin),
                         [](const auto& info) { return DesktopName(info.param); });

}  // namespace
