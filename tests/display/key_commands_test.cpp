// The real program on Xvfb: every key command gives its picture, on any layout.
#include "harness.h"

namespace {

constexpr int Width = 64;
constexpr int Height = 48;

const auto& Commands = EveryKeyCommand;

class KeyCommandTest : public ProgramTest {
protected:
    ::testing::AssertionResult Command(const KeyCommand& command) {
        return ShowsWhileHeld(command.modifier, command.digit, command.picture);
    }
};

TEST_F(KeyCommandTest, EveryCommandGivesItsExactPicture) {
    StartOnXvfb(Width, Height);
    for (const KeyCommand& command : Commands) {
        EXPECT_TRUE(Command(command));
    }
}

TEST_F(KeyCommandTest, ShiftOrCtrlWithZeroAndKeypadDigitsDrawNothing) {
    StartOnXvfb(Width, Height);
    ASSERT_TRUE(Command(Commands[0]));  // solid red
    for (const char* modifier : {"LFSH", "RCTL"}) {
        Sleep(0.2);
        PressKey(X(), modifier);
        Sleep(0.2);
        PressKey(X(), "AE10");
        Sleep(0.5);
        std::string difference;
        EXPECT_TRUE(ShowsPicture(X(), 0, 0, Width, Height, Commands[0].picture, &difference))
            << modifier << ": " << difference;
        ReleaseKey(X(), "AE10");
        ReleaseKey(X(), modifier);
        // The press of 0 is still latched and draws black once Shift or Ctrl is up.
        ASSERT_TRUE(Shows({Picture::Solid, XBlack, 0}));
        ASSERT_TRUE(Command(Commands[0]));
    }
    for (const char* keypad : {"KP0", "KP1", "KP2", "KP3", "KP4"}) {
        TapKey(X(), keypad);
    }
    Sleep(0.5);
    EXPECT_TRUE(ShowsPicture(X(), 0, 0, Width, Height, Commands[0].picture));
}

// Holding both modifiers draws phase 0 then phase 1 in every pass.
TEST_F(KeyCommandTest, ShiftCtrlAndADigitAlternateThePhases) {
    StartOnXvfb(Width, Height);
    ASSERT_TRUE(Command(Commands[0]));
    PressKey(X(), "LFSH");
    PressKey(X(), "LCTL");
    PressKey(X(), "AE04");
    bool seen[2] = {false, false};
    // Frames change at the refresh rate: look for a few seconds at most.
    for (int look = 0; look < 2000 && !(seen[0] && seen[1]); ++look) {
        Sleep(0.002);
        for (int phase = 0; phase < 2; ++phase) {
            seen[phase] |=
                ShowsPicture(X(), 0, 0, Width, Height, {Picture::Checkerboard, XWhite, phase});
        }
    }
    ReleaseKey(X(), "AE04");
    ReleaseKey(X(), "LCTL");
    ReleaseKey(X(), "LFSH");
    EXPECT_TRUE(seen[0]);
    EXPECT_TRUE(seen[1]);
}

TEST_F(KeyCommandTest, NumberRowDigitsWorkOnAFrenchLayout) {
    StartOnXvfb(Width, Height);
    ASSERT_EQ(RunOnDisplay(server.display, "setxkbmap fr"), 0);
    EXPECT_TRUE(Command(Commands[0]));
    EXPECT_TRUE(Command(Commands[5]));
    EXPECT_TRUE(Command(Commands[3]));
}

}  // namespace
