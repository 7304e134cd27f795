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

std::string StateFolder()
{
    std::string base;
    const char *xdg = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    if (xdg && xdg[0] == '/')
        base = xdg;
    else
    {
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
        base = StripTrailingSlashes(h) + "/.local/state";
    }
    std::string dir = StripTrailingSlashes(base) + "/cobalt";
    // Each missing folder on the way, private to the user.
    for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1))
    {
        const std::string part = dir.substr(0, end);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string();
        if (end == std::string::npos)
            break;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 077) != 0)
        ok = fchmod(fd, 0700) == 0;
    close(fd);
    if (!ok)
    {
        errno = EACCES;
        return std::string();
    }
    return dir + "/";
}

} // namespace posixenv
