// KWin with its virtual backend and software compositing: outputs
// Virtual-0 and Virtual-1 side by side, each output's picture read from the
// image KWin paints it into (in KWin's own memory, as its screenshot
// interface does not work without OpenGL), input through KWin's fake-input
// interface, the outputs' scales and the desktop's primary output set
// through KWin's output management, close requests through a KWin script.
// KDE Plasma 5 and 6 differ here: where the image lies, what the virtual
// backend's --scale does, what scripts call the active window.
// /usr/bin/kwin_wayland carries a file capability that a container refuses
// to exec, so a plain copy of it runs. KWin gets a session bus of its own.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "desktops.h"
#include "fake-input-client-protocol.h"
#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "kde-output-order-v1-client-protocol.h"

namespace {

constexpr char SocketName[] = "wayland-kwin";

// An output as KWin's output management shows it.
struct KWinDevice {
    kde_output_device_v2* device = nullptr;
    std::vector<kde_output_device_mode_v2*> modes;  // KWin makes them; freed at the end
    std::string name;
    int x = 0, y = 0;
    double scale = 0;
    std::uint32_t rgbRange = KDE_OUTPUT_DEVICE_V2_RGB_RANGE_AUTOMATIC;
};

// KWin 5 paints an output into a QImage whose pixels malloc mapped on their
// own, after malloc's header; KWin 6 into a shared-memory buffer of its own
// (a memfd named "shm") that holds just the pixels.
struct OutputImage {
    unsigned long pixels = 0;  // address in KWin's memory
    bool shared = false;       // KWin 6's kind
};

}  // namespace

struct KWinState {
    pid_t busPid = -1;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    org_kde_kwin_fake_input* input = nullptr;
    kde_output_management_v2* management = nullptr;
    std::uint32_t managementVersion = 0;
    kde_output_order_v1* order = nullptr;
    std::vector<KWinDevice> devices;
    // Output names as kde_output_order_v1 lists them, primary first.
    std::vector<std::string> outputOrder;
    std::vector<std::string> pendingOrder;
    // Where the image KWin paints each output into lies in its memory.
    std::vector<OutputImage> images;
    // Where the test put the pointer, in the desktop's logical coordinates.
    double pointerX = 0, pointerY = 0;
    int scripts = 0;
};

namespace {

KWinDevice* DeviceOf(KWinState* state, kde_output_device_v2* device) {
    for (KWinDevice& known : state->devices) {
        if (known.device == device) {
            return &known;
        }
    }
    return nullptr;
}

void DeviceGeometry(void* data, kde_output_device_v2* device, std::int32_t x, std::int32_t y,
                    std::int32_t, std::int32_t, std::int32_t, const char*, const char*,
                    std::int32_t) {
    if (KWinDevice* known = DeviceOf(static_cast<KWinState*>(data), device)) {
        known->x = x;
        known->y = y;
    }
}

void DeviceScale(void* data, kde_output_device_v2* device, wl_fixed_t factor) {
    if (KWinDevice* known = DeviceOf(static_cast<KWinState*>(data), device)) {
        known->scale = wl_fixed_to_double(factor);
    }
}

void DeviceName(void* data, kde_output_device_v2* device, const char* name) {
    if (KWinDevice* known = DeviceOf(static_cast<KWinState*>(data), device)) {
        known->name = name;
    }
}

void DeviceRgbRange(void* data, kde_output_device_v2* device, std::uint32_t range) {
    if (KWinDevice* known = DeviceOf(static_cast<KWinState*>(data), device)) {
        known->rgbRange = range;
    }
}

void DeviceMode(void* data, kde_output_device_v2* device, kde_output_device_mode_v2* mode) {
    DeviceOf(static_cast<KWinState*>(data), device)->modes.push_back(mode);
}

// Version 2's events that tell where an output is, its scale, RGB range and
// name; every other slot a no-op, and the slots of later versions (which
// KWin does not send at version 2) empty, however many the installed
// protocol has.
constexpr kde_output_device_v2_listener DeviceListener = [] {
    kde_output_device_v2_listener listener{};
    listener.geometry = DeviceGeometry;
    listener.current_mode = [](void*, kde_output_device_v2*, kde_output_device_mode_v2*) {};
    listener.mode = DeviceMode;
    listener.done = [](void*, kde_output_device_v2*) {};
    listener.scale = DeviceScale;
    listener.edid = [](void*, kde_output_device_v2*, const char*) {};
    listener.enabled = [](void*, kde_output_device_v2*, std::int32_t) {};
    listener.uuid = [](void*, kde_output_device_v2*, const char*) {};
    listener.serial_number = [](void*, kde_output_device_v2*, const char*) {};
    listener.eisa_id = [](void*, kde_output_device_v2*, const char*) {};
    listener.capabilities = [](void*, kde_output_device_v2*, std::uint32_t) {};
    listener.overscan = [](void*, kde_output_device_v2*, std::uint32_t) {};
    listener.vrr_policy = [](void*, kde_output_device_v2*, std::uint32_t) {};
    listener.rgb_range = DeviceRgbRange;
    listener.name = DeviceName;
    return listener;
}();

void OrderOutput(void* data, kde_output_order_v1*, const char* name) {
    static_cast<KWinState*>(data)->pendingOrder.push_back(name);
}

void OrderDone(void* data, kde_output_order_v1*) {
    auto* state = static_cast<KWinState*>(data);
    state->outputOrder = std::move(state->pendingOrder);
    state->pendingOrder.clear();
}

constexpr kde_output_order_v1_listener OrderListener = {OrderOutput, OrderDone};

void Announce(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto* state = static_cast<KWinState*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        state->input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    } else if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0) {
        state->managementVersion = std::min(version, 3u);
        state->management = static_cast<kde_output_management_v2*>(wl_registry_bind(
            registry, name, &kde_output_management_v2_interface, state->managementVersion));
    } else if (std::strcmp(interface, kde_output_order_v1_interface.name) == 0) {
        state->order = static_cast<kde_output_order_v1*>(
            wl_registry_bind(registry, name, &kde_output_order_v1_interface, 1));
        kde_output_order_v1_add_listener(state->order, &OrderListener, state);
    } else if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0 && version >= 2) {
        KWinDevice device;
        device.device = static_cast<kde_output_device_v2*>(
            wl_registry_bind(registry, name, &kde_output_device_v2_interface, 2));
        kde_output_device_v2_add_listener(device.device, &DeviceListener, state);
        state->devices.push_back(device);
    }
}

void Withdraw(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener RegistryListener = {Announce, Withdraw};

void Send(KWinState* state) {
    if (wl_display_roundtrip(state->display) < 0) {
        throw std::runtime_error("lost the test's connection to KWin");
    }
}

int OutputCount(const CompositorOptions& options) {
    return options.secondScale > 0 ? 2 : 1;
}

double ScaleOf(const CompositorOptions& options, int output) {
    return output == 0 ? options.scale : options.secondScale;
}

// The size of an output in the desktop's coordinates, once its scale is set.
int LogicalWidth(const CompositorOptions& options, int output) {
    return static_cast<int>(OutputWidth / ScaleOf(options, output));
}

int LogicalHeight(const CompositorOptions& options, int output) {
    return static_cast<int>(OutputHeight / ScaleOf(options, output));
}

std::string LastLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    std::string tail;
    for (std::size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i) {
        tail += "\n" + lines[i];
    }
    return tail;
}

// The copy of kwin_wayland in the runtime folder, without the file
// capability.
std::string CopyKWin(const std::string& folder) {
    const std::string copy = folder + "/kwin_wayland";
    std::error_code error;
    std::filesystem::copy_file("/usr/bin/kwin_wayland", copy, error);
    if (error) {
        throw std::runtime_error("cannot copy kwin_wayland: " + error.message());
    }
    return copy;
}

pid_t RunKWin(const TestCompositor& compositor, const std::string& binary) {
    const CompositorOptions& options = compositor.options;
    const std::string folder = compositor.runtimeDir;
    // KWin 6 ignores --scale for virtual outputs: each starts at its mode's
    // size, scale 1, and the test sets the scales as a user does.
    const std::string width = std::to_string(OutputWidth);
    const std::string height = std::to_string(OutputHeight);
    const std::string count = std::to_string(OutputCount(options));
    const std::string log = folder + "/kwin.log";
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output, 1);
        dup2(output, 2);
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", compositor.busAddress.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KWIN_COMPOSE", "Q", 1);
        setenv("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1", 1);
        execl(binary.c_str(), "kwin_wayland", "--virtual", "--width", width.c_str(), "--height",
              height.c_str(), "--scale", "1", "--output-count", count.c_str(),
              "--socket", SocketName, "--no-lockscreen", "--no-global-shortcuts",
              "--no-kactivities", nullptr);
        _exit(127);
    }
    return pid;
}

// Fake input, output management and order, and every output device with
// its name.
bool HasGlobals(const TestCompositor& compositor) {
    const KWinState* state = compositor.kwin;
    if (state->input == nullptr || state->management == nullptr || state->order == nullptr ||
        static_cast<int>(state->devices.size()) != OutputCount(compositor.options)) {
        return false;
    }
    for (const KWinDevice& device : state->devices) {
        if (device.name.empty()) {
            return false;
        }
    }
    return true;
}

// KWin has its globals, the output devices and their names once this
// returns true.
bool ConnectToKWin(TestCompositor& compositor) {
    KWinState* state = compositor.kwin;
    state->display = wl_display_connect(compositor.socket.c_str());
    if (state->display == nullptr) {
        return false;
    }
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &RegistryListener, state);
    for (int wait = 0; wait < 100 && !HasGlobals(compositor); ++wait) {
        Send(state);
        Send(state);
        if (!HasGlobals(compositor)) {
            Sleep(0.05);
        }
    }
    if (!HasGlobals(compositor)) {
        throw std::runtime_error("KWin offers no fake input or output management");
    }
    std::sort(state->devices.begin(), state->devices.end(),
              [](const KWinDevice& a, const KWinDevice& b) { return a.name < b.name; });
    org_kde_kwin_fake_input_authenticate(state->input, "tftpattern tests",
                                         "input for the program under test");
    Send(state);
    return true;
}

void Applied(void* data, kde_output_configuration_v2*) {
    *static_cast<int*>(data) = 1;
}

void Failed(void* data, kde_output_configuration_v2*) {
    *static_cast<int*>(data) = 0;
}

// The failure reason comes only with later versions than the one bound.
constexpr kde_output_configuration_v2_listener ConfigurationListener = [] {
    kde_output_configuration_v2_listener listener{};
    listener.applied = Applied;
    listener.failed = Failed;
    return listener;
}();

kde_output_configuration_v2* NewConfiguration(KWinState* state) {
    return kde_output_management_v2_create_configuration(state->management);
}

// Applies a configuration; true once KWin has applied it.
bool Apply(KWinState* state, kde_output_configuration_v2* configuration) {
    int result = -1;
    kde_output_configuration_v2_add_listener(configuration, &ConfigurationListener, &result);
    kde_output_configuration_v2_apply(configuration);
    for (int wait = 0; wait < 250 && result < 0; ++wait) {
        Send(state);
        if (result < 0) {
            Sleep(0.02);
        }
    }
    kde_output_configuration_v2_destroy(configuration);
    Send(state);
    return result == 1;
}

// Each output at its scale, the second right of the first.
void ArrangeOutputs(TestCompositor& compositor) {
    KWinState* state = compositor.kwin;
    const CompositorOptions& options = compositor.options;
    const int outputs = OutputCount(options);
    kde_output_configuration_v2* config = NewConfiguration(state);
    for (int output = 0; output < outputs; ++output) {
        kde_output_configuration_v2_position(config, state->devices[output].device,
                                             output == 0 ? 0 : LogicalWidth(options, 0), 0);
        kde_output_configuration_v2_scale(config, state->devices[output].device,
                                          wl_fixed_from_double(ScaleOf(options, output)));
    }
    bool arranged = Apply(state, config);
    for (int output = 0; output < outputs; ++output) {
        const KWinDevice& device = state->devices[output];
        arranged = arranged && device.x == (output == 0 ? 0 : LogicalWidth(options, 0)) &&
                   device.y == 0 && device.scale == ScaleOf(options, output);
    }
    if (!arranged) {
        throw std::runtime_error("KWin did not arrange its outputs");
    }
}

std::vector<std::uint32_t> ReadMemory(pid_t pid, unsigned long address, std::size_t bytes) {
    std::vector<std::uint32_t> words(bytes / 4);
    const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (memory < 0) {
        throw std::runtime_error("cannot read KWin's memory");
    }
    const ssize_t got = pread(memory, words.data(), words.size() * 4, static_cast<off_t>(address));
    close(memory);
    if (got != static_cast<ssize_t>(words.size() * 4)) {
        throw std::runtime_error("cannot read KWin's memory");
    }
    return words;
}

constexpr std::size_t ImageBytes = std::size_t{OutputWidth} * OutputHeight * 4;

// A chunk malloc mapped on its own starts with a 16-byte header whose second
// word is the mapping's size with bit 1 set; the pixels follow it.
constexpr std::size_t ChunkHeader = 16;

std::size_t ImageChunkSize() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (ImageBytes + ChunkHeader + page - 1) / page * page;
}

bool IsImageChunk(pid_t pid, unsigned long address) {
    const std::vector<std::uint32_t> header = ReadMemory(pid, address, ChunkHeader);
    const std::uint64_t size = header[2] | static_cast<std::uint64_t>(header[3]) << 32;
    return size == (ImageChunkSize() | 2);
}

// A mapping of KWin's, as /proc/PID/maps lists it.
struct Mapping {
    unsigned long start = 0, end = 0;
    bool readable = false;
    std::string path;  // empty for anonymous memory
};

std::vector<Mapping> Mappings(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<Mapping> mappings;
    for (std::string line; std::getline(maps, line);) {
        Mapping mapping;
        char permissions[5] = {};
        unsigned long offset = 0, inode = 0;
        char device[16] = {};
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %15s %lu %n", &mapping.start, &mapping.end,
                        permissions, &offset, device, &inode, &consumed) != 6) {
            continue;
        }
        mapping.readable = permissions[0] == 'r';
        mapping.path = line.substr(static_cast<std::size_t>(consumed));
        mappings.push_back(mapping);
    }
    return mappings;
}

bool IsSharedImage(const Mapping& mapping) {
    return mapping.readable && mapping.path.starts_with("/memfd:shm ") &&
           mapping.end - mapping.start == ImageBytes;
}

// Every image of an output's size in KWin's memory. In anonymous memory the
// kernel merges neighbouring mappings, so one may hold two images, or an
// image after some other memory: images start at page boundaries.
std::vector<OutputImage> FindImages(pid_t pid) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<OutputImage> images;
    for (const Mapping& mapping : Mappings(pid)) {
        if (IsSharedImage(mapping)) {
            images.push_back({mapping.start, true});
        }
        if (!mapping.readable || !mapping.path.empty()) {
            continue;
        }
        for (unsigned long at = mapping.start; at + ImageChunkSize() <= mapping.end; at += page) {
            if (IsImageChunk(pid, at)) {
                images.push_back({at + ChunkHeader, false});
                at += ImageChunkSize() - page;
            }
        }
    }
    return images;
}

// Whether the image is still where it was found.
bool ImageStillThere(pid_t pid, const OutputImage& image) {
    if (!image.shared) {
        return IsImageChunk(pid, image.pixels - ChunkHeader);
    }
    for (const Mapping& mapping : Mappings(pid)) {
        if (mapping.start == image.pixels && IsSharedImage(mapping)) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint32_t> ImagePixels(pid_t pid, const OutputImage& image) {
    return ReadMemory(pid, image.pixels, ImageBytes);
}

// Whether anything but black lies near that pixel: the pointer, on a bare
// desktop. KWin 6 may paint it up to about 100 pixels left or right of where
// it was sent.
bool ShowsPointerAt(pid_t pid, const OutputImage& image, int x, int y) {
    const std::vector<std::uint32_t> pixels = ImagePixels(pid, image);
    for (int row = y - 32; row < y + 32; ++row) {
        for (int column = x - 160; column < x + 160; ++column) {
            if ((pixels[static_cast<std::size_t>(row) * OutputWidth + column] & 0xFFFFFF) != 0) {
                return true;
            }
        }
    }
    return false;
}

void PointerAt(TestCompositor& compositor, double x, double y) {
    KWinState* state = compositor.kwin;
    state->pointerX = x;
    state->pointerY = y;
    org_kde_kwin_fake_input_pointer_motion_absolute(state->input, wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
    Send(state);
}

// Which image is which output's: KWin paints the pointer into the image of
// the output it rests on, at its position there, away from where it first
// rests (the middle of the first output: KWin leaves the pointer there on
// the output the pointer left). Called while every output is at scale 1,
// the second right of the first. Moving the pointer also makes KWin 6 paint
// its outputs, which it does not do for a bare desktop at start.
void FindOutputImages(TestCompositor& compositor) {
    KWinState* state = compositor.kwin;
    const int outputs = OutputCount(compositor.options);
    const int x = OutputWidth / 4;
    const int y = OutputHeight / 4;
    PointerAt(compositor, (outputs - 1) * OutputWidth + x, y);
    for (int wait = 0; wait < 250; ++wait) {
        state->images = FindImages(compositor.pid);
        if (static_cast<int>(state->images.size()) == outputs) {
            break;
        }
        Sleep(0.02);
    }
    if (static_cast<int>(state->images.size()) != outputs) {
        throw std::runtime_error("found " + std::to_string(state->images.size()) +
                                 " output images in KWin's memory");
    }
    if (outputs == 1) {
        return;
    }
    for (int wait = 0; wait < 250; ++wait) {
        const bool first = ShowsPointerAt(compositor.pid, state->images[0], x, y);
        const bool second = ShowsPointerAt(compositor.pid, state->images[1], x, y);
        if (first != second) {
            if (first) {
                std::swap(state->images[0], state->images[1]);
            }
            return;
        }
        Sleep(0.02);
    }
    throw std::runtime_error("cannot tell KWin's output images apart");
}

// Runs a command line; true if it exits with 0.
bool Run(const std::string& line) {
    const int status = std::system(line.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string CallKWin(const TestCompositor& compositor, const std::string& method,
                     const std::string& arguments) {
    return "dbus-send --bus='" + compositor.busAddress +
           "' --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting." + method + " " +
           arguments + " >/dev/null 2>&1";
}

// KWin reads its settings from HOME, the runtime folder here.
void WriteNightLightSettings(const std::string& home) {
    std::filesystem::create_directories(home + "/.config");
    std::ofstream(home + "/.config/kwinrc")
        << "[NightColor]\nActive=true\nMode=Constant\nNightTemperature=3000\n";
}

}  // namespace

void StartKWin(TestCompositor& compositor) {
    compositor.kwin = new KWinState;
    compositor.runtimeDir = MakeRuntimeDir();
    const std::string folder = compositor.runtimeDir;
    compositor.busAddress = StartAndReadLine({"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                              "--address=unix:path=" + folder + "/bus"},
                                             "--print-address=", &compositor.kwin->busPid);
    if (compositor.options.nightLight) {
        WriteNightLightSettings(folder);
    }
    compositor.pid = RunKWin(compositor, CopyKWin(folder));
    const std::string socket = folder + "/" + SocketName;
    for (int wait = 0; wait < 200; ++wait) {
        Sleep(0.05);
        if (waitpid(compositor.pid, nullptr, WNOHANG) == compositor.pid) {
            compositor.pid = -1;
            throw std::runtime_error("KWin ended:" + LastLines(folder + "/kwin.log"));
        }
        if (std::filesystem::exists(socket)) {
            compositor.socket = socket;
            break;
        }
    }
    if (compositor.socket.empty() || !ConnectToKWin(compositor)) {
        throw std::runtime_error("KWin did not start:" + LastLines(folder + "/kwin.log"));
    }
    FindOutputImages(compositor);
    ArrangeOutputs(compositor);
    KWinPointerTo(compositor, 0);
}

void StopKWin(TestCompositor& compositor) {
    KWinState* state = compositor.kwin;
    if (state != nullptr && state->display != nullptr) {
        // Freed here only: the connection goes, and KWin with it.
        for (const KWinDevice& device : state->devices) {
            for (kde_output_device_mode_v2* mode : device.modes) {
                wl_proxy_destroy(reinterpret_cast<wl_proxy*>(mode));
            }
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(device.device));
        }
        for (void* proxy : {static_cast<void*>(state->input), static_cast<void*>(state->management),
                            static_cast<void*>(state->order), static_cast<void*>(state->registry)}) {
            if (proxy != nullptr) {
                wl_proxy_destroy(static_cast<wl_proxy*>(proxy));
            }
        }
        wl_display_disconnect(state->display);
        state->display = nullptr;
    }
    EndProcess(compositor.pid);
    if (state != nullptr) {
        EndProcess(state->busPid);
    }
    delete state;
    compositor.kwin = nullptr;
}

Screenshot KWinScreenshot(const TestCompositor& compositor, int output) {
    const KWinState* state = compositor.kwin;
    if (output < 0 || output >= static_cast<int>(state->images.size())) {
        throw std::runtime_error("KWin has no output " + std::to_string(output));
    }
    const OutputImage& image = state->images[output];
    if (!ImageStillThere(compositor.pid, image)) {
        throw std::runtime_error("KWin's output image moved");
    }
    Screenshot shot;
    shot.width = OutputWidth;
    shot.height = OutputHeight;
    shot.pixels = ImagePixels(compositor.pid, image);
    for (std::uint32_t& pixel : shot.pixels) {
        pixel &= 0xFFFFFF;
    }
    // The pointer, where it rests on this output. KWin paints it at its
    // logical position within the output, unscaled: about 24x24 pixels from
    // near its hot spot.
    const double left = output == 0 ? 0 : LogicalWidth(compositor.options, 0);
    const int x = static_cast<int>(state->pointerX - left);
    const int y = static_cast<int>(state->pointerY);
    if (x >= -64 && x < OutputWidth + 64 && y >= -64 && y < OutputHeight + 64) {
        shot.skipX = x - 32;
        shot.skipY = y - 32;
        shot.skipWidth = 96;
        shot.skipHeight = 96;
    }
    return shot;
}

void KWinKey(TestCompositor& compositor, std::uint32_t evdevCode, bool down) {
    org_kde_kwin_fake_input_keyboard_key(
        compositor.kwin->input, evdevCode,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    Send(compositor.kwin);
}

// Every event sent before one round trip: KWin passes them on together.
void KWinBurst(TestCompositor& compositor, const std::vector<KeyEvent>& events) {
    for (const KeyEvent& event : events) {
        org_kde_kwin_fake_input_keyboard_key(
            compositor.kwin->input, EvdevCode(event.xkbName),
            event.down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    Send(compositor.kwin);
}

void KWinButton(TestCompositor& compositor, std::uint32_t button, bool down) {
    org_kde_kwin_fake_input_button(
        compositor.kwin->input, button,
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    Send(compositor.kwin);
}

void KWinPointerTo(TestCompositor& compositor, int nudge) {
    const CompositorOptions& options = compositor.options;
    PointerAt(compositor, LogicalWidth(options, 0) / 2 + nudge, LogicalHeight(options, 0) / 2);
}

// A script of its own name each time: KWin keeps a loaded script's name.
bool KWinRunScript(TestCompositor& compositor, const std::string& script) {
    KWinState* state = compositor.kwin;
    const std::string name = "tftpattern-script-" + std::to_string(++state->scripts);
    const std::string path = compositor.runtimeDir + "/" + name + ".js";
    std::ofstream(path) << script;
    return Run(CallKWin(compositor, "loadScript", "string:" + path + " string:" + name)) &&
           Run(CallKWin(compositor, "start", ""));
}

bool KWinRequestClose(TestCompositor& compositor) {
    // KWin 6 calls it activeWindow, KWin 5 activeClient.
    return KWinRunScript(compositor,
                         "(workspace.activeWindow || workspace.activeClient).closeWindow();\n");
}

// Both in one configuration; true once KWin reports the RGB range as set
// (KWin 6's virtual outputs apply the configuration but keep their range).
bool KWinSetOutputPicture(TestCompositor& compositor, std::uint32_t overscan, bool limitedRgb) {
    KWinState* state = compositor.kwin;
    if (state->devices.empty()) {
        return false;
    }
    kde_output_configuration_v2* config = NewConfiguration(state);
    kde_output_configuration_v2_overscan(config, state->devices[0].device, overscan);
    kde_output_configuration_v2_set_rgb_range(
        config, state->devices[0].device,
        limitedRgb ? KDE_OUTPUT_DEVICE_V2_RGB_RANGE_LIMITED : KDE_OUTPUT_DEVICE_V2_RGB_RANGE_FULL);
    if (!Apply(state, config)) {
        return false;
    }
    Send(state);
    return state->devices[0].rgbRange == (limitedRgb ? KDE_OUTPUT_DEVICE_V2_RGB_RANGE_LIMITED
                                                     : KDE_OUTPUT_DEVICE_V2_RGB_RANGE_FULL);
}

// The primary output is the one of priority 1; KWin then lists it first in
// kde_output_order_v1.
bool KWinSetPrimary(TestCompositor& compositor, int output) {
    KWinState* state = compositor.kwin;
    if (output < 0 || output >= static_cast<int>(state->devices.size())) {
        return false;
    }
    kde_output_configuration_v2* config = NewConfiguration(state);
    if (state->managementVersion >= 3) {
        std::uint32_t priority = 2;
        for (int other = 0; other < static_cast<int>(state->devices.size()); ++other) {
            kde_output_configuration_v2_set_priority(config, state->devices[other].device,
                                                     other == output ? 1 : priority++);
        }
    } else {
        kde_output_configuration_v2_set_primary_output(config, state->devices[output].device);
    }
    const bool applied = Apply(state, config);
    for (int wait = 0; applied && wait < 250; ++wait) {
        Send(state);
        if (!state->outputOrder.empty() && state->outputOrder[0] == state->devices[output].name) {
            return true;
        }
        Sleep(0.02);
    }
    return false;
}
