// Reading back an animation: 200 bones x 3 properties x 3 channels x 1,000
// keys, as our exporter writes it (deflated arrays), as binary FBX with raw
// arrays, and as ASCII.
// bytes_per_second is the file size over the time; "raw_MB/s" counts the
// uncompressed binary form of the same content.
#include "fixtures/fbx_bytes.h"
#include "fixtures/fbx_scenes.h"
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/FbxReader.h"
#include "platform/fbx/FbxWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using fbxfile::FbxProperty;
using fbxfile::FbxRecord;

constexpr int kBones = 200;
constexpr int kKeys = 1000;

// The animation as our exporter turns it into records.
std::vector<FbxRecord> AnimationRecords()
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = fbxscenes::AnimationScene(manager, kBones, kKeys);
    std::vector<FbxRecord> records;
    std::string error;
    if (!fbxfile::SceneToRecords(*scene, 7500, records, error))
        fprintf(stderr, "cannot build the records: %s\n", error.c_str());
    manager->Destroy();
    return records;
}

// The file as our exporter writes it (arrays deflated), the same records
// with raw arrays, and as ASCII.
struct Files
{
    std::vector<uint8_t> raw, deflated, ascii;
    Files()
    {
        const std::vector<FbxRecord> records = AnimationRecords();
        std::string error;
        if (!fbxfile::WriteBinary(records, 7500, deflated, error))
            fprintf(stderr, "cannot write the file: %s\n", error.c_str());
        raw = fbxbytes::EncodeBinary(records, 7500, false);
        const std::string text = fbxbytes::EncodeAscii(records, 7500);
        ascii.assign(text.begin(), text.end());
    }
};

const Files &TheFiles()
{
    static Files files;
    return files;
}

void Report(benchmark::State &state, const std::vector<uint8_t> &data)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.counters["raw_MB/s"] = benchmark::Counter(static_cast<double>(TheFiles().raw.size()) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = static_cast<double>(data.size()) / 1e6;
}

void Parse(benchmark::State &state, const std::vector<uint8_t> &data)
{
    for (auto _ : state)
    {
        fbxfile::FbxDocument doc;
        std::string error;
        if (!fbxfile::ParseDocument(data.data(), data.size(), doc, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(doc.records.data());
    }
    Report(state, data);
}

void Import(benchmark::State &state, const std::vector<uint8_t> &data)
{
    for (auto _ : state)
    {
        FbxManager *manager = FbxManager::Create();
        FbxImporter *importer = FbxImporter::Create(manager, "");
        FbxScene *scene = FbxScene::Create(manager, "bench");
        if (!importer->InitializeFromMemory(data.data(), data.size()) || !importer->Import(scene))
            state.SkipWithError(importer->GetStatus().GetErrorString());
        benchmark::DoNotOptimize(scene->GetNodeCount());
        manager->Destroy();
    }
    Report(state, data);
}

void BM_ParseBinaryRaw(benchmark::State &state) { Parse(state, TheFiles().raw); }
void BM_ParseBinaryDeflated(benchmark::State &state) { Parse(state, TheFiles().deflated); }
void BM_ParseAscii(benchmark::State &state) { Parse(state, TheFiles().ascii); }
void BM_ImportBinaryRaw(benchmark::State &state) { Import(state, TheFiles().raw); }
void BM_ImportBinaryDeflated(benchmark::State &state) { Import(state, TheFiles().deflated); }

} // namespace

BENCHMARK(BM_ParseBinaryRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBinaryDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportBinaryRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportBinaryDeflated)->Unit(benchmark::kMillisecond);
