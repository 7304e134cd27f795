// Geometry edits on the first geometry chunk: breaking shared buffers into
// per-submesh copies and joining them again, widening index buffers, LOD
// group counts and bone-map queries.
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "debug.h"
#include "g1/G1MGEdits.h"
#include "g1/G1mFile.h"

namespace G1MGEdits {

// Gives the bytes per index for a width in bits. Zero marks a width that is not handled, and
// callers test for it before they divide by the result or touch a buffer.
unsigned IndexBytes(uint32_t bits)
{
    switch (bits)
    {
    case 8:
        return 1;
    case 16:
        return 2;
    case 32:
        return 4;
    default:
        return 0;
    }
}

// Widens packed indices of 1, 2 or 4 bytes to 32 bits each, so that the rest of the code has one
// form to work on. The caller must make sure that data holds count * bytes bytes, as nothing here
// checks it. Another width gives an empty list.
std::vector<uint32_t> ReadIndices(const uint8_t *data, uint64_t count, unsigned bytes)
{
    std::vector<uint32_t> out;
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return out;
    out.resize(count);
    for (uint64_t i = 0; i < count; i++)
    {
        const uint8_t *p = data + i * bytes;
        if (bytes == 1)
            out[i] = p[0];
        else if (bytes == 2)
        {
            uint16_t v;
            // The bytes may lie at an odd address, so the value is copied out rather than read
            // through a uint16_t pointer.
            memcpy(&v, p, 2);
            out[i] = v;
        }
        else
            memcpy(&out[i], p, 4);
    }
    return out;
}

// The reverse of ReadIndices. A value too large for the target width loses its high bits without a
// message (70000 written in 2 bytes becomes 4464), so a caller has to pick a width that holds
// every value.
std::vector<uint8_t> WriteIndices(const std::vector<uint32_t> &values, unsigned bytes)
{
    std::vector<uint8_t> out;
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return out;
    out.resize(values.size() * bytes);
    for (size_t i = 0; i < values.size(); i++)
    {
        uint8_t *p = out.data() + i * bytes;
        if (bytes == 1)
            p[0] = static_cast<uint8_t>(values[i]);
        else if (bytes == 2)
        {
            uint16_t v = static_cast<uint16_t>(values[i]);
            memcpy(p, &v, 2);
        }
        else
            memcpy(p, &values[i], 4);
    }
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &data, uint64_t start, uint64_t count, uint64_t unit)
{
    // start, count and unit are at most 32-bit, so the products fit.
    uint64_t begin = std::min<uint64_t>(start * unit, data.size());
    uint64_t end = std::min<uint64_t>(begin + count * unit, data.size());
    return std::vector<uint8_t>(data.begin() + begin, data.begin() + end);
}

namespace {

// Saturates instead of wrapping, so an offset beyond 32 bits does not turn into a small one that
// looks valid.
uint32_t ClampU32(uint64_t v)
{
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

void Release(std::vector<uint8_t> &v)
{
    // Swapping with an empty vector gives the memory back at once, while clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(v);
}

} // namespace

// Gives each submesh that draws from this buffer its own copy of its vertex range. Ranges that
// overlap are copied once per submesh, and the shared buffer stays as it is until MergeVB rebuilds
// it. An index out of range does nothing.
void BreakVB(G1MGChunk &chunk, uint64_t vb)
{
    if (vb >= chunk.vertex_buffers.entries.size())
        return;
    const G1MGVertexBuffer &buffer = chunk.vertex_buffers.entries[vb];
    for (G1MGSubmesh &sm : chunk.submeshes.entries)
        if (sm.VB == vb)
            sm.vertex_data = Slice(buffer.data, sm.VB_Start, sm.NumVertices, buffer.vertex_size);
}

// Rebuilds the shared buffer from the submesh copies, in submesh order, and moves each VB_Start to
// match. BreakVB has to run first for the same buffer: the old data is dropped here, so a submesh
// without a copy adds no bytes. Vertices that no submesh copied are gone afterwards.
void MergeVB(G1MGChunk &chunk, uint64_t vb)
{
    if (vb >= chunk.vertex_buffers.entries.size())
        return;
    G1MGVertexBuffer &buffer = chunk.vertex_buffers.entries[vb];
    const uint64_t vsize = buffer.vertex_size;
    Release(buffer.data);
    for (G1MGSubmesh &sm : chunk.submeshes.entries)
    {
        if (sm.VB != vb)
            continue;
        // The start is taken before the append, so it is the number of vertices already placed:
        // after a first copy of 48 bytes with 24-byte vertices, the second submesh starts at 2. A
        // vertex size of zero would divide by zero, hence the 0.
        sm.VB_Start = vsize ? ClampU32(buffer.data.size() / vsize) : 0;
        buffer.data.insert(buffer.data.end(), sm.vertex_data.begin(), sm.vertex_data.end());
        // A copy holding part of a vertex is completed with zero bytes, so
        // that the next submesh still starts on a vertex.
        if (vsize && buffer.data.size() % vsize)
            buffer.data.resize(buffer.data.size() + vsize - buffer.data.size() % vsize, 0);
        Release(sm.vertex_data);
    }
}

// Does for indices what BreakVB does for vertices. The unit is the buffer's index width, so the
// copies keep that width and bits must not change between this call and MergeIB.
void BreakIB(G1MGChunk &chunk, uint64_t ib)
{
    if (ib >= chunk.index_buffers.entries.size())
        return;
    const G1MGIndexBuffer &buffer = chunk.index_buffers.entries[ib];
    unsigned bytes = IndexBytes(buffer.bits);
    if (!bytes)
        return;
    for (G1MGSubmesh &sm : chunk.submeshes.entries)
        if (sm.IB == ib)
            sm.index_data = Slice(buffer.data, sm.IB_Start, sm.NumIndices, bytes);
}

void MergeIB(G1MGChunk &chunk, uint64_t ib)
{
    if (ib >= chunk.index_buffers.entries.size())
        return;
    G1MGIndexBuffer &buffer = chunk.index_buffers.entries[ib];
    unsigned bytes = IndexBytes(buffer.bits);
    // This test has to come before the release below: with an unknown width the starts could not
    // be computed, and the buffer's data would already be lost.
    if (!bytes)
        return;
    Release(buffer.data);
    for (G1MGSubmesh &sm : chunk.submeshes.entries)
    {
        if (sm.IB != ib)
            continue;
        sm.IB_Start = ClampU32(buffer.data.size() / bytes);
        buffer.data.insert(buffer.data.end(), sm.index_data.begin(), sm.index_data.end());
        if (buffer.data.size() % bytes)
            buffer.data.resize(buffer.data.size() + bytes - buffer.data.size() % bytes, 0);
        Release(sm.index_data);
    }
}

// Picks the narrowest width for the vertex count, and never a smaller one than the buffer has. The
// limits are on the count, not the highest index: 255 vertices stay at 8 bits, 256 move to 16, and
// 65536 move to 32. Other widths come back unchanged.
uint32_t UpgradedBits(uint32_t bits, uint64_t num_vertices)
{
    if (bits == 8 && num_vertices > 255)
        return num_vertices > 65535 ? 32 : 16;
    if (bits == 16 && num_vertices > 65535)
        return 32;
    return bits;
}

// Looks for a bone in the given map alone or, when map is null, in each map of the chunk in turn;
// the first match wins. The result points into the map's own entries, so adding or removing
// entries can leave it dangling.
G1MGBoneMapEntry *FindBoneMapEntry(G1MGChunk *chunk, G1MGBonesMap *map, uint16_t bone)
{
    auto find_in = [bone](G1MGBonesMap &m) -> G1MGBoneMapEntry * {
        for (G1MGBoneMapEntry &e : m.entries)
            if (e.bone == bone)
                return &e;
        return nullptr;
    };
    if (map)
        return find_in(*map);
    if (!chunk)
        return nullptr;
    for (G1MGBonesMap &m : chunk->bones_maps.entries)
        if (G1MGBoneMapEntry *e = find_in(m))
            return e;
    return nullptr;
}

} // namespace G1MGEdits

void G1mFile::BreakVB(uint64_t vb)
{
    if (!g1mg.empty())
        G1MGEdits::BreakVB(g1mg[0], vb);
}

void G1mFile::MergeVB(uint64_t vb)
{
    if (!g1mg.empty())
        G1MGEdits::MergeVB(g1mg[0], vb);
}

void G1mFile::BreakIB(uint64_t ib)
{
    if (!g1mg.empty())
        G1MGEdits::BreakIB(g1mg[0], ib);
}

void G1mFile::MergeIB(uint64_t ib)
{
    if (!g1mg.empty())
        G1MGEdits::MergeIB(g1mg[0], ib);
}

// Re-encodes the buffer in place when the vertex count needs wider indices. Only widths of 8 and
// 16 ever change, so the byte size divided by below is 1 or 2. The data and bits are replaced
// together, since each is meaningless without the other.
void G1mFile::UpgradeIB(G1MGIndexBuffer &ib, uint64_t num_vertices)
{
    uint32_t bits = G1MGEdits::UpgradedBits(ib.bits, num_vertices);
    if (bits == ib.bits)
        return;
    unsigned from = G1MGEdits::IndexBytes(ib.bits);
    std::vector<uint32_t> values = G1MGEdits::ReadIndices(ib.data.data(), ib.data.size() / from, from);
    ib.data = G1MGEdits::WriteIndices(values, G1MGEdits::IndexBytes(bits));
    ib.bits = bits;
}

// Widens a raw index buffer allocated with new[]. On success the old buffer is freed and the
// caller owns the returned one, with *size updated: 6 bytes going from 16 to 32 bits hold 3
// indices and become 12 bytes. Otherwise buf comes back untouched, so the caller should always go
// on with the returned pointer.
uint8_t *G1mFile::UpgradeBuffer(uint8_t *buf, uint64_t *size, uint32_t src_bits, uint32_t dst_bits)
{
    unsigned from = G1MGEdits::IndexBytes(src_bits);
    unsigned to = G1MGEdits::IndexBytes(dst_bits);
    // An unknown target width gives 0 and so falls under "to <= from", along with equal and
    // narrower widths. A null buffer is accepted only when its size is zero.
    if (!size || !from || to <= from || (!buf && *size))
        return buf;
    uint64_t count = *size / from;
    std::vector<uint8_t> wide = G1MGEdits::WriteIndices(G1MGEdits::ReadIndices(buf, count, from), to);
    uint8_t *out = new uint8_t[wide.size()];
    if (!wide.empty())
        memcpy(out, wide.data(), wide.size());
    delete[] buf;
    *size = wide.size();
    return out;
}

bool G1mFile::RecalcLodGroup(uint64_t lod_group, size_t chunk)
{
    if (chunk >= g1mg.size())
        return true;
    G1MGChunk &c = g1mg[chunk];
    if (!c.meshes.valid || !c.submeshes.valid)
        return true;
    if (lod_group >= c.meshes.entries.size())
        return false;

    G1MGLodGroup &group = c.meshes.entries[lod_group];
    std::vector<size_t> first, second;
    if (!group.SortMeshGroups(c, first, second, nullptr))
        return false; // nothing changed

    // The meshes are moved, not copied, so an index should appear just once across both lists, and
    // a mesh in neither list is dropped. Those of the first list go in front, which lets Count1
    // and Count2 tell the two parts apart.
    std::vector<G1MGMesh> meshes;
    meshes.reserve(first.size() + second.size());
    for (size_t i : first)
        meshes.push_back(std::move(group.meshes[i]));
    for (size_t i : second)
        meshes.push_back(std::move(group.meshes[i]));
    group.meshes = std::move(meshes);
    group.Count1 = static_cast<uint32_t>(first.size());
    group.Count2 = static_cast<uint32_t>(second.size());
    return true;
}

uint64_t G1mFile::CountBonesMapUsage(uint64_t bones_map) const
{
    if (g1mg.empty())
        return 0;
    uint64_t n = 0;
    for (const G1MGSubmesh &sm : g1mg[0].submeshes.entries)
        if (sm.Bones_map == bones_map)
            n++;
    return n;
}

G1MGBoneMapEntry *G1mFile::FindBoneMapEntry(G1MGBonesMap *map, uint16_t bone)
{
    return G1MGEdits::FindBoneMapEntry(g1mg.empty() ? nullptr : &g1mg[0], map, bone);
}

// Checks the geometry's bone maps against the counts in the file-info chunk, then checks the
// numbering of the matrices. It reports the first mismatch and stops; a model lacking either chunk
// passes.
bool G1mFile::DebugCheckBonesMap() const
{
    if (g1mg.empty() || g1mf.empty())
        return true;
    const G1MGChunk &c = g1mg[0];
    const auto &maps = c.bones_maps.entries;

    // num_bone_maps and num_individual_bone_maps sit at chunk offsets 0x40 and 0x44.
    const int stored_maps = static_cast<int>(g1mf[0].image[0x40 / 4]);
    const int stored_entries = static_cast<int>(g1mf[0].image[0x44 / 4]);
    if (maps.size() != static_cast<size_t>(static_cast<uint32_t>(stored_maps)))
    {
        DebugPrintf("Mismatch of bones maps (%lld vs %d)\n", static_cast<long long>(maps.size()), stored_maps);
        return false;
    }
    size_t total = 0;
    for (const G1MGBonesMap &m : maps)
        total += m.entries.size();
    if (total != static_cast<size_t>(static_cast<uint32_t>(stored_entries)))
    {
        DebugPrintf("Mismatch of individual bone maps: %lld vs %d\n", static_cast<long long>(total), stored_entries);
        return false;
    }

    // Matrices must be numbered by the first appearance of each cloth and bone pair, walking the
    // submeshes in order. If submesh 0 has bones 5 and 7 with matrices 0 and 1, a submesh 1 with
    // bones 7 and 9 of the same cloth must give 1 and 2. A map used by several submeshes is walked
    // again and meets only known pairs.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> matrix_of;
    for (size_t s = 0; s < c.submeshes.entries.size(); s++)
    {
        const G1MGSubmesh &sm = c.submeshes.entries[s];
        if (sm.Bones_map >= maps.size())
        {
            DebugPrintf("Submesh %lld uses bone map %u, which does not exist.\n", static_cast<long long>(s),
                        sm.Bones_map);
            return false;
        }
        const auto &entries = maps[sm.Bones_map].entries;
        for (size_t j = 0; j < entries.size(); j++)
        {
            const G1MGBoneMapEntry &e = entries[j];
            auto key = std::make_pair(e.cloth, e.bone);
            auto it = matrix_of.find(key);
            if (it != matrix_of.end())
            {
                if (it->second != e.matrix)
                {
                    DebugPrintf("Was expecting %d but got %d (2).\n", static_cast<int>(it->second),
                                static_cast<int>(e.matrix));
                    DebugPrintf("At %lld (%d) %lld\n", static_cast<long long>(s), static_cast<int>(sm.Bones_map),
                                static_cast<long long>(j));
                    return false;
                }
                continue;
            }
            if (e.matrix != matrix_of.size())
            {
                DebugPrintf("Was expecting %lld but got %d.\n", static_cast<long long>(matrix_of.size()),
                            static_cast<int>(e.matrix));
                DebugPrintf("At %lld (%d)  %lld\n", static_cast<long long>(s), static_cast<int>(sm.Bones_map),
                            static_cast<long long>(j));
                return false;
            }
            matrix_of.emplace(key, e.matrix);
        }
    }
    return true;
}
