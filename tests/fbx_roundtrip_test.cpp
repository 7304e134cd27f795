// Scenes written by our writer and read back by our importer: the same
// nodes, hierarchy, local transforms, stacks, layers and curves.

#include <gtest/gtest.h>

#include <cstdio>

#include "fixtures/fbx_scenes.h"
#include "fbxsdk.h"
#include "platform/fbx/FbxImporter.h"

namespace {

// Compares with exact equality and no tolerance, so a time, value or slope that is rounded on the
// way through the file fails here. A failed ASSERT in this void helper leaves only the helper;
// ExpectSameScene goes on with the next channel.
void ExpectSameCurve(FbxAnimCurve *a, FbxAnimCurve *b, const std::string &where)
{
    // A channel must have a curve in both scenes or in neither. Once this holds, testing a alone
    // is enough before both are dereferenced.
    ASSERT_EQ(a == nullptr, b == nullptr) << where;
    if (!a)
        return;
    // Stops here on different counts, since the loop uses one index for both curves.
    ASSERT_EQ(a->KeyGetCount(), b->KeyGetCount()) << where;
    for (int k = 0; k < a->KeyGetCount(); k++)
    {
        EXPECT_EQ(a->KeyGetTime(k), b->KeyGetTime(k)) << where << " key " << k;
        EXPECT_EQ(a->KeyGetValue(k), b->KeyGetValue(k)) << where << " key " << k;
        EXPECT_EQ(a->KeyGetInterpolation(k), b->KeyGetInterpolation(k)) << where << " key " << k;
        // The tangent modes themselves may differ. What must match is whether the key has its own
        // slopes; the slopes in effect are compared below.
        EXPECT_EQ(FbxAnimCurveDef::HasOwnSlopes(a->KeyGetTangentMode(k)),
                  FbxAnimCurveDef::HasOwnSlopes(b->KeyGetTangentMode(k)))
            << where << " key " << k;
        EXPECT_TRUE(a->KeyGetWeights(k) == b->KeyGetWeights(k)) << where << " key " << k;
        double leaveA, arriveA, leaveB, arriveB;
        a->SpanSlopes(k, leaveA, arriveA);
        b->SpanSlopes(k, leaveB, arriveB);
        EXPECT_EQ(leaveA, leaveB) << where << " key " << k;
        EXPECT_EQ(arriveA, arriveB) << where << " key " << k;
    }
    EXPECT_EQ(a->HasWeights(), b->HasWeights()) << where;
}

// Node trees walked side by side, and each animated channel of each layer.
void ExpectSameScene(FbxScene *a, FbxScene *b)
{
    // Each entry pairs the nodes found at the same place in the two trees. Children are paired by
    // index, not by name, so a changed child order shows up as a mismatch.
    std::vector<std::pair<FbxNode *, FbxNode *>> stack{{a->GetRootNode(), b->GetRootNode()}};
    int nodes = 0;
    const int sa = a->GetSrcObjectCount<FbxAnimStack>();
    ASSERT_EQ(sa, b->GetSrcObjectCount<FbxAnimStack>());
    while (!stack.empty())
    {
        FbxNode *x = stack.back().first, *y = stack.back().second;
        stack.pop_back();
        const std::string name = x->GetName();
        // The root's name and local transforms are not compared, but its children and its
        // animation channels are.
        if (x != a->GetRootNode())
        {
            nodes++;
            EXPECT_EQ(name, y->GetName());
            EXPECT_EQ(x->LclTranslation.Get(), y->LclTranslation.Get()) << name;
            EXPECT_EQ(x->LclRotation.Get(), y->LclRotation.Get()) << name;
            EXPECT_EQ(x->LclScaling.Get(), y->LclScaling.Get()) << name;
        }
        // Must be fatal: the loop below uses x's child count to index y's children.
        ASSERT_EQ(x->GetChildCount(), y->GetChildCount()) << name;
        for (int i = 0; i < x->GetChildCount(); i++)
            stack.push_back({x->GetChild(i), y->GetChild(i)});
        // The stack counts were matched before the walk, so s is valid in both scenes. Stacks and
        // layers are also paired by index, and their order counts too.
        for (int s = 0; s < sa; s++)
        {
            FbxAnimStack *xs = a->GetSrcObject<FbxAnimStack>(s), *ys = b->GetSrcObject<FbxAnimStack>(s);
            EXPECT_STREQ(xs->GetName(), ys->GetName());
            ASSERT_EQ(xs->GetSrcObjectCount<FbxAnimLayer>(), ys->GetSrcObjectCount<FbxAnimLayer>());
            for (int l = 0; l < xs->GetSrcObjectCount<FbxAnimLayer>(); l++)
            {
                FbxAnimLayer *xl = xs->GetSrcObject<FbxAnimLayer>(l), *yl = ys->GetSrcObject<FbxAnimLayer>(l);
                EXPECT_STREQ(xl->GetName(), yl->GetName());
                FbxPropertyT<FbxDouble3> *xp[3] = {&x->LclTranslation, &x->LclRotation, &x->LclScaling};
                FbxPropertyT<FbxDouble3> *yp[3] = {&y->LclTranslation, &y->LclRotation, &y->LclScaling};
                // Three properties with three channels make nine curve comparisons per node and
                // layer. A channel that is animated in neither scene passes as two null curves.
                for (int p = 0; p < 3; p++)
                    for (const char *ch : {"X", "Y", "Z"})
                        ExpectSameCurve(xp[p]->GetCurve(xl, ch), yp[p]->GetCurve(yl, ch),
                                        name + " " + xp[p]->GetName() + " " + ch);
            }
        }
    }
    // Keeps two scenes with nothing below the root from passing as equal.
    EXPECT_GT(nodes, 0);
}

// Builds a scene, writes it in the given version, reads it into a second scene of the same manager
// and compares the two. Both scenes must stay alive until the comparison is over, so the manager
// is destroyed last.
void RoundTrip(FbxScene *(*build)(FbxManager *), const char *version)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *original = build(manager);
    // One file per test and version: ctest runs tests side by side.
    const std::string path = std::string(COBALT_BINARY_DIR) + "/fbx_roundtrip_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + version + ".fbx";
    std::string error;
    ASSERT_TRUE(fbxscenes::ExportScene(manager, original, path, error, version)) << error;

    FbxImporter *importer = FbxImporter::Create(manager, "");
    // The -1 leaves the file format for the importer to detect.
    ASSERT_TRUE(importer->Initialize(path.c_str(), -1, nullptr)) << importer->GetStatus().GetErrorString();
    // The scene's own name is not part of the comparison, so any name will do.
    FbxScene *back = FbxScene::Create(manager, "Goshawk");
    ASSERT_TRUE(importer->Import(back)) << importer->GetStatus().GetErrorString();
    importer->Destroy();
    std::remove(path.c_str());
    ExpectSameScene(original, back);
    manager->Destroy();
}

FbxScene *SmallAnimation(FbxManager *m)
{
    FbxScene *s = fbxscenes::AnimationScene(m, 6, 40);
    // A second layer on another stack, and keys of each interpolation kind.
    FbxAnimStack *stack = FbxAnimStack::Create(s, "Second");
    FbxAnimLayer *layer = FbxAnimLayer::Create(s, "Second Layer");
    stack->AddMember(layer);
    // Passing true creates the curve when the channel has none on this new layer.
    FbxAnimCurve *c = s->FindNodeByName("Bone3")->LclRotation.GetCurve(layer, "Y", true);
    const FbxAnimCurveDef::EInterpolationType kinds[] = {FbxAnimCurveDef::eInterpolationConstant,
                                                         FbxAnimCurveDef::eInterpolationLinear,
                                                         FbxAnimCurveDef::eInterpolationCubic};
    for (int k = 0; k < 3; k++)
    {
        FbxTime t;
        // The keys fall at -0.5, -0.25 and 0 seconds, so negative key times are covered too.
        t.SetSecondDouble(k * 0.25 - 0.5);
        int i = c->KeyAdd(t);
        // Gives -179.5, -79.5 and 20.5 for the three keys.
        c->KeySetValue(i, -179.5f + k * 100);
        c->KeySetInterpolation(i, kinds[k]);
    }
    return s;
}

// Cubic keys with user slopes and each kind of tangent weights, next to
// auto-tangent and linear keys, on one curve; another curve has no weights.
FbxScene *WeightedCurves(FbxManager *m)
{
    FbxScene *s = fbxscenes::AnimationScene(m, 2, 3);
    FbxAnimLayer *layer = s->GetSrcObject<FbxAnimStack>(0)->GetSrcObject<FbxAnimLayer>(0);
    FbxAnimCurve *c = s->FindNodeByName("Bone1")->LclRotation.GetCurve(layer, "X", true);
    // The keys appended below must start at index 0, because the weights are set by the loop index
    // k.
    c->KeyClear();
    const auto cubic = FbxAnimCurveDef::eInterpolationCubic, linear = FbxAnimCurveDef::eInterpolationLinear;
    const auto user = FbxAnimCurveDef::eTangentUser, autoTangent = FbxAnimCurveDef::eTangentAuto;
    // One key with the data of the span that follows it: right is the slope leaving this key and
    // nextLeft the slope arriving at the next one. The two weights are paired in the same way, and
    // mode says which of them apply.
    struct Key
    {
        FbxAnimCurveDef::EInterpolationType interpolation;
        FbxAnimCurveDef::ETangentMode tangent;
        float right, nextLeft;
        int32_t mode;
        uint16_t rightWeight, nextLeftWeight;
    };
    // Two neighbouring rows are identical, so equal key attributes in succession are covered. The
    // last row puts its weights at both ends of the uint16_t range, 0 and 65535.
    const Key keys[] = {
        {cubic, user, 60.0f, -30.0f, FbxAnimCurveDef::eWeightedAll, 1000, 6000},
        {cubic, user, 2.5f, 2.5f, FbxAnimCurveDef::eWeightedRight, 2021, 3333},
        {cubic, autoTangent, 0.0f, 0.0f, FbxAnimCurveDef::eWeightedNone, 3333, 3333},
        {cubic, user, -1.0f, 0.5f, FbxAnimCurveDef::eWeightedNextLeft, 3333, 9999},
        {cubic, user, -1.0f, 0.5f, FbxAnimCurveDef::eWeightedNextLeft, 3333, 9999},
        {linear, autoTangent, 0.0f, 0.0f, FbxAnimCurveDef::eWeightedNone, 3333, 3333},
        {cubic, user, 4.0f, 4.0f, FbxAnimCurveDef::eWeightedAll, 0, 65535},
    };
    // The bound must match the number of rows in keys.
    for (int k = 0; k < 7; k++)
    {
        const Key &key = keys[k];
        // Keys are a quarter of a second apart, from 0 to 1.5 seconds, in rising order as
        // appending needs. The values k * k - 3 run -3, -2, 1, 6, 13, 22, 33, so the steps between
        // keys are uneven.
        c->KeyAppend(FbxTime(k * FbxTime::kTicksPerSecond / 4), static_cast<float>(k * k) - 3.0f, key.interpolation,
                     key.tangent, key.right, key.nextLeft);
        FbxAnimCurveKeyWeights w;
        w.mode = key.mode;
        w.right = key.rightWeight;
        w.nextLeft = key.nextLeftWeight;
        c->KeySetWeights(k, w);
    }
    return s;
}

} // namespace

TEST(FbxRoundTrip, SkinnedAnimatedScene)
{
    // The version is part of the file name, so the two passes write different files. A fatal
    // failure inside RoundTrip ends that pass only, and the trace tells which version it was.
    for (const char *version : {"FBX201600", "FBX201400"})
    {
        SCOPED_TRACE(version);
        RoundTrip(fbxscenes::SkinnedAnimatedScene, version);
    }
}

TEST(FbxRoundTrip, AnimationWithLayersAndInterpolations)
{
    RoundTrip(SmallAnimation, "FBX201600");
}

// Slopes and weights are checked key by key in ExpectSameCurve, along with whether the curve as a
// whole has weights.
TEST(FbxRoundTrip, WeightedCubicKeys)
{
    RoundTrip(WeightedCurves, "FBX201600");
}
