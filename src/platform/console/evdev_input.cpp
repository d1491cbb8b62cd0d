// Keys and the left button straight from the kernel's input devices: every
// keyboard and pointer in /dev/input, and those plugged in later. Keys are
// taken by their evdev codes, which name places on the keyboard, so the
// number row counts on any layout. Each device's keys down at start come
// from EVIOCGKEY; after that every event goes to the input queue, which
// keeps the state and the latches. While another VT is shown the events
// are read and dropped: they were typed for another program.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/input_queue.h"
#include "platform/platform_internal.h"

namespace {

constexpr char InputFolder[] = "/dev/input";
constexpr std::uint32_t EvdevOffset = 8;  // the input queue's keycodes are XKB's

struct Device {
    int fd;
    std::string name;  // event0, event1, ...
};

std::vector<Device> Devices;
int Watch = -1;  // inotify on /dev/input
bool CtrlDown = false;
bool AltDown = false;

constexpr struct {
    int key;
    unsigned code;
} EvdevKeys[] = {
    {KeyEscape, KEY_ESC},    {KeyShift, KEY_LEFTSHIFT}, {KeyShift, KEY_RIGHTSHIFT},
    {KeyCtrl, KEY_LEFTCTRL}, {KeyCtrl, KEY_RIGHTCTRL},  {KeyDigit0, KEY_0},
    {KeyDigit1, KEY_1},      {KeyDigit2, KEY_2},        {KeyDigit3, KEY_3},
    {KeyDigit4, KEY_4},
};

bool HasBit(const unsigned char* bits, unsigned bit) {
    return bits[bit / 8] & (1u << (bit % 8));
}

// A keyboard has Escape, a pointer a left button; other devices (power
// buttons, lid switches, sound) are left alone.
bool IsKeyboardOrPointer(int fd) {
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0) {
        return false;
    }
    return HasBit(keys, KEY_ESC) || HasBit(keys, BTN_LEFT);
}

// The keys the device has down now, as held (no press) or, at start, as the
// state before any event.
void ReadKeysDown(int fd, bool atStart) {
    unsigned char down[KEY_MAX / 8 + 1] = {};
    if (ioctl(fd, EVIOCGKEY(sizeof down), down) < 0) {
        return;
    }
    for (unsigned code = 0; code <= KEY_MAX; ++code) {
        if (!HasBit(down, code)) {
            continue;
        }
        if (code == BTN_LEFT) {
            if (atStart) {
                SetLeftButtonDownAtStart();
            } else {
                QueueLeftButtonEvent(true);
            }
        } else if (atStart) {
            SetKeyDownAtStart(code + EvdevOffset);
        } else {
            QueueKeyHeld(code + EvdevOffset);
        }
    }
}

bool IsOpen(const std::string& name) {
    for (const Device& device : Devices) {
        if (device.name == name) {
            return true;
        }
    }
    return false;
}

void OpenDevice(const std::string& name, bool atStart) {
    if (name.rfind("event", 0) != 0 || IsOpen(name)) {
        return;
    }
    const std::string path = std::string(InputFolder) + "/" + name;
    const int fd = OpenDeviceFile(path.c_str());
    if (fd < 0) {
        return;
    }
    if (!IsKeyboardOrPointer(fd)) {
        CloseDeviceFile(fd);
        return;
    }
    Devices.push_back({fd, name});
    WatchDescriptor(fd);
    ReadKeysDown(fd, atStart);
}

void CloseDevice(std::size_t index) {
    StopWatching(Devices[index].fd);
    CloseDeviceFile(Devices[index].fd);
    Devices.erase(Devices.begin() + static_cast<std::ptrdiff_t>(index));
}

// After events were lost, or a device went, the state is read afresh.
void ReadStateAgain() {
    QueueAllKeysUp();
    CtrlDown = AltDown = false;
    for (const Device& device : Devices) {
        ReadKeysDown(device.fd, false);
    }
}

// Ctrl+Alt+F1 to F12 switch VTs, as the console's keyboard does when on.
void FollowVtSwitchKeys(unsigned code, bool down) {
    if (code == KEY_LEFTCTRL || code == KEY_RIGHTCTRL) {
        CtrlDown = down;
    } else if (code == KEY_LEFTALT || code == KEY_RIGHTALT) {
        AltDown = down;
    } else if (down && CtrlDown && AltDown && code >= KEY_F1 && code <= KEY_F10) {
        SwitchToVirtualTerminal(static_cast<int>(code - KEY_F1) + 1);
    } else if (down && CtrlDown && AltDown && (code == KEY_F11 || code == KEY_F12)) {
        SwitchToVirtualTerminal(code == KEY_F11 ? 11 : 12);
    }
}

void TakeEvent(const input_event& event) {
    if (event.type == EV_SYN && event.code == SYN_DROPPED) {
        ReadStateAgain();
        return;
    }
    if (event.type != EV_KEY || event.value == 2) {  // 2: the key repeats
        return;
    }
    const bool down = event.value != 0;
    FollowVtSwitchKeys(event.code, down);
    if (event.code == BTN_LEFT) {
        QueueLeftButtonEvent(down);
    } else if (event.code < BTN_MISC || event.code >= KEY_OK) {
        QueueKeyEvent(event.code + EvdevOffset, down);
    }
    ++InputEventsRead;
}

// False when the device has gone.
bool ReadDevice(int fd) {
    input_event events[64];
    for (;;) {
        const ssize_t got = read(fd, events, sizeof events);
        if (got < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        if (got == 0) {
            return false;
        }
        if (!VirtualTerminalActive()) {
            continue;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof *events; ++i) {
            TakeEvent(events[i]);
        }
    }
}

void ReadPluggedDevices() {
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(Watch, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* change = reinterpret_cast<const inotify_event*>(at);
            if (change->len > 0) {
                OpenDevice(change->name, false);
            }
            at += sizeof *change + change->len;
        }
    }
}

}  // namespace

void OpenInputDevices() {
    for (const auto& place : EvdevKeys) {
        PlaceKeyAt(place.key, place.code + EvdevOffset);
    }
    Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Watch >= 0) {
        inotify_add_watch(Watch, InputFolder, IN_CREATE | IN_ATTRIB);
        WatchDescriptor(Watch);
    }
    for (int number = 0; number < 256; ++number) {
        OpenDevice("event" + std::to_string(number), true);
    }
    if (Devices.empty()) {
        Notice("no keyboard or mouse can be read in %s: the pattern ends only with a signal",
               InputFolder);
    }
}

void CloseInputDevices() {
    while (!Devices.empty()) {
        CloseDevice(Devices.size() - 1);
    }
    if (Watch >= 0) {
        StopWatching(Watch);
        close(Watch);
        Watch = -1;
    }
}

// Devices that went are closed before new ones are opened: a device
// unplugged and another plugged in while the program was not looking may
// have the same name.
void HandleInputDevices() {
    for (std::size_t i = 0; i < Devices.size();) {
        if (ReadDevice(Devices[i].fd)) {
            ++i;
        } else {
            CloseDevice(i);
            ReadStateAgain();
        }
    }
    if (Watch >= 0) {
        ReadPluggedDevices();
    }
}

// A seat revokes the input devices while another session has the VT:
// they are opened afresh, and what is held down then counts as held.
void ReopenInputDevices() {
    while (!Devices.empty()) {
        CloseDevice(Devices.size() - 1);
    }
    QueueAllKeysUp();
    for (int number = 0; number < 256; ++number) {
        OpenDevice("event" + std::to_string(number), false);
    }
}

void ForgetInputWhileAway() {
    QueueAllKeysUp();
    CtrlDown = AltDown = false;
}

bool ConsoleKeyActive(int key) {
    return KeyTestedActive(key);
}
