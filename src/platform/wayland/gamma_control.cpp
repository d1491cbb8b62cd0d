// The gamma ramps of outputs, on compositors that hand them to one client at
// a time (zwlr_gamma_control_v1: wlroots' sway, labwc, cage, phoc). Whether
// to ask, and what to say when refused, is the colour policy's
// (colour_policy.cpp); here an output's control is taken, loaded with the
// identity, so that full-on and full-off reach the panel as they are, and
// given back. The compositor puts the previous ramps back when the control
// is destroyed, also when the program dies.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/platform_internal.h"
#include "platform/wayland/wayland.h"
#include "wlr-gamma-control-unstable-v1-client-protocol.h"

namespace {

// Ramps have 16-bit entries: more entries than values make no sense.
constexpr std::uint32_t MaxRampSize = 65536;

zwlr_gamma_control_manager_v1* Manager = nullptr;

struct HeldRamps {
    wl_output* output;
    zwlr_gamma_control_v1* control;
};
std::vector<HeldRamps> Held;

// Red, green and blue, each from 0 to 65535 in equal steps.
std::vector<std::uint16_t> IdentityRamps(std::uint32_t size) {
    std::vector<std::uint16_t> ramps(3 * static_cast<std::size_t>(size));
    const std::uint64_t top = size - 1;
    for (std::uint32_t i = 0; i < size; ++i) {
        const auto value = static_cast<std::uint16_t>((i * 65535ULL + top / 2) / top);
        ramps[i] = ramps[size + i] = ramps[2 * size + i] = value;
    }
    return ramps;
}

// The compositor reads the ramps from the file's offset: written, then
// rewound.
void LoadIdentity(void*, zwlr_gamma_control_v1* control, std::uint32_t size) {
    if (size < 2 || size > MaxRampSize) {
        return;
    }
    const std::vector<std::uint16_t> ramps = IdentityRamps(size);
    const std::size_t bytes = ramps.size() * sizeof ramps[0];
    const int fd = memfd_create("tftpattern-gamma", MFD_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (write(fd, ramps.data(), bytes) == static_cast<ssize_t>(bytes) &&
        lseek(fd, 0, SEEK_SET) == 0) {
        zwlr_gamma_control_v1_set_gamma(control, fd);
        wl_display_flush(WaylandDisplay);
    }
    close(fd);
}

void Refused(void*, zwlr_gamma_control_v1* control) {
    const auto held = std::find_if(Held.begin(), Held.end(),
                                   [control](const HeldRamps& h) { return h.control == control; });
    if (held != Held.end()) {
        GammaControlRefused(held->output);
    }
}

constexpr zwlr_gamma_control_v1_listener ControlListener = {LoadIdentity, Refused};

}  // namespace

void BindGammaControlManager(wl_registry* registry, std::uint32_t name) {
    if (Manager == nullptr) {
        Manager = static_cast<zwlr_gamma_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_gamma_control_manager_v1_interface, 1));
    }
}

bool GammaControlOffered() {
    return Manager != nullptr;
}

void TakeGammaControl(wl_output* output) {
    const bool taken = std::any_of(Held.begin(), Held.end(),
                                   [output](const HeldRamps& h) { return h.output == output; });
    if (Manager == nullptr || output == nullptr || taken) {
        return;
    }
    zwlr_gamma_control_v1* control =
        zwlr_gamma_control_manager_v1_get_gamma_control(Manager, output);
    zwlr_gamma_control_v1_add_listener(control, &ControlListener, nullptr);
    Held.push_back({output, control});
    wl_display_flush(WaylandDisplay);
}

// An output that is gone takes its ramps with it; its control's failure is
// no refusal.
void DropGammaControlOfWithdrawnOutputs() {
    for (HeldRamps& held : Held) {
        if (OutputWithdrawn(held.output)) {
            zwlr_gamma_control_v1_destroy(held.control);
        }
    }
    std::erase_if(Held, [](const HeldRamps& h) { return OutputWithdrawn(h.output); });
}

void GiveBackGammaControl() {
    for (HeldRamps& held : Held) {
        zwlr_gamma_control_v1_destroy(held.control);
    }
    Held.clear();
}

void ForgetGammaControlManager() {
    if (Manager != nullptr) {
        zwlr_gamma_control_manager_v1_destroy(Manager);
        Manager = nullptr;
    }
}
