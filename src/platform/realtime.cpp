// Real-time scheduling for the frames. The program's thread becomes
// SCHED_RR, reset on fork, where the process may make itself so (root,
// CAP_SYS_NICE, RLIMIT_RTPRIO); otherwise RealtimeKit is asked on the system
// bus, as desktop programs without that right do; where neither grants it,
// the thread asks the kernel for a short time slice, which kernels from 6.12
// honour by waking it ahead of busy loops.
//
// A real-time thread that never pauses would freeze the desktop: the
// program always pauses for the refresh or for input, and RLIMIT_RTTIME is
// set so that a thread running longer without a pause gets SIGXCPU, on which
// it goes back to normal scheduling, well before the hard limit would kill
// it.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>

#include "platform/realtime.h"

namespace {

// The longest a real-time run without a pause may last: a frame at 4K is
// drawn in a fraction of that.
constexpr long long RunLimitMicroseconds = 200000;
// The time slice asked for where real-time scheduling is not granted.
constexpr std::uint64_t ShortSliceNanoseconds = 500000;

enum class Asking { NotYet, RealtimeKit, Done };
Asking State = Asking::NotYet;
volatile std::sig_atomic_t WarnedByKernel = 0;

// A thread that has run too long without pausing goes back to normal
// scheduling; a thread set to reset on fork may not take that flag off.
void GoBackToNormal(int) {
    const sched_param normal = {0};
    sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
    WarnedByKernel = 1;
}

void TakeKernelWarning() {
    struct sigaction action = {};
    action.sa_handler = GoBackToNormal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
}

bool BecomeRealtimeDirectly() {
    const sched_param realtime = {RealtimePriority};
    TakeKernelWarning();
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &realtime) != 0) {
        return false;
    }
    if (!LimitRealtimeRun(RunLimitMicroseconds)) {
        GoBackToNormal(0);
        return false;
    }
    return true;
}

// sched_setattr's argument as the kernel takes it (its first version).
struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

// Normal scheduling at the nice value the program already has, with a short
// slice; older kernels ignore the slice.
void AskForShortSlice() {
    SchedulingAttributes attributes = {};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.nice = getpriority(PRIO_PROCESS, 0);
    attributes.runtime = ShortSliceNanoseconds;
    syscall(SYS_sched_setattr, 0, &attributes, 0);
}

void Finish(bool granted) {
    if (!granted) {
        AskForShortSlice();
    }
    State = Asking::Done;
}

}  // namespace

bool LimitRealtimeRun(long long maximumMicroseconds) {
    rlimit limit = {};
    if (maximumMicroseconds <= 1 || getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return false;
    }
    const long long wanted = std::min(maximumMicroseconds, RunLimitMicroseconds);
    const rlim_t hard = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(wanted));
    limit = {hard / 2, hard};
    TakeKernelWarning();
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

void AskForRealtimeFrames() {
    if (State != Asking::NotYet) {
        return;
    }
    // Started real-time already (chrt), at a priority of the user's choice.
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        State = Asking::Done;
    } else if (BecomeRealtimeDirectly()) {
        State = Asking::Done;
    } else if (StartAskingRealtimeKit()) {
        State = Asking::RealtimeKit;
    } else {
        Finish(false);
    }
}

void ReadRealtimeAnswer() {
    bool granted = false;
    if (State == Asking::RealtimeKit && RealtimeKitAnswered(&granted)) {
        StopAskingRealtimeKit();
        Finish(granted);
    }
}

int RealtimeAnswerFd() {
    return State == Asking::RealtimeKit ? RealtimeKitFd() : -1;
}

int RealtimePatienceLeftMs() {
    return State == Asking::RealtimeKit ? RealtimeKitPatienceLeftMs() : -1;
}

void ReleaseRealtime() {
    if (State == Asking::RealtimeKit) {
        StopAskingRealtimeKit();
        State = Asking::Done;
    }
}
