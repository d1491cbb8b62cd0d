// Which monitor the program covers: the one asked for by name, else the one
// RandR calls primary, else the first with a picture on it, as desktops take
// it; the whole screen when the server has no RandR.
#include <xcb/randr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/x11.h"

namespace {

// An output that shows a picture: its RandR name, where it lies on the
// screen, its mode's refresh (0 when the mode does not say).
struct Monitor {
    // crtc and output stay 0 in the whole-screen entry used without RandR. Callers must accept 0
    // there.
    std::string name;
    MonitorArea area;
    double refreshHz = 0;
    bool primary = false;
    xcb_randr_crtc_t crtc = 0;      // 0 without RandR
    xcb_randr_output_t output = 0;  // 0 without RandR
};

double RefreshOf(const xcb_randr_mode_info_t& mode) {
    // Refresh is dot_clock / (htotal × lines). For example, 148500000 / (2200 × 1125) gives 60.0
    // Hz. Double scan doubles the line count and interlace halves it. Zero totals give 0 instead
    // of a division by zero.
    if (mode.htotal == 0 || mode.vtotal == 0) {
        return 0;
    }
    double lines = mode.vtotal;
    if (mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) {
        lines *= 2;
    }
    if (mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) {
        lines /= 2;
    }
    return mode.dot_clock / (mode.htotal * lines);
}

// Searches the mode list in order. An id that is not in the list gives 0, which is shown as
// unknown refresh.
double ModeRefresh(const xcb_randr_get_screen_resources_current_reply_t* resources,
                   xcb_randr_mode_t id) {
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources);
    const int count = xcb_randr_get_screen_resources_current_modes_length(resources);
    for (int i = 0; i < count; ++i) {
        if (modes[i].id == id) {
            return RefreshOf(modes[i]);
        }
    }
    return 0;
}

// The output as a monitor, if it is connected and lit.
bool AsMonitor(const xcb_randr_get_screen_resources_current_reply_t* resources,
               xcb_randr_output_t output, Monitor* monitor) {
    // Both queries use the resources' config_timestamp, so output and CRTC describe the same
    // configuration.
    const xcb_timestamp_t timestamp = resources->config_timestamp;
    auto info = Owned(xcb_randr_get_output_info_reply(
        Connection, xcb_randr_get_output_info(Connection, output, timestamp), nullptr));
    // A disconnected output, one without a CRTC, or a CRTC of zero size is not counted as a
    // monitor.
    if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == 0) {
        return false;
    }
    auto crtc = Owned(xcb_randr_get_crtc_info_reply(
        Connection, xcb_randr_get_crtc_info(Connection, info->crtc, timestamp), nullptr));
    if (!crtc || crtc->width == 0 || crtc->height == 0) {
        return false;
    }
    // RandR names are not NUL-terminated, so the name is copied by its length.
    const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
    monitor->name.assign(name, xcb_randr_get_output_info_name_length(info.get()));
    monitor->area = {crtc->x, crtc->y, crtc->width, crtc->height};
    monitor->refreshHz = ModeRefresh(resources, crtc->mode);
    monitor->crtc = info->crtc;
    monitor->output = output;
    return true;
}

// Version 1.3 provides get_screen_resources_current and get_output_primary, both of which Monitors
// uses.
bool HasRandr13() {
    if (ExtensionOpcode(&xcb_randr_id) == 0) {
        return false;
    }
    auto version = Owned(xcb_randr_query_version_reply(
        Connection, xcb_randr_query_version(Connection, 1, 3), nullptr));
    return version && (version->major_version > 1 || version->minor_version >= 3);
}

// Every lit output in RandR's order; without RandR, the whole screen.
std::vector<Monitor> Monitors() {
    // Marked primary, so DefaultMonitor picks it. It is used when RandR is missing, its resources
    // reply fails, or no output is lit.
    const Monitor wholeScreen = {
        "screen", {0, 0, Screen->width_in_pixels, Screen->height_in_pixels}, 0, true, 0};
    if (!HasRandr13()) {
        return {wholeScreen};
    }
    const xcb_window_t root = Screen->root;
    auto resources = Owned(xcb_randr_get_screen_resources_current_reply(
        Connection, xcb_randr_get_screen_resources_current(Connection, root), nullptr));
    auto primary = Owned(xcb_randr_get_output_primary_reply(
        Connection, xcb_randr_get_output_primary(Connection, root), nullptr));
    // Checked after both replies, so a broken connection dies here instead of quietly falling back
    // to the whole screen.
    CheckConnection();
    if (!resources) {
        return {wholeScreen};
    }
    std::vector<Monitor> monitors;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        Monitor monitor;
        if (AsMonitor(resources.get(), outputs[i], &monitor)) {
            // A failed primary reply makes no output primary, and DefaultMonitor then takes the
            // first one.
            monitor.primary = primary && primary->output == outputs[i];
            monitors.push_back(monitor);
        }
    }
    // Monitors therefore never returns an empty vector, which DefaultMonitor's front() relies on.
    return monitors.empty() ? std::vector<Monitor>{wholeScreen} : monitors;
}

// The primary one, else the first.
const Monitor& DefaultMonitor(const std::vector<Monitor>& monitors) {
    for (const Monitor& monitor : monitors) {
        if (monitor.primary) {
            return monitor;
        }
    }
    return monitors.front();
}

std::string Names(const std::vector<Monitor>& monitors) {
    std::string names;
    for (const Monitor& monitor : monitors) {
        names += (names.empty() ? "" : ", ") + monitor.name;
    }
    return names;
}

// The one asked for by name, else the default one.
Monitor CoveredMonitor() {
    // Every call queries the server again, so PrimaryMonitor, CoveredCrtc and the others each pay
    // a full RandR round and always see the current layout.
    const std::vector<Monitor> monitors = Monitors();
    if (RequestedMonitor == nullptr) {
        return DefaultMonitor(monitors);
    }
    for (const Monitor& monitor : monitors) {
        // Names must match exactly. An unknown name is a usage error that lists every monitor's
        // name.
        if (monitor.name == RequestedMonitor) {
            return monitor;
        }
    }
    DieOfUsage("no monitor is named '%s' on display \"%s\"; its monitors: %s", RequestedMonitor,
               DisplayName.c_str(), Names(monitors).c_str());
}

}  // namespace

MonitorArea PrimaryMonitor() {
    return CoveredMonitor().area;
}

// Returns 0 without RandR, or when the covered monitor is the whole-screen fallback.
xcb_randr_crtc_t CoveredCrtc(std::string* name) {
    const Monitor monitor = CoveredMonitor();
    *name = monitor.name;
    return monitor.crtc;
}

DesktopSize X11PrimaryMonitorSize() {
    const MonitorArea area = PrimaryMonitor();
    return {area.width, area.height};
}

// "DUMMY1 1024x768 60.00Hz +1280+0 1 default": the scale is always 1 on X11.
void X11ListMonitors() {
    const std::vector<Monitor> monitors = Monitors();
    // "default" marks the monitor picked by DefaultMonitor, not RequestedMonitor. The two are
    // compared by address, which works because chosen refers into the same vector.
    const Monitor& chosen = DefaultMonitor(monitors);
    for (const Monitor& monitor : monitors) {
        char refresh[32] = "-";
        // An unknown refresh prints "-". %+d always gives the position a sign, as in +1280+0.
        if (monitor.refreshHz > 0) {
            std::snprintf(refresh, sizeof refresh, "%.2fHz", monitor.refreshHz);
        }
        std::printf("%s %dx%d %s %+d%+d 1%s\n", monitor.name.c_str(), monitor.area.width,
                    monitor.area.height, refresh, monitor.area.x, monitor.area.y,
                    &monitor == &chosen ? " default" : "");
    }
}

// Returns 0 without RandR, as for the CRTC.
xcb_randr_output_t CoveredRandrOutput(std::string* name) {
    const Monitor monitor = CoveredMonitor();
    *name = monitor.name;
    return monitor.output;
}

std::string X11CoveredMonitorName() {
    return CoveredMonitor().name;
}
