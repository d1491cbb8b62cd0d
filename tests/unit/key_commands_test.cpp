/*
 * Each case scripts the keys active in one pass of the key commands over the fake platform, then
 * compares a single line that records the keys tested, in order, and each frame shown. The
 * expected lines show the order of tests changing once Shift or Ctrl is found active, and which
 * pattern each digit draws.
 */
#include <gtest/gtest.h>

#include "control/key_commands.h"
#include "control/program.h"
#include "fake/fake_platform.h"

namespace {

// One pass as a line: the keys tested in order, and "=pattern" for each frame presented.
std::string RunOnePass(std::set<int> keys) {
    // The program's screen size is set to match the fake's 4 by 2 frame, so drawn patterns land in
    // it.
    ResetFake(4, 2);
    ScreenWidth = 4;
    ScreenHeight = 2;
    // Only one pass is scripted; a further pass would find Escape active.
    FakeKeysByPass = {keys};
    RunKeyCommandPass();
    std::string line;
    for (const std::string& entry : FakeLog) {
        // Both "KeyActive " and "ShowFrame " are 10 characters long, so substr(10) keeps only the
        // key name or the frame description, such as "solid red".
        if (entry.starts_with("KeyActive ")) {
            line += line.empty() ? "" : " ";
            line += entry.substr(10);
        } else if (entry.starts_with("ShowFrame ")) {
            // A shown frame follows the key whose test drew it, written as " =solid red".
            line += " =";
            line += entry.substr(10);
        }
    }
    return line;
}

struct PassCase {
    std::set<int> keys;
    std::string pass;
};

TEST(KeyCommands, OnePassTestsKeysInOrderAndDrawsEachActiveCommand) {
    const PassCase cases[] = {
        {{}, "Shift Ctrl 4 1 2 3 0 Shift Ctrl"},
        {{KeyDigit4}, "Shift Ctrl 4 =checkerboard white phase 0 1 2 3 0 Shift Ctrl"},
        {{KeyDigit1}, "Shift Ctrl 4 1 =solid red 2 3 0 Shift Ctrl"},
        {{KeyDigit2}, "Shift Ctrl 4 1 2 =solid green 3 0 Shift Ctrl"},
        {{KeyDigit3}, "Shift Ctrl 4 1 2 3 =solid blue 0 Shift Ctrl"},
        {{KeyDigit0}, "Shift Ctrl 4 1 2 3 0 =solid black Shift Ctrl"},
        {{KeyDigit1, KeyDigit2}, "Shift Ctrl 4 1 =solid red 2 =solid green 3 0 Shift Ctrl"},
        {{KeyShift, KeyDigit1}, "Shift Shift 1 =checkerboard red phase 0 2 3 4 Ctrl"},
        {{KeyShift, KeyDigit2}, "Shift Shift 1 2 =checkerboard green phase 0 3 4 Ctrl"},
        {{KeyShift, KeyDigit3}, "Shift Shift 1 2 3 =checkerboard blue phase 0 4 Ctrl"},
        {{KeyShift, KeyDigit4}, "Shift Shift 1 2 3 4 =checkerboard white phase 0 Ctrl"},
        {{KeyShift, KeyDigit0}, "Shift Shift 1 2 3 4 Ctrl"},
        {{KeyCtrl, KeyDigit1}, "Shift Ctrl Shift Ctrl 1 =checkerboard red phase 1 2 3 4"},
        {{KeyCtrl, KeyDigit2}, "Shift Ctrl Shift Ctrl 1 2 =checkerboard green phase 1 3 4"},
        {{KeyCtrl, KeyDigit3}, "Shift Ctrl Shift Ctrl 1 2 3 =checkerboard blue phase 1 4"},
        {{KeyCtrl, KeyDigit4}, "Shift Ctrl Shift Ctrl 1 2 3 4 =checkerboard white phase 1"},
        {{KeyCtrl, KeyDigit0}, "Shift Ctrl Shift Ctrl 1 2 3 4"},
        {{KeyShift, KeyCtrl, KeyDigit4},
         "Shift Shift 1 2 3 4 =checkerboard white phase 0 Ctrl 1 2 3 4 =checkerboard white "
         "phase 1"},
    };
    for (const PassCase& c : cases) {
        EXPECT_EQ(RunOnePass(c.keys), c.pass);
    }
}

}  // namespace
