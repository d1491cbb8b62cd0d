/*
 * Records the program window's Present completions and, through a hidden window of its own, the
 * refreshes that a bare client waiting on each refresh is told of, so the two can be compared.
 * WatchPresents opens a separate xcb connection and gives each window its own special-event queue.
 * CollectPresents starts a chain of PresentNotifyMSC requests that follows the refresh counter,
 * then drains both queues for the time given. ServerRefreshCounter reads the current counter
 * through the same queues, and StopWatching releases everything. The counting functions then work
 * on the recorded completed and refreshesSeen lists.
 */
#include "present_watch.h"

#include <poll.h>
#include <xcb/present.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

// The serials of the watch's own PresentNotifyMSC requests.
constexpr std::uint32_t FollowSerial = 1;
// Both requests complete on the watch's own window, so the serial is the only thing that tells the
// refresh-following chain from a one-off counter query.
constexpr std::uint32_t AskSerial = 2;

// Events for the new event id go to the returned queue rather than the connection's main queue.
// The checked select turns a refused selection into an exception instead of a silent lack of
// events.
xcb_special_event* SelectCompletions(xcb_connection_t* connection, xcb_window_t window) {
    const std::uint32_t eventId = xcb_generate_id(connection);
    xcb_special_event* events =
        xcb_register_for_special_xge(connection, &xcb_present_id, eventId, nullptr);
    const xcb_void_cookie_t selected = xcb_present_select_input_checked(
        connection, eventId, window, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
    if (xcb_generic_error_t* error = xcb_request_check(connection, selected)) {
        std::free(error);
        throw std::runtime_error("cannot watch a window's presents");
    }
    return events;
}

// A PresentNotifyMSC completes once the counter reaches the target: at once
// for a refresh already past, with the counter as it is.
void NotifyAt(PresentWatch& watch, std::uint32_t serial, std::uint64_t refresh) {
    // A divisor and remainder of 0 make the target exactly this refresh.
    xcb_present_notify_msc(watch.connection, watch.ownWindow, serial, refresh, 0, 0);
    xcb_flush(watch.connection);
}

// Keeps a pixmap present's completion of the program's window.
void TakeProgramEvent(PresentWatch& watch, xcb_generic_event_t* event) {
    // The queue carries only Present events, so the cast holds. The kind test keeps pixmap
    // presents and drops NotifyMSC completions. ust is in microseconds, so dividing by 1e6 gives
    // seconds.
    const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
    if (complete->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY &&
        complete->kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP) {
        watch.completed.push_back(
            {complete->serial, complete->msc, complete->mode, complete->ust / 1e6});
    }
    std::free(event);
}

// Notes a refresh the watch was told of and waits for the next; returns the
// counter where it answers ServerRefreshCounter.
std::optional<std::uint64_t> TakeOwnEvent(PresentWatch& watch, xcb_generic_event_t* event) {
    const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
    std::optional<std::uint64_t> asked;
    if (complete->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY) {
        if (complete->serial == FollowSerial) {
            // Only a counter above the last one kept is recorded, so refreshesSeen stays strictly
            // increasing and a refresh reported twice counts once.
            if (watch.refreshesSeen.empty() || complete->msc > watch.refreshesSeen.back()) {
                watch.refreshesSeen.push_back(complete->msc);
            }
            // Re-arming on each completion keeps exactly one follow request pending, aimed at the
            // next refresh: a completion at 100 asks for 101.
            NotifyAt(watch, FollowSerial, complete->msc + 1);
        } else if (complete->serial == AskSerial) {
            asked = complete->msc;
        }
    }
    std::free(event);
    return asked;
}

// Handles the events that have come, waiting up to 10 ms for one if none
// had; returns the answer to ServerRefreshCounter if it came.
std::optional<std::uint64_t> HandleEvents(PresentWatch& watch) {
    bool any = false;
    std::optional<std::uint64_t> asked;
    // The first round drains what is already there. Only if it found nothing does the second wait
    // up to 10 ms on the socket and drain again, which keeps callers' loops from spinning.
    for (int round = 0; round < 2 && !any; ++round) {
        if (round == 1) {
            pollfd fd = {xcb_get_file_descriptor(watch.connection), POLLIN, 0};
            poll(&fd, 1, 10);
        }
        while (xcb_generic_event_t* event =
                   xcb_poll_for_special_event(watch.connection, watch.events)) {
            TakeProgramEvent(watch, event);
            any = true;
        }
        while (xcb_generic_event_t* event =
                   xcb_poll_for_special_event(watch.connection, watch.ownEvents)) {
            // If several answers arrive in one batch, the last one is returned.
            if (const std::optional<std::uint64_t> answer = TakeOwnEvent(watch, event)) {
                asked = answer;
            }
            any = true;
        }
    }
    return asked;
}

}  // namespace

void WatchPresents(PresentWatch& watch, const std::string& display, unsigned long window) {
    watch.connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(watch.connection)) {
        throw std::runtime_error("cannot connect to " + display);
    }
    // Present requests need the version to be negotiated first. The reply is only freed.
    std::free(xcb_present_query_version_reply(
        watch.connection, xcb_present_query_version(watch.connection, 1, 2), nullptr));
    watch.window = static_cast<std::uint32_t>(window);
    watch.events = SelectCompletions(watch.connection, watch.window);
    // An unmapped window: Present tells of refreshes on it all the same.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(watch.connection)).data;
    watch.ownWindow = xcb_generate_id(watch.connection);
    // A 1x1 window that is never mapped, used only as a target for NotifyMSC.
    xcb_create_window(watch.connection, XCB_COPY_FROM_PARENT, watch.ownWindow, screen->root, 0, 0,
                      1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    watch.ownEvents = SelectCompletions(watch.connection, watch.ownWindow);
}

void CollectPresents(PresentWatch& watch, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    // The flag starts the chain only once across repeated calls. Target 0 is already past, so it
    // completes at once with the current counter, and TakeOwnEvent then follows refresh by
    // refresh.
    if (!watch.following) {
        NotifyAt(watch, FollowSerial, 0);
        watch.following = true;
    }
    while (Clock::now() < end) {
        HandleEvents(watch);
    }
}

std::uint64_t ServerRefreshCounter(PresentWatch& watch) {
    // Presents and refreshes that arrive while waiting are still recorded. A connection error or
    // 10 s without an answer ends in the exception.
    NotifyAt(watch, AskSerial, 0);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && !xcb_connection_has_error(watch.connection)) {
        if (const std::optional<std::uint64_t> counter = HandleEvents(watch)) {
            return *counter;
        }
    }
    throw std::runtime_error("the server did not tell its refresh counter");
}

void StopWatching(PresentWatch& watch) {
    if (watch.connection != nullptr) {
        xcb_unregister_for_special_event(watch.connection, watch.events);
        xcb_unregister_for_special_event(watch.connection, watch.ownEvents);
        xcb_disconnect(watch.connection);
    }
    // Resetting the watch lets a second call, such as the one in a TearDown after a test already
    // stopped, do nothing.
    watch = PresentWatch{};
}

// With msc 10, 11, 11, 14 there is one shared refresh (the second 11) and two refreshes without a
// frame (12 and 13). perSecond divides the frame count minus one by the span of their times; with
// fewer than two frames it stays 0.
Pacing PacingOf(const std::vector<CompletedPresent>& completed) {
    Pacing pacing = {0, 0, 0, 0};
    for (std::size_t i = 0; i < completed.size(); ++i) {
        pacing.skipped += completed[i].mode == XCB_PRESENT_COMPLETE_MODE_SKIP;
        if (i > 0) {
            const std::uint64_t before = completed[i - 1].msc;
            pacing.sharedRefreshes += completed[i].msc <= before;
            pacing.refreshesWithout += completed[i].msc > before + 1
                                           ? static_cast<long>(completed[i].msc - before - 1)
                                           : 0;
        }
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
    // The span is inclusive: msc 10 to 14 gives 5 refreshes, and with 4 frames repeats is 1.
    count.refreshes = static_cast<long>(completed.back().msc - completed.front().msc) + 1;
    count.repeats = count.refreshes - static_cast<long>(completed.size());
    return count;
}

long RefreshesTheWatchMissed(const PresentWatch& watch, std::uint64_t first, std::uint64_t last) {
    long seen = 0;
    for (const std::uint64_t refresh : watch.refreshesSeen) {
        // Over 100..109, with 9 of those seen, the result is 1 missed. A range with last below
        // first gives 0.
        seen += refresh >= first && refresh <= last;
    }
    return last >= first ? static_cast<long>(last - first + 1) - seen : 0;
}

long RefreshesOnlyTheProgramMissed(const PresentWatch& watch, std::uint64_t first,
                                   std::uint64_t last) {
    // These are refreshes the bare client saw on which no program frame completed.
    std::set<std::uint64_t> shown;
    for (const CompletedPresent& present : watch.completed) {
        shown.insert(present.msc);
    }
    long missed = 0;
    for (const std::uint64_t refresh : watch.refreshesSeen) {
        missed += refresh >= first && refresh <= last && shown.count(refresh) == 0;
    }
    return missed;
}

long FramesShortOfTheBareClient(const PresentWatch& watch, std::uint64_t first,
                                std::uint64_t last) {
    long frames = 0;
    for (const CompletedPresent& present : watch.completed) {
        frames += present.msc >= first && present.msc <= last;
    }
    // Over 100..279 (180 refreshes), if the watch missed 2, 178 were seen. With 170 frames in
    // range the program is 8 short. A negative result means more frames than refreshes seen.
    const long seen =
        static_cast<long>(last - first + 1) - RefreshesTheWatchMissed(watch, first, last);
    return seen - frames;
}
