#ifndef COBALT_FBX_PARALLEL_H
#define COBALT_FBX_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace fbxfile {

// Runs job(0) .. job(count - 1) on up to `threads` threads, the calling one
// included, each thread taking the next job in order. An exception from a
// job (running out of memory, say) stops the jobs not started yet and is
// thrown again in the calling thread once every thread has finished; a
// helper thread that cannot be started leaves its share to the others.
template <typename Job>
void RunParallel(size_t count, size_t threads, Job job)
{
    std::atomic<size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto work = [&]() {
        try
        {
            for (size_t k; (k = next.fetch_add(1)) < count;)
                job(k);
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure)
                failure = std::current_exception();
            next = count;
        }
    };
    const size_t extra = std::min<size_t>(threads ? threads - 1 : 0, count ? count - 1 : 0);
    std::vector<std::thread> helpers;
    helpers.reserve(extra);
    for (size_t t = 0; t < extra; t++)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error &)
        {
            break;
        }
    }
    work();
    for (std::thread &t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace fbxfile

#endif
