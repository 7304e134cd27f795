// Kestrel's conversion end to end (load, bone names, scene, binary FBX
// file) of a model of 1,000,000 vertices and 200 bones, next to a plain copy
// of the same input and output bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fbx/FbxExportDriver.h"
#include "fixtures/g1m_builder.h"

namespace {

constexpr uint32_t kBuffers = 4, kVerticesPerBuffer = 250000, kBones = 200, kVertexSize = 48;

void PutF32(std::vector<uint8_t> &v, size_t at, float f)
{
    memcpy(&v[at], &f, 4);
}

// Four vertex buffers of 250,000 skinned vertices (a column of quads each),
// each drawn by one submesh whose bones map holds 50 of the 200 bones.
std::vector<uint8_t> BigModel()
{
    g1mfix::Skeleton s;
    for (uint32_t b = 0; b < kBones; b++)
    {
        g1mfix::Bone bone;
        bone.parent = b == 0 ? 0xFFFF : static_cast<uint16_t>(b % 50 == 0 ? 0 : b - 1);
        bone.translation[1] = 0.01f;
        s.bones.push_back(bone);
        s.id_table.push_back(static_cast<uint16_t>(b));
    }

    g1mfix::Geometry g;
    g.vertex_buffers.emplace();
    g.layouts.emplace();
    g.bone_maps.emplace();
    g.index_buffers.emplace();
    g.submeshes.emplace();
    for (uint32_t k = 0; k < kBuffers; k++)
    {
        g1mfix::Layout layout;
        layout.refs = {k};
        layout.semantics = {{0, 0, 2, 0, 0}, {0, 12, 2, 3, 0}, {0, 24, 1, 5, 0}, {0, 32, 2, 1, 0}, {0, 44, 5, 2, 0}};
        g.layouts->push_back(layout);

        g1mfix::VertexBuffer vb;
        vb.vertex_size = kVertexSize;
        vb.data.assign(static_cast<size_t>(kVerticesPerBuffer) * kVertexSize, 0);
        for (uint32_t i = 0; i < kVerticesPerBuffer; i++)
        {
            size_t at = static_cast<size_t>(i) * kVertexSize;
            float y = static_cast<float>(i / 2) * 0.001f;
            PutF32(vb.data, at, (i % 2) ? 0.5f + k : -0.5f + k);
            PutF32(vb.data, at + 4, y);
            PutF32(vb.data, at + 20, 1.0f);
            PutF32(vb.data, at + 24, static_cast<float>(i % 2));
            PutF32(vb.data, at + 28, y);
            PutF32(vb.data, at + 32, 0.75f);
            PutF32(vb.data, at + 36, 0.25f);
            uint8_t entry = static_cast<uint8_t>((i / 2) * 50 / (kVerticesPerBuffer / 2));
            vb.data[at + 44] = static_cast<uint8_t>(entry * 3);
            vb.data[at + 45] = static_cast<uint8_t>((entry < 49 ? entry + 1 : entry) * 3);
        }
        g.vertex_buffers->push_back(std::move(vb));

        std::vector<g1mfix::BoneMapEntry> map;
        for (uint32_t e = 0; e < 50; e++)
            map.push_back({e, 0, k * 50 + e});
        g.bone_maps->push_back(map);

        g1mfix::IndexBuffer ib;
        ib.bits = 32;
        for (uint32_t q = 0; q + 3 < kVerticesPerBuffer; q += 2)
        {
            const uint32_t tri[6] = {q, q + 1, q + 3, q, q + 3, q + 2};
            const uint8_t *p = reinterpret_cast<const uint8_t *>(tri);
            ib.data.insert(ib.data.end(), p, p + sizeof(tri));
        }
        g1mfix::Submesh sm;
        sm.vb = k;
        sm.bones_map = k;
        sm.ib = k;
        sm.ib_format = 4;
        sm.num_vertices = kVerticesPerBuffer;
        sm.num_indices = static_cast<uint32_t>(ib.data.size() / 4);
        g.index_buffers->push_back(std::move(ib));
        g.submeshes->push_back(sm);
    }

    g1mfix::G1mBuilder builder(37);
    builder.AddSkeleton(s);
    builder.AddGeometry(g);
    return builder.Finish();
}

struct Files
{
    std::string dir, g1m, fbx;
    Files()
    {
        dir = (std::filesystem::temp_directory_path() / "cobalt-kestrel-bench").string();
        std::filesystem::create_directories(dir);
        g1m = dir + "/big.g1m";
        fbx = dir + "/big.fbx";
        std::vector<uint8_t> bytes = BigModel();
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
