#include "g1/G1mBufferFolder.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tinyxml.h>

#include "Utils.h"
#include "debug.h"
#include "g1/G1mXmlText.h"
#include "platform/whole_file.h"

namespace {

// The bytes of a model around its chunks' data: the file header.
constexpr uint64_t MODEL_MAX_BYTES = 0xFFFFFFFFull - 24;

// The path with every link resolved; empty when it cannot be resolved (a
// missing file, a broken link).
std::string RealPath(const std::string &path)
{
    std::string os = path;
    for (char &c : os)
        if (c == '\\')
            c = '/';
    std::unique_ptr<char, decltype(&free)> real(realpath(os.empty() ? "." : os.c_str(), nullptr), &free);
    return real ? std::string(real.get()) : std::string();
}

} // namespace

bool G1mBufferFolder::Read(const TiXmlElement *elem, const std::string &name, uint64_t max_size, const char *what,
                           std::vector<uint8_t> &out, std::string *path,
                           const std::function<bool(uint64_t size)> &check_size) const
{
    const int row = elem->Row();
    if (!G1mXml::IsPlainFileName(name))
    {
        DebugPrintf("Buffer file \"%s\" must be a plain file name inside the buffer folder (object at line %d).\n",
                    name.c_str(), row);
        return false;
    }

    const std::string named = Utils::MakePathString(dir, name);
    if (path)
        *path = named;

    // Followed to its end, the name must stay inside the folder: a link to
    // another file of the folder is fine, a link out of it is not. A name
    // that does not resolve is left to the read, which says why.
    std::string target = named;
    const std::string real_dir = RealPath(dir);
    const std::string real_file = RealPath(named);
    if (!real_dir.empty() && !real_file.empty())
    {
        const std::string inside = real_dir == "/" ? real_dir : real_dir + "/";
        if (real_file.compare(0, inside.size(), inside) != 0)
        {
            DebugPrintf("Buffer file \"%s\" leads outside the buffer folder (to \"%s\"); it is not read (object at "
                        "line %d).\n",
                        named.c_str(), real_file.c_str(), row);
            return false;
        }
        target = real_file;
    }

    whole_file::Limit limit;
    limit.max_size = max_size;
    limit.what = what;
    const uint64_t left = MODEL_MAX_BYTES - std::min(used, MODEL_MAX_BYTES);
    if (left < limit.max_size)
    {
        limit.max_size = left;
        limit.what = "the rest of the model (the buffer files read before it count too)";
    }
    if (check_size)
        limit.check_head = [&](const uint8_t *, size_t, uint64_t size, uint64_t *) { return check_size(size); };
    whole_file::Result result = whole_file::Read(target, limit, out);
    if (result.status == whole_file::Status::Refused)
        return false;
    if (!result.ok())
    {
        std::string text = whole_file::Describe(named, result);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        DebugPrintf("%s (object at line %d).\n", text.c_str(), row);
        return false;
    }
    used += out.size();
    return true;
}
