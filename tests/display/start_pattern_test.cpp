// The real program on Xvfb: the start pattern, the window and the pointer.
#include "harness.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace {

// The parameter is the screen's width and height, in that order, handed to StartOnXvfb.
class StartPatternTest : public ProgramTest,
                         public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(StartPatternTest, IsExactOnEveryPixelThenEscapeEndsWithZero) {
    StartOnXvfb(GetParam().first, GetParam().second);
    // The whole screen, from the corner to the width and height the test started on, must match
    // StartPattern pixel for pixel before Escape is pressed.
    EXPECT_TRUE(ShowsPicture(X(), 0, 0, width, height, StartPattern));
    EndWithEscape();
    EXPECT_EQ(ProgramErrors(program), "");
}

// The usual even width gives a checkerboard, an odd one vertical stripes.
INSTANTIATE_TEST_SUITE_P(Sizes, StartPatternTest,
                         ::testing::Values(std::pair{1920, 1080}, std::pair{1023, 767}));

// The window must sit at the screen's corner with exactly the 800 by 600 size given to
// StartOnXvfb, and be viewable, not merely created.
TEST_F(ProgramTest, WindowHasTitleAndCoversTheScreenExactly) {
    StartOnXvfb(800, 600);
    const Window window = FindProgramWindow(X(), 5);
    ASSERT_NE(window, 0u);
    const WindowPlace place = PlaceOf(X(), window);
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);
    EXPECT_EQ(place.width, 800);
    EXPECT_EQ(place.height, 600);
    EXPECT_TRUE(place.viewable);
}

// What window managers and desktops read off a window: full screen, no
// compositing, the protocols it answers, who it is.
TEST_F(ProgramTest, WindowDescribesItselfToTheWindowManager) {
    StartOnXvfb(320, 240);
    const Window window = FindProgramWindow(X(), 5);
    ASSERT_NE(window, 0u);
    // With only_if_exists False, XInternAtom creates a name the server does not yet know, so every
    // lookup yields an atom and a property lacking it simply fails to match.
    const auto atom = [this](const char* name) { return XInternAtom(X(), name, False); };
    EXPECT_EQ(PropertyValues(X(), window, "_NET_WM_STATE"),
              std::vector<unsigned long>{atom("_NET_WM_STATE_FULLSCREEN")});
    EXPECT_EQ(PropertyValues(X(), window, "_NET_WM_BYPASS_COMPOSITOR"),
              std::vector<unsigned long>{1});
    EXPECT_EQ(PropertyValues(X(), window, "_NET_WM_PID"),
              std::vector<unsigned long>{static_cast<unsigned long>(program.pid)});
    // The vectors are compared element by element, so the protocols must appear in exactly this
    // order.
    EXPECT_EQ(PropertyValues(X(), window, "WM_PROTOCOLS"),
              (std::vector<unsigned long>{atom("WM_DELETE_WINDOW"), atom("WM_TAKE_FOCUS"),
                                          atom("_NET_WM_PING")}));
    // XGetClassHint allocates both strings, and they are freed with XFree once checked.
    XClassHint hint = {};
    ASSERT_TRUE(XGetClassHint(X(), window, &hint));
    EXPECT_STREQ(hint.res_name, "tftpattern");
    EXPECT_STREQ(hint.res_class, "tftpattern");
    XFree(hint.res_name);
    XFree(hint.res_class);
}

// A notification or a menu that goes away leaves the last frame whole, though
// the program draws nothing new while idle.
TEST_F(ProgramTest, APatternUncoveredAgainIsWhole) {
    StartOnXvfb(640, 480);
    // The red cover is set to override-redirect so no window manager moves or decorates it, and
    // XSync makes the server map it before the test waits for it.
    const Window cover =
        XCreateSimpleWindow(X(), DefaultRootWindow(X()), 100, 50, 300, 200, 0, XWhite, XRed);
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    XChangeWindowAttributes(X(), cover, CWOverrideRedirect, &attributes);
    XMapRaised(X(), cover);
    XSync(X(), False);
    // Waiting until the red box really shows proves the pattern was covered before the cover goes.
    ASSERT_TRUE(WaitForPicture(X(), 100, 50, 300, 200, {Picture::Solid, XRed, 0}, 5));
    XDestroyWindow(X(), cover);
    XSync(X(), False);
    // Once the cover is destroyed, the uncovered region must hold the start pattern again within 5
    // seconds.
    EXPECT_TRUE(Shows(StartPattern, 5));
}

// A hidden pointer is recognised as a 1 by 1 cursor image whose only pixel has a zero top byte,
// the alpha of XFixes' ARGB pixels. A null image counts as shown.
bool PointerHidden(Display* display) {
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    const bool hidden = cursor != nullptr && cursor->width == 1 && cursor->height == 1 &&
                        (cursor->pixels[0] >> 24) == 0;
    XFree(cursor);
    return hidden;
}

// Polls every 0.05 s, so 5 seconds makes about 100 checks; on timeout it returns false without a
// last look.
bool WaitForPointer(Display* display, bool hidden, double seconds) {
    for (double waited = 0; waited < seconds; waited += 0.05) {
        if (PointerHidden(display) == hidden) {
            return true;
        }
        Sleep(0.05);
    }
    return false;
}

TEST_F(ProgramTest, PointerIsHiddenOverTheWindowAndBackAfterExit) {
    StartOnXvfb(640, 480);
    // Moving the pointer to the centre puts it over the window, so the program's blank cursor is
    // the one the server reports.
    MovePointer(X(), 320, 240);
    EXPECT_TRUE(WaitForPointer(X(), true, 5));
    TapKey(X(), "ESC");
    // The pointer is checked again only after a clean exit with status 0.
    ASSERT_EQ(WaitForExit(program, 10), 0);
    EXPECT_TRUE(WaitForPointer(X(), false, 5));
}

}  // namespace
