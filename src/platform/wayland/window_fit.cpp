// The frames' size for the window the compositor gives, and the line the
// program writes when that window is not exactly one monitor.
//
// A full-screen window is normally one monitor, and its frames then have
// that monitor's mode. A compositor may give another size: a kiosk
// compositor spans every output with its one window, a window rule may
// refuse full screen, a tiling layout or a panel may keep part of the
// monitor. The frames then have the window's own size in physical pixels,
// its logical size times the scale the compositor gives the surface, so a
// pattern pixel is still one physical pixel wherever the window lies at that
// scale. The program never scales a pattern itself; it says what the
// compositor gave and what follows from it, once for each such window.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/platform_internal.h"
#include "platform/wayland/wayland.h"

namespace {

std::string LastSaid;

std::string SizeText(DesktopSize size) {
    return std::to_string(size.Width) + "x" + std::to_string(size.Height);
}

std::string Named(wl_output* output) {
    const std::string name = OutputName(output);
    return name.empty() ? "(unnamed)" : name;
}

std::string NameList(const std::vector<wl_output*>& outputs) {
    std::string list;
    for (wl_output* output : outputs) {
        list += (list.empty() ? "" : ", ") + Named(output);
    }
    return list;
}

// A window on one monitor that is not that monitor: larger, smaller or both.
std::string OnOneMonitor(DesktopSize pixels, wl_output* output) {
    const DesktopSize monitor = OutputPixels(output);
    const bool wider = pixels.Width > monitor.Width || pixels.Height > monitor.Height;
    const bool narrower = pixels.Width < monitor.Width || pixels.Height < monitor.Height;
    const std::string consequence =
        wider && narrower ? "exact where the monitor shows it, and the rest of the monitor is "
                            "uncovered"
        : wider           ? "exact where the monitor shows it; the rest is cut off"
                          : "exact, but the rest of the monitor is uncovered";
    return "the Wayland compositor gives the window " + SizeText(pixels) + " pixels, not the " +
           SizeText(monitor) + " of monitor " + Named(output) + "; the pattern is " + consequence;
}

// A window across several monitors is exact on those whose scale the frames
// have.
std::string AcrossMonitors(DesktopSize pixels, int logicalWidth,
                           const std::vector<wl_output*>& outputs) {
    std::vector<wl_output*> exact;
    for (wl_output* output : outputs) {
        if (AtScale(logicalWidth, OutputScale120(output)) == pixels.Width) {
            exact.push_back(output);
        }
    }
    std::string line = "the Wayland compositor gives the window " + SizeText(pixels) +
                       " pixels across " + std::to_string(outputs.size()) + " monitors (" +
                       NameList(outputs) + ")";
    if (exact.size() == outputs.size()) {
        return line + "; the pattern is exact on each";
    }
    line += " of different scales; the pattern is exact ";
    return line + (exact.empty() ? "on none of them" : "only on " + NameList(exact));
}

// A window is exactly an output when the compositor lays it out over that
// output's mode: its size at the surface's scale is the mode (mutter 43's
// layout in physical pixels at scale 2 gives 960x540 at scale 2), or it has
// the output's logical size where the compositor lays its desktop out
// logically (sway 1.7 reports scale 2 for a 1.5 desktop).
bool IsExactlyOutput(DesktopSize logical, wl_output* output, std::int64_t scale120) {
    const DesktopSize mode = OutputPixels(output);
    if (AtScale(logical.Width, scale120) == mode.Width &&
        AtScale(logical.Height, scale120) == mode.Height) {
        return true;
    }
    const DesktopSize layout = OutputLayoutSize(output);
    const bool logicalLayout = layout.Width != mode.Width || layout.Height != mode.Height;
    return logical.Width == layout.Width && logical.Height == layout.Height &&
           (logicalLayout || OutputScale(output) == 1);
}

std::int64_t SurfaceScale120(wl_output* output, std::uint32_t preferred120) {
    return preferred120 > 0 ? preferred120 : OutputScale120(output);
}

}  // namespace

std::int64_t AtScale(std::int64_t logical, std::int64_t scale120) {
    return (logical * scale120 + 60) / 120;
}

DesktopSize WindowPixels(DesktopSize logical, wl_output* output, std::uint32_t scale120) {
    const std::int64_t scale = SurfaceScale120(output, scale120);
    if (IsExactlyOutput(logical, output, scale)) {
        return OutputPixels(output);
    }
    const std::int64_t width = std::max<std::int64_t>(AtScale(logical.Width, scale), 1);
    const std::int64_t height = std::max<std::int64_t>(AtScale(logical.Height, scale), 1);
    if (width > MaxSide || height > MaxSide ||
        FramesMiB(static_cast<int>(width), static_cast<int>(height)) > FramesMiBLimit) {
        Die("the Wayland compositor asks for a %dx%d window, %lldx%lld pixels at its scale: more "
            "than frames can have (%d pixels a side, %llu MiB)",
            logical.Width, logical.Height, static_cast<long long>(width),
            static_cast<long long>(height), MaxSide,
            static_cast<unsigned long long>(FramesMiBLimit));
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

wl_output* OutputFittingWindow(DesktopSize logical, std::uint32_t scale120) {
    if (wl_output* only = OnlyOutput()) {
        return only;
    }
    wl_output* fitting = nullptr;
    for (wl_output* output : PresentOutputs()) {
        if (logical.Width > 0 && logical.Height > 0 &&
            IsExactlyOutput(logical, output, SurfaceScale120(output, scale120))) {
            if (fitting != nullptr) {
                return nullptr;
            }
            fitting = output;
        }
    }
    return fitting;
}

void SayHowWindowFits(DesktopSize pixels, DesktopSize logical,
                      const std::vector<wl_output*>& entered) {
    const std::vector<wl_output*> outputs = InAnnouncedOrder(entered);
    if (outputs.empty()) {
        return;
    }
    std::string line;
    if (outputs.size() > 1) {
        line = AcrossMonitors(pixels, logical.Width, outputs);
    } else {
        const DesktopSize monitor = OutputPixels(outputs[0]);
        if (pixels.Width != monitor.Width || pixels.Height != monitor.Height) {
            line = OnOneMonitor(pixels, outputs[0]);
        }
    }
    if (!line.empty() && line != LastSaid) {
        Notice("%s", line.c_str());
    }
    LastSaid = line;
}
