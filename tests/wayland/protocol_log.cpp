#include "protocol_log.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace {

// "[1234.567]  -> wl_surface@3.commit()": the time, whether it is a
// request, and the message from the object on.
struct Line {
    double time;
    bool request;
    std::string message;
};

bool Parse(const std::string& text, Line* line) {
    if (text.empty() || text[0] != '[') {
        return false;
    }
    const std::size_t close = text.find(']');
    if (close == std::string::npos) {
        return false;
    }
    line->time = std::stod(text.substr(1, close - 1));
    std::size_t start = text.find_first_not_of(' ', close + 1);
    line->request = text.compare(start, 3, "-> ") == 0;
    if (line->request) {
        start += 3;
    }
    line->message = text.substr(start);
    return true;
}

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
    std::string unansweredEnter;  // "wl_pointer@N serial" of an enter not yet answered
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
                if (fullSizeBuffers[attached]) {
                    if (log.firstFullFrame < 0) {
                        log.firstFullFrame = line.time;
                    }
                } else {
                    ++log.smallBuffersCommitted;
                }
            }
            if (framed) {
                log.framesWithoutCallback += log.framedCommits > 0 && callbacksSinceCommit != 1;
                ++log.framedCommits;
                callbacksSinceCommit = 0;
                framed = false;
            }
            attached.clear();
        } else if (!line.request && Has(m, "xdg_surface@", ".configure(")) {
            if (log.firstConfigure < 0) {
                log.firstConfigure = line.time;
            }
        } else if (!line.request && Has(m, "wl_callback@", ".done(")) {
            ++callbacksSinceCommit;
        } else if (!line.request && Has(m, "wl_pointer@", ".enter(")) {
            log.pointerEntersUnhidden += !unansweredEnter.empty();
            ++log.pointerEnters;
            unansweredEnter = m.substr(0, m.find('.')) + " " + FirstArgument(m);
        } else if (line.request && Has(m, "wl_pointer@", ".set_cursor(") &&
                   m.find(", nil,") != std::string::npos &&
                   m.substr(0, m.find('.')) + " " + FirstArgument(m) == unansweredEnter) {
            unansweredEnter.clear();
        }
    }
    log.pointerEntersUnhidden += !unansweredEnter.empty();
    return log;
}
