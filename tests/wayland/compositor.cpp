#include "compositor.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

constexpr uid_t Nobody = 65534;
constexpr int OutputWidth = 1920;
constexpr int OutputHeight = 1080;

std::string FindInFolder(const std::string& folder, const std::string& prefix,
                         const std::string& suffix) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.starts_with(prefix) && name.ends_with(suffix) && !name.ends_with(".lock")) {
            return entry.path();
        }
    }
    return "";
}

void WriteConfig(const std::string& path, double scale) {
    std::ofstream config(path);
    config << "output HEADLESS-1 mode " << OutputWidth << "x" << OutputHeight
           << " position 0 0 scale " << scale << "\n"
           << "default_border none\n"
           << "xwayland disable\n";
}

}  // namespace

TestCompositor StartCompositor(double scale) {
    TestCompositor compositor;
    char folder[] = "/tmp/tftpattern-wayland-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    compositor.runtimeDir = folder;
    const bool root = geteuid() == 0;
    const std::string config = compositor.runtimeDir + "/sway.config";
    WriteConfig(config, scale);
    if (root &&
        (chown(folder, Nobody, Nobody) != 0 || chown(config.c_str(), Nobody, Nobody) != 0)) {
        throw std::runtime_error("cannot give the compositor's folder away");
    }
    compositor.pid = fork();
    if (compositor.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (root && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)) {
            _exit(126);
        }
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("XDG_RUNTIME_DIR", folder, 1);
        setenv("WLR_BACKENDS", "headless", 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        execlp("sway", "sway", "-c", config.c_str(), nullptr);
        _exit(127);
    }
    for (int wait = 0; wait < 200; ++wait) {
        Sleep(0.05);
        compositor.socket = FindInFolder(folder, "wayland-", "");
        compositor.ipcSocket = FindInFolder(folder, "sway-ipc.", ".sock");
        if (!compositor.socket.empty() && !compositor.ipcSocket.empty() &&
            Swaymsg(compositor, "-t get_outputs") == 0) {
            return compositor;
        }
    }
    StopCompositor(compositor);
    throw std::runtime_error("sway did not start");
}

void StopCompositor(TestCompositor& compositor) {
    if (compositor.pid > 0) {
        kill(compositor.pid, SIGTERM);
        waitpid(compositor.pid, nullptr, 0);
        compositor.pid = -1;
    }
    if (!compositor.runtimeDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(compositor.runtimeDir, ignored);
        compositor.runtimeDir.clear();
    }
}

int Swaymsg(const TestCompositor& compositor, const std::string& arguments) {
    const std::string line =
        "swaymsg -s '" + compositor.ipcSocket + "' " + arguments + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> CompositorEnvironment(const TestCompositor& compositor) {
    return {"WAYLAND_DISPLAY=" + compositor.socket, "XDG_RUNTIME_DIR=" + compositor.runtimeDir};
}

Screenshot TakeScreenshot(const TestCompositor& compositor) {
    const std::string command =
        "WAYLAND_DISPLAY='" + compositor.socket + "' grim -o HEADLESS-1 -t ppm - 2>/dev/null";
    FILE* grim = popen(command.c_str(), "r");
    Screenshot shot;
    int maximum = 0;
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
        shot.pixels[i] = rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    }
    return shot;
}

bool OutputShows(const TestCompositor& compositor, Picture picture, std::string* difference) {
    const Screenshot shot = TakeScreenshot(compositor);
    const auto pixelAt = [&shot](int column, int row) {
        return shot.pixels[static_cast<std::size_t>(row) * shot.width + column];
    };
    return MatchesPicture(pixelAt, 0, 0, shot.width, shot.height, picture, difference);
}

bool WaitForOutput(const TestCompositor& compositor, Picture picture, double seconds,
                   std::string* difference) {
    for (double waited = 0;; waited += 0.05) {
        if (OutputShows(compositor, picture, difference)) {
            return true;
        }
        if (waited > seconds) {
            return false;
        }
        Sleep(0.05);
    }
}

struct VirtualInput {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    xkb_keymap* keymap = nullptr;
    std::uint32_t time = 0;
};

namespace {

void Announce(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
    auto* input = static_cast<VirtualInput*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && input->seat == nullptr) {
        input->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        input->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        input->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

void Withdraw(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener RegistryListener = {Announce, Withdraw};

// The keymap a PC keyboard with a US layout has, as text in shared memory.
void UploadKeymap(VirtualInput* input) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    input->keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (input->keymap == nullptr) {
        throw std::runtime_error("cannot compile a US keymap");
    }
    char* text = xkb_keymap_get_as_string(input->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) {
        throw std::runtime_error("cannot share the keymap");
    }
    std::free(text);
    zwp_virtual_keyboard_v1_keymap(input->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    close(fd);
}

std::uint32_t EvdevCode(VirtualInput* input, const char* xkbName) {
    const xkb_keycode_t code = xkb_keymap_key_by_name(input->keymap, xkbName);
    if (code == XKB_KEYCODE_INVALID) {
        throw std::runtime_error(std::string("no key named ") + xkbName);
    }
    return code - 8;
}

void SendKey(VirtualInput* input, const char* xkbName, bool down) {
    zwp_virtual_keyboard_v1_key(
        input->keyboard, input->time++, EvdevCode(input, xkbName),
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void Send(VirtualInput* input) {
    if (wl_display_roundtrip(input->display) < 0) {
        throw std::runtime_error("lost the test's connection to the compositor");
    }
}

}  // namespace

// The seat has a keyboard and a pointer only once these exist; a program
// started after this finds them.
VirtualInput* ConnectVirtualInput(const TestCompositor& compositor) {
    auto* input = new VirtualInput;
    input->display = wl_display_connect(compositor.socket.c_str());
    if (input->display == nullptr) {
        throw std::runtime_error("cannot connect to the test's compositor");
    }
    wl_registry* registry = wl_display_get_registry(input->display);
    wl_registry_add_listener(registry, &RegistryListener, input);
    Send(input);
    if (input->seat == nullptr || input->keyboards == nullptr || input->pointers == nullptr) {
        throw std::runtime_error("the compositor offers no virtual input");
    }
    input->keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(input->keyboards, input->seat);
    input->pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(input->pointers, input->seat);
    UploadKeymap(input);
    Send(input);
    wl_registry_destroy(registry);
    return input;
}

void DisconnectVirtualInput(VirtualInput*& input) {
    if (input == nullptr) {
        return;
    }
    zwp_virtual_keyboard_v1_destroy(input->keyboard);
    zwlr_virtual_pointer_v1_destroy(input->pointer);
    zwp_virtual_keyboard_manager_v1_destroy(input->keyboards);
    zwlr_virtual_pointer_manager_v1_destroy(input->pointers);
    wl_seat_destroy(input->seat);
    xkb_keymap_unref(input->keymap);
    wl_display_roundtrip(input->display);
    wl_display_disconnect(input->display);
    delete input;
    input = nullptr;
}

void PressKey(VirtualInput* input, const char* xkbName) {
    SendKey(input, xkbName, true);
    Send(input);
}

void ReleaseKey(VirtualInput* input, const char* xkbName) {
    SendKey(input, xkbName, false);
    Send(input);
}

void TapKey(VirtualInput* input, const char* xkbName) {
    SendKey(input, xkbName, true);
    SendKey(input, xkbName, false);
    Send(input);
}

namespace {

void MoveToMiddle(VirtualInput* input, int nudge) {
    zwlr_virtual_pointer_v1_motion_absolute(input->pointer, input->time++, OutputWidth / 2 + nudge,
                                            OutputHeight / 2, OutputWidth, OutputHeight);
    zwlr_virtual_pointer_v1_frame(input->pointer);
}

}  // namespace

void MovePointer(VirtualInput* input) {
    static int nudge = 0;
    MoveToMiddle(input, nudge ^= 1);
    Send(input);
}

void Click(VirtualInput* input, std::uint32_t button) {
    MoveToMiddle(input, 0);
    for (const auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(input->pointer, input->time++, button, state);
        zwlr_virtual_pointer_v1_frame(input->pointer);
    }
    Send(input);
}
