/*
 * Prints one line on standard error through SayLine and ends the process, with status 1 from Die
 * and status 2 from DieOfUsage.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/say_line.h"

namespace {

[[noreturn]] void SayAndExit(int status, const char* format, va_list arguments) {
    SayLine(format, arguments);
    std::exit(status);
}

}  // namespace

void Die(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    SayAndExit(1, format, arguments);
}

void DieOfUsage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    SayAndExit(2, format, arguments);
}
