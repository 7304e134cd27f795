#include "UtilsSaveLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "debug.h"
#include "platform/posix_env.h"

namespace Utils {
namespace save {

namespace {

// How many names of the temporary folder are tried for the user's private
// folder there.
const int PRIVATE_NAMES = 16;

// A wait in growing naps (1 ms up to 100 ms), for at most `limit` ms.
class Wait
{
public:
    explicit Wait(long limit) : limit(limit) {}
    // Sleeps a nap; false (without sleeping) once the time is up.
    bool Nap()
    {
        if (waited >= limit)
            return false;
        const long nap = std::min(step, limit - waited);
        struct timespec ts = {nap / 1000, (nap % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        waited += nap;
        step = std::min(step * 2, 100L);
        return true;
    }

private:
    long limit, waited = 0, step = 1;
};

// flock, retried without blocking until it is had or `wait_ms` ran out
// (EWOULDBLOCK).
bool flock_wait(int fd, int op, long wait_ms)
{
    Wait wait(wait_ms);
    for (;;) {
        if (flock(fd, op | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return false;
        if (!wait.Nap()) {
            errno = EWOULDBLOCK;
            return false;
        }
    }
}

void say_waited(const std::string &path, const char *who, long wait_ms)
{
    char span[64];
    if (wait_ms % 1000 == 0)
        snprintf(span, sizeof span, "%ld second%s", wait_ms / 1000, wait_ms == 1000 ? "" : "s");
    else
        snprintf(span, sizeof span, "%.1f seconds", (double)wait_ms / 1000.0);
    DebugPrintf("Another process holds a lock on the folder \"%s\"; the %s waited %s for it and gives up.\n",
                path.c_str(), who, span);
}

// The folders this process has locked, shared by its saves and reads: each
// is locked once, on a description of its own, and let go with its last
// holder.
struct Holding
{
    dev_t dev;
    ino_t ino;
    int fd;
    int shared;
    int exclusive;
};
std::mutex held_mutex;
std::vector<Holding> &held_list()
{
    static std::vector<Holding> list;
    return list;
}

Holding *find_held(dev_t dev, ino_t ino)
{
    for (Holding &h : held_list())
        if (h.dev == dev && h.ino == ino)
            return &h;
    return nullptr;
}

// A description of its own to lock the folder open as dir_fd with: the
// folder itself when it can be opened, else (a folder we may not list) a
// file of its identity in a private folder of ours.
int open_lock(int dir_fd, dev_t dev, ino_t ino)
{
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    const std::string dir = PrivateFolder();
    if (dir.empty())
        return -1;
    const std::string name =
        dir + "lock-" + std::to_string((unsigned long long)dev) + "-" + std::to_string((unsigned long long)ino);
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace

std::string PrivateFolder(bool create)
{
    std::string dir = posixenv::StateFolder(create);
    if (!dir.empty())
        return dir;
    const int state_err = errno;
    // A folder of ours in the temporary folder ($TMPDIR when absolute, else
    // /tmp), which is never made: "cobalt-<uid>", or when another user holds
    // that name (or it is not private), "cobalt-<uid>-2" and on.
    const char *tmp = getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
    if (base.back() != '/')
        base += '/';
    int base_fd = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (base_fd < 0 && base != "/tmp/") {
        base = "/tmp/";
        base_fd = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (base_fd < 0) {
        errno = state_err;
        return std::string();
    }
    const std::string stem = "cobalt-" + std::to_string((unsigned long)geteuid());
    int err = ENOENT;
    for (int n = 1; n <= PRIVATE_NAMES; n++) {
        const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        const int fd = posixenv::OwnFolderAt(base_fd, name, create, 077);
        if (fd >= 0) {
            close(fd);
            close(base_fd);
            return base + name + "/";
        }
        // Missing (not made here), or another user's: the next name.
        if (errno != ENOENT && errno != EPERM && errno != EACCES) {
            err = errno;
            break;
        }
    }
    close(base_fd);
    errno = state_err != 0 ? state_err : err;
    return std::string();
}

bool FolderLock::Take(int dir_fd, const std::string &path, LockKind want, const char *who, long wait_ms)
{
    Release();
    struct stat st;
    if (fstat(dir_fd, &st) != 0)
        return false;
    std::lock_guard<std::mutex> guard(held_mutex);
    Holding *h = find_held(st.st_dev, st.st_ino);
    bool ok = true;
    if (h) {
        first = want == LockKind::Exclusive && h->exclusive == 0;
        if (first) {
            // A folder this process reads is saved: the lock turns exclusive.
            ok = flock_wait(h->fd, LOCK_EX, wait_ms);
            if (!ok) {
                const int err = errno;
                flock_wait(h->fd, LOCK_SH, LOCK_WAIT_MS);
                errno = err;
            }
        }
        if (ok)
            (want == LockKind::Exclusive ? h->exclusive : h->shared)++;
    } else {
        held_list().reserve(held_list().size() + 1);
        const int fd = open_lock(dir_fd, st.st_dev, st.st_ino);
        if (fd < 0)
            return false;
        ok = flock_wait(fd, want == LockKind::Exclusive ? LOCK_EX : LOCK_SH, wait_ms);
        if (ok) {
            const bool ex = want == LockKind::Exclusive;
            held_list().push_back({st.st_dev, st.st_ino, fd, ex ? 0 : 1, ex ? 1 : 0});
            first = ex;
        } else {
            const int err = errno;
            close(fd);
            errno = err;
        }
    }
    if (!ok) {
        first = false;
        if (errno == EWOULDBLOCK && who)
            say_waited(path, who, wait_ms);
        return false;
    }
    held = true;
    kind = want;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

void FolderLock::Release()
{
    if (!held)
        return;
    held = false;
    first = false;
    const int saved = errno;
    std::lock_guard<std::mutex> guard(held_mutex);
    auto &list = held_list();
    for (size_t i = 0; i < list.size(); i++) {
        Holding &h = list[i];
        if (h.dev != dev || h.ino != ino)
            continue;
        (kind == LockKind::Exclusive ? h.exclusive : h.shared)--;
        if (h.exclusive == 0 && h.shared == 0) {
            close(h.fd);
            list.erase(list.begin() + (ptrdiff_t)i);
        } else if (kind == LockKind::Exclusive && h.exclusive == 0) {
            // Reads of this process are still going: back to shared.
            flock_wait(h.fd, LOCK_SH, LOCK_WAIT_MS);
        }
        break;
    }
    errno = saved;
}

bool ReadLocks::Take(const std::vector<std::string> &dirs, const char *who, long wait_ms)
{
    Release();
    struct Dir
    {
        int fd;
        const std::string *path;
    };
    std::vector<Dir> open_dirs;
    for (const std::string &d : dirs) {
        // A folder that cannot be reached has nothing to lock: the read
        // says what is wrong with it.
        const int fd = d.empty() ? -1 : open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            open_dirs.push_back({fd, &d});
    }
    Wait wait(wait_ms);
    const std::string *busy = nullptr;
    for (;;) {
        busy = nullptr;
        for (const Dir &d : open_dirs) {
            std::unique_ptr<FolderLock> lock(new FolderLock);
            if (lock->Take(d.fd, *d.path, LockKind::Shared, nullptr, 0))
                locks.push_back(std::move(lock));
            else if (errno == EWOULDBLOCK) {
                busy = d.path;
                break;
            }
            // Else it cannot be locked at all (nowhere to keep its lock):
            // it is read as it is.
        }
        if (!busy)
            break;
        // None is held while waiting.
        locks.clear();
        if (!wait.Nap())
            break;
    }
    for (const Dir &d : open_dirs)
        close(d.fd);
    if (!busy)
        return true;
    locks.clear();
    if (who)
        say_waited(*busy, who, wait_ms);
    errno = EWOULDBLOCK;
    return false;
}

void ReadLocks::Release()
{
    locks.clear();
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

} // namespace save
} // namespace Utils
