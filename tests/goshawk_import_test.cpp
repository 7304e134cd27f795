// FBX animation import into G1A key tracks: scenes written with our FBX
// writer and read back, the real sample files, and the driver.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fbx/FbxImportDriver.h"
#include "fbx_samples.h"
#include "fbx/G1aFbxImport.h"
#include "fixtures/fbx_bytes.h"
#include "fixtures/fbx_scenes.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1aFile.h"
#include "g1/G1mFile.h"
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/fbxsdk.h"
#include "temp_dir.h"

namespace {

typedef std::array<double, 3> Vec;

// A skeleton-only model in a folder, with a bone-name file beside it.
// `id_table[id]` is the bone index of an id (0xFFFF: none).
struct ModelFiles
{
    TempDir dir;
    std::string g1m;
    G1mFile model;

    ModelFiles(size_t num_bones, const std::vector<uint16_t> &id_table, const std::string &oid)
    {
        g1mfix::Skeleton s;
        s.id_table = id_table;
        s.bones.resize(num_bones);
        for (size_t i = 1; i < num_bones; i++)
            s.bones[i].parent = 0;
        g1mfix::G1mBuilder b(37);
        b.AddSkeleton(s);
        std::vector<uint8_t> bytes = b.Finish();
        g1m = dir.Put("model.g1m", std::string(bytes.begin(), bytes.end()));
        dir.Put("model.oid", oid);

        model.parse_nuno = false;
        EXPECT_TRUE(model.LoadFromFile(g1m, true));
        load_oid_names(g1m, model);
    }
};

// Bones 0-3. Ids: 0 -> bone 0 "Root", 1 -> bone 3 (keeps its default name
// "UnnamedBone#3"), 2 -> bone 1 "Head", 3 -> none, 4 -> bone 2 "Arm".
ModelFiles &EdgeModel()
{
    static ModelFiles m(4, {0, 3, 1, 0xFFFF, 2}, "0, Root\n2, Head\n4, Arm\n");
    return m;
}

// A scene of our FBX scene model with one stack and layer (unless asked
// otherwise) and helpers to add nodes and keys.
struct Rig
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "edge");
    FbxAnimStack *stack = nullptr;
    FbxAnimLayer *layer = nullptr;

    explicit Rig(int stacks = 1, int layers = 1)
    {
        for (int s = 0; s < stacks; s++)
        {
            FbxAnimStack *st = FbxAnimStack::Create(scene, s == 0 ? "Take" : "Other take");
            for (int l = 0; l < layers; l++)
            {
                FbxAnimLayer *ly = FbxAnimLayer::Create(scene, l == 0 ? "Base" : "Extra");
                st->AddMember(ly);
                if (s == 0 && l == 0)
                    layer = ly;
            }
            if (s == 0)
                stack = st;
        }
    }
    ~Rig() { manager->Destroy(); }

    FbxNode *Node(const char *name, FbxNode *parent = nullptr)
    {
        FbxNode *n = FbxNode::Create(scene, name);
        (parent ? parent : scene->GetRootNode())->AddChild(n);
        return n;
    }

    // Keys as (seconds, value) on one channel of a property.
    void Keys(FbxPropertyT<FbxDouble3> &prop, const char *axis, const std::vector<std::pair<double, float>> &keys,
              FbxAnimLayer *on = nullptr)
    {
        FbxAnimCurve *curve = prop.GetCurve(on ? on : layer, axis, true);
        ASSERT_NE(curve, nullptr);
        for (const auto &k : keys)
        {
            FbxTime t;
            t.SetSecondDouble(k.first);
            curve->KeySetValue(curve->KeyAdd(t), k.second);
        }
    }
};

// Goshawk's import road on a file: the full import, then imported for the
// model. Messages are returned. Imported again with only what the
// conversion reads (the scope Goshawk uses), the file must give the same
// animation and the same messages.
bool ImportFileBothWays(const std::string &path, const G1mFile &model, G1aFile &g1a, std::string &messages)
{
    auto import = [&](const FbxAnimationScope *scope, G1aFile &out, std::string &said) {
        FbxManager *manager = FbxManager::Create();
        manager->SetIOSettings(FbxIOSettings::Create(manager, "IOSRoot"));
        testing::internal::CaptureStderr();
        FbxScene *scene = import_fbx_scene(manager, path, scope);
        bool ok = scene && out.ImportFbx(scene, model);
        said = testing::internal::GetCapturedStderr();
        manager->Destroy();
        return ok;
    };
    const bool ok = import(nullptr, g1a, messages);
    const FbxAnimationScope scope = g1a_animation_scope(model);
    G1aFile scoped;
    std::string scopedMessages;
    EXPECT_EQ(import(&scope, scoped, scopedMessages), ok);
    EXPECT_EQ(scopedMessages, messages);
    if (ok)
    {
        EXPECT_EQ(scoped.SaveBytes(), g1a.SaveBytes());
    }
    return ok;
}

// The rig's scene written by our FBX writer and read back both ways.
bool ImportThroughFile(Rig &rig, const G1mFile &model, G1aFile &g1a, std::string &messages)
{
    TempDir dir;
    const std::string path = dir / "scene.fbx";
    std::string error;
    if (!fbxscenes::ExportScene(rig.manager, rig.scene, path, error))
    {
        ADD_FAILURE() << "writer: " << error;
        return false;
    }
    return ImportFileBothWays(path, model, g1a, messages);
}

Vec Unpack(uint64_t packed)
{
    float v[3];
    G1aFile::UnpackVector(packed, v);
    return {v[0], v[1], v[2]};
}

// Largest packing step among values of this size: what packing may lose.
double Step(const Vec &v)
{
    double m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    int e = 0;
    while (e < 15 && std::round(m * std::ldexp(1.0, 15 - e)) > 524287.0)
        e++;
    return std::ldexp(1.0, e - 15);
}

void ExpectVec(uint64_t packed, const Vec &want, double tolerance, const std::string &what)
{
    Vec got = Unpack(packed);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " component " << i;
}

// Rotation vector (axis times angle) of Euler angles in degrees applied X,
// then Y, then Z, built by multiplying the three axis quaternions.
Vec RotationVector(double dx, double dy, double dz)
{
    auto axis_quat = [](int axis, double degrees) {
        std::array<double, 4> q = {0, 0, 0, std::cos(degrees * M_PI / 360.0)};
        q[axis] = std::sin(degrees * M_PI / 360.0);
        return q;
    };
    auto mul = [](const std::array<double, 4> &a, const std::array<double, 4> &b) {
        return std::array<double, 4>{a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                                     a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                                     a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                                     a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    };
    std::array<double, 4> q = mul(axis_quat(2, dz), mul(axis_quat(1, dy), axis_quat(0, dx)));
    double s = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    if (s < 1e-12)
        return {0, 0, 0};
    double angle = 2.0 * std::atan2(s, q[3]);
    return {q[0] / s * angle, q[1] / s * angle, q[2] / s * angle};
}

Vec Sub(const Vec &a, const Vec &b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

std::vector<uint16_t> Frames(const std::vector<G1aKey> &keys)
{
    std::vector<uint16_t> f;
    for (const G1aKey &k : keys)
        f.push_back(k.frame);
    return f;
}

const G1aBone *FindBone(const G1aFile &g1a, uint16_t id)
{
    for (const G1aBone &b : g1a.bones)
        if (b.id == id)
            return &b;
    return nullptr;
}

const double kTol = 1e-4;

// The rig's scene is refused with these messages, by the import and by the
// driver, which then writes no file.
void ExpectRefused(Rig &rig, const std::string &said)
{
    G1aFile g1a;
    std::string messages;
    EXPECT_FALSE(ImportThroughFile(rig, EdgeModel().model, g1a, messages));
    EXPECT_EQ(messages, said);
    EXPECT_TRUE(g1a.bones.empty());

    TempDir dir;
    std::string error;
    ASSERT_TRUE(fbxscenes::ExportScene(rig.manager, rig.scene, dir / "walk.fbx", error)) << error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(convert_to_g1a(dir / "walk.fbx", dir / "walk.g1a", EdgeModel().g1m));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said + "Import failed.\n");
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"walk.fbx"}));
}

} // namespace

// --- Euler conversion ------------------------------------------------------------

TEST(GoshawkEuler, AxisAngleOfEulerAngles)
{
    const double cases[][3] = {{90, 0, 0}, {0, -45, 0}, {0, 0, 170}, {10, 20, 30}, {-10, -20, -30}, {0, 0, 0},
                               {1e-3, 0, 0}};
    for (const auto &c : cases)
    {
        float out[3];
        euler_to_axis_angle(out, FbxVector4(c[0], c[1], c[2]));
        Vec want = RotationVector(c[0], c[1], c[2]);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(out[i], want[i], 2e-5) << c[0] << " " << c[1] << " " << c[2] << " component " << i;
    }
}

// The export turns rotation vectors into Euler angles with quat_to_euler;
// the import must give back the angles it wrote.
TEST(GoshawkEuler, InverseOfTheExportConversion)
{
    const double cases[][3] = {{10, 20, 30}, {-80, 5, 120}, {45, -60, -150}};
    for (const auto &c : cases)
    {
        double radians[3] = {c[0] * M_PI / 180, c[1] * M_PI / 180, c[2] * M_PI / 180};
        float q[4], euler[3];
        euler_to_quat(q, radians);
        quat_to_euler(euler, q);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(euler[i], c[i], 1e-3) << c[0] << " " << c[1] << " " << c[2];
    }
}

// --- Import of scenes written by our writer ----------------------------------------

TEST(GoshawkImport, RotationKeysBecomeOneLinearSegment)
{
    Rig rig;
    FbxNode *head = rig.Node("Head");
    rig.Keys(head->LclRotation, "X", {{0.0, 0.0f}, {1.0, 90.0f}});

    G1aFile g1a;
    std::string messages;
    ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
    EXPECT_EQ(messages, "");
    EXPECT_EQ(g1a.version, 50u);
    EXPECT_EQ(g1a.framerate, 60.0f);
    EXPECT_EQ(g1a.duration, 60);
    ASSERT_EQ(g1a.bones.size(), 1u);
    EXPECT_EQ(g1a.bones[0].id, 2);
    ASSERT_EQ(Frames(g1a.bones[0].rotation), std::vector<uint16_t>{0});
    const G1aKey &k = g1a.bones[0].rotation[0];
    EXPECT_EQ(k.coefficients[0], 0u);
    ExpectVec(k.coefficients[1], {M_PI / 2, 0, 0}, kTol, "c1");
    EXPECT_EQ(k.coefficients[2], 0u);
    EXPECT_EQ(k.coefficients[3], 0u);
    EXPECT_TRUE(g1a.bones[0].translation.empty());
    EXPECT_TRUE(g1a.bones[0].scale.empty());
}

// Frames are seconds times 60, halves away from zero; keys of one curve on
// one frame keep the later value; an axis without a key at a frame takes its
// curve's value there.
TEST(GoshawkImport, FramesFromSeconds)
{
    Rig rig;
    FbxNode *arm = rig.Node("Arm");
    rig.Keys(arm->LclTranslation, "X",
             {{1.25 / 60, 1.0f}, {1.75 / 60, 2.0f}, {2.5 / 60, 3.0f}, {3.6 / 60, 4.0f}, {4.4 / 60, 5.0f}, {10.0 / 60, 6.0f}});
    rig.Keys(arm->LclTranslation, "Y", {{6.5 / 60, 7.0f}});

    G1aFile g1a;
    std::string messages;
    ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
    ASSERT_EQ(g1a.bones.size(), 1u);
    EXPECT_EQ(g1a.bones[0].id, 4);
    EXPECT_EQ(g1a.duration, 10);
    const std::vector<G1aKey> &keys = g1a.bones[0].translation;
    ASSERT_EQ(Frames(keys), (std::vector<uint16_t>{1, 2, 3, 4, 7}));
    // Y's single key holds its value before and after it.
    const Vec values[] = {{1, 7, 0}, {2, 7, 0}, {3, 7, 0}, {5, 7, 0}};
    for (size_t i = 0; i < 4; i++)
        ExpectVec(keys[i].coefficients[0], values[i], 0, "c0 of key " + std::to_string(i));
    // At frame 7, X lies on its curve between the keys 5 and 6 around it.
    const Vec at7 = Unpack(keys[4].coefficients[0]);
    EXPECT_GT(at7[0], 5.0);
    EXPECT_LT(at7[0], 6.0);
    EXPECT_EQ(at7[1], 7.0);
    // The last one kept leads to the removed key at frame 10: (6, 7, 0).
    ExpectVec(keys[4].coefficients[1], {6 - at7[0], 0, 0}, Step(at7), "c1 of the last key");
}

// An axis without a key at a frame where another axis has one takes the value
// its curve plays there: constant, linear, or cubic with the slopes the file
// gives; before its first key and after its last, the nearest key's value.
// An axis without a curve takes the node's own value.
TEST(GoshawkImport, AxesWithoutAKeyTakeTheirCurvesValue)
{
    struct AxisKeys
    {
        const char *axis;
        FbxAnimCurveDef::EInterpolationType interpolation;
        std::vector<std::pair<double, float>> keys;   // seconds, value
    };
    struct Case
    {
        const char *name;
        FbxDouble3 own;   // the node's translation
        std::vector<AxisKeys> curves;
        std::vector<uint16_t> frames;
        std::vector<Vec> values;
    };
    const auto linear = FbxAnimCurveDef::eInterpolationLinear;
    const auto constant = FbxAnimCurveDef::eInterpolationConstant;
    const auto cubic = FbxAnimCurveDef::eInterpolationCubic;
    const Case cases[] = {
        {"linear, held past the ends, no curve",
         FbxDouble3(0, 70, 0),
         {{"X", linear, {{0.0, 0.0f}, {1.0, 90.0f}}}, {"Z", linear, {{0.25, 20.0f}, {0.5, 40.0f}}}},
         {0, 15, 30, 60},
         {{0, 70, 20}, {22.5, 70, 20}, {45, 70, 40}, {90, 70, 40}}},
        {"constant",
         FbxDouble3(0, 0, 0),
         {{"X", constant, {{0.0, 10.0f}, {1.0, 30.0f}}}, {"Y", linear, {{0.0, 0.0f}, {0.5, 5.0f}}}},
         {0, 30, 60},
         {{10, 0, 0}, {10, 5, 0}, {30, 5, 0}}},
        // Hermite from 0 to 10 over 1 s, leaving at 60 per second and
        // arriving flat: at the middle 60/8 + 10/2.
        {"cubic with the file's slopes",
         FbxDouble3(0, 0, 0),
         {{"X", cubic, {{0.0, 0.0f}, {1.0, 10.0f}}}, {"Y", linear, {{0.0, 0.0f}, {0.5, 1.0f}}}},
         {0, 30, 60},
         {{0, 0, 0}, {12.5, 1, 0}, {10, 1, 0}}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        FbxNode *arm = rig.Node("Arm");
        arm->LclTranslation.Set(c.own);
        for (const AxisKeys &a : c.curves)
        {
            FbxAnimCurve *curve = arm->LclTranslation.GetCurve(rig.layer, a.axis, true);
            for (const auto &k : a.keys)
            {
                FbxTime t;
                t.SetSecondDouble(k.first);
                curve->KeyAppend(t, k.second, a.interpolation);
            }
            if (a.interpolation == cubic)
            {
                curve->KeySetTangentMode(0, FbxAnimCurveDef::eTangentUser);
                curve->KeySetSlopes(0, 60.0f, 0.0f);
                curve->KeySetTangentMode(1, FbxAnimCurveDef::eTangentUser);
            }
        }
        // Keys to two seconds on another bone set the duration past these.
        rig.Keys(rig.Node("Head")->LclTranslation, "X", {{0.0, 0.0f}, {2.0, 1.0f}});

        G1aFile g1a;
        std::string messages;
        ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
        const G1aBone *bone = FindBone(g1a, 4);
        ASSERT_NE(bone, nullptr);
        ASSERT_EQ(Frames(bone->translation), c.frames);
        for (size_t i = 0; i < c.values.size(); i++)
            ExpectVec(bone->translation[i].coefficients[0], c.values[i], 1e-3, "key " + std::to_string(i));
    }
}

// A cubic span from 0 to 10 leaving at 60 and arriving at 30 per second,
// played at a frame of another axis's key. With weighted tangents it is the
// Bezier curve through (0, 0), (wr, 60 wr S), (1 - wl, 10 - 30 wl S), (1, 10)
// in time (as part of the span S) and value, the weights wr and wl 1/3 when
// not weighted. At the curve's middle the time is 3/8 wr + 3/8 (1 - wl) + 1/8
// of the span and the value (3 P1 + 3 P2 + 10) / 8; spans are chosen so that
// this time is a whole frame. Unweighted, the curve is the Hermite one, here
// at 15/48 of the span.
TEST(GoshawkImport, WeightedCubicSpansPlayAsBezierCurves)
{
    struct Case
    {
        const char *name;
        int32_t mode;
        uint16_t right, nextLeft;   // weights in 1/10000
        uint16_t span, frame;       // frames
        double value;               // at the frame
    };
    const int32_t both = FbxAnimCurveDef::eWeightedAll;
    const Case cases[] = {
        // 3/8 0.1 + 3/8 0.4 + 1/8 = 0.3125 of 48; (3 * 4.8 + 3 * -4.4 + 10) / 8.
        {"both weighted", both, 1000, 6000, 48, 15, 1.4},
        // 0.125 + 0.125 + 0.15 = 0.4 of 60; (3 * 20 + 3 * -8 + 10) / 8.
        {"arriving weighted", FbxAnimCurveDef::eWeightedNextLeft, 1000, 6000, 60, 24, 5.75},
        // 0.0375 + 0.25 + 0.125 = 0.4125 of 80; (3 * 8 + 3 * (10 - 40/3) + 10) / 8.
        {"leaving weighted", FbxAnimCurveDef::eWeightedRight, 1000, 6000, 80, 33, 3.0},
        // 0.0375 + 0.375 + 0.125 = 0.5375 of 80, wl 0: (3 * 8 + 3 * 10 + 10) / 8.
        {"no reach arriving", both, 1000, 0, 80, 43, 8.0},
        // u = 15/48: 3 (1-u)^2 u 16 + 3 (1-u) u^2 2 + u^3 10.
        {"not weighted", FbxAnimCurveDef::eWeightedNone, 1000, 6000, 48, 15, 7.7978515625},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        FbxNode *arm = rig.Node("Arm");
        arm->LclTranslation.Set(FbxDouble3(0, 0, 7));
        FbxAnimCurve *x = arm->LclTranslation.GetCurve(rig.layer, "X", true);
        x->KeyAppend(FbxTime(0), 0.0f, FbxAnimCurveDef::eInterpolationCubic, FbxAnimCurveDef::eTangentUser, 60.0f,
                     30.0f);
        FbxTime end;
        end.SetSecondDouble(c.span / 60.0);
        x->KeyAppend(end, 10.0f, FbxAnimCurveDef::eInterpolationCubic, FbxAnimCurveDef::eTangentUser);
        FbxAnimCurveKeyWeights w;
        w.mode = c.mode;
        w.right = c.right;
        w.nextLeft = c.nextLeft;
        x->KeySetWeights(0, w);
        EXPECT_EQ(x->HasWeights(), c.mode != FbxAnimCurveDef::eWeightedNone);
        rig.Keys(arm->LclTranslation, "Y", {{0.0, 0.0f}, {c.frame / 60.0, 1.0f}});
        rig.Keys(rig.Node("Head")->LclTranslation, "X", {{0.0, 0.0f}, {3.0, 1.0f}});

        G1aFile g1a;
        std::string messages;
        ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
        const G1aBone *bone = FindBone(g1a, 4);
        ASSERT_NE(bone, nullptr);
        ASSERT_EQ(Frames(bone->translation), (std::vector<uint16_t>{0, c.frame, c.span}));
        ExpectVec(bone->translation[1].coefficients[0], {c.value, 1, 7}, 1e-4, "at the middle");
        ExpectVec(bone->translation[2].coefficients[0], {10, 1, 7}, 0, "at the end");
    }
}

// A slope that is not a finite number makes the value played between keys
// none either: it is refused with the node, channel, axis and frame, and
// the driver writes no file, where it would have been a still key.
TEST(GoshawkImport, SlopesThatAreNotFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float slope;
        FbxAnimCurveKeyWeights weights;
        const char *messages;
    };
    FbxAnimCurveKeyWeights noReach;
    noReach.mode = FbxAnimCurveDef::eWeightedRight;
    noReach.right = 0;
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), {},
         "The curve of node \"Arm\", channel rotation Z, plays nan at frame 15, which is not a finite number.\n"},
        {inf, {}, "The curve of node \"Arm\", channel rotation Z, plays inf at frame 15, which is not a finite number.\n"},
        {-inf, {}, "The curve of node \"Arm\", channel rotation Z, plays -inf at frame 15, which is not a finite number.\n"},
        // A handle of no length with an infinite slope.
        {inf, noReach,
         "The curve of node \"Arm\", channel rotation Z, plays nan at frame 15, which is not a finite number.\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.messages);
        Rig rig;
        FbxNode *arm = rig.Node("Arm");
        FbxAnimCurve *z = arm->LclRotation.GetCurve(rig.layer, "Z", true);
        z->KeyAppend(FbxTime(0), 0.0f, FbxAnimCurveDef::eInterpolationCubic, FbxAnimCurveDef::eTangentUser, c.slope,
                     0.0f);
        z->KeyAppend(FbxTime(FbxTime::kTicksPerSecond), 10.0f, FbxAnimCurveDef::eInterpolationCubic,
                     FbxAnimCurveDef::eTangentUser);
        z->KeySetWeights(0, c.weights);
        rig.Keys(arm->LclRotation, "X", {{0.0, 0.0f}, {0.25, 5.0f}});

        ExpectRefused(rig, c.messages);
    }
}

// Single keys: an axis without a key takes 0 (1 for scale), nothing is
// removed and the duration stays 0.
TEST(GoshawkImport, SingleKeysAndMissingAxes)
{
    Rig rig;
    FbxNode *head = rig.Node("Head");
    rig.Keys(head->LclScaling, "Y", {{0.0, 2.0f}});
    rig.Keys(head->LclTranslation, "Z", {{0.0, 5.0f}});
    rig.Keys(head->LclRotation, "Y", {{0.0, 30.0f}});

    G1aFile g1a;
    std::string messages;
    ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
    EXPECT_EQ(g1a.duration, 0);
    ASSERT_EQ(g1a.bones.size(), 1u);
    const G1aBone &b = g1a.bones[0];
    ASSERT_EQ(Frames(b.scale), std::vector<uint16_t>{0});
    ASSERT_EQ(Frames(b.translation), std::vector<uint16_t>{0});
    ASSERT_EQ(Frames(b.rotation), std::vector<uint16_t>{0});
    ExpectVec(b.scale[0].coefficients[0], {1, 2, 1}, 0, "scale");
    ExpectVec(b.translation[0].coefficients[0], {0, 0, 5}, 0, "translation");
    ExpectVec(b.rotation[0].coefficients[0], RotationVector(0, 30, 0), kTol, "rotation");
    for (const auto *channel : {&b.scale, &b.translation, &b.rotation})
        EXPECT_EQ((*channel)[0].coefficients[1], 0u);
}

// The longest channel sets the duration; every channel ending there loses
// its last key, the others keep theirs.
TEST(GoshawkImport, LastKeyRemovedOnlyAtTheDuration)
{
    Rig rig;
    FbxNode *root = rig.Node("Root");
    rig.Keys(root->LclTranslation, "X", {{0.0, 1.0f}, {1.0, 3.0f}});
    rig.Keys(root->LclScaling, "X", {{0.0, 1.0f}, {0.5, 2.0f}});
    FbxNode *head = rig.Node("Head");
    rig.Keys(head->LclTranslation, "Y", {{0.25, 1.0f}, {1.0, 2.0f}});

    G1aFile g1a;
    std::string messages;
    ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
    EXPECT_EQ(g1a.duration, 60);
    ASSERT_EQ(g1a.bones.size(), 2u);
    EXPECT_EQ(g1a.bones[0].id, 0);
    EXPECT_EQ(g1a.bones[1].id, 2);
    EXPECT_EQ(Frames(g1a.bones[0].translation), std::vector<uint16_t>{0});
    ExpectVec(g1a.bones[0].translation[0].coefficients[1], {2, 0, 0}, 0, "root translation c1");
    ASSERT_EQ(Frames(g1a.bones[0].scale), (std::vector<uint16_t>{0, 30}));
    ExpectVec(g1a.bones[0].scale[0].coefficients[1], {1, 0, 0}, 0, "root scale c1");
    EXPECT_EQ(g1a.bones[0].scale[1].coefficients[1], 0u);
    EXPECT_EQ(Frames(g1a.bones[1].translation), std::vector<uint16_t>{15});
}

// Node names match bone names without regard to case or as the default
// name of a bone index; other animated nodes and still nodes are skipped;
// of two nodes naming one bone the later one in the walk is used.
TEST(GoshawkImport, NodesMatchBonesByName)
{
    Rig rig;
    FbxNode *root = rig.Node("Root");
    rig.Keys(root->LclTranslation, "X", {{0.0, 1.0f}});
    FbxNode *root_again = rig.Node("ROOT", root);
    rig.Keys(root_again->LclTranslation, "X", {{0.0, 2.0f}});
    rig.Keys(rig.Node("head", root_again)->LclTranslation, "X", {{0.0, 3.0f}});
    rig.Keys(rig.Node("UnnamedBone#3")->LclTranslation, "X", {{0.0, 4.0f}});
    rig.Keys(rig.Node("Nobody")->LclTranslation, "X", {{0.0, 5.0f}});
    rig.Keys(rig.Node("UnnamedBone#9")->LclTranslation, "X", {{0.0, 6.0f}});
    rig.Node("Arm"); // a bone, not animated

    G1aFile g1a;
    std::string messages;
    ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
    EXPECT_EQ(messages, "");
    ASSERT_EQ(g1a.bones.size(), 3u);
    const std::pair<uint16_t, float> want[] = {{0, 2.0f}, {1, 4.0f}, {2, 3.0f}};
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(g1a.bones[i].id, want[i].first);
        ASSERT_EQ(g1a.bones[i].translation.size(), 1u);
        ExpectVec(g1a.bones[i].translation[0].coefficients[0], {want[i].second, 0, 0}, 0, "bone " + std::to_string(i));
    }
}

// A still node named like an animated one and met first in the walk (a
// mesh named after its bone) does not hide the animated node's keys.
TEST(GoshawkImport, StillNodeOfTheSameNameComesFirst)
{
    Rig rig;
    rig.Node("Head");
    FbxNode *armature = rig.Node("Armature");
    rig.Keys(rig.Node("Head", armature)->LclTranslation, "X", {{0.0, 1.0f}, {0.5, 2.0f}});

    G1aFile g1a;
    std::string messages;
    ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
    ASSERT_EQ(g1a.bones.size(), 1u);
    EXPECT_EQ(g1a.bones[0].id, 2);
    EXPECT_EQ(Frames(g1a.bones[0].translation), std::vector<uint16_t>{0});
    EXPECT_EQ(g1a.duration, 30);
}

// A value that cannot be packed is reported and stored as zero; the import
// still succeeds.
TEST(GoshawkImport, UnpackableValueBecomesZero)
{
    Rig rig;
    FbxNode *head = rig.Node("Head");
    rig.Keys(head->LclTranslation, "X", {{0.0, 600000.0f}});

    G1aFile g1a;
    std::string messages;
    ASSERT_TRUE(ImportThroughFile(rig, EdgeModel().model, g1a, messages)) << messages;
    EXPECT_EQ(messages, "No exponent suitable for 600000.000000 0.000000 0.000000!\n");
    ASSERT_EQ(g1a.bones.size(), 1u);
    ASSERT_EQ(g1a.bones[0].translation.size(), 1u);
    EXPECT_EQ(g1a.bones[0].translation[0].coefficients[0], 0u);
}

// One curve on X and Y of the T, R and S curve nodes, each aimed at every
// node on both layers, and a curve of its own on R.Z: the bones get the
// same keys whether each use has its own curve (full import) or all share
// one, and the node that is no bone and the second layer change nothing.
TEST(GoshawkImport, CurvesSharedByNodesAndLayers)
{
    using fbxbytes::C;
    using fbxbytes::Rec;
    using fbxfile::FbxProperty;
    std::vector<fbxfile::FbxRecord> objects, connections;
    const char *const names[4] = {"Root", "Head", "Arm", "Other"};
    for (int k = 0; k < 4; k++)
    {
        objects.push_back(fbxbytes::Model(1000 + k, names[k], "LimbNode", true, {}));
        connections.push_back(C("OO", 1000 + k, 0));
    }
    objects.push_back(Rec("AnimationStack", {FbxProperty::Long(200), FbxProperty::String(fbxbytes::ObjectName("Take", "AnimStack", true)),
                                             FbxProperty::String("")}, {}, true));
    for (int l = 0; l < 2; l++)
    {
        objects.push_back(Rec("AnimationLayer", {FbxProperty::Long(300 + l),
                                                 FbxProperty::String(fbxbytes::ObjectName(l ? "Extra" : "Base", "AnimLayer", true)),
                                                 FbxProperty::String("")}, {}, true));
        connections.push_back(C("OO", 300 + l, 200));
    }
    const char *const props[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};
    for (int n = 0; n < 3; n++)
    {
        objects.push_back(fbxbytes::CurveNode(400 + n, "N", true));
        for (int l = 0; l < 2; l++)
            connections.push_back(C("OO", 400 + n, 300 + l));
        for (int k = 0; k < 4; k++)
            connections.push_back(C("OP", 400 + n, 1000 + k, props[n]));
        connections.push_back(C("OP", 900, 400 + n, "d|X"));
        connections.push_back(C("OP", 900, 400 + n, "d|Y"));
    }
    connections.push_back(C("OP", 901, 401, "d|Z"));
    objects.push_back(fbxbytes::Curve(900, {0, fbxbytes::kSecond / 2, fbxbytes::kSecond}, {1, 2, 3}, 0x4, true));
    objects.push_back(fbxbytes::Curve(901, {0, fbxbytes::kSecond / 4}, {10, 20}, 0x4, true));
    const std::vector<fbxfile::FbxRecord> tree = {
        Rec("FBXHeaderExtension", {}, {Rec("FBXVersion", {FbxProperty::Int(7500)})}),
        Rec("Objects", {}, objects), Rec("Connections", {}, connections)};
    TempDir dir;
    const std::vector<uint8_t> bytes = fbxbytes::EncodeBinary(tree, 7500, true);
    const std::string path = dir.Put("shared.fbx", std::string(bytes.begin(), bytes.end()));

    G1aFile g1a;
    std::string messages;
    ASSERT_TRUE(ImportFileBothWays(path, EdgeModel().model, g1a, messages)) << messages;
    EXPECT_EQ(messages, "Warning: this animation stack has more than one layer, I will only use layer Base.\n");
    ASSERT_EQ(g1a.bones.size(), 3u);
    EXPECT_EQ(g1a.duration, 60);
    for (const G1aBone &b : g1a.bones)
    {
        SCOPED_TRACE(b.id);
        EXPECT_EQ(Frames(b.translation), (std::vector<uint16_t>{0, 30}));
        EXPECT_EQ(Frames(b.rotation), (std::vector<uint16_t>{0, 15, 30}));
        ExpectVec(b.translation[1].coefficients[0], {2, 2, 0}, 1e-3, "T at 30");
        ExpectVec(b.scale[0].coefficients[0], {1, 1, 1}, 1e-3, "S at 0");
    }
}

// Root and Head animated by rotation curves with keys on X and Y and an
// empty curve on Z; Head's own rotation is (0, 0, -100). Whether the two share one
// curve node or each has its own copies, an empty curve counts as none: Head's
// Z is its own -100 degrees, Root's its own 0.
TEST(GoshawkImport, SharedAndOwnCurvesWithAnEmptyAxis)
{
    using fbxbytes::C;
    using fbxbytes::Rec;
    using fbxfile::FbxProperty;
    auto file = [](bool shared) {
        std::vector<fbxfile::FbxRecord> objects = {
            fbxbytes::Model(1000, "Root", "LimbNode", true, {}),
            fbxbytes::Model(1001, "Head", "LimbNode", true, {fbxbytes::Vec("Lcl Rotation", 0, 0, -100)}),
            Rec("AnimationStack", {FbxProperty::Long(200), FbxProperty::String(fbxbytes::ObjectName("Take", "AnimStack", true)),
                                   FbxProperty::String("")}, {}, true),
            Rec("AnimationLayer", {FbxProperty::Long(300), FbxProperty::String(fbxbytes::ObjectName("Base", "AnimLayer", true)),
                                   FbxProperty::String("")}, {}, true)};
        std::vector<fbxfile::FbxRecord> connections = {C("OO", 1000, 0), C("OO", 1001, 1000), C("OO", 300, 200)};
        for (int k = 0; k < (shared ? 1 : 2); k++)
        {
            objects.push_back(fbxbytes::CurveNode(400 + k, "R", true));
            objects.push_back(fbxbytes::Curve(900 + 2 * k, {0, fbxbytes::kSecond}, {10, 30}, 0x4, true));
            objects.push_back(fbxbytes::Curve(901 + 2 * k, {}, {}, 0x4, true));
            connections.push_back(C("OO", 400 + k, 300));
            connections.push_back(C("OP", 900 + 2 * k, 400 + k, "d|X"));
            connections.push_back(C("OP", 900 + 2 * k, 400 + k, "d|Y"));
            connections.push_back(C("OP", 901 + 2 * k, 400 + k, "d|Z"));
        }
        connections.push_back(C("OP", 400, 1000, "Lcl Rotation"));
        connections.push_back(C("OP", shared ? 400 : 401, 1001, "Lcl Rotation"));
        const std::vector<fbxfile::FbxRecord> tree = {
            Rec("FBXHeaderExtension", {}, {Rec("FBXVersion", {FbxProperty::Int(7500)})}),
            Rec("Objects", {}, objects), Rec("Connections", {}, connections)};
        return fbxbytes::EncodeBinary(tree, 7500, true);
    };
    TempDir dir;
    std::vector<uint8_t> saved[2];
    for (bool shared : {true, false})
    {
        SCOPED_TRACE(shared ? "shared" : "own");
        const std::vector<uint8_t> bytes = file(shared);
        const std::string path = dir.Put(shared ? "shared.fbx" : "own.fbx", std::string(bytes.begin(), bytes.end()));
        G1aFile g1a;
        std::string messages;
        ASSERT_TRUE(ImportFileBothWays(path, EdgeModel().model, g1a, messages)) << messages;
        ASSERT_EQ(g1a.bones.size(), 2u);
        for (const G1aBone &b : g1a.bones)
        {
            ASSERT_EQ(Frames(b.rotation), std::vector<uint16_t>{0});
            ExpectVec(b.rotation[0].coefficients[0], RotationVector(10, 10, b.id == 2 ? -100 : 0), kTol,
                      "bone " + std::to_string(b.id));
        }
        saved[shared] = g1a.SaveBytes();
    }
    EXPECT_EQ(saved[0], saved[1]);
}

TEST(GoshawkImport, StacksAndLayers)
{
    struct Case
    {
        int stacks, layers;
        bool ok;
        std::string messages;
    };
    const Case cases[] = {
        {0, 0, false, "Error: this fbx doesn't have any animation stack!\n"},
        {1, 0, false, "Error: this animation stack has 0 layers (stack Take).\n"},
        {2, 1, true, "Warning: this fbx has more than one animation stack, I will only use stack Take.\n"},
        {1, 2, true, "Warning: this animation stack has more than one layer, I will only use layer Base.\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.stacks) + " stacks, " + std::to_string(c.layers) + " layers");
        Rig rig(c.stacks, c.layers);
        FbxNode *head = rig.Node("Head");
        if (rig.layer)
        {
            rig.Keys(head->LclTranslation, "X", {{0.0, 1.0f}});
            // Keys on the second layer and stack are not looked at.
            FbxAnimLayer *extra = c.layers > 1 ? rig.stack->GetSrcObject<FbxAnimLayer>(1) : nullptr;
            if (c.stacks > 1)
                extra = rig.scene->GetSrcObject<FbxAnimStack>(1)->GetSrcObject<FbxAnimLayer>(0);
            if (extra)
                rig.Keys(rig.Node("Arm")->LclTranslation, "X", {{0.0, 1.0f}, {1.0, 2.0f}}, extra);
        }

        G1aFile g1a;
        std::string messages;
        EXPECT_EQ(ImportThroughFile(rig, EdgeModel().model, g1a, messages), c.ok);
        EXPECT_EQ(messages, c.messages);
        if (c.ok)
        {
            ASSERT_EQ(g1a.bones.size(), 1u);
            EXPECT_EQ(g1a.bones[0].id, 2);
            EXPECT_EQ(g1a.duration, 0);
        }
        else
            EXPECT_TRUE(g1a.bones.empty());
    }
}

TEST(GoshawkImport, NoAnimatedBone)
{
    Rig rig;
    rig.Keys(rig.Node("Nobody")->LclRotation, "Z", {{0.0, 1.0f}, {1.0, 2.0f}});
    rig.Node("Head");

    G1aFile g1a;
    std::string messages;
    EXPECT_FALSE(ImportThroughFile(rig, EdgeModel().model, g1a, messages));
    EXPECT_EQ(messages, "No animated parts found in the fbx (stack=Take, layer=Base).\n");
    EXPECT_TRUE(g1a.bones.empty());
}

// Key times that would not fit the file's 16-bit frames are refused instead
// of wrapping onto a wrong frame.
TEST(GoshawkImport, KeyTimesOutsideTheFrameRange)
{
    struct Case
    {
        double seconds;
        bool ok;
        const char *messages;
    };
    const Case cases[] = {
        {-1.0, false, "Key 0 of node \"Head\", channel translation Y, at -1.000000 seconds lies outside frames 0 to 65535.\n"},
        {-0.5 / 60, false, "Key 0 of node \"Head\", channel translation Y, at -0.008333 seconds lies outside frames 0 to 65535.\n"},
        {-0.4 / 60, true, ""},
        {65535.0 / 60, true, ""},
        {65535.5 / 60, false, "Key 0 of node \"Head\", channel translation Y, at 1092.258333 seconds lies outside frames 0 to 65535.\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.seconds);
        Rig rig;
        FbxNode *head = rig.Node("Head");
        rig.Keys(head->LclTranslation, "Y", {{c.seconds, 1.0f}});

        G1aFile g1a;
        std::string messages;
        EXPECT_EQ(ImportThroughFile(rig, EdgeModel().model, g1a, messages), c.ok);
        EXPECT_EQ(messages, c.messages);
        if (c.ok)
        {
            ASSERT_EQ(g1a.bones.size(), 1u);
            ASSERT_EQ(g1a.bones[0].translation.size(), 1u);
            EXPECT_EQ(g1a.bones[0].translation[0].frame, c.seconds < 0 ? 0 : 65535);
        }
        else
            EXPECT_TRUE(g1a.bones.empty());
    }
}

// A key value that is not a finite number is refused with its node, channel
// and frame rather than stored as a still key, and the driver writes no file.
TEST(GoshawkImport, KeyValuesThatAreNotFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        FbxPropertyT<FbxDouble3> FbxNode::*property;
        const char *axis;
        float value;
        const char *messages;
    };
    const Case cases[] = {
        {&FbxNode::LclTranslation, "Y", std::numeric_limits<float>::quiet_NaN(),
         "Key 1 of node \"Head\", channel translation Y, at frame 30, holds nan, which is not a finite number.\n"},
        {&FbxNode::LclRotation, "X", inf,
         "Key 1 of node \"Head\", channel rotation X, at frame 30, holds inf, which is not a finite number.\n"},
        {&FbxNode::LclScaling, "Z", -inf,
         "Key 1 of node \"Head\", channel scale Z, at frame 30, holds -inf, which is not a finite number.\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.messages);
        Rig rig;
        FbxNode *head = rig.Node("Head");
        rig.Keys(head->LclTranslation, "X", {{0.0, 1.0f}, {1.0, 2.0f}});
        rig.Keys(head->*c.property, c.axis, {{0.0, 1.0f}, {0.5, c.value}, {1.0, 2.0f}});

        ExpectRefused(rig, c.messages);
    }
}

// A long chain of nodes is walked without running out of stack.
TEST(GoshawkImport, DeepNodeChain)
{
    Rig rig;
    // Built from the bottom up, so that each link is made while the parent
    // has no ancestors yet.
    FbxNode *top = FbxNode::Create(rig.scene, "Arm");
    rig.Keys(top->LclScaling, "Z", {{0.0, 3.0f}});
    for (int i = 0; i < 50000; i++)
    {
        FbxNode *parent = FbxNode::Create(rig.scene, "n");
        ASSERT_TRUE(parent->AddChild(top));
        top = parent;
    }
    rig.scene->GetRootNode()->AddChild(top);

    G1aFile g1a;
    std::map<uint16_t, std::string> animated;
    g1a.GetFbxAnimatedBones(EdgeModel().model, rig.scene->GetRootNode(), rig.layer, animated);
    EXPECT_EQ(animated, (std::map<uint16_t, std::string>{{4, "Arm"}}));
}

// --- Real files ----------------------------------------------------------------

namespace {

// Ids: 0 -> bone 5 (unnamed), 1 -> bone 0 "pCube1", 2..5 -> bones 1..4
// "Bone001".."Bone004" (the 3ds Max sample).
ModelFiles &SampleModel()
{
    static ModelFiles m(6, {5, 0, 1, 2, 3, 4},
                        "; names of the sample nodes\n1, pCube1\n2, Bone001\n3, Bone002\n4, Bone003\n5, Bone004\n");
    return m;
}

struct Converted
{
    bool ok = false;
    std::string messages;
    G1aFile g1a;
    bool written = false;
};

void ConvertSample(const std::string &name, Converted &out)
{
    TempDir dir;
    const std::string g1a_path = dir / "out.g1a";
    testing::internal::CaptureStderr();
    out.ok = convert_to_g1a(fbxsamples::Path(name), g1a_path, SampleModel().g1m);
    out.messages = testing::internal::GetCapturedStderr();
    out.written = !TempDir::Entries(dir.path()).empty();
    if (out.written)
    {
        EXPECT_TRUE(out.g1a.LoadFromFile(g1a_path, true));
    }
}

} // namespace

// pCube1 keys at 1/24, 14/24 and 24/24 s: frames 2.5 (rounded to 3), 35
// and 60; the key at 60 ends the animation and is removed.
TEST(GoshawkSamples, MayaTransformAnimation)
{
    COBALT_NEED_FBX_SAMPLES();
    for (const char *file : {"maya_transform_animation_7500_binary.fbx", "maya_transform_animation_7500_ascii.fbx"})
    {
        SCOPED_TRACE(file);
        Converted c;
        ConvertSample(file, c);
        ASSERT_TRUE(c.ok) << c.messages;
        EXPECT_EQ(c.messages, "");
        EXPECT_EQ(c.g1a.version, 50u);
        EXPECT_EQ(c.g1a.framerate, 60.0f);
        EXPECT_EQ(c.g1a.duration, 60);
        ASSERT_EQ(c.g1a.bones.size(), 1u);
        const G1aBone &b = c.g1a.bones[0];
        EXPECT_EQ(b.id, 1);

        struct Channel
        {
            const char *name;
            const std::vector<G1aKey> &keys;
            Vec at3, at35, at60;
        };
        const Channel channels[] = {
            {"rotation", b.rotation, RotationVector(0, 0, 0), RotationVector(10, 20, 30), RotationVector(-10, -20, -30)},
            {"translation", b.translation, {0, 0, 0}, {1, 2, 3}, {-1, -2, -3}},
            {"scale", b.scale, {1, 1, 1}, {1.1, 1.2, 1.3}, {0.9, 0.8, 0.7}},
        };
        for (const Channel &ch : channels)
        {
            SCOPED_TRACE(ch.name);
            ASSERT_EQ(Frames(ch.keys), (std::vector<uint16_t>{3, 35}));
            ExpectVec(ch.keys[0].coefficients[0], ch.at3, Step(ch.at3), "c0 at 3");
            ExpectVec(ch.keys[1].coefficients[0], ch.at35, Step(ch.at35), "c0 at 35");
            ExpectVec(ch.keys[0].coefficients[1], Sub(ch.at35, ch.at3), 2 * Step(ch.at35), "c1 at 3");
            ExpectVec(ch.keys[1].coefficients[1], Sub(ch.at60, ch.at35), 2 * Step(ch.at60), "c1 at 35");
            for (const G1aKey &k : ch.keys)
                EXPECT_EQ(k.coefficients[2] | k.coefficients[3], 0u);
        }
    }
}

// Constant, linear and cubic keys alike: only the key values count.
TEST(GoshawkSamples, MayaInterpolationKinds)
{
    COBALT_NEED_FBX_SAMPLES();
    for (const char *file : {"maya_anim_interpolation_7700_binary.fbx", "maya_anim_interpolation_7700_ascii.fbx"})
    {
        SCOPED_TRACE(file);
        Converted c;
        ConvertSample(file, c);
        ASSERT_TRUE(c.ok) << c.messages;
        EXPECT_EQ(c.g1a.duration, 110);
        ASSERT_EQ(c.g1a.bones.size(), 1u);
        const G1aBone &b = c.g1a.bones[0];
        EXPECT_EQ(b.id, 1);
        EXPECT_TRUE(b.rotation.empty());
        EXPECT_TRUE(b.scale.empty());
        ASSERT_EQ(Frames(b.translation), (std::vector<uint16_t>{0, 20, 40, 50, 60, 70, 80, 90, 100}));
        const double x[] = {0, -2, -4, -6, -8, -10, -12, -14, -16, -14};
        for (size_t i = 0; i < b.translation.size(); i++)
        {
            ExpectVec(b.translation[i].coefficients[0], {x[i], 0, 0}, 0, "c0 of key " + std::to_string(i));
            ExpectVec(b.translation[i].coefficients[1], {x[i + 1] - x[i], 0, 0}, 0, "c1 of key " + std::to_string(i));
        }
    }
}

// Older versions (32-bit record headers): two X translation keys at 1/24 s
// and 1 s, 0 and 10.
TEST(GoshawkSamples, MayaOlderVersions)
{
    COBALT_NEED_FBX_SAMPLES();
    for (const char *file : {"maya_anim_extrapolation_7100_binary.fbx", "maya_anim_extrapolation_7200_ascii.fbx"})
    {
        SCOPED_TRACE(file);
        Converted c;
        ConvertSample(file, c);
        ASSERT_TRUE(c.ok) << c.messages;
        EXPECT_EQ(c.g1a.duration, 60);
        ASSERT_EQ(c.g1a.bones.size(), 1u);
        ASSERT_EQ(Frames(c.g1a.bones[0].translation), std::vector<uint16_t>{3});
        ExpectVec(c.g1a.bones[0].translation[0].coefficients[0], {0, 0, 0}, 0, "c0");
        ExpectVec(c.g1a.bones[0].translation[0].coefficients[1], {10, 0, 0}, 0, "c1");
    }
}

// 3ds Max: four bones, rotations keyed at 0 and 0.8 s, Bone001's
// translation and scale keyed once.
TEST(GoshawkSamples, MaxSkinnedBones)
{
    COBALT_NEED_FBX_SAMPLES();
    for (const char *file : {"max_transformed_skin_7500_binary.fbx", "max_transformed_skin_7500_ascii.fbx"})
    {
        SCOPED_TRACE(file);
        Converted c;
        ConvertSample(file, c);
        ASSERT_TRUE(c.ok) << c.messages;
        EXPECT_EQ(c.g1a.duration, 48);
        ASSERT_EQ(c.g1a.bones.size(), 4u);
        for (uint16_t id = 2; id <= 5; id++)
        {
            const G1aBone *b = FindBone(c.g1a, id);
            ASSERT_NE(b, nullptr) << id;
            EXPECT_EQ(Frames(b->rotation), std::vector<uint16_t>{0}) << id;
            EXPECT_EQ(b->translation.size(), id == 2 ? 1u : 0u) << id;
            EXPECT_EQ(b->scale.size(), id == 2 ? 1u : 0u) << id;
        }
        const G1aBone &bone1 = c.g1a.bones[0];
        ASSERT_EQ(bone1.translation.size(), 1u);
        Vec t = {-25.4116116, -19.3058376, 1.51081693};
        ExpectVec(bone1.translation[0].coefficients[0], t, Step(t), "Bone001 translation");
        ExpectVec(bone1.scale[0].coefficients[0], {1, 1, 1}, 0, "Bone001 scale");
        // Bone003 turns from about (0, 0, 110) to (-30.42, -19.58, 37.21) degrees.
        const G1aBone *bone3 = FindBone(c.g1a, 4);
        ASSERT_NE(bone3, nullptr);
        Vec from = RotationVector(5.10183362e-08, 1.95604112e-13, 110.050179);
        Vec to = RotationVector(-30.4227009, -19.5842571, 37.2074509);
        ExpectVec(bone3->rotation[0].coefficients[0], from, kTol, "Bone003 rotation");
        ExpectVec(bone3->rotation[0].coefficients[1], Sub(to, from), kTol, "Bone003 rotation c1");
    }
}

TEST(GoshawkSamples, FilesWithoutUsableAnimation)
{
    COBALT_NEED_FBX_SAMPLES();
    struct Case
    {
        const char *file;
        std::string messages;
    };
    const Case cases[] = {
        {"maya_character_7500_binary.fbx",
         "No animated parts found in the fbx (stack=Take 001, layer=BaseLayer).\nImport failed.\n"},
        // The first layer holds only still values; the keys are on the layers above.
        {"maya_anim_layers_7500_binary.fbx",
         "Warning: this animation stack has more than one layer, I will only use layer BaseLayer.\n"
         "No animated parts found in the fbx (stack=Take 001, layer=BaseLayer).\nImport failed.\n"},
        {"blender_293_half_skinned_7400_binary.fbx",
         "Error: this fbx doesn't have any animation stack!\nImport failed.\n"},
        {"synthetic_truncated_quot_fail_7500_ascii.fbx",
         "FBX: import Initialize failed.\n\"" + fbxsamples::Path("synthetic_truncated_quot_fail_7500_ascii.fbx") +
             "\": damaged ASCII FBX file: unterminated string (line 358)\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        Converted conv;
        ConvertSample(c.file, conv);
        EXPECT_FALSE(conv.ok);
        EXPECT_EQ(conv.messages, c.messages);
        EXPECT_FALSE(conv.written);
    }
}

// --- Driver ------------------------------------------------------------------

TEST(GoshawkDriver, ModelThatDoesNotLoad)
{
    TempDir dir;
    const std::string bad = dir.Put("bad.g1m", "not a model");
    const std::string fbx = dir / "walk.fbx";
    ASSERT_TRUE(fbxscenes::WriteCubeTake(fbx, true));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(convert_to_g1a(fbx, dir / "out.g1a", bad));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"bad.g1m", "walk.fbx"}));
}

// Each conversion frees its FBX manager with its scene: after a success, a
// file that does not open, a damaged curve and a take without animation.
TEST(GoshawkDriver, EachConversionFreesItsFbxObjects)
{
    ModelFiles m(1, {0xFFFF, 0}, "1, pCube1\n");
    const std::string keyed = m.dir / "keyed.fbx", still = m.dir / "still.fbx";
    ASSERT_TRUE(fbxscenes::WriteCubeTake(keyed, true));
    ASSERT_TRUE(fbxscenes::WriteCubeTake(still, false));
    const std::vector<uint8_t> curve = fbxbytes::EncodeBinary(fbxbytes::DamagedCurveScene(true), 7500, false);
    const std::string damaged = m.dir.Put("damaged.fbx", std::string(curve.begin(), curve.end()));

    const int before = FbxManager::GetLiveCount();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(convert_to_g1a(keyed, m.dir / "keyed.g1a", m.g1m));
    for (const std::string &fbx : {m.dir / "missing.fbx", damaged, still})
        EXPECT_FALSE(convert_to_g1a(fbx, m.dir / "out.g1a", m.g1m)) << fbx;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FbxManager::GetLiveCount(), before);
}

// An animation the file cannot hold (a bone id from 1024 up) is refused on
// saving and leaves the older file as it was.
TEST(GoshawkDriver, SaveFailureKeepsTheOldFile)
{
    std::vector<uint16_t> ids(1100, 0xFFFF);
    ids[1050] = 1;
    ModelFiles big(2, ids, "1050, pCube1\n");
    const std::string out = big.dir.Put("out.g1a", "older");
    const std::string fbx = big.dir / "walk.fbx";
    ASSERT_TRUE(fbxscenes::WriteCubeTake(fbx, true));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(convert_to_g1a(fbx, out, big.g1m));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bone id 1050 greater than 1024, cannot save.\n");
    EXPECT_EQ(TempDir::Slurp(out), "older");
    EXPECT_EQ(TempDir::Entries(big.dir.path()),
              (std::vector<std::string>{"model.g1m", "model.oid", "out.g1a", "walk.fbx"}));
}
