// A night-light tool as the tests need one: it takes the gamma ramps of the
// compositor's first output, loads a tint (blue at half) and holds it until
// it is ended, as wlsunset and gammastep do. Like them it never asks again
// once its control fails.
//
//     gamma_holder        (WAYLAND_DISPLAY and XDG_RUNTIME_DIR from the environment)
//
// On standard output, a line each: "holding a tint of N entries" once the
// ramps are loaded, "lost its ramps" when the compositor fails its control.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "wlr-gamma-control-unstable-v1-client-protocol.h"

namespace {

wl_output* Output = nullptr;
zwlr_gamma_control_manager_v1* Manager = nullptr;
bool Failed = false;

void Announce(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
    if (std::strcmp(interface, wl_output_interface.name) == 0 && Output == nullptr) {
        Output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    } else if (std::strcmp(interface, zwlr_gamma_control_manager_v1_interface.name) == 0) {
        Manager = static_cast<zwlr_gamma_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_gamma_control_manager_v1_interface, 1));
    }
}

void Withdraw(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener RegistryListener = {Announce, Withdraw};

// Red and green as they are, blue at half.
void LoadTint(void*, zwlr_gamma_control_v1* control, std::uint32_t size) {
    std::vector<std::uint16_t> ramps(3 * size);
    for (std::uint32_t i = 0; i < size; ++i) {
        const auto value = static_cast<std::uint16_t>(i * 65535ULL / (size - 1));
        ramps[i] = ramps[size + i] = value;
        ramps[2 * size + i] = value / 2;
    }
    const int fd = memfd_create("gamma-holder", MFD_CLOEXEC);
    const std::size_t bytes = ramps.size() * sizeof ramps[0];
    if (fd < 0 || write(fd, ramps.data(), bytes) != static_cast<ssize_t>(bytes) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        std::perror("gamma_holder");
        return;
    }
    zwlr_gamma_control_v1_set_gamma(control, fd);
    close(fd);
    std::printf("holding a tint of %u entries\n", size);
    std::fflush(stdout);
}

void Lost(void*, zwlr_gamma_control_v1*) {
    Failed = true;
    std::printf("lost its ramps\n");
    std::fflush(stdout);
}

constexpr zwlr_gamma_control_v1_listener ControlListener = {LoadTint, Lost};

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "gamma_holder: no compositor\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, nullptr);
    wl_display_roundtrip(display);
    if (Output == nullptr || Manager == nullptr) {
        std::fprintf(stderr, "gamma_holder: no output or no gamma control\n");
        return 1;
    }
    zwlr_gamma_control_v1* control =
        zwlr_gamma_control_manager_v1_get_gamma_control(Manager, Output);
    zwlr_gamma_control_v1_add_listener(control, &ControlListener, nullptr);
    while (wl_display_dispatch(display) >= 0) {
    }
    return Failed ? 3 : 0;
}
