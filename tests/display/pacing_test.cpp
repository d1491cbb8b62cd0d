// The real program's frames as the X server reports them: while Shift+Ctrl+4
// alternates the two phases, a frame on every refresh the server counts,
// but for those the machine keeps it from (set beside the refreshes a bare
// client misses over the same time), never two in one refresh, none
// skipped, to the end; on Xvfb with and without shared memory, and on Xorg.
// The rate itself is recorded here and measured by make bench.
#include <unistd.h>

#include "harness.h"
#include "present_watch.h"

namespace {

enum class Server { Xvfb, XvfbWithoutSharedMemory, Xorg };

class PacingTest : public ProgramTest, public ::testing::WithParamInterface<Server> {
protected:
    PresentWatch watch;

    void StartOn(Server kind) {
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
        StopWatching(watch);
        ProgramTest::TearDown();
    }
};

TEST_P(PacingTest, AlternationShowsOneFrameARefreshAndPicturesStayExact) {
    StartOn(GetParam());
    if (IsSkipped()) {
        return;
    }
    EXPECT_TRUE(ShowsWhileHeld("LCTL", "AE03", {Picture::Checkerboard, XBlue, 1}));
    EXPECT_TRUE(ShowsWhileHeld(nullptr, "AE01", {Picture::Solid, XRed, 0}));

    WatchPresents(watch, server.display, FindProgramWindow(X(), 5));
    PressKey(X(), "LFSH");
    PressKey(X(), "LCTL");
    PressKey(X(), "AE04");
    CollectPresents(watch, 3);
    const std::uint64_t refreshAtEnd = ServerRefreshCounter(watch);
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
    // bare client from some too, and the program, which draws, from a few
    // times as many.
    const long refreshes = static_cast<long>(refreshAtEnd - first);
    const long withoutAFrame =
        pacing.refreshesWithout +
        (refreshAtEnd > last + 1 ? static_cast<long>(refreshAtEnd - last - 1) : 0);
    const long watchMissed = RefreshesTheWatchMissed(watch, first, refreshAtEnd - 1);
    EXPECT_LE(withoutAFrame, refreshes / 10 + 10 * watchMissed)
        << refreshes << " refreshes, the last frame at " << last - first
        << "; the watch itself missed " << watchMissed;
    RecordProperty("frames_per_second", static_cast<int>(pacing.perSecond));
    RecordProperty("refreshes", std::to_string(refreshes));
    RecordProperty("refreshes_without_a_frame", std::to_string(withoutAFrame));
    RecordProperty("refreshes_the_watch_missed", std::to_string(watchMissed));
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

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
    switch (info.param) {
        case Server::Xvfb:
            return "Xvfb";
        case Server::XvfbWithoutSharedMemory:
            return "XvfbWithoutSharedMemory";
        case Server::Xorg:
            return "Xorg";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Servers, PacingTest,
                         ::testing::Values(Server::Xvfb, Server::XvfbWithoutSharedMemory,
                                           Server::Xorg),
                         ServerName);

}  // namespace
