// Goshawk: turns the animation of an FBX scene into a G1A animation for the
// skeleton of a G1M model.
#include "debug.h"
#include "Utils.h"
#include "fbx/FbxImportDriver.h"
#include "fbx/ToolFrontEnd.h"
#include "tools/out_of_memory.h"

#include <string>

namespace {

int tool_main(int argc, char **argv)
{
    if (argc < 1)
        return -1;

    set_exe_dir(argv[0]);

    std::string fbx_path, g1m_path;
    if (!sort_arguments(argc, argv, ".fbx", fbx_path, g1m_path))
        return -1;
    if (!ask_own_path(".fbx", fbx_path))
        return -1;

    std::string g1a_path = fbx_path.substr(0, fbx_path.length() - 3) + "g1a";

    ask_g1m_path(g1m_path);

    bool ok = out_of_memory::Guard(fbx_path, [&] { return convert_to_g1a(fbx_path, g1a_path, g1m_path); });
    if (ok)
        UserPrintf("G1a succesfully generated.\n");

    final_prompt();
    return ok ? 0 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int ret = -1;
    if (!out_of_memory::Guard(argc > 1 ? argv[1] : "Goshawk", [&] {
            ret = tool_main(argc, argv);
            return true;
        }))
        return -1;
    return ret;
}
