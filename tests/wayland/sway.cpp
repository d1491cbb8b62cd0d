// sway (wlroots) with its headless backend and software renderer: outputs
// HEADLESS-1 and HEADLESS-2, pictures read back with grim, input through a
// virtual keyboard and pointer of the test's own (wlroots' virtual-input
// protocols), close requests through swaymsg. sway refuses to run as root,
// so a test running as root starts it as nobody.
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "desktops.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

// Shared between the functions below for one sway run: the test's own Wayland connection, the seat
// and virtual-input managers bound from its registry, the virtual keyboard and pointer made from
// them, and the path of sway's IPC socket found by StartSway.
struct SwayState {
    std::string ipcSocket;
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    // Timestamp for each virtual event, in milliseconds; it goes up by one per event, so events
    // stay in order without reading a real clock.
    std::uint32_t time = 0;
};

namespace {

// The user and group sway runs as when the test runs as root.
constexpr uid_t Nobody = 65534;

// Maps a 0-based output index to sway's headless name: 0 gives HEADLESS-1, 1 gives HEADLESS-2.
std::string OutputName(int output) {
    return "HEADLESS-" + std::to_string(output + 1);
}

// The second output, when there is one, lies right of the first.
void WriteConfig(const std::string& path, const CompositorOptions& options) {
    // The mode is in physical pixels, while positions are in logical ones.
    std::ofstream config(path);
    config << "output HEADLESS-1 mode " << FirstOutputWidth(options) << "x"
           << FirstOutputHeight(options) << "@" << options.refreshHertz << "Hz position 0 0 scale "
           << options.scale << "\n";
    // A secondScale above zero is what asks for a second output, here and in the environment
    // StartSway sets.
    if (options.secondScale > 0) {
        // Its x position is the first output's logical width: for example, 1920 wide at scale 2
        // puts HEADLESS-2 at x 960.
        config << "output HEADLESS-2 mode " << SecondOutputWidth(options) << "x"
               << SecondOutputHeight(options) << " position "
               << static_cast<int>(FirstOutputWidth(options) / options.scale) << " 0 scale "
               << options.secondScale << "\n";
    }
    // Without focus following the mouse, moving the virtual pointer never changes which window has
    // focus.
    config << "default_border none\n"
           << "xwayland disable\n"
           << "focus_follows_mouse no\n";
}

void Announce(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
    auto* state = static_cast<SwayState*>(data);
    // Only the first seat is kept, and each global is bound at version 1.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && state->seat == nullptr) {
        state->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        state->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        state->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

void Withdraw(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener RegistryListener = {Announce, Withdraw};

void Send(SwayState* state) {
    // A round trip flushes every queued request and waits until sway has answered, so once it
    // returns sway has handled all earlier events; a lost connection throws.
    if (wl_display_roundtrip(state->display) < 0) {
        throw std::runtime_error("lost the test's connection to sway");
    }
}

// The keymap a PC keyboard with a US layout has, as text in shared memory.
void UploadKeymap(SwayState* state) {
    char* text = xkb_keymap_get_as_string(UsKeymap(), XKB_KEYMAP_FORMAT_TEXT_V1);
    // The size counts the terminating NUL as well as the text.
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) {
        throw std::runtime_error("cannot share the keymap");
    }
    std::free(text);
    // libwayland duplicates the descriptor when it queues the request, so ours can be closed at
    // once; sway receives it on the next Send.
    zwp_virtual_keyboard_v1_keymap(state->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    close(fd);
}

// The seat has a keyboard and a pointer only once these exist; a program
// started after this finds them.
void ConnectVirtualInput(TestCompositor& compositor) {
    SwayState* state = compositor.sway;
    state->display = wl_display_connect(compositor.socket.c_str());
    if (state->display == nullptr) {
        throw std::runtime_error("cannot connect to the test's sway");
    }
    wl_registry* registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(registry, &RegistryListener, state);
    // This first round trip delivers the registry's globals, which Announce binds.
    Send(state);
    if (state->seat == nullptr || state->keyboards == nullptr || state->pointers == nullptr) {
        throw std::runtime_error("sway offers no virtual input");
    }
    state->keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(state->keyboards, state->seat);
    state->pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(state->pointers, state->seat);
    UploadKeymap(state);
    // The second round trip makes sure sway has the keyboard, pointer and keymap before a program
    // starts. The bound objects outlive the registry destroyed after it.
    Send(state);
    wl_registry_destroy(registry);
}

void DisconnectVirtualInput(SwayState* state) {
    // Nothing to undo if the connection was never made. Clearing display at the end makes a second
    // call do nothing.
    if (state->display == nullptr) {
        return;
    }
    if (state->keyboard != nullptr) {
        zwp_virtual_keyboard_v1_destroy(state->keyboard);
    }
    if (state->pointer != nullptr) {
        zwlr_virtual_pointer_v1_destroy(state->pointer);
    }
    if (state->keyboards != nullptr) {
        zwp_virtual_keyboard_manager_v1_destroy(state->keyboards);
    }
    if (state->pointers != nullptr) {
        zwlr_virtual_pointer_manager_v1_destroy(state->pointers);
    }
    if (state->seat != nullptr) {
        wl_seat_destroy(state->seat);
    }
    // The round trip lets the destroy requests reach sway before the connection closes.
    wl_display_roundtrip(state->display);
    wl_display_disconnect(state->display);
    state->display = nullptr;
}

// Queues only; nothing reaches sway until the next Send.
void QueueKey(SwayState* state, std::uint32_t code, bool down) {
    zwp_virtual_keyboard_v1_key(
        state->keyboard, state->time++, code,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

}  // namespace

void StartSway(TestCompositor& compositor) {
    const bool root = geteuid() == 0;
    compositor.sway = new SwayState;
    // As root, the runtime folder is made for Nobody, since sway, running as that user, must be
    // able to create its sockets there.
    compositor.runtimeDir = MakeRuntimeDir(root ? Nobody : static_cast<uid_t>(-1));
    const std::string folder = compositor.runtimeDir;
    const std::string config = folder + "/sway.config";
    WriteConfig(config, compositor.options);
    if (root && chown(config.c_str(), Nobody, Nobody) != 0) {
        throw std::runtime_error("cannot give sway's config away");
    }
    compositor.pid = fork();
    if (compositor.pid == 0) {
        // sway is killed if the test process dies, so it never outlives a crashed test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // Groups and gid are dropped before the uid, because once the uid is Nobody they can no
        // longer be changed. Exit code 126 marks a failed drop, 127 a failed exec.
        if (root && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)) {
            _exit(126);
        }
        // Only the variables set below reach sway: headless outputs (two when a second scale is
        // asked for), no real input devices, and the pixman software renderer.
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("WLR_BACKENDS", "headless", 1);
        setenv("WLR_HEADLESS_OUTPUTS", compositor.options.secondScale > 0 ? "2" : "1", 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        execlp("sway", "sway", "-c", config.c_str(), nullptr);
        _exit(127);
    }
    // Polls for up to 200 × 0.05 s, that is 10 s. sway counts as ready only once both its sockets
    // exist and swaymsg gets an answer from it.
    for (int wait = 0; wait < 200; ++wait) {
        Sleep(0.05);
        compositor.socket = FindInFolder(folder, "wayland-", "");
        compositor.sway->ipcSocket = FindInFolder(folder, "sway-ipc.", ".sock");
        if (!compositor.socket.empty() && !compositor.sway->ipcSocket.empty() &&
            Swaymsg(compositor, "-t get_outputs") == 0) {
            ConnectVirtualInput(compositor);
            // The seat's devices settle before a program looks for them.
            Sleep(0.5);
            // Off the middle, where sway centres a window smaller than the
            // output: only a full-size window lies under the pointer there.
            SwayPointerTo(compositor, -static_cast<int>(FirstOutputWidth(compositor.options) /
                                                        compositor.options.scale / 4));
            return;
        }
    }
    throw std::runtime_error("sway did not start");
}

void StopSway(TestCompositor& compositor) {
    if (compositor.sway != nullptr) {
        // Virtual input is taken down while sway still runs, so its round trip has someone to
        // answer.
        DisconnectVirtualInput(compositor.sway);
    }
    EndProcess(compositor.pid);
    delete compositor.sway;
    compositor.sway = nullptr;
}

int Swaymsg(const TestCompositor& compositor, const std::string& arguments) {
    // The arguments go to the shell unquoted, so one string can carry several words; output is
    // discarded.
    const std::string line =
        "swaymsg -s '" + compositor.sway->ipcSocket + "' " + arguments + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    // The result is swaymsg's exit status, or -1 when it did not exit normally, for example when
    // killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int SwayFocusedOutput(const TestCompositor& compositor) {
    const std::string line =
        "swaymsg -s '" + compositor.sway->ipcSocket + "' -p -t get_outputs 2>/dev/null";
    FILE* swaymsg = popen(line.c_str(), "r");
    if (swaymsg == nullptr) {
        return -1;
    }
    // "Output HEADLESS-2 'Unknown Unknown Unknown' (focused)"
    int focused = -1;
    char text[512];
    // With more than one line marked focused, the last one wins. For example, "Output HEADLESS-2 …
    // (focused)" gives 1; with no such line, or no swaymsg, the result is -1.
    while (std::fgets(text, sizeof text, swaymsg) != nullptr) {
        int number = 0;
        if (std::sscanf(text, "Output HEADLESS-%d", &number) == 1 &&
            std::strstr(text, "(focused)") != nullptr) {
            focused = number - 1;
        }
    }
    pclose(swaymsg);
    return focused;
}

Screenshot SwayScreenshot(const TestCompositor& compositor, int output) {
    // grim's -c draws the cursor into the picture; the output comes as a binary PPM on stdout.
    const std::string command = "WAYLAND_DISPLAY='" + compositor.socket + "' grim -c -o " +
                                OutputName(output) + " -t ppm - 2>/dev/null";
    FILE* grim = popen(command.c_str(), "r");
    Screenshot shot;
    int maximum = 0;
    // The header must be P6 with a maximum of 255, one byte per channel. The fgetc consumes the
    // single whitespace byte that separates the header from the pixels.
    if (grim == nullptr ||
        std::fscanf(grim, "P6 %d %d %d", &shot.width, &shot.height, &maximum) != 3 ||
        std::fgetc(grim) == EOF || maximum != 255) {
        if (grim != nullptr) {
            pclose(grim);
        }
        throw std::runtime_error("grim gave no picture");
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(shot.width) * shot.height * 3);
    const std::size_t got = std::fread(rgb.data(), 1, rgb.size(), grim);
    pclose(grim);
    if (got != rgb.size()) {
        throw std::runtime_error("grim's picture is short");
    }
    shot.pixels.resize(rgb.size() / 3);
    for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
        // Pixels are packed as 0xRRGGBB: the bytes 0x12 0x34 0x56 become 0x123456.
        shot.pixels[i] = rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    }
    return shot;
}

void SwayKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down) {
    QueueKey(compositor.sway, evdevCode, down);
    Send(compositor.sway);
}

// No round trip between the events: sway passes them on together.
void SwayBurst(TestCompositor& compositor, const std::vector<KeyEvent>& events) {
    for (const KeyEvent& event : events) {
        QueueKey(compositor.sway, EvdevCode(event.xkbName), event.down);
    }
    Send(compositor.sway);
}

void SwayButton(TestCompositor& compositor, std::uint32_t button, bool down) {
    SwayState* state = compositor.sway;
    zwlr_virtual_pointer_v1_button(
        state->pointer, state->time++, button,
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    // The frame ends the group, so sway passes the button on as one pointer event.
    zwlr_virtual_pointer_v1_frame(state->pointer);
    Send(state);
}

// Absolute positions span every output's layout; the first output lies at
// the left, the second right of it.
void SwayPointerTo(TestCompositor& compositor, int nudge) {
    SwayState* state = compositor.sway;
    const CompositorOptions& options = compositor.options;
    // Positions are in logical pixels, so each output's width and height are divided by its scale.
    const int firstWidth = static_cast<int>(FirstOutputWidth(options) / options.scale);
    const int layoutWidth =
        firstWidth + (options.secondScale > 0
                          ? static_cast<int>(SecondOutputWidth(options) / options.secondScale)
                          : 0);
    const int layoutHeight =
        std::max(static_cast<int>(FirstOutputHeight(options) / options.scale),
                 options.secondScale > 0
                     ? static_cast<int>(SecondOutputHeight(options) / options.secondScale)
                     : 0);
    // The position is given as x,y within an extent that covers the whole layout; nudge shifts x
    // from the first output's centre. For example, a first output 1920×1080 at scale 2 with a
    // second 1920×1080 at scale 1 gives an extent of 2880×1080, and a nudge of -240 lands at
    // 240,270.
    zwlr_virtual_pointer_v1_motion_absolute(
        state->pointer, state->time++, firstWidth / 2 + nudge,
        static_cast<int>(FirstOutputHeight(options) / options.scale) / 2, layoutWidth,
        layoutHeight);
    zwlr_virtual_pointer_v1_frame(state->pointer);
    Send(state);
}

bool SwayRequestClose(TestCompositor& compositor) {
    // sway's kill command asks the focused window to close; the result is true when swaymsg exits
    // with 0.
    return Swaymsg(compositor, "kill") == 0;
}
