// The real program on Xvfb: every key command gives its picture, on any layout.
#include "harness.h"
#include "present_watch.h"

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

// Every event of a chord reaches the program in one read: each press is
// still seen with the keys that were down with it.
TEST_F(KeyCommandTest, AChordInOneBurstGivesTheChordsPicture) {
    StartOnXvfb(Width, Height);
    const struct {
        std::vector<KeyEvent> burst;
        Picture picture;
    } chords[] = {
        {Chord({"LFSH"}, "AE03"), {Picture::Checkerboard, XBlue, 0}},
        {Chord({"RCTL"}, "AE01"), {Picture::Checkerboard, XRed, 1}},
        {Chord({"LFSH"}, "AE04"), {Picture::Checkerboard, XWhite, 0}},
    };
    for (const auto& chord : chords) {
        SendBurst(X(), chord.burst);
        EXPECT_TRUE(Shows(chord.picture)) << Describe(chord.picture);
    }

    // Shift and Ctrl together draw both phases, in that order, in every pass
    // that finds 2 down: one pass when the burst is read at once, more when
    // the server delivers it in parts.
    // The last chord's frames have all been shown before the watch begins.
    Sleep(0.3);
    PresentWatch watch;
    WatchPresents(watch, server.display, FindProgramWindow(X(), 5));
    SendBurst(X(), Chord({"LFSH", "LCTL"}, "AE02"));
    CollectPresents(watch, 1);
    EXPECT_GE(watch.completed.size(), 2u) << "frames presented for Shift+Ctrl+2";
    EXPECT_EQ(watch.completed.size() % 2, 0u) << "frames presented for Shift+Ctrl+2";
    StopWatching(watch);
    EXPECT_TRUE(Shows({Picture::Checkerboard, XGreen, 1}));

    // A keypad digit is no digit, in a burst too.
    SendBurst(X(), Chord({"LFSH"}, "KP3"));
    SendBurst(X(), Chord({}, "KP1"));
    Sleep(0.5);
    EXPECT_TRUE(Shows({Picture::Checkerboard, XGreen, 1}, 0));

    // Escape at the end of a burst still ends the program.
    std::vector<KeyEvent> burst = Chord({"LCTL"}, "AE03");
    burst.push_back({"ESC", true});
    burst.push_back({"ESC", false});
    SendBurst(X(), burst);
    EXPECT_EQ(WaitForExit(program, 10), 0) << ProgramErrors(program);
}

TEST_F(KeyCommandTest, NumberRowDigitsWorkOnAFrenchLayout) {
    StartOnXvfb(Width, Height);
    ASSERT_EQ(RunOnDisplay(server.display, "setxkbmap fr"), 0);
    EXPECT_TRUE(Command(Commands[0]));
    EXPECT_TRUE(Command(Commands[5]));
    EXPECT_TRUE(Command(Commands[3]));
}

}  // namespace
