// Running out of memory in each program: wherever an allocation fails
// (reading, converting, writing), the program names the file it was reading
// or writing and the size it could not get, leaves no output or temporary
// file, keeps its input, and ends with its failure code rather than an abort.
//
// The test build of each program (<name>_alloc_test) fails every allocation
// above COBALT_ALLOCATION_LIMIT bytes; a range of limits reaches the failure
// at different stages of the work. zlib running out of memory is made by a
// preloaded library, in the programs themselves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/g1a_demo.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "g1/G1aFile.h"
#include "temp_dir.h"

namespace {

std::string Bytes(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

// Sets the variable for the programs started while it lives.
class AllocationLimit
{
public:
    explicit AllocationLimit(size_t bytes) { setenv("COBALT_ALLOCATION_LIMIT", std::to_string(bytes).c_str(), 1); }
    ~AllocationLimit() { unsetenv("COBALT_ALLOCATION_LIMIT"); }
};

struct Program
{
    const char *name;
    int success, failure;   // exit codes
};

// Puts the folder back as it was: the inputs only, with their bytes.
void Restore(const TempDir &dir, const std::vector<std::string> &inputs, const std::vector<std::string> &contents)
{
    for (const std::string &name : TempDir::Entries(dir.path()))
        std::filesystem::remove(dir / name);
    for (size_t i = 0; i < inputs.size(); i++)
        dir.Put(inputs[i], contents[i]);
}

// Runs the program on files in `dir` under each limit. Each run either
// succeeds, or fails as out of memory: the message names one of the files
// in `args` or the output with the size it could not get, the folder
// holds its inputs only, unchanged. The smallest limit must fail, and the
// run without a limit must succeed and write `output` (which may be an
// input rewritten).
void ExpectCleanFailures(const Program &p, const TempDir &dir, const std::vector<std::string> &args,
                         const std::string &input, const std::string &output)
{
    std::vector<std::string> inputs = TempDir::Entries(dir.path());
    std::vector<std::string> contents;
    for (const std::string &name : inputs)
        contents.push_back(TempDir::Slurp(dir / name));

    size_t failures = 0;
    for (size_t limit : {size_t(4) << 10, size_t(32) << 10, size_t(128) << 10, size_t(512) << 10,
                         size_t(2) << 20, size_t(8) << 20})
    {
        SCOPED_TRACE(std::string(p.name) + " with a limit of " + std::to_string(limit));
        ProgramResult r;
        {
            AllocationLimit set(limit);
            r = RunProgram(ToolPath(std::string(p.name) + "_alloc_test"), args, input);
        }
        if (r.exit_code == p.success && r.err.find("Out of memory") == std::string::npos)
        {
            Restore(dir, inputs, contents);
            continue;
        }
        failures++;
        EXPECT_EQ(r.exit_code, p.failure) << r.err;
        // Named: the file being read, or the one being worked on.
        bool named = false;
        std::vector<std::string> files = args;
        files.push_back(dir / output);
        for (const std::string &a : files)
            named = named || r.err.find("Out of memory while working on \"" + a + "\" (") != std::string::npos ||
                    r.err.find("Out of memory while reading file \"" + a + "\" (") != std::string::npos;
        EXPECT_TRUE(named) << r.err;
        EXPECT_NE(r.err.find(" bytes could not be allocated).\n"), std::string::npos) << r.err;
        EXPECT_EQ(TempDir::Entries(dir.path()), inputs);
        for (size_t i = 0; i < inputs.size(); i++)
            EXPECT_EQ(TempDir::Slurp(dir / inputs[i]), contents[i]) << inputs[i];
        if (limit == (size_t(4) << 10) && failures != 1)
        {
            ADD_FAILURE() << "the smallest limit did not fail";
        }
    }
    EXPECT_GE(failures, 1u);

    ProgramResult r = RunProgram(ToolPath(p.name), args, input);
    EXPECT_EQ(r.exit_code, p.success) << r.err;
    const std::string written = TempDir::Slurp(dir / output);
    EXPECT_FALSE(written.empty());
    for (size_t i = 0; i < inputs.size(); i++)
    {
        if (inputs[i] == output)
        {
            EXPECT_NE(written, contents[i]);   // an input rewritten
        }
    }
}

} // namespace

TEST(OutOfMemory, KestrelAndShrike)
{
    TempDir dir;
    const std::string model = dir.Put("tube.g1m", Bytes(g1mfix::MakeTubeModel(48, 60)));
    ExpectCleanFailures({"Kestrel", 1, 0}, dir, {model}, "\n", "tube.fbx");

    TempDir other;
    const std::string hidden = other.Put("tube.g1m", Bytes(g1mfix::MakeTubeModel(48, 60)));
    ExpectCleanFailures({"Shrike", 1, 0}, other, {hidden}, "0\n\n", "tube.g1m");
}

TEST(OutOfMemory, HarrierAndGoshawk)
{
    TempDir dir;
    const std::string model = dir.Put("tube.g1m", Bytes(g1mfix::MakeTubeModel(48, 60)));
    const std::string anim = dir.Put("bend.g1a", Bytes(g1a_fixture::MakeDemoAnimation()));
    ExpectCleanFailures({"Harrier", 0, 255}, dir, {anim, model}, "2\ny\n\n", "bend.fbx");

    // The animated scene that Harrier wrote, back to an animation.
    TempDir other;
    const std::string fbx = other.Put("bend.fbx", TempDir::Slurp(dir / "bend.fbx"));
    const std::string model2 = other.Put("tube.g1m", TempDir::Slurp(model));
    ExpectCleanFailures({"Goshawk", 0, 255}, other, {fbx, model2}, "\n", "bend.g1a");
}

// zlib reports running out of memory with a code of its own: that is running
// out of memory too, named for the file being written, not a failed deflate.
TEST(OutOfMemory, ZlibRunningOutInTheFbxWriter)
{
    TempDir dir;
    const std::string model = dir.Put("tube.g1m", Bytes(g1mfix::MakeTubeModel(48, 60)));
    const std::vector<std::string> env = {std::string("LD_PRELOAD=") + COBALT_ZLIB_FAULT_PRELOAD,
                                          "COBALT_ZLIB_FAULT=deflate"};
    ProgramResult r = RunProgram(ToolPath("Kestrel"), {model}, "\n", "", false, env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Out of memory while working on \"" + dir / "tube.fbx" + "\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("deflate failed"), std::string::npos) << r.err;
    EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"tube.g1m"});

    // Without the fault, the same run writes the file.
    r = RunProgram(ToolPath("Kestrel"), {model}, "\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"tube.fbx", "tube.g1m"}));
}

// And in the FBX reader: an animation of many keys, whose curves Harrier
// writes deflated, read back by Goshawk while zlib cannot start.
TEST(OutOfMemory, ZlibRunningOutInTheFbxReader)
{
    TempDir dir;
    const std::string model = dir.Put("tube.g1m", Bytes(g1mfix::MakeTubeModel(16, 4)));
    G1aFile anim;
    anim.framerate = 60.0f;
    anim.duration = 120;
    G1aBone root;
    root.id = 0;
    for (uint16_t frame = 0; frame <= 120; frame += 2)
    {
        G1aKey key;
        key.frame = frame;
        const float at[3] = {0, 0.01f * frame, 0};
        key.coefficients[0] = G1aFile::PackVector(at);
        root.translation.push_back(key);
    }
    anim.bones = {root};
    const std::string g1a = dir.Put("walk.g1a", Bytes(anim.SaveBytes()));
    ProgramResult r = RunProgram(ToolPath("Harrier"), {g1a, model}, "1\nn\n\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string fbx = dir / "walk.fbx";
    std::filesystem::remove(g1a);

    const std::vector<std::string> env = {std::string("LD_PRELOAD=") + COBALT_ZLIB_FAULT_PRELOAD,
                                          "COBALT_ZLIB_FAULT=inflate"};
    r = RunProgram(ToolPath("Goshawk"), {fbx, model}, "\n", "", false, env);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("Out of memory while working on \"" + fbx + "\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"tube.g1m", "walk.fbx"}));

    r = RunProgram(ToolPath("Goshawk"), {fbx, model}, "\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Harrier reads the model, then the animation, then writes the scene: an
// allocation that fails for the model or the scene names that file, not the
// animation (whose allocations are all smaller than these limits).
TEST(OutOfMemory, HarrierNamesTheFileOfTheFailure)
{
    TempDir dir;
    const std::string model = dir.Put("tube.g1m", Bytes(g1mfix::MakeTubeModel(48, 60)));
    const std::string anim = dir.Put("bend.g1a", Bytes(g1a_fixture::MakeDemoAnimation()));
    size_t failures = 0;
    for (size_t limit : {size_t(32) << 10, size_t(128) << 10, size_t(512) << 10, size_t(640) << 10})
    {
        SCOPED_TRACE("limit " + std::to_string(limit));
        AllocationLimit set(limit);
        const ProgramResult r = RunProgram(ToolPath("Harrier_alloc_test"), {anim, model}, "2\ny\n\n");
        if (r.err.find("Out of memory") == std::string::npos)
            continue;
        failures++;
        EXPECT_EQ(r.err.find(anim), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.find("\"" + model + "\" (") != std::string::npos ||
                    r.err.find("\"" + dir / "bend.fbx" + "\" (") != std::string::npos)
            << r.err;
    }
    EXPECT_GE(failures, 2u);
}
