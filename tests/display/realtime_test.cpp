// The real program's scheduling once its first frame is up, read from
// /proc: SCHED_RR where it may make itself real-time (as root), through a
// stand-in RealtimeKit on a bus of the test's own where it may not (run
// without CAP_SYS_NICE and with RLIMIT_RTPRIO 0), and normal scheduling
// with a short time slice wherever neither grants it. In every case the
// first frame and the pictures are the same, nothing is said, and idling
// costs no CPU.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

constexpr int Width = 640;
constexpr int Height = 480;
// The stand-in's maximum, and the program's patience with a service that
// never answers, with room to spare.
constexpr long ServiceMaximumMicroseconds = 200000;
constexpr double PatienceOver = 3;

struct Scheduling {
    int policy = -1;  // SCHED_OTHER 0, SCHED_RR 2
    int priority = -1;
};

// Fields 40 and 41 of /proc/PID/stat, counted after the command's closing
// parenthesis, which is field 2.
Scheduling SchedulingOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    Scheduling scheduling;
    for (int number = 3; fields >> field && number <= 41; ++number) {
        if (number == 40) {
            scheduling.priority = std::stoi(field);
        } else if (number == 41) {
            scheduling.policy = std::stoi(field);
        }
    }
    return scheduling;
}

struct Limit {
    std::string soft, hard;
};

// RLIMIT_RTTIME as /proc/PID/limits shows it, in microseconds or "unlimited".
Limit RealtimeRunLimit(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("Max realtime timeout")) {
            std::istringstream words(line.substr(std::string("Max realtime timeout").size()));
            Limit limit;
            words >> limit.soft >> limit.hard;
            return limit;
        }
    }
    return {};
}

// The time slice the kernel gives the thread, in nanoseconds; -1 on kernels
// that do not say (before 6.12 there is none to ask for).
long SliceOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/sched");
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("se.slice")) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

bool WaitForPolicy(pid_t pid, int policy, double seconds) {
    for (double waited = 0; waited < seconds; waited += 0.05) {
        if (SchedulingOf(pid).policy == policy) {
            return true;
        }
        Sleep(0.05);
    }
    return SchedulingOf(pid).policy == policy;
}

struct RealtimeCase {
    const char* name;
    bool capabilityDropped;  // run without CAP_SYS_NICE and with RLIMIT_RTPRIO 0
    const char* service;     // the stand-in's mode; "" a bus without it; nullptr no bus
    bool granted;
};

void PrintTo(const RealtimeCase& row, std::ostream* out) {
    *out << row.name;
}

class RealtimeTest : public ProgramTest, public ::testing::WithParamInterface<RealtimeCase> {
protected:
    pid_t busPid = -1;
    pid_t standInPid = -1;
    std::string folder;

    void SetUp() override {
        if (geteuid() != 0 || !RealtimeSchedulingAllowed()) {
            GTEST_SKIP() << "real-time scheduling and its stand-in service need root, in a "
                            "system that allows real-time scheduling";
        }
        char name[] = "/tmp/tftpattern-realtime-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }

    // The environment that points the program at its system bus (never the
    // machine's own), and, where asked, takes its right to real-time away.
    std::vector<std::string> EnvironmentFor(const RealtimeCase& row) {
        std::vector<std::string> environment;
        if (row.service == nullptr) {
            environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder + "/no-bus");
        } else {
            const std::string bus =
                StartAndReadLine({"dbus-daemon", "--session", "--nofork", "--nopidfile"},
                                 "--print-address=", &busPid);
            if (*row.service != '\0') {
                StartAndReadLine({"/usr/bin/python3", REALTIME_KIT_STAND_IN, bus, row.service},
                                 "--ready-fd=", &standInPid);
            }
            environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus);
        }
        if (row.capabilityDropped) {
            environment.push_back("TFTPATTERN_UNDER_TEST=" + Unprivileged());
        }
        return environment;
    }

    // A script that runs the program under test without CAP_SYS_NICE and
    // with RLIMIT_RTPRIO 0, as a desktop user's programs run.
    std::string Unprivileged() {
        return Wrapper("unprivileged",
                       "ulimit -r 0\nexec setpriv --inh-caps=-all --bounding-set=-sys_nice");
    }

    // A script that runs the program under test after the given lines,
    // the last of which ends in the command that takes the program.
    std::string Wrapper(const std::string& name, const std::string& lines) {
        const char* other = std::getenv("TFTPATTERN_UNDER_TEST");
        const std::string path = folder + "/" + name;
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << lines << " '" << (other != nullptr ? other : TFTPATTERN_BINARY) << "' \"$@\"\n";
        script.close();
        chmod(path.c_str(), 0755);
        return path;
    }

    void TearDown() override {
        ProgramTest::TearDown();
        for (pid_t pid : {standInPid, busPid}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
};

TEST_P(RealtimeTest, SchedulingAfterTheFirstFrameAndPicturesUnchanged) {
    const RealtimeCase& row = GetParam();
    server = StartXvfb(Width, Height);
    StartProgramOver(0, 0, Width, Height, EnvironmentFor(row));

    if (row.granted) {
        ASSERT_TRUE(WaitForPolicy(program.pid, SCHED_RR, 10)) << ProgramErrors(program);
        EXPECT_EQ(SchedulingOf(program.pid).priority, 1);
        EXPECT_NE(sched_getscheduler(program.pid) & SCHED_RESET_ON_FORK, 0);
        // At most the service's maximum, with the kernel's warning before it.
        const Limit limit = RealtimeRunLimit(program.pid);
        ASSERT_NE(limit.hard, "unlimited");
        ASSERT_NE(limit.soft, "unlimited");
        EXPECT_LE(std::stol(limit.hard), ServiceMaximumMicroseconds);
        EXPECT_LT(std::stol(limit.soft), std::stol(limit.hard));
        EXPECT_GT(std::stol(limit.soft), 0);
    } else {
        Sleep(PatienceOver);
        EXPECT_EQ(SchedulingOf(program.pid).policy, SCHED_OTHER);
        const long slice = SliceOf(program.pid);
        if (slice >= 0) {
            EXPECT_EQ(slice, 500000) << "the short slice asked for instead";
        }
    }

    EXPECT_TRUE(Shows(StartPattern));
    EXPECT_TRUE(ShowsWhileHeld("LCTL", "AE03", {Picture::Checkerboard, XBlue, 1}));
    EXPECT_TRUE(ShowsWhileHeld(nullptr, "AE01", {Picture::Solid, XRed, 0}));
    Sleep(0.3);
    // Real-time or not, an idle program sleeps; this bound only catches a spin.
    const double spent = CpuSecondsOver({program.pid}, 2);
    EXPECT_LT(spent, 0.2) << "seconds of CPU in 2 s of idling";
    EXPECT_EQ(ProgramErrors(program), "");
    EndWithEscape();
}

const RealtimeCase Cases[] = {
    {"DirectAsRoot", false, nullptr, true},
    {"RealtimeKitGrants", true, "grant", true},
    {"RealtimeKitRefuses", true, "refuse", false},
    {"RealtimeKitAbsent", true, "", false},
    {"RealtimeKitNeverAnswers", true, "silent", false},
    {"NoSystemBus", true, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Ways, RealtimeTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<RealtimeCase>& info) {
                             return std::string(info.param.name);
                         });

// The kernel's warning that a real-time thread has run too long without a
// pause: the program goes back to normal scheduling and carries on.
TEST_F(RealtimeTest, TheKernelsWarningSendsItBackToNormalScheduling) {
    if (IsSkipped()) {
        return;
    }
    server = StartXvfb(Width, Height);
    StartProgramOver(0, 0, Width, Height, EnvironmentFor({"", false, nullptr, true}));
    ASSERT_TRUE(WaitForPolicy(program.pid, SCHED_RR, 10));
    kill(program.pid, SIGXCPU);
    EXPECT_TRUE(WaitForPolicy(program.pid, SCHED_OTHER, 5));
    EXPECT_TRUE(ShowsWhileHeld("LFSH", "AE02", {Picture::Checkerboard, XGreen, 0}));
    EXPECT_EQ(ProgramErrors(program), "");
    EndWithEscape();
}

// Started real-time by the user (chrt), the program keeps the policy and
// priority it was given.
TEST_F(RealtimeTest, AProgramStartedRealtimeKeepsItsPriority) {
    if (IsSkipped()) {
        return;
    }
    server = StartXvfb(Width, Height);
    StartProgramOver(0, 0, Width, Height,
                     {"TFTPATTERN_UNDER_TEST=" + Wrapper("fifo", "exec chrt -f 5")});
    Sleep(1);
    EXPECT_EQ(SchedulingOf(program.pid).policy, SCHED_FIFO);
    EXPECT_EQ(SchedulingOf(program.pid).priority, 5);
    EndWithEscape();
}

}  // namespace
