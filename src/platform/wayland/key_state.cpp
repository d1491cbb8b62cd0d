// Keys and buttons as the seat reports them to the program's surface.
//
// Wayland gives input only to the surface that has the focus, which the
// full-screen window normally has. Key events carry the keyboard's own key
// codes; the keymap the compositor sends names them, so keys are found by
// their place on the keyboard, as on X11. Every event goes to the input
// queue, which hands presses to the key tests one at a time.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>

#include "platform/input_queue.h"
#include "platform/platform_internal.h"
#include "platform/wayland/wayland.h"

namespace {

constexpr std::uint32_t EvdevOffset = 8;  // XKB keycode = evdev code + 8

wl_seat* Seat = nullptr;
wl_keyboard* Keyboard = nullptr;
wl_pointer* Pointer = nullptr;
xkb_context* KeyboardContext = nullptr;

void Keymap(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    // Bytes past the end of the file would end the program with SIGBUS.
    struct stat file = {};
    if (fstat(fd, &file) != 0 || size == 0 || file.st_size < static_cast<off_t>(size)) {
        close(fd);
        Die("the Wayland compositor sent a keymap of %u bytes in a file of %lld bytes", size,
            static_cast<long long>(file.st_size));
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) {
        Die("cannot read the keymap the Wayland compositor sent");
    }
    const char* keymapText = static_cast<const char*>(text);
    xkb_keymap* keymap =
        xkb_keymap_new_from_buffer(KeyboardContext, keymapText, strnlen(keymapText, size),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (keymap == nullptr) {
        Die("cannot understand the keymap the Wayland compositor sent");
    }
    FindKeyPlaces(keymap);
    xkb_keymap_unref(keymap);
}

// Keys already down when the focus comes count as down, not as presses.
void KeyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array* keys) {
    const auto* codes = static_cast<const std::uint32_t*>(keys->data);
    for (std::size_t i = 0; i < keys->size / sizeof *codes; ++i) {
        QueueKeyHeld(codes[i] + EvdevOffset);
    }
}

void KeyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
    QueueAllKeysUp();
}

void Key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t code,
         std::uint32_t state) {
    QueueKeyEvent(code + EvdevOffset, state == WL_KEYBOARD_KEY_STATE_PRESSED);
    ++InputEventsRead;
}

void Modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {}
void RepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

constexpr wl_keyboard_listener KeyboardListener = {Keymap, KeyboardEnter, KeyboardLeave,
                                                   Key,    Modifiers,     RepeatInfo};

// The pointer is hidden over the window.
void PointerEnter(void*, wl_pointer* pointer, std::uint32_t serial, wl_surface*, wl_fixed_t,
                  wl_fixed_t) {
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
}

void PointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {
    QueueLeftButtonEvent(false);
}

void Motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}

void Button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
            std::uint32_t state) {
    if (button == BTN_LEFT) {
        QueueLeftButtonEvent(state == WL_POINTER_BUTTON_STATE_PRESSED);
    }
    ++InputEventsRead;
}

void Axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void Frame(void*, wl_pointer*) {}
void AxisSource(void*, wl_pointer*, std::uint32_t) {}
void AxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void AxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

// The events of wl_pointer 5 (the seat is bound at 5 at most): the slots
// newer headers add (high-resolution scrolling, scroll direction, warps)
// stay empty, as those events never come.
constexpr wl_pointer_listener PointerListener = [] {
    wl_pointer_listener listener{};
    listener.enter = PointerEnter;
    listener.leave = PointerLeave;
    listener.motion = Motion;
    listener.button = Button;
    listener.axis = Axis;
    listener.frame = Frame;
    listener.axis_source = AxisSource;
    listener.axis_stop = AxisStop;
    listener.axis_discrete = AxisDiscrete;
    return listener;
}();

// Keyboards and pointers come and go with the devices plugged in.
void Capabilities(void*, wl_seat* seat, std::uint32_t capabilities) {
    const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (keyboard && Keyboard == nullptr) {
        Keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(Keyboard, &KeyboardListener, nullptr);
    } else if (!keyboard && Keyboard != nullptr) {
        if (wl_keyboard_get_version(Keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
            wl_keyboard_release(Keyboard);
        } else {
            wl_keyboard_destroy(Keyboard);
        }
        Keyboard = nullptr;
        QueueAllKeysUp();
    }
    if (pointer && Pointer == nullptr) {
        Pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(Pointer, &PointerListener, nullptr);
    } else if (!pointer && Pointer != nullptr) {
        if (wl_pointer_get_version(Pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
            wl_pointer_release(Pointer);
        } else {
            wl_pointer_destroy(Pointer);
        }
        Pointer = nullptr;
        QueueLeftButtonEvent(false);
    }
}

void Name(void*, wl_seat*, const char*) {}

constexpr wl_seat_listener SeatListener = {Capabilities, Name};

}  // namespace

// The first seat only: a desktop has one.
void BindSeat(wl_registry* registry, std::uint32_t name, std::uint32_t version) {
    if (Seat != nullptr) {
        return;
    }
    KeyboardContext = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    if (KeyboardContext == nullptr) {
        Die("cannot make an XKB context for the keyboard");
    }
    // 5 for releasing keyboards and pointers.
    Seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    wl_seat_add_listener(Seat, &SeatListener, nullptr);
}

void ReleaseSeat() {
    if (Seat == nullptr) {
        return;
    }
    Capabilities(nullptr, Seat, 0);
    if (wl_seat_get_version(Seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
        wl_seat_release(Seat);
    } else {
        wl_seat_destroy(Seat);
    }
    Seat = nullptr;
    xkb_context_unref(KeyboardContext);
    KeyboardContext = nullptr;
}

bool WaylandKeyActive(int key) {
    return KeyTestedActive(key);
}
