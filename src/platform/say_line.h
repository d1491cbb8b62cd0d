// One line on standard error, after the program's name.
#pragma once

#include <cstdarg>

// Formats the line and writes it in one piece. Names and texts that came
// from the display system or the kernel may hold control characters (a
// newline, an escape sequence): each is shown as '?', so the line stays
// one line and never drives the terminal.
void SayLine(const char* format, va_list arguments);

// The same, from a format and its arguments.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
