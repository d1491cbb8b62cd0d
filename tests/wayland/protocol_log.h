// What libwayland's own log of the program (WAYLAND_DEBUG=client, on
// stderr) says about its frames and its pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compositor.h"

// The compositor's report of a frame it showed (wp_presentation_feedback.presented).
struct PresentedFrame {
    double seconds;         // when the refresh that showed it began
    double period;          // the refresh period in seconds; 0 if not constant
    std::uint64_t counter;  // the output's refresh counter; 0 where it has none
    int order;              // of the frame among those committed after the first key
};

struct ProtocolLog {
    // Milliseconds on the log's clock; -1 when it never happened.
    double firstRequest = -1;
    double firstConfigure = -1;     // the first xdg_surface.configure
    double firstFullFrame = -1;     // the first commit of a buffer of the output's mode size
    int smallBuffersCommitted = 0;  // buffers of any other size
    double firstSurfaceEnter = -1;  // the first wl_surface.enter
    // Round trips (wl_display.sync) between the first configure and the
    // first full-size frame: waits on the compositor before answering it.
    int roundTripsBeforeFirstFrame = 0;
    // Commits that asked for a frame callback, and those of them that came
    // without exactly one callback for the commit before.
    int framedCommits = 0;
    int framesWithoutCallback = 0;
    // The median, over the framed commits after the first that had their one
    // callback, of the milliseconds from the callback's arrival to the
    // commit; -1 where there were none.
    double callbackToCommit = -1;
    // wl_pointer.enter events, and those not answered by hiding the pointer.
    int pointerEnters = 0;
    int pointerEntersUnhidden = 0;
    // Whether the program bound wp_presentation; the reports on the frames
    // committed after the first key event, and how many of those frames
    // were discarded.
    bool presentationBound = false;
    std::vector<PresentedFrame> presentedAfterFirstKey;
    int discardedAfterFirstKey = 0;
};

ProtocolLog ReadProtocolLog(const std::string& text, int fullWidth = OutputWidth,
                            int fullHeight = OutputHeight);
