// The real program's frames as the X server reports them: while Shift+Ctrl+4
// alternates the two phases, a frame on every refresh that a bare client on
// the same server, waiting for each refresh, was told of; never two in one
// refresh, none skipped, to the end. On Xvfb with and without shared
// memory, on Xorg, and at 1920x1080 with the server real-time, as desktop
// compositors are, both quiet and with two busy loops on the two cores,
// and quiet at 144 and 240 Hz on a smaller screen.
// The rate itself is recorded here and measured by make bench.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "present_watch.h"

namespace {

enum class Server { Xvfb, XvfbWithoutSharedMemory, Xorg, XvfbRealtime };

struct PacingCase {
    const char* name;
    Server server;
    int busyLoops;   // processes that spin at normal priority meanwhile
    int hertz = 60;  // the server's refresh rate
};

// AddressSanitizer makes the program several times slower: with the cores
// busy as well, its counts would measure the sanitizer, not the program.
#ifdef __SANITIZE_ADDRESS__
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif

void PrintTo(const PacingCase& row, std::ostream* out) {
    *out << row.name;
}

class PacingTest : public ProgramTest, public ::testing::WithParamInterface<PacingCase> {
protected:
    PresentWatch watch;
    std::vector<pid_t> busyLoops;

    void StartOn(Server kind, int hertz) {
        if (kind == Server::XvfbRealtime) {
            if (geteuid() != 0 || !RealtimeSchedulingAllowed()) {
                GTEST_SKIP() << "a real-time X server needs root, in a system that allows it";
            }
            // Above 60 Hz the screen is smaller: Xvfb copies each frame in
            // its one thread on timers of whole milliseconds, and at
            // 1920x1080 and 240 Hz that measures the server, not the
            // program (make bench reports it).
            const int width = hertz == 60 ? 1920 : 640;
            const int height = hertz == 60 ? 1080 : 480;
            server = StartRealtimeXvfb(width, height, {"-fakescreenfps", std::to_string(hertz)});
            StartProgramOver(0, 0, width, height);
            return;
        }
        if (kind == Server::Xorg) {
            if (geteuid() != 0) {
                GTEST_SKIP() << "Xorg with the dummy driver needs root";
            }
            server = StartXorgDummy();
            ASSERT_EQ(RunOnDisplay(server.display,
                                   "xrandr --output DUMMY0 --mode 800x600 --pos 0x0 --primary"),
                      0);
            StartProgramOver(0, 0, 800, 600);
            return;
        }
        // Without shared memory frames go in strips: an odd size, too.
        const bool shared = kind == Server::Xvfb;
        const int screenWidth = shared ? 640 : 641;
        const int screenHeight = shared ? 480 : 481;
        server = StartXvfb(screenWidth, screenHeight,
                           shared ? std::vector<std::string>{}
                                  : std::vector<std::string>{"-extension", "MIT-SHM"});
        StartProgramOver(0, 0, screenWidth, screenHeight);
    }

    void TearDown() override {
        for (pid_t pid : busyLoops) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        StopWatching(watch);
        ProgramTest::TearDown();
    }
};

TEST_P(PacingTest, AlternationShowsOneFrameARefreshAndPicturesStayExact) {
    if (SanitizerBuild && GetParam().busyLoops > 0) {
        GTEST_SKIP() << "counted under busy loops in the normal build only";
    }
    StartOn(GetParam().server, GetParam().hertz);
    if (IsSkipped()) {
        return;
    }
    for (int loop = 0; loop < GetParam().busyLoops; ++loop) {
        busyLoops.push_back(StartBusyLoop());
    }
    EXPECT_TRUE(ShowsWhileHeld("LCTL", "AE03", {Picture::Checkerboard, XBlue, 1}));
    EXPECT_TRUE(ShowsWhileHeld(nullptr, "AE01", {Picture::Solid, XRed, 0}));

    WatchPresents(watch, server.display, FindProgramWindow(X(), 5));
    PressKey(X(), "LFSH");
    PressKey(X(), "LCTL");
    PressKey(X(), "AE04");
    // The bare client is scheduled as the program is: real-time where the
    // program may make itself so (as root).
    const sched_param realtime = {1};
    const bool watchRealtime = sched_setscheduler(0, SCHED_RR, &realtime) == 0;
    CollectPresents(watch, 3);
    const std::uint64_t refreshAtEnd = ServerRefreshCounter(watch);
    if (watchRealtime) {
        const sched_param normal = {0};
        sched_setscheduler(0, SCHED_OTHER, &normal);
    }
    ReleaseKey(X(), "AE04");
    ReleaseKey(X(), "LCTL");
    ReleaseKey(X(), "LFSH");

    ASSERT_GE(watch.completed.size(), 3u) << "no alternation";
    const Pacing pacing = PacingOf(watch.completed);
    const std::uint64_t first = watch.completed.front().msc;
    const std::uint64_t last = watch.completed.back().msc;
    EXPECT_EQ(pacing.sharedRefreshes, 0);
    EXPECT_EQ(pacing.skipped, 0);
    // A frame on each refresh from the first frame to the end (where the
    // frame for the refresh after the last one shown may still be on its
    // way), but for those a busy machine keeps the program from: it keeps a
    // bare client from some too.
    const long refreshes = static_cast<long>(refreshAtEnd - first);
    const long withoutAFrame =
        pacing.refreshesWithout +
        (refreshAtEnd > last + 1 ? static_cast<long>(refreshAtEnd - last - 1) : 0);
    const long watchMissed = RefreshesTheWatchMissed(watch, first, refreshAtEnd - 1);
    const long onlyTheProgramMissed = RefreshesOnlyTheProgramMissed(watch, first, refreshAtEnd - 1);
    const long shortfall = FramesShortOfTheBareClient(watch, first, refreshAtEnd - 1);
    const std::string counts =
        std::to_string(refreshes) + " refreshes, " + std::to_string(withoutAFrame) +
        " without a frame, " + std::to_string(onlyTheProgramMissed) +
        " of them seen by the bare client, which missed " + std::to_string(watchMissed) +
        "; frames short of it: " + std::to_string(shortfall);
    // On quiet cores the program shows as many frames as the bare client saw
    // refreshes, less one for each the machine kept from the bare client too.
    // Xvfb's counter may put a frame and the bare client's wake-up for the
    // same refresh one apart, so frames are counted, not matched refresh by
    // refresh. A program that skips one refresh in eleven is 16 frames short
    // in 180; one that targets every second refresh, 90.
    // On busy cores, a stall that costs the bare client a refresh comes with
    // shorter ones that cost only the program, which has a whole frame to
    // make and send after each wake-up: there the allowance is wider, and
    // still far short of a program that shows every second refresh.
    const bool busy = GetParam().busyLoops > 0;
    const long shortAllowed =
        busy ? refreshes / 10 + 3 * watchMissed : refreshes / 30 + watchMissed;
    const long withoutAllowed = (busy ? refreshes / 4 : refreshes / 10) + 10 * watchMissed;
    EXPECT_LE(withoutAFrame, withoutAllowed) << counts;
    EXPECT_LE(shortfall, shortAllowed) << counts;
    RecordProperty("frames_per_second", static_cast<int>(pacing.perSecond));
    RecordProperty("refreshes", std::to_string(refreshes));
    RecordProperty("refreshes_without_a_frame", std::to_string(withoutAFrame));
    RecordProperty("refreshes_the_watch_missed", std::to_string(watchMissed));
    RecordProperty("refreshes_only_the_program_missed", std::to_string(onlyTheProgramMissed));
    RecordProperty("frames_short_of_the_bare_client", std::to_string(shortfall));
    EXPECT_EQ(ProgramErrors(program), "");
    EndWithEscape();
}

// A frame larger than the server's largest request (16 MiB) goes in strips.
TEST_F(ProgramTest, WithoutSharedMemoryALargeFrameIsExact) {
    server = StartXvfb(2304, 1921, {"-extension", "MIT-SHM"});
    StartProgramOver(0, 0, 2304, 1921);
    EXPECT_TRUE(ShowsWhileHeld("LCTL", "AE02", {Picture::Checkerboard, XGreen, 1}));
    EndWithEscape();
}

const PacingCase Cases[] = {
    {"Xvfb", Server::Xvfb, 0},
    {"XvfbWithoutSharedMemory", Server::XvfbWithoutSharedMemory, 0},
    {"Xorg", Server::Xorg, 0},
    {"RealtimeXvfbFullHd", Server::XvfbRealtime, 0},
    {"RealtimeXvfbFullHdTwoBusyLoops", Server::XvfbRealtime, 2},
    {"RealtimeXvfbAt144Hz", Server::XvfbRealtime, 0, 144},
    {"RealtimeXvfbAt240Hz", Server::XvfbRealtime, 0, 240},
};

INSTANTIATE_TEST_SUITE_P(Servers, PacingTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<PacingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
