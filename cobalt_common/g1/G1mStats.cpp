// File-info statistics and submesh hiding.
#include "g1/G1mFile.h"

#include <unordered_set>

namespace {

// Offsets of the statistics words in the file-info chunk.
enum : uint32_t
{
    // Byte offsets into the chunk's image, each a multiple of 4 because Stats turns them into word
    // indexes by dividing. Words between the listed ones are not touched by this code, so they
    // keep what the chunk held.
    OFF_NUM_BONES = 0x10,
    OFF_NUM_MATRIX = 0x18,
    OFF_NUM_MATERIALS = 0x20,
    OFF_NUM_MATERIAL_ATTRIBUTES = 0x24,
    OFF_NUM_ATTRIBUTES = 0x28,
    OFF_NUM_VB = 0x34,
    OFF_NUM_LAYOUTS = 0x38,
    OFF_NUM_LAYOUT_REFS = 0x3C,
    OFF_NUM_BONE_MAPS = 0x40,
    OFF_NUM_INDIVIDUAL_BONE_MAPS = 0x44,
    OFF_NUM_NON_SHARED_VB = 0x48,
    OFF_NUM_SUBMESHES = 0x4C,
    OFF_NUM_SUBMESHES2 = 0x50,
    OFF_NUM_MESHES = 0x58,
    OFF_NUM_SUBMESHES_IN_MESHES = 0x5C,
    OFF_NUM_NUNO2S = 0x68,
    OFF_NUM_NUNO2S_UNK11 = 0x70,
    OFF_NUM_NUNO1S = 0x74,
    OFF_NUM_NUNO1S_UNK4 = 0x78,
    OFF_NUM_NUNO1S_CONTROL_POINTS = 0x7C,
    OFF_NUM_NUNO1S_UNK1 = 0x80,
    OFF_NUM_NUNO1S_UNK2_AND_UNK3 = 0x84,
    OFF_BONES_ID_SIZE = 0x88,
    OFF_NUM_NUNV1S = 0x90,
    OFF_NUM_NUNV1S_UNK4 = 0x94,
    OFF_NUM_NUNV1S_CONTROL_POINTS = 0x98,
    OFF_NUM_NUNV1S_UNK1 = 0x9C,
    OFF_NUM_NUNO3S = 0xF0,
    OFF_NUM_NUNO3S_UNK4 = 0xF4,
    OFF_NUM_NUNO3S_CONTROL_POINTS = 0xF8,
    OFF_NUM_NUNO3S_UNK1 = 0xFC,
    OFF_NUM_NUNO4S = 0x114,
    OFF_NUM_NUNO4S_UNK7 = 0x118,
    OFF_NUM_NUNO4S_UNK8 = 0x11C,
    OFF_NUM_NUNO4S_UNK9 = 0x120,
    OFF_NUM_NUNO4S_UNK10 = 0x124,
};

// The statistics words, stored as in the file (little-endian).
class Stats
{
public:
    // Keeps a pointer into the chunk's own image, not a copy, so every Set and Add changes the
    // chunk at once and the chunk must outlive this object.
    explicit Stats(G1MFChunk &chunk) : image(chunk.image) {}

    // The byte offset becomes a word index: 0x34 / 4 is word 13. The count is cut to 32 bits, the
    // width of a word.
    void Set(uint32_t offset, uint64_t value) { image[offset / 4] = static_cast<uint32_t>(value); }
    // Adds to whatever the word holds, so a caller must Set it to 0 first or the counts grow with
    // each update.
    void Add(uint32_t offset, uint64_t value) { image[offset / 4] += static_cast<uint32_t>(value); }

private:
    uint32_t *image;
};

// Only the largest offset needs the check: 0x124 / 4 is word 73, and the other offsets all lie
// below it.
static_assert(OFF_NUM_NUNO4S_UNK10 / 4 < G1MFChunk::IMAGE_WORDS, "statistics words lie inside the image");

// Fills the words that describe one G1MG chunk. The two bone map words are left to UpdateG1MF.
void CountGeometry(Stats &s, const G1MGChunk &g)
{
    // Zeroed first, so that a section that is not valid below leaves 0 instead of the count from
    // an earlier state.
    for (uint32_t off : {OFF_NUM_MATERIALS, OFF_NUM_MATERIAL_ATTRIBUTES, OFF_NUM_ATTRIBUTES, OFF_NUM_VB,
                         OFF_NUM_LAYOUTS, OFF_NUM_LAYOUT_REFS, OFF_NUM_SUBMESHES, OFF_NUM_SUBMESHES2,
                         OFF_NUM_NON_SHARED_VB, OFF_NUM_MESHES, OFF_NUM_SUBMESHES_IN_MESHES})
        s.Set(off, 0);

    if (g.materials.valid)
        s.Set(OFF_NUM_MATERIALS, g.materials.entries.size());
    if (g.attributes.valid)
    {
        // Two different counts: lists, and the attributes inside them. Two lists of 3 and 1
        // attributes give 2 and 4.
        uint64_t total = 0;
        for (const G1MGMaterialAttributes &list : g.attributes.entries)
            total += list.attributes.size();
        s.Set(OFF_NUM_MATERIAL_ATTRIBUTES, g.attributes.entries.size());
        s.Set(OFF_NUM_ATTRIBUTES, total);
    }
    if (g.vertex_buffers.valid)
        s.Set(OFF_NUM_VB, g.vertex_buffers.entries.size());
    if (g.layouts.valid)
    {
        // Sums the references of each layout, so a buffer named by two layouts counts twice.
        uint64_t refs = 0;
        for (const G1MGLayout &layout : g.layouts.entries)
            refs += layout.Refs.size();
        s.Set(OFF_NUM_LAYOUTS, g.layouts.entries.size());
        s.Set(OFF_NUM_LAYOUT_REFS, refs);
    }
    if (g.submeshes.valid)
    {
        // A set, because the word counts distinct VB values: submeshes with VB 0, 0 and 1 give 2.
        std::unordered_set<uint32_t> buffers;
        for (const G1MGSubmesh &sm : g.submeshes.entries)
            buffers.insert(sm.VB);
        s.Set(OFF_NUM_SUBMESHES, g.submeshes.entries.size());
        s.Set(OFF_NUM_SUBMESHES2, g.submeshes.entries.size());
        s.Set(OFF_NUM_NON_SHARED_VB, buffers.size());
    }
    if (g.meshes.valid)
    {
        // Summed over all LOD groups. A submesh listed by several meshes counts once for each
        // listing, so this total can differ from the number of submesh entries.
        uint64_t meshes = 0, submeshes = 0;
        for (const G1MGLodGroup &group : g.meshes.entries)
        {
            meshes += group.meshes.size();
            for (const G1MGMesh &mesh : group.meshes)
                submeshes += mesh.Submeshes.size();
        }
        s.Set(OFF_NUM_MESHES, meshes);
        s.Set(OFF_NUM_SUBMESHES_IN_MESHES, submeshes);
    }
}

// Unlike the geometry, which comes from one chunk, these words are totals over all the NUNO chunks
// given. With an empty vector they end up as 0.
void CountNuno(Stats &s, const std::vector<NUNOChunk> &chunks)
{
    // Everything below uses Add, so each word it touches must be in this list; a new counter needs
    // its offset here too.
    for (uint32_t off :
         {OFF_NUM_NUNO1S, OFF_NUM_NUNO1S_CONTROL_POINTS, OFF_NUM_NUNO1S_UNK1, OFF_NUM_NUNO1S_UNK2_AND_UNK3,
          OFF_NUM_NUNO1S_UNK4, OFF_NUM_NUNO2S, OFF_NUM_NUNO2S_UNK11, OFF_NUM_NUNO3S, OFF_NUM_NUNO3S_CONTROL_POINTS,
          OFF_NUM_NUNO3S_UNK1, OFF_NUM_NUNO3S_UNK4, OFF_NUM_NUNO4S, OFF_NUM_NUNO4S_UNK7, OFF_NUM_NUNO4S_UNK8,
          OFF_NUM_NUNO4S_UNK9, OFF_NUM_NUNO4S_UNK10})
        s.Set(off, 0);

    for (const NUNOChunk &chunk : chunks)
    {
        s.Add(OFF_NUM_NUNO1S, chunk.nuno1.size());
        for (const NUNO1 &e : chunk.nuno1)
        {
            s.Add(OFF_NUM_NUNO1S_CONTROL_POINTS, e.control_points.size());
            s.Add(OFF_NUM_NUNO1S_UNK1, e.NunoUnk1.size());
            // One word holds both lists together: 2 and 3 entries add 5.
            s.Add(OFF_NUM_NUNO1S_UNK2_AND_UNK3, e.NunoUnk2.size() + e.NunoUnk3.size());
            s.Add(OFF_NUM_NUNO1S_UNK4, e.NunoUnk4.size());
        }
        s.Add(OFF_NUM_NUNO2S, chunk.nuno2.size());
        for (const NUNO2 &e : chunk.nuno2)
            s.Add(OFF_NUM_NUNO2S_UNK11, e.NunoUnk11.size());
        s.Add(OFF_NUM_NUNO3S, chunk.nuno3.size());
        for (const NUNO3 &e : chunk.nuno3)
        {
            s.Add(OFF_NUM_NUNO3S_CONTROL_POINTS, e.control_points.size());
            s.Add(OFF_NUM_NUNO3S_UNK1, e.NunoUnk1.size());
            s.Add(OFF_NUM_NUNO3S_UNK4, e.NunoUnk4.size());
        }
        s.Add(OFF_NUM_NUNO4S, chunk.nuno4.size());
        for (const NUNO4 &e : chunk.nuno4)
        {
            s.Add(OFF_NUM_NUNO4S_UNK7, e.NunoUnk7.size());
            s.Add(OFF_NUM_NUNO4S_UNK8, e.NunoUnk8.size());
            s.Add(OFF_NUM_NUNO4S_UNK9, e.NunoUnk9.size());
            s.Add(OFF_NUM_NUNO4S_UNK10, e.NunoUnk10.size());
        }
    }
}

// Same scheme as CountNuno: clear the words, then total them over all the chunks.
void CountNunv(Stats &s, const std::vector<NUNVChunk> &chunks)
{
    for (uint32_t off : {OFF_NUM_NUNV1S, OFF_NUM_NUNV1S_CONTROL_POINTS, OFF_NUM_NUNV1S_UNK1, OFF_NUM_NUNV1S_UNK4})
        s.Set(off, 0);

    for (const NUNVChunk &chunk : chunks)
    {
        s.Add(OFF_NUM_NUNV1S, chunk.nunv1.size());
        for (const NUNV1 &e : chunk.nunv1)
        {
            s.Add(OFF_NUM_NUNV1S_CONTROL_POINTS, e.control_points.size());
            s.Add(OFF_NUM_NUNV1S_UNK1, e.NunoUnk1.size());
            s.Add(OFF_NUM_NUNV1S_UNK4, e.NunoUnk4.size());
        }
    }
}

} // namespace

// Refreshes the statistics in place from the model's current contents. Does nothing when automatic
// values are off or there is no G1MF chunk to write to.
void G1mFile::UpdateG1MF()
{
    if (!auto_g1mf || g1mf.empty())
        return;

    // Only the first G1MF is updated, and the skeleton, matrix and geometry counts likewise come
    // from the first chunk of their kind.
    Stats s(g1mf[0]);

    if (g1ms.empty())
        s.Set(OFF_NUM_BONES, 0);
    else
    {
        s.Set(OFF_NUM_BONES, g1ms[0].bones.size());
        s.Set(OFF_BONES_ID_SIZE, g1ms[0].id_table.size());
    }

    s.Set(OFF_NUM_MATRIX, g1mm.empty() ? 0 : g1mm[0].matrices.size());

    // Both start at 0 and are written either way, so a model without valid bone maps gets 0 in
    // both words.
    uint64_t bone_maps = 0, bone_map_entries = 0;
    if (!g1mg.empty() && g1mg[0].bones_maps.valid)
    {
        bone_maps = g1mg[0].bones_maps.entries.size();
        for (const G1MGBonesMap &map : g1mg[0].bones_maps.entries)
            bone_map_entries += map.entries.size();
    }
    s.Set(OFF_NUM_BONE_MAPS, bone_maps);
    s.Set(OFF_NUM_INDIVIDUAL_BONE_MAPS, bone_map_entries);

    // Without a G1MG the words CountGeometry would fill keep their stored values.
    if (!g1mg.empty())
        CountGeometry(s, g1mg[0]);

    // Counts of chunks kept raw are not known: the stored ones stay.
    if (raw_nuno.empty())
        CountNuno(s, nuno);
    // Decided apart from NUNO: a model with raw NUNO and parsed NUNV still gets its NUNV words
    // recounted.
    if (raw_nunv.empty())
        CountNunv(s, nunv);
}

// Empties a submesh of the first G1MG without removing its entry, so the indexes of the other
// submeshes stay the same. Returns false and changes nothing when the index is out of range.
bool G1mFile::HideSubmesh(uint64_t submesh)
{
    // The index is unsigned, so this one comparison also refuses every index when there are no
    // entries.
    if (g1mg.empty() || submesh >= g1mg[0].submeshes.entries.size())
        return false;

    G1MGSubmesh &sm = g1mg[0].submeshes.entries[submesh];
    // Only the counts are cleared; the vertex and index data stay where they are.
    sm.NumVertices = 0;
    sm.NumIndices = 0;
    // Turns the automatic statistics on, but does not run UpdateG1MF. The hidden submesh still
    // counts as an entry there.
    auto_g1mf = true;
    return true;
}
