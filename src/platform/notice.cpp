// One line on standard error about something the program cannot change but
// the user should know, while the program goes on.
#include <cstdarg>
#include <cstdio>

#include "platform/platform_internal.h"

void Notice(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::fputs("tftpattern: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
}
