/*
 * Settles which two files a console tool works on: command-line arguments are sorted by extension,
 * and a path still empty is then asked for on the console. The path strings passed by reference
 * carry the state between the steps, so sort_arguments has to run before the two ask functions,
 * which return at once when their path is already filled.
 */
#include "ToolFrontEnd.h"

#include "debug.h"
#include "Utils.h"
#include "platform/console.h"

std::string read_answer()
{
    // A path dragged in may be as long as a path can be.
    std::string s;
    // Over-long input and end of input both come out as an empty answer, so a caller can't tell
    // them from a bare enter.
    if (console::ReadAnswer(s) != console::Answer::Line)
        s.clear();
    Utils::TrimString(s, true, true);
    return s;
}

bool sort_arguments(int argc, char **argv, const char *own_ext, std::string &own_path, std::string &g1m_path)
{
    if (argc < 2)
        return true;

    std::string first = argv[1];
    if (Utils::EndsWith(first, own_ext, false))
        own_path = first;
    else if (Utils::EndsWith(first, ".g1m", false))
        g1m_path = first;
    else
    {
        DebugPrintf("File \"%s\" doesnt' have either %s or .g1m extension.\n", first.c_str(), own_ext);
        return false;
    }

    if (argc < 3)
        return true;

    std::string second = argv[2];
    // The first argument decides which extension the second must have; either order of the two is
    // accepted.
    if (!own_path.empty())
    {
        if (!Utils::EndsWith(second, ".g1m", false))
        {
            DebugPrintf("Was expecting a file with .g1m extension (%s).\n", second.c_str());
            return false;
        }
        g1m_path = second;
    }
    else
    {
        if (!Utils::EndsWith(second, own_ext, false))
        {
            DebugPrintf("Was expecting a file with %s extension (%s).\n", own_ext, second.c_str());
            return false;
        }
        own_path = second;
    }
    return true;
}

bool ask_own_path(const char *own_ext, std::string &own_path)
{
    if (!own_path.empty())
        return true;

    // Skips the leading dot, so ".fbx" is shown as "fbx".
    UserPrintf("Drag here the %s file (and press enter).\n", own_ext + 1);
    own_path = read_answer();
    if (!Utils::EndsWith(own_path, own_ext, false))
    {
        DebugPrintf("I was expecting a file with %s extension.\n", own_ext);
        return false;
    }
    return true;
}

void ask_g1m_path(std::string &g1m_path)
{
    if (!g1m_path.empty())
        return;

    UserPrintf("Drag here the g1m file (and press enter).\n");
    g1m_path = read_answer();
}

void final_prompt()
{
    console::DiscardPendingInput();
    UserPrintf("Press enter to exit.");
    console::ReadChar();
}
