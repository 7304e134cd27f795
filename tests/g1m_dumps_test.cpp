// Submesh buffer dumps, driven as a modder's tool chain drives them: export
// the dumps, edit one submesh outside, import it back, save and load, then
// compare every submesh's triangles.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "fixtures/g1m_builder.h"
#include "fixtures/g1m_dumps.h"
#include "g1/G1mFile.h"
#include "temp_dir.h"

using namespace g1mfix;

namespace {

void LoadModel(G1mFile &f, const std::vector<uint8_t> &bytes)
{
    ASSERT_TRUE(f.Load(bytes.data(), bytes.size()));
    f.g1ms[0].bones_names = {"Root", "Spine", "Head"};
}

std::vector<uint8_t> Bytes(const std::string &path)
{
    std::string s = TempDir::Slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void PutBytes(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
}

void PutText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<Triangle> TrianglesOf(const std::vector<uint8_t> &vertices, const std::vector<uint32_t> &indices)
{
    std::vector<Triangle> out;
    std::string fault;
    if (!g1mfix::TrianglesOf(vertices, kDumpVertexSize, indices, out, fault))
        ADD_FAILURE() << fault;
    return out;
}

// The triangles a submesh draws, checking that its index range lies in its
// index buffer and its indices in its own vertex range.
std::vector<Triangle> SubmeshTriangles(const G1mFile &f, size_t s)
{
    std::vector<Triangle> out;
    std::string fault;
    if (!g1mfix::SubmeshTriangles(f, s, out, fault))
        ADD_FAILURE() << fault;
    return out;
}

struct Exported
{
    std::string vb, ib, fmt, vgmap;
};

Exported DumpFiles(const TempDir &dir, size_t s)
{
    std::string base = dir / std::to_string(s);
    return {base + ".vb", base + ".ib", base + ".fmt", base + ".vgmap"};
}

// An outside edit of a submesh's dumps: its triangles' vertices moved by
// +0.5 in x, then `added` new vertices drawn as a strip. With `whole`, the
// new vertex file is the exported buffer with the moved vertices changed in
// place and the new ones after it; without, it holds only the vertices the
// submesh draws. Returns the triangles the submesh must draw afterwards.
std::vector<Triangle> EditDump(const Exported &files, uint32_t file_bits, uint32_t added, bool whole)
{
    std::vector<uint8_t> vb = Bytes(files.vb);
    std::vector<uint32_t> ib = ReadIndexValues(Bytes(files.ib), file_bits);
    std::vector<uint8_t> out_vb;
    std::vector<uint32_t> out_ib;
    if (whole)
    {
        out_vb = vb;
        out_ib = ib;
    }
    else
    {
        std::vector<uint32_t> used(ib);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (uint32_t x : used)
            out_vb.insert(out_vb.end(), vb.begin() + x * kDumpVertexSize, vb.begin() + (x + 1) * kDumpVertexSize);
        for (uint32_t x : ib)
            out_ib.push_back(static_cast<uint32_t>(std::lower_bound(used.begin(), used.end(), x) - used.begin()));
    }
    std::vector<bool> moved(out_vb.size() / kDumpVertexSize, false);
    for (uint32_t x : out_ib)
        if (!moved[x])
        {
            float px;
            memcpy(&px, &out_vb[x * kDumpVertexSize], 4);
            px += 0.5f;
            memcpy(&out_vb[x * kDumpVertexSize], &px, 4);
            moved[x] = true;
        }
    uint32_t first_new = static_cast<uint32_t>(out_vb.size() / kDumpVertexSize);
    for (uint32_t i = 0; i < added; i++)
    {
        auto v = DumpVertex(-7.0f, static_cast<float>(i), 2.0f);
        out_vb.insert(out_vb.end(), v.begin(), v.end());
    }
    if (added >= 3)
    {
        auto strip = DumpStrip(first_new, added);
        out_ib.insert(out_ib.end(), strip.begin(), strip.end());
    }
    PutBytes(files.vb, out_vb);
    PutBytes(files.ib, IndexBytes(file_bits, out_ib));
    return TrianglesOf(out_vb, out_ib);
}

std::vector<std::vector<Triangle>> AllTriangles(const G1mFile &f)
{
    std::vector<std::vector<Triangle>> out;
    for (size_t s = 0; s < f.g1mg[0].submeshes.entries.size(); s++)
        out.push_back(SubmeshTriangles(f, s));
    return out;
}

std::vector<std::array<uint32_t, 3>> MapOf(const G1mFile &f, size_t s)
{
    std::vector<std::array<uint32_t, 3>> out;
    EXPECT_TRUE(SubmeshBoneMap(f, s, out)) << "submesh " << s << " has no bone map";
    return out;
}

} // namespace

TEST(G1mDumps, EditOneSubmeshThroughTheDumps)
{
    struct Case
    {
        uint32_t shared_bits;
        size_t submesh;
        uint32_t added;
        bool whole;
        uint32_t bits_after; // width of the edited submesh's index buffer afterwards
        bool shared_ib1 = false;
    };
    const std::vector<Case> cases = {
        {8, 1, 240, false, 16}, // 12 + 252 + 12 vertices: the 8-bit buffer widens
        {8, 0, 20, true, 8},
        {16, 1, 30, true, 16},
        {32, 2, 0, false, 32},
        {8, 3, 300, true, 16},  // own buffer, already 16-bit
        {16, 4, 5, false, 32},  // own buffer, 32-bit
        {8, 4, 300, true, 16, true}, // own vertex buffer, index buffer shared with submesh 3
        {8, 3, 2, false, 16, true},
    };
    for (const Case &k : cases)
    {
        SCOPED_TRACE("shared bits " + std::to_string(k.shared_bits) + ", submesh " + std::to_string(k.submesh));
        TempDir dir;
        G1mFile model;
        LoadModel(model, DumpModelFile(DumpGeometry(k.shared_bits, k.shared_ib1)));
        const auto before = AllTriangles(model);
        const auto maps_before = model.g1mg[0].bones_maps.entries.size();
        const uint32_t file_bits = model.g1mg[0].index_buffers.entries[model.g1mg[0].submeshes.entries[k.submesh].IB].bits;
        ASSERT_TRUE(model.ExportTo3DM(dir.path(), true));

        // Outside: move the submesh, add vertices, and name its map's
        // entries anew (Head takes position 0, Root position 1).
        Exported files = DumpFiles(dir, k.submesh);
        const auto expected = EditDump(files, file_bits, k.added, k.whole);
        PutText(files.vgmap, "{\n\t\"Head\": 0,\n\t\"Root\": 3\n}\n");

        ASSERT_TRUE(model.ImportSubmeshFrom3DM(k.submesh, files.vb, files.ib, files.vgmap));
        const uint32_t ib = model.g1mg[0].submeshes.entries[k.submesh].IB;
        EXPECT_EQ(model.g1mg[0].index_buffers.entries[ib].bits, k.bits_after);
        if (k.bits_after != file_bits)
        {
            ASSERT_EQ(model.upgraded_ibs.count(ib), 1u);
            EXPECT_EQ(model.upgraded_ibs[ib], file_bits);
        }

        // The other submeshes' old dumps, still in the widths they were
        // written in, re-import without harm.
        for (size_t s = 0; s < before.size(); s++)
            if (s != k.submesh)
            {
                Exported old = DumpFiles(dir, s);
                ASSERT_TRUE(model.ImportSubmeshFrom3DM(s, old.vb, old.ib, old.vgmap)) << s;
            }

        G1mFile reloaded;
        LoadModel(reloaded, model.SaveBytes());
        const auto after = AllTriangles(reloaded);
        for (size_t s = 0; s < before.size(); s++)
            EXPECT_EQ(after[s], s == k.submesh ? expected : before[s]) << "submesh " << s;

        // Each name takes the matrix and cloth of its bone's first entry in
        // the submesh's present map; a bone without one gets a new matrix.
        G1mFile original;
        LoadModel(original, DumpModelFile(DumpGeometry(k.shared_bits, k.shared_ib1)));
        const uint32_t old_map = original.g1mg[0].submeshes.entries[k.submesh].Bones_map;
        std::vector<std::array<uint32_t, 3>> expected_map;
        uint16_t new_bone = 0xFFFF;
        for (uint16_t bone : {uint16_t(2), uint16_t(0)})
        {
            const G1MGBoneMapEntry *e = original.FindBoneMapEntry(&original.g1mg[0].bones_maps.entries[old_map], bone);
            if (!e)
                new_bone = bone;
            expected_map.push_back(e ? std::array<uint32_t, 3>{e->matrix, e->cloth, bone}
                                     : std::array<uint32_t, 3>{3, 0, bone});
        }
        ASSERT_NE(new_bone, 0xFFFF); // every case names one bone its map lacks
        EXPECT_EQ(MapOf(reloaded, k.submesh), expected_map);
        ASSERT_EQ(reloaded.g1mm[0].matrices.size(), 4u);
        dxmath::Matrix global;
        ASSERT_TRUE(original.GetGlobalTransform(new_bone, global));
        EXPECT_EQ(memcmp(reloaded.g1mm[0].matrices[3].m, global.m, sizeof(global.m)), 0);
        for (size_t s = 0; s < before.size(); s++)
        {
            if (s != k.submesh)
            {
                EXPECT_EQ(MapOf(reloaded, s), MapOf(original, s)) << "map of submesh " << s;
            }
        }
        // A map other submeshes share gets a copy; a map of its own is replaced.
        const bool shared_map = original.CountBonesMapUsage(old_map) > 1;
        EXPECT_EQ(reloaded.g1mg[0].bones_maps.entries.size(), maps_before + (shared_map ? 1 : 0));
    }
}

TEST(G1mDumps, UnchangedDumpsReimportToTheSameBytes)
{
    for (uint32_t bits : {8u, 16u, 32u, 0u})
    {
        SCOPED_TRACE(bits);
        TempDir dir;
        G1mFile model;
        // 0: 8-bit, with submeshes 3 and 4 sharing index buffer 1.
        LoadModel(model, DumpModelFile(bits ? DumpGeometry(bits) : DumpGeometry(8, true)));
        const auto saved = model.SaveBytes();
        ASSERT_TRUE(model.ExportTo3DM(dir.path(), true));
        for (size_t s = 0; s < 5; s++)
        {
            Exported files = DumpFiles(dir, s);
            ASSERT_TRUE(model.ImportSubmeshFrom3DM(s, files.vb, files.ib, files.vgmap)) << s;
            ASSERT_TRUE(model.ImportSubmeshFrom3DM(s, files.vb, files.ib, "")) << s;
        }
        EXPECT_EQ(model.SaveBytes(), saved);
    }
}

TEST(G1mDumps, FailedExportKeepsTheWidthOfTheEarlierDumps)
{
    // Submesh 3 keeps vertex buffer 1 but draws through the 8-bit index
    // buffer 0 of submeshes 0..2 (vertex buffer 0); 240 more vertices in
    // submesh 1 take vertex buffer 0 past 255 and widen the index buffer.
    const Geometry g = DumpGeometryAcrossBuffers();

    TempDir dir, blocked;
    G1mFile model;
    LoadModel(model, DumpModelFile(g));
    const auto before = AllTriangles(model);
    ASSERT_TRUE(model.ExportTo3DM(dir.path(), true));
    const auto expected = EditDump(DumpFiles(dir, 1), 8, 240, false);
    ASSERT_TRUE(model.ImportSubmeshFrom3DM(1, DumpFiles(dir, 1).vb, DumpFiles(dir, 1).ib, ""));
    ASSERT_EQ(model.g1mg[0].index_buffers.entries[0].bits, 16u);
    const auto record = model.upgraded_ibs;
    ASSERT_EQ(record.count(0), 1u);

    // A folder sits where 3.ib goes: the dumps of submeshes 0..2 in the
    // buffer's new width are written, then the export fails.
    std::filesystem::create_directory(blocked / "3.ib");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(model.ExportTo3DM(blocked.path(), true));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::exists(blocked / "2.ib"));
    EXPECT_EQ(model.upgraded_ibs, record);

    // The earlier 8-bit dumps of submesh 3 still import, as themselves.
    Exported old = DumpFiles(dir, 3);
    ASSERT_TRUE(model.ImportSubmeshFrom3DM(3, old.vb, old.ib, old.vgmap));
    G1mFile reloaded;
    LoadModel(reloaded, model.SaveBytes());
    const auto after = AllTriangles(reloaded);
    for (size_t s = 0; s < before.size(); s++)
        EXPECT_EQ(after[s], s == 1 ? expected : before[s]) << "submesh " << s;
}

TEST(G1mDumps, ExportWritesTheBuffersLayoutAndBoneNames)
{
    TempDir dir;
    G1mFile model;
    LoadModel(model, DumpModelFile(DumpGeometry(8)));
    model.upgraded_ibs[0] = 8; // left from an earlier import: no longer true once dumped again
    ASSERT_TRUE(model.ExportTo3DM(dir.path(), true));
    EXPECT_TRUE(model.upgraded_ibs.empty());

    const G1MGChunk &c = model.g1mg[0];
    for (size_t s = 0; s < 5; s++)
    {
        const G1MGSubmesh &sm = c.submeshes.entries[s];
        Exported files = DumpFiles(dir, s);
        EXPECT_EQ(Bytes(files.vb), c.vertex_buffers.entries[sm.VB].data) << s; // the whole buffer, shared or not
        const G1MGIndexBuffer &ib = c.index_buffers.entries[sm.IB];
        const size_t w = ib.bits / 8;
        EXPECT_EQ(Bytes(files.ib), std::vector<uint8_t>(ib.data.begin() + sm.IB_Start * w,
                                                         ib.data.begin() + (sm.IB_Start + sm.NumIndices) * w))
            << s;
    }

    const std::string element1 = "element[1]:\n"
                                 "  SemanticName: BLENDINDICES\n"
                                 "  SemanticIndex: 0\n"
                                 "  Format: R8G8B8A8_UINT\n"
                                 "  InputSlot: 0\n"
                                 "  AlignedByteOffset: 12\n"
                                 "  InputSlotClass: per-vertex\n"
                                 "  InstanceDataStepRate: 0\n";
    EXPECT_EQ(TempDir::Slurp(dir / "0.fmt"), "stride: 16\n"
                                             "topology: trianglelist\n"
                                             "format: DXGI_FORMAT_R8_UINT\n"
                                             "element[0]:\n"
                                             "  SemanticName: POSITION\n"
                                             "  SemanticIndex: 0\n"
                                             "  Format: R32G32B32_FLOAT\n"
                                             "  InputSlot: 0\n"
                                             "  AlignedByteOffset: 0\n"
                                             "  InputSlotClass: per-vertex\n"
                                             "  InstanceDataStepRate: 0\n" +
                                                 element1);
    // Layout 1 stores the byte quad under its second code; the index format follows each buffer's width.
    const std::string fmt3 = TempDir::Slurp(dir / "3.fmt");
    EXPECT_NE(fmt3.find("format: DXGI_FORMAT_R16_UINT\n"), std::string::npos);
    EXPECT_NE(fmt3.find(element1), std::string::npos);
    EXPECT_NE(TempDir::Slurp(dir / "4.fmt").find("format: DXGI_FORMAT_R32_UINT\n"), std::string::npos);

    EXPECT_EQ(TempDir::Slurp(dir / "1.vgmap"), "{\n\t\"Root\": 0,\n\t\"Spine\": 3\n}\n");
    EXPECT_EQ(TempDir::Slurp(dir / "2.vgmap"), "{\n\t\"Head\": 0\n}\n");

    // Without bones no ".vgmap" is written; a bone without a name is written under its default one.
    TempDir plain;
    ASSERT_TRUE(model.ExportTo3DM(plain.path(), false));
    EXPECT_FALSE(std::filesystem::exists(plain / "0.vgmap"));
    EXPECT_TRUE(std::filesystem::exists(plain / "4.fmt"));
    model.g1ms[0].bones_names[1].clear();
    ASSERT_TRUE(model.ExportTo3DM(plain.path(), true));
    EXPECT_EQ(TempDir::Slurp(plain / "1.vgmap"), "{\n\t\"Root\": 0,\n\t\"UnnamedBone#1\": 3\n}\n");
}

TEST(G1mDumps, ExportRefusesWhatItCannotDescribeAndWritesNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(Geometry &)> tweak;
        bool with_bones;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"layout count differs", [](Geometry &g) { g.layouts->pop_back(); }, false,
         "Mismatch in VB/IB/Layout (3 vs 3 vs 2).\n"},
        {"semantic code 14", [](Geometry &g) { (*g.layouts)[2].semantics[1].type = 14; }, false,
         "Unrecognized semantic  14\n"},
        {"format code 4", [](Geometry &g) { (*g.layouts)[2].semantics[0].format = 4; }, false,
         "Unrecognized data type 4\n"},
        {"index range beyond its buffer", [](Geometry &g) { (*g.submeshes)[4].num_indices = 19; }, false,
         "submesh 4 lie outside index buffer 2"},
        {"bone map missing", [](Geometry &g) { (*g.submeshes)[3].bones_map = 7; }, true,
         "submesh 3 uses bone map 7, which the model lacks"},
        {"bone beyond the skeleton", [](Geometry &g) { (*g.bone_maps)[2][0].bone = 3; }, true,
         "bone map 2 names bone 3, which the skeleton lacks"},
        {"vertex buffer missing", [](Geometry &g) { (*g.submeshes)[4].vb = 3; }, false,
         "submesh 4 uses vertex buffer 3, which the model lacks"},
    };
    for (const Case &k : cases)
    {
        Geometry g = DumpGeometry(16);
        k.tweak(g);
        G1mFile model;
        LoadModel(model, DumpModelFile(g));
        TempDir dir;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.ExportTo3DM(dir.path(), k.with_bones)) << k.name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(k.message), std::string::npos) << k.name << ": " << err;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << k.name;
    }

    // Nothing to dump is no failure.
    TempDir dir;
    G1mFile empty;
    EXPECT_TRUE(empty.ExportTo3DM(dir.path(), true));
    Geometry g = DumpGeometry(16);
    g.submeshes.reset();
    G1mFile no_submeshes;
    LoadModel(no_submeshes, DumpModelFile(g));
    EXPECT_TRUE(no_submeshes.ExportTo3DM(dir.path(), true));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

namespace {

// The files of submesh s copied to their own folder, ready to be damaged.
Exported CopyDumps(const TempDir &from, const TempDir &to, size_t s)
{
    Exported src = DumpFiles(from, s), dst = DumpFiles(to, s);
    PutBytes(dst.vb, Bytes(src.vb));
    PutBytes(dst.ib, Bytes(src.ib));
    PutBytes(dst.vgmap, Bytes(src.vgmap));
    return dst;
}

} // namespace

TEST(G1mDumps, DamagedDumpsAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char *name;
        size_t submesh;
        std::function<void(Exported &)> damage;
        std::vector<std::string> messages; // "@" stands for the damaged file's path
        char file;                          // which path "@" is: 'v', 'i' or 'g'
    };
    auto vgmap = [](const std::string &text) {
        return [text](Exported &f) {
            EditDump(f, 8, 3, false); // a real edit first: the failure comes after the geometry step
            PutText(f.vgmap, text);
        };
    };
    const std::vector<Case> cases = {
        {"vertices cut short", 1, [](Exported &f) { PutBytes(f.vb, std::vector<uint8_t>(17, 1)); },
         {"@: 17 bytes are not a whole number of 16-byte vertices.\n"}, 'v'},
        {"half an index", 3, [](Exported &f) { PutBytes(f.ib, {1, 0, 2}); },
         {"@: 3 bytes are not a whole number of 16-bit indices.\n"}, 'i'},
        {"part of a triangle", 1, [](Exported &f) { PutBytes(f.ib, {0, 1, 2, 0}); },
         {"@: 4 indices are not whole triangles"}, 'i'},
        {"index past the vertices", 1, [](Exported &f) { PutBytes(f.ib, {0, 1, 36}); },
         {"@: index 2 is 36, which does not reach a vertex of", "(36 vertices)"}, 'i'},
        {"index past the edited vertices", 4, [](Exported &f) {
             PutBytes(f.vb, DumpColumn(0, 3));
             PutBytes(f.ib, IndexBytes(32, {0, 1, 3}));
         },
         {"@: index 2 is 3, which does not reach a vertex of"}, 'i'},
        {"vertex file missing", 1, [](Exported &f) { std::filesystem::remove(f.vb); }, {"\"@\""}, 'v'},
        {"index file missing", 1, [](Exported &f) { std::filesystem::remove(f.ib); }, {"\"@\""}, 'i'},
        {"unknown bone", 1, vgmap("{\n\t\"Nobody\": 0\n}\n"),
         {"VGMAP: Cannot find bone \"Nobody\" in the skeleton.\n", "cannot use @ for submesh 1"}, 'g'},
        {"group not a multiple of 3", 1, vgmap("{\n\t\"Root\": 0,\n\t\"Spine\": 4\n}\n"),
         {"I was expecting VG to be a multiple of 3, but got value 4\n"}, 'g'},
        // Head needs a new matrix: the failure after it must not leave the matrix behind.
        {"group left out", 1, vgmap("{\n\t\"Head\": 0,\n\t\"Spine\": 6\n}\n"),
         {"VGMAP: I was expecting VG 3 to be referenced, but it wasn't.\n"}, 'g'},
        {"group used twice", 1, vgmap("{\n\t\"Head\": 0,\n\t\"Spine\": 0\n}\n"),
         {"Failed to import VGMAP: VG group 0 had already been used before.\n"}, 'g'},
        {"group not a number", 1, vgmap("{\n\t\"Root\": x\n}\n"),
         {"Failed to understand this line from vgmap: \"Root\": x\n"}, 'g'},
        {"three pieces", 1, vgmap("{\n\tRoot: 0: 3\n}\n"), {"Failed to understand this line from vgmap: Root: 0: 3\n"},
         'g'},
        {"empty name", 1, vgmap("{\n\t\"\": 0\n}\n"), {"Failed to understand this line from vgmap: \"\": 0\n"}, 'g'},
        {"group beyond any bone map", 1, vgmap("{\n\t\"Root\": 196608\n}\n"),
         {"VGMAP @: vertex group 196608 is beyond what a bone map can hold"}, 'g'},
        {"group far beyond any bone map", 1, vgmap("{\n\t\"Root\": 0xFFFFFFF0\n}\n"),
         {"VGMAP @: vertex group 4294967280 is beyond"}, 'g'},
        {"a single line", 1, vgmap("\"Root\": 0\n"), {"VGMAP @: the file holds no map"}, 'g'},
        {"empty file", 1, vgmap(""), {"VGMAP @: the file holds no map"}, 'g'},
    };
    for (const Case &k : cases)
    {
        TempDir dir, work;
        G1mFile model;
        LoadModel(model, DumpModelFile(DumpGeometry(8)));
        const auto saved = model.SaveBytes();
        ASSERT_TRUE(model.ExportTo3DM(dir.path(), true));
        Exported files = CopyDumps(dir, work, k.submesh);
        k.damage(files);
        const std::string &path = k.file == 'v' ? files.vb : k.file == 'i' ? files.ib : files.vgmap;

        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.ImportSubmeshFrom3DM(k.submesh, files.vb, files.ib, files.vgmap)) << k.name;
        const std::string err = testing::internal::GetCapturedStderr();
        for (std::string m : k.messages)
        {
            auto at = m.find('@');
            if (at != std::string::npos)
                m.replace(at, 1, path);
            EXPECT_NE(err.find(m), std::string::npos) << k.name << ": expected \"" << m << "\" in:\n" << err;
        }
        EXPECT_EQ(model.SaveBytes(), saved) << k.name;
        EXPECT_TRUE(model.upgraded_ibs.empty()) << k.name;
    }
}

TEST(G1mDumps, ImportRefusesSubmeshesItCannotEditSafely)
{
    struct Case
    {
        const char *name;
        size_t submesh;
        std::function<void(Geometry &)> tweak;
        bool with_matrices;
        std::string vgmap; // empty: no vertex-group map
        std::string message;
    };
    const std::string renamed = "{\n\t\"Head\": 0\n}\n";
    const std::vector<Case> cases = {
        {"no such submesh", 5, nullptr, true, "", "ImportSubmeshFrom3DM: the model has no submesh 5.\n"},
        {"vertex buffer missing", 4, [](Geometry &g) { (*g.submeshes)[4].vb = 3; }, true, "",
         "submesh 4 uses vertex buffer 3, which the model lacks"},
        {"layout missing", 4, [](Geometry &g) { g.layouts->pop_back(); }, true, "",
         "submesh 4 uses layout 2, which the model lacks"},
        {"index buffer missing", 4, [](Geometry &g) { (*g.submeshes)[4].ib = 3; }, true, "",
         "submesh 4 uses index buffer 3, which the model lacks"},
        {"buffers unpaired", 4, [](Geometry &g) { g.index_buffers->push_back(IndexBuffer{16, 0, {}}); }, true, "",
         "Mismatch number of VB/IB (3 vs 4).\n"},
        {"bone map missing", 1, [](Geometry &g) { (*g.submeshes)[1].bones_map = 9; }, true, renamed,
         "submesh 1 uses bone map 9, which the model lacks"},
        {"no matrices chunk for a new bone", 1, nullptr, false, renamed,
         "bone \"Head\" needs a new matrix, but the model has no matrices chunk"},
        {"a neighbour draws outside its range", 1,
         [](Geometry &g) {
             // Submesh 0 (vertices 24..35) also draws vertex 5 of submesh 1's range.
             auto values = ReadIndexValues((*g.index_buffers)[0].data, 16);
             values[0] = 5;
             (*g.index_buffers)[0].data = IndexBytes(16, values);
         },
         true, "", "submesh 0 shares vertex buffer 0 and draws vertex 5 outside its range 24..36"},
    };
    for (const Case &k : cases)
    {
        Geometry g = DumpGeometry(16);
        TempDir dir;
        {
            // Dumps of the sound model, edited, stand for what a user brings.
            G1mFile sound;
            LoadModel(sound, DumpModelFile(g));
            ASSERT_TRUE(sound.ExportTo3DM(dir.path(), true));
            EditDump(DumpFiles(dir, k.submesh < 5 ? k.submesh : 0), 16, 4, true);
        }
        if (k.tweak)
            k.tweak(g);
        G1mFile model;
        LoadModel(model, DumpModelFile(g, k.with_matrices));
        const auto saved = model.SaveBytes();
        Exported files = DumpFiles(dir, k.submesh < 5 ? k.submesh : 0);
        std::string vgmap_path;
        if (!k.vgmap.empty())
            PutText(vgmap_path = files.vgmap, k.vgmap);

        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.ImportSubmeshFrom3DM(k.submesh, files.vb, files.ib, vgmap_path)) << k.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(k.message), std::string::npos) << k.name << ":\n" << err;
        EXPECT_EQ(model.SaveBytes(), saved) << k.name;
    }
}

TEST(G1mDumps, VgmapReaderIsTolerant)
{
    // Entries as (position's bone) with matrix and cloth taken from bone map 2: {1, 0, 1}, {2, 5, 2}.
    struct Case
    {
        const char *name;
        std::string text;
        std::vector<uint32_t> bones; // by position
    };
    const std::vector<Case> cases = {
        {"as exported", "{\n\t\"Spine\": 0,\n\t\"Head\": 3\n}\n", {1, 2}},
        {"no quotes, no braces, no comma", "Spine: 0\nHead: 3\n", {1, 2}},
        {"positions out of order, hexadecimal", "{\n  \"Head\": 0x0,\n  Spine : 0x3\n}", {2, 1}},
        {"CR line ends, blank lines, any case", "{\r\n\r\n  \"SPINE\": 0,\r\n\r\n  \"head\": 3\r\n}\r\n", {1, 2}},
        {"default names", "{\n\"UnnamedBone#2\": 0\n}\n", {2}},
        {"braces only", "{\n}\n", {}},
    };
    for (const Case &k : cases)
    {
        TempDir dir;
        G1mFile model;
        LoadModel(model, DumpModelFile(DumpGeometry(16)));
        PutText(dir / "m.vgmap", k.text);
        G1MGBonesMap result;
        result.entries.resize(7); // emptied first
        ASSERT_TRUE(model.CreateBonesMapFromVgmapFile(dir / "m.vgmap", result, &model.g1mg[0].bones_maps.entries[2]))
            << k.name;
        ASSERT_EQ(result.entries.size(), k.bones.size()) << k.name;
        for (size_t j = 0; j < k.bones.size(); j++)
        {
            EXPECT_EQ(result.entries[j].bone, k.bones[j]) << k.name;
            EXPECT_EQ(result.entries[j].matrix, k.bones[j]) << k.name;
            EXPECT_EQ(result.entries[j].cloth, k.bones[j] == 2 ? 5u : 0u) << k.name;
        }
        EXPECT_EQ(model.g1mm[0].matrices.size(), 3u) << k.name;
    }
}

TEST(G1mDumps, VgmapBoneWithoutAnEntryGetsANewMatrix)
{
    TempDir dir;
    Geometry g = DumpGeometry(16);
    // No map holds the root (bone 0) any more.
    (*g.bone_maps)[0] = {{1, 0, 1}};
    G1mFile model;
    LoadModel(model, DumpModelFile(g));
    PutText(dir / "m.vgmap", "{\n\"Spine\": 0,\n\"Head\": 3,\n\"Root\": 6,\n\"Root\": 9\n}\n");
    G1MGBonesMap result;
    // Without a current map, entries come from the first map holding the bone.
    ASSERT_TRUE(model.CreateBonesMapFromVgmapFile(dir / "m.vgmap", result, nullptr));
    ASSERT_EQ(result.entries.size(), 4u);
    EXPECT_EQ(result.entries[0].matrix, 1u);
    EXPECT_EQ(result.entries[1].matrix, 2u); // map 1's entry comes before map 2's
    EXPECT_EQ(result.entries[1].cloth, 0u);
    EXPECT_EQ(result.entries[2].matrix, 3u);
    EXPECT_EQ(result.entries[3].matrix, 4u);
    EXPECT_EQ(result.entries[2].bone, 0u);
    ASSERT_EQ(model.g1mm[0].matrices.size(), 5u);
    dxmath::Matrix root;
    ASSERT_TRUE(model.GetGlobalTransform(0, root));
    EXPECT_EQ(memcmp(model.g1mm[0].matrices[3].m, root.m, sizeof(root.m)), 0);

    // With a skeleton but no names set, the default names are used.
    G1mFile unnamed;
    const auto bytes = DumpModelFile(g);
    ASSERT_TRUE(unnamed.Load(bytes.data(), bytes.size()));
    unnamed.g1ms[0].bones_names.clear();
    PutText(dir / "d.vgmap", "{\n\"UnnamedBone#1\": 0\n}\n");
    ASSERT_TRUE(unnamed.CreateBonesMapFromVgmapFile(dir / "d.vgmap", result, nullptr));
    EXPECT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(unnamed.g1ms[0].bones_names.size(), 3u);

    // No skeleton: no names to look up.
    G1mFile bare;
    EXPECT_FALSE(bare.CreateBonesMapFromVgmapFile(dir / "d.vgmap", result, nullptr));
}

TEST(G1mDumps, ImportBesideAHiddenSubmesh)
{
    // A submesh hidden the way the hiding tool does it (empty ranges, starts
    // kept, here even past the buffer) neither blocks an import beside it nor
    // comes back.
    TempDir dir;
    G1mFile model;
    LoadModel(model, DumpModelFile(DumpGeometry(8)));
    ASSERT_TRUE(model.HideSubmesh(0));
    model.g1mg[0].submeshes.entries[0].VB_Start = 1000;
    const auto before = AllTriangles(model);
    ASSERT_TRUE(model.ExportTo3DM(dir.path(), false));
    const auto expected = EditDump(DumpFiles(dir, 1), 8, 10, true);
    ASSERT_TRUE(model.ImportSubmeshFrom3DM(1, DumpFiles(dir, 1).vb, DumpFiles(dir, 1).ib, ""));

    G1mFile reloaded;
    LoadModel(reloaded, model.SaveBytes());
    const auto after = AllTriangles(reloaded);
    EXPECT_TRUE(after[0].empty());
    EXPECT_EQ(after[1], expected);
    for (size_t s = 2; s < after.size(); s++)
        EXPECT_EQ(after[s], before[s]) << s;
}
