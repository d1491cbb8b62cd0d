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
    std::uint32_t window = 0;
    xcb_special_event* events = nullptr;
    std::vector<CompletedPresent> completed;
    // While presents are collected, the watch itself waits for each refresh
    // on a window of its own, as a bare client that draws nothing would:
    // the refreshes it was told of. Where the machine is too busy for it to
    // see each one, it is too busy for the program too.
    std::uint32_t ownWindow = 0;
    xcb_special_event* ownEvents = nullptr;
    std::vector<std::uint64_t> refreshesSeen;
    bool following = false;  // a wait for the next refresh is out
};

// Only presents made after this call are seen.
void WatchPresents(PresentWatch& watch, const std::string& display, unsigned long window);
// Collects completions of pixmap presents for that long, following the
// refreshes meanwhile.
void CollectPresents(PresentWatch& watch, double seconds);
// The server's refresh counter (MSC) now; the completions that arrive while
// it is asked are collected too.
std::uint64_t ServerRefreshCounter(PresentWatch& watch);
void StopWatching(PresentWatch& watch);

// What the completions say about pacing.
struct Pacing {
    double perSecond;       // completions a second, first to last
    int sharedRefreshes;    // refreshes that showed more than one frame
    int skipped;            // presents the server skipped
    long refreshesWithout;  // refreshes from the first to the last that brought no frame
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

// The refreshes from first to last (both counted) that the watch's own
// wait for each refresh was not told of.
long RefreshesTheWatchMissed(const PresentWatch& watch, std::uint64_t first, std::uint64_t last);

// The refreshes from first to last (both counted) that the watch's own wait
// was told of, as a bare client on the same server, but that brought no
// frame of the program's: refreshes the program alone was too late for.
long RefreshesOnlyTheProgramMissed(const PresentWatch& watch, std::uint64_t first,
                                   std::uint64_t last);
// The refreshes the watch's own wait was told of from first to last, less
// the program's frames over them: how far the program fell behind a bare
// client, whatever refresh each of them was put down to.
long FramesShortOfTheBareClient(const PresentWatch& watch, std::uint64_t first, std::uint64_t last);
