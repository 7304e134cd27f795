/*
 * Hands a buffer to the save's shared file group under the folder's path, and reports a failure
 * before returning false.
 */
#include "g1/G1mBufferWriter.h"

#include <cstring>

#include "Utils.h"
#include "debug.h"

bool G1mBufferWriter::Write(const std::string &name, const std::vector<uint8_t> &data) const
{
    const std::string path = Utils::MakePathString(dir, name);
    if (files.Write(path, data.data(), data.size(), true, false, derived ? &*derived : nullptr))
        return true;
    // The group reports device failures itself, so the open error below is skipped.
    if (files.FailedOnDevice())
    {
        files.Report();
        return false;
    }
    DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n", path.c_str(),
                strerror(files.Error()));
    return false;
}
