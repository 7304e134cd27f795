#include "debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

int32_t debug_level = 0;
uint64_t debug_messages = 0;
bool debug_output = true;

// Most messages fit here; a longer one gets a buffer of its own size.
constexpr size_t kShortMessage = 512;

// Formats the message and writes it to `stream` (unless that is null) in one
// piece, whole, whatever its length. Returns the length, negative when the
// format itself fails.
int vprint_to(FILE *stream, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char short_buf[kShortMessage];
    const int count = vsnprintf(short_buf, sizeof(short_buf), format, args);
    if (count < 0)
    {
        va_end(again);
        return count;
    }

    const char *text = short_buf;
    char *long_buf = nullptr;
    if (static_cast<size_t>(count) >= sizeof(short_buf))
    {
        long_buf = static_cast<char *>(malloc(static_cast<size_t>(count) + 1));
        if (long_buf)
        {
            vsnprintf(long_buf, static_cast<size_t>(count) + 1, format, again);
            text = long_buf;
        }
    }

    bool ends_line = false;
    if (text == short_buf || long_buf)
    {
        if (stream)
            fwrite(text, 1, static_cast<size_t>(count), stream);
        ends_line = count > 0 && text[count - 1] == '\n';
    }
    else if (stream)
    {
        // No memory for the text: the stream formats it as it writes.
        vfprintf(stream, format, again);
    }
    va_end(again);
    free(long_buf);

    // A prompt without a line end must reach the terminal before we wait for input.
    if (stream == stdout && !ends_line)
        fflush(stdout);
    return count;
}

} // namespace

namespace {

thread_local WorkingFile *innermost_file = nullptr;
thread_local std::string file_ended_by_exception;
thread_local std::string file_of_quiet_failure;

} // namespace

WorkingFile::WorkingFile(const std::string &path)
    : path(path), outer(innermost_file), exceptions(std::uncaught_exceptions())
{
    innermost_file = this;
}

WorkingFile::~WorkingFile()
{
    innermost_file = outer;
    try
    {
        if (std::uncaught_exceptions() > exceptions && file_ended_by_exception.empty())
            file_ended_by_exception = path;
        else if (quiet_failure)
            file_of_quiet_failure = path;
    }
    catch (...)
    {
        // No memory even for the name: the task's own file is named instead.
    }
}

const std::string &WorkingFile::EndedByException()
{
    return file_ended_by_exception;
}

const std::string &WorkingFile::QuietFailure()
{
    return file_of_quiet_failure;
}

void WorkingFile::Forget()
{
    file_ended_by_exception.clear();
    file_of_quiet_failure.clear();
}

void WorkingFile::NoteQuietFailure()
{
    if (innermost_file)
    {
        // Only the innermost scope names it; the outer ones keep their flag clear.
        innermost_file->quiet_failure = true;
    }
}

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
