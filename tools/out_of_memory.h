#ifndef COBALT_TOOLS_OUT_OF_MEMORY_H
#define COBALT_TOOLS_OUT_OF_MEMORY_H

// Running out of memory in the programs: a failed allocation throws
// std::bad_alloc (a size beyond what a container can hold, std::length_error),
// which unwinds the work on a file like any failure, so its temporary output
// goes away, and ends in one message naming the file: the one read or
// written when it happened (see WorkingFile in debug.h), else the file the
// work was started for. A library that reports running out of memory in its
// own way (zlib's Z_MEM_ERROR) is turned into std::bad_alloc where it is called.
//
// Built without AddressSanitizer, the programs' operator new
// (out_of_memory.cpp) notes the size of the allocation that failed, for the
// message. A sanitized build keeps the sanitizer's own operator new, with its
// checks (new/delete mismatches among them), and its messages go without the
// size. The test build of the programs (COBALT_TEST_ALLOCATION_LIMIT, never
// the programs themselves) also fails every single allocation larger than the
// number of bytes in the environment variable COBALT_ALLOCATION_LIMIT, as if
// memory had run out there.

#include "debug.h"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

namespace out_of_memory {

// Bytes of the last allocation through operator new that failed; 0 when
// none did since the last Forget, or when the program cannot know.
size_t FailedSize();
void Forget();

// Bytes of the last failed new (std::nothrow) when no message has been
// printed since (the code that asked for it failed without saying why); 0
// otherwise.
size_t UnreportedQuietFailure();

// "Out of memory while working on "<file>" (...)" on standard error, with
// the failed allocation's size when known (not 0).
void Report(const std::string &file, size_t size);

// work(), whose result it returns; running out of memory in it is reported
// for `file` and gives false. So is a failure of work() that follows a
// failed new (std::nothrow) with no message of its own.
template <class Work> bool Guard(const std::string &file, Work &&work)
{
    Forget();
    try
    {
        if (work())
            return true;
        if (size_t size = UnreportedQuietFailure())
            Report(WorkingFile::QuietFailure().empty() ? file : WorkingFile::QuietFailure(), size);
        return false;
    }
    catch (const std::bad_alloc &)
    {
    }
    catch (const std::length_error &)
    {
    }
    Report(WorkingFile::EndedByException().empty() ? file : WorkingFile::EndedByException(), FailedSize());
    return false;
}

} // namespace out_of_memory

#endif
