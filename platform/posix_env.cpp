#include "platform/posix_env.h"

#include <cstdlib>
#include <pwd.h>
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

} // namespace posixenv
