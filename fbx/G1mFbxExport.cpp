// Export of a G1M model's skeleton, meshes and skin into an FBX scene.
#include "g1/G1mFile.h"
#include "g1/G1ByteOrder.h"

#include "debug.h"
#include "fbxsdk.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// uint64_t is not unsigned long long on every platform, so values are cast to this type to match
// the %llu in the messages.
typedef unsigned long long ull;

// IEEE 754 binary16 widened to binary32: every half value, denormals,
// infinities and NaNs (payload kept) included, is exactly representable.
float HalfToFloat(uint16_t h)
{
    // The sign moves from bit 15 to bit 31, hence the shift by 16.
    uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F;
    uint32_t mant = h & 0x3FF;
    uint32_t bits;

    // The exponent bias goes from 15 to 127, hence the 112, and the 10 mantissa bits move to the
    // top of 23, hence the 13. For 0x3C00 the exponent 15 becomes 127 and the mantissa is 0, which
    // gives 0x3F800000, or 1.0.
    if (exp == 0x1F)
        bits = sign | 0x7F800000u | (mant << 13);
    else if (exp != 0)
        bits = sign | ((exp + 112) << 23) | (mant << 13);
    else if (mant == 0)
        bits = sign;
    else
    {
        // Denormal: shift the leading one into the implicit bit.
        int e = -1;
        // The loop ends because mant is not 0 here; the branch before this one took that case. For
        // 0x0001 ten shifts reach 0x400 and leave e at 9, so the exponent is 112 - 9 = 103 and the
        // result is 2^-24, the smallest half.
        do
        {
            mant <<= 1;
            e++;
        } while (!(mant & 0x400));
        bits = sign | static_cast<uint32_t>(112 - e) << 23 | ((mant & 0x3FF) << 13);
    }

    float f;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules, which a pointer
    // cast would do.
    memcpy(&f, &bits, sizeof(f));
    return f;
}

float HalfAt(const uint8_t *p)
{
    return HalfToFloat(GetLE16(p));
}

// A weight computed from the stored ones: tiny or negative rests are 0.
float Rest(float w)
{
    // Rounding in the stored weights can leave a rest slightly off 0 where they were meant to add
    // up to 1. A rest of 0.25 is kept, while 0.00005 or -0.001 becomes 0.
    const float kMinWeight = 1e-4f; // 0x38D1B717
    return (w < kMinWeight) ? 0.0f : w;
}

// Reads 12 or 16 bytes at data without a bounds check, so CheckSubmesh has to compare the element
// with the vertex size first. Three stored floats get a fourth component of 1.0. An unknown format
// leaves out untouched and prints a message.
bool GetPosition(const uint8_t *data, FbxVector4 &out, uint16_t format)
{
    switch (format)
    {
    case FORMAT_R32G32B32_FLOAT:
        out.Set(GetLEFloat(data), GetLEFloat(data + 4), GetLEFloat(data + 8), 1.0);
        return true;
    case FORMAT_R32G32B32A32_FLOAT:
        out.Set(GetLEFloat(data), GetLEFloat(data + 4), GetLEFloat(data + 8), GetLEFloat(data + 12));
        return true;
    default:
        DebugPrintf("Unknown format for position (%d)\n", format);
        return false;
    }
}

// Bytes a known element format takes; 0 for a format the decoders do not read.
uint32_t ElementSize(uint8_t type, uint16_t format)
{
    // The sizes have to stay in step with what GetPosition, GetNormal, GetUV, GetWeights and
    // GetBoneIndices read. A format added to a decoder but not here gives 0, and CheckSubmesh then
    // skips its bounds check for that element.
    switch (type)
    {
    case SEMANTIC_POSITION:
        return format == 2 ? 12 : format == 3 ? 16 : 0;
    case SEMANTIC_NORMAL:
        return format == 2 ? 12 : format == 3 ? 16 : format == 11 ? 8 : 0;
    case SEMANTIC_TEXCOORD:
        return format == 1 ? 8 : format == 10 ? 4 : 0;
    case SEMANTIC_BLENDINDICES:
        return format == 5 ? 4 : format == 7 ? 8 : 0;
    case SEMANTIC_BLENDWEIGHT:
        switch (format)
        {
        case 1: return 8;
        case 2: return 12;
        case 3: return 16;
        case 10: return 4;
        case 11: return 8;
        }
        return 0;
    }
    return 0;
}

// The elements of a layout the export reads: offset and format of the last
// semantic of each type at index 0.
struct Element
{
    // A flag of its own is needed because offset 0 is a real place in the vertex and cannot stand
    // for a missing element.
    bool present = false;
    uint16_t offset = 0;
    uint16_t format = 0;
};

struct UsedElements
{
    Element position, normal, uv, weights, indices;
};

// Without with_skin the weights and indices stay marked as absent, so the later checks, warnings
// and skin code pass them over as if the layout did not have them.
UsedElements ScanLayout(const G1MGLayout &layout, bool with_skin)
{
    UsedElements e;
    for (const G1MGSemantic &s : layout.semantics)
    {
        // A further set of the same type, such as a second UV set at index 1, is skipped. Since a
        // later semantic overwrites an earlier one, it would otherwise replace the first set.
        if (s.index != 0)
            continue;
        Element *el = nullptr;
        switch (s.type)
        {
        case SEMANTIC_POSITION: el = &e.position; break;
        case SEMANTIC_NORMAL: el = &e.normal; break;
        case SEMANTIC_TEXCOORD: el = &e.uv; break;
        case SEMANTIC_BLENDWEIGHT: if (with_skin) el = &e.weights; break;
        case SEMANTIC_BLENDINDICES: if (with_skin) el = &e.indices; break;
        default: break;
        }
        if (el)
        {
            el->present = true;
            el->offset = s.offset;
            el->format = s.format;
        }
    }
    return e;
}

// pos counts indices, not bytes, and is not checked here. Any width other than 8 or 16 is read as
// 32 bits, so callers must have established both the width and the range, as CheckSubmesh does
// before the export reads the polygons.
uint32_t IndexAt(const G1MGIndexBuffer &ib, uint64_t pos)
{
    const uint8_t *p = ib.data.data();
    switch (ib.bits)
    {
    case 8: return p[pos];
    case 16: return GetLE16(p + pos * 2);
    default: return GetLE32(p + pos * 4);
    }
}

// The checks that keep the export inside the model's buffers and refuse what
// it cannot read, made before anything is added to the scene. Prints one
// message naming the fault, and returns false, for a submesh the export
// cannot read safely.
bool CheckSubmesh(const G1MGChunk &g, const G1MSChunk *skel, uint64_t i, const UsedElements &e, bool skin)
{
    // The caller must already have checked that sm.VB and sm.IB exist and that vertex_size is not
    // 0, because both entries are used here at once and the vertex count is a division by that
    // size.
    const G1MGSubmesh &sm = g.submeshes.entries[i];
    const G1MGVertexBuffer &vb = g.vertex_buffers.entries[sm.VB];
    const uint64_t num_vertices = vb.data.size() / vb.vertex_size;

    // The mesh counts its control points in an int, and ExportFbxSubmesh casts this same count to
    // one, so a larger count has to stop here.
    if (num_vertices > static_cast<uint64_t>(INT_MAX))
    {
        DebugPrintf("Submesh %llu: vertex buffer %u holds too many vertices (%llu).\n", (ull)i, sm.VB,
                    (ull)num_vertices);
        return false;
    }

    const struct { const Element *el; uint8_t type; const char *name; } used[] = {
        {&e.position, SEMANTIC_POSITION, "position"}, {&e.normal, SEMANTIC_NORMAL, "normal"},
        {&e.uv, SEMANTIC_TEXCOORD, "uv"},             {&e.weights, SEMANTIC_BLENDWEIGHT, "weights"},
        {&e.indices, SEMANTIC_BLENDINDICES, "indices"},
    };
    for (const auto &u : used)
    {
        if (!u.el->present)
            continue;
        uint32_t size = ElementSize(u.type, u.el->format);
        // An element may end exactly where the vertex ends: offset 24 plus 12 bytes fits a vertex
        // size of 36 but not one of 32. Size 0 means a format the decoders do not read; that case
        // is left to the trial decoding below, which prints its own message.
        if (size != 0 && static_cast<uint64_t>(u.el->offset) + size > vb.vertex_size)
        {
            DebugPrintf("Submesh %llu: the %s element (offset %u, %u bytes) does not fit in the vertex size %u.\n",
                        (ull)i, u.name, u.el->offset, size, vb.vertex_size);
            return false;
        }
    }

    const G1MGIndexBuffer &ib = g.index_buffers.entries[sm.IB];
    // Other widths fall through to the refusal at the end. Here they would make the division by
    // bits / 8 meaningless, or zero, and IndexAt would misread them.
    if (ib.bits == 8 || ib.bits == 16 || ib.bits == 32)
    {
        const uint64_t count = ib.data.size() / (ib.bits / 8);
        // The sum is made in 64 bits so that a large start and a large count cannot wrap around to
        // a small end and pass the comparison.
        const uint64_t end = static_cast<uint64_t>(sm.IB_Start) + sm.NumIndices;
        if (end > count)
        {
            DebugPrintf("Submesh %llu: indices %u to %llu lie beyond index buffer %u (%llu indices).\n", (ull)i,
                        sm.IB_Start, (ull)end, sm.IB, (ull)count);
            return false;
        }
        // A count that is not a multiple of 3 is refused further down, so scanning its indices
        // would be wasted work.
        if (sm.NumIndices % 3 == 0)
        {
            for (uint64_t k = sm.IB_Start; k < end; k++)
            {
                // The export uses each index as a control point number and as a position in its
                // list of drawn vertices, so one equal to the vertex count is already too large.
                uint32_t v = IndexAt(ib, k);
                if (v >= num_vertices)
                {
                    DebugPrintf("Submesh %llu: index %u (at %llu) is not below the vertex count %llu.\n", (ull)i, v,
                                (ull)k, (ull)num_vertices);
                    return false;
                }
            }
        }
    }

    // The bones map is looked at just for a submesh that will be skinned. Without a skeleton there
    // are 0 names, so a map with any entry is refused; an empty map passes this loop.
    if (skin)
    {
        if (sm.Bones_map >= g.bones_maps.entries.size())
        {
            DebugPrintf("Submesh %llu refers to bones map %u, which does not exist.\n", (ull)i, sm.Bones_map);
            return false;
        }
        const size_t num_names = skel ? skel->bones_names.size() : 0;
        for (const G1MGBoneMapEntry &entry : g.bones_maps.entries[sm.Bones_map].entries)
        {
            if (entry.bone >= num_names)
            {
                DebugPrintf("Submesh %llu: bones map %u names bone %u, beyond the %zu named bones.\n", (ull)i,
                            sm.Bones_map, entry.bone, num_names);
                return false;
            }
        }
    }

    // Decoding the first vertex refuses an element format the decoders do
    // not know; the others are in the same formats.
    if (num_vertices > 0)
    {
        // The decoded values are thrown away and just the success of the calls counts. One whole
        // vertex is known to be present, and the size check above covers the formats with a known
        // size. The skin elements are tried last, and not at all for a mesh without skin.
        const uint8_t *v = vb.data.data();
        FbxVector4 v4;
        FbxVector2 v2;
        float w[4];
        uint32_t bi[4];
        if (!GetPosition(v + e.position.offset, v4, e.position.format) ||
            (e.normal.present && !G1mFile::GetNormal(v + e.normal.offset, v4, e.normal.format)) ||
            (e.uv.present && !G1mFile::GetUV(v + e.uv.offset, v2, e.uv.format)) ||
            (skin && (!G1mFile::GetWeights(v + e.weights.offset, w, e.weights.format) ||
                      !G1mFile::GetBoneIndices(v + e.indices.offset, bi, e.indices.format))))
            return false;
    }

    // The index scan above was skipped for this case and for an unknown index width, so both must
    // be refused before the function can return true. The polygon loop steps by three and would
    // read past the verified end on a remainder.
    if (sm.NumIndices % 3 != 0)
    {
        DebugPrintf("Num faces not multiple of 3 (%u)\n", sm.NumIndices);
        return false;
    }
    if (ib.bits != 8 && ib.bits != 16 && ib.bits != 32)
    {
        DebugPrintf("Unknown indices format (%d)\n", static_cast<int>(ib.bits));
        return false;
    }
    return true;
}

} // namespace

// Gives the four stored numbers widened to 32 bits. They are not bone numbers yet:
// ExportFbxSubmeshSkin divides them by 3 to find an entry of the bones map. An unknown format
// leaves out untouched.
bool G1mFile::GetBoneIndices(const uint8_t *data, uint32_t out[4], uint16_t format)
{
    switch (format)
    {
    case FORMAT_R8G8B8A8_UINT:
        for (int j = 0; j < 4; j++)
            out[j] = data[j];
        return true;
    case FORMAT_R16G16B16A16_UINT:
        for (int j = 0; j < 4; j++)
            out[j] = GetLE16(data + 2 * j);
        return true;
    default:
        DebugPrintf("Unknown format for indices (%d)\n", format);
        return false;
    }
}

// The vector is passed on as stored and is not normalised. Three floats leave the fourth component
// at 1.0, while the four-component formats deliver the one in the file.
bool G1mFile::GetNormal(const uint8_t *data, FbxVector4 &out, uint16_t format)
{
    switch (format)
    {
    case FORMAT_R32G32B32_FLOAT:
        out.Set(GetLEFloat(data), GetLEFloat(data + 4), GetLEFloat(data + 8), 1.0);
        return true;
    case FORMAT_R32G32B32A32_FLOAT:
        out.Set(GetLEFloat(data), GetLEFloat(data + 4), GetLEFloat(data + 8), GetLEFloat(data + 12));
        return true;
    case FORMAT_R16G16B16A16_FLOAT:
        out.Set(HalfAt(data), HalfAt(data + 2), HalfAt(data + 4), HalfAt(data + 6));
        return true;
    default:
        DebugPrintf("Unknown format for normal (%d)\n", format);
        return false;
    }
}

// Both coordinates go out as they are stored; V is not flipped on the way.
bool G1mFile::GetUV(const uint8_t *data, FbxVector2 &out, uint16_t format)
{
    switch (format)
    {
    case FORMAT_R32G32_FLOAT:
        out.Set(GetLEFloat(data), GetLEFloat(data + 4));
        return true;
    case FORMAT_R16G16_FLOAT:
        out.Set(HalfAt(data), HalfAt(data + 2));
        return true;
    default:
        DebugPrintf("Unknown format for UV (%d)\n", format);
        return false;
    }
}

// Fills four weights whatever the format holds. When two or three are stored, the next one is what
// they leave of 1: 0.5 and 0.25 give a third weight of 0.25 and a fourth of 0. Four stored weights
// are taken as they are, without Rest and without scaling their sum to 1.
bool G1mFile::GetWeights(const uint8_t *data, float out[4], uint16_t format)
{
    switch (format)
    {
    case FORMAT_R32G32_FLOAT:
    case FORMAT_R16G16_FLOAT:
        if (format == FORMAT_R32G32_FLOAT)
        {
            out[0] = GetLEFloat(data);
            out[1] = GetLEFloat(data + 4);
        }
        else
        {
            out[0] = HalfAt(data);
            out[1] = HalfAt(data + 2);
        }
        out[2] = Rest(1.0f - out[0] - out[1]);
        out[3] = 0.0f;
        return true;
    case FORMAT_R32G32B32_FLOAT:
        out[0] = GetLEFloat(data);
        out[1] = GetLEFloat(data + 4);
        out[2] = GetLEFloat(data + 8);
        out[3] = Rest(1.0f - out[0] - out[1] - out[2]);
        return true;
    case FORMAT_R32G32B32A32_FLOAT:
        for (int j = 0; j < 4; j++)
            out[j] = GetLEFloat(data + 4 * j);
        return true;
    case FORMAT_R16G16B16A16_FLOAT:
        for (int j = 0; j < 4; j++)
            out[j] = HalfAt(data + 2 * j);
        return true;
    default:
        DebugPrintf("Unknown format for weights (%d)\n", format);
        return false;
    }
}

// Cache for the skins of one export: bone nodes by name and their global matrices, so that many
// submeshes on one skeleton do not repeat the work. It does not notice a node that is renamed or
// moved, which is why ExportFbx and ExportFbxSkeleton drop it when they start.
struct G1mFile::FbxSkinLinks
{
    // These three identify what the cache was built for; SkinLinks compares them and does not read
    // the list through this pointer.
    const std::vector<FbxNode *> *nodes = nullptr;
    size_t count = 0;
    const FbxScene *scene = nullptr;
    // The first node of the list by each name.
    std::unordered_map<std::string, FbxNode *> by_name;
    std::unordered_map<const FbxNode *, FbxAMatrix> global;

    // What EvaluateGlobalTransform gives for the node (the product of the
    // local transforms from the top of its hierarchy down, in that order),
    // each node's product kept for its descendants.
    const FbxAMatrix &Global(FbxNode *node)
    {
        // The way up stops at the first ancestor whose matrix is stored. Going back down from the
        // end of path, each parent is in the map before its child asks for it. For a chain root,
        // hip, knee the path is knee, hip, root, and the products are made in the order root, hip,
        // knee.
        std::vector<FbxNode *> path;
        for (FbxNode *n = node; n && global.find(n) == global.end(); n = n->GetParent())
            path.push_back(n);
        for (size_t i = path.size(); i-- > 0;)
        {
            FbxNode *n = path[i];
            const FbxNode *parent = n->GetParent();
            // A node at the top starts from the identity matrix.
            const FbxAMatrix above = parent ? global.at(parent) : FbxAMatrix();
            global.emplace(n, above * n->EvaluateLocalTransform(FBXSDK_TIME_INFINITE, FbxNode::eSourcePivot, false,
                                                                false));
        }
        // The reference stays valid while later calls add nodes, since an unordered_map does not
        // move its elements when it grows.
        return global.at(node);
    }
};

// Reuses the cache while list, length and scene are the same, and otherwise builds a new one. The
// length is compared too because the same vector may have been refilled. Null slots, left by bones
// that got no node, are skipped, and emplace keeps the first node when a name repeats.
G1mFile::FbxSkinLinks &G1mFile::SkinLinks(std::vector<FbxNode *> *nodes, FbxScene *scene)
{
    FbxSkinLinks *links = fbx_skin_links.get();
    if (links && links->nodes == nodes && links->count == nodes->size() && links->scene == scene)
        return *links;

    fbx_skin_links = std::make_shared<FbxSkinLinks>();
    links = fbx_skin_links.get();
    links->nodes = nodes;
    links->count = nodes->size();
    links->scene = scene;
    links->by_name.reserve(nodes->size());
    for (FbxNode *n : *nodes)
        if (n)
            links->by_name.emplace(n->GetName(), n);
    return *links;
}

// Builds the nodes that ExportFbx later needs for skinning, so it has to run first when a skin is
// wanted. The links are reset because new nodes make the stored pointers and matrices stale.
bool G1mFile::ExportFbxSkeleton(FbxScene *scene, std::vector<FbxNode *> &nodes)
{
    fbx_skin_links.reset();
    if (g1ms.empty())
        return false;

    // The names must exist before the nodes are made: the nodes take them, and the skin finds its
    // bones again by the same names.
    if (g1ms[0].bones_names.empty())
        SetDefaultBoneNames();

    // ExportBonesToFbx fills just the slots that exist, so the list gets its full size beforehand.
    // A bone that the walk does not reach keeps a null slot.
    nodes.assign(g1ms[0].bones.size(), nullptr);
    return ExportBonesToFbx(0xFFFF, scene->GetRootNode(), scene, &nodes);
}

// Adds the descendants of parent below parent_node, not parent itself; 0xFFFF starts from the
// roots. It also returns true when there is nothing to add.
bool G1mFile::ExportBonesToFbx(uint16_t parent, FbxNode *parent_node, FbxScene *scene, std::vector<FbxNode *> *nodes)
{
    if (g1ms.empty())
        return true;

    const G1MSChunk &s = g1ms[0];
    const size_t num_bones = s.bones.size();

    // Children of every bone in index order, and the roots under the key
    // num_bones, so that the walk is linear in the bone count.
    std::vector<std::vector<uint32_t>> children(num_bones + 1);
    for (size_t b = 0; b < num_bones; b++)
    {
        // A parent that is neither 0xFFFF nor an existing bone puts the bone in no list, so it and
        // the bones below it get no node from a walk that starts at the roots.
        uint16_t p = s.bones[b].parent;
        if (p == 0xFFFF)
            children[num_bones].push_back(static_cast<uint32_t>(b));
        else if (p < num_bones)
            children[p].push_back(static_cast<uint32_t>(b));
    }

    const size_t start = (parent == 0xFFFF) ? num_bones : parent;
    if (start > num_bones)
        return true;

    // Depth first, children in index order, with an explicit stack so that a
    // long chain of bones cannot exhaust the call stack.
    struct Pending
    {
        uint32_t bone;
        FbxNode *parent_node;
    };
    std::vector<Pending> stack;
    // Pushed in reverse, because the stack hands out the last one first: children 2 and 5 go on as
    // 5, 2 and come off as 2, 5.
    for (auto it = children[start].rbegin(); it != children[start].rend(); ++it)
        stack.push_back(Pending{*it, parent_node});

    while (!stack.empty())
    {
        Pending p = stack.back();
        stack.pop_back();
        const uint32_t b = p.bone;
        const G1MSBone &bone = s.bones[b];
        // The name list may be shorter than the bone list; the bones beyond it get an empty name.
        const char *name = b < s.bones_names.size() ? s.bones_names[b].c_str() : "";

        FbxSkeleton *attr = FbxSkeleton::Create(scene, name);
        attr->SetSkeletonType(bone.parent == 0xFFFF ? FbxSkeleton::eRoot : FbxSkeleton::eLimbNode);

        FbxNode *node = FbxNode::Create(scene, name);
        node->SetNodeAttribute(attr);
        p.parent_node->AddChild(node);

        node->LclTranslation.Set(FbxDouble3(bone.Translation[0], bone.Translation[1], bone.Translation[2]));
        FbxVector4 euler;
        // The stored quaternion is in x, y, z, w order. SetXYZ turns it into Euler angles in
        // degrees, the unit that LclRotation takes.
        euler.SetXYZ(FbxQuaternion(bone.RotationQ[0], bone.RotationQ[1], bone.RotationQ[2], bone.RotationQ[3]));
        node->LclRotation.Set(FbxDouble3(euler[0], euler[1], euler[2]));
        node->LclScaling.Set(FbxDouble3(bone.Scale[0], bone.Scale[1], bone.Scale[2]));

        if (nodes && b < nodes->size())
            (*nodes)[b] = node;

        for (auto it = children[b].rbegin(); it != children[b].rend(); ++it)
            stack.push_back(Pending{*it, node});
    }
    return true;
}

// Stops at the first submesh that fails; those before it stay in the scene. With release_buffers
// the model's vertex and index data are emptied along the way, so the model cannot be exported a
// second time from memory.
bool G1mFile::ExportFbx(FbxScene *scene, std::vector<FbxNode *> *nodes, bool release_buffers)
{
    fbx_skin_links.reset();
    if (g1mg.empty())
        return false;

    const G1MGChunk &g = g1mg[0];
    const std::vector<G1MGSubmesh> &submeshes = g.submeshes.entries;
    // Records the last submesh that uses each buffer, since an earlier release would leave later
    // ones without data. Submeshes on vertex buffers 0, 0 and 1 give last_vb = 1, 2, so buffer 0
    // is freed during submesh 1. SIZE_MAX marks a buffer without users, and numbers out of range
    // are left for ExportFbxSubmesh to report.
    std::vector<size_t> last_vb(g.vertex_buffers.entries.size(), SIZE_MAX);
    std::vector<size_t> last_ib(g.index_buffers.entries.size(), SIZE_MAX);
    for (size_t i = 0; i < submeshes.size(); i++)
    {
        if (submeshes[i].VB < last_vb.size())
            last_vb[submeshes[i].VB] = i;
        if (submeshes[i].IB < last_ib.size())
            last_ib[submeshes[i].IB] = i;
    }
    std::vector<const FbxMesh *> by_vb(g.vertex_buffers.entries.size(), nullptr);
    for (size_t i = 0; i < submeshes.size(); i++)
    {
        const G1MGSubmesh &sm = submeshes[i];
        const bool release_vb = release_buffers && sm.VB < last_vb.size() && last_vb[sm.VB] == i;
        const bool release_ib = release_buffers && sm.IB < last_ib.size() && last_ib[sm.IB] == i;
        if (!ExportFbxSubmesh(i, scene, nodes, release_vb, release_ib, &by_vb))
            return false;
    }
    return true;
}

// Exports one submesh without a table of earlier meshes, so its vertices are read afresh. The skin
// links are not reset here, which lets a series of such calls share them.
bool G1mFile::ExportFbxSubmesh(uint64_t submesh, FbxScene *scene, std::vector<FbxNode *> *nodes, bool release_vb,
                               bool release_ib)
{
    return ExportFbxSubmesh(submesh, scene, nodes, release_vb, release_ib, nullptr);
}

// The order of the steps matters: the checks come before anything is created, the polygons are
// read before the index buffer is freed, and positions and weights are copied out before the
// vertex buffer is freed. The skin then works from the copies alone.
bool G1mFile::ExportFbxSubmesh(uint64_t submesh, FbxScene *scene, std::vector<FbxNode *> *nodes, bool release_vb,
                               bool release_ib, std::vector<const FbxMesh *> *by_vb)
{
    if (g1mg.empty() || submesh >= g1mg[0].submeshes.entries.size())
        return false;

    const G1MGChunk &g = g1mg[0];
    const G1MGSubmesh &sm = g.submeshes.entries[submesh];
    const ull i = submesh;

    if (sm.VB >= g.vertex_buffers.entries.size())
    {
        DebugPrintf("Submesh %llu refers to vertex buffer %u, which does not exist.\n", i, sm.VB);
        return false;
    }
    // Layouts are paired with vertex buffers by number, so the buffer's index must also exist in
    // the layout list.
    if (sm.VB >= g.layouts.entries.size())
    {
        DebugPrintf("Submesh %llu refers to layout %u, which does not exist.\n", i, sm.VB);
        return false;
    }
    if (sm.IB >= g.index_buffers.entries.size())
    {
        DebugPrintf("Submesh %llu refers to index buffer %u, which does not exist.\n", i, sm.IB);
        return false;
    }

    const G1MGVertexBuffer &vb = g.vertex_buffers.entries[sm.VB];
    const G1MGIndexBuffer &ib = g.index_buffers.entries[sm.IB];
    // This has to come before CheckSubmesh, which divides by the vertex size.
    if (vb.vertex_size == 0)
    {
        DebugPrintf("Submesh %llu: vertex buffer %u has a vertex size of 0.\n", i, sm.VB);
        return false;
    }

    const UsedElements e = ScanLayout(g.layouts.entries[sm.VB], nodes != nullptr);
    if (!e.position.present)
    {
        DebugPrintf("No position info found on mesh %llu\n", i);
        return false;
    }

    // A mesh with just one of the two skin elements is still exported, without a skin and with a
    // warning below.
    const bool skin = nodes && e.weights.present && e.indices.present;
    if (!CheckSubmesh(g, g1ms.empty() ? nullptr : &g1ms[0], submesh, e, skin))
        return false;

    const int num_vertices = static_cast<int>(vb.data.size() / vb.vertex_size);

    std::string name = "Mesh" + std::to_string(i);
    FbxMesh *mesh = FbxMesh::Create(scene, name.c_str());
    if (!mesh)
        return false;

    FbxGeometryElementNormal *normals = nullptr;
    FbxGeometryElementUV *uvs = nullptr;
    if (e.normal.present)
    {
        normals = mesh->CreateElementNormal();
        // One value per control point, in the same order, with no index list. The vertex loop must
        // therefore add exactly one normal for each vertex it reads, and the UVs follow the same
        // rule.
        normals->SetMappingMode(FbxLayerElement::eByControlPoint);
        normals->SetReferenceMode(FbxLayerElement::eDirect);
    }
    if (e.uv.present)
    {
        uvs = mesh->CreateElementUV("DiffuseUV", FbxLayerElement::eTextureDiffuse);
        uvs->SetMappingMode(FbxLayerElement::eByControlPoint);
        uvs->SetReferenceMode(FbxLayerElement::eDirect);
    }

    if (!normals)
        DebugPrintf("Warning: no normal on mesh %llu\n", i);
    if (!uvs)
        DebugPrintf("Warning: no uv on mesh %llu\n", i);
    if (e.weights.present && !e.indices.present)
        DebugPrintf("Warning: %llu has weights but not indices.\n", i);
    if (e.indices.present && !e.weights.present)
        DebugPrintf("Warning: %llu has indices but not weights.\n", i);

    FbxNode *node = FbxNode::Create(scene, name.c_str());
    node->LclTranslation.Set(FbxDouble3(0, 0, 0));
    node->LclScaling.Set(FbxDouble3(1, 1, 1));
    node->LclRotation.Set(FbxDouble3(0, 0, 0));

    // A mesh made earlier in this export of the same vertex buffer, with
    // the same layout and so the same elements, holds the very values this
    // one would read: they are shared, not read again.
    const FbxMesh *same = by_vb && sm.VB < by_vb->size() ? (*by_vb)[sm.VB] : nullptr;
    // If one mesh has an element and the other lacks it, there would be no array to share, so the
    // vertices are read from the buffer instead.
    if (same && (same->GetElementNormalCount() != (normals ? 1 : 0) || same->GetElementUVCount() != (uvs ? 1 : 0)))
        same = nullptr;

    std::vector<bool> used;
    // Marks the vertices this submesh draws. Several submeshes may use one vertex buffer, and a
    // skin should weight just its own part.
    if (skin)
        used.assign(static_cast<size_t>(num_vertices), false);

    mesh->ReservePolygonCount(static_cast<int>(sm.NumIndices / 3));
    mesh->ReservePolygonVertexCount(static_cast<int>(sm.NumIndices));
    for (uint64_t t = 0; t < sm.NumIndices; t += 3)
    {
        mesh->BeginPolygon(-1, -1, -1, true);
        for (uint64_t c = 0; c < 3; c++)
        {
            uint32_t v = IndexAt(ib, sm.IB_Start + t + c);
            mesh->AddPolygon(static_cast<int>(v), -1);
            if (skin)
                used[v] = true;
        }
        mesh->EndPolygon();
    }
    // Swapping with an empty vector gives the memory back, which clear() would not have to do. The
    // name ib still refers to this buffer, so no index may be read after this point.
    if (release_ib)
        std::vector<uint8_t>().swap(g1mg[0].index_buffers.entries[sm.IB].data);

    // Whole vertices only: a partial one at the end of the data is not read.
    if (same)
    {
        mesh->ShareControlPoints(*same);
        if (normals)
            normals->GetDirectArray().Share(same->GetElementNormal()->GetDirectArray());
        if (uvs)
            uvs->GetDirectArray().Share(same->GetElementUV()->GetDirectArray());
    }
    else
    {
        mesh->InitControlPoints(num_vertices);
        if (normals)
            normals->GetDirectArray().Reserve(num_vertices);
        if (uvs)
            uvs->GetDirectArray().Reserve(num_vertices);
        FbxVector4 *points = mesh->GetControlPoints();
        // The whole buffer is read, not just the drawn vertices. The indices then serve unchanged
        // as control point numbers, and another submesh on the same buffer can share the result.
        for (int k = 0; k < num_vertices; k++)
        {
            const uint8_t *v = vb.data.data() + static_cast<size_t>(k) * vb.vertex_size;

            if (!GetPosition(v + e.position.offset, points[k], e.position.format))
                return false;

            if (normals)
            {
                FbxVector4 n;
                if (!GetNormal(v + e.normal.offset, n, e.normal.format))
                    return false;
                normals->GetDirectArray().Add(n);
            }
            if (uvs)
            {
                FbxVector2 uv;
                if (!GetUV(v + e.uv.offset, uv, e.uv.format))
                    return false;
                uvs->GetDirectArray().Add(uv);
            }
        }
        // Entered after the loop, so that a mesh whose decoding failed halfway is not offered for
        // sharing.
        if (by_vb && sm.VB < by_vb->size())
            (*by_vb)[sm.VB] = mesh;
    }

    // The weights of the vertices the submesh draws (the skin reads no
    // others), four per vertex.
    std::vector<float> weights;
    std::vector<uint16_t> blend_indices;   // the formats hold 8 or 16 bits
    if (skin)
    {
        // Sized for the whole buffer so that vertex k has its four slots at 4 * k. Undrawn
        // vertices keep zeros there and are skipped by the skin.
        weights.assign(static_cast<size_t>(num_vertices) * 4, 0.0f);
        blend_indices.assign(static_cast<size_t>(num_vertices) * 4, 0);
        for (int k = 0; k < num_vertices; k++)
        {
            if (!used[k])
                continue;
            const uint8_t *v = vb.data.data() + static_cast<size_t>(k) * vb.vertex_size;
            uint32_t bi[4];
            if (!GetWeights(v + e.weights.offset, &weights[static_cast<size_t>(k) * 4], e.weights.format) ||
                !GetBoneIndices(v + e.indices.offset, bi, e.indices.format))
                return false;
            for (size_t j = 0; j < 4; j++)
                blend_indices[static_cast<size_t>(k) * 4 + j] = static_cast<uint16_t>(bi[j]);
        }
    }

    // Nothing below reads the vertex data: the mesh and the weight arrays hold their own values by
    // now.
    if (release_vb)
        std::vector<uint8_t>().swap(g1mg[0].vertex_buffers.entries[sm.VB].data);

    node->SetNodeAttribute(mesh);

    if (skin)
    {
        if (!ExportFbxSubmeshSkin(g.bones_maps.entries[sm.Bones_map], weights, blend_indices, used, nodes, scene,
                                  mesh))
        {
            DebugPrintf("Skin failed on %llu\n", i);
            return false;
        }
    }

    // The node joins the scene's hierarchy as the last step, so a submesh whose skin failed does
    // not show up under the root.
    scene->GetRootNode()->AddChild(node);
    return true;
}

// Makes one cluster for each entry of the bones map, in map order, so that a position in clusters
// is also a position in the map. A first pass over the vertices counts the weights per cluster and
// a second one adds them. An entry without a name or node fails the whole skin.
bool G1mFile::ExportFbxSubmeshSkin(const G1MGBonesMap &bones_map, const std::vector<float> &weights,
                                   const std::vector<uint16_t> &indices, const std::vector<bool> &used,
                                   std::vector<FbxNode *> *nodes, FbxScene *scene, FbxMesh *mesh)
{
    if (!nodes || g1ms.empty())
        return false;
    const std::vector<std::string> &names = g1ms[0].bones_names;

    FbxSkinLinks &links = SkinLinks(nodes, scene);

    FbxSkin *skin = FbxSkin::Create(scene, "");
    std::vector<FbxCluster *> clusters;
    clusters.reserve(bones_map.entries.size());

    for (const G1MGBoneMapEntry &entry : bones_map.entries)
    {
        if (entry.bone >= names.size())
            return false;

        auto found = links.by_name.find(names[entry.bone]);
        if (found == links.by_name.end())
            return false;
        FbxNode *link = found->second;

        FbxCluster *cluster = FbxCluster::Create(scene, link->GetName());
        cluster->SetLink(link);
        cluster->SetLinkMode(FbxCluster::eTotalOne);
        // The bind matrix is the bone's global transform without animation, taken from the node's
        // present local values. The bones must therefore still stand in their rest pose here.
        cluster->SetTransformLinkMatrix(links.Global(link));
        skin->AddCluster(cluster);
        clusters.push_back(cluster);
    }

    // A vertex naming the same entry in several of its four slots (unused
    // slots usually name entry 0 with weight 0) gets one weight on that
    // cluster, the sum of its slots: importers that keep the last of repeated
    // entries would otherwise drop the real weight for a zero.
    const size_t num_quads = std::min(weights.size(), indices.size()) / 4;
    // The three arrays should describe the same vertices; taking the shortest keeps the reads
    // below inside each of them.
    const size_t limit = std::min(num_quads, used.size());
    // Each cluster's arrays sized once: at most one weight per vertex.
    std::vector<int> per_cluster(clusters.size(), 0);
    for (size_t v = 0; v < limit; v++)
    {
        if (!used[v])
            continue;
        uint32_t seen[4];
        int n = 0;
        for (size_t j = 0; j < 4; j++)
        {
            const uint32_t d = indices[4 * v + j];
            // Stored indices are three times the entry number: 6 means cluster 2. A value such as
            // 7, or one beyond the last cluster, is passed over along with its weight. The search
            // in seen counts a cluster once per vertex, so slots 0, 3, 0, 0 add one to clusters 0
            // and 1.
            if (d % 3 != 0 || d / 3 >= clusters.size() || std::find(seen, seen + n, d / 3) != seen + n)
                continue;
            seen[n++] = d / 3;
            per_cluster[d / 3]++;
        }
    }
    // The counting above must accept the same slots as the adding below, or the reserved sizes
    // will not match what is added.
    for (size_t c = 0; c < clusters.size(); c++)
        clusters[c]->ReserveControlPointIndices(per_cluster[c]);
    for (size_t v = 0; v < limit; v++)
    {
        if (!used[v])
            continue;
        uint32_t cluster_of[4];
        double sum[4];
        int n = 0;
        for (size_t j = 0; j < 4; j++)
        {
            const uint32_t d = indices[4 * v + j];
            if (d % 3 != 0 || d / 3 >= clusters.size())
                continue;
            // Finds the cluster among those already met for this vertex, or opens a new sum for
            // it. Indices 0, 3, 0, 0 with weights 0.75, 0.25, 0, 0 end as 0.75 on cluster 0 and
            // 0.25 on cluster 1.
            int k = 0;
            while (k < n && cluster_of[k] != d / 3)
                k++;
            if (k == n)
            {
                cluster_of[n] = d / 3;
                sum[n++] = 0.0;
            }
            sum[k] += static_cast<double>(weights[4 * v + j]);
        }
        // A sum of 0 is added as well, which agrees with the count made in the first pass.
        for (int k = 0; k < n; k++)
            clusters[cluster_of[k]]->AddControlPointIndex(static_cast<int>(v), sum[k]);
    }

    // The skin is attached once it is complete, so the early returns above leave the mesh without
    // a deformer.
    mesh->AddDeformer(skin);
    return true;
}
