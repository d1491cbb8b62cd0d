// Counting what an alternation looked like on the screen: the refreshes it
// covered, those that showed the same phase as the refresh before (a frame
// shown late, or dropped by the display system), and the refresh rate, all
// from what the display system reports of each frame it showed.
//
// An alternation is a run of frames shown one after another, each the other
// of the same two pictures, with no idle wait in between: what a held
// Shift+Ctrl and digit draws (a checkerboard's two phases), or two digits
// held together (their two pictures).
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Which run of frames a frame belongs to, and its phase: run * 2 + phase.
using FrameTag = std::int64_t;

// drawing.cpp: what the back buffer holds is named as it is drawn (a solid
// field's phase is 0); a frame not named is some other picture.
void NameFrame(bool checkerboard, Colour colour, int phase);
void ForgetFrameName();
// The tag of the frame being presented now, given the picture last named.
FrameTag TagPresentedFrame();
// idle_wait.cpp: the program slept, so the next frame starts a new run.
void BreakAlternation();

// The backends, for each frame the display system reports shown, in the
// order the frames were presented: the refresh counter that showed it, and
// that refresh's time in seconds on the display system's clock.
void CountFrameAtRefresh(FrameTag tag, std::uint64_t refresh, double seconds);
// Where the display system's counter may be missing (0) or count only the
// repaints it made (a compositor without a real display), and the times
// are of refreshes the given period apart (0 where unknown): each frame is
// placed the number of periods after the alternation's first that its time
// says, or further on if the counter says so. With neither a counter nor a
// period, the period is measured from the times of the alternation's frames.
void CountFrameAtTime(FrameTag tag, std::uint64_t counter, double seconds, double period);
// Where frames are shown without reports, the reason, for the summary.
void RefreshesCannotBeCounted(const char* reason);

// The summary line's figures (PrintAlternationSummary prints them).
struct AlternationSummary {
    bool ran;        // at least one alternation was shown
    bool countable;  // its refreshes could be counted
    long refreshes;  // covered by every alternation
    long repeats;    // refreshes that showed the same phase as the one before
    double hertz;    // measured from the reported times; 0 if unknown
};
AlternationSummary SummariseAlternations();
// Starts counting afresh (for tests of the counting).
void ResetAlternationCount();
