#include "platform/posix_fs.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix_fs {

namespace {

void set_err(int *err, int value)
{
    if (err)
        *err = value;
}

// Empties the folder open as dir_fd (which this function closes) and then
// removes the folder entry `name` from parent_fd.
bool remove_dir_at(int parent_fd, const char *name, int dir_fd, int *err)
{
    DIR *d = fdopendir(dir_fd);
    if (!d) {
        set_err(err, errno);
        close(dir_fd);
        return false;
    }

    std::vector<std::string> names;
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.push_back(n);
    }
    if (errno != 0) {
        set_err(err, errno);
        closedir(d);
        return false;
    }

    int fd = dirfd(d);
    bool ok = true;
    for (const std::string &n : names) {
        struct stat st;
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            set_err(err, errno);
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                set_err(err, errno);
                ok = false;
                continue;
            }
            if (!remove_dir_at(fd, n.c_str(), sub, err))
                ok = false;
        } else if (unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) {
            set_err(err, errno);
            ok = false;
        }
    }
    closedir(d);

    if (!ok)
        return false;
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        set_err(err, errno);
        return false;
    }
    return true;
}

// A descriptor closed when it goes out of scope.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { Reset(-1); }
    void Reset(int other)
    {
        if (fd >= 0)
            close(fd);
        fd = other;
    }
    int Get() const { return fd; }
    int Release()
    {
        int out = fd;
        fd = -1;
        return out;
    }

private:
    int fd;
};

// Links followed for one name before it counts as a loop (the system's own figure).
constexpr int MAX_LINKS = 40;
// Folders walked up from one before its place counts as unknown.
constexpr int MAX_DEPTH = 1 << 16;

bool same_entry(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The components of a path, without the empty ones its separators leave.
std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // "link/" names the folder the link leads to.
    if (!path.empty() && path.back() == '/')
        out.push_back(".");
    return out;
}

// The text of the link `name` in the folder dir_fd; errno set on failure.
bool read_link(int dir_fd, const std::string &name, std::string &target)
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlinkat(dir_fd, name.c_str(), buf.data(), buf.size());
        if (n < 0)
            return false;
        if ((size_t)n < buf.size()) {
            target.assign(buf.data(), (size_t)n);
            return true;
        }
        if (buf.size() >= (1u << 20)) {
            errno = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

// Whether the folder open as dir_fd is `top` or lies below it: its parents
// are walked up through ".." until `top` or the root. Errno set on failure.
bool lies_within(int dir_fd, const struct stat &top, Place *place)
{
    struct stat st;
    if (fstat(dir_fd, &st) != 0)
        return false;
    Fd up_fd;
    int current = dir_fd;
    for (int depth = 0; depth < MAX_DEPTH; depth++) {
        if (same_entry(st, top)) {
            *place = Place::Inside;
            return true;
        }
        int up = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0)
            return false;
        struct stat up_st;
        if (fstat(up, &up_st) != 0) {
            int err = errno;
            close(up);
            errno = err;
            return false;
        }
        up_fd.Reset(up);
        current = up;
        if (same_entry(up_st, st)) {
            // The root is its own parent.
            *place = Place::Outside;
            return true;
        }
        st = up_st;
    }
    errno = ELOOP;
    return false;
}

} // namespace

namespace {

// The path of an open descriptor (O_PATH ones too); empty when the system cannot say.
std::string fd_path(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target;
    return read_link(AT_FDCWD, link, target) ? target : std::string();
}

} // namespace

Opened OpenInFolder(int folder_fd, const std::string &name)
{
    Opened out;
    struct stat folder_st;
    Fd dir(openat(folder_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || fstat(dir.Get(), &folder_st) != 0) {
        out.err = errno;
        return out;
    }

    const std::vector<std::string> first = components(name);
    std::deque<std::string> rest(first.begin(), first.end());
    std::string last;      // the final entry, inside `dir`; empty for `dir` itself
    struct stat last_st;   // what it is, not followed
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            dir.Reset(openat(dir.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (dir.Get() < 0) {
                out.err = errno;
                return out;
            }
            continue;
        }
        struct stat st;
        if (fstatat(dir.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            out.err = errno;
            return out;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (++links > MAX_LINKS) {
                out.err = ELOOP;
                return out;
            }
            if (!read_link(dir.Get(), part, target)) {
                out.err = errno;
                return out;
            }
            if (target.empty()) {
                out.err = ENOENT;
                return out;
            }
            if (target[0] == '/') {
                dir.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (dir.Get() < 0) {
                    out.err = errno;
                    return out;
                }
            }
            const std::vector<std::string> more = components(target);
            rest.insert(rest.begin(), more.begin(), more.end());
            continue;
        }
        if (rest.empty()) {
            last = part;
            last_st = st;
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            out.err = ENOTDIR;
            return out;
        }
        dir.Reset(openat(dir.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.Get() < 0) {
            out.err = errno;
            return out;
        }
    }

    out.reached = true;
    // The walk ended on a folder: `dir` itself is the entry.
    if (last.empty() && fstat(dir.Get(), &last_st) != 0) {
        out.err = errno;
        return out;
    }
    if (same_entry(last_st, folder_st)) {
        out.place = Place::Folder;
        return out;
    }

    // Where the folder holding the entry lies, before the entry is touched.
    if (!lies_within(dir.Get(), folder_st, &out.place)) {
        out.err = errno;
        out.place = Place::Unknown;
        return out;
    }
    if (out.place == Place::Outside) {
        const std::string folder_path = fd_path(dir.Get());
        if (!folder_path.empty())
            out.where = last.empty() ? folder_path : folder_path + (folder_path == "/" ? "" : "/") + last;
        return out;
    }
    if (S_ISDIR(last_st.st_mode)) {
        out.err = EISDIR;
        return out;
    }
    if (!S_ISREG(last_st.st_mode))
        return out;
    out.regular = true;

    // The entry judged, never through a link of its own: one put in its place
    // since it was looked at is refused (ELOOP), anything else is told apart
    // by its inode.
    Fd file(openat(dir.Get(), last.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat file_st;
    if (file.Get() < 0 || fstat(file.Get(), &file_st) != 0) {
        out.err = errno;
        out.changed = out.err == ELOOP;
        return out;
    }
    if (!same_entry(file_st, last_st) || !S_ISREG(file_st.st_mode)) {
        out.changed = true;
        return out;
    }
    const int flags = fcntl(file.Get(), F_GETFL);
    if (flags < 0 || fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        out.err = errno;
        return out;
    }
    out.fd = file.Release();
    return out;
}

bool ListDirectory(const std::string &dir, std::vector<DirEntry> &entries, int *err)
{
    entries.clear();
    const std::string base = dir.empty() ? std::string(".") : dir;
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_err(err, errno);
        return false;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        set_err(err, errno);
        close(fd);
        return false;
    }

    errno = 0;
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == 0 || (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            continue;

        DirEntry entry;
        entry.name = n;
        entry.is_dir = false;
        entry.is_link = false;

        struct stat st;
        if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                entry.is_link = true;
                struct stat target;
                entry.is_dir = fstatat(fd, n, &target, 0) == 0 && S_ISDIR(target.st_mode);
            } else {
                entry.is_dir = S_ISDIR(st.st_mode);
            }
        } else if (errno == ENOENT) {
            // Removed since readdir saw it.
            errno = 0;
            continue;
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    int read_err = errno;
    closedir(d);
    if (read_err != 0) {
        entries.clear();
        set_err(err, read_err);
        return false;
    }

    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    return true;
}

bool RemoveTree(const std::string &given, int *err)
{
    // "link/" would resolve a link to the folder it names: work on "link".
    std::string path = given;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty()) {
        set_err(err, ENOENT);
        return false;
    }

    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        set_err(err, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            set_err(err, errno);
            return false;
        }
        return true;
    }

    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        set_err(err, errno);
        return false;
    }
    // The folder itself is removed relative to the current folder, by its full path.
    return remove_dir_at(AT_FDCWD, path.c_str(), fd, err);
}

bool RenameNoReplace(const std::string &old_path, const std::string &new_path, int *err)
{
    if (renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        set_err(err, errno);
        return false;
    }

    // A file system without the flag: test first (not atomic, but never
    // replaces what was there at the time of the test).
    struct stat st;
    if (lstat(new_path.c_str(), &st) == 0) {
        set_err(err, EEXIST);
        return false;
    }
    if (rename(old_path.c_str(), new_path.c_str()) != 0) {
        set_err(err, errno);
        return false;
    }
    return true;
}

} // namespace posix_fs
