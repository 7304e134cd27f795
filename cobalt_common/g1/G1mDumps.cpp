// Submesh buffer dumps: raw vertex and index files with a layout description
// and a bone-name map, for editing single submeshes in outside mesh tools,
// and the import that puts an edited submesh back into the model.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "Utils.h"
#include "debug.h"
#include "g1/G1MGEdits.h"
#include "g1/G1mFile.h"

using G1MGEdits::IndexBytes;

namespace {

// Bone-map positions a vertex-group map may name: blend indices address
// entries three apart, and no index format reaches further than 16 bits.
constexpr uint32_t MAX_BONE_MAP_ENTRIES = 0x10000;

unsigned long long ULL(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// Semantic names of the layout description; null for a code without one.
const char *DumpSemanticName(unsigned type)
{
    static const char *const names[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",   "PSIZE",
                                        "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                        "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : nullptr;
}

// Format names of the layout description: both byte-quad codes are R8G8B8A8_UINT there.
const char *DumpFormatName(unsigned format)
{
    if (format == FORMAT_R8G8B8A8_UINT_)
        return "R8G8B8A8_UINT";
    return G1MGFormatName(format);
}

const char *IndexFormatName(uint32_t bits)
{
    switch (bits)
    {
    case 8:
        return "R8_UINT";
    case 32:
        return "R32_UINT";
    default:
        return "R16_UINT";
    }
}

std::string DumpPath(const std::string &folder, uint64_t submesh, const char *ext)
{
    return Utils::MakePathString(folder, Utils::ToString(submesh) + ext);
}

// A dump becomes a buffer of the model: it can hold no more than one, and
// only whole items (`unit` bytes each, `item` in the message), which its
// size tells before it is read.
bool ReadDumpFile(const std::string &path, const char *what, uint64_t unit, const std::string &item,
                  std::vector<uint8_t> &out)
{
    Utils::ReadLimit limit;
    limit.max_size = G1MG_MAX_BUFFER_BYTES;
    limit.what = what;
    limit.check_head = [&](const uint8_t *, size_t, uint64_t size, uint64_t *) {
        if (size % unit == 0)
            return true;
        DebugPrintf("%s: %llu bytes are not a whole number of %s.\n", path.c_str(), ULL(size), item.c_str());
        return false;
    };
    return Utils::ReadWholeFile(path, out, limit, true);
}

// Name that the vertex-group map gives a bone: a bone that no id names has
// no name of its own and gets the default one, which reads back.
std::string VgmapName(const G1MSChunk &skeleton, uint32_t bone)
{
    if (bone < skeleton.bones_names.size() && !skeleton.bones_names[bone].empty())
        return skeleton.bones_names[bone];
    return "UnnamedBone#" + Utils::ToString(static_cast<unsigned int>(bone));
}

// The ".fmt" text of a layout, or false with the message for a code without a name.
bool LayoutText(const G1MGVertexBuffer &vb, const G1MGLayout &layout, uint32_t index_bits, std::string &text)
{
    using Utils::ToString;
    text = "stride: " + ToString(vb.vertex_size) + "\n";
    text += "topology: trianglelist\n";
    text += std::string("format: DXGI_FORMAT_") + IndexFormatName(index_bits) + "\n";
    for (size_t k = 0; k < layout.semantics.size(); k++)
    {
        const G1MGSemantic &sem = layout.semantics[k];
        const char *semantic = DumpSemanticName(sem.type);
        if (!semantic)
        {
            DebugPrintf("Unrecognized semantic  %d\n", sem.type);
            return false;
        }
        const char *format = DumpFormatName(sem.format);
        if (!format)
        {
            DebugPrintf("Unrecognized data type %d\n", sem.format);
            return false;
        }
        text += "element[" + ToString(uint64_t(k)) + "]:\n";
        text += std::string("  SemanticName: ") + semantic + "\n";
        text += "  SemanticIndex: " + ToString(static_cast<unsigned int>(sem.index)) + "\n";
        text += std::string("  Format: ") + format + "\n";
        text += "  InputSlot: 0\n";
        text += "  AlignedByteOffset: " + ToString(static_cast<unsigned int>(sem.offset)) + "\n";
        text += "  InputSlotClass: per-vertex\n";
        text += "  InstanceDataStepRate: 0\n";
    }
    return true;
}

std::string VgmapText(const G1MSChunk &skeleton, const G1MGBonesMap &map)
{
    std::string text = "{\n";
    for (size_t j = 0; j < map.entries.size(); j++)
    {
        text += "\t\"" + VgmapName(skeleton, map.entries[j].bone) + "\": " + Utils::ToString(uint64_t(j * 3));
        text += j + 1 < map.entries.size() ? ",\n" : "\n";
    }
    text += "}\n";
    return text;
}

// What the export and the import need of a submesh, checked once: its
// vertex buffer, layout and index buffer exist, the buffer has a vertex size
// and the index buffer a width we know.
bool CheckSubmeshBuffers(const G1MGChunk &c, uint64_t s, const char *who)
{
    const G1MGSubmesh &sm = c.submeshes.entries[s];
    const char *lacking = nullptr;
    uint32_t number = 0;
    if (sm.VB >= c.vertex_buffers.entries.size())
        lacking = "vertex buffer", number = sm.VB;
    else if (sm.VB >= c.layouts.entries.size())
        lacking = "layout", number = sm.VB;
    else if (sm.IB >= c.index_buffers.entries.size())
        lacking = "index buffer", number = sm.IB;
    if (lacking)
    {
        DebugPrintf("%s: submesh %llu uses %s %u, which the model lacks.\n", who, ULL(s), lacking, number);
        return false;
    }
    if (c.vertex_buffers.entries[sm.VB].vertex_size == 0)
    {
        DebugPrintf("%s: vertex buffer %u of submesh %llu has a vertex size of 0.\n", who, sm.VB, ULL(s));
        return false;
    }
    if (!IndexBytes(c.index_buffers.entries[sm.IB].bits))
    {
        DebugPrintf("%s: index buffer %u of submesh %llu has indices of %u bits.\n", who, sm.IB, ULL(s),
                    c.index_buffers.entries[sm.IB].bits);
        return false;
    }
    return true;
}

// A submesh's index range as values, when it lies inside its buffer (whose width is known).
bool RangeIndices(const G1MGChunk &c, const G1MGSubmesh &sm, std::vector<uint32_t> &out)
{
    if (sm.IB >= c.index_buffers.entries.size())
        return false;
    const G1MGIndexBuffer &ib = c.index_buffers.entries[sm.IB];
    unsigned bytes = IndexBytes(ib.bits);
    if (!bytes || uint64_t(sm.IB_Start) + sm.NumIndices > ib.data.size() / bytes)
        return false;
    out = G1MGEdits::ReadIndices(ib.data.data() + uint64_t(sm.IB_Start) * bytes, sm.NumIndices, bytes);
    return true;
}

// The edited geometry of one submesh: vertices and indices into them.
struct Dump
{
    std::vector<uint8_t> vertices;
    uint64_t num_vertices = 0;
    std::vector<uint32_t> indices;
};

bool ReadDump(const G1MGChunk &c, const G1MGSubmesh &sm, uint32_t file_bits, const std::string &vb_path,
              const std::string &ib_path, Dump &dump)
{
    const uint32_t vsize = c.vertex_buffers.entries[sm.VB].vertex_size;
    if (!ReadDumpFile(vb_path, "a vertex buffer", vsize, std::to_string(vsize) + "-byte vertices", dump.vertices))
        return false;
    dump.num_vertices = dump.vertices.size() / vsize;

    std::vector<uint8_t> raw;
    const unsigned bytes = IndexBytes(file_bits);
    if (!ReadDumpFile(ib_path, "an index buffer", bytes, std::to_string(file_bits) + "-bit indices", raw))
        return false;
    if (raw.size() / bytes > 0xFFFFFFFFull)
    {
        DebugPrintf("%s: too many indices for one submesh.\n", ib_path.c_str());
        return false;
    }
    // The submesh is drawn as a triangle list (as the ".fmt" beside the dump
    // says): three indices a triangle, none left over.
    if ((raw.size() / bytes) % 3 != 0)
    {
        DebugPrintf("%s: %llu indices are not whole triangles (a triangle list takes 3 indices a triangle).\n",
                    ib_path.c_str(), ULL(raw.size() / bytes));
        return false;
    }
    dump.indices = G1MGEdits::ReadIndices(raw.data(), raw.size() / bytes, bytes);
    for (size_t k = 0; k < dump.indices.size(); k++)
        if (dump.indices[k] >= dump.num_vertices)
        {
            DebugPrintf("%s: index %llu is %u, which does not reach a vertex of %s (%llu vertices).\n",
                        ib_path.c_str(), ULL(k), dump.indices[k], vb_path.c_str(), ULL(dump.num_vertices));
            return false;
        }
    return true;
}

// Puts the dump's geometry into submesh s of the chunk, keeping every other
// submesh's triangles. The vertex buffer is rebuilt from per-submesh copies:
// the others keep their own vertex ranges (moved as a whole, their indices
// re-based), and s gets the dump's vertices (only those its indices use when
// the buffer is shared, so that a dump of the whole buffer does not copy the
// other submeshes into it). On failure the chunk may be half done: callers
// work on a copy.
bool ImportGeometry(G1MGChunk &c, std::unordered_map<uint64_t, uint64_t> &upgraded, uint64_t s, const Dump &dump,
                    const std::string &vb_path)
{
    const char *who = "ImportSubmeshFrom3DM";
    auto &subs = c.submeshes.entries;
    const uint32_t v = subs[s].VB;
    G1MGVertexBuffer &vb = c.vertex_buffers.entries[v];
    const uint64_t vsize = vb.vertex_size;
    const uint64_t old_count = vb.data.size() / vsize;

    if (dump.vertices == vb.data)
    {
        std::vector<uint32_t> present;
        if (RangeIndices(c, subs[s], present) && present == dump.indices)
            return true; // an unchanged dump changes nothing
    }

    std::vector<size_t> sharing; // submeshes on this vertex buffer
    for (size_t t = 0; t < subs.size(); t++)
        if (subs[t].VB == v)
            sharing.push_back(t);

    // The other submeshes move as whole ranges, so every index of theirs must
    // lie in their own range of the buffer.
    for (size_t t : sharing)
    {
        if (t == s)
            continue;
        const G1MGSubmesh &o = subs[t];
        if (o.NumVertices && uint64_t(o.VB_Start) + o.NumVertices > old_count)
        {
            DebugPrintf("%s: submesh %llu of vertex buffer %u has vertices %llu..%llu beyond its %llu vertices.\n", who,
                        ULL(t), v, ULL(o.VB_Start), ULL(uint64_t(o.VB_Start) + o.NumVertices), ULL(old_count));
            return false;
        }
        std::vector<uint32_t> indices;
        if (!RangeIndices(c, o, indices))
        {
            DebugPrintf("%s: submesh %llu of vertex buffer %u has an index range outside index buffer %u.\n", who,
                        ULL(t), v, o.IB);
            return false;
        }
        for (uint32_t x : indices)
            if (x < o.VB_Start || x - o.VB_Start >= o.NumVertices)
            {
                DebugPrintf("%s: submesh %llu shares vertex buffer %u and draws vertex %u outside its range "
                            "%u..%llu; its geometry could not be kept.\n",
                            who, ULL(t), v, x, o.VB_Start, ULL(uint64_t(o.VB_Start) + o.NumVertices));
                return false;
            }
    }

    // The submesh's new vertices and its indices into them.
    std::vector<uint8_t> block;
    std::vector<uint32_t> relative;
    if (sharing.size() == 1)
    {
        block = dump.vertices;
        relative = dump.indices;
    }
    else
    {
        std::vector<uint32_t> used(dump.indices);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        block.reserve(used.size() * vsize);
        for (uint32_t x : used)
            block.insert(block.end(), dump.vertices.begin() + x * vsize, dump.vertices.begin() + (x + 1) * vsize);
        relative.reserve(dump.indices.size());
        for (uint32_t x : dump.indices)
            relative.push_back(static_cast<uint32_t>(std::lower_bound(used.begin(), used.end(), x) - used.begin()));
    }

    uint64_t new_count = block.size() / vsize;
    for (size_t t : sharing)
        if (t != s)
            new_count += subs[t].NumVertices;
    if (new_count > 0xFFFFFFFFull)
    {
        DebugPrintf("%s: %s would make vertex buffer %u too large.\n", who, vb_path.c_str(), v);
        return false;
    }

    // Index buffers holding indices of this vertex buffer; every submesh on
    // them is broken up and joined again, so their ranges must be sound.
    std::set<uint32_t> ibs;
    for (size_t t : sharing)
        ibs.insert(subs[t].IB);
    for (uint32_t i : ibs)
    {
        uint64_t total = 0;
        for (size_t t = 0; t < subs.size(); t++)
        {
            if (subs[t].IB != i)
                continue;
            std::vector<uint32_t> unused;
            if (t != s && !RangeIndices(c, subs[t], unused))
            {
                DebugPrintf("%s: submesh %llu has an index range outside index buffer %u.\n", who, ULL(t), i);
                return false;
            }
            total += t == s ? relative.size() : subs[t].NumIndices;
        }
        if (total > 0xFFFFFFFFull)
        {
            DebugPrintf("%s: index buffer %u would hold too many indices.\n", who, i);
            return false;
        }
    }

    std::vector<uint32_t> old_start(subs.size());
    for (size_t t : sharing)
        old_start[t] = subs[t].VB_Start;
    G1MGEdits::BreakVB(c, v);
    subs[s].vertex_data = std::move(block);
    subs[s].NumVertices = static_cast<uint32_t>(subs[s].vertex_data.size() / vsize);
    G1MGEdits::MergeVB(c, v);

    for (uint32_t i : ibs)
    {
        G1MGIndexBuffer &ib = c.index_buffers.entries[i];
        uint32_t bits = G1MGEdits::UpgradedBits(ib.bits, new_count);
        if (bits != ib.bits)
        {
            // The dumps on disk keep the width the buffer had when they were written.
            upgraded.emplace(i, ib.bits);
            unsigned from = IndexBytes(ib.bits);
            ib.data = G1MGEdits::WriteIndices(G1MGEdits::ReadIndices(ib.data.data(), ib.data.size() / from, from),
                                              IndexBytes(bits));
            ib.bits = bits;
        }
        G1MGEdits::BreakIB(c, i);
    }
    for (size_t t : sharing)
    {
        G1MGSubmesh &o = subs[t];
        const unsigned bytes = IndexBytes(c.index_buffers.entries[o.IB].bits);
        std::vector<uint32_t> values;
        if (t == s)
        {
            values = relative;
            o.NumIndices = static_cast<uint32_t>(values.size());
        }
        else
        {
            values = G1MGEdits::ReadIndices(o.index_data.data(), o.index_data.size() / bytes, bytes);
            for (uint32_t &x : values)
                x -= old_start[t];
        }
        for (uint32_t &x : values)
            x += o.VB_Start;
        o.index_data = G1MGEdits::WriteIndices(values, bytes);
    }
    for (uint32_t i : ibs)
        G1MGEdits::MergeIB(c, i);
    return true;
}

// Reads a vertex-group map into result (emptied first). chunk: where the
// entries of the current map, or of any map, are looked up; new_matrices:
// where the bones that no map holds get their matrix, numbered from
// first_matrix (null when the model has no matrices chunk).
bool ReadVgmap(G1mFile &model, const std::string &path, G1MGBonesMap &result, G1MGChunk *chunk,
               G1MGBonesMap *current, std::vector<G1MMMatrix> *new_matrices, uint64_t first_matrix)
{
    result.entries.clear();
    if (model.g1ms.empty())
    {
        DebugPrintf("VGMAP %s: the model has no skeleton.\n", path.c_str());
        return false;
    }
    if (model.g1ms[0].bones_names.empty())
        model.SetDefaultBoneNames();

    std::string text;
    if (!Utils::ReadTextFile(path, text, true))
        return false;
    std::vector<std::string> lines;
    Utils::GetMultipleStrings(text, lines, '\n', true);
    if (lines.size() < 2)
    {
        DebugPrintf("VGMAP %s: the file holds no map (braces and entries).\n", path.c_str());
        return false;
    }

    std::map<uint32_t, G1MGBoneMapEntry> entries; // by position
    for (std::string line : lines)
    {
        Utils::TrimString(line);
        if (line.find(':') == std::string::npos)
            continue;
        std::vector<std::string> pieces;
        Utils::GetMultipleStrings(line, pieces, ':', true);
        if (pieces.size() == 2)
        {
            for (std::string &p : pieces)
                Utils::TrimString(p);
            std::string &name = pieces[0];
            if (!name.empty() && name.front() == '"')
                name.erase(0, 1);
            if (!name.empty() && name.back() == '"')
                name.pop_back();
            if (!pieces[1].empty() && pieces[1].back() == ',')
                pieces[1].pop_back();
        }
        if (pieces.size() != 2 || pieces[0].empty() || pieces[1].empty())
        {
            DebugPrintf("Failed to understand this line from vgmap: %s\n", line.c_str());
            return false;
        }

        uint16_t bone = model.FindBoneIndexByName(pieces[0]);
        if (bone == 0xFFFF)
        {
            DebugPrintf("VGMAP: Cannot find bone \"%s\" in the skeleton.\n", pieces[0].c_str());
            return false;
        }
        uint32_t vg = Utils::GetUnsigned(pieces[1], 0xFFFFFFFF);
        if (vg == 0xFFFFFFFF)
        {
            DebugPrintf("Failed to understand this line from vgmap: %s\n", line.c_str());
            return false;
        }
        if (vg % 3)
        {
            DebugPrintf("I was expecting VG to be a multiple of 3, but got value %d\n", static_cast<int>(vg));
            return false;
        }
        uint32_t k = vg / 3;
        if (k >= MAX_BONE_MAP_ENTRIES)
        {
            DebugPrintf("VGMAP %s: vertex group %u is beyond what a bone map can hold (%u entries).\n", path.c_str(),
                        vg, MAX_BONE_MAP_ENTRIES);
            return false;
        }
        if (entries.count(k))
        {
            DebugPrintf("Failed to import VGMAP: VG group %d had already been used before.\n", static_cast<int>(vg));
            return false;
        }

        G1MGBoneMapEntry entry;
        entry.bone = bone;
        if (const G1MGBoneMapEntry *known = G1MGEdits::FindBoneMapEntry(chunk, current, bone))
        {
            entry.matrix = known->matrix;
            entry.cloth = known->cloth;
        }
        else
        {
            if (!new_matrices)
            {
                DebugPrintf("VGMAP %s: bone \"%s\" needs a new matrix, but the model has no matrices chunk.\n",
                            path.c_str(), pieces[0].c_str());
                return false;
            }
            uint64_t number = first_matrix + new_matrices->size();
            dxmath::Matrix m;
            if (number > 0xFFFF || !model.GetGlobalTransform(bone, m))
            {
                DebugPrintf("VGMAP %s: cannot make a matrix for bone \"%s\".\n", path.c_str(), pieces[0].c_str());
                return false;
            }
            G1MMMatrix g;
            memcpy(g.m, m.m, sizeof(g.m));
            new_matrices->push_back(g);
            entry.matrix = static_cast<uint32_t>(number);
            entry.cloth = 0;
        }
        entries.emplace(k, entry);
    }

    uint32_t expected = 0;
    for (const auto &kv : entries)
    {
        if (kv.first != expected)
            break;
        expected++;
    }
    if (expected != entries.size())
    {
        DebugPrintf("VGMAP: I was expecting VG %lld to be referenced, but it wasn't.\n",
                    static_cast<long long>(expected) * 3);
        return false;
    }
    for (const auto &kv : entries)
        result.entries.push_back(kv.second);
    return true;
}

bool SameMap(const G1MGBonesMap &a, const G1MGBonesMap &b)
{
    return a.entries.size() == b.entries.size() &&
           std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(),
                      [](const G1MGBoneMapEntry &x, const G1MGBoneMapEntry &y) {
                          return x.matrix == y.matrix && x.cloth == y.cloth && x.bone == y.bone;
                      });
}

} // namespace

bool G1mFile::ExportTo3DM(const std::string &folder, bool with_bones)
{
    if (g1mg.empty() || !g1mg[0].submeshes.valid)
        return true;
    const G1MGChunk &c = g1mg[0];
    const size_t nvb = c.vertex_buffers.entries.size(), nib = c.index_buffers.entries.size(),
                 nlayouts = c.layouts.entries.size();
    if (nvb != nib || nvb != nlayouts)
    {
        DebugPrintf("Mismatch in VB/IB/Layout (%lld vs %lld vs %lld).\n", static_cast<long long>(nvb),
                    static_cast<long long>(nib), static_cast<long long>(nlayouts));
        return false;
    }
    if (with_bones)
    {
        if (g1ms.empty())
        {
            DebugPrintf("ExportTo3DM: the model has no skeleton to name the bones.\n");
            return false;
        }
        if (g1ms[0].bones_names.empty())
            SetDefaultBoneNames();
    }

    // Everything is checked and formatted before the first file is written,
    // so a model we cannot dump leaves no dumps behind.
    struct Files
    {
        std::vector<uint8_t> indices;
        std::string layout, vgmap;
    };
    std::vector<Files> files(c.submeshes.entries.size());
    for (size_t s = 0; s < c.submeshes.entries.size(); s++)
    {
        const G1MGSubmesh &sm = c.submeshes.entries[s];
        if (!CheckSubmeshBuffers(c, s, "ExportTo3DM"))
            return false;
        const G1MGIndexBuffer &ib = c.index_buffers.entries[sm.IB];
        std::vector<uint32_t> indices;
        if (!RangeIndices(c, sm, indices))
        {
            DebugPrintf("ExportTo3DM: indices %llu..%llu of submesh %llu lie outside index buffer %u.\n",
                        ULL(sm.IB_Start), ULL(uint64_t(sm.IB_Start) + sm.NumIndices), ULL(s), sm.IB);
            return false;
        }
        files[s].indices = G1MGEdits::WriteIndices(indices, IndexBytes(ib.bits));
        if (!LayoutText(c.vertex_buffers.entries[sm.VB], c.layouts.entries[sm.VB], ib.bits, files[s].layout))
            return false;
        if (with_bones)
        {
            if (sm.Bones_map >= c.bones_maps.entries.size())
            {
                DebugPrintf("ExportTo3DM: submesh %llu uses bone map %u, which the model lacks.\n", ULL(s),
                            sm.Bones_map);
                return false;
            }
            for (const G1MGBoneMapEntry &e : c.bones_maps.entries[sm.Bones_map].entries)
                if (e.bone >= g1ms[0].bones.size())
                {
                    DebugPrintf("ExportTo3DM: bone map %u names bone %u, which the skeleton lacks.\n", sm.Bones_map,
                                e.bone);
                    return false;
                }
            files[s].vgmap = VgmapText(g1ms[0], c.bones_maps.entries[sm.Bones_map]);
        }
    }

    // The dumps are one result: all are written under temporary names first
    // and put in place together, or the folder keeps the earlier ones. A
    // link under a dump's name is replaced, never written through.
    Utils::SafeFileGroup out;
    for (size_t s = 0; s < c.submeshes.entries.size(); s++)
    {
        const G1MGSubmesh &sm = c.submeshes.entries[s];
        const std::vector<uint8_t> &vertices = c.vertex_buffers.entries[sm.VB].data;
        const std::string &vgmap = files[s].vgmap;
        if (!out.Write(DumpPath(folder, s, ".vb"), vertices.data(), vertices.size(), false, false) ||
            !out.Write(DumpPath(folder, s, ".ib"), files[s].indices.data(), files[s].indices.size(), false, false) ||
            !out.Write(DumpPath(folder, s, ".fmt"), files[s].layout.data(), files[s].layout.size(), false, false) ||
            (with_bones && !out.Write(DumpPath(folder, s, ".vgmap"), vgmap.data(), vgmap.size(), false, false)))
        {
            if (out.FailedOnDevice())
            {
                out.Report();
                return false;
            }
            DebugPrintf("Failed to create or open for write %s\nError given by the system: %s\n",
                        out.FailedPath().c_str(), strerror(out.Error()));
            return false;
        }
    }
    if (!out.Commit())
    {
        out.Report();
        return false;
    }

    // Every dump is now in its buffer's present width. Until here the record
    // stays: after a failed export the folder holds the dumps of an earlier
    // one (in the width the record names), which are still the ones to import.
    for (const G1MGSubmesh &sm : c.submeshes.entries)
        upgraded_ibs.erase(sm.IB);
    return true;
}

bool G1mFile::CreateBonesMapFromVgmapFile(const std::string &path, G1MGBonesMap &result, G1MGBonesMap *current)
{
    std::vector<G1MMMatrix> added;
    G1MGChunk *chunk = g1mg.empty() ? nullptr : &g1mg[0];
    uint64_t first = g1mm.empty() ? 0 : g1mm[0].matrices.size();
    if (!ReadVgmap(*this, path, result, chunk, current, g1mm.empty() ? nullptr : &added, first))
        return false;
    if (!g1mm.empty())
        g1mm[0].matrices.insert(g1mm[0].matrices.end(), added.begin(), added.end());
    return true;
}

bool G1mFile::ImportSubmeshFrom3DM(uint64_t submesh, const std::string &vb_path, const std::string &ib_path,
                                   const std::string &vgmap_path)
{
    const char *who = "ImportSubmeshFrom3DM";
    if (g1mg.empty() || !g1mg[0].submeshes.valid || submesh >= g1mg[0].submeshes.entries.size())
    {
        DebugPrintf("%s: the model has no submesh %llu.\n", who, ULL(submesh));
        return false;
    }
    const G1MGChunk &c = g1mg[0];
    if (c.vertex_buffers.entries.size() != c.index_buffers.entries.size())
    {
        DebugPrintf("Mismatch number of VB/IB (%lld vs %lld).\n", static_cast<long long>(c.vertex_buffers.entries.size()),
                    static_cast<long long>(c.index_buffers.entries.size()));
        return false;
    }
    if (!CheckSubmeshBuffers(c, submesh, who))
        return false;
    const G1MGSubmesh &sm = c.submeshes.entries[submesh];
    if (!vgmap_path.empty() && sm.Bones_map >= c.bones_maps.entries.size())
    {
        DebugPrintf("%s: submesh %llu uses bone map %u, which the model lacks.\n", who, ULL(submesh), sm.Bones_map);
        return false;
    }

    // The dumps are in the width the index buffer had when they were written.
    auto widened = upgraded_ibs.find(sm.IB);
    uint32_t file_bits = widened != upgraded_ibs.end() ? static_cast<uint32_t>(widened->second)
                                                       : c.index_buffers.entries[sm.IB].bits;
    if (!IndexBytes(file_bits))
    {
        DebugPrintf("%s: index buffer %u was recorded with indices of %u bits.\n", who, sm.IB, file_bits);
        return false;
    }
    Dump dump;
    if (!ReadDump(c, sm, file_bits, vb_path, ib_path, dump))
        return false;

    // Everything happens on copies that replace the model's parts only at the end.
    G1MGChunk work = c;
    auto upgraded = upgraded_ibs;
    if (!ImportGeometry(work, upgraded, submesh, dump, vb_path))
        return false;

    std::vector<G1MMMatrix> added;
    if (!vgmap_path.empty())
    {
        G1MGSubmesh &target = work.submeshes.entries[submesh];
        G1MGBonesMap map;
        uint64_t first = g1mm.empty() ? 0 : g1mm[0].matrices.size();
        if (!ReadVgmap(*this, vgmap_path, map, &work, &work.bones_maps.entries[target.Bones_map],
                       g1mm.empty() ? nullptr : &added, first))
        {
            DebugPrintf("%s: cannot use %s for submesh %llu.\n", who, vgmap_path.c_str(), ULL(submesh));
            return false;
        }
        if (!SameMap(map, work.bones_maps.entries[target.Bones_map]))
        {
            uint64_t users = 0;
            for (const G1MGSubmesh &o : work.submeshes.entries)
                users += o.Bones_map == target.Bones_map;
            if (users > 1)
            {
                target.Bones_map = static_cast<uint32_t>(work.bones_maps.entries.size());
                work.bones_maps.entries.push_back(std::move(map));
            }
            else
                work.bones_maps.entries[target.Bones_map] = std::move(map);
        }
    }

    g1mg[0] = std::move(work);
    upgraded_ibs = std::move(upgraded);
    if (!added.empty())
        g1mm[0].matrices.insert(g1mm[0].matrices.end(), added.begin(), added.end());
    if (!vgmap_path.empty())
        auto_g1mf = true;
    return true;
}
