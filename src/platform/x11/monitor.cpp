// Which monitor the program covers: the one RandR calls primary, else the
// first with a picture on it, as desktops take it; the whole screen when
// the server has no RandR.
#include <xcb/randr.h>

#include <cstdlib>
#include <memory>

#include "platform/x11/x11.h"

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

// The area the output shows, if it is connected and lit.
bool OutputArea(xcb_randr_output_t output, xcb_timestamp_t timestamp, MonitorArea* area) {
    auto info = Owned(xcb_randr_get_output_info_reply(
        Connection, xcb_randr_get_output_info(Connection, output, timestamp), nullptr));
    if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == 0) {
        return false;
    }
    auto crtc = Owned(xcb_randr_get_crtc_info_reply(
        Connection, xcb_randr_get_crtc_info(Connection, info->crtc, timestamp), nullptr));
    if (!crtc || crtc->width == 0 || crtc->height == 0) {
        return false;
    }
    *area = {crtc->x, crtc->y, crtc->width, crtc->height};
    return true;
}

}  // namespace

MonitorArea PrimaryMonitor() {
    MonitorArea area = {0, 0, Screen->width_in_pixels, Screen->height_in_pixels};
    if (ExtensionOpcode(&xcb_randr_id) == 0) {
        return area;
    }
    auto version = Owned(xcb_randr_query_version_reply(
        Connection, xcb_randr_query_version(Connection, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 3)) {
        return area;
    }
    const xcb_window_t root = Screen->root;
    auto resources = Owned(xcb_randr_get_screen_resources_current_reply(
        Connection, xcb_randr_get_screen_resources_current(Connection, root), nullptr));
    auto primary = Owned(xcb_randr_get_output_primary_reply(
        Connection, xcb_randr_get_output_primary(Connection, root), nullptr));
    CheckConnection();
    if (!resources) {
        return area;
    }
    const xcb_timestamp_t timestamp = resources->config_timestamp;
    if (primary && primary->output != 0 && OutputArea(primary->output, timestamp, &area)) {
        return area;
    }
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        if (OutputArea(outputs[i], timestamp, &area)) {
            return area;
        }
    }
    return area;
}

DesktopSize X11PrimaryMonitorSize() {
    const MonitorArea area = PrimaryMonitor();
    return {area.width, area.height};
}
