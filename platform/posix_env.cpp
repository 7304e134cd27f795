#include "platform/posix_env.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace posixenv {

static std::string StripTrailingSlashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string ConfigFolder()
{
    const char *xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return StripTrailingSlashes(xdg);

    const char *home = getenv("HOME");
    std::string h;
    if (home && home[0])
    {
        h = home;
    }
    else
    {
        struct passwd *pw = getpwuid(getuid());
        if (pw && pw->pw_dir && pw->pw_dir[0])
            h = pw->pw_dir;
    }

    if (h.empty())
        return std::string();

    h = StripTrailingSlashes(h);
    if (h == "/")
        return "/.config";
    return h + "/.config";
}

std::string TempFolder()
{
    const char *tmp = getenv("TMPDIR");
    std::string dir = (tmp && tmp[0]) ? tmp : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

int OwnFolderAt(int dir_fd, const std::string &name, bool create, unsigned closed, bool *made)
{
    bool fresh = false;
    if (create)
    {
        fresh = mkdirat(dir_fd, name.c_str(), 0700) == 0;
        if (!fresh && errno != EEXIST)
            return -1;
    }
    if (made)
        *made = fresh;
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? (errno = EPERM, -1) : -1;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (st.st_uid != geteuid())
        err = EPERM;
    else if (fresh && (st.st_mode & 0700) != 0700 && fchmod(fd, 0700) != 0)
        err = errno;   // made under an unusual umask: one of ours, set right
    else if (!fresh && (st.st_mode & closed) != 0)
        err = EPERM;
    if (err)
    {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

namespace {

// The folder `name` of dir_fd, on the way to the state folder: opened
// (following a link, as a home's .local may be one), made 0700 when it is
// missing, `create` and dir_fd is a folder of the effective user.
int step_into(int dir_fd, const std::string &name, bool create)
{
    // As a path only: a folder we may pass through but not list will do.
    int fd = openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !create)
        return fd;
    struct stat st;
    if (fstat(dir_fd, &st) != 0)
        return -1;
    if (st.st_uid != geteuid())
    {
        errno = EACCES;
        return -1;
    }
    if (mkdirat(dir_fd, name.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    return openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The home folder for the state folder: $HOME when it is absolute and the
// running user's own, else the password database's (root run with a user's
// HOME, as sudo -E leaves it, keeps its state in its own home).
std::string home_folder()
{
    const char *home = getenv("HOME");
    struct stat st;
    if (home && home[0] == '/' && (stat(home, &st) != 0 || st.st_uid == geteuid()))
        return StripTrailingSlashes(home);
    struct passwd *pw = getpwuid(geteuid());
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return StripTrailingSlashes(pw->pw_dir);
    return std::string();
}

} // namespace

namespace
{

// Whether the folder "cobalt" of the folder fd (closed here) is a private
// one of ours (OwnFolderAt), made when `create`; errno set when not.
bool cobalt_in(int fd, bool create, unsigned closed)
{
    const int own = OwnFolderAt(fd, "cobalt", create, closed);
    const int err = errno;
    close(fd);
    if (own < 0)
    {
        errno = err;
        return false;
    }
    close(own);
    return true;
}

} // namespace

std::string StateFolderPath()
{
    const char *xdg = getenv("XDG_STATE_HOME");
    std::string base;
    if (xdg && xdg[0] == '/')
        base = StripTrailingSlashes(xdg);
    else
    {
        const std::string h = home_folder();
        if (h.empty())
            return std::string();
        base = (h == "/" ? std::string() : h) + "/.local/state";
    }
    if (base == "/")
        base.clear();
    return base + "/cobalt/";
}

std::string StateFolder(bool create)
{
    const std::string dir = StateFolderPath();
    if (dir.empty())
    {
        errno = ENOENT;
        return std::string();
    }
    // The steps below the folder that must be there already: the home, or
    // the parent of XDG_STATE_HOME (which may itself be made).
    const char *xdg = getenv("XDG_STATE_HOME");
    const bool from_xdg = xdg && xdg[0] == '/';
    const std::string top = dir.substr(0, dir.size() - std::string("cobalt/").size());
    std::string root;
    std::vector<std::string> steps;
    if (from_xdg)
    {
        const std::string base = StripTrailingSlashes(top);
        const size_t slash = base.rfind('/');
        root = slash == std::string::npos || slash == 0 ? std::string("/") : base.substr(0, slash);
        if (slash != std::string::npos && slash + 1 < base.size())
            steps.push_back(base.substr(slash + 1));
    }
    else
    {
        root = home_folder();
        steps = {".local", "state"};
    }
    int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat st;
    if (!from_xdg && (fstat(fd, &st) != 0 || st.st_uid != geteuid()))
    {
        // Another user's home (root run with a user's HOME): nothing of
        // ours goes there.
        close(fd);
        errno = EPERM;
        return std::string();
    }
    for (const std::string &step : steps)
    {
        const int next = step_into(fd, step, create);
        const int err = errno;
        close(fd);
        if (next < 0)
        {
            errno = err;
            return std::string();
        }
        fd = next;
    }
    // Made only inside a folder of ours.
    const bool ours = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    return cobalt_in(fd, create && ours, 022) ? dir : std::string();
}

std::string RuntimeFolder(bool create)
{
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    std::string dir = xdg && xdg[0] == '/' ? StripTrailingSlashes(xdg)
                                           : "/run/user/" + std::to_string((unsigned long)geteuid());
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    {
        close(fd);
        errno = EPERM;
        return std::string();
    }
    return cobalt_in(fd, create, 077) ? (dir == "/" ? std::string() : dir) + "/cobalt/" : std::string();
}

} // namespace posixenv
