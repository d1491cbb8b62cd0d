/*
 * Makes a close-on-exec memfd of the requested size and maps it shared for reading and writing,
 * ending the program through Die when either step fails.
 */
#include "platform/shared_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"

SharedMemory NewSharedMemory(std::size_t bytes) {
    const int fd = memfd_create("tftpattern-frame", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        Die("cannot make %zu bytes of shared memory for frames", bytes);
    }
    void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        Die("cannot map %zu bytes of shared memory for frames", bytes);
    }
    return {fd, pixels};
}
