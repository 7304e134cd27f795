// Speed of working out a rotation's keys with the Euler unroll filter run
// after every key, as Harrier puts a G1A channel on its curves: keys in
// rising frames (the usual order), in falling frames (every new first key
// moves every key after it), and in falling frames at exact ties of the
// filter's choices (half turns apart).
//
// items_per_second is keys per second; the Arg is the number of keys.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fbx/PropertyKeys.h"

namespace {

enum Case { kRising, kFalling, kFallingTies };

void Keys(benchmark::State &state, Case which)
{
    const int n = static_cast<int>(state.range(0));
    const float ties[] = {180.0f, -180.0f, 90.0f, -90.0f, 0.0f};
    std::vector<float> values(3 * static_cast<size_t>(n));
    uint32_t seed = 12345;
    for (float &v : values)
    {
        seed = seed * 1664525u + 1013904223u;
        const double r = (seed >> 8) / 16777216.0;
        v = which == kFallingTies ? ties[static_cast<int>(r * 5)] : static_cast<float>((r * 2 - 1) * 180);
    }
    FbxManager *manager = FbxManager::Create();
    for (auto _ : state)
    {
        PropertyKeys keys(true);
        for (int i = 0; i < n; i++)
        {
            const FbxLongLong frame = which == kRising ? i : n - 1 - i;
            keys.Set(frame * FbxTime::kTicksPerSecond / 30, &values[3 * static_cast<size_t>(i)],
                     FbxAnimCurveDef::eInterpolationCubic);
        }
        FbxAnimCurve *curves[3];
        for (FbxAnimCurve *&c : curves)
            c = FbxAnimCurve::Create(manager, "");
        keys.WriteTo(curves);
        benchmark::DoNotOptimize(curves[0]->KeyGetValue(0));
        for (FbxAnimCurve *c : curves)
            c->Destroy();
    }
    state.SetItemsProcessed(state.iterations() * n);
    manager->Destroy();
}

void BM_Rising(benchmark::State &state) { Keys(state, kRising); }
void BM_Falling(benchmark::State &state) { Keys(state, kFalling); }
void BM_FallingTies(benchmark::State &state) { Keys(state, kFallingTies); }

BENCHMARK(BM_Rising)->Arg(2000)->Arg(26000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Falling)->Arg(2000)->Arg(26000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallingTies)->Arg(2000)->Arg(26000)->Unit(benchmark::kMillisecond);

} // namespace
