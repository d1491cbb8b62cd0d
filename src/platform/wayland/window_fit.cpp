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
#include <cmath>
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
    const double frameScale = static_cast<double>(pixels.Width) / std::max(logicalWidth, 1);
    std::vector<wl_output*> exact;
    for (wl_output* output : outputs) {
        if (std::abs(OutputPixelScale(output) - frameScale) < 0.01) {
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

}  // namespace

DesktopSize WindowPixels(DesktopSize logical, wl_output* output, int scale120) {
    const DesktopSize monitor = OutputLogicalSize(output);
    if (logical.Width == monitor.Width && logical.Height == monitor.Height) {
        return OutputPixels(output);
    }
    const double scale = scale120 > 0 ? scale120 / 120.0 : OutputPixelScale(output);
    const DesktopSize pixels = {
        static_cast<int>(std::max(std::lround(logical.Width * scale), 1L)),
        static_cast<int>(std::max(std::lround(logical.Height * scale), 1L))};
    if (pixels.Width > MaxSide || pixels.Height > MaxSide ||
        FramesMiB(pixels.Width, pixels.Height) > FramesMiBLimit) {
        Die("the Wayland compositor asks for a %dx%d window, %dx%d pixels at its scale: more than "
            "frames can have (%d pixels a side, %llu MiB)",
            logical.Width, logical.Height, pixels.Width, pixels.Height, MaxSide,
            static_cast<unsigned long long>(FramesMiBLimit));
    }
    return pixels;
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
