// Reading back an animation: 200 bones x 3 properties x 3 channels x 1,000
// keys, as our exporter writes it (deflated arrays), as binary FBX with raw
// arrays, and as ASCII; and a large model as Kestrel writes it (1,000,000
// vertices, 200 bones, 14 MB), parsed with every array decoded (what a
// reader that loads all geometry does), parsed keeping the arrays
// compressed (about what a reader that skips geometry does), and imported
// (from memory, and from its file as Goshawk reads it).
// bytes_per_second is the file size over the time; "raw_MB/s" counts the
// uncompressed binary form of the same content.
#include "bench_models.h"
#include "fbx/FbxExportDriver.h"
#include "fixtures/fbx_bytes.h"
#include "fixtures/fbx_scenes.h"
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/FbxReader.h"
#include "platform/fbx/FbxWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
    const Files &files = TheFiles();
    if (&data == &files.raw || &data == &files.deflated || &data == &files.ascii)
        state.counters["raw_MB/s"] = benchmark::Counter(static_cast<double>(files.raw.size()) / 1e6,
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

// The big model of the Kestrel benchmark, converted to FBX by Kestrel's code.
const std::vector<uint8_t> &KestrelFile()
{
    static const std::vector<uint8_t> bytes = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "cobalt-reader-bench";
        std::filesystem::create_directories(dir);
        const std::string g1m = (dir / "big.g1m").string(), fbx = (dir / "big.fbx").string();
        const std::vector<uint8_t> model = benchmodels::BigModel();
        std::ofstream(g1m, std::ios::binary)
            .write(reinterpret_cast<const char *>(model.data()), static_cast<std::streamsize>(model.size()));
        std::vector<uint8_t> out;
        if (convert_to_fbx(g1m, fbx, "", false, false))
            out = fbxscenes::ReadFileBytes(fbx);
        std::filesystem::remove_all(dir);
        return out;
    }();
    return bytes;
}

void ParseKeeping(benchmark::State &state, const std::vector<uint8_t> &data)
{
    for (auto _ : state)
    {
        fbxfile::FbxDocument doc;
        std::string error;
        if (!fbxfile::ParseOwnedDocument(data, doc, error))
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

// The same import, the bytes read from a file first.
void ImportFromFile(benchmark::State &state, const std::vector<uint8_t> &data)
{
    const std::string path = (std::filesystem::temp_directory_path() / "cobalt_bench_import.fbx").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    for (auto _ : state)
    {
        FbxManager *manager = FbxManager::Create();
        FbxImporter *importer = FbxImporter::Create(manager, "");
        FbxScene *scene = FbxScene::Create(manager, "bench");
        if (!importer->Initialize(path.c_str(), -1, nullptr) || !importer->Import(scene))
            state.SkipWithError(importer->GetStatus().GetErrorString());
        benchmark::DoNotOptimize(scene->GetNodeCount());
        manager->Destroy();
    }
    std::filesystem::remove(path);
    Report(state, data);
}

void BM_ParseBinaryRaw(benchmark::State &state) { Parse(state, TheFiles().raw); }
void BM_ParseBinaryDeflated(benchmark::State &state) { Parse(state, TheFiles().deflated); }
void BM_ParseAscii(benchmark::State &state) { Parse(state, TheFiles().ascii); }
void BM_ImportBinaryRaw(benchmark::State &state) { Import(state, TheFiles().raw); }
void BM_ImportBinaryDeflated(benchmark::State &state) { Import(state, TheFiles().deflated); }
void BM_ParseKeepingDeflated(benchmark::State &state) { ParseKeeping(state, TheFiles().deflated); }
void BM_KestrelFileParseAll(benchmark::State &state) { Parse(state, KestrelFile()); }
void BM_KestrelFileParseKeeping(benchmark::State &state) { ParseKeeping(state, KestrelFile()); }
void BM_KestrelFileImport(benchmark::State &state) { Import(state, KestrelFile()); }
void BM_KestrelFileImportFromFile(benchmark::State &state) { ImportFromFile(state, KestrelFile()); }

} // namespace

BENCHMARK(BM_ParseBinaryRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBinaryDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportBinaryRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportBinaryDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseKeepingDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelFileParseAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelFileParseKeeping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelFileImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelFileImportFromFile)->Unit(benchmark::kMillisecond);
