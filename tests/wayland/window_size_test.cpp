// The real program on sway when its window is not the monitor: the user's
// window rules take full screen away and leave gaps round the window, and
// give it back. The pattern follows each size pixel for pixel, exact, and
// one line says what the window is.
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
    const auto pixelAt = [&](int column, int row) {
        return shot.pixels[static_cast<std::size_t>(box.y + row) * shot.width + box.x + column];
    };
    if (MatchesPicture(pixelAt, box.x, box.y, box.width, box.height, picture, &difference)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << difference;
}

class WindowSizeTest : public ::testing::TestWithParam<double> {
protected:
    TestCompositor compositor;
    RunningProgram program;

    // The box the solid red field fills once it has the expected size.
    Box WaitForRedBox(int width, int height) {
        Box box;
        for (int wait = 0; wait < 100; ++wait) {
            box = BoxOf(TakeScreenshot(compositor), XRed);
            if (box.width == width && box.height == height) {
                break;
            }
            Sleep(0.1);
        }
        return box;
    }

    void TearDown() override {
        StopProgram(program);
        StopCompositor(compositor);
    }
};

std::string WindowLine(int width, int height) {
    return "tftpattern: the Wayland compositor gives the window " + std::to_string(width) + "x" +
           std::to_string(height) +
           " pixels, not the 1920x1080 of monitor HEADLESS-1; the pattern is exact, but the rest "
           "of the monitor is uncovered\n";
}

TEST_P(WindowSizeTest, ATiledWindowWithGapsIsExactAndFullScreenAgainCoversTheOutput) {
    const double scale = GetParam();
    compositor = StartCompositor(Desktop::Sway, {scale});
    program = StartProgram("", CompositorEnvironment(compositor));
    ASSERT_TRUE(WaitForOutput(compositor, StartPattern, 20)) << ProgramErrors(program);
    PressKey(compositor, "AE01");
    ASSERT_TRUE(WaitForOutput(compositor, RedField, 10));
    ReleaseKey(compositor, "AE01");

    // The window rule: tiled, with gaps all round.
    ASSERT_EQ(Swaymsg(compositor, "gaps outer all set " + std::to_string(Gap)), 0);
    ASSERT_EQ(Swaymsg(compositor, "fullscreen disable"), 0);
    const int gap = static_cast<int>(Gap * scale);
    const int width = OutputWidth - 2 * gap;
    const int height = OutputHeight - 2 * gap;
    const Box box = WaitForRedBox(width, height);
    EXPECT_EQ(box.width, width) << ProgramErrors(program);
    EXPECT_EQ(box.height, height);
    EXPECT_EQ(box.x, gap);
    EXPECT_EQ(box.y, gap);
    const Screenshot red = TakeScreenshot(compositor);
    EXPECT_TRUE(BoxShows(red, box, RedField));

    // A pattern drawn now has the window's size, one pixel to a pixel.
    PressKey(compositor, "LFSH");
    PressKey(compositor, "AE03");
    Screenshot blue;
    for (int wait = 0; wait < 100 && BoxOf(blue, XBlue).width != width; ++wait) {
        Sleep(0.1);
        blue = TakeScreenshot(compositor);
    }
    ReleaseKey(compositor, "AE03");
    ReleaseKey(compositor, "LFSH");
    EXPECT_TRUE(BoxShows(blue, box, BlueCheckerboard));

    ASSERT_EQ(Swaymsg(compositor, "fullscreen enable"), 0);
    EXPECT_TRUE(WaitForOutput(compositor, BlueCheckerboard, 10));
    TapKey(compositor, "ESC");
    EXPECT_EQ(WaitForExit(program, 10), 0);
    EXPECT_EQ(ProgramErrors(program), WindowLine(width, height));
}

INSTANTIATE_TEST_SUITE_P(Sway, WindowSizeTest, ::testing::Values(1.0, 1.5), [](const auto& info) {
    return info.param == 1 ? "Scale100" : "Scale150";
});

}  // namespace
