// The compositor's outputs: each one's current mode in physical pixels and
// refresh, its rotation, its integer scale, its place, and, where the
// compositor offers xdg-output, its logical size, place and name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wayland/wayland.h"
#include "xdg-output-unstable-v1-client-protocol.h"

// Unlike the rest of this file's state, it has external linkage. While it is null, outputs are
// described by wl_output alone: their place comes from geometry, and they have no logical size.
zxdg_output_manager_v1* XdgOutputManager = nullptr;

namespace {

// One entry per bound wl_output, in the order the registry announced them. A withdrawn output
// keeps its entry with gone set, so lookups by its proxy still succeed; entries are removed only
// by ForgetOutputs.
struct Output {
    wl_output* output;
    std::uint32_t global = 0;  // its name in the registry
    bool gone = false;         // withdrawn by the compositor (unplugged)
    zxdg_output_v1* xdgOutput = nullptr;
    int width = 0;  // of the current mode, before rotation
    int height = 0;
    bool moded = false;  // a current mode was given
    int refreshMhz = 0;
    // Geometry writes these only while no xdg_output exists. Once one exists, LogicalPosition
    // overwrites whatever geometry left here.
    int x = 0;  // in the desktop's layout: xdg-output's logical place where given
    int y = 0;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int scale = 1;
    int logicalWidth = 0;  // from xdg-output, 0 when unknown
    int logicalHeight = 0;
    std::string name = {};  // from wl_output 4 or xdg-output 2
};

// Pointers into this vector are invalidated by the push_back in BindOutput. Every lookup here uses
// its result at once and keeps nothing.
std::vector<Output> Outputs;

// The wl_output listeners are added only after their entry is pushed, so they use this result
// unchecked; other callers must handle null.
Output* Find(wl_output* output) {
    for (Output& known : Outputs) {
        if (known.output == output) {
            return &known;
        }
    }
    return nullptr;
}

Output* FindXdg(zxdg_output_v1* xdgOutput) {
    for (Output& known : Outputs) {
        if (known.xdgOutput == xdgOutput) {
            return &known;
        }
    }
    return nullptr;
}

// The transform is kept whether or not xdg-output is used, because OutputPixels needs it to swap
// width and height.
void Geometry(void*, wl_output* output, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
              std::int32_t, const char*, const char*, std::int32_t transform) {
    Output* known = Find(output);
    known->transform = transform;
    if (known->xdgOutput == nullptr) {
        known->x = x;
        known->y = y;
    }
}

void Mode(void*, wl_output* output, std::uint32_t flags, std::int32_t width, std::int32_t height,
          std::int32_t refresh) {
    // Only the current mode is kept; any other modes the compositor lists are ignored. refresh is
    // in millihertz, as wl_output sends it.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        Find(output)->moded = true;
        Find(output)->width = width;
        Find(output)->height = height;
        Find(output)->refreshMhz = refresh;
    }
}

// A mode, scale or place that changes under the window changes its frames.
void Done(void*, wl_output*) {
    NoteOutputsChanged();
}

void Scale(void*, wl_output* output, std::int32_t factor) {
    Find(output)->scale = factor;
}

void Name(void*, wl_output* output, const char* name) {
    Find(output)->name = name;
}

void Description(void*, wl_output*, const char*) {}

constexpr wl_output_listener OutputListener = {Geometry, Mode, Done, Scale, Name, Description};

void LogicalPosition(void*, zxdg_output_v1* xdgOutput, std::int32_t x, std::int32_t y) {
    FindXdg(xdgOutput)->x = x;
    FindXdg(xdgOutput)->y = y;
}

void LogicalSize(void*, zxdg_output_v1* xdgOutput, std::int32_t width, std::int32_t height) {
    FindXdg(xdgOutput)->logicalWidth = width;
    FindXdg(xdgOutput)->logicalHeight = height;
}

void XdgDone(void*, zxdg_output_v1*) {
    NoteOutputsChanged();
}

// wl_output's own name, where there is one, is the same.
void XdgName(void*, zxdg_output_v1* xdgOutput, const char* name) {
    Output* known = FindXdg(xdgOutput);
    if (known->name.empty()) {
        known->name = name;
    }
}

void XdgDescription(void*, zxdg_output_v1*, const char*) {}

constexpr zxdg_output_v1_listener XdgOutputListener = {LogicalPosition, LogicalSize, XdgDone,
                                                       XdgName, XdgDescription};

// Safe to call repeatedly: an output that already has an xdg_output is skipped. A manager bound
// after some outputs reaches them through DescribeOutputsLogically.
void DescribeLogically(Output& known) {
    if (XdgOutputManager != nullptr && known.xdgOutput == nullptr) {
        known.xdgOutput = zxdg_output_manager_v1_get_xdg_output(XdgOutputManager, known.output);
        zxdg_output_v1_add_listener(known.xdgOutput, &XdgOutputListener, nullptr);
    }
}

// For these transforms the screen stands the other way. For example, a 1920x1080 mode turned 90
// degrees gives a 1080x1920 picture.
bool IsQuarterTurn(int transform) {
    return transform == WL_OUTPUT_TRANSFORM_90 || transform == WL_OUTPUT_TRANSFORM_270 ||
           transform == WL_OUTPUT_TRANSFORM_FLIPPED_90 ||
           transform == WL_OUTPUT_TRANSFORM_FLIPPED_270;
}

// Returns the earliest announced output not withdrawn, or null when every output is gone.
const Output* FirstPresent() {
    for (const Output& known : Outputs) {
        if (!known.gone) {
            return &known;
        }
    }
    return nullptr;
}

std::string Called(const Output& known) {
    return known.name.empty() ? "its output" : "output " + known.name;
}

// What the compositor says of an output is taken only where a screen could
// have it: a current mode whose frames fit in memory, a whole scale of 1 or more.
void CheckOutput(const Output& known) {
    const std::string called = Called(known);
    if (!known.moded) {
        Die("the Wayland compositor gives no current mode for %s", called.c_str());
    }
    if (known.width <= 0 || known.height <= 0 || known.width > MaxSide || known.height > MaxSide) {
        Die("the Wayland compositor gives %s an impossible mode, %dx%d", called.c_str(),
            known.width, known.height);
    }
    const std::uint64_t mebibytes = FramesMiB(known.width, known.height);
    if (mebibytes > FramesMiBLimit) {
        Die("the Wayland compositor gives %s a %dx%d mode, whose frames would take %llu MiB "
            "(at most %llu)",
            called.c_str(), known.width, known.height, static_cast<unsigned long long>(mebibytes),
            static_cast<unsigned long long>(FramesMiBLimit));
    }
    if (known.scale < 1) {
        Die("the Wayland compositor gives %s a scale of %d", called.c_str(), known.scale);
    }
}

// An output the compositor withdrew is taken only where it is asked for by
// its wl_output, which the window may already be on.
const Output* FindOrFirst(wl_output* output) {
    // Find does not test gone, so a withdrawn output asked for by its proxy is still returned. A
    // null or unknown proxy falls back to the first present output. Every answer passes
    // CheckOutput, so all public queries built on this may end the program.
    const Output* found = Find(output);
    if (found == nullptr) {
        found = FirstPresent();
    }
    if (found == nullptr) {
        Die(Outputs.empty() ? "the Wayland compositor has no output"
                            : "the Wayland compositor withdrew its output");
    }
    CheckOutput(*found);
    return found;
}

}  // namespace

// Three frames of 4 bytes a pixel, rounded down to whole mebibytes. For example, 3840x2160 gives
// 33,177,600 bytes a frame; three frames make 99,532,800 bytes, which is 94 MiB.
std::uint64_t FramesMiB(int width, int height) {
    constexpr int FramesOfAMode = 3;
    const std::uint64_t bytes =
        std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return bytes * FramesOfAMode >> 20;
}

// The version is capped at 4, the first with the name event. Lookups go by proxy, so the listener
// gets no user data.
void BindOutput(wl_registry* registry, std::uint32_t name, std::uint32_t version) {
    auto* output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
    Outputs.push_back({output, name});
    wl_output_add_listener(output, &OutputListener, nullptr);
    DescribeLogically(Outputs.back());
}

// The proxy is kept and only marked gone, so the window can still ask about the output it is on.
// The change is noted once for each matching entry.
void WithdrawOutput(std::uint32_t name) {
    for (Output& known : Outputs) {
        if (known.global == name) {
            known.gone = true;
            NoteOutputsChanged();
        }
    }
}

void DescribeOutputsLogically() {
    for (Output& known : Outputs) {
        DescribeLogically(known);
    }
}

// wl_output's release request exists only from version 3; older proxies are destroyed on the
// client side alone.
void ForgetOutputs() {
    for (Output& known : Outputs) {
        if (known.xdgOutput != nullptr) {
            zxdg_output_v1_destroy(known.xdgOutput);
        }
        if (wl_output_get_version(known.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(known.output);
        } else {
            wl_output_destroy(known.output);
        }
    }
    Outputs.clear();
    if (XdgOutputManager != nullptr) {
        zxdg_output_manager_v1_destroy(XdgOutputManager);
        XdgOutputManager = nullptr;
    }
}

DesktopSize OutputPixels(wl_output* output) {
    const Output* found = FindOrFirst(output);
    return IsQuarterTurn(found->transform) ? DesktopSize{found->height, found->width}
                                           : DesktopSize{found->width, found->height};
}

// xdg-output's logical size wins. Otherwise the pixels are divided by the integer scale, at least
// 1: for example, 2560x1440 at scale 2 gives 1280x720.
DesktopSize OutputLogicalSize(wl_output* output) {
    const Output* found = FindOrFirst(output);
    const DesktopSize layout = OutputLayoutSize(found->output);
    if (layout.Width > 0) {
        return layout;
    }
    const DesktopSize pixels = OutputPixels(found->output);
    return {std::max(pixels.Width / found->scale, 1), std::max(pixels.Height / found->scale, 1)};
}

int OutputScale(wl_output* output) {
    return FindOrFirst(output)->scale;
}

// The scale in 120ths, rounded to nearest. For example, a 2880-wide mode over a 1920-wide layout
// gives (345600 + 960) / 1920 = 180, that is 1.5. With no layout, or a layout as wide as the mode,
// the integer scale is used instead.
std::int64_t OutputScale120(wl_output* output) {
    const Output* found = FindOrFirst(output);
    const DesktopSize mode = OutputPixels(found->output);
    const DesktopSize layout = OutputLayoutSize(found->output);
    if (layout.Width > 0 && layout.Width != mode.Width) {
        return (std::int64_t{mode.Width} * 120 + layout.Width / 2) / layout.Width;
    }
    return std::int64_t{found->scale} * 120;
}

// Returns {0, 0} when xdg-output gave no size or one outside 1 to MaxSide; callers test Width > 0.
DesktopSize OutputLayoutSize(wl_output* output) {
    const Output* found = FindOrFirst(output);
    if (found->logicalWidth > 0 && found->logicalHeight > 0 && found->logicalWidth <= MaxSide &&
        found->logicalHeight <= MaxSide) {
        return {found->logicalWidth, found->logicalHeight};
    }
    return {0, 0};
}

// An output never bound counts as withdrawn, as does one the compositor took away.
bool OutputWithdrawn(wl_output* output) {
    const Output* found = Find(output);
    return found == nullptr || found->gone;
}

std::vector<wl_output*> PresentOutputs() {
    std::vector<wl_output*> present;
    for (const Output& known : Outputs) {
        if (!known.gone) {
            present.push_back(known.output);
        }
    }
    return present;
}

// Takes the bounding box of the present outputs' logical rectangles. Returns all of them only if
// there are at least two and the box equals the given size. For example, two 1920x1080 outputs at
// +0+0 and +1920+0 span 3840x1080. Each output passes CheckOutput on the way.
std::vector<wl_output*> OutputsSpannedBy(DesktopSize logical) {
    std::vector<wl_output*> present;
    int left = MaxSide, top = MaxSide, right = -MaxSide, bottom = -MaxSide;
    for (const Output& known : Outputs) {
        if (known.gone) {
            continue;
        }
        const DesktopSize size = OutputLogicalSize(known.output);
        left = std::min(left, known.x);
        top = std::min(top, known.y);
        right = std::max(right, known.x + size.Width);
        bottom = std::max(bottom, known.y + size.Height);
        present.push_back(known.output);
    }
    const bool spans =
        present.size() > 1 && logical.Width == right - left && logical.Height == bottom - top;
    return spans ? present : std::vector<wl_output*>{};
}

// The order is that of Outputs, not of the argument; a proxy listed twice in the argument still
// appears once.
std::vector<wl_output*> InAnnouncedOrder(const std::vector<wl_output*>& some) {
    std::vector<wl_output*> ordered;
    for (const Output& known : Outputs) {
        if (std::find(some.begin(), some.end(), known.output) != some.end()) {
            ordered.push_back(known.output);
        }
    }
    return ordered;
}

int OutputRefreshMhz(wl_output* output) {
    return FindOrFirst(output)->refreshMhz;
}

wl_output* FirstOutput() {
    return FindOrFirst(nullptr)->output;
}

// Null unless exactly one output is present.
wl_output* OnlyOutput() {
    const Output* first = FirstPresent();
    const auto present = std::count_if(Outputs.begin(), Outputs.end(),
                                       [](const Output& known) { return !known.gone; });
    return present == 1 ? first->output : nullptr;
}

// An empty name never matches, so unnamed outputs cannot be asked for by name.
wl_output* OutputNamed(const char* name) {
    for (const Output& known : Outputs) {
        if (!known.gone && !known.name.empty() && known.name == name) {
            return known.output;
        }
    }
    return nullptr;
}

wl_output* RequestedOutput() {
    if (wl_output* output = OutputNamed(RequestedMonitor)) {
        return output;
    }
    // The usage message lists every present output, with unnamed ones shown as "(unnamed)".
    std::string names;
    for (const Output& known : Outputs) {
        if (!known.gone) {
            names += (names.empty() ? "" : ", ") + (known.name.empty() ? "(unnamed)" : known.name);
        }
    }
    DieOfUsage("no monitor is named '%s' on the Wayland compositor; its monitors: %s",
               RequestedMonitor, names.c_str());
}

// "DP-1 1920x1080 60.00Hz +0+0 1.5 default": the scale is the mode's size
// over the logical size, fractional where the desktop's scale is.
void WaylandListMonitors() {
    AwaitDesktopPrimary();
    // With several outputs and no primary, no line is marked default.
    wl_output* chosen = PrimaryOutput() != nullptr ? PrimaryOutput() : OnlyOutput();
    for (const Output& known : Outputs) {
        if (known.gone) {
            continue;
        }
        const DesktopSize pixels = OutputPixels(known.output);
        const DesktopSize logical = OutputLogicalSize(known.output);
        char refresh[32] = "-";
        // For example, 59940 mHz prints as 59.94Hz; an output with no refresh keeps "-".
        if (known.refreshMhz > 0) {
            std::snprintf(refresh, sizeof refresh, "%.2fHz", known.refreshMhz / 1000.0);
        }
        std::printf("%s %dx%d %s %+d%+d %.4g%s\n", known.name.empty() ? "-" : known.name.c_str(),
                    pixels.Width, pixels.Height, refresh, known.x, known.y,
                    logical.Width > 0 ? static_cast<double>(pixels.Width) / logical.Width : 1.0,
                    known.output == chosen ? " default" : "");
    }
}

// Returns an empty string for an unknown proxy or an output that sent no name.
std::string OutputName(wl_output* output) {
    const Output* known = Find(output);
    return known != nullptr ? known->name : "";
}

std::string MonitorCalled(wl_output* output) {
    const std::string name = OutputName(output);
    return name.empty() ? "the monitor" : name;
}
