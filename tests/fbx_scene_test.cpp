// The FBX scene model: math, hierarchy, ownership, curves and the unroll filter.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "fbxsdk.h"

namespace {

// Compares x, y and z within eps and leaves the fourth component out, so a test that cares about
// it has to check it separately. The checks are EXPECT, not ASSERT, so one bad axis doesn't hide
// the others.
void ExpectVecNear(const FbxVector4 &a, const FbxVector4 &b, double eps = 1e-9)
{
    EXPECT_NEAR(a[0], b[0], eps);
    EXPECT_NEAR(a[1], b[1], eps);
    EXPECT_NEAR(a[2], b[2], eps);
}

// Rotation of (Euler XYZ degrees) applied to a direction, built from the
// axis rotations directly: Rz * Ry * Rx * v.
FbxVector4 RotateByAxes(const FbxVector4 &e, FbxVector4 v)
{
    // Degrees to radians, because the standard sine and cosine take radians.
    const double k = 3.14159265358979323846 / 180.0;
    double c, s, a, b;
    c = std::cos(e[0] * k), s = std::sin(e[0] * k);
    // Both new components need both old ones, so the old pair is saved before either is
    // overwritten. The two later steps do the same with a and b.
    a = v[1], b = v[2];
    v[1] = c * a - s * b, v[2] = s * a + c * b;
    c = std::cos(e[1] * k), s = std::sin(e[1] * k);
    a = v[0], b = v[2];
    // About Y the minus sign falls on the z row. With 90 degrees, (0,0,1) becomes (1,0,0) and
    // (1,0,0) becomes (0,0,-1).
    v[0] = c * a + s * b, v[2] = -s * a + c * b;
    c = std::cos(e[2] * k), s = std::sin(e[2] * k);
    a = v[0], b = v[1];
    // The Z turn comes last and works on the result of the X and Y turns. For e = (0,0,90) and v =
    // (1,0,0), c is 0 and s is 1, which gives (0,1,0).
    v[0] = c * a - s * b, v[1] = s * a + c * b;
    return v;
}

} // namespace

TEST(FbxMath, QuaternionToEulerXYZ)
{
    struct Case
    {
        FbxQuaternion q;
        FbxVector4 euler;
    };
    // A quaternion holds the sine and cosine of half the angle. For a 90 degree turn both are sin
    // 45 = cos 45 = sqrt(0.5), so (h,0,0,h) is 90 degrees about X.
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {FbxQuaternion(0, 0, 0, 1), FbxVector4(0, 0, 0)},
        {FbxQuaternion(h, 0, 0, h), FbxVector4(90, 0, 0)},
        {FbxQuaternion(0, h, 0, h), FbxVector4(0, 90, 0)},    // gimbal lock, straight up
        {FbxQuaternion(0, 0, -h, h), FbxVector4(0, 0, -90)},
        {FbxQuaternion(0, 0, 2, 0), FbxVector4(0, 0, 180)},   // not normalised
    };
    for (const Case &c : cases)
    {
        // The starting values are deliberately wrong: a 7 left over would show that SetXYZ skipped
        // an axis, and the 5 must survive because the call may set the three angles alone.
        FbxVector4 v(7, 7, 7, 5);
        v.SetXYZ(c.q);
        ExpectVecNear(v, c.euler);
        EXPECT_EQ(v[3], 5.0);
    }
}

TEST(FbxMath, EulerQuaternionMatrixAgree)
{
    // Y stays within -90 to 90 and X and Z within -180 to 180 in these triples. Outside that
    // range, decomposing may return an equivalent triple with other numbers, and comparing angle
    // by angle would fail. The -89 goes close to gimbal lock.
    const FbxVector4 eulers[] = {FbxVector4(10, 20, 30), FbxVector4(-170, 45, 95), FbxVector4(33, -89, -120),
                                 FbxVector4(0, 0, 179)};
    for (const FbxVector4 &e : eulers)
    {
        FbxQuaternion q;
        q.ComposeSphericalXYZ(e);
        // A round trip through the quaternion. Near Y = -89 small rounding errors grow in the
        // angles, hence 1e-7 here against 1e-12 for the rotated direction below.
        ExpectVecNear(q.DecomposeSphericalXYZ(), e, 1e-7);

        // The translation is not zero, so that the MultR check below also proves that a direction
        // is turned without being moved. Scaling is 1, so lengths stay as they are.
        FbxAMatrix m(FbxVector4(1, 2, 3), e, FbxVector4(1, 1, 1));
        ExpectVecNear(m.GetR(), e, 1e-7);
        // The matrix rotates like Rz * Ry * Rx.
        const FbxVector4 d(0.3, -0.5, 0.8, 0);
        ExpectVecNear(m.MultR(d), RotateByAxes(e, d), 1e-12);
    }
}

TEST(FbxMath, MatrixTrsInverseAndLayout)
{
    // The three angles and the three scales all differ, so a swapped axis or a scale applied on
    // the wrong side of the rotation can't cancel out.
    FbxAMatrix m(FbxVector4(5, -6, 7), FbxVector4(30, 40, 50), FbxVector4(2, 3, 4));
    // Translation sits in elements 12 to 14 of the file layout.
    EXPECT_EQ(m.Buffer()[12], 5.0);
    EXPECT_EQ(m.Buffer()[13], -6.0);
    EXPECT_EQ(m.Buffer()[14], 7.0);
    EXPECT_EQ(m.Buffer()[15], 1.0);
    ExpectVecNear(m.GetT(), FbxVector4(5, -6, 7));
    ExpectVecNear(m.GetS(), FbxVector4(2, 3, 4), 1e-12);
    ExpectVecNear(m.GetR(), FbxVector4(30, 40, 50), 1e-9);

    // Multiplying by the inverse must give the identity, which tests rotation, non-uniform scaling
    // and translation together.
    FbxAMatrix id = m * m.Inverse();
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(id.Get(i, j), i == j ? 1.0 : 0.0, 1e-12);

    // T * R * S applied to a point: scale first, translation last.
    FbxAMatrix t(FbxVector4(1, 0, 0), FbxVector4(0, 0, 90), FbxVector4(2, 2, 2));
    // Traced: (1,0,0) scaled by 2 is (2,0,0), turned 90 degrees about Z it is (0,2,0), and moved
    // by (1,0,0) it is (1,2,0). Translating before turning would give another point.
    ExpectVecNear(t.MultT(FbxVector4(1, 0, 0)), FbxVector4(1, 2, 0), 1e-12);
}

TEST(FbxMath, TimeConversions)
{
    FbxTime t;
    t.SetSecondDouble(45.0 / 30.0);
    // Time is a whole number of ticks, 46186158000 to the second. The expected value is computed
    // in integers, 69279237000, so the comparison can be exact.
    EXPECT_EQ(t.Get(), 46186158000LL * 3 / 2);
    EXPECT_DOUBLE_EQ(t.GetSecondDouble(), 1.5);
    t.SetSecondDouble(1.0 / 60.0);
    // 1/60 has no exact double, yet the result must land on the whole tick count 46186158000 / 60
    // = 769769300, which is then exactly one frame at 60 frames per second.
    EXPECT_EQ(t.Get(), 769769300LL);
    EXPECT_EQ(t.GetFrameCount(FbxTime::eFrames60), 1);
    t.SetFrame(14, FbxTime::eFrames24);
    // One frame at 24 per second is 1924423250 ticks, so frame 14 is 26941925500. Multiplying
    // before dividing keeps the integer arithmetic exact.
    EXPECT_EQ(t.Get(), 46186158000LL * 14 / 24);
    EXPECT_EQ(FbxTime::ConvertFrameRateToTimeMode(24.0), FbxTime::eFrames24);
    // A rate that matches no fixed mode is reported as custom and not rounded to a neighbouring
    // mode.
    EXPECT_EQ(FbxTime::ConvertFrameRateToTimeMode(12.5), FbxTime::eCustom);
    // Converting a NaN to an integer is undefined in C++, so the time class has to settle on a
    // value itself: zero.
    t.SetSecondDouble(std::nan(""));
    EXPECT_EQ(t.Get(), 0);
}

TEST(FbxSceneModel, HierarchyNamesAndGlobalTransform)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "Kestrel");
    ASSERT_NE(scene->GetRootNode(), nullptr);
    EXPECT_STREQ(scene->GetName(), "Kestrel");

    FbxNode *hip = FbxNode::Create(scene, "Hip");
    FbxNode *knee = FbxNode::Create(scene, "Knee");
    // Two nodes may carry the same name. The lookups further down depend on this duplicate to show
    // which of them wins.
    FbxNode *twin = FbxNode::Create(scene, "Knee");
    FbxSkeleton *sk = FbxSkeleton::Create(scene, "Hip");
    sk->SetSkeletonType(FbxSkeleton::eRoot);
    // The return value is the attribute that was there before, and a new node has none.
    EXPECT_EQ(hip->SetNodeAttribute(sk), nullptr);
    EXPECT_EQ(hip->GetSkeleton(), sk);
    EXPECT_EQ(sk->GetNode(), hip);
    // The typed getters answer null when the attribute is of another type; here it is a skeleton.
    EXPECT_EQ(hip->GetMesh(), nullptr);

    EXPECT_TRUE(scene->GetRootNode()->AddChild(hip));
    EXPECT_TRUE(hip->AddChild(knee));
    EXPECT_TRUE(scene->GetRootNode()->AddChild(twin));
    EXPECT_FALSE(knee->AddChild(hip));   // would make a cycle
    EXPECT_FALSE(knee->AddChild(knee));
    EXPECT_FALSE(knee->AddChild(nullptr));
    // The three refused calls above must leave the tree as it was, with knee still under hip.
    EXPECT_EQ(knee->GetParent(), hip);
    EXPECT_EQ(scene->GetRootNode()->GetChildCount(), 2);
    // The plain count covers direct children, hip and twin. With true it goes down the tree and
    // adds knee below hip, which makes 3.
    EXPECT_EQ(scene->GetRootNode()->GetChildCount(true), 3);

    // First in depth-first order: the one under Hip, not the later sibling.
    EXPECT_EQ(scene->FindNodeByName("Knee"), knee);
    EXPECT_EQ(scene->FindNodeByName(std::string("Hip")), hip);
    EXPECT_EQ(scene->FindNodeByName("knee"), nullptr);   // names compare exactly
    EXPECT_EQ(hip->FindChild("Knee"), knee);

    hip->LclTranslation.Set(FbxDouble3(0, 10, 0));
    hip->LclRotation.Set(FbxDouble3(0, 0, 90));
    hip->LclScaling.Set(FbxDouble3(2, 2, 2));
    // The property holds three doubles, so a four-component vector is accepted and its last
    // component dropped.
    knee->LclTranslation.Set(FbxVector4(1, 0, 0));
    EXPECT_EQ(knee->LclTranslation.Get(), FbxDouble3(1, 0, 0));
    const FbxAMatrix &g = knee->EvaluateGlobalTransform();
    // (1,0,0) scaled by 2, turned 90 degrees about Z, moved up by 10.
    ExpectVecNear(g.GetT(), FbxVector4(0, 12, 0), 1e-12);
    // Knee has no rotation or scaling of its own; the 90 degrees and the factor 2 come from hip.
    ExpectVecNear(g.GetR(), FbxVector4(0, 0, 90), 1e-9);
    ExpectVecNear(g.GetS(), FbxVector4(2, 2, 2), 1e-12);

    // Moving a node takes it away from its old parent.
    EXPECT_TRUE(twin->AddChild(knee));
    // The child has one parent at a time, so adding it to twin must also shorten hip's list.
    // Otherwise a walk of the tree would meet knee twice.
    EXPECT_EQ(hip->GetChildCount(), 0);
    EXPECT_EQ(knee->GetParent(), twin);
}

TEST(FbxSceneModel, StacksLayersAndSourceObjects)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "Goshawk");
    // An empty scene gives a count of zero and a null for index 0, so callers can probe without
    // checking the count first.
    EXPECT_EQ(scene->GetSrcObjectCount<FbxAnimStack>(), 0);
    EXPECT_EQ(scene->GetSrcObject<FbxAnimStack>(0), nullptr);

    // Creating an object with the scene as its container connects it to the scene, and the index
    // follows the order of creation: s2 is found at 1 below.
    FbxAnimStack *s1 = FbxAnimStack::Create(scene, "Take 1");
    FbxAnimStack *s2 = FbxAnimStack::Create(scene, "Take 2");
    FbxAnimLayer *base = FbxAnimLayer::Create(scene, "Base");
    FbxAnimLayer *extra = FbxAnimLayer::Create(scene, "Extra");
    // Being in the scene doesn't put a layer in a stack; AddMember does. That is why s2 has no
    // layers further down.
    EXPECT_TRUE(s1->AddMember(base));
    EXPECT_TRUE(s1->AddMember(extra));
    EXPECT_EQ(scene->GetSrcObjectCount<FbxAnimStack>(), 2);
    EXPECT_EQ(scene->GetSrcObject<FbxAnimStack>(1), s2);
    EXPECT_EQ(s1->GetSrcObjectCount<FbxAnimLayer>(), 2);
    EXPECT_EQ(s1->GetSrcObject<FbxAnimLayer>(0), base);
    EXPECT_EQ(s1->GetMember<FbxAnimLayer>(1), extra);
    EXPECT_EQ(s2->GetSrcObjectCount<FbxAnimLayer>(), 0);
    // An index below zero or equal to the count returns null.
    EXPECT_EQ(s1->GetSrcObject<FbxAnimLayer>(-1), nullptr);
    EXPECT_EQ(s1->GetSrcObject<FbxAnimLayer>(2), nullptr);

    // Destroy disconnects: no dangling member is left, and the scene loses
    // its current stack with the stack itself only.
    scene->SetCurrentAnimationStack(s1);
    extra->Destroy();
    EXPECT_EQ(scene->GetCurrentAnimationStack(), s1);
    s1->Destroy();
    EXPECT_EQ(scene->GetSrcObjectCount<FbxAnimStack>(), 1);
    // The layer outlives its stack, but its link back to the stack must be gone, or it would point
    // to freed memory.
    EXPECT_EQ(base->GetDstObjectCount<FbxAnimStack>(), 0);
    EXPECT_EQ(scene->GetCurrentAnimationStack(), nullptr);

    // The members of a destroyed scene stay with the manager, in no scene.
    EXPECT_EQ(s2->GetScene(), scene);
    // Without the recursive flag the scene's members survive, so s2 and base may still be read
    // here. ManagerOwnsAndFreesObjects covers the recursive form.
    scene->Destroy();
    EXPECT_EQ(s2->GetScene(), nullptr);
    EXPECT_EQ(base->GetScene(), nullptr);
}

TEST(FbxSceneModel, GetCurveCreatesOnlyWhenAsked)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "s");
    FbxNode *node = FbxNode::Create(scene, "Bone");
    scene->GetRootNode()->AddChild(node);
    // Three different values, so that the channel default checked below can be told apart by axis.
    node->LclScaling.Set(FbxDouble3(1, 2, 3));
    FbxAnimStack *stack = FbxAnimStack::Create(scene, "Harrier");
    FbxAnimLayer *layer = FbxAnimLayer::Create(scene, "Harrier Layer");
    stack->AddMember(layer);

    EXPECT_EQ(node->LclRotation.GetCurve(layer, "X", false), nullptr);
    // W is no channel of a three-axis property, so even a request to create returns null. The
    // count on the next line shows that neither failed call left an empty curve node behind.
    EXPECT_EQ(node->LclRotation.GetCurve(layer, "W", true), nullptr);
    EXPECT_EQ(layer->GetSrcObjectCount<FbxAnimCurveNode>(), 0);
    EXPECT_FALSE(node->LclRotation.IsAnimated());

    // Asking for the Y curve also makes the curve node that ties the property to this layer.
    // Asking again must return the same curve, otherwise keys added earlier would be lost to the
    // caller.
    FbxAnimCurve *sy = node->LclScaling.GetCurve(layer, "Y", true);
    ASSERT_NE(sy, nullptr);
    EXPECT_EQ(node->LclScaling.GetCurve(layer, "Y", true), sy);
    EXPECT_EQ(node->LclScaling.GetCurve(layer, "Y"), sy);
    EXPECT_EQ(node->LclScaling.GetCurve(layer, "X"), nullptr);   // channel not animated
    EXPECT_EQ(node->LclTranslation.GetCurve(layer, "Y"), nullptr);
    EXPECT_TRUE(node->LclScaling.IsAnimated());

    FbxAnimCurveNode *cn = node->LclScaling.GetCurveNode(layer);
    ASSERT_NE(cn, nullptr);
    EXPECT_STREQ(cn->GetName(), "S");
    EXPECT_EQ(cn->GetLayer(), layer);
    EXPECT_EQ(cn->GetProperty().GetFbxObject(), node);
    EXPECT_STREQ(cn->GetProperty().GetName(), "Lcl Scaling");
    // The curve node has channels for X, Y and Z although Y alone has a curve. The others answer
    // with the property's value, so channel 2 gives the 3 set above.
    EXPECT_EQ(cn->GetChannelsCount(), 3u);
    EXPECT_EQ(cn->GetChannelValue(2, 0), 3.0);   // defaults from the property
    EXPECT_EQ(cn->GetCurve("Y"), sy);

    // Another layer has curves of its own.
    FbxAnimLayer *other = FbxAnimLayer::Create(scene, "Other");
    EXPECT_EQ(node->LclScaling.GetCurve(other, "Y"), nullptr);
    EXPECT_NE(node->LclScaling.GetCurve(other, "Y", true), sy);

    // Destroying the node unbinds its curve nodes; they stay usable.
    node->Destroy();
    // The property handle must turn invalid with its node, since it would otherwise refer to a
    // destroyed object. The curve node belongs to the layer's side and remains.
    EXPECT_FALSE(cn->GetProperty().IsValid());
    EXPECT_EQ(cn->GetCurve("Y"), sy);
}

TEST(FbxSceneModel, CurveKeysStaySortedAndEvaluate)
{
    FbxManager *manager = FbxManager::Create();
    FbxAnimCurve *c = FbxAnimCurve::Create(manager, "");
    FbxTime t;
    c->KeyModifyBegin();
    t.SetSecondDouble(1.0);
    // KeyAdd returns the index of the key, which holds just until a key is inserted before it.
    // After the key at 0 s is added, this one moves from index 0 to 1, so k1 must not be used
    // again.
    int k1 = c->KeyAdd(t);
    c->KeySetValue(k1, 10.0f);
    c->KeySetInterpolation(k1, FbxAnimCurveDef::eInterpolationLinear);
    t.SetSecondDouble(0.0);
    int k0 = c->KeyAdd(t);   // inserted before
    EXPECT_EQ(k0, 0);
    EXPECT_EQ(c->KeyGetValue(0), 10.0f);   // takes the curve's value there
    c->KeySetValue(k0, 0.0f);
    c->KeySetInterpolation(k0, FbxAnimCurveDef::eInterpolationLinear);
    t.SetSecondDouble(1.0);
    EXPECT_EQ(c->KeyAdd(t), 1);   // same time: same key
    EXPECT_EQ(c->KeyGetCount(), 2);
    t.SetSecondDouble(2.0);
    int k2 = c->KeyAdd(t);
    c->KeySetValue(k2, 30.0f);
    c->KeyModifyEnd();

    EXPECT_EQ(c->KeyGetCount(), 3);
    EXPECT_DOUBLE_EQ(c->KeyGetTime(1).GetSecondDouble(), 1.0);
    EXPECT_EQ(c->KeyGetValue(2), 30.0f);
    // This key was added without setting an interpolation. It comes out cubic, so cubic is the
    // default and is not copied from the linear key before it.
    EXPECT_EQ(c->KeyGetInterpolation(2), FbxAnimCurveDef::eInterpolationCubic);
    EXPECT_EQ(c->KeyGetValue(7), 0.0f);   // out of range
    t.SetSecondDouble(0.5);
    // Halfway on the line from 0 to 10.
    EXPECT_FLOAT_EQ(c->Evaluate(t), 5.0f);
    t.SetSecondDouble(-3.0);
    // Outside the keys the curve holds its end values: 0 before the first key and 30 after the
    // last, with no extrapolation along the slope.
    EXPECT_EQ(c->Evaluate(t), 0.0f);
    t.SetSecondDouble(9.0);
    EXPECT_EQ(c->Evaluate(t), 30.0f);
    // Cubic from the key at 1 s (slope 15/s) to the flat end at 2 s.
    c->KeySetInterpolation(1, FbxAnimCurveDef::eInterpolationCubic);
    // The automatic slope comes from the neighbours: (30 - 0) / (2 s - 0 s) = 15 per second.
    EXPECT_DOUBLE_EQ(c->KeyGetAutoDerivative(1), 15.0);
    t.SetSecondDouble(1.5);
    // At the middle of a Hermite segment the end values weigh 0.5 each and the leaving slope 0.125
    // times the length of 1 s. The arriving slope is 0 and adds nothing. The sum is 5 + 15 + 1.875
    // = 21.875.
    EXPECT_FLOAT_EQ(c->Evaluate(t), 0.5f * 10 + 0.5f * 30 + 0.125f * 15);

    FbxTimeSpan span;
    ASSERT_TRUE(c->GetTimeInterval(span));
    EXPECT_EQ(span.GetStop().GetSecondDouble(), 2.0);
}

// Evaluation in double at the edges of what a curve may hold: key times
// anywhere in the 64-bit range, values near the float limit, and keys whose
// neighbours hold values or slopes that are not numbers.
TEST(FbxSceneModel, CurveEvaluationAtItsEdges)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const auto linear = FbxAnimCurveDef::eInterpolationLinear, cubic = FbxAnimCurveDef::eInterpolationCubic;
    const auto autoTangent = FbxAnimCurveDef::eTangentAuto, user = FbxAnimCurveDef::eTangentUser;
    // The lowest time is the exact negative of the highest, so 0 is their exact middle. Their
    // difference doesn't fit in 64 signed bits, so the curve can't subtract such times as
    // integers.
    const FbxLongLong lowest = INT64_MIN + 1, highest = INT64_MAX, second = FbxTime::kTicksPerSecond;
    struct Key
    {
        FbxLongLong time;
        float value;
        FbxAnimCurveDef::EInterpolationType interpolation;
        FbxAnimCurveDef::ETangentMode tangent;
        float slope;   // leaving and arriving, for user tangents
    };
    struct Case
    {
        const char *name;
        std::vector<Key> keys;
        FbxLongLong at;
        double low, high;   // the value lies within
    };
    // The middle value is about -1.414e38. The step between the two keys is about -3.97e38, beyond
    // the range of float, so a float subtraction would give infinity. Since half is negative, the
    // factor (1 + 1e-6) gives the lower bound.
    const double half = (5.72e37 - 3.4e38) / 2;
    // Where low equals high, the time is exactly on a key and the stored value must come back
    // untouched: an infinite or NaN term stays NaN when multiplied by zero. One tick before the
    // tiny key, the line lies about 2.2e-11 above 1e-8, hence the narrow bound of 1e-10.
    const Case cases[] = {
        {"linear across the whole range", {{lowest, 0, linear, autoTangent, 0}, {highest, 10, linear, autoTangent, 0}},
         0, 5 - 1e-9, 5 + 1e-9},
        // Auto slope at the middle key: 10 over the whole range, so 5 over
        // its half; Hermite at the half: 5/2 + 10/2 + 5/8.
        {"cubic across the whole range",
         {{lowest, 0, cubic, autoTangent, 0}, {0, 5, cubic, autoTangent, 0}, {highest, 10, cubic, autoTangent, 0}},
         highest / 2, 8.125 - 1e-6, 8.125 + 1e-6},
        {"linear near the float limit", {{0, 5.72e37f, linear, autoTangent, 0}, {second, -3.4e38f, linear, autoTangent, 0}},
         second / 2, half * (1 + 1e-6), half * (1 - 1e-6)},
        {"linear just before a tiny key", {{0, 1, linear, autoTangent, 0}, {second, 1e-8f, linear, autoTangent, 0}},
         second - 1, 1e-8f, 1e-8f + 1e-10},
        {"linear key before an infinite one",
         {{0, 1, linear, autoTangent, 0}, {second, 5, linear, autoTangent, 0}, {2 * second, inf, linear, autoTangent, 0}},
         second, 5, 5},
        {"cubic key before an infinite one",
         {{0, 1, cubic, autoTangent, 0}, {second, 5, cubic, autoTangent, 0}, {2 * second, inf, cubic, autoTangent, 0}},
         second, 5, 5},
        {"cubic key whose slopes are not numbers",
         {{0, 1, cubic, user, 0}, {second, 5, cubic, user, nan}, {2 * second, 7, cubic, user, 0}}, second, 5, 5},
        {"cubic key with infinite slopes",
         {{0, 1, cubic, user, 0}, {second, 5, cubic, user, inf}, {2 * second, 7, cubic, user, 0}}, second, 5, 5},
    };
    FbxManager *manager = FbxManager::Create();
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        FbxAnimCurve *curve = FbxAnimCurve::Create(manager, "");
        for (const Key &k : c.keys)
            ASSERT_TRUE(curve->KeyAppend(FbxTime(k.time), k.value, k.interpolation, k.tangent, k.slope, k.slope));
        const double v = curve->Evaluate(FbxTime(c.at));
        // A NaN fails both comparisons, so the two bounds also catch a result that is not a
        // number.
        EXPECT_GE(v, c.low);
        EXPECT_LE(v, c.high);
    }
    // Destroying the manager frees the curves made in the loop, so they need no release of their
    // own.
    manager->Destroy();
}

// Tangent weights stay with their key as keys come and go, and a curve
// whose keys have none keeps none.
TEST(FbxSceneModel, TangentWeightsFollowTheirKeys)
{
    FbxManager *manager = FbxManager::Create();
    FbxAnimCurve *c = FbxAnimCurve::Create(manager, "");
    const FbxLongLong second = FbxTime::kTicksPerSecond;
    for (int k = 1; k <= 3; k++)
        ASSERT_TRUE(c->KeyAppend(FbxTime(k * second), static_cast<float>(k)));
    // Storing default weights must not count as having weights, so a curve without weighting stays
    // in its plain form.
    c->KeySetWeights(1, FbxAnimCurveKeyWeights());
    EXPECT_FALSE(c->HasWeights());

    FbxAnimCurveKeyWeights w;
    w.right = 1000;
    w.nextLeft = 6000;
    w.mode = FbxAnimCurveDef::eWeightedAll;
    c->KeySetWeights(1, w);   // the key at 2 s
    ASSERT_TRUE(c->HasWeights());
    // Gives the times of the weighted keys and not their indices, because the indices shift as
    // keys are inserted and removed while the time still names the same key.
    auto weighted = [&]() {
        std::vector<double> at;
        for (int k = 0; k < c->KeyGetCount(); k++)
            if (c->KeyGetWeights(k) == w)
                at.push_back(c->KeyGetTime(k).GetSecondDouble());
        return at;
    };
    // Inserting at 0 s moves the weighted key from index 1 to 2, and removing the key at 1 s
    // brings it back to 1. The weights have to make both moves with it.
    EXPECT_EQ(c->KeyAdd(FbxTime(0)), 0);
    EXPECT_EQ(weighted(), std::vector<double>{2.0});
    EXPECT_TRUE(c->KeyRemove(1));
    EXPECT_EQ(weighted(), std::vector<double>{2.0});
    EXPECT_TRUE(c->KeyAppend(FbxTime(4 * second), 4.0f));
    EXPECT_EQ(weighted(), std::vector<double>{2.0});
    // A key set anew (here moved onto 3.5 s) starts unweighted.
    EXPECT_TRUE(c->KeySet(1, FbxTime(7 * second / 2), 2.0f));
    EXPECT_EQ(weighted(), std::vector<double>{});
    // The keys are now at 0, 3, 3.5 and 4 s: the moved key was sorted in behind the one at 3 s.
    // Index 3 is therefore the key at 4 s, which gets the weights next.
    EXPECT_EQ(c->KeyGetCount(), 4);
    c->KeySetWeights(3, w);
    EXPECT_EQ(weighted(), std::vector<double>{4.0});
    c->KeyClear();
    EXPECT_FALSE(c->HasWeights());
    manager->Destroy();
}

TEST(FbxSceneModel, UnrollFilterRemovesFlipsAndTurns)
{
    FbxManager *manager = FbxManager::Create();
    FbxAnimCurve *curves[3];
    for (FbxAnimCurve *&c : curves)
        c = FbxAnimCurve::Create(manager, "");
    // Each row is the same rotation sequence as a converter without
    // continuity gives it: a turn about Z past 180, then a flip through the
    // equivalent triple near Y = 90.
    const double in[][3] = {
        {0, 0, 170}, {0, 0, -175}, {0, 0, -160}, {10, 80, 30}, {-170, 100, -150}, {370, 0, 0},
    };
    const int n = sizeof(in) / sizeof(in[0]);
    for (int i = 0; i < n; i++)
    {
        FbxTime t;
        t.SetSecondDouble(i / 30.0);
        for (int c = 0; c < 3; c++)
        {
            int k = curves[c]->KeyAdd(t);
            curves[c]->KeySetValue(k, (float)in[i][c]);
        }
        // A new filter is used after each added key, so nothing can be remembered in the filter
        // object; continuity has to come from the keys in the curves. The first pass runs on a
        // single key and must succeed too.
        FbxAnimCurveFilterUnroll filter;
        EXPECT_TRUE(filter.Apply(curves, 3));
    }
    // Every key is the same rotation as before, and successive keys differ
    // by less than 180 degrees on every axis.
    for (int i = 0; i < n; i++)
    {
        // Different angle triples can mean the same rotation, so the test turns a direction by
        // both and compares the results. Keys are stored as float, hence the tolerance of 1e-5.
        FbxVector4 out(curves[0]->KeyGetValue(i), curves[1]->KeyGetValue(i), curves[2]->KeyGetValue(i));
        FbxVector4 d(0.2, 0.3, 0.9, 0);
        ExpectVecNear(RotateByAxes(out, d), RotateByAxes(FbxVector4(in[i][0], in[i][1], in[i][2]), d), 1e-5);
        // The first key has no predecessor, so the loop condition skips it.
        for (int c = 0; i > 0 && c < 3; c++)
            EXPECT_LT(std::fabs(curves[c]->KeyGetValue(i) - curves[c]->KeyGetValue(i - 1)), 180.0)
                << "key " << i << " axis " << c;
    }
    // The key before is at 170. Adding a full turn to -175 gives 185, only 15 degrees on, and -160
    // then becomes 200.
    EXPECT_FLOAT_EQ(curves[2]->KeyGetValue(1), 185.0f);
    EXPECT_FLOAT_EQ(curves[2]->KeyGetValue(2), 200.0f);
    // (-170, 100, -150) is (10, 80, 30) itself; 370 about X is 10.
    EXPECT_NEAR(curves[0]->KeyGetValue(4), 10.0f, 1e-4);
    // The equivalent triple is (x + 180, 180 - y, z + 180): -170 + 180 = 10, 180 - 100 = 80 and
    // -150 + 180 = 30.
    EXPECT_NEAR(curves[1]->KeyGetValue(4), 80.0f, 1e-4);
    EXPECT_NEAR(curves[2]->KeyGetValue(4), 30.0f, 1e-4);
    EXPECT_NEAR(curves[0]->KeyGetValue(5), 10.0f, 1e-4);

    // The flip changes the three axes together, so the filter needs all three curves. With two it
    // returns false and reports an error in the status.
    FbxAnimCurve *two[2] = {curves[0], curves[1]};
    FbxStatus status;
    EXPECT_FALSE(FbxAnimCurveFilterUnroll().Apply(two, 2, &status));
    EXPECT_TRUE(status.Error());
}

TEST(FbxSceneModel, MeshPolygonsElementsAndSkin)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "s");
    FbxMesh *mesh = FbxMesh::Create(scene, "Mesh0");
    // The control points must exist before they are written through the pointer below; index 3 is
    // the last of the four.
    mesh->InitControlPoints(4);
    ASSERT_EQ(mesh->GetControlPointsCount(), 4);
    mesh->GetControlPoints()[3] = FbxVector4(1, 2, 3);
    EXPECT_EQ(mesh->GetControlPointAt(3), FbxVector4(1, 2, 3));

    FbxGeometryElementNormal *n = mesh->CreateElementNormal();
    n->SetMappingMode(FbxLayerElement::eByControlPoint);
    n->SetReferenceMode(FbxLayerElement::eDirect);
    n->GetDirectArray().Add(FbxVector4(0, 1, 0));
    FbxGeometryElementUV *uv = mesh->CreateElementUV("DiffuseUV", FbxLayerElement::eTextureDiffuse);
    uv->GetDirectArray().Add(FbxVector2(0.5, 0.25));
    EXPECT_EQ(mesh->GetElementNormal(), n);
    EXPECT_EQ(mesh->GetElementUV("DiffuseUV"), uv);
    // UV elements can be looked up by name or by index. There is one, so index 1 is past the end
    // and gives null.
    EXPECT_EQ(mesh->GetElementUV(1), nullptr);
    EXPECT_EQ(uv->GetDirectArray().GetAt(0), FbxVector2(0.5, 0.25));

    for (int t = 0; t < 2; t++)
    {
        mesh->BeginPolygon(-1, -1, -1, true);
        // AddPolygon adds one corner, a control point index, to the polygon begun above. The two
        // passes make the triangles (0,1,2) and (1,2,3).
        mesh->AddPolygon(t);
        mesh->AddPolygon(t + 1);
        mesh->AddPolygon(t + 2);
        mesh->EndPolygon();
    }
    mesh->BeginPolygon();
    mesh->EndPolygon();   // empty: dropped
    EXPECT_EQ(mesh->GetPolygonCount(), 2);
    EXPECT_EQ(mesh->GetPolygonSize(1), 3);
    EXPECT_EQ(mesh->GetPolygonVertex(1, 2), 3);
    // A corner or polygon past the end answers -1, which can't be mistaken for a control point
    // index.
    EXPECT_EQ(mesh->GetPolygonVertex(1, 3), -1);
    EXPECT_EQ(mesh->GetPolygonVertex(2, 0), -1);

    FbxNode *bone = FbxNode::Create(scene, "Bone");
    FbxSkin *skin = FbxSkin::Create(scene, "");
    FbxCluster *cl = FbxCluster::Create(scene, "Bone");
    cl->SetLink(bone);
    cl->SetLinkMode(FbxCluster::eTotalOne);
    cl->SetTransformLinkMatrix(bone->EvaluateGlobalTransform());
    cl->AddControlPointIndex(2, 0.75);
    EXPECT_TRUE(skin->AddCluster(cl));
    // A cluster already in the skin is refused, so the count stays at 1 and its weights can't be
    // applied twice.
    EXPECT_FALSE(skin->AddCluster(cl));
    // The return value is the index of the deformer in the mesh. Adding it also sets the link
    // back, which GetGeometry shows below.
    EXPECT_EQ(mesh->AddDeformer(skin), 0);
    EXPECT_EQ(mesh->GetDeformerCount(FbxDeformer::eSkin), 1);
    EXPECT_EQ(mesh->GetDeformer(0, FbxDeformer::eSkin), skin);
    EXPECT_EQ(skin->GetGeometry(), mesh);
    EXPECT_EQ(skin->GetClusterCount(), 1);
    EXPECT_EQ(cl->GetLink(), bone);
    EXPECT_EQ(cl->GetControlPointIndicesCount(), 1);
    EXPECT_EQ(cl->GetControlPointWeights()[0], 0.75);
    // The link matrix was set above, but the cluster's own transform matrix was not, and the two
    // are tracked separately.
    EXPECT_FALSE(cl->IsTransformMatrixSet());

    bone->Destroy();
    // The cluster doesn't own the bone, so its link must be cleared when the bone goes.
    EXPECT_EQ(cl->GetLink(), nullptr);
}

// Shared values are copied on write: whichever holder changes them, by any
// writing call, takes its own copy and the other keeps the old values; a
// holder that releases them leaves the others theirs.
TEST(FbxSceneModel, SharedValuesAreCopiedOnWrite)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "s");
    FbxMesh *a = FbxMesh::Create(scene, "A");
    a->InitControlPoints(3);
    a->GetControlPoints()[1] = FbxVector4(1, 2, 3);
    FbxGeometryElementNormal *na = a->CreateElementNormal();
    na->GetDirectArray().Add(FbxVector4(0, 1, 0));
    na->GetDirectArray().Add(FbxVector4(0, 0, 1));

    // The calls that change control points or normals, each by name. Among them are a write past
    // the current end and calls that shrink or release the values, since those must detach from
    // the sharer as well.
    const std::pair<const char *, std::function<void(FbxMesh &)>> writes[] = {
        {"GetControlPoints", [](FbxMesh &m) { m.GetControlPoints()[1] = FbxVector4(9, 9, 9); }},
        {"SetControlPointAt", [](FbxMesh &m) { m.SetControlPointAt(FbxVector4(9, 9, 9), 1); }},
        {"SetControlPointAt beyond the end", [](FbxMesh &m) { m.SetControlPointAt(FbxVector4(9, 9, 9), 5); }},
        {"InitControlPoints", [](FbxMesh &m) { m.InitControlPoints(1); }},
        {"ReleaseControlPoints", [](FbxMesh &m) { m.ReleaseControlPoints(); }},
        {"normals Add", [](FbxMesh &m) { m.GetElementNormal()->GetDirectArray().Add(FbxVector4(9, 9, 9)); }},
        {"normals SetAt", [](FbxMesh &m) { m.GetElementNormal()->GetDirectArray().SetAt(0, FbxVector4(9, 9, 9)); }},
        {"normals Data", [](FbxMesh &m) { m.GetElementNormal()->GetDirectArray().Data()[0] = FbxVector4(9, 9, 9); }},
        {"normals Release", [](FbxMesh &m) { m.GetElementNormal()->GetDirectArray().Release(); }},
    };
    for (const auto &w : writes)
    {
        // Each write runs once on the sharer and once on the first holder, because neither side
        // may be treated as the owner of the shared values.
        for (bool change_first : {false, true})
        {
            SCOPED_TRACE(std::string(w.first) + (change_first ? " on the first" : " on the sharer"));
            FbxMesh *b = FbxMesh::Create(scene, "B");
            b->ShareControlPoints(*a);
            b->CreateElementNormal()->GetDirectArray().Share(na->GetDirectArray());
            EXPECT_EQ(b->GetControlPointAt(1), FbxVector4(1, 2, 3));
            EXPECT_EQ(b->GetElementNormal()->GetDirectArray().GetAt(1), FbxVector4(0, 0, 1));
            // The casts pick the const GetControlPoints. The other one hands out writable memory
            // and would make a copy first, so the pointers would differ. Equal pointers prove that
            // the values really are shared before the write.
            EXPECT_EQ(static_cast<const FbxMesh *>(b)->GetControlPoints(),
                      static_cast<const FbxMesh *>(a)->GetControlPoints());

            FbxMesh *changed = change_first ? a : b, *kept = change_first ? b : a;
            w.second(*changed);
            // Points and normals are both checked whichever of them was written, so a write to one
            // can't disturb the other unseen.
            EXPECT_EQ(kept->GetControlPointsCount(), 3);
            EXPECT_EQ(kept->GetControlPointAt(1), FbxVector4(1, 2, 3));
            EXPECT_EQ(kept->GetElementNormal()->GetDirectArray().GetCount(), 2);
            EXPECT_EQ(kept->GetElementNormal()->GetDirectArray().GetAt(0), FbxVector4(0, 1, 0));
            if (change_first)
            {
                // In this pass a was changed and no longer holds the starting values that the next
                // case expects, while b still does. The normals pointer has to move along with it.
                a = b;   // the unchanged holder serves the next case
                na = b->GetElementNormal();
            }
        }
    }
    manager->Destroy();
}

TEST(FbxSceneModel, ManagerOwnsAndFreesObjects)
{
    FbxManager *manager = FbxManager::Create();
    FbxIOSettings *ios = FbxIOSettings::Create(manager, IOSROOT);
    manager->SetIOSettings(ios);
    EXPECT_EQ(manager->GetIOSettings(), ios);
    EXPECT_EQ(manager->GetIOPluginRegistry()->GetNativeWriterFormat(), 0);
    FbxScene *scene = FbxScene::Create(manager, "s");
    const int base = manager->GetObjectCount();   // settings, scene, root node
    EXPECT_EQ(base, 3);
    FbxNode *a = FbxNode::Create(scene, "a");
    FbxNode *b = FbxNode::Create(scene, "b");
    a->AddChild(b);
    a->SetNodeAttribute(FbxSkeleton::Create(scene, "a"));
    // The three new objects are a, b and the skeleton.
    EXPECT_EQ(manager->GetObjectCount(), base + 3);
    a->Destroy();
    // A plain destroy takes away one node. Its child loses its parent but lives on, and so does
    // the skeleton, so the count falls by one.
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(manager->GetObjectCount(), base + 2);
    // Recursive destroy of the scene frees what only the scene held.
    scene->Destroy(true);
    // What remains is the settings object, which was created under the manager and not in the
    // scene.
    EXPECT_EQ(manager->GetObjectCount(), 1);
    manager->Destroy();
    // A manager never destroyed (as the programs do) is freed at exit; the
    // leak checker of the test build would report it otherwise.
    FbxScene::Create(FbxManager::Create(), "kept");
}

TEST(FbxSceneModel, UnrollAfterEveryKeyEqualsUnrollAtTheEnd)
{
    FbxManager *manager = FbxManager::Create();
    // The same keys go into both sets: a is filtered after each key, b once at the end. Equal
    // results show that a caller may filter as it goes along.
    FbxAnimCurve *a[3], *b[3];
    for (int c = 0; c < 3; c++)
    {
        a[c] = FbxAnimCurve::Create(manager, "");
        b[c] = FbxAnimCurve::Create(manager, "");
    }
    // A tumbling rotation, as a converter without continuity gives it.
    const int n = 300;
    auto addKey = [](FbxAnimCurve **curves, int i, const FbxVector4 &e) {
        FbxTime t;
        t.SetSecondDouble(i / 60.0);
        for (int c = 0; c < 3; c++)
            curves[c]->KeySetValue(curves[c]->KeyAdd(t), (float)e[c]);
    };
    std::vector<FbxVector4> eulers;
    for (int i = 0; i < n; i++)
    {
        FbxQuaternion q;
        // Y runs from -200 to about 727 degrees, so it passes 90 and -90 several times, and X and
        // Z make several whole turns. Going through the quaternion folds the angles back, which
        // produces the jumps that the filter must remove.
        q.ComposeSphericalXYZ(FbxVector4(i * 7.3, i * 3.1 - 200, i * 11.7));
        FbxVector4 e;
        e.SetXYZ(q);
        eulers.push_back(e);
        addKey(a, i, e);
        EXPECT_TRUE(FbxAnimCurveFilterUnroll().Apply(a, 3));
        addKey(b, i, e);
    }
    EXPECT_TRUE(FbxAnimCurveFilterUnroll().Apply(b, 3));
    for (int i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
        {
            // The comparison is exact, without a tolerance: both orders of work must do the same
            // arithmetic on the same floats.
            ASSERT_EQ(a[c]->KeyGetValue(i), b[c]->KeyGetValue(i)) << i;
            if (i > 0)
            {
                // A step of exactly half a turn is allowed here, as both directions are then
                // equally short.
                ASSERT_LE(std::fabs(a[c]->KeyGetValue(i) - a[c]->KeyGetValue(i - 1)), 180.0f) << i;
            }
        }
    // Running again changes nothing; changing a middle key re-runs from there.
    EXPECT_TRUE(FbxAnimCurveFilterUnroll().Apply(b, 3));
    // b was filtered a second time and a was not, so a still shows what b held before.
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(a[c]->KeyGetValue(n - 1), b[c]->KeyGetValue(n - 1));
    // 720 degrees is two whole turns, so the rotation is unchanged and the filter must bring the
    // key back next to its neighbour. Adding and removing it in float can round, hence the
    // tolerance of 1e-3 below.
    a[2]->KeySetValue(100, a[2]->KeyGetValue(100) + 720.0f);
    EXPECT_TRUE(FbxAnimCurveFilterUnroll().Apply(a, 3));
    for (int i = 0; i < n; i++)
        EXPECT_NEAR(a[2]->KeyGetValue(i), b[2]->KeyGetValue(i), 1e-3) << i;
}
