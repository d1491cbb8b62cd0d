// Memory the program shares with the display server: an anonymous file of
// the given size, mapped here; the server gets the descriptor.
#pragma once

#include <cstddef>

struct SharedMemory {
    int fd;
    void* pixels;
};

SharedMemory NewSharedMemory(std::size_t bytes);
