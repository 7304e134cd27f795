// Kestrel: turns a G1M model, or every G1M model directly inside a folder,
// into FBX files.
#include "debug.h"
#include "Utils.h"
#include "fbx/FbxExportDriver.h"
#include "fbx/ToolFrontEnd.h"
#include "platform/console.h"
#include "tools/out_of_memory.h"

#include <malloc.h>

#include <string>

namespace {

bool convert_file(const std::string &path, const std::string &out, const Utils::DerivedFolder *out_folder = nullptr)
{
    return out_of_memory::Guard(path, [&] { return convert_to_fbx(path, out, "", false, false, out_folder); });
}

bool visit_file(const std::string &path, bool is_folder, void *)
{
    if (is_folder || !Utils::EndsWith(path, ".g1m", false))
        return true;

    // The output folder is ours to name, not the user's: a link under its
    // name is followed only when the rule for such folders allows.
    const std::string in_dir = Utils::GetDirNameString(path);
    const Utils::DerivedFolder out_folder{in_dir.empty() ? std::string("/") : in_dir, "FBX"};
    std::string out_dir = in_dir + "/FBX/";
    Utils::Mkdir(out_dir);

    std::string out = out_dir + Utils::GetFileNameString(path);
    out = out.substr(0, out.length() - 3) + "fbx";

    DebugPrintf("%s\n", Utils::GetFileNameString(path).c_str());
    return convert_file(path, out, &out_folder);
}

bool convert_path(const std::string &path)
{
    if (Utils::DirExists(path))
    {
        if (Utils::VisitDirectory(path, true, false, false, visit_file, nullptr, true, false))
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
