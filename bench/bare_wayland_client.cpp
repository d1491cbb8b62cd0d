// The least a full-screen Wayland client can do on every refresh: on each
// frame callback it writes one pixel of a free buffer of the window's size,
// attaches it and commits. Its frames a second are what the compositor
// gives a client that costs it almost nothing, the baseline the program's
// alternation is set beside.
//
//     bare_wayland_client WIDTH HEIGHT   (WAYLAND_DISPLAY, XDG_RUNTIME_DIR from the environment)
//
// The size is the output's, for a compositor whose first configure leaves
// the size to the client (sway 1.7 makes a window full-screen only once it
// has shown a buffer).
//
// Runs until it is ended; WAYLAND_DEBUG=client logs its commits.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace {

struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;
};

wl_compositor* Compositor = nullptr;
wl_shm* Shm = nullptr;
xdg_wm_base* WmBase = nullptr;
wl_surface* Surface = nullptr;
int Width = 0;
int Height = 0;
bool SizeChanged = false;
std::array<Buffer, 3> Buffers;
std::uint32_t Frame = 0;
int OutputWidth = 0;
int OutputHeight = 0;

void Announce(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        Compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        Shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        WmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    }
}

void Withdraw(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener RegistryListener = {Announce, Withdraw};

void Ping(void*, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}

constexpr xdg_wm_base_listener WmBaseListener = {Ping};

void Released(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
}

constexpr wl_buffer_listener BufferListener = {Released};

void FreeBuffers() {
    for (Buffer& buffer : Buffers) {
        if (buffer.buffer != nullptr) {
            wl_buffer_destroy(buffer.buffer);
            munmap(buffer.pixels, static_cast<std::size_t>(Width) * Height * 4);
        }
        buffer = {};
    }
}

bool MakeBuffers() {
    const std::size_t bytes = static_cast<std::size_t>(Width) * Height * 4;
    for (Buffer& buffer : Buffers) {
        const int fd = memfd_create("bare-client", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            return false;
        }
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        wl_shm_pool* pool = wl_shm_create_pool(Shm, fd, static_cast<std::int32_t>(bytes));
        close(fd);
        if (memory == MAP_FAILED) {
            return false;
        }
        buffer.pixels = static_cast<std::uint32_t*>(memory);
        buffer.buffer =
            wl_shm_pool_create_buffer(pool, 0, Width, Height, Width * 4, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        wl_buffer_add_listener(buffer.buffer, &BufferListener, &buffer);
    }
    return true;
}

void Draw();

void FrameDone(void*, wl_callback* callback, std::uint32_t) {
    wl_callback_destroy(callback);
    Draw();
}

constexpr wl_callback_listener FrameListener = {FrameDone};

// One pixel changes a frame; a compositor that is given no free buffer
// (all three still held) is asked again at its next frame.
void Draw() {
    Buffer* free = nullptr;
    for (Buffer& buffer : Buffers) {
        if (!buffer.busy && free == nullptr) {
            free = &buffer;
        }
    }
    wl_callback_add_listener(wl_surface_frame(Surface), &FrameListener, nullptr);
    if (free != nullptr) {
        free->pixels[0] = ++Frame;
        free->busy = true;
        wl_surface_attach(Surface, free->buffer, 0, 0);
        wl_surface_damage(Surface, 0, 0, 1, 1);
    }
    wl_surface_commit(Surface);
}

void Configure(void*, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    if (SizeChanged && Width > 0 && Height > 0) {
        SizeChanged = false;
        FreeBuffers();
        if (!MakeBuffers()) {
            std::perror("bare_wayland_client");
            _exit(1);
        }
        Draw();
    }
}

constexpr xdg_surface_listener SurfaceListener = {Configure};

void ConfigureToplevel(void*, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
    if (width == 0 && height == 0 && Width == 0) {
        width = OutputWidth;
        height = OutputHeight;
    }
    if (width > 0 && height > 0 && (width != Width || height != Height)) {
        Width = width;
        Height = height;
        SizeChanged = true;
    }
}

void Close(void*, xdg_toplevel*) {
    _exit(0);
}

// Later versions of the protocol add events; version 1 is bound.
constexpr xdg_toplevel_listener ToplevelListener = [] {
    xdg_toplevel_listener listener{};
    listener.configure = ConfigureToplevel;
    listener.close = Close;
    return listener;
}();

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 || (OutputWidth = std::atoi(argv[1])) <= 0 ||
        (OutputHeight = std::atoi(argv[2])) <= 0) {
        std::fprintf(stderr, "usage: bare_wayland_client WIDTH HEIGHT\n");
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "bare_wayland_client: no compositor\n");
        return 1;
    }
    wl_registry_add_listener(wl_display_get_registry(display), &RegistryListener, nullptr);
    wl_display_roundtrip(display);
    if (Compositor == nullptr || Shm == nullptr || WmBase == nullptr) {
        std::fprintf(stderr, "bare_wayland_client: the compositor lacks a global it needs\n");
        return 1;
    }
    xdg_wm_base_add_listener(WmBase, &WmBaseListener, nullptr);
    Surface = wl_compositor_create_surface(Compositor);
    xdg_surface* surface = xdg_wm_base_get_xdg_surface(WmBase, Surface);
    xdg_surface_add_listener(surface, &SurfaceListener, nullptr);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
    xdg_toplevel_add_listener(toplevel, &ToplevelListener, nullptr);
    xdg_toplevel_set_title(toplevel, "bare client");
    xdg_toplevel_set_fullscreen(toplevel, nullptr);
    wl_surface_commit(Surface);
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
