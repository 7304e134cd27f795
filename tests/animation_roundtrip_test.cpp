// Animations that go out to FBX and come back: G1A files through Harrier,
// Goshawk and Harrier again; an animation made in Blender and exported with
// its default settings, through Goshawk; and our reading of curves against
// the values Blender reads from the same file. Each is compared at every key
// time of the G1A (or of the curves) and at the end of the animation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fbx/FbxImportDriver.h"
#include "fixtures/external_tools.h"
#include "fixtures/fbx_scenes.h"
#include "fixtures/g1a_demo.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "g1/G1aFile.h"
#include "g1/G1mFile.h"
#include "platform/fbx/fbxsdk.h"
#include "temp_dir.h"

namespace {

typedef std::array<double, 3> Vec;
typedef std::array<double, 4> Quat;   // x, y, z, w

const double kDegreesPerRadian = 57.29577951308232;

Quat QuatOfRotationVector(const Vec &v)
{
    const double a = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double s = a > 1e-12 ? std::sin(a / 2) / a : 0.5;
    return {v[0] * s, v[1] * s, v[2] * s, std::cos(a / 2)};
}

// The rotation Rz * Ry * Rx of Euler angles in degrees, as FBX nodes turn.
Quat QuatOfEuler(const Vec &degrees)
{
    double c[3], s[3];
    for (int i = 0; i < 3; i++)
    {
        c[i] = std::cos(degrees[i] / kDegreesPerRadian / 2);
        s[i] = std::sin(degrees[i] / kDegreesPerRadian / 2);
    }
    return {s[0] * c[1] * c[2] - c[0] * s[1] * s[2], c[0] * s[1] * c[2] + s[0] * c[1] * s[2],
            c[0] * c[1] * s[2] - s[0] * s[1] * c[2], c[0] * c[1] * c[2] + s[0] * s[1] * s[2]};
}

// The angle of the rotation that takes one to the other, in degrees.
double GapDegrees(const Quat &a, const Quat &b)
{
    double dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2 * std::acos(std::min(1.0, dot)) * kDegreesPerRadian;
}

enum Channel { kRotation, kTranslation, kScale };
const char *const kChannelNames[3] = {"rotation", "translation", "scale"};

const std::vector<G1aKey> &ChannelKeys(const G1aBone &bone, int channel)
{
    return channel == kRotation ? bone.rotation : channel == kTranslation ? bone.translation : bone.scale;
}

// A channel of a G1A as it plays at a frame: the key at or before the frame
// along its cubic, which spans to the next key or, for the last key, to the
// end of the animation.
Vec G1aValueAt(const std::vector<G1aKey> &keys, uint16_t duration, unsigned frame)
{
    size_t k = 0;
    while (k + 1 < keys.size() && keys[k + 1].frame <= frame)
        k++;
    const unsigned start = keys[k].frame;
    const unsigned end = k + 1 < keys.size() ? keys[k + 1].frame : std::max<unsigned>(duration, start);
    float v[3];
    if (frame <= start || end == start)
        keys[k].GetValue(v, 0, 1);
    else
        keys[k].GetValue(v, static_cast<uint16_t>(std::min(frame, end) - start), static_cast<uint16_t>(end - start));
    return {v[0], v[1], v[2]};
}

FbxPropertyT<FbxDouble3> &NodeChannel(FbxNode *node, int channel)
{
    return channel == kRotation ? node->LclRotation : channel == kTranslation ? node->LclTranslation : node->LclScaling;
}

// A node's channel at a time, as a reader plays it: each axis's curve, or
// the node's own value for an axis without one.
Vec FbxValueAt(FbxNode *node, FbxAnimLayer *layer, int channel, double seconds)
{
    FbxTime time;
    time.SetSecondDouble(seconds);
    const FbxDouble3 own = NodeChannel(node, channel).Get();
    Vec v;
    const char *const axes[3] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; a++)
    {
        FbxAnimCurve *curve = NodeChannel(node, channel).GetCurve(layer, axes[a], false);
        v[a] = curve && curve->KeyGetCount() ? curve->Evaluate(time) : own[a];
    }
    return v;
}

// An FBX file read with our reader, with its first stack's first layer.
struct SceneFile
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = nullptr;
    FbxAnimLayer *layer = nullptr;

    explicit SceneFile(const std::string &path)
    {
        manager->SetIOSettings(FbxIOSettings::Create(manager, "IOSRoot"));
        scene = import_fbx_scene(manager, path);
        if (scene && scene->GetSrcObjectCount<FbxAnimStack>() > 0)
            layer = scene->GetSrcObject<FbxAnimStack>(0)->GetSrcObject<FbxAnimLayer>(0);
    }
    ~SceneFile() { manager->Destroy(); }
};

// Every animated channel of `g1a` against the same bone's node in `file`, at
// each key's frame and at the end of the animation: rotations within 1.5
// degrees, translations and scales within `tolerance`. Returns the largest
// rotation gap.
double ExpectSamePoses(const G1aFile &g1a, const G1mFile &model, const SceneFile &file, double tolerance,
                       const std::string &what)
{
    double worst = 0;
    if (!file.scene || !file.layer)
    {
        ADD_FAILURE() << what << ": no animated scene";
        return worst;
    }
    for (const G1aBone &bone : g1a.bones)
    {
        std::string name;
        EXPECT_TRUE(model.BoneIDToName(bone.id, name)) << bone.id;
        FbxNode *node = file.scene->FindNodeByName(name.c_str());
        if (!node)
        {
            ADD_FAILURE() << what << ": no node " << name;
            continue;
        }
        for (int channel = kRotation; channel <= kScale; channel++)
        {
            const std::vector<G1aKey> &keys = ChannelKeys(bone, channel);
            if (keys.empty())
                continue;
            std::set<unsigned> frames;
            for (const G1aKey &k : keys)
                frames.insert(k.frame);
            frames.insert(g1a.duration);
            for (unsigned frame : frames)
            {
                const Vec want = G1aValueAt(keys, g1a.duration, frame);
                const Vec got = FbxValueAt(node, file.layer, channel, frame / static_cast<double>(g1a.framerate));
                const std::string where = what + ": " + name + " " + kChannelNames[channel] + " at frame " +
                                          std::to_string(frame);
                if (channel == kRotation)
                {
                    const double gap = GapDegrees(QuatOfRotationVector(want), QuatOfEuler(got));
                    worst = std::max(worst, gap);
                    EXPECT_LT(gap, 1.5) << where << ": Euler (" << got[0] << ", " << got[1] << ", " << got[2]
                                        << ")";
                }
                else
                {
                    for (int a = 0; a < 3; a++)
                        EXPECT_NEAR(got[a], want[a], tolerance) << where << " axis " << a;
                }
            }
        }
    }
    return worst;
}

// A G1A channel from values at frames, each key a cubic (c1, c2, c3 as
// given after the value) towards the next.
struct KeyValues
{
    uint16_t frame;
    float c[4][3];
};

std::vector<G1aKey> MakeKeys(const std::vector<KeyValues> &values)
{
    std::vector<G1aKey> keys;
    for (const KeyValues &v : values)
    {
        G1aKey k;
        k.frame = v.frame;
        for (int i = 0; i < 4; i++)
            k.coefficients[i] = G1aFile::PackVector(v.c[i]);
        keys.push_back(k);
    }
    return keys;
}

// A two-second wave along the demo limb whose last keys still move: each
// last segment, linear or cubic, ends at the duration somewhere else than
// where it starts.
std::vector<uint8_t> MakeMovingEnd()
{
    G1aFile anim;
    anim.framerate = 60.0f;
    anim.duration = 120;
    G1aBone root, spine, head;
    root.id = 0;
    root.translation = MakeKeys({{0, {{0, 0, 0}, {0, 0.5f, 0}, {0, 0, 0}, {0, 0, 0}}},
                                 {40, {{0, 0.5f, 0}, {0.25f, -0.5f, 0}, {0, 0, 0}, {0, 0, 0}}}});
    spine.id = 2;
    spine.rotation = MakeKeys({{0, {{0, 0, 0}, {0, 0, 0.6f}, {0, 0, 0}, {0, 0, 0}}},
                               {30, {{0, 0, 0.6f}, {0, 0, -1.2f}, {0, 0, 0}, {0, 0, 0}}},
                               {60, {{0, 0, -0.6f}, {0.2f, 0.1f, 0.3f}, {0.1f, 0, 0.9f}, {0, 0, -0.2f}}}});
    head.id = 3;
    head.rotation = MakeKeys({{0, {{0, 0, 1.5707964f}, {0, 0, 0.8f}, {0, 0, 0}, {0, 0, 0}}},
                              {90, {{0, 0, 2.3707964f}, {0.3f, 0, -1.6f}, {0, 0, 0}, {0, 0, 0}}}});
    head.scale = MakeKeys({{0, {{1, 1, 1}, {0.5f, 0.25f, 0}, {-0.25f, 0, 0}, {0, 0, 0.125f}}}});
    anim.bones = {root, spine, head};
    return anim.SaveBytes();
}

// The demo model converted by Kestrel, with its G1M beside the FBX file.
struct DemoModel
{
    TempDir dir;
    std::string g1m, fbx;
    G1mFile model;

    DemoModel()
    {
        const std::vector<uint8_t> bytes = g1mfix::MakeDemoModel();
        g1m = dir.Put("demo.g1m", std::string(bytes.begin(), bytes.end()));
        fbx = dir / "demo.fbx";
        model.parse_nuno = false;
        EXPECT_TRUE(model.LoadFromFile(g1m, true));
        model.SetDefaultBoneNames();
    }
};

bool Harrier(const std::string &g1a, const std::string &g1m, const std::string &answers)
{
    ProgramResult r = RunProgram(ToolPath("Harrier"), {g1a, g1m}, answers + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.exit_code == 0;
}

bool Goshawk(const std::string &fbx, const std::string &g1m)
{
    ProgramResult r = RunProgram(ToolPath("Goshawk"), {fbx, g1m}, "\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.exit_code == 0;
}

// Runs one of our Blender scripts; its output when it succeeded, else "".
std::string Blender(const std::string &script, const std::vector<std::string> &args)
{
    std::string cmd = "blender -b --factory-startup --python-exit-code 1 --python " +
                      Quote(std::string(COBALT_SOURCE_DIR) + "/tests/blender/" + script) + " --";
    for (const std::string &a : args)
        cmd += " " + Quote(a);
    std::string out;
    const int code = RunCommand(cmd, out);
    EXPECT_EQ(code, 0) << out;
    return code == 0 ? out : std::string();
}

// A G1A through Harrier (with the answers given), Goshawk and Harrier again:
// the last FBX file plays the first G1A.
void ThroughHarrierGoshawkHarrier(const std::vector<uint8_t> &g1a_bytes, const std::string &answers)
{
    DemoModel m;
    G1aFile original;
    ASSERT_TRUE(original.Load(g1a_bytes.data(), g1a_bytes.size()));
    const std::string g1a = m.dir.Put("anim.g1a", std::string(g1a_bytes.begin(), g1a_bytes.end()));
    const std::string fbx = m.dir / "anim.fbx";
    ASSERT_TRUE(Harrier(g1a, m.g1m, answers));
    ASSERT_TRUE(Goshawk(fbx, m.g1m));
    ASSERT_TRUE(Harrier(g1a, m.g1m, answers));
    SceneFile back(fbx);
    ExpectSamePoses(original, m.model, back, 2e-3, "through Harrier, Goshawk and Harrier");
}

// The modder's road: the model through Kestrel, animated in Blender and
// exported with its default settings, through Goshawk. The G1A plays what
// Blender had at each frame (its export sampled at every frame).
void BlenderAnimationThroughGoshawk()
{
    DemoModel m;
    ProgramResult k = RunProgram(ToolPath("Kestrel"), {m.g1m}, "\n");
    ASSERT_EQ(k.exit_code, 1) << k.err;
    const std::string made = m.dir / "made.fbx", every = m.dir / "every_frame.fbx";
    ASSERT_NE(Blender("animate_fbx.py", {m.fbx, made, every}).find("animate_fbx: exported"), std::string::npos);

    // Simplified curves carry keys on frames of their own.
    {
        SceneFile file(made);
        ASSERT_NE(file.layer, nullptr);
        FbxNode *spine = file.scene->FindNodeByName("UnnamedBone#1");
        ASSERT_NE(spine, nullptr);
        std::set<FbxLongLong> times[3];
        const char *const axes[3] = {"X", "Y", "Z"};
        for (int a = 0; a < 3; a++)
            if (FbxAnimCurve *c = spine->LclRotation.GetCurve(file.layer, axes[a], false))
                for (int i = 0; i < c->KeyGetCount(); i++)
                    times[a].insert(c->KeyGetTime(i).Get());
        EXPECT_FALSE(times[0] == times[1] && times[1] == times[2]) << "Blender keyed every axis on the same frames";
    }

    ASSERT_TRUE(Goshawk(made, m.g1m));
    G1aFile g1a;
    ASSERT_TRUE(g1a.LoadFromFile(m.dir / "made.g1a", true));
    ASSERT_FALSE(g1a.bones.empty());
    SceneFile truth(every);
    const double worst = ExpectSamePoses(g1a, m.model, truth, 2e-3, "Blender's default export through Goshawk");
    std::printf("largest rotation gap: %.3f degrees\n", worst);
}

// Linear curves with keys on different frames per axis, on a node below
// another (so Blender takes its values as they stand), and an axis without
// a curve: what we read at every key time of any axis is what Blender reads.
void CurvesReadAsBlenderReadsThem()
{
    TempDir dir;
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "curves");
    scene->GetGlobalSettings().SetTimeMode(FbxTime::eFrames60);
    FbxAnimStack *stack = FbxAnimStack::Create(scene, "Take");
    FbxAnimLayer *layer = FbxAnimLayer::Create(scene, "Base");
    stack->AddMember(layer);
    FbxNode *holder = FbxNode::Create(scene, "Holder");
    scene->GetRootNode()->AddChild(holder);
    FbxNode *probe = FbxNode::Create(scene, "Probe");
    holder->AddChild(probe);
    probe->LclTranslation.Set(FbxDouble3(0, 0.5, 0));

    struct Curve
    {
        FbxPropertyT<FbxDouble3> *prop;
        const char *axis;
        std::vector<std::pair<int, float>> keys;   // frame, value
    };
    const Curve curves[] = {
        {&probe->LclRotation, "X", {{0, 0}, {20, 40}, {50, -10}}},
        {&probe->LclRotation, "Y", {{10, 15}, {40, 35}}},
        {&probe->LclRotation, "Z", {{0, 5}, {60, 65}}},
        {&probe->LclTranslation, "X", {{5, 1}, {30, 2}}},
        {&probe->LclTranslation, "Z", {{0, 0}, {25, 3}, {60, 1}}},
    };
    std::set<int> frames;
    for (const Curve &c : curves)
    {
        FbxAnimCurve *curve = c.prop->GetCurve(layer, c.axis, true);
        for (const auto &k : c.keys)
        {
            FbxTime t;
            t.SetSecondDouble(k.first / 60.0);
            curve->KeyAppend(t, k.second, FbxAnimCurveDef::eInterpolationLinear);
            frames.insert(k.first);
        }
    }

    std::string expect = "{\"fps\": 60, \"objects\": [";
    for (int frame : frames)
    {
        const Vec r = FbxValueAt(probe, layer, kRotation, frame / 60.0);
        const Vec t = FbxValueAt(probe, layer, kTranslation, frame / 60.0);
        char buf[256];
        std::snprintf(buf, sizeof(buf),
                      "%s{\"name\": \"Probe\", \"frame\": %d, \"rotation_degrees\": [%.6f, %.6f, %.6f], "
                      "\"location\": [%.6f, %.6f, %.6f]}",
                      frame == *frames.begin() ? "" : ",\n", frame + 1, r[0], r[1], r[2], t[0], t[1], t[2]);
        expect += buf;
    }
    expect += "]}";

    const std::string path = dir / "curves.fbx";
    std::string error;
    ASSERT_TRUE(fbxscenes::ExportScene(manager, scene, path, error)) << error;
    manager->Destroy();
    const std::string expect_path = dir.Put("expect.json", expect);
    const std::string out = Blender("check_fbx.py", {path, expect_path});
    EXPECT_NE(out.find("object Probe frame 61 "), std::string::npos) << out;
    EXPECT_NE(out.find("check_fbx: all expectations met"), std::string::npos) << out;
}

struct RoundTrip
{
    const char *name;
    bool needs_blender;
    std::function<void()> run;
};

const RoundTrip kRoundTrips[] = {
    {"BlenderDefaultExportThroughGoshawk", true, BlenderAnimationThroughGoshawk},
    {"DemoThroughHarrierGoshawkHarrier", false,
     [] { ThroughHarrierGoshawkHarrier(g1a_fixture::MakeDemoAnimation(), "2\ny"); }},
    {"MovingEndThroughHarrierGoshawkHarrier", false,
     [] { ThroughHarrierGoshawkHarrier(MakeMovingEnd(), "1\nn"); }},
    {"MovingEndThroughHarrierGoshawkHarrierUnrolled", false,
     [] { ThroughHarrierGoshawkHarrier(MakeMovingEnd(), "2\ny"); }},
    {"CurvesReadAsBlenderReadsThem", true, CurvesReadAsBlenderReadsThem},
};

void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << c.name;
}

class AnimationRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

} // namespace

TEST_P(AnimationRoundTrip, HoldsItsPoseAtEveryKey)
{
    const RoundTrip &c = GetParam();
    if (c.needs_blender && !OnPath("blender"))
        GTEST_SKIP() << "blender is not installed: the Blender round trip " << c.name << " did not run";
    c.run();
}

INSTANTIATE_TEST_SUITE_P(Table, AnimationRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });
