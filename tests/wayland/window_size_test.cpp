// The real program on sway, KWin and labwc when its window is not the
// monitor: the user's window rules or bindings take full screen away (sway
// tiles the window with gaps round it, KWin and labwc give it a place and
// size) and give it back. The pattern follows each size pixel for pixel,
// exact, and one line says what the window is.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <regex>

#include "compositor.h"
#include "desktops.h"

namespace {

constexpr Picture StartPattern = {Picture::Checkerboard, XWhite, 0};
constexpr Picture RedField = {Picture::Solid, XRed, 0};
constexpr Picture BlueCheckerboard = {Picture::Checkerboard, XBlue, 0};
// Logical pixels between the window and the output's edges.
constexpr int Gap = 40;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The smallest box holding every pixel of that colour; empty if none.
Box BoxOf(const Screenshot& shot, std::uint32_t colour) {
    int left = shot.width, top = shot.height, right = -1, bottom = -1;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (shot.pixels[static_cast<std::size_t>(y) * shot.width + x] == colour) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? Box{} : Box{left, top, right - left + 1, bottom - top + 1};
}

::testing::AssertionResult BoxShows(const Screenshot& shot, Box box, Picture picture) {
    std::string difference;
    // Where the compositor draws its own pointer (KWin), a pixel counts as right.
    const auto pixelAt = [&](int column, int row) {
        const int x = box.x + column, y = box.y + row;
        if (x >= shot.skipX && x < shot.skipX + shot.skipWidth && y >= shot.skipY &&
            y < shot.skipY + shot.skipHeight) {
            return ExpectedPixel(picture, column, row, box.width);
        }
        return shot.pixels[static_cast<std::size_t>(y) * shot.width + x];
    };
    if (MatchesPicture(pixelAt, box.x, box.y, box.width, box.height, picture, &difference)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << difference;
}

struct DesktopScale {
    Desktop desktop;
    double scale;
};

class WindowSizeTest : public ::testing::TestWithParam<DesktopScale> {
protected:
    TestCompositor compositor;
    RunningProgram program;

    // The window rule: sway tiles the window with gaps all round; KWin and
    // labwc give it a place and size of the user's.
    void TakeFullScreenAway() {
        if (compositor.desktop == Desktop::Sway) {
            ASSERT_EQ(Swaymsg(compositor, "gaps outer all set " + std::to_string(Gap)), 0);
            ASSERT_EQ(Swaymsg(compositor, "fullscreen disable"), 0);
        } else if (compositor.desktop == Desktop::Labwc) {
            // Off the window's new place: labwc 0.8 at scale 2 composes the
            // area of a hidden pointer over a window with 254 for 255 (over
            // a full-screen window, which it does not compose, all is exact).
            NestedPointerTo(compositor, 800);
            TapKey(compositor, "FK09");
        } else {
            ASSERT_TRUE(KWinRunScript(compositor,
                                      "const w = workspace.activeWindow || "
                                      "workspace.activeClient;\n"
                                      "w.fullScreen = false;\n"
                                      "w.frameGeometry = {x: 20, y: 20, width: 400, "
                                      "height: 200};\n"));
        }
    }

    void GiveFullScreenBack() {
        if (compositor.desktop == Desktop::Sway) {
            ASSERT_EQ(Swaymsg(compositor, "fullscreen enable"), 0);
        } else if (compositor.desktop == Desktop::Labwc) {
            TapKey(compositor, "FK10");
        } else {
            ASSERT_TRUE(KWinRunScript(
                compositor,
                "(workspace.activeWindow || workspace.activeClient).fullScreen = true;\n"));
        }
    }

    // The box the solid red field fills once the window has left full
    // screen and settled: the same in two screenshots in a row.
    Box WaitForWindowBox() {
        Box before;
        for (int wait = 0; wait < 100; ++wait) {
            const Box box = BoxOf(TakeScreenshot(compositor), XRed);
            const bool settled = box.width == before.width && box.height == before.height &&
                                 box.x == before.x && box.y == before.y;
            if (settled && box.width > 0 && box.width < OutputWidth) {
                return box;
            }
            before = box;
            Sleep(0.1);
        }
        return before;
    }

    void TearDown() override {
        StopProgram(program);
        StopCompositor(compositor);
    }
};

// "the Wayland compositor gives the window WxH pixels, not the ... of monitor
// NAME; ...": the window's size as the program says it.
Box SizeSaid(const std::string& errors) {
    std::smatch said;
    if (!std::regex_search(errors, said, std::regex("gives the window ([0-9]+)x([0-9]+) pixels"))) {
        return {};
    }
    return {0, 0, std::stoi(said[1]), std::stoi(said[2])};
}

TEST_P(WindowSizeTest, AWindowTakenOutOfFullScreenIsExactAndFullScreenAgainCoversTheOutput) {
    const DesktopScale param = GetParam();
    const std::string why = WhyUnavailable(param.desktop, {param.scale});
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    compositor = StartCompositor(param.desktop, {param.scale});
    program = StartProgram("", CompositorEnvironment(compositor));
    ASSERT_TRUE(WaitForOutput(compositor, StartPattern, 20)) << ProgramErrors(program);
    PressKey(compositor, "AE01");
    ASSERT_TRUE(WaitForOutput(compositor, RedField, 10));
    ReleaseKey(compositor, "AE01");

    TakeFullScreenAway();
    const Box box = WaitForWindowBox();
    const Box said = SizeSaid(ProgramErrors(program));
    EXPECT_EQ(box.width, said.width) << ProgramErrors(program);
    EXPECT_EQ(box.height, said.height);
    if (param.desktop == Desktop::Sway) {
        const int gap = static_cast<int>(Gap * param.scale);
        EXPECT_EQ(box.x, gap);
        EXPECT_EQ(box.y, gap);
        EXPECT_EQ(box.width, OutputWidth - 2 * gap);
        EXPECT_EQ(box.height, OutputHeight - 2 * gap);
    }
    EXPECT_TRUE(BoxShows(TakeScreenshot(compositor), box, RedField));

    // A pattern drawn now has the window's size, one pixel to a pixel.
    PressKey(compositor, "LFSH");
    PressKey(compositor, "AE03");
    Screenshot blue;
    for (int wait = 0; wait < 100 && BoxOf(blue, XBlue).width != box.width; ++wait) {
        Sleep(0.1);
        blue = TakeScreenshot(compositor);
    }
    ReleaseKey(compositor, "AE03");
    ReleaseKey(compositor, "LFSH");
    EXPECT_TRUE(BoxShows(blue, box, BlueCheckerboard));

    GiveFullScreenBack();
    EXPECT_TRUE(WaitForOutput(compositor, BlueCheckerboard, 10));
    TapKey(compositor, "ESC");
    EXPECT_EQ(WaitForExit(program, 10), 0);
    EXPECT_TRUE(std::regex_match(
        ProgramErrors(program),
        std::regex("tftpattern: the Wayland compositor gives the window [0-9]+x[0-9]+ pixels, not "
                   "the 1920x1080 of monitor \\S+; the pattern is exact, but the rest of the "
                   "monitor is uncovered\n")))
        << ProgramErrors(program);
}

// KWin and labwc place windows at whole logical pixels: at a fractional
// scale a window's edge may fall inside a physical pixel, so only whole
// scales there.
INSTANTIATE_TEST_SUITE_P(
    Desktops, WindowSizeTest,
    ::testing::Values(DesktopScale{Desktop::Sway, 1}, DesktopScale{Desktop::Sway, 1.5},
                      DesktopScale{Desktop::KWin, 1}, DesktopScale{Desktop::KWin, 2},
                      DesktopScale{Desktop::Labwc, 1}, DesktopScale{Desktop::Labwc, 2}),
    [](const auto& info) {
        return DesktopName(info.param.desktop) + (info.param.scale == 1     ? "Scale100"
                                                  : info.param.scale == 1.5 ? "Scale150"
                                                                            : "Scale200");
    });

}  // namespace
