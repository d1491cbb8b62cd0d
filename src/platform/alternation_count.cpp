#include "platform/alternation_count.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

struct Picture {
    bool named = false;  // known at all
    bool checkerboard = false;
    Colour colour = 0;
    int phase = 0;
    bool operator==(const Picture&) const = default;
};

// One picture, the other, the first again: two frames alone are a change
// of picture, not yet an alternation.
constexpr int FramesOfAnAlternation = 3;

// What is being presented: runs are decided frame by frame as they go out.
Picture Named;
Picture LastPresented;
Picture PresentedBefore;  // the one before LastPresented
long RunLength = 0;       // frames presented in the run so far
bool RunBroken = true;
std::int64_t RunNumber = 0;
bool AlternationShown = false;

// What is reported: the run whose reports are coming in now.
struct Run {
    std::int64_t number = -1;
    int reports = 0;
    std::uint64_t firstRefresh = 0;
    std::uint64_t lastRefresh = 0;
    double firstSeconds = 0;
    double lastSeconds = 0;
    int lastPhase = 0;    // the phase the last refresh showed
    int phaseBefore = 0;  // the phase the refresh before it showed
    long phaseChanges = 0;
    double period = 0;  // where it was measured from the times alone
};
Run Current;
// Where refreshes are placed by time: the counter and time of the run's first frame.
struct TimedStart {
    std::uint64_t firstCounter = 0;
    double firstSeconds = 0;
};
TimedStart TimedRun;
// Where the compositor gives times alone (no counter, no period): the run's
// first reports, (time, phase), kept until the run ends or there are enough
// of them to measure its period; the rest of a long run is then placed
// report by report with that period, so memory stays bounded however long
// the alternation is held.
constexpr std::size_t ReportsToMeasureAPeriod = 1024;
std::vector<std::pair<double, int>> Untimed;
std::int64_t UntimedRun = -1;
struct Measured {
    double period = 0;     // 0 when the times give no gap
    double tolerance = 0;  // of a gap, in periods
};
Measured UntimedPeriod;            // measured, for the rest of the run
bool UntimedPlaced = false;        // a report of the run has been placed
double UntimedLastSeconds = 0;     // the last report placed
std::uint64_t UntimedRefresh = 0;  // and its refresh, from the run's first

long Refreshes = 0;
long Repeats = 0;
long RunsCounted = 0;
double SpanRefreshes = 0;
double SpanSeconds = 0;
const char* Uncountable = nullptr;

std::int64_t RunOf(FrameTag tag) {
    return tag / 2;
}

int PhaseOf(FrameTag tag) {
    return static_cast<int>(tag % 2);
}

// A run with three frames or more on the screen was an alternation: every
// refresh from its first frame's to its last frame's showed one of its
// phases, and each one that did not bring the other phase repeated one.
void CloseRun() {
    if (Current.reports >= FramesOfAnAlternation && Current.lastRefresh > Current.firstRefresh) {
        const long covered = static_cast<long>(Current.lastRefresh - Current.firstRefresh) + 1;
        Refreshes += covered;
        Repeats += covered - 1 - Current.phaseChanges;
        ++RunsCounted;
        SpanRefreshes += static_cast<double>(Current.lastRefresh - Current.firstRefresh);
        // A measured period is the output's; the time of the run would also
        // hold the late frames' parts of a period.
        SpanSeconds += Current.period > 0 ? Current.period * static_cast<double>(covered - 1)
                                          : Current.lastSeconds - Current.firstSeconds;
    }
    Current = Run{};
}

}  // namespace

void NameFrame(bool checkerboard, Colour colour, int phase) {
    Named = {true, checkerboard, colour, checkerboard ? phase & 1 : 0};
}

void ForgetFrameName() {
    Named = Picture{};
}

// A run goes on while each frame is the other of the same two pictures;
// its frames' phases in the tag are their places in the run, odd or even,
// which tell the two pictures apart.
FrameTag TagPresentedFrame() {
    const bool continues = !RunBroken && Named.named && LastPresented.named &&
                           Named != LastPresented && (RunLength < 2 || Named == PresentedBefore);
    if (continues) {
        ++RunLength;
        AlternationShown = AlternationShown || RunLength >= FramesOfAnAlternation;
    } else {
        ++RunNumber;
        RunLength = 1;
    }
    PresentedBefore = LastPresented;
    LastPresented = Named;
    RunBroken = false;
    return RunNumber * 2 + (RunLength - 1) % 2;
}

void BreakAlternation() {
    RunBroken = true;
}

void CountFrameAtRefresh(FrameTag tag, std::uint64_t refresh, double seconds) {
    if (RunOf(tag) != Current.number) {
        CloseRun();
        Current.number = RunOf(tag);
        Current.reports = 1;
        Current.firstRefresh = Current.lastRefresh = refresh;
        Current.firstSeconds = Current.lastSeconds = seconds;
        Current.lastPhase = PhaseOf(tag);
        return;
    }
    const int phase = PhaseOf(tag);
    if (refresh < Current.lastRefresh) {
        return;  // out of order: not news
    }
    // A later frame for the same refresh replaced the one reported before
    // it: that refresh showed the later one.
    if (refresh == Current.lastRefresh) {
        if (Current.reports >= 2) {
            Current.phaseChanges +=
                (phase != Current.phaseBefore) - (Current.lastPhase != Current.phaseBefore);
        }
        Current.lastPhase = phase;
        return;
    }
    Current.phaseChanges += phase != Current.lastPhase;
    Current.phaseBefore = Current.lastPhase;
    Current.lastPhase = phase;
    Current.lastRefresh = refresh;
    Current.lastSeconds = seconds;
    ++Current.reports;
}

namespace {

// How far a gap may be from a whole number of periods and still be taken
// for one, in periods.
constexpr double LeastTolerance = 0.2;
constexpr double MostTolerance = 0.45;

// The standard deviation of the gaps of about one period, from their median
// distance to it, which the few that are not what they seem do not sway.
double SpreadOfSingleGaps(const std::vector<double>& gaps, double period, double tolerance) {
    std::vector<double> deviations;
    for (const double gap : gaps) {
        if (std::abs(gap / period - 1) <= tolerance) {
            deviations.push_back(std::abs(gap - period));
        }
    }
    if (deviations.empty()) {
        return 0;
    }
    std::nth_element(deviations.begin(), deviations.begin() + deviations.size() / 2,
                     deviations.end());
    // The median deviation of a normal spread is 0.6745 of its standard one.
    return deviations[deviations.size() / 2] / 0.6745;
}

// Most of the gaps between frames of an alternation are one period, some a
// few periods (refreshes that brought no new frame), and on an output driven
// by a timer some fall in between: a frame that came late was shown as soon
// as it came, after a refresh that had nothing new. The median gap is a first
// guess. The period is then the time of the gaps that are close to a whole
// number of periods over the periods they make, and the gaps that are not
// are left out of it: counted in, they would make the period long enough to
// hide the refreshes they stand for. How close is close is set by the spread
// of the one-period gaps: jitter of the clock is not a lost refresh.
Measured MeasuredPeriod() {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < Untimed.size(); ++i) {
        if (Untimed[i].first > Untimed[i - 1].first) {
            gaps.push_back(Untimed[i].first - Untimed[i - 1].first);
        }
    }
    if (gaps.empty()) {
        return {};
    }
    std::vector<double> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    Measured measured = {sorted[sorted.size() / 2], MostTolerance};
    for (int refine = 0; refine < 3; ++refine) {
        double time = 0, periods = 0;
        for (const double gap : gaps) {
            const double whole = std::max(1.0, std::round(gap / measured.period));
            if (std::abs(gap / measured.period - whole) <= measured.tolerance) {
                time += gap;
                periods += whole;
            }
        }
        if (periods > 0) {
            measured.period = time / periods;
        }
        const double spread = SpreadOfSingleGaps(gaps, measured.period, measured.tolerance);
        measured.tolerance =
            std::clamp(4 * spread / measured.period, LeastTolerance, MostTolerance);
    }
    return measured;
}

// Each report is placed after the one before by the refreshes its gap
// covered: a gap longer than a period by more than the tolerance covered a
// refresh that had no new frame.
void PlaceUntimedReport(int phase, double seconds) {
    if (UntimedPlaced) {
        const double periods = (seconds - UntimedLastSeconds) / UntimedPeriod.period;
        UntimedRefresh +=
            static_cast<std::uint64_t>(std::max(0.0, std::ceil(periods - UntimedPeriod.tolerance)));
    }
    UntimedPlaced = true;
    UntimedLastSeconds = seconds;
    CountFrameAtRefresh(UntimedRun * 2 + phase, UntimedRefresh, seconds);
    Current.period = UntimedPeriod.period;
}

// The reports kept so far are counted with the period they give.
void PlaceKeptReports() {
    UntimedPeriod = MeasuredPeriod();
    if (UntimedPeriod.period > 0) {
        for (const auto& [seconds, phase] : Untimed) {
            PlaceUntimedReport(phase, seconds);
        }
    }
    Untimed.clear();
}

void CountUntimedRun() {
    if (UntimedPeriod.period == 0 && Untimed.size() >= 2) {
        PlaceKeptReports();
    }
    Untimed.clear();
    UntimedPeriod = {};
    UntimedPlaced = false;
    UntimedRefresh = 0;
}

void CountUntimedReport(FrameTag tag, double seconds) {
    if (RunOf(tag) != UntimedRun) {
        CountUntimedRun();
        UntimedRun = RunOf(tag);
    }
    if (UntimedPeriod.period > 0) {
        PlaceUntimedReport(PhaseOf(tag), seconds);
        return;
    }
    Untimed.emplace_back(seconds, PhaseOf(tag));
    if (Untimed.size() >= ReportsToMeasureAPeriod) {
        PlaceKeptReports();
    }
}

}  // namespace

// The run's first frame is refresh 0; each later one is placed by its time
// from the first, so a clock that wanders around the period does not add
// up, and by the counter where it runs ahead of the time.
void CountFrameAtTime(FrameTag tag, std::uint64_t counter, double seconds, double period) {
    if (!(period > 0) && counter == 0) {
        CountUntimedReport(tag, seconds);
        return;
    }
    CountUntimedRun();
    if (RunOf(tag) != Current.number) {
        CountFrameAtRefresh(tag, 0, seconds);
        TimedRun = {counter, seconds};
        return;
    }
    std::uint64_t refresh = 0;
    if (period > 0 && seconds > TimedRun.firstSeconds) {
        refresh =
            static_cast<std::uint64_t>(std::llround((seconds - TimedRun.firstSeconds) / period));
    }
    if (counter > TimedRun.firstCounter && TimedRun.firstCounter != 0) {
        refresh = std::max(refresh, counter - TimedRun.firstCounter);
    }
    CountFrameAtRefresh(tag, refresh, seconds);
}

void RefreshesCannotBeCounted(const char* reason) {
    if (Uncountable == nullptr) {
        Uncountable = reason;
    }
}

AlternationSummary SummariseAlternations() {
    CountUntimedRun();
    CloseRun();
    AlternationSummary summary = {AlternationShown, Uncountable == nullptr && RunsCounted > 0,
                                  Refreshes, Repeats, 0};
    if (SpanSeconds > 0) {
        summary.hertz = SpanRefreshes / SpanSeconds;
    }
    return summary;
}

void PrintAlternationSummary() {
    const AlternationSummary summary = SummariseAlternations();
    if (!summary.ran) {
        return;
    }
    if (!summary.countable) {
        std::printf("tftpattern: alternation: its refreshes could not be counted here: %s\n",
                    Uncountable != nullptr ? Uncountable
                                           : "the display system reported none of its frames");
    } else if (summary.repeats == 0) {
        std::printf(
            "tftpattern: alternation: %ld refreshes at %.2f Hz, each showed the other phase\n",
            summary.refreshes, summary.hertz);
    } else {
        std::printf(
            "tftpattern: alternation: %ld refreshes at %.2f Hz; %ld showed the same phase twice, "
            "so flicker seen then was not only the panel's\n",
            summary.refreshes, summary.hertz, summary.repeats);
    }
    std::fflush(stdout);
}

void ResetAlternationCount() {
    Named = LastPresented = PresentedBefore = Picture{};
    RunLength = 0;
    RunBroken = true;
    RunNumber = 0;
    AlternationShown = false;
    Current = Run{};
    TimedRun = TimedStart{};
    Refreshes = Repeats = RunsCounted = 0;
    SpanRefreshes = SpanSeconds = 0;
    Uncountable = nullptr;
    Untimed.clear();
    UntimedRun = -1;
    UntimedPeriod = {};
    UntimedPlaced = false;
    UntimedRefresh = 0;
}
