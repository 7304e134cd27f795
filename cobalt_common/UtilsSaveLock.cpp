#include "UtilsSaveLock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "debug.h"
#include "platform/posix_env.h"

namespace Utils {
namespace save {

namespace {

// How many names of the temporary folder are tried for the user's private
// folder there.
const int PRIVATE_NAMES = 16;

// How long a lock another user holds is waited for.
const long OTHER_USER_WAIT_MS = 10 * 1000L;

// "2 seconds", "0.3 seconds".
std::string span_of(long ms)
{
    char span[64];
    if (ms % 1000 == 0)
        snprintf(span, sizeof span, "%ld second%s", ms / 1000, ms == 1000 ? "" : "s");
    else
        snprintf(span, sizeof span, "%.1f seconds", (double)ms / 1000.0);
    return span;
}

// A process of another user that holds a flock on the file (dev, ino), from
// the system's list of locks (waiters left out). False when none is seen
// (or the list cannot be read).
bool other_user_holds(dev_t dev, ino_t ino, uid_t *uid, long *pid)
{
    FILE *f = fopen("/proc/locks", "re");
    if (!f)
        return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        char type[32], arrow[4];
        long holder = 0;
        unsigned maj = 0, min = 0;
        unsigned long long inode = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF"; a waiter has
        // "->" before its type.
        if (sscanf(line, "%*s %3s", arrow) == 1 && strcmp(arrow, "->") == 0)
            continue;
        if (sscanf(line, "%*s %31s %*s %*s %ld %x:%x:%llu", type, &holder, &maj, &min, &inode) != 5 ||
            strcmp(type, "FLOCK") != 0 || holder <= 0 || inode != (unsigned long long)ino ||
            makedev(maj, min) != dev)
            continue;
        struct stat st;
        const std::string proc = "/proc/" + std::to_string(holder);
        if (stat(proc.c_str(), &st) == 0 && st.st_uid != geteuid()) {
            *uid = st.st_uid;
            *pid = holder;
            found = true;
        }
    }
    fclose(f);
    return found;
}

// A wait in growing naps (1 ms up to 100 ms), for at most `limit` ms; once
// another user is seen to hold the lock waited for, for at most
// OTHER_USER_WAIT_MS more, said in one line that names them.
class Wait
{
public:
    explicit Wait(long limit) : limit(limit) {}
    // Sleeps a nap; false (without sleeping) once the time is up. (dev, ino):
    // the file whose lock is waited for, the folder `path`'s.
    bool Nap(dev_t dev, ino_t ino, const std::string &path, const char *who)
    {
        if (waited >= limit)
            return false;
        if (!other && waited >= next_look) {
            next_look = waited + 1000;
            if (other_user_holds(dev, ino, &other_uid, &other_pid)) {
                other = true;
                limit = std::min(limit, waited + OTHER_USER_WAIT_MS);
                if (who)
                    DebugPrintf("%s holds the lock of the folder \"%s\"; the %s waits for it at most %s, then "
                                "gives up.\n",
                                Holder().c_str(), path.c_str(), who, span_of(limit - waited).c_str());
            }
        }
        const long nap = std::min(step, limit - waited);
        struct timespec ts = {nap / 1000, (nap % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        waited += nap;
        step = std::min(step * 2, 100L);
        return true;
    }
    // The message of a wait that ran out (for another user's lock, said
    // when the wait began).
    void SayGaveUp(const std::string &path, const char *who) const
    {
        if (who && !other)
            DebugPrintf("Another process holds a lock on the folder \"%s\"; the %s waited %s for it and gives up.\n",
                        path.c_str(), who, span_of(waited).c_str());
    }

private:
    std::string Holder() const
    {
        std::string out = UserShown(other_uid);
        out[0] = (char)toupper((unsigned char)out[0]);
        return out + " (process " + std::to_string(other_pid) + ")";
    }

    long limit, waited = 0, step = 1, next_look = 0;
    bool other = false;
    uid_t other_uid = 0;
    long other_pid = 0;
};

// flock, retried without blocking until it is had or the wait ran out
// (EWOULDBLOCK; *busy, when given, is then the file whose lock is held).
bool flock_wait(int fd, int op, Wait &wait, const std::string &path, const char *who, struct stat *busy = nullptr)
{
    struct stat st;
    bool known = false;
    for (;;) {
        if (flock(fd, op | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return false;
        if (!known)
            known = fstat(fd, &st) == 0;
        if (!known || !wait.Nap(st.st_dev, st.st_ino, path, who)) {
            if (known && busy)
                *busy = st;
            errno = EWOULDBLOCK;
            return false;
        }
    }
}

bool flock_wait(int fd, int op, long wait_ms)
{
    Wait wait(wait_ms);
    return flock_wait(fd, op, wait, std::string(), nullptr);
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

// The same for the users and groups the folder's access list names (its
// entries as the system keeps them: a version, then tag, rights and id for
// each, little-endian). Every user reads the same list, so all of them agree
// on where the folder's lock is.
bool list_writers_cannot_list(int dir_fd, const std::string &path)
{
    static const char NAME[] = "system.posix_acl_access";
    std::vector<uint8_t> buf(4 + 8 * 32);
    const std::string by_fd = "/proc/self/fd/" + std::to_string(dir_fd);
    auto get = [&](std::vector<uint8_t> &into) -> ssize_t {
        // A folder open only as a path is read through its name.
        ssize_t n = fgetxattr(dir_fd, NAME, into.data(), into.size());
        if (n < 0 && errno == EBADF)
            n = getxattr(by_fd.c_str(), NAME, into.data(), into.size());
        if (n < 0 && errno != ENODATA && errno != ENOTSUP && errno != ERANGE)
            n = getxattr(path.c_str(), NAME, into.data(), into.size());
        return n;
    };
    ssize_t n = get(buf);
    if (n < 0 && errno == ERANGE) {
        buf.resize(64 * 1024);
        n = get(buf);
    }
    if (n < 4 || (buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24) != 2)
        return false;
    enum { USER = 0x02, GROUP_OBJ = 0x04, GROUP = 0x08, MASK = 0x10 };
    const size_t count = ((size_t)n - 4) / 8;
    auto tag = [&](size_t i) { return buf[4 + 8 * i] | buf[5 + 8 * i] << 8; };
    auto rights = [&](size_t i) { return (buf[6 + 8 * i] | buf[7 + 8 * i] << 8) & 7; };
    int mask = 7;
    for (size_t i = 0; i < count; i++)
        if (tag(i) == MASK)
            mask = rights(i);
    for (size_t i = 0; i < count; i++) {
        const int t = tag(i);
        const int bits = (t == USER || t == GROUP_OBJ || t == GROUP) ? rights(i) & mask : rights(i);
        if ((bits & 3) == 3 && (bits & 4) == 0)
            return true;
    }
    return false;
}

// The lock file `name` of the folder dir_fd, opened without following a
// link (made with `mode` when missing) and locked; the name must still lead
// to the file locked, else another process took it away meanwhile and it is
// opened again. Only a file of ours with one name is ever changed (its mode
// set); a file of mode 0600 must be ours. -1 with errno set (EWOULDBLOCK:
// the wait ran out; EACCES with *owner set: another user's file that we may
// not open).
int take_lock_file(int dir_fd, const char *name, mode_t mode, int op, Wait &wait, const std::string &path,
                   const char *who, uid_t *owner, struct stat *busy)
{
    for (;;) {
        int fd = openat(dir_fd, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0 && errno == EACCES)
            fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st, now;
        if (fd < 0) {
            const int err = errno;
            if (err == EACCES && fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != geteuid())
                *owner = st.st_uid;
            errno = err;
            return -1;
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (mode == 0600 && st.st_uid != geteuid())) {
            close(fd);
            errno = EPERM;
            return -1;
        }
        if (st.st_uid == geteuid() && st.st_nlink == 1 && (st.st_mode & 0777) != mode)
            fchmod(fd, mode);
        if (!flock_wait(fd, op, wait, path, who, busy)) {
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
// so that such files do not pile up. A file with another name stays.
void drop_lock_file(const Holding &h)
{
    struct stat st, now;
    if (flock(h.fd, LOCK_EX | LOCK_NB) == 0 && fstat(h.fd, &st) == 0 && st.st_nlink == 1 &&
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
    lock_file_owner = (uid_t)-1;
    cannot_list = false;
    busy_dev = 0;
    busy_ino = 0;
    struct stat st;
    if (fstat(dir_fd, &st) != 0)
        return false;
    Wait wait(wait_ms);
    struct stat busy;
    busy.st_dev = 0;
    busy.st_ino = 0;
    std::lock_guard<std::mutex> guard(held_mutex);
    Holding *h = find_held(st.st_dev, st.st_ino);
    bool ok = true;
    if (h) {
        first = want == LockKind::Exclusive && h->exclusive == 0;
        if (first) {
            // A folder this process reads is saved: the lock turns exclusive.
            ok = flock_wait(h->fd, LOCK_EX, wait, path, who, &busy);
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
        // Whoever may add files to the folder takes turns through the same
        // lock: the folder itself, or, when some of them may not list it
        // (its mode or its access list says so), the file ".cobalt-lock" in
        // it.
        const bool in_folder = writers_cannot_list(st.st_mode) || list_writers_cannot_list(dir_fd, path);
        if (!in_folder) {
            fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 && errno != EACCES)
                return false;
        }
        if (fd >= 0) {
            ok = flock_wait(fd, op, wait, path, who, &busy);
            if (!ok) {
                const int err = errno;
                close(fd);
                errno = err;
            }
        } else {
            if (in_folder) {
                dir = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
                name = LOCK_FILE;
            } else if (faccessat(dir_fd, ".", W_OK | X_OK, AT_EACCESS) == 0) {
                // We may add files to a folder we may not list, though its
                // mode and access list say that all who may can: its lock
                // cannot be had.
                cannot_list = true;
                errno = EACCES;
                return false;
            } else {
                // We only write files in it, in place: those saves of ours
                // take turns through a file of its identity in our private
                // folder, which goes with its last holder.
                const std::string own = PrivateFolder();
                dir = own.empty() ? -1 : open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                name = "lock-" + std::to_string((unsigned long long)st.st_dev) + "-" +
                       std::to_string((unsigned long long)st.st_ino);
            }
            fd = dir < 0 ? -1
                         : take_lock_file(dir, name.c_str(), in_folder ? 0644 : 0600, op, wait, path, who,
                                          &lock_file_owner, &busy);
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
        if (errno == EWOULDBLOCK) {
            busy_dev = busy.st_dev;
            busy_ino = busy.st_ino;
            wait.SayGaveUp(path, who);
            errno = EWOULDBLOCK;
        }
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
        dev_t busy_dev = 0;
        ino_t busy_ino = 0;
        for (const Dir &d : open_dirs) {
            std::unique_ptr<FolderLock> lock(new FolderLock);
            if (lock->Take(d.fd, *d.path, LockKind::Shared, nullptr, 0))
                locks.push_back(std::move(lock));
            else if (errno == EWOULDBLOCK) {
                busy = d.path;
                busy_dev = lock->busy_dev;
                busy_ino = lock->busy_ino;
                break;
            }
            // Else it cannot be locked at all (nowhere to keep its lock):
            // it is read as it is.
        }
        if (!busy)
            break;
        // None is held while waiting.
        locks.clear();
        if (!wait.Nap(busy_dev, busy_ino, *busy, who))
            break;
    }
    for (const Dir &d : open_dirs)
        close(d.fd);
    if (!busy)
        return true;
    locks.clear();
    wait.SayGaveUp(*busy, who);
    errno = EWOULDBLOCK;
    return false;
}

void ReadLocks::Release()
{
    locks.clear();
}

std::string UserShown(uid_t uid)
{
    struct passwd pw, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name && found->pw_name[0])
        return "user \"" + std::string(found->pw_name) + "\"";
    return "the user with id " + std::to_string((unsigned long)uid);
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
