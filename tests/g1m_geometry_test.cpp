// Geometry chunk: sections, records, alignment, write checks and malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "FixedMemoryStream.h"
#include "fixtures/byte_words.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"

using namespace g1mfix;

namespace {

// Builds a file that holds this geometry chunk and no other. Its chunk starts at offset 24, right
// after the file header, which is the default chunk_at of SectionOffset.
std::vector<uint8_t> GeometryFile(const Geometry &g)
{
    G1mBuilder b;
    b.AddGeometry(g);
    return b.Finish();
}

// Loads the bytes and saves them again without changing the model. The load is checked with
// EXPECT_TRUE because gtest's ASSERT macros need a function returning void; after a failed load
// the caller's comparison still runs on whatever SaveBytes gives.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t> &bytes)
{
    G1mFile f;
    f.parse_nuno = false;
    EXPECT_TRUE(f.Load(bytes.data(), bytes.size()));
    f.auto_g1mf = false;
    return f.SaveBytes();
}

// Offset in the file of the first section with this id in the G1MG chunk at chunk_at.
size_t SectionOffset(const std::vector<uint8_t> &file, uint32_t id, size_t chunk_at = 24)
{
    // The chunk header takes 48 bytes. Each section then starts with its id and a size that counts
    // from the id itself, so adding the size leads to the next section. The walk is bounded by the
    // end of the file, not of the chunk, so callers need an id that is present and sizes that are
    // intact.
    size_t pos = chunk_at + 48;
    while (pos + 8 <= file.size())
    {
        if (Word(file, pos) == id)
            return pos;
        pos += Word(file, pos + 4);
    }
    // 0 can stand for "not found", since a section starts at chunk_at + 48 at the earliest.
    return 0;
}

Mesh MeshOf(uint32_t submesh, const std::string &shader = "m")
{
    Mesh m;
    m.shader = shader;
    m.submeshes = {submesh};
    return m;
}

} // namespace

TEST(G1mGeometry, SkinnedModelVariantsRoundTrip)
{
    struct Variant
    {
        const char *name;
        SkinnedOptions opt;
    };
    // The options start out at their defaults, so variant 0 needs nothing but a name. Each later
    // variant changes just the options that its name speaks of.
    std::vector<Variant> variants(6);
    variants[0].name = "float, 16-bit";
    variants[1].name = "half normals, uvs, weights";
    variants[1].opt.half_normals = variants[1].opt.half_uvs = variants[1].opt.half_weights = true;
    variants[2].name = "8-bit indices";
    variants[2].opt.index_bits = 8;
    variants[3].name = "32-bit indices";
    variants[3].opt.index_bits = 32;
    variants[4].name = "two submeshes share a vertex buffer";
    variants[4].opt.two_submeshes = true;
    variants[5].name = "everything";
    // Takes over the three half-float flags of variant 1. This has to come before the lines below,
    // as the assignment replaces the whole option set.
    variants[5].opt = variants[1].opt;
    variants[5].opt.index_bits = 8;
    variants[5].opt.two_submeshes = true;
    variants[5].opt.with_extras = true;

    for (const Variant &v : variants)
    {
        auto in = MakeSkinnedModel(v.opt);
        EXPECT_EQ(RoundTrip(in), in) << v.name;
    }
}

TEST(G1mGeometry, SkinnedModelReadsAsBuilt)
{
    SkinnedOptions opt;
    opt.two_submeshes = true;
    opt.half_uvs = true;
    opt.index_bits = 8;
    // The description and the file come from the same options, so the parsed chunk can be compared
    // with the fields of built as well as with literal numbers.
    Geometry built = SkinnedGeometry(opt);
    auto in = MakeSkinnedModel(opt);
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    ASSERT_EQ(f.g1mg.size(), 1u);
    const G1MGChunk &g = f.g1mg[0];

    EXPECT_EQ(g.platform, built.platform);
    EXPECT_EQ(g.Max[1], 1.0f);
    EXPECT_EQ(g.section1.data, *built.section1);
    ASSERT_EQ(g.materials.entries.size(), 1u);
    EXPECT_EQ(g.materials.entries[0].textures[0].id, 3);
    EXPECT_EQ(g.materials.entries[0].textures[0].u_0a, 4);
    ASSERT_EQ(g.attributes.entries[0].attributes.size(), 2u);
    EXPECT_EQ(g.attributes.entries[0].attributes[0].name, "abc");
    EXPECT_EQ(g.attributes.entries[0].attributes[1].name, "abcd");
    EXPECT_EQ(g.attributes.entries[0].attributes[1].value, std::vector<uint8_t>(16, 0x11));

    const G1MGVertexBuffer &vb = g.vertex_buffers.entries[0];
    EXPECT_EQ(vb.data, (*built.vertex_buffers)[0].data);
    // Two submeshes of four vertices share this buffer, which is why the second one is expected to
    // start at vertex 4 further down.
    EXPECT_EQ(vb.data.size() / vb.vertex_size, 8u);

    const auto &sem = g.layouts.entries[0].semantics;
    ASSERT_EQ(sem.size(), 5u);
    // half_uvs turns the texture coordinates into two 16-bit floats. The normals keep their
    // default format, and the offset of 24 bytes depends on that.
    EXPECT_EQ(sem[2].type, SEMANTIC_TEXCOORD);
    EXPECT_EQ(sem[2].format, FORMAT_R16G16_FLOAT);
    EXPECT_EQ(sem[2].offset, 24);
    EXPECT_EQ(sem[4].type, SEMANTIC_BLENDINDICES);

    ASSERT_EQ(g.bones_maps.entries.size(), 2u);
    EXPECT_EQ(g.bones_maps.entries[1].entries[1].bone, 2u);
    ASSERT_EQ(g.index_buffers.entries.size(), 1u);
    EXPECT_EQ(g.index_buffers.entries[0].bits, 8u);
    // With 8-bit indices one byte is one index, so 18 bytes are 18 indices. The second submesh
    // starts at index 12 and uses 6, which ends exactly at 18.
    EXPECT_EQ(g.index_buffers.entries[0].data.size(), 18u);

    ASSERT_EQ(g.submeshes.entries.size(), 2u);
    const G1MGSubmesh &s1 = g.submeshes.entries[1];
    EXPECT_EQ(s1.Bones_map, 1u);
    EXPECT_EQ(s1.Matpalid, 1u);
    EXPECT_EQ(s1.VB_Start, 4u);
    EXPECT_EQ(s1.IB_Start, 12u);
    EXPECT_EQ(s1.NumIndices, 6u);
    // Loading leaves the submesh's own vertex and index data empty; the bytes stay in the shared
    // buffers checked above, and the submesh refers to them by its start values.
    EXPECT_TRUE(s1.vertex_data.empty() && s1.index_data.empty());

    ASSERT_EQ(g.meshes.entries.size(), 1u);
    EXPECT_EQ(g.meshes.entries[0].Count1, 2u);
    EXPECT_EQ(g.meshes.entries[0].meshes[1].Shader, "body_upper");
    EXPECT_EQ(g.meshes.entries[0].meshes[1].External_Section_ID, -1);
    EXPECT_TRUE(g.meshes.entries[0].CanAutoCalcMeshCounts(g));
}

TEST(G1mGeometry, NoSectionsAndReservedWord)
{
    Geometry g;
    // A value other than zero in the input shows that the writer puts 0 there itself and doesn't
    // carry over what was read.
    g.reserved = 0x12345678;
    auto in = GeometryFile(g);
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    const G1MGChunk &c = f.g1mg[0];
    // An absent section is told by its valid flag, which must stay false for the save below to
    // write no section for it.
    EXPECT_FALSE(c.section1.valid || c.materials.valid || c.attributes.valid || c.vertex_buffers.valid ||
                 c.layouts.valid || c.bones_maps.valid || c.index_buffers.valid || c.submeshes.valid ||
                 c.meshes.valid);
    auto out = f.SaveBytes();
    ASSERT_EQ(out.size(), 24u + 48u);
    EXPECT_EQ(Word(out, 24 + 0x10), 0u);  // reserved written as 0
    EXPECT_EQ(Word(out, 24 + 0x2C), 0u);  // no sections
    // The chunk size counts its own 48-byte header, so a chunk without sections has size 48 and
    // not 0.
    EXPECT_EQ(Word(out, 24 + 8), 48u);
}

TEST(G1mGeometry, SectionsAreWrittenInIdOrder)
{
    Geometry g = SkinnedGeometry(SkinnedOptions());
    g.materials.reset(); // absent in, absent out
    Geometry scrambled = g;
    // Lists the ids of the sections that g still has; 0x10002, the materials, is left out because
    // it was reset above. The expected file is the same geometry in the builder's default order,
    // so sections may move but their bytes may not change.
    scrambled.order = {0x10009, 0x10004, 0x10001, 0x10008, 0x10007, 0x10006, 0x10005, 0x10003};
    EXPECT_EQ(RoundTrip(GeometryFile(scrambled)), GeometryFile(g));
}

TEST(G1mGeometry, RepeatedSectionReplacesTheFirst)
{
    Geometry a;
    a.section1 = std::vector<uint8_t>{1, 2, 3};
    Geometry twice = a;
    // Naming the id twice makes the builder write the same section twice, with equal contents at
    // first.
    twice.order = {0x10001, 0x10001};
    auto in = GeometryFile(twice);
    // Make the second copy differ.
    size_t second = SectionOffset(in, 0x10001) + 11;
    // A section 1 with three data bytes takes 8 + 3 = 11 bytes without padding, so the second copy
    // follows at +11. Skipping its id and size, another 8 bytes, reaches its first data byte,
    // which turns from 1 into 9. The load must then give {9, 2, 3}, not six joined bytes.
    in[second + 8] = 9;
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    EXPECT_EQ(f.g1mg[0].section1.data, (std::vector<uint8_t>{9, 2, 3}));
}

TEST(G1mGeometry, AttributeNameFieldAndSemanticWord)
{
    // The name is stored with a terminating zero and padded to a multiple of 4. "abc" needs 3 + 1
    // = 4 bytes and fits in 4, while "abcd" needs 5 and takes 8; the empty name still takes 4.
    for (auto [name, field] : {std::pair<const char *, uint32_t>{"", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}})
    {
        G1MGAttribute a;
        a.name = name;
        a.value = {1, 2, 3};
        MemoryStream s;
        ASSERT_TRUE(a.Write(s));
        // 16 bytes of fixed fields, the padded name, then the value. The three value bytes get no
        // padding, and the second word of the record holds the padded name size.
        ASSERT_EQ(s.GetSize(), 16u + field + 3u) << name;
        uint8_t *p = s.GetMemory(false);
        EXPECT_EQ(Word(std::vector<uint8_t>(p, p + 8), 4), field) << name;
    }

    // Little-endian 16-bit words: 0x0010 at byte 2 is the offset 16 and 0x0001 at byte 4 the
    // format. The last two are single bytes, type 5 and then index 1, so reading them as a swapped
    // pair would give type 1 and index 5.
    uint8_t raw[8] = {0, 0, 0x10, 0, 1, 0, 0x05, 0x01};
    FixedMemoryStream s(raw, sizeof(raw));
    G1MGSemantic sem;
    ASSERT_TRUE(sem.Read(s));
    EXPECT_EQ(sem.type, SEMANTIC_TEXCOORD);
    EXPECT_EQ(sem.index, 1);
    EXPECT_EQ(sem.offset, 16);
    EXPECT_EQ(sem.format, 1);
}

TEST(G1mGeometry, IndexBuffersStayAlignedEvenAfterOddData)
{
    // An odd-length vertex buffer puts the index section off a multiple of 4,
    // and an 8-bit buffer of 5 indices needs padding before the next one.
    Geometry g;
    VertexBuffer vb;
    vb.vertex_size = 3;
    vb.data = {1, 2, 3};
    g.vertex_buffers = std::vector<VertexBuffer>{vb};
    IndexBuffer a;
    a.bits = 8;
    a.data = {0, 1, 2, 3, 4};
    IndexBuffer b;
    b.bits = 16;
    b.data = {7, 0, 8, 0};
    g.index_buffers = std::vector<IndexBuffer>{a, b};
    auto in = GeometryFile(g);

    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    ASSERT_EQ(f.g1mg[0].index_buffers.entries.size(), 2u);
    EXPECT_EQ(f.g1mg[0].index_buffers.entries[0].data, a.data);
    // The padding must not end up in the data: the first buffer comes back with exactly 5 bytes,
    // and the second starts at its own first index, 7.
    EXPECT_EQ(f.g1mg[0].index_buffers.entries[1].data, b.data);
    EXPECT_EQ(f.SaveBytes(), in);

    // Built in memory, not read: the writer adds the same padding.
    G1mFile m;
    m.g1mg.push_back(f.g1mg[0]);
    m.auto_g1mf = false;
    EXPECT_EQ(m.SaveBytes(), in);
}

TEST(G1mGeometry, ShaderNamesOfSixteenBytes)
{
    Geometry g;
    // Gives the mesh below a submesh 0 to refer to.
    g.submeshes = std::vector<Submesh>{Submesh()};
    LodGroup lg;
    lg.count1 = 1;
    lg.meshes = {MeshOf(0, "abcdefghijklmnop")};
    g.lod_groups = std::vector<LodGroup>{lg};
    auto in = GeometryFile(g);
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    EXPECT_EQ(f.g1mg[0].meshes.entries[0].meshes[0].Shader, "abcdefghijklmnop");

    // The name field holds 16 bytes. Of these 26 letters the first 16 are written,
    // "abcdefghijklmnop", so the saved file must equal the one loaded before the change.
    f.g1mg[0].meshes.entries[0].meshes[0].Shader = "abcdefghijklmnopqrstuvwxyz";
    f.auto_g1mf = false;
    EXPECT_EQ(f.SaveBytes(), in);
}

TEST(G1mGeometry, CanAutoCalcMeshCounts)
{
    G1MGChunk c;
    // The chunk is put together by hand here, so the section has to be marked as present as well
    // as filled.
    c.submeshes.valid = true;
    c.submeshes.entries.resize(3);
    c.submeshes.entries[1].Flags = 8; // second group

    auto mesh = [](std::vector<uint32_t> subs) {
        G1MGMesh m;
        m.Submeshes = subs;
        return m;
    };
    struct Case
    {
        const char *name;
        std::vector<G1MGMesh> meshes;
        uint32_t count1, count2;
        bool expected;
    };
    // Submeshes 0 and 2 are in the first group and 1 in the second. In the first case the counts 2
    // and 1 are right, but mesh {2} comes after the flagged one, and a pair of counts can't
    // express that order. In the third, the empty mesh adds to neither count, so 1 and 1 match
    // three meshes. In the fourth, the flags give 1 and 1, not 2 and 0. Submesh 3 is one past the
    // last.
    const std::vector<Case> cases = {
        {"flagged mesh between first-group meshes", {mesh({0}), mesh({1}), mesh({2})}, 2, 1, false},
        {"flagged mesh last", {mesh({0}), mesh({2}), mesh({1})}, 2, 1, true},
        {"mesh without submeshes ignored", {mesh({0}), mesh({}), mesh({1})}, 1, 1, true},
        {"counts differ", {mesh({0}), mesh({1})}, 2, 0, false},
        {"submesh number out of range", {mesh({3})}, 1, 0, false},
        {"no meshes", {}, 0, 0, true},
    };
    for (const Case &k : cases)
    {
        G1MGLodGroup lg;
        lg.meshes = k.meshes;
        lg.Count1 = k.count1;
        lg.Count2 = k.count2;
        EXPECT_EQ(lg.CanAutoCalcMeshCounts(c), k.expected) << k.name;
    }
}

TEST(G1mGeometry, CodeNames)
{
    EXPECT_STREQ(G1MGSemanticName(0), "POSITION");
    EXPECT_STREQ(G1MGSemanticName(5), "TEXCOORD");
    EXPECT_STREQ(G1MGSemanticName(13), "SAMPLE");
    EXPECT_EQ(G1MGSemanticName(14), nullptr);
    EXPECT_STREQ(G1MGFormatName(11), "R16G16B16A16_FLOAT");
    // The trailing underscore keeps code 13 apart from code 5, whose name is the same without it.
    // Looking up the plain name below must therefore give 5.
    EXPECT_STREQ(G1MGFormatName(13), "R8G8B8A8_UINT_");
    for (unsigned code : {4u, 6u, 8u, 12u, 14u, 255u})
        EXPECT_EQ(G1MGFormatName(code), nullptr) << code;
    // Starts at a value that is no expected result, so the checks show that the lookup really
    // stored the code.
    unsigned v = 99;
    EXPECT_TRUE(G1MGFormatFromName("R8G8B8A8_UINT", &v));
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(G1MGSemanticFromName("BLENDINDICES", &v));
    EXPECT_EQ(v, 2u);
    // Names are matched with their case, and an empty name matches no format.
    EXPECT_FALSE(G1MGSemanticFromName("texcoord", &v));
    EXPECT_FALSE(G1MGFormatFromName("", &v));
}

TEST(G1mGeometry, SaveRefusesRecordsItCannotStore)
{
    struct Case
    {
        const char *name;
        std::function<void(G1MGChunk &)> spoil;
        const char *message;
    };
    // Each change breaks one rule of a model that is otherwise writable. One extra byte leaves
    // half a 16-bit index, one byte less leaves an incomplete last vertex, and raising Count2
    // makes the two counts add up to more than the number of meshes.
    const std::vector<Case> cases = {
        {"24-bit indices", [](G1MGChunk &c) { c.index_buffers.entries[0].bits = 24; }, "24-bit"},
        {"partial index", [](G1MGChunk &c) { c.index_buffers.entries[0].data.push_back(0); }, "whole number of 16-bit"},
        {"partial vertex", [](G1MGChunk &c) { c.vertex_buffers.entries[0].data.pop_back(); }, "whole number of"},
        {"vertex size 0 with data", [](G1MGChunk &c) { c.vertex_buffers.entries[0].vertex_size = 0; }, "whole number of"},
        {"LOD counts and meshes differ", [](G1MGChunk &c) { c.meshes.entries[0].Count2 = 1; }, "do not match"},
    };
    auto in = MakeSkinnedModel();
    for (const Case &k : cases)
    {
        // A fresh load for each case, so that an earlier change can't be what makes a later save
        // fail.
        G1mFile f;
        ASSERT_TRUE(f.Load(in.data(), in.size()));
        f.auto_g1mf = false;
        k.spoil(f.g1mg[0]);
        testing::internal::CaptureStderr();
        // An empty result is how SaveBytes reports failure; the reason goes to stderr, which is
        // captured around this call.
        EXPECT_TRUE(f.SaveBytes().empty()) << k.name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(k.message), std::string::npos) << k.name << ": " << err;
    }
}

TEST(G1mGeometry, MalformedSectionsAreRefusedWithAMessage)
{
    const auto base = MakeSkinnedModel();
    // Header, file-info chunk, skeleton chunk, then the geometry chunk.
    const size_t g1mg_at = 24 + G1mfLength(29) + Word(base, 24 + G1mfLength(29) + 8);
    // The offsets patched below build on g1mg_at, so a change in the chunks before the geometry
    // should stop the test here rather than spoil unrelated bytes.
    ASSERT_EQ(Word(base, g1mg_at), kG1MG);

    // Looks sections up in the intact base, not in the copy being changed, so a case may patch
    // several words without losing its place.
    auto sec = [&](uint32_t id) { return SectionOffset(base, id, g1mg_at); };
    struct Case
    {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> spoil;
        const char *message;
    };
    // Sections with a count have a 12-byte header of id, size and count, so +8 is the count and
    // +12 the first record; size 11 is one too small. Section 1 has no count, so there 7 is.
    // Several huge values wrap in 32 bits: 0xFFFFFFFF + 2 LOD meshes would come to 1, and
    // 0x40000000 layout references of 4 bytes to 0. The size checks must reject them all the same.
    const std::vector<Case> cases = {
        {"chunk version 45", [&](auto &v) { v[g1mg_at + 4] = '5'; }, "G1MG: cannot understand this version of chunk: 0x30303435 (45))"},
        {"section count beyond chunk", [&](auto &v) { PutWord(v, g1mg_at + 0x2C, 10); }, "section 9 runs past"},
        {"section size below header", [&](auto &v) { PutWord(v, sec(0x10004) + 4, 11); }, "bad size"},
        {"section 1 size below 8", [&](auto &v) { PutWord(v, sec(0x10001) + 4, 7); }, "bad size"},
        {"section size beyond chunk", [&](auto &v) { PutWord(v, sec(0x10008) + 4, 0x100000); }, "bad size"},
        {"unknown section", [&](auto &v) { PutWord(v, sec(0x10005), 0x1000A); }, "G1MG: Unknown section 0x0001000A at offset"},
        {"material count huge", [&](auto &v) { PutWord(v, sec(0x10002) + 8, 0x10000000); }, "materials do not fit"},
        {"texture count huge", [&](auto &v) { PutWord(v, sec(0x10002) + 12 + 4, 0xFFFFFFFF); }, "textures do not fit"},
        {"attribute record huge", [&](auto &v) { PutWord(v, sec(0x10003) + 16, 0xFFFFFFF0); }, "runs past the end"},
        {"attribute name huge", [&](auto &v) { PutWord(v, sec(0x10003) + 20, 0x7FFFFFFF); }, "name runs past"},
        {"vertex size 0 with vertices", [&](auto &v) { PutWord(v, sec(0x10004) + 12 + 4, 0); }, "vertices of size 0"},
        {"vertex count huge", [&](auto &v) { PutWord(v, sec(0x10004) + 12 + 8, 0xFFFFFFFF); }, "does not fit"},
        {"vertex size huge", [&](auto &v) { PutWord(v, sec(0x10004) + 12 + 4, 0x80000000); }, "does not fit"},
        {"layout refs huge", [&](auto &v) { PutWord(v, sec(0x10005) + 12, 0x40000000); }, "layout references do not fit"},
        {"bone-map entries huge", [&](auto &v) { PutWord(v, sec(0x10006) + 12, 0x20000000); }, "bone-map entries do not fit"},
        {"index width 24", [&](auto &v) { PutWord(v, sec(0x10007) + 12 + 4, 24); }, "G1MGIndexBuffer: unknown type 00000018 at"},
        {"index count huge", [&](auto &v) { PutWord(v, sec(0x10007) + 12, 0x7FFFFFFF); }, "does not fit"},
        {"submesh count huge", [&](auto &v) { PutWord(v, sec(0x10008) + 8, 2); }, "submeshes do not fit"},
        {"LOD mesh counts overflow", [&](auto &v) { PutWord(v, sec(0x10009) + 12 + 12, 0xFFFFFFFF); PutWord(v, sec(0x10009) + 12 + 16, 2); }, "meshes do not fit"},
        {"mesh submesh numbers huge", [&](auto &v) { PutWord(v, sec(0x10009) + 12 + 36 + 24, 0x10000); }, "mesh submesh numbers do not fit"},
    };
    for (const Case &k : cases)
    {
        auto bytes = base;
        k.spoil(bytes);
        G1mFile f;
        testing::internal::CaptureStderr();
        bool ok = f.Load(bytes.data(), bytes.size());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << k.name;
        EXPECT_NE(err.find(k.message), std::string::npos) << k.name << ": " << err;
        // Exactly one newline means that the failure is reported once, where it's found, and not
        // again by the callers on the way out of Load.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << k.name << ": one line per failure: " << err;
    }
}
