#include "platform/posix_env.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool PrivateFolder(const std::string &dir)
{
    if (dir.empty() || dir[0] != '/')
    {
        errno = EINVAL;
        return false;
    }
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1))
    {
        const std::string part = dir.substr(0, slash);
        if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (st.st_uid != geteuid())
        err = EPERM;
    else if ((st.st_mode & 022) != 0 && fchmod(fd, 0700) != 0)
        err = errno;
    close(fd);
    errno = err;
    return err == 0;
}

std::string StateFolder()
{
    std::string base;
    const char *xdg = getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/')
        base = StripTrailingSlashes(xdg);
    else
    {
        const char *home = getenv("HOME");
        std::string h;
        if (home && home[0] == '/')
            h = home;
        else
        {
            struct passwd *pw = getpwuid(geteuid());
            if (pw && pw->pw_dir && pw->pw_dir[0] == '/')
                h = pw->pw_dir;
        }
        if (h.empty())
        {
            errno = ENOENT;
            return std::string();
        }
        h = StripTrailingSlashes(h);
        base = (h == "/" ? std::string() : h) + "/.local/state";
    }
    if (base == "/")
        base.clear();
    const std::string dir = base + "/cobalt";
    return PrivateFolder(dir) ? dir + "/" : std::string();
}

} // namespace posixenv
