// The real program on an Xorg server with two monitors (the dummy video
// driver): it covers exactly the primary one, at its current mode, and leaves
// the other alone. Xorg needs root; without it these tests are skipped.
#include "harness.h"

#include <unistd.h>

#include <algorithm>
#include <regex>

namespace {

class MonitorsTest : public ProgramTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "Xorg with the dummy driver needs root";
        }
        server = StartXorgDummy();
        ASSERT_EQ(Xrandr("--addmode DUMMY1 1024x768"), 0);
    }

    // Sets the monitors, then queries them, as a desktop's settings would.
    int Xrandr(const std::string& arguments) {
        const int status = RunOnDisplay(server.display, "xrandr " + arguments);
        return status != 0 ? status : RunOnDisplay(server.display, "xrandr");
    }

    // Starts the program and checks its window lies exactly over the monitor.
    void StartOverMonitor(int x, int y, int monitorWidth, int monitorHeight,
                          std::vector<std::string> arguments = {}) {
        StartProgramOver(x, y, monitorWidth, monitorHeight, {}, std::move(arguments));
        const Window window = FindProgramWindow(X(), 5);
        ASSERT_NE(window, 0u);
        const WindowPlace place = PlaceOf(X(), window);
        EXPECT_EQ(place.x, x);
        EXPECT_EQ(place.y, y);
        EXPECT_EQ(place.width, monitorWidth);
        EXPECT_EQ(place.height, monitorHeight);
    }
};

TEST_F(MonitorsTest, CoversOnlyThePrimaryOnTheRightAndSmaller) {
    ASSERT_EQ(Xrandr("--output DUMMY0 --mode 1280x1024 --pos 0x0 "
                     "--output DUMMY1 --mode 1024x768 --pos 1280x0 --primary"),
              0);
    const Picture leftMonitor = {Picture::Solid, XBlack, 0};
    ASSERT_TRUE(ShowsPicture(X(), 0, 0, 1280, 1024, leftMonitor));

    StartOverMonitor(1280, 0, 1024, 768);
    EXPECT_TRUE(ShowsWhileHeld(nullptr, "AE03", {Picture::Solid, XBlue, 0}));
    EXPECT_TRUE(ShowsWhileHeld("LCTL", "AE01", {Picture::Checkerboard, XRed, 1}));
    EXPECT_TRUE(ShowsPicture(X(), 0, 0, 1280, 1024, leftMonitor));
    EndWithEscape();
}

TEST_F(MonitorsTest, FollowsAChangedPrimaryAndModeAtTheNextStart) {
    ASSERT_EQ(Xrandr("--output DUMMY0 --mode 1280x1024 --pos 0x0 "
                     "--output DUMMY1 --mode 1024x768 --pos 1280x0 --primary"),
              0);
    StartOverMonitor(1280, 0, 1024, 768);
    EndWithEscape();

    ASSERT_EQ(Xrandr("--output DUMMY0 --mode 800x600 --pos 0x0 --primary "
                     "--output DUMMY1 --mode 1024x768 --pos 800x0"),
              0);
    StartOverMonitor(0, 0, 800, 600);
    EndWithEscape();

    // With no primary set, the first monitor, as the desktop takes it.
    ASSERT_EQ(Xrandr("--noprimary --output DUMMY0 --mode 1024x768 --pos 1024x0 "
                     "--output DUMMY1 --mode 1024x768 --pos 0x0"),
              0);
    StartOverMonitor(1024, 0, 1024, 768);
    EndWithEscape();
}

// Any monitor by its RandR name: listed with its mode, refresh and place,
// the primary marked as the default; covered when named, the primary left
// alone; an unknown name refused with the names there are.
TEST_F(MonitorsTest, ListsTheMonitorsAndCoversTheOneNamed) {
    ASSERT_EQ(Xrandr("--output DUMMY0 --mode 1280x1024 --pos 0x0 "
                     "--output DUMMY1 --mode 1024x768 --pos 1280x0 --primary"),
              0);
    const FinishedRun list = RunWithArguments({"--list-monitors"}, 10, server.display);
    EXPECT_EQ(list.status, 0) << list.errors;
    EXPECT_EQ(list.errors, "");
    const std::regex lines(
        "DUMMY0 1280x1024 [0-9]+\\.[0-9]{2}Hz \\+0\\+0 1\n"
        "DUMMY1 1024x768 [0-9]+\\.[0-9]{2}Hz \\+1280\\+0 1 default\n");
    EXPECT_TRUE(std::regex_match(list.output, lines)) << list.output;

    const Picture primaryBefore = {Picture::Solid, XBlack, 0};
    ASSERT_TRUE(ShowsPicture(X(), 1280, 0, 1024, 768, primaryBefore));
    StartOverMonitor(0, 0, 1280, 1024, {"--monitor", "DUMMY0"});
    EXPECT_TRUE(ShowsWhileHeld("LFSH", "AE02", {Picture::Checkerboard, XGreen, 0}));
    EXPECT_TRUE(ShowsPicture(X(), 1280, 0, 1024, 768, primaryBefore));
    EndWithEscape();

    // A name with control characters is shown with '?' for each: one line,
    // nothing sent to the terminal.
    const struct {
        std::vector<std::string> arguments;
        const char* shown;
    } unknownNames[] = {{{"--monitor", "HDMI-9"}, "HDMI-9"},
                        {{"--monitor=HDMI-9"}, "HDMI-9"},
                        {{"--monitor", "HDMI-9\n\x1b[2J"}, "HDMI-9??[2J"}};
    for (const auto& [arguments, shown] : unknownNames) {
        const FinishedRun unknown = RunWithArguments(arguments, 10, server.display);
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.output, "");
        EXPECT_EQ(std::count(unknown.errors.begin(), unknown.errors.end(), '\n'), 1)
            << unknown.errors;
        for (const char* says : {"tftpattern: ", shown, "DUMMY0, DUMMY1"}) {
            EXPECT_NE(unknown.errors.find(says), std::string::npos) << unknown.errors;
        }
        EXPECT_EQ(FindProgramWindow(X(), 0), 0u) << "a window was shown";
        EXPECT_TRUE(ShowsPicture(X(), 1280, 0, 1024, 768, primaryBefore));
    }
}

}  // namespace
