// Animation export to FBX: Euler keys, times and interpolation on the bone
// nodes of a builder-made skeleton, the closing key, the unroll filter, and
// the failures.

// GCC 12 at -O3 warns of a null copy target inside std::vector's assignment of key lists: a false positive.
#pragma GCC diagnostic ignored "-Wnonnull"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/g1a_demo.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1aFile.h"
#include "g1/G1mFile.h"
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/fbxsdk.h"

namespace {

constexpr float kPi = 3.14159265f;

struct ManagerDeleter
{
    void operator()(FbxManager *m) const { m->Destroy(); }
};
using ManagerPtr = std::unique_ptr<FbxManager, ManagerDeleter>;

// The model of the fixture builder: ids 0, 2 and 3 name bones 0, 1 and 2
// ("UnnamedBone#0" .. "UnnamedBone#2"); id 1 has no bone.
struct Stage
{
    G1mFile model;
    ManagerPtr manager{FbxManager::Create()};
    FbxScene *scene = nullptr;

    Stage()
    {
        std::vector<uint8_t> bytes = g1mfix::MakeSkinnedModel();
        model.parse_nuno = false;
        EXPECT_TRUE(model.Load(bytes.data(), bytes.size()));
        model.SetDefaultBoneNames();
        scene = FbxScene::Create(manager.get(), "Harrier");
        // One node per bone, named like the bones, under the root.
        for (uint16_t i = 0; i < model.GetNumBones(); i++)
        {
            std::string name;
            EXPECT_TRUE(model.BoneIndexToName(i, name));
            FbxNode *node = FbxNode::Create(scene, name.c_str());
            scene->GetRootNode()->AddChild(node);
        }
    }

    FbxAnimLayer *Layer() const
    {
        FbxAnimStack *stack = scene->GetSrcObject<FbxAnimStack>(0);
        return stack ? stack->GetMember<FbxAnimLayer>(0) : nullptr;
    }

    FbxAnimCurve *Curve(const char *node, FbxPropertyT<FbxDouble3> FbxNode::*prop, const char *axis) const
    {
        FbxNode *n = scene->FindNodeByName(node);
        return n ? (n->*prop).GetCurve(Layer(), axis, false) : nullptr;
    }
};

G1aKey Key(uint16_t frame, float x, float y, float z)
{
    G1aKey k;
    k.frame = frame;
    const float v[3] = {x, y, z};
    k.coefficients[0] = G1aFile::PackVector(v);
    // Higher coefficients are not carried over; make them visible if they were.
    const float slope[3] = {5, 5, 5};
    k.coefficients[1] = G1aFile::PackVector(slope);
    return k;
}

G1aBone Bone(uint16_t id)
{
    G1aBone b;
    b.id = id;
    return b;
}

struct ExpectedKey { double seconds; float x, y, z; };

void ExpectCurves(const Stage &s, const char *node, FbxPropertyT<FbxDouble3> FbxNode::*prop,
                  const std::vector<ExpectedKey> &keys, FbxAnimCurveDef::EInterpolationType interpolation)
{
    const char *axes[3] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; a++)
    {
        SCOPED_TRACE(std::string(node) + " " + axes[a]);
        FbxAnimCurve *curve = s.Curve(node, prop, axes[a]);
        ASSERT_NE(curve, nullptr);
        ASSERT_EQ(curve->KeyGetCount(), static_cast<int>(keys.size()));
        for (size_t k = 0; k < keys.size(); k++)
        {
            const float want = a == 0 ? keys[k].x : a == 1 ? keys[k].y : keys[k].z;
            EXPECT_NEAR(curve->KeyGetTime(static_cast<int>(k)).GetSecondDouble(), keys[k].seconds, 1e-9) << k;
            EXPECT_NEAR(curve->KeyGetValue(static_cast<int>(k)), want, 1e-3) << k;
            EXPECT_EQ(curve->KeyGetInterpolation(static_cast<int>(k)), interpolation) << k;
        }
    }
}

} // namespace

TEST(G1aQuatToEuler, KnownRotations)
{
    const float h = std::sqrt(0.5f);
    const float hp = 0.7071068f; // a hair above sqrt(0.5): 2 w y reaches 1, the clamped branch
    struct Case { float q[4]; float x, y, z; };
    const Case cases[] = {
        {{0, 0, 0, 1}, 0, 0, 0},
        {{h, 0, 0, h}, 90, 0, 0},
        {{0, 0.38268343f, 0, 0.92387953f}, 0, 45, 0},
        {{0, 0, h, h}, 0, 0, 90},
        {{0, 0, 1, 0}, 0, 0, 180},
    };
    for (const Case &c : cases)
    {
        float e[3];
        quat_to_euler(e, c.q);
        EXPECT_NEAR(e[0], c.x, 1e-3);
        EXPECT_NEAR(e[1], c.y, 1e-3);
        EXPECT_NEAR(e[2], c.z, 1e-3);
    }

    // At the pole, where 2 w y reaches 1 in single precision, Y is +-90 and
    // all of the rest goes to X: Z is 0.
    for (float sign : {1.0f, -1.0f})
    {
        const float q[4] = {0, sign * hp, 0, hp};
        float e[3];
        quat_to_euler(e, q);
        EXPECT_NEAR(e[0], 0, 1e-4);
        EXPECT_NEAR(e[1], sign * 90, 1e-4);
        EXPECT_EQ(e[2], 0);
    }

    // A general rotation Rz(50) * Ry(-40) * Rx(30) comes back as (30, -40, 50).
    const double rx = 30 * kPi / 180, ry = -40 * kPi / 180, rz = 50 * kPi / 180;
    const double cx = cos(rx / 2), sx = sin(rx / 2), cy = cos(ry / 2), sy = sin(ry / 2), cz = cos(rz / 2), sz = sin(rz / 2);
    const float q[4] = {
        static_cast<float>(sx * cy * cz - cx * sy * sz), static_cast<float>(cx * sy * cz + sx * cy * sz),
        static_cast<float>(cx * cy * sz - sx * sy * cz), static_cast<float>(cx * cy * cz + sx * sy * sz)};
    float e[3];
    quat_to_euler(e, q);
    EXPECT_NEAR(e[0], 30, 1e-3);
    EXPECT_NEAR(e[1], -40, 1e-3);
    EXPECT_NEAR(e[2], 50, 1e-3);
}

namespace {

typedef std::array<double, 4> Quat;   // x, y, z, w

Quat Mul(const Quat &a, const Quat &b)
{
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// The rotation Rz * Ry * Rx of Euler angles in degrees, from its axis rotations.
Quat EulerQuat(double x, double y, double z)
{
    auto axis = [](int a, double degrees) {
        Quat q = {0, 0, 0, std::cos(degrees * M_PI / 360.0)};
        q[a] = std::sin(degrees * M_PI / 360.0);
        return q;
    };
    return Mul(axis(2, z), Mul(axis(1, y), axis(0, x)));
}

Quat VectorQuat(const float v[3])
{
    const double a = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    const double s = a > 0 ? std::sin(a / 2) / a : 0.5;
    return {v[0] * s, v[1] * s, v[2] * s, std::cos(a / 2)};
}

// Degrees between two rotations.
double DegreesBetween(const Quat &a, const Quat &b)
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3]);
    return 2.0 * std::acos(std::min(1.0, std::fabs(dot) / (na * nb))) * 180.0 / M_PI;
}

} // namespace

// Rotation keys at and near Y = +-90 degrees, where X and Z turn about one
// axis, and away from it: each Euler key written is the G1A key's own
// rotation. Away from the pole the angles are those of the single-precision
// formula, but for the last bits.
TEST(G1aExportFbx, EulerKeysAreTheKeysRotationsAtAndNearYNinety)
{
    struct Case { double x, y, z; };
    const Case cases[] = {
        {0, 90, 0},     {0, -90, 0},      {-180, 90, 0},   {30, 90, -20},    {-75, -90, 110},
        {0, 89.99, 0},  {0, -89.99, 0},   {-180, 89.99, 0}, {10, -89.99, 40},
        {0, 45, 0},     {45, 45, 45},     {-120, -45, 170},
    };
    G1aFile anim;
    G1aBone bone = Bone(2);
    uint16_t frame = 0;
    for (const Case &c : cases)
    {
        const Quat q = EulerQuat(c.x, c.y, c.z);
        const double s = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        const double angle = 2.0 * std::atan2(s, q[3]);
        G1aKey k;
        k.frame = frame++;
        const float v[3] = {float(q[0] / s * angle), float(q[1] / s * angle), float(q[2] / s * angle)};
        k.coefficients[0] = G1aFile::PackVector(v);
        bone.rotation.push_back(k);
    }
    anim.bones = {bone};

    Stage s;
    ASSERT_TRUE(anim.ExportFbx(s.scene, s.model, true, false));
    FbxAnimCurve *curves[3];
    const char *axes[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; i++)
    {
        curves[i] = s.Curve("UnnamedBone#1", &FbxNode::LclRotation, axes[i]);
        ASSERT_NE(curves[i], nullptr);
        ASSERT_EQ(curves[i]->KeyGetCount(), static_cast<int>(bone.rotation.size()));
    }
    for (size_t k = 0; k < bone.rotation.size(); k++)
    {
        const Case &c = cases[k];
        SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z));
        float v[3];
        G1aFile::UnpackVector(bone.rotation[k].coefficients[0], v);
        double e[3];
        for (int i = 0; i < 3; i++)
            e[i] = curves[i]->KeyGetValue(static_cast<int>(k));
        EXPECT_LT(DegreesBetween(EulerQuat(e[0], e[1], e[2]), VectorQuat(v)), 0.01);
        if (std::fabs(c.y) != 90 && std::fabs(c.y) != 89.99)
        {
            // The single-precision formula of the same quaternion.
            const float a = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            float q[4];
            for (int i = 0; i < 3; i++)
                q[i] = v[i] * sinf(a / 2.0f) / a;
            q[3] = cosf(a / 2.0f);
            const float x = q[0], y = q[1], z = q[2], w = q[3];
            const float single[3] = {atan2f(2.0f * (x * w + y * z), 1.0f - 2.0f * (x * x + y * y)) * 57.295776f,
                                     asinf(2.0f * (w * y - x * z)) * 57.295776f,
                                     atan2f(2.0f * (y * x + z * w), 1.0f - 2.0f * (y * y + z * z)) * 57.295776f};
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(e[i], single[i], 1e-3) << axes[i];
        }
    }
}

TEST(G1aExportFbx, KeysTimesAndInterpolation)
{
    for (bool linear : {true, false})
    {
        SCOPED_TRACE(linear ? "linear" : "cubic");
        Stage s;
        G1aFile anim;
        anim.framerate = 30;
        anim.duration = 60;

        G1aBone root = Bone(0); // translation only, ends before the duration
        root.translation = {Key(0, 1, 2, 3), Key(30, -4, 0.5f, 0)};
        G1aBone spine = Bone(2); // rotation only, ends at the duration
        spine.rotation = {Key(0, kPi / 2, 0, 0), Key(45, 0, 0, 0), Key(60, 0, 0, kPi / 2)};
        G1aBone head = Bone(3); // scale only, a single key
        head.scale = {Key(15, 1, 2, 0.5f)};
        anim.bones = {root, spine, head};

        ASSERT_TRUE(anim.ExportFbx(s.scene, s.model, linear, false));

        ASSERT_EQ(s.scene->GetSrcObjectCount<FbxAnimStack>(), 1);
        FbxAnimStack *stack = s.scene->GetSrcObject<FbxAnimStack>(0);
        EXPECT_STREQ(stack->GetName(), "Harrier");
        ASSERT_EQ(stack->GetMemberCount<FbxAnimLayer>(), 1);
        EXPECT_STREQ(s.Layer()->GetName(), "Harrier Layer");

        const auto interp = linear ? FbxAnimCurveDef::eInterpolationLinear : FbxAnimCurveDef::eInterpolationCubic;
        // Frame 45 at 30 frames per second is 1.5 s. Keys carry only their
        // value, but the closing key at the duration (2 s) is where the last
        // key's cubic ends: c0 + c1 + c2 + c3, here the value plus 5.
        ExpectCurves(s, "UnnamedBone#0", &FbxNode::LclTranslation,
                     {{0, 1, 2, 3}, {1, -4, 0.5f, 0}, {2, 1, 5.5f, 5}}, interp);
        ExpectCurves(s, "UnnamedBone#1", &FbxNode::LclRotation,
                     {{0, 90, 0, 0}, {1.5, 0, 0, 0}, {2, 0, 0, 90}}, interp);
        ExpectCurves(s, "UnnamedBone#2", &FbxNode::LclScaling, {{0.5, 1, 2, 0.5f}, {2, 6, 7, 5.5f}}, interp);

        // Channels without keys get no curves.
        for (const char *axis : {"X", "Y", "Z"})
        {
            EXPECT_EQ(s.Curve("UnnamedBone#0", &FbxNode::LclRotation, axis), nullptr);
            EXPECT_EQ(s.Curve("UnnamedBone#0", &FbxNode::LclScaling, axis), nullptr);
            EXPECT_EQ(s.Curve("UnnamedBone#1", &FbxNode::LclTranslation, axis), nullptr);
            EXPECT_EQ(s.Curve("UnnamedBone#2", &FbxNode::LclRotation, axis), nullptr);
            EXPECT_EQ(s.Curve("UnnamedBone#2", &FbxNode::LclTranslation, axis), nullptr);
        }
    }
}

TEST(G1aExportFbx, RotationKeysRoundLikeTheWrittenFormula)
{
    // The quaternion of a rotation vector v of angle a is (v * sinf(a/2)) / a
    // in single precision: scaling by the quotient sinf(a/2) / a rounds
    // differently, and for these vectors the Euler angles show it. A small
    // vector takes v * 0.5.
    const float vectors[][3] = {
        {-2.5f, -2.5f, -2.5f}, {-2.5f, -2.5f, -1.125f}, {-2.5f, -2.0625f, -1.8125f}, {0.0625f, 1.5f, -0.25f},
        {0, 0, 0},
    };
    G1aFile anim;
    G1aBone bone = Bone(2);
    uint16_t frame = 0;
    for (const auto &v : vectors)
        bone.rotation.push_back(Key(frame++, v[0], v[1], v[2]));
    anim.bones = {bone};

    Stage s;
    ASSERT_TRUE(anim.ExportFbx(s.scene, s.model, true, false));
    const char *axes[3] = {"X", "Y", "Z"};
    for (size_t k = 0; k < sizeof(vectors) / sizeof(vectors[0]); k++)
    {
        const float *v = vectors[k];
        const float a = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        float q[4];
        for (int i = 0; i < 3; i++)
            q[i] = a > 1.1920929e-05f ? v[i] * sinf(a / 2.0f) / a : v[i] * 0.5f;
        q[3] = cosf(a / 2.0f);
        float want[3];
        quat_to_euler(want, q);
        for (int i = 0; i < 3; i++)
        {
            FbxAnimCurve *curve = s.Curve("UnnamedBone#1", &FbxNode::LclRotation, axes[i]);
            ASSERT_NE(curve, nullptr);
            EXPECT_EQ(curve->KeyGetValue(static_cast<int>(k)), want[i]) << "key " << k << " axis " << axes[i];
        }
    }
}

TEST(G1aExportFbx, UnrollKeepsRotationsContinuousAcross180)
{
    // About Z: 150, 175, 200 (= -160), 225 (= -135) degrees.
    auto make = [] {
        G1aFile anim;
        G1aBone b = Bone(2);
        int frame = 0;
        for (float deg : {150.0f, 175.0f, 200.0f, 225.0f})
            b.rotation.push_back(Key(static_cast<uint16_t>(frame++ * 10), 0, 0, deg * kPi / 180));
        anim.bones = {b};
        return anim;
    };

    struct Case { bool unroll; float z[4]; };
    const Case cases[] = {
        {false, {150, 175, -160, -135}},
        {true, {150, 175, 200, 225}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.unroll ? "unroll" : "plain");
        Stage s;
        ASSERT_TRUE(make().ExportFbx(s.scene, s.model, true, c.unroll));
        FbxAnimCurve *z = s.Curve("UnnamedBone#1", &FbxNode::LclRotation, "Z");
        ASSERT_NE(z, nullptr);
        ASSERT_EQ(z->KeyGetCount(), 4);
        for (int k = 0; k < 4; k++)
        {
            EXPECT_NEAR(z->KeyGetValue(k), c.z[k], 1e-2) << k;
            EXPECT_NEAR(s.Curve("UnnamedBone#1", &FbxNode::LclRotation, "X")->KeyGetValue(k), 0, 1e-2) << k;
            EXPECT_NEAR(s.Curve("UnnamedBone#1", &FbxNode::LclRotation, "Y")->KeyGetValue(k), 0, 1e-2) << k;
        }
    }
}

TEST(G1aExportFbx, FailuresStopTheExportWithAMessage)
{
    struct Case { const char *name; uint16_t id; float framerate; bool remove_node; const char *message; };
    const Case cases[] = {
        {"id without a bone", 1, 60, false, "Cannot find name for bone id 1 in g1m."},
        {"id beyond the id table", 900, 60, false, "Cannot find name for bone id 900 in g1m."},
        {"bone without a node", 3, 60, true, "Cannot find node UnnamedBone#2 in scene."},
        {"zero frame rate", 0, 0, false, "Invalid frame rate"},
        {"negative frame rate", 0, -30, false, "Invalid frame rate"},
        {"NaN frame rate", 0, std::nanf(""), false, "Invalid frame rate"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Stage s;
        if (c.remove_node)
            s.scene->FindNodeByName("UnnamedBone#2")->SetName("renamed");
        G1aFile anim;
        anim.framerate = c.framerate;
        G1aBone first = Bone(0);
        first.translation = {Key(0, 1, 1, 1)};
        G1aBone bad = Bone(c.id);
        bad.rotation = {Key(0, 0, 0, 0)};
        G1aBone after = Bone(2); // not reached
        after.scale = {Key(0, 2, 2, 2)};
        anim.bones = {first, bad, after};

        testing::internal::CaptureStderr();
        EXPECT_FALSE(anim.ExportFbx(s.scene, s.model, true, false));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(s.Curve("UnnamedBone#1", &FbxNode::LclScaling, "X"), nullptr);
    }

    // An animation without bones only makes the stack and its layer.
    Stage s;
    G1aFile empty;
    EXPECT_TRUE(empty.ExportFbx(s.scene, s.model, false, true));
    EXPECT_EQ(s.scene->GetSrcObjectCount<FbxAnimStack>(), 1);
    EXPECT_NE(s.Layer(), nullptr);
}

TEST(G1aExportFbx, DemoAnimationPlaysOnTheDemoModel)
{
    std::vector<uint8_t> bytes = g1a_fixture::MakeDemoAnimation();
    G1aFile anim;
    ASSERT_TRUE(anim.Load(bytes.data(), bytes.size()));
    EXPECT_EQ(anim.duration, 120);
    ASSERT_EQ(anim.bones.size(), 3u);

    Stage s;
    ASSERT_TRUE(anim.ExportFbx(s.scene, s.model, false, true));
    // The head bends 45 degrees either way from its rest pose.
    FbxAnimCurve *z = s.Curve("UnnamedBone#2", &FbxNode::LclRotation, "Z");
    ASSERT_NE(z, nullptr);
    const float want[] = {90, 135, 90, 45, 90};
    ASSERT_EQ(z->KeyGetCount(), 5);
    for (int k = 0; k < 5; k++)
        EXPECT_NEAR(z->KeyGetValue(k), want[k], 1e-2) << k;
    // The root's bob ends at frame 90 and is held to the end (2 s).
    FbxAnimCurve *y = s.Curve("UnnamedBone#0", &FbxNode::LclTranslation, "Y");
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(y->KeyGetCount(), 5);
    EXPECT_NEAR(y->KeyGetTime(4).GetSecondDouble(), 2.0, 1e-9);
    EXPECT_NEAR(y->KeyGetValue(4), 0.25f, 1e-4);
}

TEST(G1aExportFbx, ReadsBackFromAWrittenFile)
{
    // Rotation keys crossing 180 degrees about Z (unrolled), a translation
    // track closed at the duration where its last key's cubic ends (the
    // value plus 5), cubic and linear keys on separate bones.
    G1aFile anim;
    anim.framerate = 30;
    anim.duration = 45;
    G1aBone root = Bone(0);
    root.translation = {Key(0, 0, 0, 0), Key(15, 0, 1, 0)};
    G1aBone head = Bone(3);
    for (int k = 0; k < 4; k++)
        head.rotation.push_back(Key(static_cast<uint16_t>(k * 15), 0, 0, (150 + 25 * k) * kPi / 180));
    anim.bones = {root, head};

    for (bool linear : {true, false})
    {
        SCOPED_TRACE(linear ? "linear" : "cubic");
        std::string path = testing::TempDir() + (linear ? "g1a_export_linear.fbx" : "g1a_export_cubic.fbx");
        {
            Stage s;
            ASSERT_TRUE(anim.ExportFbx(s.scene, s.model, linear, true));
            FbxExporter *exporter = FbxExporter::Create(s.manager.get(), "");
            ASSERT_TRUE(exporter->Initialize(path.c_str(), -1, nullptr)) << exporter->GetStatus().GetErrorString();
            ASSERT_TRUE(exporter->Export(s.scene));
            exporter->Destroy();
        }

        // A fresh scene from the file alone.
        Stage back;
        back.scene = FbxScene::Create(back.manager.get(), "Goshawk");
        FbxImporter *importer = FbxImporter::Create(back.manager.get(), "");
        ASSERT_TRUE(importer->Initialize(path.c_str(), -1, nullptr)) << importer->GetStatus().GetErrorString();
        ASSERT_TRUE(importer->Import(back.scene));
        importer->Destroy();
        std::remove(path.c_str());

        ASSERT_EQ(back.scene->GetSrcObjectCount<FbxAnimStack>(), 1);
        EXPECT_STREQ(back.scene->GetSrcObject<FbxAnimStack>(0)->GetName(), "Harrier");
        ASSERT_NE(back.Layer(), nullptr);
        EXPECT_STREQ(back.Layer()->GetName(), "Harrier Layer");

        const auto interp = linear ? FbxAnimCurveDef::eInterpolationLinear : FbxAnimCurveDef::eInterpolationCubic;
        ExpectCurves(back, "UnnamedBone#0", &FbxNode::LclTranslation,
                     {{0, 0, 0, 0}, {0.5, 0, 1, 0}, {1.5, 5, 6, 5}}, interp);
        ExpectCurves(back, "UnnamedBone#2", &FbxNode::LclRotation,
                     {{0, 0, 0, 150}, {0.5, 0, 0, 175}, {1, 0, 0, 200}, {1.5, 0, 0, 225}}, interp);
        EXPECT_EQ(back.Curve("UnnamedBone#1", &FbxNode::LclRotation, "X"), nullptr);
    }
}
