/*
 * Splits, joins and rewrites path strings by their characters alone, without asking the file
 * system; joining ends in the same normalising pass that callers can use directly.
 */
#include "UtilsPaths.h"

namespace {

size_t last_separator(const std::string &path)
{
    return path.find_last_of("/\\");
}

} // namespace

namespace Utils {

std::string GetFileNameString(const std::string &path)
{
    size_t pos = last_separator(path);
    if (pos == std::string::npos)
        return path;
    // With a trailing separator, pos + 1 equals the size, which substr accepts, giving an empty
    // name.
    return path.substr(pos + 1);
}

std::string GetDirNameString(const std::string &path)
{
    size_t pos = last_separator(path);
    if (pos == std::string::npos)
        return path;
    // The separator is dropped too, so "/a" gives an empty string, not the root.
    return path.substr(0, pos);
}

std::string NormalizePath(const std::string &path)
{
    std::string out;
    out.reserve(path.size());

    bool after_slash = false;
    for (char c : path)
    {
        // Converted before the test below, so a mixed run collapses too: "a\/b" becomes "a/b".
        if (c == '\\')
            c = '/';
        if (c == '/')
        {
            if (after_slash)
                continue;
            after_slash = true;
        }
        else
        {
            after_slash = false;
        }
        out += c;
    }
    return out;
}

std::string MakePathString(const std::string &folder, const std::string &name)
{
    // Adding a slash after an empty folder would turn the relative "b" into "/b".
    if (folder.empty())
        return NormalizePath(name);

    char last = folder.back();
    if (last == '/' || last == '\\')
        return NormalizePath(folder + name);

    return NormalizePath(folder + "/" + name);
}

std::string WindowsPath(const std::string &path)
{
    std::string out(path);
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}

} // namespace Utils
