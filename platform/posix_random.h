#ifndef COBALT_PLATFORM_POSIX_RANDOM_H
#define COBALT_PLATFORM_POSIX_RANDOM_H

#include <cstddef>

namespace posixrandom {

// Fills size bytes with the kernel's cryptographic random data (getrandom).
// Blocks only until the kernel's generator is first seeded. Returns false,
// with errno set, when the generator cannot be read.
bool Fill(void *buf, size_t size);

} // namespace posixrandom

#endif
