// Geometry edits: LOD group counts, breaking and joining buffers, index
// widening and the bone-map queries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"

using namespace g1mfix;

namespace {

std::vector<uint8_t> SaveBytes(G1mFile &f)
{
    size_t size = 0;
    std::unique_ptr<uint8_t[]> buf(f.Save(&size));
    if (!buf)
        return {};
    return std::vector<uint8_t>(buf.get(), buf.get() + size);
}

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

std::vector<uint8_t> FileOf(const std::vector<Geometry> &chunks)
{
    G1mBuilder b;
    for (const Geometry &g : chunks)
        b.AddGeometry(g);
    return b.Finish();
}

G1mFile Loaded(const std::vector<uint8_t> &bytes)
{
    G1mFile f;
    EXPECT_TRUE(f.Load(bytes.data(), bytes.size()));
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
    const Mesh flagged = NamedMesh("flagged", {1, 0});
    const Mesh plain_a = NamedMesh("plain_a", {0});
    const Mesh plain_b = NamedMesh("plain_b", {2, 3});
    const Mesh flagged_b = NamedMesh("flagged_b", {3});
    const Mesh empty = NamedMesh("empty", {});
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
        auto in = FileOf({LodGeometry(k.meshes, static_cast<uint32_t>(k.meshes.size()), 0)});
        G1mFile f = Loaded(in);
        ASSERT_EQ(f.g1mg.size(), 1u) << k.name;
        ASSERT_TRUE(f.RecalcLodGroup(0)) << k.name;
        EXPECT_TRUE(f.g1mg[0].meshes.entries[0].CanAutoCalcMeshCounts(f.g1mg[0])) << k.name;
        EXPECT_EQ(SaveBytes(f), FileOf({LodGeometry(k.expected, k.count1, k.count2)})) << k.name;
    }
}

TEST(G1mEdits, RecalcLodGroupFailureChangesNothing)
{
    // The second mesh names submesh 4 of 4: the recount fails after the first
    // mesh was counted, and the group must still be as it was.
    std::vector<Mesh> meshes = {NamedMesh("a", {1}), NamedMesh("b", {4}), NamedMesh("c", {0})};
    auto in = FileOf({LodGeometry(meshes, 3, 0)});
    G1mFile f = Loaded(in);
    EXPECT_FALSE(f.RecalcLodGroup(0));
    EXPECT_FALSE(f.RecalcLodGroup(1)); // no such group
    EXPECT_EQ(SaveBytes(f), in);
}

TEST(G1mEdits, RecalcLodGroupWithoutMeshesOrSubmeshesIsANoOp)
{
    Geometry no_meshes = LodGeometry({NamedMesh("a", {1})}, 1, 0);
    no_meshes.lod_groups.reset();
    Geometry no_submeshes = LodGeometry({NamedMesh("a", {1})}, 1, 0);
    no_submeshes.submeshes.reset();
    for (const Geometry &g : {no_meshes, no_submeshes})
    {
        auto in = FileOf({g});
        G1mFile f = Loaded(in);
        EXPECT_TRUE(f.RecalcLodGroup(0));
        EXPECT_TRUE(f.RecalcLodGroup(3));
        EXPECT_EQ(SaveBytes(f), in);
    }
    G1mFile empty;
    EXPECT_TRUE(empty.RecalcLodGroup(0));
}

TEST(G1mEdits, RecalcLodGroupWorksOnTheChosenChunk)
{
    std::vector<Mesh> unsorted = {NamedMesh("f", {1}), NamedMesh("p", {0})};
    std::vector<Mesh> sorted = {NamedMesh("p", {0}), NamedMesh("f", {1})};
    auto in = FileOf({LodGeometry(unsorted, 2, 0), LodGeometry(unsorted, 2, 0)});
    G1mFile f = Loaded(in);
    ASSERT_EQ(f.g1mg.size(), 2u);
    ASSERT_TRUE(f.RecalcLodGroup(0, 1));
    EXPECT_EQ(SaveBytes(f), FileOf({LodGeometry(unsorted, 2, 0), LodGeometry(sorted, 1, 1)}));
    EXPECT_TRUE(f.RecalcLodGroup(0, 2)); // no third chunk: nothing to do
}
