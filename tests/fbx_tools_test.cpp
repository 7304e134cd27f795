// Files we write, opened by tools we did not write: Assimp and Blender.

#include <gtest/gtest.h>

#include "fixtures/external_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fixtures/fbx_scenes.h"

namespace {

// Builds a scene with `build`, exports it under the binary directory and returns the path; the
// caller deletes the file. The check is an EXPECT, so after a failed export the manager is still
// destroyed and the path still comes back.
std::string WriteScene(FbxScene *(*build)(FbxManager *), const std::string &name)
{
    FbxManager *manager = FbxManager::Create();
    const std::string path = std::string(COBALT_BINARY_DIR) + "/" + name;
    std::string error;
    EXPECT_TRUE(fbxscenes::ExportScene(manager, build(manager), path, error)) << error;
    manager->Destroy();
    return path;
}

// Only x, y and z are printed; the fourth component of the vector is dropped.
std::string Json(const FbxVector4 &v)
{
    std::ostringstream s;
    s << "[" << v[0] << ", " << v[1] << ", " << v[2] << "]";
    return s.str();
}

} // namespace

TEST(FbxTools, AssimpReadsSkinnedAnimatedScene)
{
    if (!OnPath("assimp"))
        GTEST_SKIP() << "assimp is not installed (Debian package assimp-utils)";
    const std::string path = WriteScene(fbxscenes::SkinnedAnimatedScene, "fbx_tools_assimp.fbx");
    std::string out;
    // The counts below are read from this output, so a failing command ends the test here with the
    // output as its message.
    ASSERT_EQ(RunCommand("assimp info " + Quote(path) + " -r", out), 0) << out;
    // Root node, four bones, one mesh node; the skin's three weighted bones;
    // one animation animating two nodes.
    EXPECT_EQ(AssimpCount(out, "Nodes"), 6) << out;
    EXPECT_EQ(AssimpCount(out, "Meshes"), 1) << out;
    // A box of six sides, two triangles each.
    EXPECT_EQ(AssimpCount(out, "Faces"), 12) << out;
    EXPECT_EQ(AssimpCount(out, "Bones"), 3) << out;
    EXPECT_EQ(AssimpCount(out, "Animations"), 1) << out;
    EXPECT_EQ(AssimpCount(out, "Animation Channels"), 2) << out;
    EXPECT_NE(out.find("'Harrier'"), std::string::npos) << out;
    // Matched as literal text, so both the padding and the six decimals of assimp's report count.
    EXPECT_NE(out.find("Maximum point      (0.500000 3.000000 0.500000)"), std::string::npos) << out;
    std::remove(path.c_str());
}

TEST(FbxTools, BlenderImportsSkinnedAnimatedScene)
{
    if (!OnPath("blender"))
        GTEST_SKIP() << "blender is not installed: the Blender check of our FBX files did not run";
    const std::string path = WriteScene(fbxscenes::SkinnedAnimatedScene, "fbx_tools_blender.fbx");

    std::ostringstream j;
    j << "{\n  \"fps\": 60,\n  \"bones\": [";
    bool first = true;
    for (const auto &b : fbxscenes::SkinnedAnimatedBones())
    {
        // The comma goes in front of each entry but the first, which keeps the array valid JSON. A
        // bone without a parent gets null, unquoted.
        j << (first ? "" : ",") << "\n    {\"name\": \"" << b.name << "\", \"parent\": "
          << (b.parent.empty() ? "null" : "\"" + b.parent + "\"") << ", \"head\": " << Json(b.global) << "}";
        first = false;
    }
    // Vertex keys count from 0. At 60 fps with time 0 on frame 1, half a second is frame 31 and
    // one second is frame 61. Quaternions put w first: 45 degrees about X gives cos 22.5 =
    // 0.9238795 and sin 22.5 = 0.3826834.
    j << "],\n"
      << "  \"meshes\": [{\"name\": \"Mesh0\", \"vertices\": 8, \"polygons\": 12,"
      << " \"groups\": [\"Root\", \"Spine\", \"Head\"],"
      << " \"weights\": {\"0\": {\"Root\": 1.0}, \"5\": {\"Spine\": 0.5, \"Head\": 0.5}}}],\n"
      // Spine turns about its own X from 0 to 90 degrees over its rest pose;
      // half way (frame 31) that is 45 degrees.
      << "  \"actions\": [{\"name_contains\": \"Harrier\","
      << " \"bones\": {\"Spine\": {\"frames\": [1, 31, 61]}, \"Head\": {\"frames\": [1, 61]}},"
      << " \"rotations\": [{\"bone\": \"Spine\", \"frame\": 31, \"quaternion\": [0.9238795, 0.3826834, 0, 0]},"
      << " {\"bone\": \"Spine\", \"frame\": 61, \"quaternion\": [0.7071068, 0.7071068, 0, 0]}]}]\n}\n";
    const std::string expect = std::string(COBALT_BINARY_DIR) + "/fbx_tools_blender.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Blender starts.
    std::ofstream(expect) << j.str();

    const std::string script = std::string(COBALT_SOURCE_DIR) + "/tests/blender/check_fbx.py";
    std::string out;
    // Without --python-exit-code an exception in the script would still let Blender exit with 0.
    // What follows the bare -- is left for the script.
    int code = RunCommand("blender -b --factory-startup --python-exit-code 1 --python " + Quote(script) + " -- " +
                       Quote(path) + " " + Quote(expect),
                   out);
    EXPECT_EQ(code, 0) << out;
    // The exit code alone would also pass if the script stopped early without an error; this line
    // of output shows that it got to its end.
    EXPECT_NE(out.find("check_fbx: all expectations met"), std::string::npos) << out;
    std::remove(path.c_str());
    std::remove(expect.c_str());
}
