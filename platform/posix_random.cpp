/*
 * Fills a buffer by calling getrandom until no bytes remain, starting again after a signal; a size
 * of 0 succeeds without a call.
 */
#include "platform/posix_random.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace posixrandom {

bool Fill(void *buf, size_t size)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (size > 0)
    {
        ssize_t got = getrandom(p, size, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Large requests may be answered in pieces.
        p += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace posixrandom
