/*
 * Reads a libwayland debug log in one pass and sums it up as a ProtocolLog. Parse turns each line
 * into a time, a direction and a message with objects named "interface@id". ReadProtocolLog
 * matches each message against the requests and events it follows and keeps local state across
 * lines: the last attached buffer, frame callbacks since the last framed commit, the feedbacks
 * requested after the first key, and the last pointer enter that has not yet been answered. The
 * middle time from a callback to its commit is worked out at the end.
 */
#include "protocol_log.h"

#include <algorithm>

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

namespace {

// A line as libwayland writes it, in any of its forms:
//   1.21: "[1234.567]  -> wl_surface@3.commit()"
//   1.23: "[1234.567] {Default Queue}  -> wl_surface#3.commit()"
//   1.26: "[22:29:58.698995] {Default Queue}  -> wl_surface#3.commit()"
// Read as the time in milliseconds, whether it is a request, and the
// message from the object on, with objects named "interface@id" throughout.
struct Line {
    double time;
    bool request;
    std::string message;
};

// Milliseconds, from "1234.567" (already milliseconds) or a time of day.
double Milliseconds(const std::string& stamp) {
    // For "22:29:58.698995" this gives ((22*60+29)*60+58.698995)*1000 = 80998698.995. For
    // "1234.567", sscanf stops at the missing ':' and returns 1, so stod reads the stamp as it
    // stands.
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(stamp.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) == 3) {
        return ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0;
    }
    return std::stod(stamp);
}

// "wl_buffer#12" -> "wl_buffer@12", wherever an object is named.
std::string WithObjectsByAt(std::string message) {
    // The range starts at 1 and stops one short of the end, so both neighbours exist. A '#' is
    // changed only between a name character and a digit, which leaves any other '#' as it is.
    for (std::size_t i = 1; i + 1 < message.size(); ++i) {
        const char before = message[i - 1];
        const bool named = std::isalnum(static_cast<unsigned char>(before)) || before == '_';
        if (message[i] == '#' && named &&
            std::isdigit(static_cast<unsigned char>(message[i + 1]))) {
            message[i] = '@';
        }
    }
    return message;
}

bool Parse(const std::string& text, Line* line) {
    if (text.empty() || text[0] != '[') {
        return false;
    }
    const std::size_t close = text.find(']');
    if (close == std::string::npos) {
        return false;
    }
    line->time = Milliseconds(text.substr(1, close - 1));
    std::size_t start = text.find_first_not_of(' ', close + 1);
    if (start != std::string::npos && text[start] == '{') {  // the event queue's name
        const std::size_t queueEnd = text.find('}', start);
        start =
            queueEnd == std::string::npos ? queueEnd : text.find_first_not_of(' ', queueEnd + 1);
    }
    if (start == std::string::npos) {
        return false;
    }
    line->request = text.compare(start, 3, "-> ") == 0;
    if (line->request) {
        start += 3;
    }
    line->message = WithObjectsByAt(text.substr(start));
    return true;
}

// The object is a prefix such as "wl_surface@", so the test matches any id of that interface.
bool Has(const std::string& message, const char* object, const char* call) {
    return message.starts_with(object) && message.find(call) != std::string::npos;
}

// The first argument after the opening parenthesis, as text.
std::string FirstArgument(const std::string& message) {
    const std::size_t open = message.find('(');
    const std::size_t end = message.find_first_of(",)", open);
    return message.substr(open + 1, end - open - 1);
}

}  // namespace

ProtocolLog ReadProtocolLog(const std::string& text, int fullWidth, int fullHeight) {
    ProtocolLog log;
    std::map<std::string, bool> fullSizeBuffers;  // "wl_buffer@N" -> of the mode's size
    std::string attached;                         // since the last commit
    bool framed = false;
    int callbacksSinceCommit = 0;
    double lastCallback = 0;
    std::vector<double> callbackToCommit;
    std::string unansweredEnter;  // "wl_pointer@N serial" of an enter not yet answered
    bool keyCame = false;
    // "wp_presentation_feedback@N" -> the order of its frame among those
    // committed after the first key, -1 for one committed before
    std::map<std::string, int> feedbackOrder;
    int feedbacksAfterKey = 0;
    std::istringstream lines(text);
    std::string raw;
    Line line;
    while (std::getline(lines, raw)) {
        if (!Parse(raw, &line)) {
            continue;
        }
        const std::string& m = line.message;
        if (line.request && log.firstRequest < 0) {
            log.firstRequest = line.time;
        }
        if (line.request && Has(m, "wl_shm_pool@", ".create_buffer(")) {
            char id[32] = "";
            int offset = 0, width = 0, height = 0;
            if (std::sscanf(m.c_str(), "%*[^(](new id %31[^,], %d, %d, %d", id, &offset, &width,
                            &height) == 4) {
                fullSizeBuffers[id] = width == fullWidth && height == fullHeight;
            }
        } else if (line.request && Has(m, "wl_surface@", ".attach(")) {
            attached = FirstArgument(m);
        } else if (line.request && Has(m, "wl_surface@", ".frame(")) {
            framed = true;
        } else if (line.request && Has(m, "wl_surface@", ".commit(")) {
            if (!attached.empty() && attached != "nil") {
                // A buffer never seen being created is added here as false, so it counts as small.
                if (fullSizeBuffers[attached]) {
                    if (log.firstFullFrame < 0) {
                        log.firstFullFrame = line.time;
                    }
                } else {
                    ++log.smallBuffersCommitted;
                }
            }
            if (framed) {
                // callbacksSinceCommit is reset only by framed commits. Each framed commit after
                // the first needs exactly one wl_callback.done since the framed commit before it.
                // With a done at 100.0 and this commit at 103.5, 3.5 ms is recorded.
                log.framesWithoutCallback += log.framedCommits > 0 && callbacksSinceCommit != 1;
                if (log.framedCommits > 0 && callbacksSinceCommit == 1) {
                    callbackToCommit.push_back(line.time - lastCallback);
                }
                ++log.framedCommits;
                callbacksSinceCommit = 0;
                framed = false;
            }
            attached.clear();
        } else if (line.request && Has(m, "wl_registry@", ".bind(") &&
                   m.find("\"wp_presentation\"") != std::string::npos) {
            log.presentationBound = true;
        } else if (!line.request && Has(m, "wl_keyboard@", ".key(")) {
            keyCame = true;
        } else if (line.request && Has(m, "wp_presentation@", ".feedback(")) {
            const std::size_t id = m.find("new id ");
            // The id runs from "new id " to ')'. Feedbacks requested before any key get -1; later
            // ones get 0, 1, 2 and so on, in order.
            feedbackOrder[m.substr(id + 7, m.find(')', id) - id - 7)] =
                keyCame ? feedbacksAfterKey++ : -1;
        } else if (!line.request && Has(m, "wp_presentation_feedback@", ".presented(")) {
            unsigned secondsHigh = 0, secondsLow = 0, nanoseconds = 0, refresh = 0, counterHigh = 0,
                     counterLow = 0;
            const auto order = feedbackOrder.find(m.substr(0, m.find('.')));
            if (order != feedbackOrder.end() && order->second >= 0 &&
                std::sscanf(m.c_str(), "%*[^(](%u, %u, %u, %u, %u, %u", &secondsHigh, &secondsLow,
                            &nanoseconds, &refresh, &counterHigh, &counterLow) == 6) {
                // The seconds come from two 32-bit halves, high*2^32+low, plus the nanoseconds.
                // With halves 0 and 10 and 500000000 ns this gives 10.5 s; the refresh is also
                // turned from nanoseconds into seconds.
                log.presentedAfterFirstKey.push_back(
                    {(static_cast<double>(secondsHigh) * 4294967296.0 + secondsLow) +
                         nanoseconds / 1e9,
                     refresh / 1e9, (static_cast<std::uint64_t>(counterHigh) << 32) | counterLow,
                     order->second});
            }
        } else if (!line.request && Has(m, "wp_presentation_feedback@", ".discarded(")) {
            const auto order = feedbackOrder.find(m.substr(0, m.find('.')));
            log.discardedAfterFirstKey += order != feedbackOrder.end() && order->second >= 0;
        } else if (line.request && Has(m, "wl_display@", ".sync(")) {
            // Only the syncs made after the first configure and before the first full-size frame
            // are counted.
            log.roundTripsBeforeFirstFrame += log.firstConfigure >= 0 && log.firstFullFrame < 0;
        } else if (!line.request && Has(m, "wl_surface@", ".enter(")) {
            if (log.firstSurfaceEnter < 0) {
                log.firstSurfaceEnter = line.time;
            }
        } else if (!line.request && Has(m, "xdg_surface@", ".configure(")) {
            if (log.firstConfigure < 0) {
                log.firstConfigure = line.time;
            }
        } else if (!line.request && Has(m, "wl_callback@", ".done(")) {
            ++callbacksSinceCommit;
            lastCallback = line.time;
        } else if (!line.request && Has(m, "wl_pointer@", ".enter(")) {
            // An earlier enter that was never answered by a set_cursor with a nil surface counts
            // as unhidden once the next enter arrives.
            log.pointerEntersUnhidden += !unansweredEnter.empty();
            ++log.pointerEnters;
            // This keeps the pointer and the enter's serial, for example "wl_pointer@7 42", for
            // the set_cursor test below.
            unansweredEnter = m.substr(0, m.find('.')) + " " + FirstArgument(m);
        } else if (line.request && Has(m, "wl_pointer@", ".set_cursor(") &&
                   m.find(", nil,") != std::string::npos &&
                   m.substr(0, m.find('.')) + " " + FirstArgument(m) == unansweredEnter) {
            unansweredEnter.clear();
        }
    }
    // The last enter has no later enter to settle it, so it is checked here.
    log.pointerEntersUnhidden += !unansweredEnter.empty();
    if (!callbackToCommit.empty()) {
        // nth_element places the middle element. For an even count this is the upper of the two
        // middle values: {3, 1, 2, 5} gives index 2, which is 3.
        const auto middle = callbackToCommit.begin() + callbackToCommit.size() / 2;
        std::nth_element(callbackToCommit.begin(), middle, callbackToCommit.end());
        log.callbackToCommit = *middle;
    }
    return log;
}
