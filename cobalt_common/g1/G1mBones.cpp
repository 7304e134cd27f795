// Skeleton queries, bone names, global bone transforms and bone copying.
#include "g1/G1mFile.h"

#include <string>
#include <vector>

#include "Utils.h"
#include "debug.h"

namespace {

// DefaultName writes this prefix and NameToIndex parses it back, so both must keep using the same
// constant. The length leaves out the terminating NUL, giving 12 characters to skip before the
// number.
const char DEFAULT_PREFIX[] = "UnnamedBone#";
constexpr size_t DEFAULT_PREFIX_LEN = sizeof(DEFAULT_PREFIX) - 1;

// The number is the bone's index, not its id: index 7 gives "UnnamedBone#7", which NameToIndex can
// turn back into 7.
std::string DefaultName(uint32_t index)
{
    return DEFAULT_PREFIX + std::to_string(index);
}

// Bone index of an id in one chunk, or 0xFFFF when the id names no existing bone.
uint16_t LookupId(const G1MSChunk &s, int id)
{
    if (id < 0 || static_cast<size_t>(id) >= s.id_table.size())
        return 0xFFFF;
    uint16_t idx = s.id_table[static_cast<size_t>(id)];
    return idx < s.bones.size() ? idx : 0xFFFF;
}

// Whether the parent chain of a bone ends at a root without leaving the chunk or looping.
bool ChainEndsAtRoot(const G1MSChunk &s, size_t index)
{
    // A chain without a repeat visits at most bones.size() bones, so running out of steps means
    // that the parents loop.
    for (size_t steps = 0; steps <= s.bones.size(); steps++)
    {
        if (index >= s.bones.size())
            return false;
        uint16_t parent = s.bones[index].parent;
        if (parent == 0xFFFF)
            return true;
        index = parent;
    }
    return false;
}

// Builds the bone's own matrix as the product of translation, transposed rotation and scale, in
// that order. Matrix products do not commute, so changing the order or dropping the transpose of
// the rotation changes every global transform built from it. Transposing the scale has no effect,
// as it is diagonal.
dxmath::Matrix LocalTransform(const G1MSBone &b)
{
    dxmath::Matrix s, r, t, tr, local;
    dxmath::MatrixScaling(&s, b.Scale[0], b.Scale[1], b.Scale[2]);
    dxmath::MatrixRotationQuaternion(&r, b.RotationQ[0], b.RotationQ[1], b.RotationQ[2], b.RotationQ[3]);
    dxmath::MatrixTranslation(&t, b.Translation[0], b.Translation[1], b.Translation[2]);
    dxmath::MatrixTranspose(&s, s);
    dxmath::MatrixTranspose(&r, r);
    dxmath::MatrixMultiply(&tr, t, r);
    dxmath::MatrixMultiply(&local, tr, s);
    return local;
}

void PrintMatrix(const dxmath::Matrix &m)
{
    for (int row = 0; row < 4; row++)
        DebugPrintf("%f %f %f  %f\n", m.m[row * 4], m.m[row * 4 + 1], m.m[row * 4 + 2], m.m[row * 4 + 3]);
}

} // namespace

// --- Chunk-level lookups ------------------------------------------------------

int G1MSChunk::IndexToID(uint16_t index) const
{
    // When several ids share an index, the lowest one is returned. Callers pass an index already
    // checked against the bones, because 0xFFFF would match the first unused slot of the table.
    for (size_t id = 0; id < id_table.size(); id++)
        if (id_table[id] == index)
            return static_cast<int>(id);
    return -1;
}

// Stored names are compared first, ignoring case, and the first of several equal names wins. Only
// then is a default name read as an index, so "UnnamedBone#7" finds bone 7 even when no names are
// loaded or that bone is called something else. In 16 bits 65543 would turn into 7, hence the wide
// read.
uint16_t G1MSChunk::NameToIndex(const std::string &name) const
{
    std::string lower = Utils::ToLowerCase(name);
    for (size_t i = 0; i < bones_names.size(); i++)
        if (Utils::ToLowerCase(bones_names[i]) == lower)
            return static_cast<uint16_t>(i);

    if (Utils::BeginsWith(name, DEFAULT_PREFIX, false))
    {
        // Read in 64 bits: a number above 0xFFFF names no bone (it must not wrap).
        uint64_t v = Utils::GetUnsigned64(name.substr(DEFAULT_PREFIX_LEN), 0xFFFF);
        if (v < bones.size())
            return static_cast<uint16_t>(v);
    }
    return 0xFFFF;
}

// --- Model-level queries --------------------------------------------------------

uint16_t G1mFile::GetNumBones() const
{
    return g1ms.empty() ? 0 : static_cast<uint16_t>(g1ms[0].bones.size());
}

// The length of the id table, unused slots included. It is the bound for a loop over ids and can
// differ from the number of bones.
size_t G1mFile::GetNumBonesID() const
{
    return g1ms.empty() ? 0 : g1ms[0].id_table.size();
}

// Returns the table slot as stored, so a gap gives 0xFFFF just like an id out of range. Unlike
// LookupId it does not compare the slot with the number of bones; a caller that indexes bones must
// check that itself.
uint16_t G1mFile::BoneIDToIndex(int id) const
{
    if (g1ms.empty() || id < 0 || static_cast<size_t>(id) >= g1ms[0].id_table.size())
        return 0xFFFF;
    return g1ms[0].id_table[static_cast<size_t>(id)];
}

int G1mFile::BoneIndexToID(uint16_t index) const
{
    if (g1ms.empty() || index >= g1ms[0].bones.size())
        return -1;
    return g1ms[0].IndexToID(index);
}

bool G1mFile::BoneIndexToName(uint16_t index, std::string &name) const
{
    if (g1ms.empty() || index >= g1ms[0].bones_names.size())
        return false;
    name = g1ms[0].bones_names[index];
    return true;
}

bool G1mFile::BoneIDToName(int id, std::string &name) const
{
    uint16_t index = BoneIDToIndex(id);
    if (index == 0xFFFF)
        return false;
    return BoneIndexToName(index, name);
}

// A model without a skeleton passes. The message falls back to the default name because names may
// not be loaded or may be empty.
bool G1mFile::CheckBoneParents() const
{
    if (g1ms.empty())
        return true;
    const uint16_t looping = g1ms[0].LoopingBone();
    if (looping == 0xFFFF)
        return true;
    std::string name;
    if (!BoneIndexToName(looping, name) || name.empty())
        name = DefaultName(looping);
    DebugPrintf("Bone \"%s\" (index %u) is its own ancestor: its parent links loop, so the skeleton cannot be "
                "walked.\n",
                name.c_str(), static_cast<unsigned>(looping));
    return false;
}

uint16_t G1mFile::FindBoneIndexByName(const std::string &name) const
{
    if (g1ms.empty())
        return 0xFFFF;
    return g1ms[0].NameToIndex(name);
}

int G1mFile::BoneNameToID(const std::string &name) const
{
    uint16_t index = FindBoneIndexByName(name);
    if (index == 0xFFFF)
        return -1;
    return BoneIndexToID(index);
}

// --- Names ----------------------------------------------------------------------

void G1mFile::SetDefaultBoneNames()
{
    if (g1ms.empty())
        return;
    G1MSChunk &s = g1ms[0];
    // Bones that no id refers to keep an empty name; the loop below reaches bones only through the
    // id table.
    s.bones_names.assign(s.bones.size(), std::string());
    for (uint16_t index : s.id_table)
        if (index < s.bones.size())
            s.bones_names[index] = DefaultName(index);
}

// Reads lines of the form "id,name", such as "12,Spine", where the number is an id and is
// translated to an index before the name is stored. Blank lines, lines starting with ; or #, lines
// without exactly two parts and ids without a bone are skipped. A later line for the same bone
// replaces the earlier one. The result is true once the file has been read, even if no line
// matched.
bool G1mFile::LoadBoneNames(const std::string &path)
{
    if (g1ms.empty())
        return false;

    std::string text;
    if (!Utils::ReadTextFile(path, text, true))
        return false;

    G1MSChunk &s = g1ms[0];
    // Old names are dropped only after the file was read, so a failed read leaves them in place.
    s.bones_names.assign(s.bones.size(), std::string());

    std::vector<std::string> lines;
    Utils::GetMultipleStrings(text, lines, '\n', true);
    for (std::string &line : lines)
    {
        Utils::TrimString(line, true, true);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;

        std::vector<std::string> parts;
        Utils::GetMultipleStrings(line, parts, ',', true);
        if (parts.size() != 2)
            continue;

        uint32_t id = Utils::GetUnsigned(parts[0], 0);
        if (id >= s.id_table.size())
            continue;
        uint16_t index = s.id_table[id];
        if (index == 0xFFFF || index >= s.bones.size())
            continue;
        s.bones_names[index] = parts[1];
    }

    // Bones with an id that the file did not name get their default name.
    for (uint16_t index : s.id_table)
        if (index < s.bones.size() && s.bones_names[index].empty())
            s.bones_names[index] = DefaultName(index);
    return true;
}

// --- Transforms -----------------------------------------------------------------

bool G1mFile::GetGlobalTransformDX(uint16_t index, dxmath::Matrix &out) const
{
    if (g1ms.empty() || index >= g1ms[0].bones.size())
        return false;
    const G1MSChunk &s = g1ms[0];

    // The chain from the bone up to its root, walked with a bound so that a bad
    // parent or a cycle fails instead of running away.
    std::vector<uint16_t> chain;
    uint16_t cur = index;
    while (true)
    {
        // The chain can hold each bone once at most. With two bones that are each other's parent,
        // both are pushed and the third pass fails here; out is then left untouched.
        if (cur >= s.bones.size() || chain.size() >= s.bones.size())
            return false;
        chain.push_back(cur);
        cur = s.bones[cur].parent;
        if (cur == 0xFFFF)
            break;
    }

    // global(bone) = global(parent) * local(bone), from the root down.
    dxmath::Matrix m = LocalTransform(s.bones[chain.back()]);
    // The root is already in m, so the loop starts one below it. For a chain of 5, 2, 0 the
    // product is local(0) * local(2) * local(5).
    for (size_t i = chain.size() - 1; i-- > 0;)
        dxmath::MatrixMultiply(&m, m, LocalTransform(s.bones[chain[i]]));
    out = m;
    return true;
}

bool G1mFile::GetGlobalTransform(uint16_t index, dxmath::Matrix &out) const
{
    if (!GetGlobalTransformDX(index, out))
        return false;
    // Elements 12 to 14 hold the translation, which is returned here with its sign flipped. Zeros
    // are skipped so that they do not become -0.
    for (int i = 12; i < 15; i++)
        if (out.m[i] != 0.0f)
            out.m[i] = -out.m[i];
    return true;
}

// --- Bone copy ------------------------------------------------------------------

namespace {

// State shared by the recursive copy. dst is a staged chunk apart from src, so src stays unchanged
// even when other is the same model. Messages are collected here and printed only once the whole
// copy has succeeded.
struct CopyContext
{
    const G1mFile &other;
    const G1MSChunk &src;
    G1MSChunk &dst;
    bool verbose;
    std::vector<std::string> messages;
};

// Copies one bone by id, after making sure that its parent exists in the destination. A false
// result can leave dst partly changed, so the caller must discard it.
bool CopyBoneInto(CopyContext &ctx, int id, bool copy_parents, size_t depth)
{
    // Every step goes one parent up in the source, so a longer walk is a cycle.
    if (depth > ctx.src.bones.size())
        return false;

    uint16_t src_idx = LookupId(ctx.src, id);
    if (src_idx == 0xFFFF || id > 0xFFFE)
        return false;

    G1MSBone bone = ctx.src.bones[src_idx];

    // Parent links are indices and differ between models, so they are translated through the id.
    // If source index 3 has id 40 and the destination keeps id 40 at index 7, the parent becomes
    // 7. A parent already present is used as it is, not overwritten.
    if (bone.parent != 0xFFFF)
    {
        if (bone.parent >= ctx.src.bones.size())
            return false;
        int parent_id = ctx.src.IndexToID(bone.parent);
        if (parent_id < 0)
            return false;
        uint16_t this_parent = LookupId(ctx.dst, parent_id);
        if (this_parent == 0xFFFF)
        {
            if (!copy_parents || !CopyBoneInto(ctx, parent_id, true, depth + 1))
                return false;
            this_parent = LookupId(ctx.dst, parent_id);
            if (this_parent == 0xFFFF)
                return false;
        }
        bone.parent = this_parent;
    }

    // The target is chosen after the parents were copied, because each of those copies may have
    // appended bones and moved the end of the list.
    size_t target;
    bool has_target_id = static_cast<size_t>(id) < ctx.dst.id_table.size() && ctx.dst.id_table[id] != 0xFFFF;
    if (has_target_id)
    {
        target = ctx.dst.id_table[id];
        if (target >= ctx.dst.bones.size())
            return false;
        // Replacing in place keeps the index, so children that point to this bone stay attached,
        // and its existing name is kept.
        ctx.dst.bones[target] = bone;
    }
    else
    {
        // Index 0xFFFF means "no bone", so the last usable index is 0xFFFE.
        if (ctx.dst.bones.size() >= 0xFFFE)
            return false;
        target = ctx.dst.bones.size();
        ctx.dst.bones.push_back(bone);
        if (ctx.dst.id_table.size() < static_cast<size_t>(id) + 1)
            ctx.dst.id_table.resize(static_cast<size_t>(id) + 1, 0xFFFF);
        ctx.dst.id_table[id] = static_cast<uint16_t>(target);
        // An empty name list means that no names are loaded and stays empty. Otherwise it grows
        // along with the bones, so that indices in both lists keep matching.
        if (!ctx.dst.bones_names.empty())
        {
            std::string name;
            if (!ctx.other.BoneIDToName(id, name) || name.empty())
                name = DefaultName(static_cast<uint32_t>(target));
            ctx.dst.bones_names.resize(ctx.dst.bones.size());
            ctx.dst.bones_names[target] = name;
        }
    }

    // Overwriting a bone can close a loop with parents already in this model.
    if (!ChainEndsAtRoot(ctx.dst, target))
        return false;

    if (ctx.verbose)
    {
        std::string name;
        if (ctx.other.BoneIDToName(id, name))
            ctx.messages.push_back("Bone " + name + " copied\n");
        else
            ctx.messages.push_back("Bone " + std::to_string(id) + " copied\n");
    }
    return true;
}

} // namespace

bool G1mFile::CopyBone(const G1mFile &other, int id, bool copy_parents, bool verbose)
{
    if (g1ms.empty() || other.g1ms.empty())
        return false;

    // Work on a copy so that a failure leaves this model as it was.
    G1MSChunk staged = g1ms[0];
    CopyContext ctx{other, other.g1ms[0], staged, verbose, {}};
    if (!CopyBoneInto(ctx, id, copy_parents, 0))
        return false;

    // Everything is committed in one step, and the messages follow only then, so none reports a
    // bone of a copy that failed.
    g1ms[0] = std::move(staged);
    for (const std::string &m : ctx.messages)
        DebugPrintf("%s", m.c_str());
    auto_g1mf = true;
    return true;
}

// --- Debug probes ---------------------------------------------------------------

bool G1mFile::DebugTest()
{
    if (g1mf.empty())
        return true;
    const G1MFChunk &f = g1mf[0];
    if (f.version <= 26)
        return true;
    // num_nuno4s_unk7 (0x118) and num_nuno4s_unk10 (0x124).
    if (f.image[0x118 / 4] == f.image[0x124 / 4])
        return true;
    DebugPrintf("1\n");
    return false;
}

void G1mFile::DebugBonesTest()
{
    if (g1ms.empty())
        return;
    // This fills in default names that remain in the model after the printout.
    if (g1ms[0].bones_names.empty())
        SetDefaultBoneNames();
    for (size_t i = 0; i < g1ms[0].bones.size(); i++)
    {
        dxmath::Matrix m;
        if (!GetGlobalTransformDX(static_cast<uint16_t>(i), m))
            continue;
        // The conditional yields a temporary string, whose life the const reference extends to the
        // end of the loop body.
        const std::string &name = i < g1ms[0].bones_names.size() ? g1ms[0].bones_names[i] : std::string();
        DebugPrintf("%s %f %f %f\n", name.c_str(), m.m[12], m.m[13], m.m[14]);
    }
}

// Prints each stored matrix next to the one computed from the skeleton, for comparison by eye. The
// computed one comes from GetGlobalTransform, so its translation has the flipped sign. A matrix
// index out of range, or a bone without a valid chain, leaves only the heading.
void G1mFile::DebugMatrixTest() const
{
    if (g1mg.empty() || g1mm.empty())
        return;
    const auto &matrices = g1mm[0].matrices;
    for (const G1MGBonesMap &map : g1mg[0].bones_maps.entries)
        for (const G1MGBoneMapEntry &e : map.entries)
        {
            DebugPrintf("------------ Bone %d (matrix %d, unk %d)\nOriginal matrix:\n", static_cast<int>(e.bone),
                        static_cast<int>(e.matrix), static_cast<int>(e.cloth));
            if (e.matrix < matrices.size())
            {
                dxmath::Matrix m;
                for (int i = 0; i < 16; i++)
                    m.m[i] = matrices[e.matrix].m[i];
                PrintMatrix(m);
            }
            DebugPrintf("Calculated matrix (global):\n");
            dxmath::Matrix g;
            if (GetGlobalTransform(static_cast<uint16_t>(e.bone & 0xFFFF), g))
                PrintMatrix(g);
        }
}
