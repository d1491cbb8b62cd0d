/*
 * Keeps the state of the tested keys and the left button from window-system events and answers the
 * key tests from it. Events wait in a queue as they are read, and HandInNextPress applies them in
 * order up to one press of a tested key, so each pass sees at most one new press. A press also
 * sets its key's latch, which KeyTestedActive reads and clears. Each key has up to two keycodes,
 * filled from the keymap or placed by hand, and the left button takes the index just past the
 * keyboard's keycodes. PressWaiting and ExitPressWaiting look through the queue without taking
 * anything from it.
 */
#include "platform/input_queue.h"

#include <cstring>
#include <deque>

#include "platform/key_places.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t KeycodeLimit = 1024;  // evdev's KEY_MAX + 8, rounded up

enum class Change { Press, Release, Held, AllUp };

struct InputEvent {
    Change change;
    std::uint32_t keycode;  // LeftButton for the button
};

// The button takes index KeycodeLimit, which is why KeycodeDown has KeycodeLimit + 1 entries and
// every keyboard keycode must stay below the limit.
constexpr std::uint32_t LeftButton = KeycodeLimit;

std::deque<InputEvent> Queued;
// The first keycode goes in slot 0 and a later one in slot 1.
std::uint32_t Keycodes[KeyCount][MaxKeysPerKey];  // 0 for none
bool KeycodeDown[KeycodeLimit + 1];  // the left button last
// Keeps a press that was handed in and released before the next test of its key, so the test still
// sees it once.
bool Latched[KeyCount];

// The key the keycode stands for, or KeyCount for one the program ignores.
int KeyOf(std::uint32_t keycode) {
    if (keycode == LeftButton) {
        return KeyLeftButton;
    }
    for (int key = 0; key < KeyCount; ++key) {
        for (std::uint32_t slot : Keycodes[key]) {
            if (slot != 0 && slot == keycode) {
                return key;
            }
        }
    }
    return KeyCount;
}

void Queue(Change change, std::uint32_t keycode) {
    // The bound lets LeftButton through; AllUp carries keycode 0.
    if (keycode <= KeycodeLimit) {
        Queued.push_back({change, keycode});
    }
}

// Applies one event; true when it was a press of a key the program tests.
bool Apply(const InputEvent& event) {
    switch (event.change) {
    case Change::AllUp:
        // Clears the button too but leaves the latches, so a press already handed in still counts.
        std::memset(KeycodeDown, 0, sizeof KeycodeDown);
        return false;
    case Change::Release:
        KeycodeDown[event.keycode] = false;
        return false;
    case Change::Held:
        KeycodeDown[event.keycode] = true;
        return false;
    case Change::Press:
        KeycodeDown[event.keycode] = true;
        // A press of an untested key still marks it down but returns false, so HandInNextPress
        // moves on past it.
        const int key = KeyOf(event.keycode);
        if (key == KeyCount) {
            return false;
        }
        Latched[key] = true;
        return true;
    }
    return false;
}

bool KeyDown(int key) {
    if (key == KeyLeftButton) {
        return KeycodeDown[LeftButton];
    }
    for (std::uint32_t slot : Keycodes[key]) {
        if (slot != 0 && KeycodeDown[slot]) {
            return true;
        }
    }
    return false;
}

}  // namespace

void FindKeyPlaces(xkb_keymap* keymap) {
    // Cleared first, so a new keymap replaces the places of the last one.
    std::memset(Keycodes, 0, sizeof Keycodes);
    for (const KeyPlace& place : KeyPlaces) {
        const xkb_keycode_t keycode = xkb_keymap_key_by_name(keymap, place.name);
        if (keycode == XKB_KEYCODE_INVALID || keycode >= KeycodeLimit) {
            continue;
        }
        std::uint32_t* slot = Keycodes[place.key];
        // LFSH then RTSH fill KeyShift's slots 0 and 1; a third keycode for the same key would
        // overwrite slot 1.
        slot[slot[0] == 0 ? 0 : 1] = keycode;
    }
}

void PlaceKeyAt(int key, std::uint32_t keycode) {
    // Keycode 0 would read as an empty slot.
    if (key < 0 || key >= KeyCount || keycode == 0 || keycode >= KeycodeLimit) {
        return;
    }
    std::uint32_t* slot = Keycodes[key];
    slot[slot[0] == 0 ? 0 : 1] = keycode;
}

// A keycode past a keyboard's (a compositor's nonsense) is no key: it must
// not pass for the left button, whose place follows the keys.
void QueueKeyEvent(std::uint32_t keycode, bool down) {
    if (keycode < KeycodeLimit) {
        Queue(down ? Change::Press : Change::Release, keycode);
    }
}

void QueueLeftButtonEvent(bool down) {
    Queue(down ? Change::Press : Change::Release, LeftButton);
}

void QueueKeyHeld(std::uint32_t keycode) {
    if (keycode < KeycodeLimit) {
        Queue(Change::Held, keycode);
    }
}

void QueueAllKeysUp() {
    Queue(Change::AllUp, 0);
}

void SetKeyDownAtStart(std::uint32_t keycode) {
    if (keycode < KeycodeLimit) {
        KeycodeDown[keycode] = true;
    }
}

void SetLeftButtonDownAtStart() {
    KeycodeDown[LeftButton] = true;
}

// For the queue Shift down, 3 down, 3 up, Shift up, the first call returns after Shift, the second
// after 3 with Shift still down, and the third applies both releases and returns false.
bool HandInNextPress() {
    while (!Queued.empty()) {
        const InputEvent event = Queued.front();
        Queued.pop_front();
        if (Apply(event)) {
            return true;
        }
    }
    return false;
}

namespace {

bool Waiting(bool (*wanted)(int key)) {
    for (const InputEvent& event : Queued) {
        if (event.change == Change::Press && wanted(KeyOf(event.keycode))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool PressWaiting() {
    return Waiting([](int key) { return key != KeyCount; });
}

bool ExitPressWaiting() {
    return Waiting([](int key) { return key == KeyEscape || key == KeyLeftButton; });
}

bool KeyTestedActive(int key) {
    if (key < 0 || key >= KeyCount) {
        return false;
    }
    const bool active = KeyDown(key) || Latched[key];
    // The latch is cleared once it has been read, so a single press makes only one test of that
    // key true after its release.
    Latched[key] = false;
    return active;
}
