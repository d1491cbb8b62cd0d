// The real program under a window manager with a panel, as on a desktop:
// its full-screen window covers the whole monitor, panel included, keys
// work, and the manager's close request does not end it.
#include "harness.h"

namespace {

constexpr int Width = 800;
constexpr int Height = 600;

class WindowManagerTest : public ProgramTest {
protected:
    pid_t manager = -1;
    pid_t panel = -1;

    // Waits until the manager has taken over and the panel shows.
    void StartDesktop() {
        server = StartXvfb(Width, Height);
        manager = StartOnDisplay(server.display, {"openbox", "--sm-disable"});
        panel = StartOnDisplay(server.display, {"tint2"});
        // Ready once the manager has taken over and the panel is drawn.
        bool ready = false;
        for (int wait = 0; wait < 200 && !ready; ++wait) {
            Sleep(0.05);
            const Window root = DefaultRootWindow(X());
            ready = !PropertyValues(X(), root, "_NET_SUPPORTING_WM_CHECK").empty() &&
                    FindWindowNamed(X(), root, "tint2") != 0 &&
                    !ShowsPicture(X(), 0, 0, Width, Height, {Picture::Solid, XBlack, 0});
        }
        ASSERT_TRUE(ready) << "openbox and tint2 did not start";
    }

    void TearDown() override {
        ProgramTest::TearDown();
        StopClient(panel);
        StopClient(manager);
    }
};

TEST_F(WindowManagerTest, CoversTheWholeMonitorPanelIncludedAndIgnoresClose) {
    StartDesktop();
    StartProgramOver(0, 0, Width, Height);
    const Window window = FindProgramWindow(X(), 5);
    ASSERT_NE(window, 0u);
    const WindowPlace place = PlaceOf(X(), window);
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);
    EXPECT_EQ(place.width, Width);
    EXPECT_EQ(place.height, Height);

    EXPECT_TRUE(ShowsWhileHeld("RTSH", "AE02", {Picture::Checkerboard, XGreen, 0}));
    EXPECT_TRUE(ShowsWhileHeld(nullptr, "AE03", {Picture::Solid, XBlue, 0}));

    SendWmProtocol(X(), window, "WM_DELETE_WINDOW", CurrentTime);
    EXPECT_TRUE(StillRunning(program, 1));
    EXPECT_TRUE(ShowsPicture(X(), 0, 0, Width, Height, {Picture::Solid, XBlue, 0}));
    EndWithEscape();
}

}  // namespace
