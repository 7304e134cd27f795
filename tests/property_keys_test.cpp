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
    bool hold;   // the closing key (the latest key's values at `time`)
    FbxLongLong time;
    float value[3];
    Interpolation interpolation;
};

// What the export did before: each key on the three curves, the filter
// after it; the closing key on each curve, without the filter.
void PutOneByOne(FbxAnimCurve *curves[3], const std::vector<Step> &steps, bool unroll)
{
    for (const Step &s : steps)
    {
        const FbxTime time(s.time);
        for (int c = 0; c < 3; c++)
        {
            const float value = s.hold ? curves[c]->KeyGetValue(curves[c]->KeyGetCount() - 1) : s.value[c];
            const int index = curves[c]->KeyAdd(time);
            curves[c]->KeySetValue(index, value);
            curves[c]->KeySetInterpolation(index, s.interpolation);
        }
        if (unroll && !s.hold)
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

enum class Order { Rising, Falling, Shuffled, RisingThrice, FallingTwice };
enum class Values { Tumbling, Spinning, Huge, Edges };

const float kEdges[] = {180.0f, -180.0f, 179.99998f, -179.99998f, 90.0f, -90.0f, 0.0f, 360.0f, -0.0f, 540.0f};

std::vector<Step> MakeSteps(Order order, Values values, uint32_t seed)
{
    const int n = 150;
    Random r{seed};
    std::vector<int> frames;
    int listings = order == Order::RisingThrice ? 3 : order == Order::FallingTwice ? 2 : 1;
    for (int l = 0; l < listings; l++)
    {
        std::vector<int> one;
        for (int i = 0; i < n; i++)
            one.push_back(order == Order::Falling || order == Order::FallingTwice ? n - 1 - i : i);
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
        s.hold = f < 0;
        s.time = FbxTime::kTicksPerSecond / 30 * (s.hold ? n + 5 : f);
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
            }
        }
        steps.push_back(s);
    }
    return steps;
}

} // namespace

TEST(PropertyKeys, SameKeysAsPuttingThemOnTheCurvesOneByOne)
{
    const char *order_names[] = {"rising", "falling", "shuffled", "rising thrice", "falling twice"};
    const char *value_names[] = {"tumbling", "spinning", "huge", "edges"};
    FbxManager *manager = FbxManager::Create();
    for (Order order : {Order::Rising, Order::Falling, Order::Shuffled, Order::RisingThrice, Order::FallingTwice})
        for (Values values : {Values::Tumbling, Values::Spinning, Values::Huge, Values::Edges})
            for (bool unroll : {true, false})
            {
                SCOPED_TRACE(std::string(order_names[static_cast<int>(order)]) + ", " +
                             value_names[static_cast<int>(values)] + (unroll ? ", unrolled" : ""));
                const std::vector<Step> steps = MakeSteps(order, values, 7 + static_cast<uint32_t>(order) * 31 +
                                                                             static_cast<uint32_t>(values));
                FbxAnimCurve *want[3], *got[3];
                for (int c = 0; c < 3; c++)
                {
                    want[c] = FbxAnimCurve::Create(manager, "");
                    got[c] = FbxAnimCurve::Create(manager, "");
                }
                PutOneByOne(want, steps, unroll);

                PropertyKeys keys(unroll);
                for (const Step &s : steps)
                {
                    if (s.hold)
                        keys.Hold(s.time, s.interpolation);
                    else
                        keys.Set(s.time, s.value, s.interpolation);
                }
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
            }
    manager->Destroy();
}
