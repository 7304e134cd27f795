// Kestrel: turns a G1M model, or every G1M model directly inside a folder,
// into FBX files.
#include "debug.h"
#include "Utils.h"
#include "fbx/FbxExportDriver.h"
#include "fbx/ToolFrontEnd.h"
#include "platform/console.h"
#include "tools/out_of_memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <string>

namespace {

bool convert_file(const std::string &path, const std::string &out, const Utils::DerivedFolder *out_folder = nullptr)
{
    return out_of_memory::Guard(path, [&] { return convert_to_fbx(path, out, "", false, false, out_folder); });
}

bool visit_file(const std::string &path, bool is_folder, void *param)
{
    // The entry's name as the folder gives it: a '\\' in it (an archive made
    // on Windows) is part of the name, never a separator.
    const std::string &base = *static_cast<const std::string *>(param);
    const std::string name = path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path;
    if (is_folder || !Utils::EndsWith(name, ".g1m", false))
        return true;

    // The output folder is ours to name, not the user's: a link under its
    // name is followed only when the rule for such folders allows.
    const std::string in_dir = base.size() > 1 ? base.substr(0, base.size() - 1) : base;
    Utils::DerivedFolder out_folder{in_dir.empty() ? std::string("/") : in_dir, "FBX"};
    const std::string out_dir = (in_dir == "/" ? std::string() : in_dir) + "/FBX/";
    Utils::Mkdir(out_dir);
    const std::string out_name = name.substr(0, name.length() - 3) + "fbx";

    DebugPrintf("%s\n", name.c_str());
    if (name.find('\\') == std::string::npos)
        return convert_file(path, out_dir + out_name, &out_folder);

    // Read through a descriptor of the entry itself, written under its own
    // name inside the output folder.
    out_folder.file = out_name;
    const int dir_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = dir_fd < 0 ? -1 : openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (dir_fd >= 0)
        close(dir_fd);
    if (fd < 0)
    {
        DebugPrintf("Cannot open file \"%s\" for reading.\nError given by the system: %s\n", path.c_str(),
                    strerror(errno));
        return false;
    }
    const bool ok = convert_file("/proc/self/fd/" + std::to_string(fd), out_dir + out_name, &out_folder);
    close(fd);
    return ok;
}

bool convert_path(const std::string &path)
{
    if (Utils::DirExists(path))
    {
        std::string base = Utils::NormalizePath(path);
        if (base.empty() || base.back() != '/')
            base += '/';
        if (Utils::VisitDirectory(path, true, false, false, visit_file, &base, true, false))
        {
            UserPrintf("Success!\n");
            return true;
        }
        DebugPrintf("Some error happened\n");
        return false;
    }

    if (Utils::EndsWith(path, ".g1m", false))
    {
        std::string out = path.substr(0, path.length() - 3) + "fbx";
        if (!convert_file(path, out))
            return false;
        UserPrintf("Success!\n");
        return true;
    }

    DebugPrintf("Error: File should have .g1m extension.\n");
    return false;
}

int tool_main(int argc, char **argv)
{
    if (argc != 2)
    {
        DebugPrintf("Bad usage. Usage: %s file\n", argc > 0 ? argv[0] : "Kestrel");
        UserPrintf("Press enter to exit.");
        console::ReadChar();
        return -1;
    }

    set_exe_dir(argv[0]);

    int ret = convert_path(Utils::NormalizePath(argv[1])) ? 1 : 0;

    final_prompt();
    return ret;
}

} // namespace

int main(int argc, char **argv)
{
    // Every buffer of a megabyte or more (model buffers, mesh arrays, arrays
    // waiting to be deflated) gets pages of its own that go back to the
    // system when it is freed, rather than leaving holes in the heap: the
    // conversion's peak memory stays near what it holds at once.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    int ret = 0;
    if (!out_of_memory::Guard(argc > 1 ? argv[1] : "Kestrel", [&] {
            ret = tool_main(argc, argv);
            return true;
        }))
        return 0;
    return ret;
}
