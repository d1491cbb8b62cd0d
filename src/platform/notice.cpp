// One line on standard error about something the program cannot change but
// the user should know, while the program goes on.
#include <cstdarg>

#include "platform/platform_internal.h"
#include "platform/say_line.h"

void Notice(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    SayLine(format, arguments);
    va_end(arguments);
}
