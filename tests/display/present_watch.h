// Watches the presents made on a window from a connection of the test's
// own: the X server reports each completion with the refresh (MSC) that
// showed it and how it was done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;
struct xcb_special_event;

struct CompletedPresent {
    std::uint32_t serial;
    std::uint64_t msc;
    std::uint8_t mode;  // copy, flip or skip
    double seconds;     // the server's time of that refresh
};

struct PresentWatch {
    xcb_connection_t* connection = nullptr;
    xcb_special_event* events = nullptr;
    std::vector<CompletedPresent> completed;
};

// Only presents made after this call are seen.
void WatchPresents(PresentWatch& watch, const std::string& display, unsigned long window);
// Collects completions of pixmap presents for that long.
void CollectPresents(PresentWatch& watch, double seconds);
void StopWatching(PresentWatch& watch);

// What the completions say about pacing.
struct Pacing {
    double perSecond;     // completions a second, first to last
    int sharedRefreshes;  // refreshes that showed more than one frame
    int skipped;          // presents the server skipped
};
Pacing PacingOf(const std::vector<CompletedPresent>& completed);

// What the completions say about a run of frames that alternate two
// pictures: the refreshes from the first frame's to the last one's, and
// those of them that brought no new frame, so showed the same picture again.
struct RefreshCount {
    long refreshes;
    long repeats;
};
RefreshCount CountRefreshes(const std::vector<CompletedPresent>& completed);
