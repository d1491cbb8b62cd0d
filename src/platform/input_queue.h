// The state of the keys and the left button as the program's key tests see
// it, kept from the window system's input events, shared by both backends.
//
// Events are queued as they are read and handed to the key tests one press
// at a time, between two passes of the key commands: a chord that arrives
// in one burst (Shift down, 3 down, 3 up, Shift up, as from a remote
// desktop or a busy machine) is then seen as the user made it, Shift and 3
// down together, and not as a lone 3.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>

// Keys are XKB keycodes (the X server's keycodes; evdev codes + 8).
// Looks up the keycodes of the keys the program tests by their XKB names.
void FindKeyPlaces(xkb_keymap* keymap);
// Gives the key one more keycode (two at most), where no keymap names them.
void PlaceKeyAt(int key, std::uint32_t keycode);

// A key goes down (a press, which sets the key's latch) or up.
void QueueKeyEvent(std::uint32_t keycode, bool down);
void QueueLeftButtonEvent(bool down);
// A key found already down (when the window gets the focus): no press.
void QueueKeyHeld(std::uint32_t keycode);
// The keyboard went away or the focus left: every key is up, no press.
void QueueAllKeysUp();
// Sets the state straight away, before any event: what is down at start.
void SetKeyDownAtStart(std::uint32_t keycode);
void SetLeftButtonDownAtStart();

// Hands the queued events to the key tests up to and including the next
// press of a key the program tests; true when it handed one in, which the
// next pass must see, and more may follow.
bool HandInNextPress();

// The key is down, or has gone down since the previous test of it.
bool KeyTestedActive(int key);

// A press of a key the program tests is still queued behind what was
// handed in: a picture drawn now is not the last of the backlog.
bool PressWaiting();
// A press of Escape or the left button is queued: the program ends once
// the key tests reach it.
bool ExitPressWaiting();
