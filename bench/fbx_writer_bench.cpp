// Speed of the binary FBX writer: a large skinned mesh and a large
// animation, from the scene model to the file.
//
// bytes_per_second is the size of the file written per second. The Records
// case times the scene-to-records step alone, the Bytes cases the
// records-to-bytes step (deflate included) at compression levels 1 (what
// the exporter uses) and 6, on 1 thread and on one per core.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "fixtures/fbx_scenes.h"
#include "platform/fbx/FbxWriter.h"

namespace {

const int kPoints = 1000000;   // 2,000,000 triangles
const int kBones = 100;

FbxScene *MeshScene()
{
    static FbxScene *scene = fbxscenes::LargeMeshScene(FbxManager::Create(), kPoints, kBones);
    return scene;
}

FbxScene *AnimScene()
{
    static FbxScene *scene = fbxscenes::AnimationScene(FbxManager::Create(), 200, 1000);
    return scene;
}

void Export(benchmark::State &state, FbxScene *scene, const char *name)
{
    const std::string path = std::string("/tmp/cobalt_bench_") + name + ".fbx";
    size_t size = 0;
    for (auto _ : state)
    {
        std::string error;
        if (!fbxscenes::ExportScene(scene->GetFbxManager(), scene, path, error))
        {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        size = fbxscenes::ReadFileBytes(path).size();
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)size * state.iterations());
    state.counters["file_MB"] = size / 1e6;
    std::remove(path.c_str());
}

void BM_ExportLargeMesh(benchmark::State &state)
{
    Export(state, MeshScene(), "mesh");
}

void BM_ExportLargeAnimation(benchmark::State &state)
{
    Export(state, AnimScene(), "anim");
}

void BM_LargeMeshRecords(benchmark::State &state)
{
    for (auto _ : state)
    {
        std::vector<fbxfile::FbxRecord> records;
        std::string error;
        fbxfile::SceneToRecords(*MeshScene(), 7500, records, error);
        benchmark::DoNotOptimize(records.data());
    }
}

void BM_LargeMeshBytes(benchmark::State &state)
{
    std::vector<fbxfile::FbxRecord> records;
    std::string error;
    fbxfile::SceneToRecords(*MeshScene(), 7500, records, error);
    size_t size = 0;
    for (auto _ : state)
    {
        std::vector<uint8_t> bytes;
        fbxfile::WriteBinary(records, 7500, bytes, error, (int)state.range(0), (unsigned)state.range(1));
        size = bytes.size();
    }
    state.SetBytesProcessed((int64_t)size * state.iterations());
    state.counters["file_MB"] = size / 1e6;
}

} // namespace

BENCHMARK(BM_ExportLargeMesh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportLargeAnimation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeMeshRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
// Arguments: compression level, threads (0: one per core).
BENCHMARK(BM_LargeMeshBytes)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({6, 1})
    ->Args({6, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
