// Geometry edits: LOD group counts, breaking and joining buffers, index
// widening and the bone-map queries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"

using namespace g1mfix;

namespace {

// The shader string serves as the mesh's label: the tests compare whole saved models byte by byte,
// so distinct labels are what make a wrong mesh order show up.
Mesh NamedMesh(const std::string &shader, std::vector<uint32_t> submeshes)
{
    Mesh m;
    m.shader = shader;
    m.submeshes = std::move(submeshes);
    return m;
}

// Submeshes 0 and 2 are plain, 1 and 3 carry the second-group flag.
Geometry LodGeometry(const std::vector<Mesh> &meshes, uint32_t count1, uint32_t count2)
{
    Geometry g;
    std::vector<Submesh> subs(4);
    // Flag value 8 is what puts a submesh in the second group. Value 1 is set on the flagged
    // submesh 1 and on the plain submesh 2, so a recount that looked at the wrong bit would sort
    // these meshes wrongly.
    subs[1].flags = 8 | 1;
    subs[3].flags = 8;
    subs[2].flags = 1;
    g.submeshes = subs;
    LodGroup lg;
    lg.u_00 = 7;
    lg.count1 = count1;
    lg.count2 = count2;
    lg.meshes = meshes;
    g.lod_groups = std::vector<LodGroup>{lg};
    return g;
}

G1mFile Loaded(const std::vector<uint8_t> &bytes)
{
    G1mFile f;
    // The function returns a value, so gtest's ASSERT macros, which need a void function, cannot
    // be used here. A failed load is recorded and the test goes on with whatever was loaded.
    EXPECT_TRUE(f.Load(bytes.data(), bytes.size()));
    // Set after Load and before the callers save, since they compare SaveBytes() with the
    // builder's bytes.
    f.auto_g1mf = false;
    return f;
}

} // namespace

TEST(G1mEdits, RecalcLodGroupSortsMeshesAndDropsEmptyOnes)
{
    struct Case
    {
        const char *name;
        std::vector<Mesh> meshes;
        std::vector<Mesh> expected;
        uint32_t count1, count2;
    };
    // Together with plain_b this pins down which submesh decides: {1, 0} starts with a flagged
    // submesh and counts as second group, {2, 3} starts with a plain one and counts as first group
    // although submesh 3 is flagged.
    const Mesh flagged = NamedMesh("flagged", {1, 0});
    const Mesh plain_a = NamedMesh("plain_a", {0});
    const Mesh plain_b = NamedMesh("plain_b", {2, 3});
    const Mesh flagged_b = NamedMesh("flagged_b", {3});
    const Mesh empty = NamedMesh("empty", {});
    // Each row gives the meshes as stored, the order expected after the recount, and the two group
    // counts. The sort is stable: flagged_b, plain_b, flagged, plain_a becomes plain_b, plain_a,
    // then flagged_b, flagged, with counts 2 and 2. Empty meshes are in neither count.
    const std::vector<Case> cases = {
        {"flagged first", {flagged, plain_a, plain_b}, {plain_a, plain_b, flagged}, 2, 1},
        {"empty mesh dropped", {flagged, empty, plain_a, plain_b}, {plain_a, plain_b, flagged}, 2, 1},
        {"groups keep their order", {flagged_b, plain_b, flagged, plain_a}, {plain_b, plain_a, flagged_b, flagged}, 2, 2},
        {"already sorted", {plain_a, flagged}, {plain_a, flagged}, 1, 1},
        {"only empty meshes", {empty, empty}, {}, 0, 0},
    };
    for (const Case &k : cases)
    {
        // Every mesh stored in the first group: the recount must not trust the counts.
        auto in = MakeGeometryModel({LodGeometry(k.meshes, static_cast<uint32_t>(k.meshes.size()), 0)});
        G1mFile f = Loaded(in);
        ASSERT_EQ(f.g1mg.size(), 1u) << k.name;
        ASSERT_TRUE(f.RecalcLodGroup(0)) << k.name;
        // After a recount the stored counts must also satisfy the model's own test for counts that
        // can be derived from the submeshes.
        EXPECT_TRUE(f.g1mg[0].meshes.entries[0].CanAutoCalcMeshCounts(f.g1mg[0])) << k.name;
        // Comparing with a freshly built model checks the order, both counts and the dropped
        // meshes at once, and also that the rest of the file did not change.
        EXPECT_EQ(f.SaveBytes(), MakeGeometryModel({LodGeometry(k.expected, k.count1, k.count2)})) << k.name;
    }
}

TEST(G1mEdits, RecalcLodGroupFailureChangesNothing)
{
    // The second mesh names submesh 4 of 4: the recount fails after the first
    // mesh was counted, and the group must still be as it was.
    std::vector<Mesh> meshes = {NamedMesh("a", {1}), NamedMesh("b", {4}), NamedMesh("c", {0})};
    auto in = MakeGeometryModel({LodGeometry(meshes, 3, 0)});
    G1mFile f = Loaded(in);
    EXPECT_FALSE(f.RecalcLodGroup(0));
    EXPECT_FALSE(f.RecalcLodGroup(1)); // no such group
    // One comparison covers both refused calls. Mesh "a" is flagged, so a recount that wrote its
    // progress as it went would already have altered the group before it met submesh 4.
    EXPECT_EQ(f.SaveBytes(), in);
}

TEST(G1mEdits, RecalcLodGroupWithoutMeshesOrSubmeshesIsANoOp)
{
    Geometry no_meshes = LodGeometry({NamedMesh("a", {1})}, 1, 0);
    // Resetting the optional leaves the whole section out of the built geometry, which is a
    // different case from a section with no entries.
    no_meshes.lod_groups.reset();
    Geometry no_submeshes = LodGeometry({NamedMesh("a", {1})}, 1, 0);
    no_submeshes.submeshes.reset();
    for (const Geometry &g : {no_meshes, no_submeshes})
    {
        auto in = MakeGeometryModel({g});
        G1mFile f = Loaded(in);
        EXPECT_TRUE(f.RecalcLodGroup(0));
        // Group 3 does not exist either, yet the call succeeds: with a section missing there is
        // nothing to recount, whatever the group number. With both sections present, an unknown
        // group is a failure, as the test above shows.
        EXPECT_TRUE(f.RecalcLodGroup(3));
        EXPECT_EQ(f.SaveBytes(), in);
    }
    // A model without any geometry chunk counts as nothing to do as well.
    G1mFile empty;
    EXPECT_TRUE(empty.RecalcLodGroup(0));
}

TEST(G1mEdits, RecalcLodGroupWorksOnTheChosenChunk)
{
    std::vector<Mesh> unsorted = {NamedMesh("f", {1}), NamedMesh("p", {0})};
    std::vector<Mesh> sorted = {NamedMesh("p", {0}), NamedMesh("f", {1})};
    auto in = MakeGeometryModel({LodGeometry(unsorted, 2, 0), LodGeometry(unsorted, 2, 0)});
    G1mFile f = Loaded(in);
    ASSERT_EQ(f.g1mg.size(), 2u);
    // The second argument picks the geometry chunk. Both chunks start out identical, so the
    // comparison below shows that chunk 0 kept its order and its counts 2 and 0, while chunk 1
    // became sorted with 1 and 1.
    ASSERT_TRUE(f.RecalcLodGroup(0, 1));
    EXPECT_EQ(f.SaveBytes(), MakeGeometryModel({LodGeometry(unsorted, 2, 0), LodGeometry(sorted, 1, 1)}));
    EXPECT_TRUE(f.RecalcLodGroup(0, 2)); // no third chunk: nothing to do
}

namespace {

// A model in memory: vertex buffer 0 of 4-byte vertices numbered from 0 and
// 16-bit index buffer 0, shared by one submesh per (start, count) range.
G1mFile SharedBuffers(const std::vector<std::pair<uint32_t, uint32_t>> &vertex_ranges, uint32_t num_vertices)
{
    G1mFile f;
    f.g1mg.resize(1);
    G1MGChunk &c = f.g1mg[0];
    // The chunk is assembled by hand and not parsed, so its sections have to be marked as present
    // here.
    c.vertex_buffers.valid = c.index_buffers.valid = c.submeshes.valid = true;
    G1MGVertexBuffer vb;
    vb.vertex_size = 4;
    // Vertex v is stored as the bytes v, A1, A2, A3. The first byte tells which vertex a copied
    // range starts with, up to 256 vertices.
    for (uint32_t v = 0; v < num_vertices; v++)
        for (int b = 0; b < 4; b++)
            vb.data.push_back(static_cast<uint8_t>(b == 0 ? v : 0xA0 + b));
    c.vertex_buffers.entries = {vb};
    G1MGIndexBuffer ib;
    ib.bits = 16;
    c.index_buffers.entries = {ib};
    for (auto r : vertex_ranges)
    {
        G1MGSubmesh sm;
        sm.VB_Start = r.first;
        sm.NumVertices = r.second;
        // IB_Start counts indices, not bytes, hence the division by the 2 bytes of a 16-bit index:
        // the submeshes start at 0, 3, 6 and so on.
        sm.IB_Start = static_cast<uint32_t>(c.index_buffers.entries[0].data.size() / 2);
        sm.NumIndices = 3;
        for (uint16_t k = 0; k < 3; k++)
        {
            // The sum is cut to 16 bits. For a range starting at 0xFFFFFFF0 the three indices are
            // 0xFFF0, 0xFFF1 and 0xFFF2; the ranges are meant to be out of bounds there.
            uint16_t v = static_cast<uint16_t>(r.first + k);
            c.index_buffers.entries[0].data.push_back(static_cast<uint8_t>(v));
            c.index_buffers.entries[0].data.push_back(static_cast<uint8_t>(v >> 8));
        }
        c.submeshes.entries.push_back(sm);
    }
    return f;
}

std::vector<uint8_t> Vertices(uint8_t first, size_t count)
{
    std::vector<uint8_t> v;
    // The trailing bytes 1, 2, 3 differ from the A1, A2, A3 of SharedBuffers, so replaced vertices
    // cannot be mistaken for original ones.
    for (size_t i = 0; i < count; i++)
        v.insert(v.end(), {static_cast<uint8_t>(first + i), 1, 2, 3});
    return v;
}

} // namespace

TEST(G1mEdits, BreakAndMergeRebuildTheBufferFromTheCopies)
{
    G1mFile f = SharedBuffers({{0, 10}, {10, 10}}, 20);
    G1MGChunk &c = f.g1mg[0];
    const std::vector<uint8_t> first = std::vector<uint8_t>(c.vertex_buffers.entries[0].data.begin(),
                                                            c.vertex_buffers.entries[0].data.begin() + 40);
    // Breaking gives each submesh its own copy of its range: 10 vertices of 4 bytes are 40 bytes.
    // The submeshes can then be edited separately until MergeVB joins the copies again.
    f.BreakVB(0);
    EXPECT_EQ(c.submeshes.entries[0].vertex_data, first);
    EXPECT_EQ(c.submeshes.entries[1].vertex_data.size(), 40u);
    c.submeshes.entries[1].vertex_data = Vertices(100, 15);
    // The test changes the count along with the copy, keeping the two in step before the merge.
    c.submeshes.entries[1].NumVertices = 15;
    f.MergeVB(0);

    std::vector<uint8_t> expected = first;
    auto added = Vertices(100, 15);
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(c.vertex_buffers.entries[0].data, expected);
    EXPECT_EQ(c.submeshes.entries[0].VB_Start, 0u);
    // Starts are recomputed from the copies that come before: submesh 0 still holds 10 vertices,
    // so submesh 1 starts at 10 even though it grew to 15.
    EXPECT_EQ(c.submeshes.entries[1].VB_Start, 10u);
    for (const G1MGSubmesh &sm : c.submeshes.entries)
        EXPECT_TRUE(sm.vertex_data.empty());

    // Indices: the same with the second submesh's range of the index buffer.
    const auto indices = c.index_buffers.entries[0].data;
    f.BreakIB(0);
    // Submesh 0 owns three 16-bit indices, so the range of submesh 1 begins at byte 6.
    EXPECT_EQ(c.submeshes.entries[1].index_data, std::vector<uint8_t>(indices.begin() + 6, indices.end()));
    // One index with value 9, low byte first. Submesh 0 shrinks from three indices to one, which
    // moves the start of submesh 1 from 3 to 1.
    c.submeshes.entries[0].index_data = {9, 0};
    c.submeshes.entries[0].NumIndices = 1;
    f.MergeIB(0);
    std::vector<uint8_t> expected_ib = {9, 0};
    expected_ib.insert(expected_ib.end(), indices.begin() + 6, indices.end());
    EXPECT_EQ(c.index_buffers.entries[0].data, expected_ib);
    EXPECT_EQ(c.submeshes.entries[1].IB_Start, 1u);

    // Merging buffers nobody broke leaves them empty.
    f.MergeVB(0);
    f.MergeIB(0);
    EXPECT_TRUE(c.vertex_buffers.entries[0].data.empty());
    EXPECT_TRUE(c.index_buffers.entries[0].data.empty());
    // With no copies there are no bytes ahead of submesh 1, so its start falls back to 0.
    EXPECT_EQ(c.submeshes.entries[1].VB_Start, 0u);
}

TEST(G1mEdits, BreakTakesOnlyWhatLiesInsideTheBuffer)
{
    // Ranges running past the end, starting past the end, and counts near 2^32.
    G1mFile f = SharedBuffers({{2, 5}, {9, 3}, {0xFFFFFFF0u, 0xFFFFFFFFu}}, 4);
    G1MGChunk &c = f.g1mg[0];
    c.submeshes.entries[1].IB_Start = 0xFFFFFFFFu;
    // Submesh 2 starts at index 6, and 6 + 0xFFFFFFFF is 5 in 32 bits. An end computed that way
    // would lie before the start, so the range has to be clamped without wrapping.
    c.submeshes.entries[2].NumIndices = 0xFFFFFFFFu;
    f.BreakVB(0);
    f.BreakIB(0);
    // Submesh 0 asks for vertices 2 to 6 of a buffer of 4 and gets vertices 2 and 3, which is 8
    // bytes.
    EXPECT_EQ(c.submeshes.entries[0].vertex_data.size(), 8u);
    EXPECT_TRUE(c.submeshes.entries[1].vertex_data.empty());
    EXPECT_TRUE(c.submeshes.entries[2].vertex_data.empty());
    EXPECT_EQ(c.submeshes.entries[0].index_data.size(), 6u);
    EXPECT_TRUE(c.submeshes.entries[1].index_data.empty());
    // The buffer holds 9 indices, so the huge count is cut to indices 6, 7 and 8, 6 bytes.
    EXPECT_EQ(c.submeshes.entries[2].index_data.size(), 6u);

    // A copy holding part of a vertex is completed, so the next one starts on a vertex.
    c.submeshes.entries[0].vertex_data = {1, 2, 3, 4, 5};
    f.MergeVB(0);
    EXPECT_EQ(c.vertex_buffers.entries[0].data.size(), 8u);
    // The 5 bytes were filled up to 8, which is two vertices of 4 bytes.
    EXPECT_EQ(c.submeshes.entries[1].VB_Start, 2u);

    // Buffers that do not exist, and a vertex size of 0, are left alone.
    f.BreakVB(5);
    f.MergeIB(5);
    c.vertex_buffers.entries[0].vertex_size = 0;
    f.BreakVB(0);
    f.MergeVB(0);
    // The start was 2 after the earlier merge. The calls with a vertex size of 0 must finish
    // without dividing by it, and they leave the start at 0.
    EXPECT_EQ(c.submeshes.entries[1].VB_Start, 0u);
}

TEST(G1mEdits, UpgradeIBWidensOnlyWhenTheVerticesNeedIt)
{
    struct Case
    {
        uint32_t bits;
        uint64_t vertices;
        uint32_t expected;
    };
    // A width is kept while the vertex count does not exceed its largest value: 255 vertices stay
    // in 8 bits, 256 need 16, and 65536 need 32. An 8-bit buffer may go straight to 32, and a
    // buffer is not narrowed, so 16 bits with 255 vertices stay 16.
    const std::vector<Case> cases = {
        {8, 255, 8},     {8, 256, 16},     {8, 65535, 16},   {8, 70000, 32},
        {16, 255, 16},   {16, 65535, 16},  {16, 65536, 32},  {32, 1ull << 40, 32},
    };
    // 200 and 255 have the top bit of a byte set, so a sign-extending conversion would turn them
    // into other values.
    const std::vector<uint32_t> values = {0, 1, 200, 255};
    for (const Case &k : cases)
    {
        G1MGIndexBuffer ib;
        ib.bits = k.bits;
        for (uint32_t v : values)
            for (unsigned b = 0; b < k.bits / 8; b++)
                ib.data.push_back(static_cast<uint8_t>(b == 0 ? v : 0));
        G1mFile f;
        f.UpgradeIB(ib, k.vertices);
        EXPECT_EQ(ib.bits, k.expected) << k.bits << " bits, " << k.vertices << " vertices";
        // This must stop the test on a mismatch, because the loop below reads the data at offsets
        // worked out from the expected width.
        ASSERT_EQ(ib.data.size(), values.size() * k.expected / 8);
        for (size_t i = 0; i < values.size(); i++)
        {
            // Only 1, 2 or 4 bytes are copied in, so the remaining bytes must already be zero for
            // the comparison to hold.
            uint32_t v = 0;
            memcpy(&v, &ib.data[i * k.expected / 8], k.expected / 8);
            EXPECT_EQ(v, values[i]);
        }
    }
}

TEST(G1mEdits, UpgradeBufferZeroExtendsIntoTheWiderWidth)
{
    G1mFile f;
    struct Case
    {
        uint32_t from, to;
        std::vector<uint8_t> in, out;
    };
    const std::vector<Case> cases = {
        {8, 16, {0x01, 0xFF}, {0x01, 0, 0xFF, 0}},
        {8, 32, {0x80}, {0x80, 0, 0, 0}},
        {16, 32, {0x34, 0x12, 0xFF, 0xFF}, {0x34, 0x12, 0, 0, 0xFF, 0xFF, 0, 0}},
        {16, 32, {0x34, 0x12, 0x77}, {0x34, 0x12, 0, 0}}, // a part-index tail is not an index
    };
    for (const Case &k : cases)
    {
        // The buffer comes from new[] because a widening call takes it over: the test deletes only
        // the returned buffer and does not touch this one again.
        uint8_t *buf = new uint8_t[k.in.size()];
        memcpy(buf, k.in.data(), k.in.size());
        uint64_t size = k.in.size();
        // The size goes in as the old byte count and comes back as the new one. Three bytes of
        // 16-bit data hold one whole index, so they come back as 4 bytes.
        uint8_t *out = f.UpgradeBuffer(buf, &size, k.from, k.to);
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), k.out) << k.from << " -> " << k.to;
        delete[] out;
    }
    // Equal widths, narrowing and a 24-bit source are not converted: the same pointer comes back
    // with the size unchanged, so the buffer still belongs to the caller, who deletes it.
    for (auto pair : {std::make_pair(16u, 16u), std::make_pair(32u, 16u), std::make_pair(24u, 32u)})
    {
        uint8_t *buf = new uint8_t[4]{1, 2, 3, 4};
        uint64_t size = 4;
        EXPECT_EQ(f.UpgradeBuffer(buf, &size, pair.first, pair.second), buf);
        EXPECT_EQ(size, 4u);
        delete[] buf;
    }
}

TEST(G1mEdits, BoneMapQueries)
{
    G1mFile f;
    EXPECT_EQ(f.CountBonesMapUsage(0), 0u);
    EXPECT_EQ(f.FindBoneMapEntry(nullptr, 1), nullptr);
    f.g1mg.resize(1);
    G1MGChunk &c = f.g1mg[0];
    c.bones_maps.entries.resize(2);
    c.bones_maps.entries[0].entries = {{0, 0, 4}, {1, 0, 5}};
    c.bones_maps.entries[1].entries = {{2, 0, 6}, {3, 1, 5}};
    // Submeshes 0 and 2 keep the default map 0, which gives the counts 2 and 1 below.
    c.submeshes.entries.resize(3);
    c.submeshes.entries[1].Bones_map = 1;
    EXPECT_EQ(f.CountBonesMapUsage(0), 2u);
    EXPECT_EQ(f.CountBonesMapUsage(1), 1u);
    EXPECT_EQ(f.CountBonesMapUsage(2), 0u);

    EXPECT_EQ(f.FindBoneMapEntry(&c.bones_maps.entries[1], 5), &c.bones_maps.entries[1].entries[1]);
    // Bone 4 is only in map 0. A search given one map does not fall back to the others.
    EXPECT_EQ(f.FindBoneMapEntry(&c.bones_maps.entries[1], 4), nullptr);
    // A null map means searching the maps in order. Bone 5 is in both, and the entry in the first
    // map wins.
    EXPECT_EQ(f.FindBoneMapEntry(nullptr, 5), &c.bones_maps.entries[0].entries[1]);
    EXPECT_EQ(f.FindBoneMapEntry(nullptr, 6), &c.bones_maps.entries[1].entries[0]);
    EXPECT_EQ(f.FindBoneMapEntry(nullptr, 7), nullptr);
}

TEST(G1mEdits, DebugCheckBonesMap)
{
    struct Case
    {
        const char *name;
        std::vector<std::vector<G1MGBoneMapEntry>> maps; // submesh i uses map i
        int stored_maps, stored_entries;
        bool ok;
        std::string message;
    };
    // Entries are numbered by their (second, third) pair: a new pair takes the next free number, a
    // repeated one must carry the number it got first. In the first row (0,1) gets 0, (0,2) gets
    // 1, (1,2) gets 2, and the repeated (0,2) is 1 again. The maps and all their entries are also
    // counted against the stored totals, there 2 and 4.
    const std::vector<Case> cases = {
        {"first use in order, then a repeat", {{{0, 0, 1}, {1, 0, 2}}, {{2, 1, 2}, {1, 0, 2}}}, 2, 4, true, ""},
        {"a new pair skips a number", {{{0, 0, 1}, {2, 0, 2}}}, 1, 2, false,
         "Was expecting 1 but got 2.\nAt 0 (0)  1\n"},
        {"a repeated pair with another matrix", {{{0, 0, 1}}, {{1, 0, 1}}}, 2, 2, false,
         "Was expecting 0 but got 1 (2).\nAt 1 (1) 0\n"},
        {"map count differs", {{{0, 0, 1}}}, 2, 1, false, "Mismatch of bones maps (1 vs 2)\n"},
        {"entry count differs", {{{0, 0, 1}}}, 1, 3, false, "Mismatch of individual bone maps: 1 vs 3\n"},
    };
    for (const Case &k : cases)
    {
        G1mFile f;
        f.g1mf.resize(1);
        // The image is an array of 32-bit words, so the byte offsets 0x40 and 0x44 of the two
        // stored totals are divided by 4.
        f.g1mf[0].image[0x40 / 4] = static_cast<uint32_t>(k.stored_maps);
        f.g1mf[0].image[0x44 / 4] = static_cast<uint32_t>(k.stored_entries);
        f.g1mg.resize(1);
        for (size_t i = 0; i < k.maps.size(); i++)
        {
            G1MGBonesMap m;
            m.entries = k.maps[i];
            f.g1mg[0].bones_maps.entries.push_back(m);
            G1MGSubmesh sm;
            sm.Bones_map = static_cast<uint32_t>(i);
            f.g1mg[0].submeshes.entries.push_back(sm);
        }
        // gtest allows one stderr capture at a time, so each round has to fetch its text before
        // the next one starts.
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.DebugCheckBonesMap(), k.ok) << k.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message) << k.name;
    }

    // A submesh naming a bone map that does not exist fails the check instead of reading past the maps.
    G1mFile f;
    f.g1mf.resize(1);
    f.g1mg.resize(1);
    f.g1mg[0].submeshes.entries.resize(1);
    f.g1mg[0].submeshes.entries[0].Bones_map = 3;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.DebugCheckBonesMap());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bone map 3"), std::string::npos);
    // A model with no chunks at all passes the check.
    EXPECT_TRUE(G1mFile().DebugCheckBonesMap());
}
