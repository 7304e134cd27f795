// Harrier: plays a G1A animation on the skeleton of a G1M model and writes
// both as one FBX file.
#include "debug.h"
#include "Utils.h"
#include "fbx/FbxExportDriver.h"
#include "fbx/ToolFrontEnd.h"
#include "platform/console.h"
#include "tools/out_of_memory.h"

#include <cstdio>
#include <string>

namespace {

// Reads characters until one of the accepted ones comes; EOF at end of input.
int ask_choice(const char *accepted)
{
    // An int, so that EOF stays distinct from every character.
    int c;
    while ((c = console::ReadChar()) != EOF)
    {
        // A character outside the list, such as a newline, is skipped without a message and
        // reading goes on.
        for (const char *a = accepted; *a; a++)
            if (c == *a)
                return c;
    }
    return EOF;
}

int tool_main(int argc, char **argv)
{
    if (argc < 1)
        return -1;

    set_exe_dir(argv[0]);

    std::string g1a_path, g1m_path;
    if (!sort_arguments(argc, argv, ".g1a", g1a_path, g1m_path))
        return -1;
    if (!ask_own_path(".g1a", g1a_path))
        return -1;

    // Cuts the three letters but keeps the dot, so "walk.g1a" gives "walk.fbx" in the same folder.
    std::string fbx_path = g1a_path.substr(0, g1a_path.length() - 3) + "fbx";

    ask_g1m_path(g1m_path);

    UserPrintf("Choose interpolation mode and press enter:\n(recommended value: 2)\n1) linear, 2) cubic.\n");
    int c = ask_choice("12");
    if (c == EOF)
        return -1;
    bool linear = (c == '1');
    // Without this, the "y" of a typed "2y" would also answer the next question.
    console::DiscardPendingInput();

    UserPrintf("Correct euler singularities? (y/n and press enter)\n(Recommended value: y)\n");
    c = ask_choice("YyNn");
    if (c == EOF)
        return -1;
    bool unroll = (c == 'Y' || c == 'y');
    console::DiscardPendingInput();

    // False stands for a failed conversion as well as for memory running out in it.
    bool ok = out_of_memory::Guard(g1a_path,
                                   [&] { return convert_to_fbx(g1m_path, fbx_path, g1a_path, linear, unroll); });
    if (ok)
        UserPrintf("Fbx succesfully exported.\n");

    final_prompt();
    return ok ? 0 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int ret = -1;
    // The lambda returns true even when tool_main fails: its code travels through ret, and a false
    // Guard means memory ran out outside the inner Guard, as while building the paths.
    if (!out_of_memory::Guard(argc > 1 ? argv[1] : "Harrier", [&] {
            ret = tool_main(argc, argv);
            return true;
        }))
        return -1;
    return ret;
}
