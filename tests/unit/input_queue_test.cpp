// The input queue on its own: events read in one burst reach the key tests
// one press at a time, each with the keys that were down with it; and while
// such a backlog is worked through, only its last picture reaches the
// screen (drawing.cpp, over a recording stand-in for the backend).
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <vector>

#include "platform/back_buffer.h"
#include "platform/held_pictures.h"
#include "platform/input_queue.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

// The backend under drawing.cpp: frames that reach the screen are counted.
unsigned long FramesShown = 0;
unsigned long InputEventsRead = 0;
void BackendBeginDrawing() {}
void BackendEndDrawing() {}
void AfterFirstFrame() {}
void BackendShowFrame() {
    ++FramesShown;
}
void ServiceEvents() {}
void AttachBackBuffer(void*, int, int, int) {}
// No buffer keeps a record.
void KeepPictureIn(HeldPicture*) {}
void RecordPictureDrawn() {}

namespace {

// XKB keycodes of a PC keyboard (evdev codes + 8).
constexpr std::uint32_t LeftShift = 50;
constexpr std::uint32_t LeftCtrl = 37;
constexpr std::uint32_t Digit3 = 12;
constexpr std::uint32_t Keypad3 = 89;
constexpr std::uint32_t LetterA = 38;
constexpr std::uint32_t Escape = 9;

class InputQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
        xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ASSERT_NE(keymap, nullptr);
        FindKeyPlaces(keymap);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        // Whatever an earlier test left: hand it all in, forget every latch.
        QueueAllKeysUp();
        while (HandInNextPress()) {
        }
        for (int key = 0; key < KeyCount; ++key) {
            KeyTestedActive(key);
        }
    }

    // Which of the keys a pass would find active, testing each once.
    static std::vector<int> ActiveKeys() {
        std::vector<int> active;
        for (int key = 0; key < KeyCount; ++key) {
            if (KeyTestedActive(key)) {
                active.push_back(key);
            }
        }
        return active;
    }
};

TEST_F(InputQueueTest, AChordInOneBurstIsSeenAsTheUserMadeIt) {
    for (const auto& [keycode, down] : {std::pair{LeftShift, true}, {Digit3, true},
                                        {Digit3, false}, {LeftShift, false}}) {
        QueueKeyEvent(keycode, down);
    }
    EXPECT_TRUE(HandInNextPress());
    EXPECT_EQ(ActiveKeys(), (std::vector<int>{KeyShift}));
    EXPECT_TRUE(HandInNextPress());
    EXPECT_EQ(ActiveKeys(), (std::vector<int>{KeyShift, KeyDigit3}));
    EXPECT_FALSE(HandInNextPress());
    EXPECT_EQ(ActiveKeys(), (std::vector<int>{}));

    // The last event a press: it is handed in, and a pass must see it.
    QueueKeyEvent(Digit3, true);
    EXPECT_TRUE(HandInNextPress());
    EXPECT_EQ(ActiveKeys(), (std::vector<int>{KeyDigit3}));
}

// A tap between two passes is seen once through its latch; keys the program
// does not test, and codes past any keyboard's (a compositor's nonsense),
// neither stop the queue nor count: none passes for the left button.
TEST_F(InputQueueTest, ATapIsSeenOnceAndOtherKeysPassThrough) {
    constexpr std::uint32_t PastKeyboards = 1024;
    QueueKeyHeld(PastKeyboards);
    QueueKeyEvent(PastKeyboards, true);
    QueueKeyEvent(PastKeyboards, false);
    for (const auto& [keycode, down] : {std::pair{LetterA, true}, {Keypad3, true},
                                        {Keypad3, false}, {LetterA, false}, {LeftCtrl, true}}) {
        QueueKeyEvent(keycode, down);
    }
    QueueKeyEvent(LeftCtrl, false);
    EXPECT_TRUE(HandInNextPress());
    EXPECT_EQ(ActiveKeys(), (std::vector<int>{KeyCtrl}));
    EXPECT_FALSE(HandInNextPress());
    EXPECT_EQ(ActiveKeys(), (std::vector<int>{}));

    QueueLeftButtonEvent(true);
    QueueLeftButtonEvent(false);
    EXPECT_TRUE(HandInNextPress());
    EXPECT_TRUE(KeyTestedActive(KeyLeftButton));  // down at the moment handed in
    EXPECT_FALSE(HandInNextPress());
    EXPECT_FALSE(KeyTestedActive(KeyLeftButton));
}

// Keys already down when the focus comes are down, not pressed; the focus
// leaving lets them all go.
TEST_F(InputQueueTest, HeldKeysAreDownWithoutAPressUntilTheFocusLeaves) {
    QueueKeyHeld(LeftShift);
    QueueKeyHeld(Digit3);
    EXPECT_FALSE(HandInNextPress());
    EXPECT_EQ(ActiveKeys(), (std::vector<int>{KeyShift, KeyDigit3}));
    QueueAllKeysUp();
    EXPECT_FALSE(HandInNextPress());
    EXPECT_EQ(ActiveKeys(), (std::vector<int>{}));
}

// A frame as a pattern draws it.
void DrawFrame() {
    BeginDrawing();
    EndDrawing();
    ShowFrame();
}

// A storm of chords in one read: each press is handed in in order, with the
// keys down with it; each pass that finds a digit draws, but only the last
// of those frames is shown, once no press waits, even when presses that
// draw nothing follow it. Escape waiting in the queue means nothing is
// drawn at all.
TEST_F(InputQueueTest, ABacklogIsWorkedThroughInOrderAndOnlyItsLastPictureShown) {
    DrawFrame();  // the start pattern, always shown
    const unsigned long shownAtStart = FramesShown;
    for (const auto& [keycode, down] :
         {std::pair{LeftShift, true}, {Digit3, true}, {Digit3, false}, {LeftShift, false},
          {LeftCtrl, true}, {Digit3, true}, {Digit3, false}, {LeftCtrl, false}, {Digit3, true},
          {Digit3, false}, {LeftShift, true}, {LeftShift, false}}) {
        QueueKeyEvent(keycode, down);
    }
    const std::vector<std::vector<int>> expected = {
        {KeyShift}, {KeyShift, KeyDigit3}, {KeyCtrl}, {KeyCtrl, KeyDigit3}, {KeyDigit3}, {KeyShift}};
    std::vector<std::vector<int>> seen;
    while (HandInNextPress()) {
        seen.push_back(ActiveKeys());
        if (seen.back().back() == KeyDigit3) {
            DrawFrame();
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(FramesShown, shownAtStart) << "frames shown while presses waited";
    ShowFrameHeldBack();
    EXPECT_EQ(FramesShown, shownAtStart + 1);
    ShowFrameHeldBack();  // nothing held back any more
    EXPECT_EQ(FramesShown, shownAtStart + 1);

    // A held chord queues no presses: every frame is shown.
    DrawFrame();
    DrawFrame();
    EXPECT_EQ(FramesShown, shownAtStart + 3);

    // Escape at the end of a backlog: nothing is drawn on the way to it.
    for (const std::uint32_t keycode : {Digit3, Digit3, Escape}) {
        QueueKeyEvent(keycode, true);
        QueueKeyEvent(keycode, false);
    }
    EXPECT_TRUE(ExitPressWaiting());
    while (HandInNextPress() && !KeyTestedActive(KeyEscape)) {
        DrawFrame();
        ShowFrameHeldBack();
    }
    EXPECT_FALSE(ExitPressWaiting());
    EXPECT_EQ(FramesShown, shownAtStart + 3);
}

}  // namespace
