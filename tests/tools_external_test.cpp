// What Kestrel and Harrier write, opened by tools we did not write: Assimp
// and Blender (each check is skipped when its tool is not installed).

#include <gtest/gtest.h>

#include "fixtures/external_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "fixtures/g1a_demo.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "temp_dir.h"

namespace {

// The demo model (a capped tube over three bones) converted by Kestrel, and
// with the demo animation by Harrier: the files ./run.sh shows.
struct Converted
{
    TempDir dir;
    std::string model_fbx, anim_fbx;

    Converted()
    {
        std::vector<uint8_t> model = g1mfix::MakeDemoModel(), anim = g1a_fixture::MakeDemoAnimation();
        const std::string g1m = dir.Put("demo.g1m", std::string(model.begin(), model.end()));
        const std::string g1a = dir.Put("walk.g1a", std::string(anim.begin(), anim.end()));
        ProgramResult k = RunProgram(ToolPath("Kestrel"), {g1m}, "\n");
        EXPECT_EQ(k.exit_code, 1) << k.err;
        ProgramResult h = RunProgram(ToolPath("Harrier"), {g1a, g1m}, "2\ny\n\n");
        EXPECT_EQ(h.exit_code, 0) << h.err;
        model_fbx = dir / "demo.fbx";
        anim_fbx = dir / "walk.fbx";
    }
};

// Runs the Blender check script on a file with JSON expectations.
void BlenderCheck(const std::string &fbx, const std::string &expect_json, const TempDir &dir)
{
    const std::string expect = dir.Put("expect.json", expect_json);
    const std::string script = std::string(COBALT_SOURCE_DIR) + "/tests/blender/check_fbx.py";
    std::string out;
    int code = RunCommand("blender -b --factory-startup --python-exit-code 1 --python " + Quote(script) + " -- " +
                              Quote(fbx) + " " + Quote(expect),
                          out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("check_fbx: all expectations met"), std::string::npos) << out;
}

// Rest positions, hierarchy and skin of the demo model, as Blender sees them:
// 221 vertices of the wall in 13 rows of 17 (the seam twice), then the
// bottom cap (centre 221) and the top cap (centre 238); the rows at heights
// 0, 1 and 3 follow bone 0, bones 0 and 1 half each, and bone 2 (the unused
// third influence names bone-map entry 0 with no weight).
const char kModelExpect[] = R"({
  "bones": [
    {"name": "UnnamedBone#0", "parent": null, "head": [0, 0, 0]},
    {"name": "UnnamedBone#1", "parent": "UnnamedBone#0", "head": [0, 1, 0]},
    {"name": "UnnamedBone#2", "parent": "UnnamedBone#1", "head": [0, 2, 0]}
  ],
  "meshes": [
    {"name": "Mesh0", "vertices": 255, "polygons": 416,
     "groups": ["UnnamedBone#0", "UnnamedBone#1", "UnnamedBone#2"],
     "weights": {"0": {"UnnamedBone#0": 1.0, "UnnamedBone#1": 0.0},
                 "68": {"UnnamedBone#0": 0.5, "UnnamedBone#1": 0.5},
                 "204": {"UnnamedBone#0": 0.0, "UnnamedBone#1": 0.0, "UnnamedBone#2": 1.0}}}
  ])";

// The mesh at rest (frame 1, time 0): the tube's bounds and its cap centres.
const char kRestShape[] = R"({"mesh": "Mesh0", "frame": 1, "min": [-0.3, 0, -0.3], "max": [0.3, 3, 0.3],
   "points": {"221": [0, 0, 0], "238": [0, 3, 0]}})";

} // namespace

TEST(ToolsExternal, AssimpReadsKestrelAndHarrierOutput)
{
    if (!OnPath("assimp"))
        GTEST_SKIP() << "assimp is not installed (Debian package assimp-utils)";
    Converted c;
    std::string out;
    ASSERT_EQ(RunCommand("assimp info " + Quote(c.model_fbx), out), 0) << out;
    EXPECT_EQ(AssimpCount(out, "Nodes"), 5) << out;   // root, three bones, the mesh
    EXPECT_EQ(AssimpCount(out, "Meshes"), 1) << out;
    EXPECT_EQ(AssimpCount(out, "Faces"), 416) << out;
    EXPECT_EQ(AssimpCount(out, "Bones"), 3) << out;
    EXPECT_EQ(AssimpCount(out, "Animations"), 0) << out;

    ASSERT_EQ(RunCommand("assimp info " + Quote(c.anim_fbx), out), 0) << out;
    EXPECT_EQ(AssimpCount(out, "Meshes"), 1) << out;
    EXPECT_EQ(AssimpCount(out, "Bones"), 3) << out;
    EXPECT_EQ(AssimpCount(out, "Animations"), 1) << out;
    EXPECT_EQ(AssimpCount(out, "Animation Channels"), 3) << out;
}

TEST(ToolsExternal, BlenderImportsKestrelAndHarrierOutput)
{
    if (!OnPath("blender"))
        GTEST_SKIP() << "blender is not installed: the Blender check of Kestrel's and Harrier's files did not run";
    Converted c;
    BlenderCheck(c.model_fbx, std::string(kModelExpect) + ",\n  \"shapes\": [" + kRestShape + "]}", c.dir);

    // The animation: 60 frames per second, keys every 30 frames (Blender puts
    // time 0 at frame 1). At frame 31 the root has risen by 0.25, the spine
    // turned 30 degrees about Z and the head 45 degrees further (scaled by
    // 1.1): the limb curls to the left, its top centre at the head's joint
    // (-0.5, 1.25 + cos 30, 0) plus 1.1 (cos 165, sin 165, 0).
    BlenderCheck(c.anim_fbx, std::string(kModelExpect) + R"(,
  "fps": 60,
  "actions": [{"name_contains": "Harrier",
    "bones": {"UnnamedBone#0": {"frames": [1, 31, 61, 91, 121]},
              "UnnamedBone#1": {"frames": [1, 31, 61, 91, 121]},
              "UnnamedBone#2": {"frames": [1, 31, 61, 91, 121]}},
    "rotations": [{"bone": "UnnamedBone#1", "frame": 31, "quaternion": [0.9659258, 0, 0, 0.2588190]},
                  {"bone": "UnnamedBone#2", "frame": 31, "quaternion": [0.9238795, 0, 0, 0.3826834]}]}],
  "shapes": [)" + std::string(kRestShape) + R"(,
    {"mesh": "Mesh0", "frame": 31, "points": {"221": [0, 0.25, 0], "238": [-1.5625184, 2.4007264, 0]}}]
})",
                 c.dir);
}
