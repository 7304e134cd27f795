#include "tools/out_of_memory.h"

#include "debug.h"

#include <atomic>
#include <cstdlib>

// The sanitizer's operator new stays in a sanitized build, where only the
// test build of the programs (which needs failures on demand) has ours.
#if defined(__SANITIZE_ADDRESS__)
#define COBALT_SANITIZED_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COBALT_SANITIZED_NEW 1
#endif
#endif
#if !defined(COBALT_SANITIZED_NEW) || defined(COBALT_TEST_ALLOCATION_LIMIT)
#define COBALT_OWN_NEW 1
#endif

namespace {

std::atomic<size_t> failed_size{0};
// A failed allocation that its caller handles itself (new (std::nothrow)),
// and how many messages had been printed by then.
std::atomic<size_t> quiet_failed_size{0};
std::atomic<uint64_t> messages_at_quiet_failure{0};

#ifdef COBALT_OWN_NEW

#ifdef COBALT_TEST_ALLOCATION_LIMIT
// The limit of COBALT_ALLOCATION_LIMIT; none when unset or not a number.
size_t AllocationLimit()
{
    static const size_t limit = [] {
        const char *text = std::getenv("COBALT_ALLOCATION_LIMIT");
        if (!text || !*text)
            return static_cast<size_t>(-1);
        char *end = nullptr;
        unsigned long long value = std::strtoull(text, &end, 10);
        return *end == 0 ? static_cast<size_t>(value) : static_cast<size_t>(-1);
    }();
    return limit;
}
#else
constexpr size_t AllocationLimit()
{
    return static_cast<size_t>(-1);
}
#endif

void *TryAllocate(size_t size)
{
    if (size == 0)
        size = 1;
    return size <= AllocationLimit() ? std::malloc(size) : nullptr;
}

void *TryAllocateQuietly(size_t size)
{
    void *p = TryAllocate(size);
    if (!p)
    {
        quiet_failed_size = size;
        messages_at_quiet_failure = DebugMessageCount();
        WorkingFile::NoteQuietFailure();
    }
    return p;
}

// What operator new does: malloc, the new handler while there is one, else
// std::bad_alloc with the size noted.
void *Allocate(size_t size)
{
    for (;;)
    {
        if (void *p = TryAllocate(size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
        {
            failed_size = size;
            throw std::bad_alloc();
        }
        handler();
    }
}

#endif

} // namespace

namespace out_of_memory {

size_t FailedSize()
{
    return failed_size;
}

void Forget()
{
    failed_size = 0;
    quiet_failed_size = 0;
    WorkingFile::Forget();
}

size_t UnreportedQuietFailure()
{
    const size_t size = quiet_failed_size;
    return size && DebugMessageCount() == messages_at_quiet_failure ? size : 0;
}

void Report(const std::string &file, size_t size)
{
    if (size)
        DebugPrintf("Out of memory while working on \"%s\" (%llu bytes could not be allocated).\n", file.c_str(),
                    static_cast<unsigned long long>(size));
    else
        DebugPrintf("Out of memory while working on \"%s\".\n", file.c_str());
}

} // namespace out_of_memory

#ifdef COBALT_OWN_NEW

// Every form of new and delete that pairs with these (the aligned ones are
// left as they are: they pair among themselves).
void *operator new(size_t size)
{
    return Allocate(size);
}

void *operator new[](size_t size)
{
    return Allocate(size);
}

void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return TryAllocateQuietly(size);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return TryAllocateQuietly(size);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, size_t) noexcept
{
    std::free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

#endif
