#include "debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

int32_t debug_level = 0;
uint64_t debug_messages = 0;
bool debug_output = true;

constexpr size_t kBufferSize = 1024;

// Formats into a buffer of its own and writes it to `stream`, unless that is null.
int vprint_to(FILE *stream, const char *format, va_list args)
{
    char *buf = static_cast<char *>(malloc(kBufferSize));
    if (!buf)
        return 0;

    int count = vsnprintf(buf, kBufferSize, format, args);
    if (count < 0)
        buf[0] = 0; // formatting failed: the buffer's contents are not defined
    if (stream)
        fputs(buf, stream);

    // A prompt without a line end must reach the terminal before we wait for input.
    if (stream == stdout)
    {
        size_t len = 0;
        while (buf[len]) len++;
        if (len == 0 || buf[len - 1] != '\n')
            fflush(stdout);
    }

    free(buf);
    return count;
}

} // namespace

int DebugPrintf(const char *format, ...)
{
    debug_messages++;
    va_list args;
    va_start(args, format);
    int ret = vprint_to(debug_output ? stderr : nullptr, format, args);
    va_end(args);
    return ret;
}

uint64_t DebugMessageCount()
{
    return debug_messages;
}

int UserPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = vprint_to(stdout, format, args);
    va_end(args);
    return ret;
}

bool set_debug_output(bool enabled)
{
    bool old = debug_output;
    debug_output = enabled;
    return old;
}

int32_t set_debug_level(int32_t level)
{
    int32_t old = debug_level;
    debug_level = level;
    return old;
}

int32_t mod_debug_level(int32_t amount)
{
    int32_t old = debug_level;
    // Wraps like the machine's addition instead of overflowing the signed type.
    debug_level = static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(amount));
    return old;
}
