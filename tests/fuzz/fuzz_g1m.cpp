// G1mFile::Load on mutated models, with NUNO and NUNV chunks kept raw and
// parsed. Whatever loads must save, load again and save to the same bytes;
// with the statistics recomputed on the parsed pass, recomputing them again
// must change nothing. It must also go to an XML file and its buffer folder
// and come back to the same bytes, unless the decompile refuses it with a
// message.
#include "target.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "debug.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"

namespace {

std::vector<uint8_t> SaveOrDie(G1mFile &f)
{
    std::vector<uint8_t> out = f.SaveBytes();
    if (out.empty())
    {
        fprintf(stderr, "a loaded model failed to save\n");
        abort();
    }
    return out;
}

// A folder of this process for the XML files, removed at exit.
const std::string &XmlFolder()
{
    // Kept on the heap so that it outlives the static objects at exit.
    static const std::string *dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "cobalt-fuzz-g1m-XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
        {
            fprintf(stderr, "cannot make a temporary folder\n");
            abort();
        }
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(XmlFolder(), ec);
        });
        return new std::string(pattern);
    }();
    return *dir;
}

// Model -> XML file and buffer folder -> model, which must save to `saved`.
void CheckXmlRoundTrip(G1mFile &f, const std::vector<uint8_t> &saved)
{
    // Every skeleton needs names; those without get the default ones.
    for (G1MSChunk &s : f.g1ms)
        if (s.bones_names.size() != s.bones.size())
            s.bones_names.assign(s.bones.size(), std::string());

    const std::string path = XmlFolder() + "/m.g1m.xml";
    std::error_code ec;
    std::filesystem::remove_all(XmlFolder() + "/m", ec);
    std::filesystem::remove(path, ec);
    f.bin_dir = G1mFile::DecompileBinDir(path);

    const uint64_t messages = DebugMessageCount();
    std::unique_ptr<TiXmlDocument> doc(f.Decompile());
    if (!doc)
    {
        if (DebugMessageCount() == messages)
        {
            fprintf(stderr, "a decompile failed without a message\n");
            abort();
        }
        return;
    }
    if (!doc->SaveFile(path))
    {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        abort();
    }

    G1mFile g;
    if (!g.CompileFromFile(path))
    {
        fprintf(stderr, "a decompiled model failed to compile\n");
        abort();
    }
    if (SaveOrDie(g) != saved)
    {
        fprintf(stderr, "a model did not come back from XML to the same bytes\n");
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Copy so that a read past the input is caught at its exact end.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(copy.get(), data, size);

    // Every save allocates the stream's 4 MiB growth step, so the round trip
    // runs on one loaded input in 64 to keep the run short.
    static unsigned loaded = 0;

    for (bool parse_nuno : {false, true})
    {
        G1mFile f;
        f.parse_nuno = parse_nuno;
        if (!f.Load(copy.get(), size))
            continue;

        // Skeleton queries on whatever parents and ids the file holds.
        f.SetDefaultBoneNames();
        for (uint16_t i = 0; i < f.GetNumBones() && i < 64; i++)
        {
            dxmath::Matrix m;
            f.GetGlobalTransform(i, m);
            std::string name;
            f.BoneIndexToName(i, name);
            if (f.FindBoneIndexByName(name) == 0xFFFF && !name.empty())
            {
                fprintf(stderr, "a bone's own name does not find a bone\n");
                abort();
            }
        }

        // The seeds (run first) always make the round trip.
        bool check = loaded < 16 || (loaded % 64) == 0;
        loaded++;
        if (!check)
            continue;
        f.auto_g1mf = parse_nuno;
        std::vector<uint8_t> first = SaveOrDie(f);

        G1mFile g;
        g.parse_nuno = parse_nuno;
        if (!g.Load(first.data(), first.size()))
        {
            fprintf(stderr, "a saved model failed to load\n");
            abort();
        }
        g.auto_g1mf = parse_nuno;
        if (SaveOrDie(g) != first)
        {
            fprintf(stderr, "a saved model did not save to the same bytes\n");
            abort();
        }
        CheckXmlRoundTrip(f, first);
    }
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    using namespace g1mfix;
    std::vector<std::vector<uint8_t>> seeds;
    SkinnedOptions opt;
    opt.with_extras = true;
    seeds.push_back(MakeSkinnedModel(opt));
    opt.with_extras = false;
    opt.half_normals = opt.half_uvs = opt.half_weights = true;
    opt.index_bits = 8;
    opt.two_submeshes = true;
    seeds.push_back(MakeSkinnedModel(opt));
    opt.index_bits = 32;
    seeds.push_back(MakeSkinnedModel(opt));
    seeds.push_back(G1mBuilder().Finish());

    // NUNO chunks of every version with every kind of sub-section, and a NUNV chunk.
    for (unsigned version : {29u, 30u, 32u})
    {
        G1mBuilder b;
        b.AddG1mf(33, 1);
        b.AddNunoChunk(kNUNO, VersionWord(version), SampleNunoSections(version));
        b.AddNunoChunk(kNUNV, VersionWord(11), {Nunv1Section({SampleNunv1(20, 1), SampleNunv1(21, 0)})});
        seeds.push_back(b.Finish());
    }
    // NUNO entries whose bones the skeleton names, and raw chunks.
    G1mBuilder b;
    b.AddSkeleton(SkinnedSkeleton());
    b.AddRaw(kCOLL, 0x01020304, {1, 2, 3});
    b.AddNunoChunk(kNUNO, VersionWord(32), SampleNunoSections(32));
    b.AddRaw(kSOFT, VersionWord(1), {});
    seeds.push_back(b.Finish());
    return seeds;
}
