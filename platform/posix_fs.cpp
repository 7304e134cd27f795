#include "platform/posix_fs.h"

#include <algorithm>
#include <cerrno>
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

} // namespace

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
