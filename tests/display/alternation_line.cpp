/*
 * Parses the program's single alternation summary line into numbers, and accepts it only when it
 * matches the whole output.
 */
#include "alternation_line.h"

#include <regex>

std::optional<AlternationLine> ReadAlternationLine(const std::string& output) {
    static const std::regex line(
        "tftpattern: alternation: ([0-9]+) refreshes at ([0-9]+\\.[0-9][0-9]) Hz"
        "(, each showed the other phase|; ([0-9]+) showed the same phase twice, so flicker seen "
        "then was not only the panel's)\n");
    std::smatch match;
    if (!std::regex_match(output, match, line)) {
        return std::nullopt;
    }
    AlternationLine figures;
    figures.refreshes = std::stol(match[1].str());
    figures.hertz = std::stod(match[2].str());
    // Group 4 matches only in the repeated-phase wording; the other ending leaves it unmatched, so
    // repeats is 0.
    figures.repeats = match[4].matched ? std::stol(match[4].str()) : 0;
    return figures;
}
