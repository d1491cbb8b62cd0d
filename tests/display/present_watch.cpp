#include "present_watch.h"

#include <poll.h>
#include <xcb/present.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

void WatchPresents(PresentWatch& watch, const std::string& display, unsigned long window) {
    watch.connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(watch.connection)) {
        throw std::runtime_error("cannot connect to " + display);
    }
    std::free(xcb_present_query_version_reply(
        watch.connection, xcb_present_query_version(watch.connection, 1, 2), nullptr));
    const std::uint32_t eventId = xcb_generate_id(watch.connection);
    watch.events =
        xcb_register_for_special_xge(watch.connection, &xcb_present_id, eventId, nullptr);
    const xcb_void_cookie_t selected = xcb_present_select_input_checked(
        watch.connection, eventId, static_cast<xcb_window_t>(window),
        XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
    if (xcb_generic_error_t* error = xcb_request_check(watch.connection, selected)) {
        std::free(error);
        throw std::runtime_error("cannot watch the window's presents");
    }
}

void CollectPresents(PresentWatch& watch, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        xcb_generic_event_t* event = xcb_poll_for_special_event(watch.connection, watch.events);
        if (event == nullptr) {
            pollfd fd = {xcb_get_file_descriptor(watch.connection), POLLIN, 0};
            poll(&fd, 1, 10);
            continue;
        }
        const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
        if (complete->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY &&
            complete->kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP) {
            watch.completed.push_back(
                {complete->serial, complete->msc, complete->mode, complete->ust / 1e6});
        }
        std::free(event);
    }
}

void StopWatching(PresentWatch& watch) {
    if (watch.connection != nullptr) {
        xcb_unregister_for_special_event(watch.connection, watch.events);
        xcb_disconnect(watch.connection);
    }
    watch = PresentWatch{};
}

Pacing PacingOf(const std::vector<CompletedPresent>& completed) {
    Pacing pacing = {0, 0, 0};
    for (std::size_t i = 0; i < completed.size(); ++i) {
        pacing.skipped += completed[i].mode == XCB_PRESENT_COMPLETE_MODE_SKIP;
        pacing.sharedRefreshes += i > 0 && completed[i].msc <= completed[i - 1].msc;
    }
    if (completed.size() > 1) {
        const double span = completed.back().seconds - completed.front().seconds;
        pacing.perSecond = static_cast<double>(completed.size() - 1) / span;
    }
    return pacing;
}

RefreshCount CountRefreshes(const std::vector<CompletedPresent>& completed) {
    RefreshCount count = {0, 0};
    if (completed.empty()) {
        return count;
    }
    count.refreshes = static_cast<long>(completed.back().msc - completed.front().msc) + 1;
    count.repeats = count.refreshes - static_cast<long>(completed.size());
    return count;
}
