// Reads the program's summary of the alternations it showed, the one line it
// writes on standard output at exit.
#pragma once

#include <optional>
#include <string>

struct AlternationLine {
    long refreshes = 0;
    double hertz = 0;
    long repeats = 0;
};

// The figures of the line, or nothing when the output is not exactly that
// one line with figures.
std::optional<AlternationLine> ReadAlternationLine(const std::string& output);
