/*
 * Checks RunProgram's calls against the fake platform's log: start-up, the start pattern, a key
 * poll in each pass, and shutdown. FakeKeysByPass gives the keys held in each pass, and once it
 * runs out the program sees Escape, as the first test's log shows. Each pass asks about the
 * pattern keys in a fixed order before LeftButton and Escape. A quiet pass that does not exit ends
 * in WaitWhileIdle, and ResetFake comes first in every test so no earlier log or size leaks in.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "control/program.h"
#include "fake/fake_platform.h"

namespace {

// The keys a pass asks about when none is held, in polling order: Shift and Ctrl are asked both
// before the digits and after them.
const std::vector<std::string> EmptyPass = {"KeyActive Shift", "KeyActive Ctrl",  "KeyActive 4",
                                            "KeyActive 1",     "KeyActive 2",     "KeyActive 3",
                                            "KeyActive 0",     "KeyActive Shift", "KeyActive Ctrl"};

// Joins the pieces in order, so an expected log reads pass by pass.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(Program, StartsUpDrawsStartPatternPollsAndShutsDownInOrder) {
    ResetFake(4, 2);
    FakeKeysByPass = {{}};  // one quiet pass, then Escape
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(ScreenWidth, 4);
    EXPECT_EQ(ScreenHeight, 2);
    // The start pattern is shown before the first poll, and the quiet first pass waits before the
    // second pass sees Escape and closes.
    const std::vector<std::string> expected = Concat({
        {"InitDisplay", "PrimaryDesktopSize", "OpenDisplay 4x2x32 \"TFT Adjusting and testing\"",
         "BeginDrawing", "EndDrawing", "ShowFrame checkerboard white phase 0"},
        EmptyPass,
        {"KeyActive LeftButton", "KeyActive Escape", "WaitWhileIdle"},
        EmptyPass,
        {"KeyActive LeftButton", "KeyActive Escape", "CloseDisplay", "ReleasePlatform"},
    });
    EXPECT_EQ(FakeLog, expected);
}

TEST(Program, LeftButtonEndsWithoutTestingEscape) {
    ResetFake(2, 2);
    FakeKeysByPass = {{KeyLeftButton}};
    EXPECT_EQ(RunProgram(), 0);
    const std::vector<std::string> tail = {"KeyActive Ctrl", "KeyActive LeftButton", "CloseDisplay",
                                           "ReleasePlatform"};
    // Compared from the end: the pass stops at LeftButton, straight after the second Ctrl, and
    // never asks about Escape.
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), FakeLog.rbegin()));
    EXPECT_EQ(std::count(FakeLog.begin(), FakeLog.end(), "KeyActive Escape"), 0);
}

TEST(Program, ExitKeyHeldAtStartStillShowsStartPatternAndRunsOnePass) {
    ResetFake(2, 2);
    FakeKeysByPass = {{KeyEscape, KeyDigit1}};
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(std::count(FakeLog.begin(), FakeLog.end(), "ShowFrame checkerboard white phase 0"),
              1);
    EXPECT_EQ(std::count(FakeLog.begin(), FakeLog.end(), "ShowFrame solid red"), 1);
    // Escape held in the first pass still lets Digit1 draw solid red in that pass, and the program
    // exits without waiting.
    EXPECT_EQ(std::count(FakeLog.begin(), FakeLog.end(), "WaitWhileIdle"), 0);
    EXPECT_EQ(FakeLog.back(), "ReleasePlatform");
}

// A desktop that gives the window another size: the pattern last drawn is
// drawn again at that size, whether it is the start pattern or a command's.
TEST(Program, AWindowGivenAnotherSizeHasItsPatternDrawnAgainAtThatSize) {
    const struct {
        std::set<int> keys;  // held in the first pass
        std::string frame;
    } cases[] = {
        {{}, "ShowFrame checkerboard white phase 0"},
        {{KeyCtrl, KeyDigit3}, "ShowFrame checkerboard blue phase 1"},
        {{KeyDigit2}, "ShowFrame solid green"},
    };
    for (const auto& c : cases) {
        ResetFake(4, 2);
        // The first pass's keys choose the pattern before the resize, and the empty second pass
        // lets the redraw show before Escape.
        FakeKeysByPass = {c.keys, {}};
        FakeResizeAtPass = 1;
        FakeResizeTo = {8, 3};
        EXPECT_EQ(RunProgram(), 0);
        EXPECT_EQ(ScreenWidth, 8);
        EXPECT_EQ(ScreenHeight, 3);
        const auto resized = std::find(FakeLog.begin(), FakeLog.end(), "Resized 8x3");
        ASSERT_NE(resized, FakeLog.end());
        const auto shown = std::find_if(resized, FakeLog.end(), [](const std::string& entry) {
            return entry.starts_with("ShowFrame");
        });
        ASSERT_NE(shown, FakeLog.end());
        EXPECT_EQ(*shown, c.frame);
        // Counting BeginDrawing from the resize on checks that the new size gets one redraw.
        EXPECT_EQ(std::count(resized, FakeLog.end(), "BeginDrawing"), 1) << "drawn once";
    }
}

}  // namespace
