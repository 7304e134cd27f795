// G1mFile::ImportSubmeshFrom3DM on mutated dump files. An input is
//   byte 0   the model state (below), byte 1 the submesh (one past the last
//            names none), byte 2 flags: 1 imports a vertex-group map; 2, 4
//            and 8 take the exported ".vb", ".ib" and ".vgmap" instead of
//            the input's;
//   then the ".vb", ".ib" and ".vgmap" bytes, each after a little-endian
//   32-bit length (cut short at the input's end).
// The states are builder-made models with shared and own vertex and index
// buffers, two of them after an import that widened an 8-bit index buffer
// (so the dumps on disk are narrower than the buffer). An import either
// succeeds: the model saves and loads, every other submesh draws the same
// triangles through the same bone map, the submesh draws the dump's
// triangles, and the next submesh's dumps on disk still import; or it fails
// with a message and leaves the model's saved bytes and its record of
// widened index buffers as they were.
#include "target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "debug.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/g1m_dumps.h"
#include "g1/G1mFile.h"

using namespace g1mfix;

namespace {

[[noreturn]] void Fail(const std::string &what)
{
    fprintf(stderr, "%s\n", what.c_str());
    abort();
}

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::vector<uint8_t> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return out;
}

void WriteAll(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && (size == 0 || fwrite(data, 1, size, f) == size);
    ok = f && fclose(f) == 0 && ok;
    if (!ok)
        Fail("cannot write " + path);
}

std::string DumpPath(const std::string &dir, size_t s, const char *ext)
{
    return dir + "/" + std::to_string(s) + ext;
}

// What an import may edit: the first geometry chunk's buffers, submeshes
// and bone maps, the matrices, the record of widened index buffers and the
// statistics flag, as bytes to compare.
std::vector<uint8_t> EditedParts(const G1mFile &f)
{
    std::vector<uint8_t> out;
    auto word = [&](uint64_t v) {
        for (int b = 0; b < 8; b++)
            out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    auto bytes = [&](const void *data, size_t size) {
        word(size);
        out.insert(out.end(), static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    };
    const G1MGChunk &c = f.g1mg[0];
    word(c.vertex_buffers.entries.size());
    for (const G1MGVertexBuffer &vb : c.vertex_buffers.entries)
    {
        word(vb.u_00), word(vb.vertex_size), word(vb.u_0c);
        bytes(vb.data.data(), vb.data.size());
    }
    word(c.index_buffers.entries.size());
    for (const G1MGIndexBuffer &ib : c.index_buffers.entries)
    {
        word(ib.bits), word(ib.u_08);
        bytes(ib.data.data(), ib.data.size());
    }
    word(c.submeshes.entries.size());
    for (const G1MGSubmesh &sm : c.submeshes.entries)
    {
        for (uint32_t v : {sm.Flags, sm.VB, sm.Bones_map, sm.Matpalid, sm.U_10, sm.Attribute, sm.Material, sm.IB,
                           sm.U_20, sm.IB_format, sm.VB_Start, sm.NumVertices, sm.IB_Start, sm.NumIndices})
            word(v);
        bytes(sm.vertex_data.data(), sm.vertex_data.size());
        bytes(sm.index_data.data(), sm.index_data.size());
    }
    word(c.bones_maps.entries.size());
    for (const G1MGBonesMap &map : c.bones_maps.entries)
    {
        word(map.entries.size());
        for (const G1MGBoneMapEntry &e : map.entries)
            word(e.matrix), word(e.cloth), word(e.bone);
    }
    word(f.g1mm.size());
    for (const G1MMChunk &m : f.g1mm)
        bytes(m.matrices.data(), m.matrices.size() * sizeof(G1MMMatrix));
    std::vector<std::pair<uint64_t, uint64_t>> widened(f.upgraded_ibs.begin(), f.upgraded_ibs.end());
    std::sort(widened.begin(), widened.end());
    for (const auto &w : widened)
        word(w.first), word(w.second);
    word(f.auto_g1mf);
    return out;
}

// A model before an import, the folder of its submeshes' dumps (in the
// widths the model reads them in) and what the checks compare with.
struct State
{
    G1mFile model;
    std::string dumps;
    std::vector<uint8_t> saved, edited;
    std::vector<std::vector<Triangle>> triangles;
    std::vector<std::vector<std::array<uint32_t, 3>>> maps;
};

// The width the model reads submesh s's ".ib" in.
uint32_t FileBits(const G1mFile &f, size_t s)
{
    const uint32_t ib = f.g1mg[0].submeshes.entries[s].IB;
    auto widened = f.upgraded_ibs.find(ib);
    return widened != f.upgraded_ibs.end() ? static_cast<uint32_t>(widened->second)
                                           : f.g1mg[0].index_buffers.entries[ib].bits;
}

// Submesh s's dumps cut to the vertices it draws, with `added` new vertices
// drawn as a strip, written over its files and imported.
void ImportGrown(G1mFile &f, const std::string &dir, size_t s, uint32_t added)
{
    const uint32_t bits = FileBits(f, s);
    const std::vector<uint8_t> vb = ReadAll(DumpPath(dir, s, ".vb"));
    const std::vector<uint32_t> ib = ReadIndexValues(ReadAll(DumpPath(dir, s, ".ib")), bits);
    std::vector<uint32_t> used(ib);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    std::vector<uint8_t> out_vb;
    for (uint32_t x : used)
        out_vb.insert(out_vb.end(), vb.begin() + x * kDumpVertexSize, vb.begin() + (x + 1) * kDumpVertexSize);
    std::vector<uint32_t> out_ib;
    for (uint32_t x : ib)
        out_ib.push_back(static_cast<uint32_t>(std::lower_bound(used.begin(), used.end(), x) - used.begin()));
    const uint32_t first = static_cast<uint32_t>(used.size());
    for (uint32_t i = 0; i < added; i++)
    {
        auto v = DumpVertex(-7.0f, static_cast<float>(i), 2.0f);
        out_vb.insert(out_vb.end(), v.begin(), v.end());
    }
    auto strip = DumpStrip(first, added);
    out_ib.insert(out_ib.end(), strip.begin(), strip.end());
    const std::vector<uint8_t> ib_bytes = IndexBytes(bits, out_ib);
    WriteAll(DumpPath(dir, s, ".vb"), out_vb.data(), out_vb.size());
    WriteAll(DumpPath(dir, s, ".ib"), ib_bytes.data(), ib_bytes.size());
    if (!f.ImportSubmeshFrom3DM(s, DumpPath(dir, s, ".vb"), DumpPath(dir, s, ".ib"), ""))
        Fail("a state's widening import failed");
}

struct Setup
{
    std::string root;
    std::vector<State> states;
};

void AddState(Setup &setup, const std::vector<uint8_t> &file, int widen_submesh, int hide_submesh)
{
    State st;
    st.dumps = setup.root + "/state" + std::to_string(setup.states.size());
    std::error_code ec;
    std::filesystem::create_directories(st.dumps, ec);
    st.model.parse_nuno = false;
    if (ec || !st.model.Load(file.data(), file.size()))
        Fail("a state's model did not load");
    if (hide_submesh >= 0 && !st.model.HideSubmesh(hide_submesh))
        Fail("a state's submesh could not be hidden");
    if (!st.model.ExportTo3DM(st.dumps, true))
        Fail("a state's model did not export");
    if (widen_submesh >= 0)
    {
        ImportGrown(st.model, st.dumps, widen_submesh, 240);
        if (st.model.upgraded_ibs.empty())
            Fail("a state's import widened no index buffer");
    }

    G1mFile copy = st.model;
    st.saved = copy.SaveBytes();
    if (st.saved.empty())
        Fail("a state's model did not save");
    st.edited = EditedParts(st.model);
    for (size_t s = 0; s < st.model.g1mg[0].submeshes.entries.size(); s++)
    {
        std::string fault;
        st.triangles.emplace_back();
        st.maps.emplace_back();
        if (!SubmeshTriangles(st.model, s, st.triangles.back(), fault) || !SubmeshBoneMap(st.model, s, st.maps.back()))
            Fail("a state's submesh is not sound: " + fault);
    }
    setup.states.push_back(std::move(st));
}

const Setup &GetSetup()
{
    // Kept on the heap so that it outlives the static objects at exit.
    static const Setup *setup = [] {
        auto *s = new Setup;
        std::string pattern = (std::filesystem::temp_directory_path() / "cobalt-fuzz-g1m-dumps-XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
            Fail("cannot make a temporary folder");
        s->root = pattern;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(GetSetup().root, ec);
        });

        // Submeshes 0..2 share vertex buffer 0 and index buffer 0; 3 and 4
        // have their own (see DumpGeometry).
        AddState(*s, DumpModelFile(DumpGeometry(8)), -1, -1);
        AddState(*s, DumpModelFile(DumpGeometry(8)), 1, -1);
        // 3 and 4 share index buffer 1; no matrices chunk for new bones.
        AddState(*s, DumpModelFile(DumpGeometry(16, true), false), -1, -1);
        AddState(*s, DumpModelFile(DumpGeometry(32)), -1, 2);

        // Submesh 3 draws through index buffer 0 too, from vertex buffer 1,
        // and the buffer is widened by submesh 1.
        AddState(*s, DumpModelFile(DumpGeometryAcrossBuffers()), 1, -1);

        // Normals, UVs and half floats; two submeshes on one vertex buffer.
        SkinnedOptions opt;
        opt.two_submeshes = true;
        opt.index_bits = 8;
        opt.half_normals = opt.half_uvs = true;
        opt.with_extras = true;
        AddState(*s, MakeSkinnedModel(opt), -1, -1);
        return s;
    }();
    return *setup;
}

// The next section of the input: a 32-bit length, then that many bytes.
std::vector<uint8_t> Section(const uint8_t *data, size_t size, size_t &pos)
{
    if (size - pos < 4)
    {
        pos = size;
        return {};
    }
    uint32_t len = 0;
    for (int b = 0; b < 4; b++)
        len |= uint32_t(data[pos + b]) << (8 * b);
    pos += 4;
    len = static_cast<uint32_t>(std::min<size_t>(len, size - pos));
    std::vector<uint8_t> out(data + pos, data + pos + len);
    pos += len;
    return out;
}

void CheckSubmesh(const G1mFile &f, size_t s, const std::vector<Triangle> &expected, const char *what)
{
    std::vector<Triangle> got;
    std::string fault;
    if (!SubmeshTriangles(f, s, got, fault))
        Fail(std::string(what) + ": " + fault);
    if (got != expected)
        Fail(std::string(what) + ": submesh " + std::to_string(s) + " draws other triangles");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Setup &setup = GetSetup();
    if (size < 3)
        return 0;
    const State &st = setup.states[data[0] % setup.states.size()];
    const size_t count = st.model.g1mg[0].submeshes.entries.size();
    const size_t s = data[1] % (count + 1);
    const uint8_t flags = data[2];

    size_t pos = 3;
    const std::vector<uint8_t> sections[3] = {Section(data, size, pos), Section(data, size, pos),
                                              Section(data, size, pos)};
    const char *const ext[3] = {".vb", ".ib", ".vgmap"};
    std::string paths[3];
    for (int k = 0; k < 3; k++)
    {
        if (flags & (2 << k))
            paths[k] = DumpPath(st.dumps, s, ext[k]);
        else
        {
            paths[k] = setup.root + "/in" + ext[k];
            WriteAll(paths[k], sections[k].data(), sections[k].size());
        }
    }
    const std::string vgmap = (flags & 1) ? paths[2] : std::string();

    // Under the sanitizers every save costs milliseconds (the stream's 4 MiB
    // growth step). So a failed import is compared with the model's saved
    // bytes on the first 64 failures and one in 16 after, and on the parts
    // an import edits every time; a successful one is saved and loaded
    // again on the first 64 successes and one in 8 after, and its
    // triangles are checked in memory every time.
    static unsigned failures = 0, successes = 0;

    G1mFile model = st.model;
    const uint64_t messages = DebugMessageCount();
    if (!model.ImportSubmeshFrom3DM(s, paths[0], paths[1], vgmap))
    {
        if (DebugMessageCount() == messages)
            Fail("an import failed without a message");
        if (EditedParts(model) != st.edited)
            Fail("a failed import changed the model or its record of widened index buffers");
        if ((failures++ < 64 || failures % 16 == 0) && model.SaveBytes() != st.saved)
            Fail("a failed import changed the model's saved bytes");
        return 0;
    }
    if (s >= count)
        Fail("an import into a submesh the model lacks succeeded");

    // What the dump draws, read in the width the model expected it in.
    const G1MGVertexBuffer &vb = st.model.g1mg[0].vertex_buffers.entries[st.model.g1mg[0].submeshes.entries[s].VB];
    std::vector<Triangle> dumped;
    std::string fault;
    if (!TrianglesOf(ReadAll(paths[0]), vb.vertex_size, ReadIndexValues(ReadAll(paths[1]), FileBits(st.model, s)),
                     dumped, fault))
        Fail("an import took a dump whose " + fault);

    G1mFile loaded;
    const G1mFile *after = &model;
    if (successes++ < 64 || successes % 8 == 0)
    {
        const std::vector<uint8_t> saved = model.SaveBytes();
        if (saved.empty())
            Fail("a model failed to save after an import");
        loaded.parse_nuno = false;
        if (!loaded.Load(saved.data(), saved.size()))
            Fail("a model saved after an import failed to load");
        after = &loaded;
    }
    if (after->g1mg.empty() || after->g1mg[0].submeshes.entries.size() != count)
        Fail("an import changed the number of submeshes");
    for (size_t t = 0; t < count; t++)
    {
        CheckSubmesh(*after, t, t == s ? dumped : st.triangles[t], "after an import");
        std::vector<std::array<uint32_t, 3>> map;
        if (t != s && (!SubmeshBoneMap(*after, t, map) || map != st.maps[t]))
            Fail("an import changed the bone map of submesh " + std::to_string(t));
    }

    // The next submesh's dumps on disk, in the widths the model recorded, still import.
    const size_t t = (s + 1) % count;
    if (t != s)
    {
        if (!model.ImportSubmeshFrom3DM(t, DumpPath(st.dumps, t, ".vb"), DumpPath(st.dumps, t, ".ib"), ""))
            Fail("after an import, the dumps of submesh " + std::to_string(t) + " no longer import");
        CheckSubmesh(model, t, st.triangles[t], "after re-importing a dump");
        CheckSubmesh(model, s, dumped, "after re-importing another submesh's dump");
    }
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    const Setup &setup = GetSetup();
    std::vector<std::vector<uint8_t>> seeds;
    auto seed = [&](size_t state, size_t s, uint8_t flags, const std::vector<std::vector<uint8_t>> &files) {
        std::vector<uint8_t> in = {static_cast<uint8_t>(state), static_cast<uint8_t>(s), flags};
        for (const auto &f : files)
        {
            for (int b = 0; b < 4; b++)
                in.push_back(static_cast<uint8_t>(f.size() >> (8 * b)));
            in.insert(in.end(), f.begin(), f.end());
        }
        seeds.push_back(std::move(in));
    };
    for (size_t i = 0; i < setup.states.size(); i++)
    {
        const State &st = setup.states[i];
        for (size_t s = 0; s < st.model.g1mg[0].submeshes.entries.size(); s++)
        {
            std::vector<uint8_t> vb = ReadAll(DumpPath(st.dumps, s, ".vb")), ib = ReadAll(DumpPath(st.dumps, s, ".ib")),
                                 vgmap = ReadAll(DumpPath(st.dumps, s, ".vgmap"));
            seed(i, s, 1, {vb, ib, vgmap});
            // Only the indices from the input, and no map.
            if (s == 0)
                seed(i, s, 2 | 8, {{}, ib, {}});
        }
    }
    return seeds;
}
