// G1mFile::Compile on mutated documents: whatever the document says, the
// compile either builds a model or fails with a message of its own; a model
// it builds must save, and what it saves must load. The buffer folder holds
// the files that the decompiles of the seed models wrote. The nesting count
// that guards the parser must never fall below the depth it parses.
#include "target.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "Utils.h"
#include "debug.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/xml_depth.h"
#include "g1/G1mFile.h"
#include "g1m_geometry_samples.h"

namespace {

struct SeedModel
{
    std::vector<uint8_t> bytes;
    bool parse_nuno;
};

std::vector<SeedModel> SeedModels()
{
    using namespace g1mfix;
    std::vector<SeedModel> out;
    SkinnedOptions opt;
    opt.with_extras = true;
    out.push_back({MakeSkinnedModel(opt), false});
    out.push_back({MakeSkinnedModel(opt), true});

    // The same first geometry chunk (so the same buffer files), then one with
    // every section and one with auto LOD groups, NUNO chunks of every
    // version and a NUNV chunk.
    G1mBuilder b;
    b.AddG1mf(33, 1);
    b.AddSkeleton(SkinnedSkeleton());
    b.AddGeometry(SkinnedGeometry(opt));
    b.AddGeometry(g1msamples::FullGeometry());
    b.AddGeometry(g1msamples::MeshesGeometry(true));
    for (unsigned version : {29u, 30u, 32u})
        b.AddNunoChunk(kNUNO, VersionWord(version), SampleNunoSections(version));
    b.AddNunoChunk(kNUNV, VersionWord(11), {Nunv1Section({SampleNunv1(20, 1), SampleNunv1(21, 0)})});
    out.push_back({b.Finish(), true});
    return out;
}

// The document of a seed model, its buffer files written into bin_dir.
std::string DecompiledText(const SeedModel &seed, const std::string &bin_dir)
{
    G1mFile f;
    f.parse_nuno = seed.parse_nuno;
    if (!f.Load(seed.bytes.data(), seed.bytes.size()))
        return std::string();
    for (G1MSChunk &s : f.g1ms)
        s.bones_names = s.XmlBoneNames();
    f.bin_dir = bin_dir;
    std::unique_ptr<TiXmlDocument> doc(f.Decompile());
    if (!doc)
        return std::string();
    TiXmlPrinter printer;
    doc->Accept(&printer);
    return printer.CStr();
}

std::string MakeTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "cobalt-fuzz-g1m-xml-XXXXXX").string();
    if (!mkdtemp(&pattern[0]))
    {
        fprintf(stderr, "cannot make a temporary folder\n");
        abort();
    }
    return pattern;
}

// The buffer folder of this process, with every seed's buffer files (the
// seed models write no two files of one name); removed at exit.
const std::string &BufferFolder()
{
    // Kept on the heap so that it outlives the static objects at exit.
    static const std::string *dir = [] {
        std::string d = MakeTempFolder();
        for (const SeedModel &seed : SeedModels())
            DecompiledText(seed, d);
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(BufferFolder(), ec);
        });
        return new std::string(d);
    }();
    return *dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &bin_dir = BufferFolder();
    const std::string text(reinterpret_cast<const char *>(data), size);

    // Files are refused above this depth before TinyXML parses them; the
    // count must never be below the depth the parser reaches.
    const uint64_t depth = Utils::XmlNestingDepth(text.data(), text.size());
    if (depth > Utils::XML_MAX_NESTING)
        return 0;
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (ParsedDepth(doc) > depth)
    {
        fprintf(stderr, "the nesting count %llu is below the parsed depth\n", static_cast<unsigned long long>(depth));
        abort();
    }
    if (doc.Error())
        return 0;

    G1mFile f;
    f.bin_dir = bin_dir;
    const uint64_t messages = DebugMessageCount();
    if (!f.Compile(&doc))
    {
        if (DebugMessageCount() == messages)
        {
            fprintf(stderr, "a document was refused without a message\n");
            abort();
        }
        return 0;
    }

    const std::vector<uint8_t> saved = f.SaveBytes();
    if (saved.empty())
    {
        fprintf(stderr, "a compiled model failed to save\n");
        abort();
    }
    // Raw NUNO and NUNV files are kept as given, parseable or not: such a
    // model loads with the NUNO chunks kept raw, and parsed only when every
    // one of them was given as entries.
    const bool any_raw = !f.raw_nuno.empty() || !f.raw_nunv.empty();
    for (const bool parse_nuno : {false, true})
    {
        if (parse_nuno && any_raw)
            continue;
        G1mFile g;
        g.parse_nuno = parse_nuno;
        if (!g.Load(saved.data(), saved.size()))
        {
            fprintf(stderr, "a compiled model's saved bytes failed to load (parse_nuno = %s)\n",
                    parse_nuno ? "true" : "false");
            abort();
        }
    }
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    // Written into a folder of their own: the fuzzing run writes the same
    // files into its buffer folder.
    const std::string dir = MakeTempFolder();
    std::vector<std::vector<uint8_t>> seeds;
    for (const SeedModel &seed : SeedModels())
    {
        std::string text = DecompiledText(seed, dir);
        if (text.empty())
        {
            fprintf(stderr, "a seed model did not decompile\n");
            abort();
        }
        seeds.emplace_back(text.begin(), text.end());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const char *small[] = {
        "<G1M version=\"36\"><!--x--><COLL version=\"1\" binary=\"0.coll\"/><NUNO version=\"30\" binary=\"0.coll\"/></G1M>",
        "<G1M><NUNO><Nuno2 idx=\"0\" parent_bone=\"0x1f\"><I_04 value=\"1\"/></Nuno2></NUNO></G1M>",
        // A parsed NUNO beside a raw NUNV whose file does not parse as one.
        "<G1M version=\"37\"><NUNO version=\"30\" /><NUNV version=\"11\" binary=\"0.coll\" /></G1M>",
    };
    for (const char *s : small)
        seeds.emplace_back(s, s + strlen(s));
    return seeds;
}
