// The alternation count on its own, fed as the backends feed it: frames
// named and presented, then reported by refresh counter or by time.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "platform/alternation_count.h"

namespace {

constexpr double Period = 1 / 60.0;
constexpr Colour White = 0xFFFFFF;

// One frame of the alternation: its phase and what the display system
// says of it. A frame with report false is never reported (dropped).
struct Shown {
    int phase;
    std::uint64_t counter;
    double seconds;
    bool report = true;
};

struct Case {
    const char* what;
    bool byTime;  // reported with times and a period, the counter as given
    std::vector<Shown> frames;
    long refreshes;
    long repeats;
    double hertz = 60;
};

AlternationSummary Count(const Case& c) {
    ResetAlternationCount();
    for (const Shown& frame : c.frames) {
        NameFrame(true, White, frame.phase);
        const FrameTag tag = TagPresentedFrame();
        if (!frame.report) {
            continue;
        }
        if (c.byTime) {
            CountFrameAtTime(tag, frame.counter, frame.seconds, Period);
        } else {
            CountFrameAtRefresh(tag, frame.counter, frame.seconds);
        }
    }
    return SummariseAlternations();
}

TEST(AlternationCount, CountsRefreshesAndRepeats) {
    const Case cases[] = {
        {"every refresh the other phase",
         false,
         {{0, 100, 100 * Period}, {1, 101, 101 * Period}, {0, 102, 102 * Period}},
         3,
         0},
        {"a frame shown a refresh late",
         false,
         {{0, 100, 100 * Period},
          {1, 101, 101 * Period},
          {0, 103, 103 * Period},
          {1, 104, 104 * Period}},
         5,
         1},
        {"a frame never shown: the phase before stays two more refreshes",
         false,
         {{0, 100, 100 * Period}, {1, 101, 101 * Period}, {0, 0, 0, false}, {1, 103, 103 * Period}},
         4,
         2},
        {"two frames for one refresh: the later one is seen",
         false,
         {{0, 100, 100 * Period},
          {1, 101, 101 * Period},
          {0, 101, 101 * Period},
          {1, 102, 102 * Period}},
         3,
         1},
        {"by time, with a clock that wanders",
         true,
         {{0, 0, 10.0},
          {1, 0, 10.0 + Period + 0.003},
          {0, 0, 10.0 + 2 * Period - 0.004},
          {1, 0, 10.0 + 5 * Period + 0.002}},
         6,
         2,
         5 / (5 * Period + 0.002)},
        {"by time, where the counter counts only repaints",
         true,
         {{0, 7, 10.0}, {1, 8, 10.0 + Period}, {0, 9, 10.0 + 20 * Period}},
         21,
         18},
        {"by time, where the counter runs ahead",
         true,
         {{0, 7, 10.0}, {1, 8, 10.0 + Period}, {0, 10, 10.0 + 2 * Period}},
         4,
         1,
         3 / (2 * Period)},
    };
    for (const Case& c : cases) {
        const AlternationSummary summary = Count(c);
        EXPECT_TRUE(summary.ran) << c.what;
        EXPECT_TRUE(summary.countable) << c.what;
        EXPECT_EQ(summary.refreshes, c.refreshes) << c.what;
        EXPECT_EQ(summary.repeats, c.repeats) << c.what;
        EXPECT_NEAR(summary.hertz, c.hertz, 0.01) << c.what;
    }
}

// Times alone: the period is measured from them. The frames come a period
// apart (give or take 3 ms), except two gaps of two and three periods.
TEST(AlternationCount, WithTimesAloneThePeriodIsMeasured) {
    ResetAlternationCount();
    const double wander[] = {0, 0.003, -0.002, 0.001, -0.003, 0.002};
    std::uint64_t refresh = 0;
    for (int i = 0; i < 40; ++i) {
        refresh += i == 0 ? 0 : i == 10 ? 2 : i == 30 ? 3 : 1;
        NameFrame(true, White, i % 2);
        CountFrameAtTime(TagPresentedFrame(), 0, 100 + refresh * Period + wander[i % 6], 0);
    }
    const AlternationSummary summary = SummariseAlternations();
    EXPECT_TRUE(summary.countable);
    EXPECT_EQ(summary.refreshes, static_cast<long>(refresh) + 1);
    EXPECT_EQ(summary.repeats, 3);
    EXPECT_NEAR(summary.hertz, 60, 0.5);
}

// An alternation held for minutes is placed report by report once its
// period is known: still every refresh and every repeat counted.
TEST(AlternationCount, WithTimesAloneALongAlternationIsCountedThroughout) {
    ResetAlternationCount();
    const double wander[] = {0, 0.003, -0.002, 0.001, -0.003, 0.002};
    std::uint64_t refresh = 0;
    for (int i = 0; i < 10000; ++i) {
        refresh += i == 0 ? 0 : i == 500 || i == 5000 || i == 9000 ? 2 : 1;
        NameFrame(true, White, i % 2);
        CountFrameAtTime(TagPresentedFrame(), 0, 100 + refresh * Period + wander[i % 6], 0);
    }
    const AlternationSummary summary = SummariseAlternations();
    EXPECT_EQ(summary.refreshes, static_cast<long>(refresh) + 1);
    EXPECT_EQ(summary.repeats, 3);
    EXPECT_NEAR(summary.hertz, 60, 0.5);
}

// Times alone, from an output that now and then shows no new frame at a
// refresh: on a fixed grid of refreshes, where a gap is two or three periods,
// give or take jitter, on a clock whose phase wanders slowly; or driven by a
// timer that wakes up a little late each time, where a frame that came late
// is shown as soon as it comes, after a refresh that had nothing new. Each
// such refresh is a repeat, however many there are and however long the
// run, and the rate is the output's.
struct UntimedCase {
    const char* what;
    int frames;
    double period;  // of the grid, or the timer's
    int skipped;    // gaps of two periods, spread over the run
    int tripled;    // gaps of three periods
    int late;       // frames 0.3 to 0.9 of a period late
    double jitter;  // seconds either way, each frame's time
    double wander;  // seconds either way, a slow drift of the clock's phase
    double wakeUp;  // a timer's mean lateness, added to each gap
    int from = 1;   // the first frame the long gaps may follow
};

TEST(AlternationCount, WithTimesAloneRefreshesWithoutANewFrameAreRepeats) {
    const UntimedCase cases[] = {
        {"3 s at 60 Hz, 10 skipped, jitter 1.5 ms", 170, 1 / 60.0, 10, 0, 0, 0.0015, 0, 0},
        {"3 s at 60 Hz, 10 skipped, jitter 1.5 ms, a wandering clock", 170, 1 / 60.0, 10, 0, 0,
         0.0015, 0.004, 0},
        {"3 s at 60 Hz, 30 skipped, jitter 2 ms", 150, 1 / 60.0, 30, 0, 0, 0.002, 0.002, 0},
        {"3 s at 62.5 Hz, 12 skipped and 2 tripled, jitter 1 ms", 170, 0.016, 12, 2, 0, 0.001,
         0.003, 0},
        {"3 s at 144 Hz, 40 skipped, jitter 0.5 ms", 390, 1 / 144.0, 40, 0, 0, 0.0005, 0.001, 0},
        {"a 16 ms timer 0.3 ms late, 12 frames late", 180, 0.016, 0, 0, 12, 0, 0, 0.0003},
        {"a 16 ms timer 1 ms late, 12 frames late, jitter 0.3 ms", 180, 0.016, 0, 0, 12, 0.0003, 0,
         0.001},
        {"30 s at 60 Hz, 100 skipped, past the frames the period is measured from", 1700, 1 / 60.0,
         100, 0, 0, 0.0015, 0.004, 0},
        {"skipped refreshes only after the frames the period is measured from", 3000, 1 / 60.0, 60,
         0, 0, 0.0015, 0.004, 0, 1100},
        {"late frames only after the frames the period is measured from", 3000, 0.016, 0, 0, 60, 0,
         0, 0.0003, 1100},
    };
    for (const UntimedCase& c : cases) {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-c.jitter, c.jitter);
        std::exponential_distribution<double> wakeUp(c.wakeUp > 0 ? 1 / c.wakeUp : 1);
        std::uniform_real_distribution<double> lateness(0.3 * c.period, 0.9 * c.period);
        const auto spread = [&](int count, int offset) {
            std::set<int> at;
            for (int k = 0; k < count; ++k) {
                at.insert(c.from + (c.frames - c.from - 4) * k / count + offset);
            }
            return at;
        };
        const std::set<int> doubled = spread(c.skipped, 1), tripled = spread(c.tripled, 2),
                            late = spread(c.late, 3);
        ResetAlternationCount();
        long refreshes = 1, repeats = 0;
        double time = 50;
        for (int i = 0; i < c.frames; ++i) {
            if (i > 0) {
                const int periods = tripled.count(i) ? 3 : doubled.count(i) ? 2 : 1;
                const bool isLate = late.count(i) > 0;
                time += periods * c.period + (isLate ? lateness(random) : 0);
                time += c.wakeUp > 0 ? std::min(wakeUp(random), 4 * c.wakeUp) : 0;
                refreshes += periods + isLate;
                repeats += periods - 1 + isLate;
            }
            NameFrame(true, White, i % 2);
            CountFrameAtTime(TagPresentedFrame(), 0,
                             time + c.wander * std::sin(time * 2.1) + jitter(random), 0);
        }
        const AlternationSummary summary = SummariseAlternations();
        EXPECT_TRUE(summary.countable) << c.what;
        EXPECT_EQ(summary.refreshes, refreshes) << c.what;
        EXPECT_EQ(summary.repeats, repeats) << c.what;
        EXPECT_NEAR(summary.hertz, 1 / (c.period + c.wakeUp), 1) << c.what;
    }
}

// What lies between two alternations (an idle wait, another picture) is
// not counted; one phase shown over and over is no alternation.
TEST(AlternationCount, OnlyAlternatingFramesWithoutAWaitCount) {
    ResetAlternationCount();
    std::uint64_t refresh = 100;
    for (const int phases : {3, 4}) {
        for (int i = 0; i < phases; ++i, ++refresh) {
            NameFrame(true, White, i % 2);
            CountFrameAtRefresh(TagPresentedFrame(), refresh, refresh * Period);
        }
        BreakAlternation();
        refresh += 500;
    }
    NameFrame(false, 0, 0);
    CountFrameAtRefresh(TagPresentedFrame(), refresh, refresh * Period);
    const AlternationSummary summary = SummariseAlternations();
    EXPECT_TRUE(summary.ran);
    EXPECT_EQ(summary.refreshes, 7);
    EXPECT_EQ(summary.repeats, 0);
    EXPECT_NEAR(summary.hertz, 60, 0.01);

    ResetAlternationCount();
    for (int i = 0; i < 5; ++i) {
        NameFrame(true, White, 0);
        CountFrameAtRefresh(TagPresentedFrame(), 100 + i, (100 + i) * Period);
    }
    EXPECT_FALSE(SummariseAlternations().ran);
}

// Two digits held alternate their two pictures, a solid field and a
// checkerboard here: counted as the phases are. Three pictures in turn are
// no alternation.
TEST(AlternationCount, TwoPicturesAlternateAsTwoPhasesDo) {
    ResetAlternationCount();
    std::uint64_t refresh = 100;
    for (int i = 0; i < 10; ++i, ++refresh) {
        NameFrame(i % 2 == 1, i % 2 ? White : 0x0000FF, 0);
        refresh += i == 5;  // one frame a refresh late
        CountFrameAtRefresh(TagPresentedFrame(), refresh, refresh * Period);
    }
    AlternationSummary summary = SummariseAlternations();
    EXPECT_TRUE(summary.ran);
    EXPECT_EQ(summary.refreshes, 11);
    EXPECT_EQ(summary.repeats, 1);

    ResetAlternationCount();
    const Colour turns[] = {0x0000FF, 0x00FF00, 0xFF0000};
    for (int i = 0; i < 9; ++i) {
        NameFrame(false, turns[i % 3], 0);
        CountFrameAtRefresh(TagPresentedFrame(), 100 + i, (100 + i) * Period);
    }
    EXPECT_FALSE(SummariseAlternations().ran);
}

TEST(AlternationCount, WithoutReportsItCannotBeCounted) {
    ResetAlternationCount();
    RefreshesCannotBeCounted("no reports here");
    for (int i = 0; i < 4; ++i) {
        NameFrame(true, White, i % 2);
        TagPresentedFrame();
    }
    const AlternationSummary summary = SummariseAlternations();
    EXPECT_TRUE(summary.ran);
    EXPECT_FALSE(summary.countable);
}

}  // namespace
