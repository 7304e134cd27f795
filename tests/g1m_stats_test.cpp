// File-info statistics recomputed on save, and submesh hiding.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "fixtures/byte_words.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"

using namespace g1mfix;

namespace {

// Builds models whose file-info chunk holds one filler value in its statistics words, loads and
// saves them through G1mFile, and compares the saved words with counts taken from the builder's
// own description. GeometryStats, AddNunoStats and AddNunvStats fill a map from chunk offset to
// count, and ExpectStats reads an offset missing from that map as a word the save must leave
// alone. One map therefore checks both what is recomputed and what is kept. The last test hides a
// submesh and compares the saved image with the input word by word.
constexpr uint32_t kFill = 0xEEEEEEEE;
constexpr unsigned kG1mfVersion = 33; // 392 bytes: every statistics word is stored

// The statistics a model should get, by chunk offset; every other word of
// the file-info chunk keeps kFill.
using Expected = std::map<uint32_t, uint32_t>;

// Checks every statistics word of the file-info chunk at offset 24 of a saved model.
void ExpectStats(const std::vector<uint8_t> &saved, const Expected &expected, const char *name)
{
    // A failed save may give a short or empty image, so the length is checked before Word reads
    // from it. ASSERT returns from this helper only; the calling test goes on.
    ASSERT_GE(saved.size(), 24 + G1mfLength(kG1mfVersion)) << name;
    // The first 12 bytes of the chunk are not compared; the filler is expected from word 12 to the
    // end.
    for (uint32_t off = 12; off < G1mfLength(kG1mfVersion); off += 4)
    {
        auto it = expected.find(off);
        // A missing key and a key holding 0 differ: the first wants 0xEEEEEEEE, the second wants
        // 0.
        uint32_t want = it == expected.end() ? kFill : it->second;
        EXPECT_EQ(Word(saved, 24 + off), want) << name << ": word at 0x" << std::hex << off;
    }
}

template <typename T> uint32_t N(const T &list)
{
    return static_cast<uint32_t>(list.size());
}

// A geometry with three submeshes, two on vertex buffer 0 and one on buffer
// 1, two layouts, two bone maps and two LOD groups.
Geometry StatsGeometry()
{
    SkinnedOptions opt;
    opt.two_submeshes = true;
    Geometry g = SkinnedGeometry(opt);
    g.vertex_buffers->push_back(g.vertex_buffers->front());
    Layout second = g.layouts->front();
    second.refs = {0, 1};
    g.layouts->push_back(second);
    Submesh third = g.submeshes->front();
    // Puts the submeshes on buffers 0, 0 and 1, so the number of buffers in use (2) differs from
    // the number of submeshes (3) and a mix-up of the two words shows.
    third.vb = 1;
    g.submeshes->push_back(third);
    LodGroup lg;
    lg.count1 = 1;
    Mesh m;
    m.shader = "all";
    // One mesh naming three submeshes adds 1 to the word at 0x58 and 3 to the word at 0x5C.
    m.submeshes = {0, 1, 2};
    lg.meshes = {m};
    g.lod_groups->push_back(lg);
    return g;
}

// Counts of a geometry and a skeleton, taken from the builder's description.
Expected GeometryStats(const Geometry &g)
{
    Expected e;
    // The sections are dereferenced without a test, so g must have every one read here. The
    // submeshes-only test writes its map by hand for that reason.
    e[0x20] = N(*g.materials);
    e[0x24] = N(*g.attributes);
    uint32_t attributes = 0;
    for (const auto &list : *g.attributes)
        attributes += N(list);
    e[0x28] = attributes;
    e[0x34] = N(*g.vertex_buffers);
    e[0x38] = N(*g.layouts);
    uint32_t refs = 0;
    for (const auto &l : *g.layouts)
        refs += N(l.refs);
    e[0x3C] = refs;
    e[0x40] = N(*g.bone_maps);
    uint32_t entries = 0;
    for (const auto &map : *g.bone_maps)
        entries += N(map);
    e[0x44] = entries;
    // A set, because the word counts distinct buffer indices that submeshes use, not the buffers
    // the geometry holds.
    std::set<uint32_t> buffers;
    for (const auto &s : *g.submeshes)
        buffers.insert(s.vb);
    e[0x48] = N(buffers);
    e[0x4C] = e[0x50] = N(*g.submeshes);
    uint32_t meshes = 0, in_meshes = 0;
    for (const auto &lg : *g.lod_groups)
        for (const auto &m : lg.meshes)
        {
            meshes++;
            in_meshes += N(m.submeshes);
        }
    e[0x58] = meshes;
    e[0x5C] = in_meshes;
    return e;
}

// The entries of one NUNO chunk by kind; StatsModel writes no section for an empty list.
struct NunoData
{
    std::vector<Nuno1Entry> n1;
    std::vector<Nuno2Entry> n2;
    std::vector<Nuno3Entry> n3;
    std::vector<Nuno4Entry> n4;
};

void AddNunoStats(Expected &e, const std::vector<NunoData> &chunks)
{
    // Zeroing first puts the keys in the map, so an empty chunk list means "expect 0" and not
    // "expect the filler". The sums below then add up over all chunks.
    for (uint32_t off : {0x68u, 0x70u, 0x74u, 0x78u, 0x7Cu, 0x80u, 0x84u, 0xF0u, 0xF4u, 0xF8u, 0xFCu, 0x114u, 0x118u,
                         0x11Cu, 0x120u, 0x124u})
        e[off] = 0;
    for (const NunoData &c : chunks)
    {
        e[0x74] += N(c.n1);
        for (const auto &x : c.n1)
        {
            e[0x7C] += N(x.control_points);
            e[0x80] += N(x.unk1);
            // Two lists share this one word.
            e[0x84] += N(x.unk2) + N(x.unk3);
            e[0x78] += N(x.unk4);
        }
        e[0x68] += N(c.n2);
        for (const auto &x : c.n2)
            e[0x70] += N(x.unk11);
        e[0xF0] += N(c.n3);
        for (const auto &x : c.n3)
        {
            e[0xF8] += N(x.control_points);
            e[0xFC] += N(x.unk1);
            e[0xF4] += N(x.unk4);
        }
        e[0x114] += N(c.n4);
        for (const auto &x : c.n4)
        {
            e[0x118] += N(x.unk7);
            e[0x11C] += N(x.unk8);
            e[0x120] += N(x.unk9);
            e[0x124] += N(x.unk10);
        }
    }
}

void AddNunvStats(Expected &e, const std::vector<Nunv1Entry> &entries)
{
    e[0x90] = N(entries);
    e[0x98] = e[0x9C] = e[0x94] = 0;
    for (const auto &x : entries)
    {
        e[0x98] += N(x.control_points);
        e[0x9C] += N(x.unk1);
        e[0x94] += N(x.unk4);
    }
}

const std::vector<NunoData> &NunoChunks()
{
    // Entries are spread unevenly, so a count that stopped after one chunk would be wrong: Nuno1
    // gives 2 + 1 = 3 at 0x74, Nuno2 gives 2 + 0 = 2 at 0x68, Nuno4 gives 1 + 2 = 3 at 0x114.
    static const std::vector<NunoData> chunks = {
        {{SampleNuno1(1), SampleNuno1(2, 3)}, {SampleNuno2(3), SampleNuno2(4, 1)}, {SampleNuno3(5, 3), SampleNuno3(6, 0, 1)},
         {SampleNuno4(7, 3)}},
        {{SampleNuno1(8, 1)}, {}, {SampleNuno3(9, 3, 3)}, {SampleNuno4(10, 0), SampleNuno4(11, 1)}},
    };
    return chunks;
}

const std::vector<Nunv1Entry> &NunvEntries()
{
    static const std::vector<Nunv1Entry> entries = {SampleNunv1(20, 1), SampleNunv1(21, 3)};
    return entries;
}

// The members default to true, so an empty initializer means the full model; the cases set them by
// position.
struct ModelParts
{
    bool skeleton = true;
    bool matrices = true;
    bool geometry = true;
    bool nuno = true;
};

std::vector<uint8_t> StatsModel(const ModelParts &p, const Geometry &g)
{
    G1mBuilder b;
    b.AddG1mf(kG1mfVersion, kFill);
    if (p.skeleton)
        b.AddSkeleton(SkinnedSkeleton());
    if (p.matrices)
    {
        Matrices m;
        m.matrices = {std::vector<float>(16, 1.0f), std::vector<float>(16, 2.0f)};
        b.AddMatrices(m);
    }
    if (p.geometry)
        b.AddGeometry(g);
    if (p.nuno)
    {
        // One version for each element of NunoChunks; a third chunk there needs a third version
        // here, since the loop indexes both.
        const unsigned versions[] = {30, 32};
        for (size_t i = 0; i < NunoChunks().size(); i++)
        {
            const NunoData &c = NunoChunks()[i];
            unsigned v = versions[i];
            std::vector<NunoSection> sections;
            if (!c.n1.empty())
                sections.push_back(Nuno1Section(c.n1));
            if (!c.n2.empty())
                sections.push_back(Nuno2Section(c.n2));
            if (!c.n3.empty())
                sections.push_back(Nuno3Section(c.n3, v));
            if (!c.n4.empty())
                sections.push_back(Nuno4Section(c.n4, v));
            b.AddNunoChunk(kNUNO, VersionWord(v), sections);
        }
        b.AddNunoChunk(kNUNV, VersionWord(11), {Nunv1Section(NunvEntries())});
    }
    return b.Finish();
}

} // namespace

TEST(G1mStats, SavedModelsCarryTheCountsOfWhatTheyHold)
{
    const Geometry g = StatsGeometry();
    const Skeleton s = SkinnedSkeleton();

    Expected full = GeometryStats(g);
    full[0x10] = N(s.bones);
    full[0x88] = N(s.id_table);
    // The two matrices that StatsModel adds.
    full[0x18] = 2;
    // The geometry really has what the case is about.
    ASSERT_EQ(full[0x48], 2u);
    ASSERT_EQ(full[0x4C], 3u);

    Expected parsed = full;
    AddNunoStats(parsed, NunoChunks());
    AddNunvStats(parsed, NunvEntries());

    // Without NUNO and NUNV chunks the words become 0, while chunks kept raw leave them as stored,
    // which is why the raw case expects plain `full`.
    Expected no_nuno = full;
    AddNunoStats(no_nuno, {});
    AddNunvStats(no_nuno, {});

    // Without a skeleton the bone-id size stays; without a geometry chunk the
    // bone maps are 0 and the other geometry counts stay.
    Expected bare;
    bare[0x10] = 0;
    bare[0x18] = 0;
    bare[0x40] = 0;
    bare[0x44] = 0;
    AddNunoStats(bare, {});
    AddNunvStats(bare, {});

    struct Case
    {
        const char *name;
        ModelParts parts;
        bool parse_nuno;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"parsed NUNO and NUNV", {}, true, parsed},
        {"raw NUNO and NUNV keep their counts", {}, false, full},
        {"no NUNO or NUNV chunk", {true, true, true, false}, true, no_nuno},
        {"no skeleton, matrices or geometry", {false, false, false, false}, true, bare},
    };

    for (const Case &c : cases)
    {
        auto in = StatsModel(c.parts, g);
        G1mFile f;
        // Must be set before Load, which decides by it whether the chunks are parsed.
        f.parse_nuno = c.parse_nuno;
        ASSERT_TRUE(f.Load(in.data(), in.size())) << c.name;
        auto out = f.SaveBytes();
        ExpectStats(out, c.expected, c.name);

        // Saving again changes nothing, and only the file-info chunk differs from the input.
        EXPECT_EQ(f.SaveBytes(), out) << c.name;
        // The three-iterator std::equal below reads as far into `in` as `out` is long, so the
        // sizes have to match first.
        ASSERT_EQ(out.size(), in.size()) << c.name;
        const size_t g1mf_end = 24 + G1mfLength(kG1mfVersion);
        EXPECT_TRUE(std::equal(out.begin() + g1mf_end, out.end(), in.begin() + g1mf_end)) << c.name;
    }
}

TEST(G1mStats, SectionsThatAreMissingCountZero)
{
    // A geometry chunk with only its submeshes: the other geometry counts become 0.
    Geometry g;
    g.submeshes = std::vector<Submesh>(4);
    (*g.submeshes)[3].vb = 7;
    G1mBuilder b;
    b.AddG1mf(kG1mfVersion, kFill);
    b.AddGeometry(g);
    auto in = b.Finish();

    Expected e;
    // Here a geometry chunk exists but lacks these sections, so they count 0; with no geometry
    // chunk most of them would keep the stored value.
    for (uint32_t off : {0x10u, 0x18u, 0x20u, 0x24u, 0x28u, 0x34u, 0x38u, 0x3Cu, 0x40u, 0x44u, 0x58u, 0x5Cu})
        e[off] = 0;
    e[0x48] = 2;
    e[0x4C] = e[0x50] = 4;
    AddNunoStats(e, {});
    AddNunvStats(e, {});

    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    ExpectStats(f.SaveBytes(), e, "submeshes only");
}

TEST(G1mStats, StatisticsStayAsStoredWhenAutomaticCountsAreOff)
{
    auto in = StatsModel(ModelParts(), StatsGeometry());
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    // Cleared after Load, because Load turns it on.
    f.auto_g1mf = false;
    EXPECT_EQ(f.SaveBytes(), in);
    ExpectStats(in, Expected(), "as built");

    // A load sets the flag again.
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    EXPECT_TRUE(f.auto_g1mf);
    // With the flag on, the filler words are replaced by counts, so the image can no longer equal
    // the input.
    EXPECT_NE(f.SaveBytes(), in);
}

TEST(G1mHide, HidingEmptiesOnlyTheRangesOfThatSubmesh)
{
    SkinnedOptions opt;
    opt.two_submeshes = true;
    auto in = MakeSkinnedModel(opt);
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    const std::vector<G1MGSubmesh> before = f.g1mg[0].submeshes.entries;
    ASSERT_EQ(before.size(), 2u);

    // Starting from false shows that a refused hide leaves the flag alone and that a successful
    // one sets it.
    f.auto_g1mf = false;
    // With two submeshes, 2 is the first index out of range; the largest 64-bit value would show
    // an index that wraps or is cut short.
    EXPECT_FALSE(f.HideSubmesh(2));
    EXPECT_FALSE(f.HideSubmesh(UINT64_MAX));
    EXPECT_FALSE(f.auto_g1mf);

    EXPECT_TRUE(f.HideSubmesh(1));
    EXPECT_TRUE(f.auto_g1mf);
    const auto &after = f.g1mg[0].submeshes.entries;
    EXPECT_EQ(after[1].NumVertices, 0u);
    EXPECT_EQ(after[1].NumIndices, 0u);
    EXPECT_EQ(after[1].VB_Start, before[1].VB_Start);
    EXPECT_EQ(after[1].IB_Start, before[1].IB_Start);
    EXPECT_EQ(after[1].Bones_map, before[1].Bones_map);
    EXPECT_EQ(after[1].Matpalid, before[1].Matpalid);
    EXPECT_EQ(after[0].NumVertices, before[0].NumVertices);
    EXPECT_EQ(after[0].NumIndices, before[0].NumIndices);

    // The saved model differs from the input only in those two words.
    auto out = f.SaveBytes();
    // The flag is on by now, so exactly two differing words also means that recomputing changes
    // nothing else in this model.
    ASSERT_EQ(out.size(), in.size());
    std::vector<size_t> diffs;
    for (size_t i = 0; i < in.size(); i += 4)
        if (Word(in, i) != Word(out, i))
            diffs.push_back(i);
    ASSERT_EQ(diffs.size(), 2u);
    EXPECT_EQ(Word(out, diffs[0]), 0u);
    EXPECT_EQ(Word(out, diffs[1]), 0u);
    // Offsets were collected in ascending order, so the vertex count is the earlier of the two
    // words.
    EXPECT_EQ(Word(in, diffs[0]), before[1].NumVertices);
    EXPECT_EQ(Word(in, diffs[1]), before[1].NumIndices);

    // With no model loaded even index 0 is refused.
    G1mFile none;
    EXPECT_FALSE(none.HideSubmesh(0));
}
