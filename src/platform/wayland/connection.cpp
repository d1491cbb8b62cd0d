// The connection to the Wayland compositor: reaching one, binding the
// globals the program uses, and noticing when the connection fails.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fractional-scale-v1-client-protocol.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "platform/platform_internal.h"
#include "platform/wayland/wayland.h"
#include "viewporter-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

wl_display* WaylandDisplay = nullptr;
wl_compositor* Compositor = nullptr;
wl_shm* Shm = nullptr;
xdg_wm_base* WmBase = nullptr;
wp_viewporter* Viewporter = nullptr;
zwp_idle_inhibit_manager_v1* IdleInhibitManager = nullptr;
wp_fractional_scale_manager_v1* FractionalScaleManager = nullptr;

namespace {

wl_registry* Registry = nullptr;
// The registry names of the globals the program cannot do without.
std::uint32_t CompositorGlobal = 0;
std::uint32_t ShmGlobal = 0;
std::uint32_t WmBaseGlobal = 0;

// libwayland writes its own line on stderr when the compositor raises a
// protocol error or sends what it cannot read; the program's one line
// carries those words instead.
char LibraryMessage[512];

void KeepLibraryMessage(const char* format, va_list arguments) {
    std::vsnprintf(LibraryMessage, sizeof LibraryMessage, format, arguments);
    LibraryMessage[std::strcspn(LibraryMessage, "\n")] = '\0';
}

// libwayland's "xdg_wm_base@5: error 0: reason" gives the reason.
const char* ProtocolErrorReason() {
    const char* error = std::strstr(LibraryMessage, ": error ");
    const char* reason = error != nullptr ? std::strstr(error + 1, ": ") : nullptr;
    return reason != nullptr ? reason + 2 : "no reason given";
}

// The compositor asks now and then whether the program is still alive.
void AnswerPing(void*, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
constexpr xdg_wm_base_listener WmBaseListener = {AnswerPing};

template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
        std::uint32_t offered, std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

void Announce(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    NoteGlobalForColours(registry, name, interface, version);
    // A second announcement of a global already bound is ignored.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        if (Compositor == nullptr) {
            Compositor = Bind<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
            CompositorGlobal = name;
        }
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        if (Shm == nullptr) {
            Shm = Bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
            ShmGlobal = name;
        }
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        if (WmBase == nullptr) {
            WmBase = Bind<xdg_wm_base>(registry, name, &xdg_wm_base_interface, version, 1);
            xdg_wm_base_add_listener(WmBase, &WmBaseListener, nullptr);
            WmBaseGlobal = name;
        }
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        Viewporter = Bind<wp_viewporter>(registry, name, &wp_viewporter_interface, version, 1);
    } else if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0) {
        IdleInhibitManager = Bind<zwp_idle_inhibit_manager_v1>(
            registry, name, &zwp_idle_inhibit_manager_v1_interface, version, 1);
    } else if (std::strcmp(interface, wp_fractional_scale_manager_v1_interface.name) == 0) {
        FractionalScaleManager = Bind<wp_fractional_scale_manager_v1>(
            registry, name, &wp_fractional_scale_manager_v1_interface, version, 1);
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        XdgOutputManager = Bind<zxdg_output_manager_v1>(
            registry, name, &zxdg_output_manager_v1_interface, version, 3);
    } else if (std::strcmp(interface, "wp_presentation") == 0) {
        BindPresentation(registry, name);
    } else if (std::strcmp(interface, "kde_output_order_v1") == 0) {
        BindOutputOrder(registry, name);
    } else if (std::strcmp(interface, "zwlr_gamma_control_manager_v1") == 0) {
        BindGammaControlManager(registry, name);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        BindOutput(registry, name, version);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        BindSeat(registry, name, version);
    }
}

// An output unplugged while the program starts is no longer one to choose.
// Without its compositor, shared memory or shell, a window cannot go on.
void Withdraw(void*, wl_registry*, std::uint32_t name) {
    if (name == CompositorGlobal || name == ShmGlobal || name == WmBaseGlobal) {
        Die("the Wayland compositor withdrew its %s", name == CompositorGlobal ? "wl_compositor"
                                                      : name == ShmGlobal      ? "wl_shm"
                                                                               : "xdg_wm_base");
    }
    WithdrawOutput(name);
}

constexpr wl_registry_listener RegistryListener = {Announce, Withdraw};

[[noreturn]] void DieOfConnectionError(int error) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code =
        error == EPROTO ? wl_display_get_protocol_error(WaylandDisplay, &interface, &id) : 0;
    if (interface != nullptr) {
        Die("the Wayland compositor reported protocol error %u on %s@%u: %s", code, interface->name,
            id, ProtocolErrorReason());
    }
    if (LibraryMessage[0] != '\0') {
        Die("the Wayland compositor sent a message that breaks the protocol (%s)", LibraryMessage);
    }
    Die("lost the connection to the Wayland compositor");
}

void CheckConnection() {
    if (const int error = wl_display_get_error(WaylandDisplay)) {
        DieOfConnectionError(error);
    }
}

void Roundtrip() {
    if (wl_display_roundtrip(WaylandDisplay) < 0) {
        CheckConnection();
    }
}

}  // namespace

bool WaylandConnect() {
    // With WAYLAND_DISPLAY unset the default socket is tried only when there
    // is no X display either: unsetting it is how a user asks for XWayland.
    // Without XDG_RUNTIME_DIR there is no default socket, and libwayland
    // would say so on stderr.
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset; libwayland would take it for
    // a socket named "".
    const bool unset = socket == nullptr || *socket == '\0';
    if (unset &&
        ((display != nullptr && *display != '\0') || std::getenv("XDG_RUNTIME_DIR") == nullptr)) {
        return false;
    }
    wl_log_set_handler_client(KeepLibraryMessage);
    WaylandDisplay = wl_display_connect(unset ? "wayland-0" : nullptr);
    if (WaylandDisplay == nullptr) {
        return false;
    }
    LibraryMessage[0] = '\0';
    Registry = wl_display_get_registry(WaylandDisplay);
    wl_registry_add_listener(Registry, &RegistryListener, nullptr);
    Roundtrip();  // the globals
    DescribeOutputsLogically();
    AskDesktopForPrimary();
    Roundtrip();  // what the outputs and the seat say about themselves
    if (Compositor == nullptr || Shm == nullptr || WmBase == nullptr) {
        Die("the Wayland compositor offers no %s", Compositor == nullptr ? "wl_compositor"
                                                   : Shm == nullptr      ? "wl_shm"
                                                                    : "xdg_wm_base (xdg-shell)");
    }
    return true;
}

void WaylandDisconnect() {
    ReleaseSeat();
    ForgetPresentation();
    ForgetOutputOrder();
    ForgetGammaControlManager();
    ForgetKdeOutputDevices();
    ForgetOutputs();
    if (IdleInhibitManager != nullptr) {
        zwp_idle_inhibit_manager_v1_destroy(IdleInhibitManager);
    }
    if (Viewporter != nullptr) {
        wp_viewporter_destroy(Viewporter);
    }
    if (FractionalScaleManager != nullptr) {
        wp_fractional_scale_manager_v1_destroy(FractionalScaleManager);
    }
    xdg_wm_base_destroy(WmBase);
    wl_shm_destroy(Shm);
    wl_compositor_destroy(Compositor);
    wl_registry_destroy(Registry);
    // What was given back last (the gamma ramps) reaches the compositor.
    wl_display_flush(WaylandDisplay);
    wl_display_disconnect(WaylandDisplay);
    WaylandDisplay = nullptr;
}

int WaylandConnectionFd() {
    return wl_display_get_fd(WaylandDisplay);
}

void WaylandHandleEvents() {
    while (wl_display_prepare_read(WaylandDisplay) != 0) {
        wl_display_dispatch_pending(WaylandDisplay);
    }
    wl_display_flush(WaylandDisplay);
    pollfd connection = {WaylandConnectionFd(), POLLIN, 0};
    if (poll(&connection, 1, 0) > 0) {
        wl_display_read_events(WaylandDisplay);
    } else {
        wl_display_cancel_read(WaylandDisplay);
    }
    wl_display_dispatch_pending(WaylandDisplay);
    wl_display_flush(WaylandDisplay);
    CheckConnection();
}

bool WaitForCompositor(bool (*done)(), int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::milliseconds(milliseconds);
    WaylandHandleEvents();
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd connection = {WaylandConnectionFd(), POLLIN, 0};
        if (poll(&connection, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            Die("cannot wait for the Wayland compositor: %s", std::strerror(errno));
        }
        WaylandHandleEvents();
    }
    return true;
}
