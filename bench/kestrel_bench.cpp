// Kestrel's conversion end to end (load, bone names, scene, binary FBX
// file) of a model of 1,000,000 vertices and 200 bones, next to a plain copy
// of the same input and output bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fbx/FbxExportDriver.h"
#include "bench_models.h"

namespace {

struct Files
{
    std::string dir, g1m, fbx;
    Files()
    {
        dir = (std::filesystem::temp_directory_path() / "cobalt-kestrel-bench").string();
        std::filesystem::create_directories(dir);
        g1m = dir + "/big.g1m";
        fbx = dir + "/big.fbx";
        std::vector<uint8_t> bytes = benchmodels::BigModel();
        std::ofstream(g1m, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }
    ~Files() { std::filesystem::remove_all(dir); }
};

Files &Shared()
{
    static Files files;
    return files;
}

void BM_KestrelConversion(benchmark::State &state)
{
    Files &f = Shared();
    for (auto _ : state)
    {
        if (!convert_to_fbx(f.g1m, f.fbx, "", false, false))
        {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.counters["g1m_MB"] = static_cast<double>(std::filesystem::file_size(f.g1m)) / 1e6;
    state.counters["fbx_MB"] = static_cast<double>(std::filesystem::file_size(f.fbx)) / 1e6;
}
BENCHMARK(BM_KestrelConversion)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: copying the model and the FBX file once each.
void BM_CopyInputAndOutput(benchmark::State &state)
{
    Files &f = Shared();
    if (!std::filesystem::exists(f.fbx) && !convert_to_fbx(f.g1m, f.fbx, "", false, false))
    {
        state.SkipWithError("conversion failed");
        return;
    }
    const auto opt = std::filesystem::copy_options::overwrite_existing;
    for (auto _ : state)
    {
        std::filesystem::copy_file(f.g1m, f.dir + "/copy.g1m", opt);
        std::filesystem::copy_file(f.fbx, f.dir + "/copy.fbx", opt);
    }
}
BENCHMARK(BM_CopyInputAndOutput)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
