// The compositor's word on each frame it showed (wp_presentation): the time
// of the refresh that first showed it, the output's refresh period, and the
// refresh counter where the output has one; or that the frame was never
// shown. It feeds the alternation count and changes nothing about when
// frames are committed: a report is asked for with each commit and read
// whenever events are read anyway.
#include <cstdint>
#include <vector>

#include "platform/alternation_count.h"
#include "platform/platform_internal.h"
#include "platform/wayland/wayland.h"
#include "presentation-time-client-protocol.h"

namespace {

wp_presentation* Presentation = nullptr;
// Reports asked for and not yet given: a few, unless the compositor never
// gives them (sway 1.7's headless outputs); then the oldest are let go.
constexpr std::size_t MostPending = 16;
std::vector<struct wp_presentation_feedback*> Pending;

void ClockIs(void*, wp_presentation*, std::uint32_t) {}
constexpr wp_presentation_listener PresentationListener = {ClockIs};

void Forget(struct wp_presentation_feedback* feedback) {
    std::erase(Pending, feedback);
    wp_presentation_feedback_destroy(feedback);
}

FrameTag TagOf(void* data) {
    return static_cast<FrameTag>(reinterpret_cast<std::intptr_t>(data));
}

void SyncOutput(void*, struct wp_presentation_feedback*, wl_output*) {}

// The counter is 0 where the output has none; the period is 0 where the
// refresh rate is not constant, and then the output's mode says it.
void Presented(void* data, struct wp_presentation_feedback* feedback, std::uint32_t secondsHigh,
               std::uint32_t secondsLow, std::uint32_t nanoseconds, std::uint32_t refresh,
               std::uint32_t counterHigh, std::uint32_t counterLow, std::uint32_t) {
    const double seconds =
        static_cast<double>((static_cast<std::uint64_t>(secondsHigh) << 32) | secondsLow) +
        nanoseconds / 1e9;
    const std::uint64_t counter = (static_cast<std::uint64_t>(counterHigh) << 32) | counterLow;
    const int modeMhz = WindowRefreshMhz();
    const double period = refresh != 0 ? refresh / 1e9 : modeMhz > 0 ? 1000.0 / modeMhz : 0;
    CountFrameAtTime(TagOf(data), counter, seconds, period);
    Forget(feedback);
}

// The frame was replaced before any refresh showed it: the one before stays
// up, which the next report's counter or time shows.
void Discarded(void*, struct wp_presentation_feedback* feedback) {
    Forget(feedback);
}

constexpr wp_presentation_feedback_listener FeedbackListener = {SyncOutput, Presented, Discarded};

}  // namespace

void BindPresentation(wl_registry* registry, std::uint32_t name) {
    Presentation = static_cast<wp_presentation*>(
        wl_registry_bind(registry, name, &wp_presentation_interface, 1));
    wp_presentation_add_listener(Presentation, &PresentationListener, nullptr);
}

void AskWhenShown() {
    if (Presentation == nullptr) {
        RefreshesCannotBeCounted("the compositor does not report when frames are shown");
        return;
    }
    struct wp_presentation_feedback* feedback = wp_presentation_feedback(Presentation, Surface);
    wp_presentation_feedback_add_listener(
        feedback, &FeedbackListener,
        reinterpret_cast<void*>(static_cast<std::intptr_t>(PresentedFrameTag)));
    if (Pending.size() == MostPending) {
        Forget(Pending.front());
    }
    Pending.push_back(feedback);
}

void ForgetPresentation() {
    for (struct wp_presentation_feedback* feedback : Pending) {
        wp_presentation_feedback_destroy(feedback);
    }
    Pending.clear();
    if (Presentation != nullptr) {
        wp_presentation_destroy(Presentation);
        Presentation = nullptr;
    }
}
