/*
 * Formats a message behind "tftpattern: ", turns each control byte and DEL into '?', adds one
 * newline and writes it all with a single fputs.
 */
#include "platform/say_line.h"

#include <cstdio>
#include <string>

void SayLine(const char* format, va_list arguments) {
    va_list counting;
    // Measuring uses up a va_list, so the count is taken from a copy and the original is kept for
    // the real formatting.
    va_copy(counting, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    std::string line = "tftpattern: ";
    if (length > 0) {
        const std::size_t prefix = line.size();
        // One byte more for the terminator vsnprintf writes; the resize after it drops that byte.
        line.resize(prefix + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(length) + 1, format,
                       arguments);
        line.resize(prefix + static_cast<std::size_t>(length));
    }
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

void Say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    SayLine(format, arguments);
    va_end(arguments);
}
