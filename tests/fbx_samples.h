#ifndef COBALT_TESTS_FBX_SAMPLES_H
#define COBALT_TESTS_FBX_SAMPLES_H

// The FBX files that Maya, 3ds Max and Blender wrote, kept outside the
// repository in COBALT_SHARED_DIR/fbx-samples (a CMake cache variable).
//
// Tests that read them live in suites whose names end in "Samples" and begin
// with COBALT_NEED_FBX_SAMPLES(): without the folder they are skipped with a
// line naming it, and ./test.sh leaves them out and says how many.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace fbxsamples {

inline std::string Dir()
{
    return std::string(COBALT_SHARED_DIR) + "/fbx-samples";
}

inline std::string Path(const std::string &name)
{
    return Dir() + "/" + name;
}

inline bool Present()
{
    struct stat st;
    return stat(Dir().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace fbxsamples

#define COBALT_NEED_FBX_SAMPLES()                                                                  \
    do                                                                                             \
    {                                                                                              \
        if (!fbxsamples::Present())                                                                \
            GTEST_SKIP() << "the FBX samples folder " << fbxsamples::Dir() << " is missing";       \
    } while (0)

#endif
