// A seat through libseat, where one is to be had: seatd, or logind's
// session of the user logged in on the VT. The seat opens the display and
// input devices for the program (no root needed), puts the VT into graphics
// mode and restores it when the program ends in any way, SIGKILL included,
// and tells the program when the user switches away and back. Root without
// seatd running does all this itself instead.
#include <fcntl.h>
#include <unistd.h>

// libseat's header declares C functions without saying so to C++.
extern "C" {
#include <libseat.h>
}

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/console/console.h"
#include "platform/platform_internal.h"

namespace {

constexpr int EnablePatienceMs = 5000;
constexpr char NoSeat[] =
    "no seat hands this virtual terminal to the program (run it as root, or in a seatd or "
    "logind session on this virtual terminal)";

libseat* Seat = nullptr;
bool Enabled = false;
std::vector<std::pair<int, int>> Opened;  // descriptor, the seat's device id

void EnableSeat(libseat*, void*) {
    const bool returning = Enabled || !Opened.empty();
    Enabled = true;
    if (returning) {
        ReturnToDisplay();
        ReopenInputDevices();
    }
}

void DisableSeat(libseat* seat, void*) {
    Enabled = false;
    LeaveDisplay();
    libseat_disable_seat(seat);
}

libseat_seat_listener Listener = {EnableSeat, DisableSeat};

}  // namespace

// Root takes the console itself unless seatd runs; anyone else needs a seat.
bool SeatWanted() {
    return geteuid() != 0 || std::getenv("SEATD_SOCK") != nullptr ||
           access("/run/seatd.sock", F_OK) == 0;
}

bool OpenSeat(std::string* whyNot) {
    libseat_set_log_level(LIBSEAT_LOG_LEVEL_SILENT);
    Seat = libseat_open_seat(&Listener, nullptr);
    if (Seat == nullptr) {
        *whyNot = NoSeat;
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(EnablePatienceMs);
    while (!Enabled && std::chrono::steady_clock::now() < deadline) {
        if (libseat_dispatch(Seat, 100) < 0) {
            break;
        }
    }
    if (!Enabled) {
        *whyNot = NoSeat;
        return false;
    }
    return true;
}

bool OnSeat() {
    return Seat != nullptr;
}

int SeatFd() {
    return libseat_get_fd(Seat);
}

void HandleSeatEvents() {
    if (libseat_dispatch(Seat, 0) < 0) {
        Die("lost the seat");
    }
}

void SwitchSession(int number) {
    libseat_switch_session(Seat, number);
}

int OpenDeviceFile(const char* path) {
    if (Seat == nullptr) {
        return open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    }
    int fd = -1;
    const int device = libseat_open_device(Seat, path, &fd);
    if (device < 0) {
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Opened.push_back({fd, device});
    return fd;
}

void CloseDeviceFile(int fd) {
    for (std::size_t i = 0; i < Opened.size(); ++i) {
        if (Opened[i].first == fd) {
            libseat_close_device(Seat, Opened[i].second);
            Opened.erase(Opened.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    close(fd);
}

void CloseSeat() {
    if (Seat != nullptr) {
        libseat_close_seat(Seat);
        Seat = nullptr;
        Enabled = false;
    }
}
