#include "UtilsFileBatch.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Utils {
namespace batch {

namespace {

// Opens the file again and syncs it. A name that no longer leads to the file
// written fails with ESTALE.
bool sync_one(const File &f)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(f.dir_fd, f.name->c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = openat(f.dir_fd, f.name->c_str(), O_WRONLY | flags);   // a file its owner may only write
    if (fd < 0)
        return false;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (st.st_dev != f.dev || st.st_ino != f.ino)
        err = ESTALE;
    else if (fsync(fd) != 0)
        err = errno;
    close(fd);
    errno = err;
    return err == 0;
}

} // namespace

bool SyncFiles(const std::vector<File> &files, size_t *failed)
{
    std::vector<bool> done(files.size(), false);
    for (size_t i = 0; i < files.size(); i++) {
        if (done[i])
            continue;
        std::vector<size_t> same_fs;
        for (size_t k = i; k < files.size(); k++)
            if (!done[k] && files[k].dev == files[i].dev)
                same_fs.push_back(k);
        // A folder open only as a path, or a filesystem without syncfs,
        // leaves the files to be synced one by one; so does a syncfs that
        // reports a failure, which may be another file's.
        const bool whole = same_fs.size() >= WHOLE_FILESYSTEM_FROM && syncfs(files[i].dir_fd) == 0;
        for (size_t k : same_fs) {
            done[k] = true;
            if (!whole && !sync_one(files[k])) {
                *failed = k;
                return false;
            }
        }
    }
    return true;
}

void ForEach(size_t count, size_t threads_from, const std::function<void(size_t)> &work)
{
    auto run_from = [&work, count](size_t first, size_t stride) {
        for (size_t i = first; i < count; i += stride)
            work(i);
    };
    const size_t cores = std::thread::hardware_concurrency();
    const size_t threads = count < threads_from ? 1 : std::max<size_t>(2, std::min<size_t>(8, cores));
    std::vector<std::thread> helpers;
    size_t started = 1;
    try {
        helpers.reserve(threads - 1);
        for (; started < threads; started++)
            helpers.emplace_back(run_from, started, threads);
    } catch (const std::exception &) {
        // No thread to spare: the items of those not started are done here.
    }
    run_from(0, threads);
    for (size_t t = started; t < threads; t++)
        run_from(t, threads);
    for (std::thread &h : helpers)
        h.join();
}

void RemoveAll(const std::vector<Name> &names)
{
    const int saved = errno;
    ForEach(names.size(), REMOVE_IN_THREADS_FROM,
            [&names](size_t i) { unlinkat(names[i].dir_fd, names[i].name->c_str(), 0); });
    errno = saved;
}

} // namespace batch
} // namespace Utils
