// The console backend as a whole: what it needs to start (a text console
// and a display device), taking the display and giving it back in order,
// and the one descriptor the program sleeps on, readable when the display
// device, an input device or the VT has news.
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/platform_internal.h"

namespace {

int EventSet = -1;
bool Open = false;

}  // namespace

void WatchDescriptor(int fd) {
    epoll_event interest = {};
    interest.events = EPOLLIN;
    interest.data.fd = fd;
    epoll_ctl(EventSet, EPOLL_CTL_ADD, fd, &interest);
}

void StopWatching(int fd) {
    epoll_ctl(EventSet, EPOLL_CTL_DEL, fd, nullptr);
}

bool ConsoleConnect(std::string* whyNot) {
    if (!FindVirtualTerminal(whyNot) || (SeatWanted() && !OpenSeat(whyNot)) ||
        !OpenDrmDevice(whyNot)) {
        return false;
    }
    EventSet = epoll_create1(EPOLL_CLOEXEC);
    if (EventSet < 0) {
        Die("cannot make an event set");
    }
    WatchDescriptor(DrmFd);
    return true;
}

// The device's master is taken before the VT is touched, so a device in
// use by another program leaves the VT as it was. A seat keeps the VT itself.
void ConsoleOpenDisplay(int width, int height) {
    TakeDrmMaster();
    if (OnSeat()) {
        WatchDescriptor(SeatFd());
    } else {
        TakeVirtualTerminal();
        WatchDescriptor(VirtualTerminalSignalFd());
    }
    Open = true;
    OpenScanout(width, height);
    OpenInputDevices();
}

// The console's picture is put back and the device let go before the VT
// returns to text, which the console then draws.
void ConsoleCloseDisplay() {
    if (!Open) {
        return;
    }
    Open = false;
    CloseInputDevices();
    CloseScanout();
    DropDrmMaster();
    GiveBackVirtualTerminal();
}

void ConsoleDisconnect() {
    ConsoleCloseDisplay();
    CloseDrmDevice();
    CloseSeat();
    if (EventSet >= 0) {
        close(EventSet);
        EventSet = -1;
    }
}

int ConsoleConnectionFd() {
    return EventSet;
}

void ConsoleHandleEvents() {
    if (!Open) {
        return;
    }
    if (OnSeat()) {
        HandleSeatEvents();
    } else {
        HandleVirtualTerminalSignals();
    }
    HandleDrmEvents();
    HandleInputDevices();
}
