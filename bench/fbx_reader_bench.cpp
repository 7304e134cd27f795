// Reading back an animation: 200 bones x 3 properties x 3 channels x 1,000
// keys, as binary FBX with raw arrays, with deflated arrays, and as ASCII.
// bytes_per_second is the file size over the time; "raw_MB/s" counts the
// uncompressed binary form of the same content.
#include "fixtures/fbx_bytes.h"
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/FbxReader.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using fbxfile::FbxProperty;
using fbxfile::FbxRecord;
using fbxbytes::Rec;

constexpr int kBones = 200;
constexpr int kKeys = 1000;

std::vector<FbxRecord> AnimationTree()
{
    const int64_t frame = FbxTime::kTicksPerSecond / 30;
    std::vector<int64_t> times(kKeys);
    for (int k = 0; k < kKeys; k++)
        times[k] = k * frame;
    std::vector<FbxRecord> objects, connections;
    auto C = [](const char *kind, int64_t a, int64_t b, const char *p = nullptr) {
        std::vector<FbxProperty> props = {FbxProperty::String(kind), FbxProperty::Long(a), FbxProperty::Long(b)};
        if (p)
            props.push_back(FbxProperty::String(p));
        return Rec("C", props);
    };
    objects.push_back(Rec("AnimationStack", {FbxProperty::Long(1), FbxProperty::String(fbxbytes::ObjectName("Take", "AnimStack", true)), FbxProperty::String("")}, {}, true));
    objects.push_back(Rec("AnimationLayer", {FbxProperty::Long(2), FbxProperty::String(fbxbytes::ObjectName("Base", "AnimLayer", true)), FbxProperty::String("")}, {}, true));
    connections.push_back(C("OO", 2, 1));
    int64_t next = 1000;
    static const char *const props[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};
    static const char *const nodeNames[3] = {"T", "R", "S"};
    static const char *const channels[3] = {"d|X", "d|Y", "d|Z"};
    std::vector<int64_t> models;
    for (int b = 0; b < kBones; b++)
    {
        const int64_t model = next++;
        models.push_back(model);
        objects.push_back(Rec("Model",
                              {FbxProperty::Long(model), FbxProperty::String(fbxbytes::ObjectName("Bone" + std::to_string(b), "Model", true)),
                               FbxProperty::String("LimbNode")},
                              {Rec("Version", {FbxProperty::Int(232)}), Rec("Properties70", {}, {}, true)}));
        connections.push_back(C("OO", model, b == 0 ? 0 : models[(b - 1) / 2]));
        for (int p = 0; p < 3; p++)
        {
            const int64_t node = next++;
            objects.push_back(Rec("AnimationCurveNode",
                                  {FbxProperty::Long(node), FbxProperty::String(fbxbytes::ObjectName(nodeNames[p], "AnimCurveNode", true)),
                                   FbxProperty::String("")},
                                  {}, true));
            connections.push_back(C("OO", node, 2));
            connections.push_back(C("OP", node, model, props[p]));
            for (int c = 0; c < 3; c++)
            {
                std::vector<float> values(kKeys);
                for (int k = 0; k < kKeys; k++)
                    values[k] = static_cast<float>((b + 1) * 0.01 * k + p * 10 + c);
                const int64_t curve = next++;
                objects.push_back(fbxbytes::Curve(curve, times, values, 0x6108, true));
                connections.push_back(C("OP", curve, node, channels[c]));
            }
        }
    }
    return {Rec("FBXHeaderExtension", {}, {Rec("FBXVersion", {FbxProperty::Int(7500)})}),
            Rec("Objects", {}, objects), Rec("Connections", {}, connections)};
}

struct Files
{
    std::vector<uint8_t> raw, deflated, ascii;
    Files()
    {
        const std::vector<FbxRecord> tree = AnimationTree();
        raw = fbxbytes::EncodeBinary(tree, 7500, false);
        deflated = fbxbytes::EncodeBinary(tree, 7500, true);
        const std::string text = fbxbytes::EncodeAscii(AnimationTree(), 7500);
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
