// Sleeping between passes while nothing happens, so a still picture costs
// no CPU: the program wakes for input, window-system events and signals.
#include <poll.h>

#include <cerrno>

#include "platform/alternation_count.h"
#include "platform/input_queue.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "platform/realtime.h"
#include "platform/session_bus.h"

namespace {

unsigned long FramesAtLastWait = 0;
unsigned long InputAtLastWait = 0;

// The shorter of two patiences, either of them -1 for none.
int ShorterPatience(int a, int b) {
    if (a < 0 || b < 0) {
        return a < 0 ? b : a;
    }
    return a < b ? a : b;
}

// Answers still awaited on the session and system buses wake the program
// too, and so does the end of the patience they get (poll ignores a
// descriptor of -1).
void SleepUntilSomethingArrives() {
    pollfd watched[] = {
        {DisplayConnectionFd(), POLLIN, 0},
        {StopSignalFd(), POLLIN, 0},
        {SessionBusFd(), POLLIN, 0},
        {RealtimeAnswerFd(), POLLIN, 0},
    };
    const int patience = ShorterPatience(NightLightPatienceLeftMs(), RealtimePatienceLeftMs());
    while (poll(watched, 4, patience) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Between two passes: the next press waiting, if any, goes to the key tests;
// once none is left, the frame held back while they were worked through is
// shown.
void WaitWhileIdle() {
    ServiceEvents();
    ReadRealtimeAnswer();
    const bool pressHandedIn = HandInNextPress();
    if (!pressHandedIn) {
        ShowFrameHeldBack();
    }
    // A pass that drew something, input that came in since the last wait, or
    // a press just handed in means a held key or a new press: run the next
    // pass at once.
    const bool busy = FramesShown != FramesAtLastWait || InputEventsRead != InputAtLastWait ||
                      pressHandedIn;
    FramesAtLastWait = FramesShown;
    InputAtLastWait = InputEventsRead;
    if (!busy && StopSignal() == 0) {
        BreakAlternation();
        SleepUntilSomethingArrives();
        ServiceEvents();
        ReadRealtimeAnswer();
        HandInNextPress();
    }
}
