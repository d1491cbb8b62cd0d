// The command line: --help and --version are answered, --monitor and
// --list-monitors noted, and anything else refused, before the display is
// touched.
#pragma once

#include <optional>

// Answers the command line without touching the display. Returns the exit
// status when it has been answered (0 after --help or --version, 2 for an
// argument it does not know, 1 when the answer could not be written), or
// nothing when the program should run: no argument, or only "--".
std::optional<int> AnswerCommandLine(int argc, const char* const argv[]);

// Flushes what was written to standard output: 0, or 1 with a line on
// stderr when it could not all be written.
int FinishStandardOutput();

// --list-monitors: list them instead of running (RequestedMonitor, in
// platform.h, holds --monitor's name).
extern bool ListMonitorsRequested;
