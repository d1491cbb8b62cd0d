// The Wayland tests read what the program did from libwayland's own log of
// it; each libwayland writes that log in its own form, and a form the reader
// missed would make those tests see no frame at all.
#include <gtest/gtest.h>

#include <cstdio>

#include "protocol_log.h"

namespace {

// One start as the program makes it: a configure, then a full-size frame
// with a frame callback, then a second frame after the callback; a pointer
// enters and is hidden. The times in milliseconds; {Q} stands for what
// comes between the time and the arrow, {@} between an interface and an
// object's number.
struct Entry {
    double ms;
    const char* text;
};
constexpr Entry Start[] = {
    {0.0, "{Q} -> wl_display{@}1.get_registry(new id wl_registry{@}2)"},
    {2.0, "{Q} -> wl_shm_pool{@}9.create_buffer(new id wl_buffer{@}10, 0, 1920, 1080, 7680, 1)"},
    {2.5, "{Q} -> wl_shm_pool{@}9.create_buffer(new id wl_buffer{@}11, 0, 1920, 1080, 7680, 1)"},
    {3.0, "{Q} wl_pointer{@}14.enter(7, wl_surface{@}3, 10.0, 10.0)"},
    {3.1, "{Q} -> wl_pointer{@}14.set_cursor(7, nil, 0, 0)"},
    {4.0, "{Q} xdg_toplevel{@}6.configure(1280, 720, array[8])"},
    {4.1, "{Q} xdg_surface{@}5.configure(12)"},
    {4.2, "{Q} -> xdg_surface{@}5.ack_configure(12)"},
    {4.3, "{Q} -> wl_surface{@}3.attach(wl_buffer{@}10, 0, 0)"},
    {4.4, "{Q} -> wl_surface{@}3.frame(new id wl_callback{@}15)"},
    {5.0, "{Q} -> wl_surface{@}3.commit()"},
    {6.0, "{Q} wl_surface{@}3.enter(wl_output{@}7)"},
    {20.0, "{Q} wl_callback{@}15.done(100)"},
    {20.1, "{Q} -> wl_surface{@}3.attach(wl_buffer{@}11, 0, 0)"},
    {20.2, "{Q} -> wl_surface{@}3.frame(new id wl_callback{@}16)"},
    {20.3, "{Q} -> wl_surface{@}3.commit()"},
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct Form {
    const char* libwayland;
    bool timeOfDay;  // "[22:29:58.698995]", not milliseconds "[1234.567]"
    const char* queue;
    const char* at;
};

std::string Stamp(const Form& form, double ms) {
    char text[32];
    if (form.timeOfDay) {  // from 22:29:58 on
        const double seconds = 58 + ms / 1000;
        std::snprintf(text, sizeof text, "[22:29:%09.6f]", seconds);
    } else {
        std::snprintf(text, sizeof text, "[%10.3f]", 1234567.0 + ms);
    }
    return text;
}

class ProtocolLogForms : public ::testing::TestWithParam<Form> {};

TEST_P(ProtocolLogForms, FramesConfiguresAndThePointerAreRead) {
    const Form form = GetParam();
    // Lines that are not the log's are passed over.
    std::string text = "tftpattern: a notice\n";
    for (const Entry& entry : Start) {
        text += Stamp(form, entry.ms) + " " +
                Replace(Replace(entry.text, "{Q} ", form.queue), "{@}", form.at) + "\n";
    }
    text += "[garbled\n";
    const ProtocolLog log = ReadProtocolLog(text);
    EXPECT_NEAR(log.firstFullFrame - log.firstConfigure, 0.9, 1e-3);
    EXPECT_NEAR(log.firstFullFrame - log.firstRequest, 5.0, 1e-3);
    EXPECT_EQ(log.smallBuffersCommitted, 0);
    EXPECT_NEAR(log.firstSurfaceEnter - log.firstFullFrame, 1.0, 1e-3);
    EXPECT_EQ(log.roundTripsBeforeFirstFrame, 0);
    EXPECT_EQ(log.framedCommits, 2);
    EXPECT_EQ(log.framesWithoutCallback, 0);
    EXPECT_NEAR(log.callbackToCommit, 0.3, 1e-3);
    EXPECT_EQ(log.pointerEnters, 1);
    EXPECT_EQ(log.pointerEntersUnhidden, 0);
}

INSTANTIATE_TEST_SUITE_P(Libwayland, ProtocolLogForms,
                         ::testing::Values(Form{"1_21", false, " ", "@"},
                                           Form{"1_23", false, "{Default Queue}  ", "#"},
                                           Form{"1_26", true, "{Default Queue}  ", "#"}),
                         [](const auto& info) { return std::string(info.param.libwayland); });

// A round trip before the configure is answered, a smaller buffer
// committed, a commit without a callback for the one before, and a pointer
// enter left unanswered are each counted.
TEST(ProtocolLog, FaultsAreCounted) {
    const std::string text =
        "[1.0] {Default Queue}  -> wl_shm_pool#9.create_buffer(new id wl_buffer#10, 0, 1, 1, 4, "
        "1)\n"
        "[1.5] {Default Queue} xdg_surface#5.configure(12)\n"
        "[1.6] {Default Queue}  -> wl_display#1.sync(new id wl_callback#17)\n"
        "[2.0] {Default Queue}  -> wl_surface#3.attach(wl_buffer#10, 0, 0)\n"
        "[2.1] {Default Queue}  -> wl_surface#3.frame(new id wl_callback#15)\n"
        "[2.2] {Default Queue}  -> wl_surface#3.commit()\n"
        "[3.0] {Default Queue}  -> wl_surface#3.frame(new id wl_callback#16)\n"
        "[3.1] {Default Queue}  -> wl_surface#3.commit()\n"
        "[4.0] {Default Queue} wl_pointer#14.enter(7, wl_surface#3, 10.0, 10.0)\n";
    const ProtocolLog log = ReadProtocolLog(text);
    EXPECT_EQ(log.smallBuffersCommitted, 1);
    EXPECT_LT(log.firstFullFrame, 0);
    EXPECT_EQ(log.roundTripsBeforeFirstFrame, 1);
    EXPECT_EQ(log.framesWithoutCallback, 1);
    EXPECT_EQ(log.pointerEntersUnhidden, 1);
}

}  // namespace
