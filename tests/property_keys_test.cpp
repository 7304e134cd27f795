// The keys of an animated property worked out ahead (PropertyKeys) against
// the same keys put on three curves one by one, with the unroll filter after
// every key: the same times, values to the bit and interpolations, whatever
// order the keys come in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fbx/PropertyKeys.h"
#include "platform/fbx/fbxsdk.h"

namespace {

typedef FbxAnimCurveDef::EInterpolationType Interpolation;

struct Step
{
    FbxLongLong time;
    float value[3];
    Interpolation interpolation;
};

// What the export did before: each key on the three curves, the filter
// after it.
void PutOneByOne(FbxAnimCurve *curves[3], const std::vector<Step> &steps, bool unroll)
{
    for (const Step &s : steps)
    {
        const FbxTime time(s.time);
        for (int c = 0; c < 3; c++)
        {
            const int index = curves[c]->KeyAdd(time);
            curves[c]->KeySetValue(index, s.value[c]);
            curves[c]->KeySetInterpolation(index, s.interpolation);
        }
        if (unroll)
        {
            ASSERT_TRUE(FbxAnimCurveFilterUnroll().Apply(curves, 3));
        }
    }
}

uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

// Deterministic pseudo-random numbers in [0, 1).
struct Random
{
    uint32_t state;
    double Next()
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    }
};

enum class Order { Rising, Falling, Shuffled, RisingThrice, FallingTwice, Outward };
// Tumbling: at random within a turn. Spinning: a steady spin. Huge: up to a
// million degrees. Edges: ties of the filter's choices. Fine: tiny values and
// values off whole turns by a hair, mixed with tumbling ones. Wound: whole
// turns away from where they would be, far enough to reach coarser floats.
enum class Values { Tumbling, Spinning, Huge, Edges, Fine, Wound };

const float kEdges[] = {180.0f, -180.0f, 179.99998f, -179.99998f, 90.0f, -90.0f, 0.0f, 360.0f, -0.0f, 540.0f};

const float kFine[] = {1e-30f, -1e-30f, 1e-42f, 3e-8f, -2.5e-6f, 1e-3f, 0.1f, 179.9999f, -180.00002f, 89.99999f};

std::vector<Step> MakeSteps(Order order, Values values, uint32_t seed, int n = 150)
{
    Random r{seed};
    std::vector<int> frames;
    int listings = order == Order::RisingThrice ? 3 : order == Order::FallingTwice ? 2 : 1;
    for (int l = 0; l < listings; l++)
    {
        std::vector<int> one;
        for (int i = 0; i < n; i++)
        {
            if (order == Order::Outward)   // a new first key and a new last key by turns
                one.push_back(i % 2 ? n / 2 + (i + 1) / 2 : n / 2 - 1 - i / 2);
            else
                one.push_back(order == Order::Falling || order == Order::FallingTwice ? n - 1 - i : i);
        }
        if (order == Order::Shuffled)
            for (int i = n - 1; i > 0; i--)   // some frames repeat, some never come
            {
                std::swap(one[i], one[static_cast<int>(r.Next() * (i + 1))]);
                if (r.Next() < 0.2)
                    one[i] = one[static_cast<int>(r.Next() * n)];
            }
        // Each listing ends with its closing key, as the export adds it.
        one.push_back(-1);
        frames.insert(frames.end(), one.begin(), one.end());
    }

    std::vector<Step> steps;
    float spin[3] = {0, 0, 0};
    for (int f : frames)
    {
        Step s{};
        s.time = FbxTime::kTicksPerSecond / 30 * (f < 0 ? n + 5 : f);
        s.interpolation = r.Next() < 0.5 ? FbxAnimCurveDef::eInterpolationCubic : FbxAnimCurveDef::eInterpolationLinear;
        for (int c = 0; c < 3; c++)
        {
            switch (values)
            {
            case Values::Tumbling:
                s.value[c] = static_cast<float>((r.Next() * 2 - 1) * (c == 1 ? 90 : 180));
                break;
            case Values::Spinning:
                spin[c] = std::fmod(spin[c] + 7.3f * (c + 1) + 180.0f, 360.0f) - 180.0f;
                s.value[c] = spin[c];
                break;
            case Values::Huge:
                s.value[c] = static_cast<float>((r.Next() * 2 - 1) * 1e6);
                break;
            case Values::Edges:
                s.value[c] = kEdges[static_cast<int>(r.Next() * 10)] + (r.Next() < 0.3 ? 1e-4f : 0.0f);
                break;
            case Values::Fine:
                s.value[c] = r.Next() < 0.5 ? kFine[static_cast<int>(r.Next() * 10)]
                                            : static_cast<float>((r.Next() * 2 - 1) * 180);
                break;
            case Values::Wound:
                s.value[c] = static_cast<float>((r.Next() * 2 - 1) * 180 + 360.0 * std::floor(r.Next() * 12 - 6) +
                                                (r.Next() < 0.2 ? 360.0 * 40000 : 0.0));
                break;
            }
        }
        steps.push_back(s);
    }
    return steps;
}

// The keys from PropertyKeys against the keys put on curves one by one.
void ExpectSameAsOneByOne(FbxManager *manager, const std::vector<Step> &steps, bool unroll)
{
    FbxAnimCurve *want[3], *got[3];
    for (int c = 0; c < 3; c++)
    {
        want[c] = FbxAnimCurve::Create(manager, "");
        got[c] = FbxAnimCurve::Create(manager, "");
    }
    PutOneByOne(want, steps, unroll);

    PropertyKeys keys(unroll);
    for (const Step &s : steps)
        keys.Set(s.time, s.value, s.interpolation);
    keys.WriteTo(got);

    for (int c = 0; c < 3; c++)
    {
        ASSERT_EQ(got[c]->KeyGetCount(), want[c]->KeyGetCount()) << c;
        for (int k = 0; k < want[c]->KeyGetCount(); k++)
        {
            ASSERT_EQ(got[c]->KeyGetTime(k).Get(), want[c]->KeyGetTime(k).Get()) << c << " " << k;
            ASSERT_EQ(Bits(got[c]->KeyGetValue(k)), Bits(want[c]->KeyGetValue(k)))
                << c << " " << k << ": " << got[c]->KeyGetValue(k) << " " << want[c]->KeyGetValue(k);
            ASSERT_EQ(got[c]->KeyGetInterpolation(k), want[c]->KeyGetInterpolation(k)) << c << " " << k;
            ASSERT_EQ(got[c]->KeyGetTangentMode(k), want[c]->KeyGetTangentMode(k)) << c << " " << k;
        }
    }
    for (int c = 0; c < 3; c++)
    {
        want[c]->Destroy();
        got[c]->Destroy();
    }
}

const char *const kOrderNames[] = {"rising", "falling", "shuffled", "rising thrice", "falling twice", "outward"};
const char *const kValueNames[] = {"tumbling", "spinning", "huge", "edges", "fine", "wound"};

} // namespace

TEST(PropertyKeys, SameKeysAsPuttingThemOnTheCurvesOneByOne)
{
    FbxManager *manager = FbxManager::Create();
    for (uint32_t seed : {7u, 1009u, 77777u})
        for (Order order : {Order::Rising, Order::Falling, Order::Shuffled, Order::RisingThrice, Order::FallingTwice,
                            Order::Outward})
            for (Values values :
                 {Values::Tumbling, Values::Spinning, Values::Huge, Values::Edges, Values::Fine, Values::Wound})
                for (bool unroll : {true, false})
                {
                    SCOPED_TRACE(std::string(kOrderNames[static_cast<int>(order)]) + ", " +
                                 kValueNames[static_cast<int>(values)] + (unroll ? ", unrolled" : "") + ", seed " +
                                 std::to_string(seed));
                    ExpectSameAsOneByOne(manager,
                                         MakeSteps(order, values,
                                                   seed + static_cast<uint32_t>(order) * 31 +
                                                       static_cast<uint32_t>(values)),
                                         unroll);
                    if (HasFatalFailure())
                    {
                        manager->Destroy();
                        return;
                    }
                }
    manager->Destroy();
}

// Long runs where each new key changes every key after it: keys moved as a
// stretch must come out as stepped one at a time, through many moves.
TEST(PropertyKeys, LongRunsMovedAsAWholeComeOutAsSteppedOneByOne)
{
    FbxManager *manager = FbxManager::Create();
    for (Order order : {Order::Falling, Order::Outward, Order::Shuffled})
        for (Values values : {Values::Tumbling, Values::Fine, Values::Wound, Values::Edges})
        {
            SCOPED_TRACE(std::string(kOrderNames[static_cast<int>(order)]) + ", " +
                         kValueNames[static_cast<int>(values)]);
            ExpectSameAsOneByOne(manager, MakeSteps(order, values, 4242u + static_cast<uint32_t>(values), 1500),
                                 true);
            if (HasFatalFailure())
                break;
        }
    manager->Destroy();
}
