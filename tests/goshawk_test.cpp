// Goshawk driven as a user drives it (arguments in either order, typed
// paths, wrong extensions, end of input), and the round trip of an
// animation through FBX and back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fbx/FbxExportDriver.h"
#include "fixtures/fbx_bytes.h"
#include "fixtures/fbx_scenes.h"
#include "fixtures/g1a_builder.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "g1/G1aFile.h"
#include "temp_dir.h"

namespace {

std::string Bytes(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

// Bone 0 with id 1, named "pCube1" like the animated node of the cube take.
std::string CubeModel()
{
    g1mfix::Skeleton s;
    s.id_table = {0xFFFF, 0};
    s.bones.resize(1);
    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(s);
    return Bytes(b.Finish());
}

const char kSuccessOut[] = "G1a succesfully generated.\nPress enter to exit.";
const char kAskFbx[] = "Drag here the fbx file (and press enter).\n";
const char kAskG1m[] = "Drag here the g1m file (and press enter).\n";

// A folder whose name holds blanks, with the cube take (fixtures/fbx_scenes)
// as walk.FBX and the cube model with its bone-name file.
struct Workspace
{
    TempDir dir;
    std::string folder, fbx, g1m, g1a;

    Workspace()
    {
        folder = dir / "my anims";
        fbx = dir.Put("my anims/walk.FBX");
        EXPECT_TRUE(fbxscenes::WriteCubeTake(fbx, true));
        g1m = dir.Put("my anims/cube model.g1m", CubeModel());
        dir.Put("my anims/cube model.oid", "1, pCube1\n");
        g1a = folder + "/walk.g1a";
    }

    ProgramResult Run(const std::vector<std::string> &args, const std::string &input = std::string()) const
    {
        return RunProgram(ToolPath("Goshawk"), args, input, dir.path());
    }
};

} // namespace

// Paths given in either order, typed at the prompts with blanks around
// them, or a mix: the same G1A next to the FBX file, named with "g1a".
TEST(Goshawk, ConvertsFromArgumentsOrTypedPaths)
{
    Workspace w;
    struct Case
    {
        const char *what;
        std::vector<std::string> args;
        std::string input, out;
    };
    const Case cases[] = {
        {"fbx, g1m", {w.fbx, w.g1m}, "", kSuccessOut},
        {"g1m, fbx", {w.g1m, w.fbx}, "", kSuccessOut},
        {"extra argument", {w.fbx, w.g1m, "ignored.txt"}, "", kSuccessOut},
        {"both typed", {}, "  " + w.fbx + " \t\r\n\t" + w.g1m + "  \n", std::string(kAskFbx) + kAskG1m + kSuccessOut},
        {"model typed", {w.fbx}, w.g1m + "\n", std::string(kAskG1m) + kSuccessOut},
        {"fbx typed", {w.g1m}, " " + w.fbx + "\n", std::string(kAskFbx) + kSuccessOut},
    };

    std::string first;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(w.g1a);
        ProgramResult r = w.Run(c.args, c.input);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(TempDir::Entries(w.folder),
                  (std::vector<std::string>{"cube model.g1m", "cube model.oid", "walk.FBX", "walk.g1a"}));
        std::string g1a = TempDir::Slurp(w.g1a);
        if (first.empty())
            first = g1a;
        EXPECT_EQ(g1a, first);
    }

    G1aFile g1a;
    ASSERT_TRUE(g1a.LoadFromFile(w.g1a, true));
    ASSERT_EQ(g1a.bones.size(), 1u);
    EXPECT_EQ(g1a.bones[0].id, 1);
    EXPECT_EQ(g1a.duration, 60);
    EXPECT_EQ(g1a.bones[0].translation.size(), 2u);
}

// Wrong extensions end the program at once: one message, no prompt.
TEST(Goshawk, RefusesWrongExtensions)
{
    Workspace w;
    struct Case
    {
        const char *what;
        std::vector<std::string> args;
        std::string input, out, err;
    };
    const Case cases[] = {
        {"neither", {w.folder + "/notes.txt", w.g1m}, "", "",
         "File \"" + w.folder + "/notes.txt\" doesnt' have either .fbx or .g1m extension.\n"},
        {"two fbx", {w.fbx, w.fbx}, "", "", "Was expecting a file with .g1m extension (" + w.fbx + ").\n"},
        {"two g1m", {w.g1m, w.g1m}, "", "", "Was expecting a file with .fbx extension (" + w.g1m + ").\n"},
        {"quoted", {}, "\"" + w.fbx + "\"\n" + w.g1m + "\n", kAskFbx, "I was expecting a file with .fbx extension.\n"},
        {"end of input", {}, "", kAskFbx, "I was expecting a file with .fbx extension.\n"},
        {"typed model first", {w.g1m}, w.g1m + "\n", kAskFbx, "I was expecting a file with .fbx extension.\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        ProgramResult r = w.Run(c.args, c.input);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(w.g1a));
    }
}

// The typed model path is not checked for its extension: it is tried as it
// is, and an empty one (end of input) fails to load.
TEST(Goshawk, TypedModelPath)
{
    Workspace w;
    const std::string renamed = w.folder + "/cube.bin";
    std::filesystem::copy_file(w.g1m, renamed);
    w.dir.Put("my anims/cube.oid", "1, pCube1\n");

    ProgramResult r = w.Run({w.fbx}, renamed + "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(kAskG1m) + kSuccessOut);
    EXPECT_TRUE(std::filesystem::exists(w.g1a));
    std::filesystem::remove(w.g1a);

    r = w.Run({w.fbx}, "");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, std::string(kAskG1m) + "Press enter to exit.");
    EXPECT_NE(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(w.g1a));
}

// A failed conversion still ends with the prompt, and leaves an older G1A
// as it was; a successful one overwrites it.
TEST(Goshawk, FailedConversionKeepsTheOlderFile)
{
    Workspace w;
    // A take whose layer animates nothing.
    const std::string character = w.dir.Put("my anims/character.fbx");
    ASSERT_TRUE(fbxscenes::WriteCubeTake(character, false));
    const std::string older = w.dir.Put("my anims/character.g1a", "older");

    ProgramResult r = w.Run({character, w.g1m});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "Press enter to exit.");
    EXPECT_EQ(r.err, "No animated parts found in the fbx (stack=Take 001, layer=BaseLayer).\nImport failed.\n");
    EXPECT_EQ(TempDir::Slurp(older), "older");

    w.dir.Put("my anims/walk.g1a", "older");
    r = w.Run({w.fbx, w.g1m});
    EXPECT_EQ(r.exit_code, 0);
    G1aFile g1a;
    EXPECT_TRUE(g1a.LoadFromFile(w.g1a, true));
}

// A G1A name that leads to a device is refused with a message that says so.
TEST(Goshawk, AnOutputThatIsADeviceIsRefusedByName)
{
    Workspace w;
    std::filesystem::create_symlink("/dev/null", w.g1a);
    ProgramResult r = w.Run({w.fbx, w.g1m});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "Press enter to exit.");
    EXPECT_NE(r.err.find("\"" + w.g1a + "\" is a device, not a file: nothing was written.\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("not permitted"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::read_symlink(w.g1a), "/dev/null");
}

// A file Goshawk cannot read names the fault and where it lies: a cut binary
// file its offset, a cut ASCII file its line, a damaged curve its record.
TEST(Goshawk, DamagedFilesSayWhyAndWhere)
{
    Workspace w;
    const std::string whole = TempDir::Slurp(w.fbx);
    const std::string ascii = fbxbytes::EncodeAscii(fbxbytes::AnimatedScene(7500, false), 7500);
    const size_t quote = ascii.find('"', ascii.find("Objects:"));
    const std::string line = std::to_string(1 + std::count(ascii.begin(), ascii.begin() + quote, '\n'));
    const std::vector<uint8_t> curve = fbxbytes::EncodeBinary(fbxbytes::DamagedCurveScene(true), 7500, false);
    struct Case
    {
        const char *file;
        std::string bytes, first_line, reason;
    };
    const Case cases[] = {
        {"cut.fbx", whole.substr(0, whole.size() / 2), "FBX: import Initialize failed.", " at offset "},
        {"cut_ascii.fbx", ascii.substr(0, quote + 3), "FBX: import Initialize failed.",
         "damaged ASCII FBX file: unterminated string (line " + line + ")\n"},
        {"curve.fbx", std::string(curve.begin(), curve.end()), "FBX: import failed.",
         "animation curve 502: 2 key times but 3 key values (record at offset "},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = w.dir.Put(std::string("my anims/") + c.file, c.bytes);
        ProgramResult r = w.Run({path, w.g1m});
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.out, "Press enter to exit.");
        EXPECT_EQ(r.err.rfind(c.first_line + "\n\"" + path + "\": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(TempDir::Entries(w.folder), (std::vector<std::string>{"cube model.g1m", "cube model.oid", "curve.fbx",
                                                                    "cut.fbx", "cut_ascii.fbx", "walk.FBX"}));
}

// --- Round trip -------------------------------------------------------------

namespace {

typedef std::array<float, 3> V3;

uint64_t Pack(const V3 &v)
{
    return G1aFile::PackVector(v.data());
}

V3 Unpack(uint64_t p)
{
    V3 v;
    G1aFile::UnpackVector(p, v.data());
    return v;
}

// A channel whose keys hold the values and, in c1, the step to the next key
// (none after the last): what the import makes of an exported animation.
g1a_fixture::Channel Channel(uint16_t opcode, const std::vector<std::pair<uint16_t, V3>> &keys)
{
    g1a_fixture::Channel ch;
    ch.opcode = opcode;
    for (size_t i = 0; i < keys.size(); i++)
    {
        g1a_fixture::Key k;
        k.frame = keys[i].first;
        k.c[0] = Pack(keys[i].second);
        if (i + 1 < keys.size())
        {
            V3 a = Unpack(k.c[0]), b = Unpack(Pack(keys[i + 1].second));
            k.c[1] = Pack({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
        }
        ch.keys.push_back(k);
    }
    return ch;
}

} // namespace

// A builder-made animation on the skinned model (bones named by default)
// goes to FBX with the export driver and comes back through Goshawk with
// the same frames and, within the packing step, the same values.
TEST(Goshawk, RoundTripThroughFbx)
{
    g1a_fixture::Anim anim;
    anim.duration = 40;
    anim.bones.resize(3);
    anim.bones[0].id = 0;
    anim.bones[0].channels = {
        Channel(0, {{0, {0.3f, 0, 0}}, {20, {0, 0.5f, -0.25f}}, {30, {0.2f, -0.4f, 0.6f}}}),
        Channel(1, {{0, {1, 2, 3}}, {10, {1.5f, -2, 0.25f}}, {25, {0, 0, 0}}}),
    };
    anim.bones[1].id = 2;
    anim.bones[1].channels = {
        Channel(0, {{5, {-1.0f, 0.5f, 0.25f}}, {39, {0.1f, 1.2f, -0.7f}}}),
        Channel(2, {{0, {1, 1.5f, 1}}}),
    };
    anim.bones[2].id = 3;
    anim.bones[2].channels = {
        Channel(2, {{0, {1, 1, 1}}, {12, {2, 0.5f, 1.25f}}, {39, {0.75f, 1, 3}}}),
    };

    for (bool linear : {false, true})
    {
        SCOPED_TRACE(linear ? "linear, unrolled" : "cubic");
        TempDir dir;
        const std::string g1m = dir.Put("model.g1m", Bytes(g1mfix::MakeSkinnedModel()));
        const std::string source = dir.Put("source.g1a", Bytes(g1a_fixture::Build(anim)));
        const std::string fbx = dir / "anim.fbx";
        ASSERT_TRUE(convert_to_fbx(g1m, fbx, source, linear, linear));

        ProgramResult r = RunProgram(ToolPath("Goshawk"), {fbx, g1m}, "", dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;

        G1aFile back;
        ASSERT_TRUE(back.LoadFromFile(dir / "anim.g1a", true));
        EXPECT_EQ(back.duration, anim.duration);
        EXPECT_EQ(back.framerate, 60.0f);
        ASSERT_EQ(back.bones.size(), anim.bones.size());
        for (size_t b = 0; b < anim.bones.size(); b++)
        {
            EXPECT_EQ(back.bones[b].id, anim.bones[b].id);
            const std::vector<G1aKey> *channels[3] = {&back.bones[b].rotation, &back.bones[b].translation,
                                                      &back.bones[b].scale};
            std::vector<G1aKey> empty;
            std::vector<const std::vector<G1aKey> *> seen(3, &empty);
            for (const g1a_fixture::Channel &want : anim.bones[b].channels)
            {
                const std::vector<G1aKey> &got = *channels[want.opcode];
                seen[want.opcode] = &got;
                ASSERT_EQ(got.size(), want.keys.size()) << "bone " << b << " opcode " << want.opcode;
                // Rotations pass through Euler angles in single precision.
                const float tolerance = want.opcode == 0 ? 1e-4f : 0.0f;
                for (size_t k = 0; k < got.size(); k++)
                {
                    EXPECT_EQ(got[k].frame, want.keys[k].frame);
                    for (int c = 0; c < 2; c++)
                    {
                        V3 g = Unpack(got[k].coefficients[c]), e = Unpack(want.keys[k].c[c]);
                        for (int i = 0; i < 3; i++)
                            EXPECT_NEAR(g[i], e[i], tolerance + 1e-6f)
                                << "bone " << b << " opcode " << want.opcode << " key " << k << " c" << c;
                    }
                }
            }
            for (int op = 0; op < 3; op++)
            {
                if (seen[op] == &empty)
                {
                    EXPECT_TRUE(channels[op]->empty()) << "bone " << b << " opcode " << op;
                }
            }
        }
    }
}
