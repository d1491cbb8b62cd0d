// Sleeping between passes while nothing happens, so a still picture costs
// no CPU: the program wakes for input, window-system events and signals.
#include <poll.h>

#include <cerrno>

#include "platform/alternation_count.h"
#include "platform/input_queue.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace {

unsigned long FramesAtLastWait = 0;
unsigned long InputAtLastWait = 0;

// Answers still awaited on the session bus wake the program too, and so
// does the end of the patience they get (poll ignores a descriptor of -1).
void SleepUntilSomethingArrives() {
    pollfd watched[] = {
        {DisplayConnectionFd(), POLLIN, 0},
        {StopSignalFd(), POLLIN, 0},
        {NightLightAnswersFd(), POLLIN, 0},
    };
    while (poll(watched, 3, NightLightPatienceLeftMs()) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Between two passes: the next press waiting, if any, goes to the key tests;
// once none is left, the frame held back while they were worked through is
// shown.
void WaitWhileIdle() {
    ServiceEvents();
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
        HandInNextPress();
    }
}
