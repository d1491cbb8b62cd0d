// The keys the program tests, named by their place on the keyboard (XKB key
// names), so the number row counts on any layout and the keypad never does.
// Both window systems describe their keyboards with XKB keymaps.
#pragma once

#include "platform/platform.h"

struct KeyPlace {
    int key;
    const char* name;
};

inline constexpr KeyPlace KeyPlaces[] = {
    {KeyEscape, "ESC"},  {KeyShift, "LFSH"},  {KeyShift, "RTSH"},  {KeyCtrl, "LCTL"},
    {KeyCtrl, "RCTL"},   {KeyDigit0, "AE10"}, {KeyDigit1, "AE01"}, {KeyDigit2, "AE02"},
    {KeyDigit3, "AE03"}, {KeyDigit4, "AE04"},
};

// Either Shift, either Ctrl: at most two keys for one.
inline constexpr int MaxKeysPerKey = 2;
