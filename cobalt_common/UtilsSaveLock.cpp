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
    int dir;   // a lock file's folder (-1: the lock is on the folder itself)
    std::string name;   // the lock file's name in it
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

// The lock file of a folder that some of its writers may not list.
const char LOCK_FILE[] = ".cobalt-lock";

// Whether a class of users (owner, group, others) may add files to a folder
// of this mode without listing it: the folder cannot then be opened by all
// of them to be locked, and its saves take turns through a file in it.
bool writers_cannot_list(mode_t mode)
{
    for (int shift : {6, 3, 0}) {
        const mode_t bits = (mode >> shift) & 7;
        if ((bits & 3) == 3 && (bits & 4) == 0)
            return true;
    }
    return false;
}

// The lock file `name` of the folder dir_fd, opened (made with `mode` when
// missing) and locked; the name must still lead to the file locked, else
// another process took it away meanwhile and it is opened again. A file of
// mode 0600 must be ours. -1 with errno set (EWOULDBLOCK: the wait ran out).
int take_lock_file(int dir_fd, const char *name, mode_t mode, int op, long wait_ms)
{
    for (;;) {
        int fd = openat(dir_fd, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0 && errno == EACCES)
            fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat st, now;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (mode == 0600 && st.st_uid != geteuid())) {
            close(fd);
            errno = EPERM;
            return -1;
        }
        if (st.st_uid == geteuid() && (st.st_mode & 0777) != mode)
            fchmod(fd, mode);
        if (!flock_wait(fd, op, wait_ms)) {
            const int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        if (fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino)
            return fd;
        close(fd);
    }
}

// Lets a lock file go: the last holder removes it, under an exclusive lock,
// so that such files do not pile up.
void drop_lock_file(const Holding &h)
{
    struct stat st, now;
    if (flock(h.fd, LOCK_EX | LOCK_NB) == 0 && fstat(h.fd, &st) == 0 &&
        fstatat(h.dir, h.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        unlinkat(h.dir, h.name.c_str(), 0);
    close(h.fd);
    close(h.dir);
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
    // Every name taken by others: a private folder of this login, where no
    // one else can take a name.
    dir = posixenv::RuntimeFolder(create);
    if (!dir.empty())
        return dir;
    errno = state_err != 0 ? state_err : err;
    return std::string();
}

bool FolderLock::Take(int dir_fd, const std::string &path, LockKind want, const char *who, long wait_ms)
{
    Release();
    lock_file_failed = false;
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
        const bool ex = want == LockKind::Exclusive;
        const int op = ex ? LOCK_EX : LOCK_SH;
        int fd = -1, dir = -1;
        std::string name;
        const bool in_folder = writers_cannot_list(st.st_mode);
        if (!in_folder) {
            fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 && errno != EACCES)
                return false;
        }
        if (fd >= 0) {
            ok = flock_wait(fd, op, wait_ms);
            if (!ok) {
                const int err = errno;
                close(fd);
                errno = err;
            }
        } else {
            // Every save of such a folder, whoever runs it, takes the same
            // file in it. A folder we may not list for another reason (an
            // access list) is locked through a file of its identity in our
            // private folder. Either file goes with its last holder.
            if (in_folder) {
                dir = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
                name = LOCK_FILE;
            } else {
                const std::string own = PrivateFolder();
                dir = own.empty() ? -1 : open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                name = "lock-" + std::to_string((unsigned long long)st.st_dev) + "-" +
                       std::to_string((unsigned long long)st.st_ino);
            }
            fd = dir < 0 ? -1 : take_lock_file(dir, name.c_str(), in_folder ? 0644 : 0600, op, wait_ms);
            ok = fd >= 0;
            if (!ok && dir >= 0) {
                const int err = errno;
                close(dir);
                errno = err;
            }
            if (!ok && in_folder && errno != EWOULDBLOCK)
                lock_file_failed = true;
            if (!ok && !in_folder && errno != EWOULDBLOCK)
                return false;
        }
        if (ok) {
            held_list().push_back({st.st_dev, st.st_ino, fd, ex ? 0 : 1, ex ? 1 : 0, dir, name});
            first = ex;
        } else if (lock_file_failed) {
            return false;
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
            if (h.dir >= 0)
                drop_lock_file(h);
            else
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
