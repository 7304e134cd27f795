// Export of G1M skeletons, meshes and skins into the FBX scene model: the
// vertex decoders, the edge cases of the skin, and the refusal of models
// whose submeshes point outside their buffers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "debug.h"
#include "fbxsdk.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"
#include "platform/fbx/FbxWriter.h"

namespace {

// Comparing bits is stricter than comparing floats: a NaN is unequal to itself, and 0.0 equals
// -0.0, so == could check neither the NaN payloads nor the sign of zero.
uint32_t FloatBits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Writes each value low byte first, the order in which the decoders read it: 0x3C00 becomes 00 3C.
std::vector<uint8_t> Halves(std::initializer_list<uint16_t> hs)
{
    std::vector<uint8_t> out;
    for (uint16_t h : hs)
    {
        out.push_back(static_cast<uint8_t>(h));
        out.push_back(static_cast<uint8_t>(h >> 8));
    }
    return out;
}

std::vector<uint8_t> Floats(std::initializer_list<float> fs)
{
    std::vector<uint8_t> out(fs.size() * 4);
    size_t k = 0;
    for (float f : fs)
        memcpy(&out[4 * k++], &f, 4);
    return out;
}

// Byte offsets in the skinned model's default vertex (48 bytes).
constexpr size_t kWeightOff = 32, kIndexOff = 44;

// The result of one export run. The nodes are indexed by bone number, with a null where a bone got
// no node, and err holds the stderr text of the skeleton and the mesh step together.
struct Export
{
    FbxScene *scene = nullptr;
    std::vector<FbxNode *> nodes;
    bool skeleton = false, meshes = false;
    std::string err;

    FbxNode *Root() const { return scene->GetRootNode(); }
    FbxMesh *Mesh(const char *name) const
    {
        // The search is not recursive, so only meshes directly under the root are found. A missing
        // node and a node without a mesh both give null.
        FbxNode *n = Root()->FindChild(name, false);
        return n ? n->GetMesh() : nullptr;
    }
};

bool LoadModel(G1mFile &model, const std::vector<uint8_t> &bytes)
{
    // Has to be set before Load to affect it.
    model.parse_nuno = false;
    return model.Load(bytes.data(), bytes.size());
}

// Runs the two export steps in the order they depend on each other: the skeleton step fills the
// node list from which the mesh step links its skins. With with_nodes false the mesh step gets no
// list and builds no skins. The mesh step runs even if the skeleton step failed, so tests check
// both results.
Export ExportModel(G1mFile &model, bool with_nodes = true)
{
    Export e;
    FbxManager *manager = FbxManager::Create();
    e.scene = FbxScene::Create(manager, "Kestrel");
    testing::internal::CaptureStderr();
    e.skeleton = model.ExportFbxSkeleton(e.scene, e.nodes);
    e.meshes = model.ExportFbx(e.scene, with_nodes ? &e.nodes : nullptr);
    e.err = testing::internal::GetCapturedStderr();
    return e;
}

// Summed weight of each (cluster, control point) pair of a mesh's skin.
std::map<std::pair<int, int>, double> SkinWeights(FbxMesh *mesh, size_t *entries = nullptr)
{
    std::map<std::pair<int, int>, double> out;
    FbxSkin *skin = static_cast<FbxSkin *>(mesh->GetDeformer(0, FbxDeformer::eSkin));
    // Without a skin the map is empty and *entries is left as it was, so a caller should
    // initialise it.
    if (!skin)
        return out;
    if (entries)
        *entries = 0;
    for (int c = 0; c < skin->GetClusterCount(); c++)
    {
        FbxCluster *cl = skin->GetCluster(c);
        for (size_t k = 0; k < cl->Indices().size(); k++)
        {
            // Checked before the += below, which would create the key. A vertex listed twice in
            // one cluster is thus reported and not hidden in the sum.
            EXPECT_EQ(out.count({c, cl->Indices()[k]}), 0u) << "vertex " << cl->Indices()[k] << " twice in cluster " << c;
            out[{c, cl->Indices()[k]}] += cl->Weights()[k];
            if (entries)
                ++*entries;
        }
    }
    return out;
}

} // namespace

TEST(G1mFbxDecoders, HalfFloatsWidenExactly)
{
    // Worked example for 0x3555: the exponent 13 becomes 13 - 15 + 127 = 125, the mantissa 0x155
    // moves up 13 bits to 0x2AA000, and together they are 0x3EAAA000. Denormals need normalising
    // instead: 0x0001 is 2^-24, an ordinary float with mantissa 0. Infinities and NaNs take the
    // largest exponent and keep their mantissa bits, so 0x7C01 gives 0x7F802000.
    struct Case
    {
        uint16_t half;
        uint32_t bits;
    } cases[] = {
        {0x0000, 0x00000000}, {0x8000, 0x80000000}, {0x3C00, 0x3F800000}, {0xC000, 0xC0000000},
        {0x0001, 0x33800000},  // smallest denormal, 2^-24
        {0x03FF, 0x387FC000},  // largest denormal
        {0x8200, 0xB8000000},  // negative denormal, -2^-15
        {0x0400, 0x38800000},  // smallest normal, 2^-14
        {0x7BFF, 0x477FE000},  // 65504
        {0x3555, 0x3EAAA000},  // 0.333251953125
        {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000},
        {0x7E00, 0x7FC00000}, {0x7C01, 0x7F802000}, {0xFE3F, 0xFFC7E000},  // NaNs keep their payload
    };
    for (const Case &c : cases)
    {
        // Format 11 weights come out as the widened floats themselves.
        std::vector<uint8_t> data = Halves({c.half, 0x3C00, 0, 0});
        float w[4];
        ASSERT_TRUE(G1mFile::GetWeights(data.data(), w, 11));
        EXPECT_EQ(FloatBits(w[0]), c.bits) << std::hex << c.half;
        EXPECT_EQ(w[1], 1.0f);
    }
}

TEST(G1mFbxDecoders, WeightsFillTheRest)
{
    // Formats 1 and 10 store two weights, 2 stores three and 3 stores four. The first slot not
    // stored receives 1 minus the stored sum, and later slots are 0. A rest of about 0.00005 or
    // below zero becomes 0, while one of about 0.0002 is kept. Four stored weights are taken as
    // they are, even when they add up to 1.5.
    struct Case
    {
        const char *what;
        uint16_t format;
        std::vector<uint8_t> data;
        float expect[4];
    } cases[] = {
        {"half pair", 10, Halves({0x3400, 0x3800}), {0.25f, 0.5f, 0.25f, 0.0f}},
        {"tiny rest is 0", 1, Floats({0.6f, 0.39995f}), {0.6f, 0.39995f, 0.0f, 0.0f}},
        {"negative rest is 0", 1, Floats({0.75f, 0.5f}), {0.75f, 0.5f, 0.0f, 0.0f}},
        {"rest just above the limit", 1, Floats({0.5f, 0.4998f}), {0.5f, 0.4998f, 1.0f - 0.5f - 0.4998f, 0.0f}},
        {"three stored", 2, Floats({0.5f, 0.25f, 0.125f}), {0.5f, 0.25f, 0.125f, 0.125f}},
        {"four stored", 3, Floats({0.5f, 0.25f, 0.5f, 0.25f}), {0.5f, 0.25f, 0.5f, 0.25f}},
    };
    for (const Case &c : cases)
    {
        float w[4];
        ASSERT_TRUE(G1mFile::GetWeights(c.data.data(), w, c.format)) << c.what;
        // The comparison is exact. The expected rest is therefore written as 1.0f - 0.5f -
        // 0.4998f, the subtraction spelled out, and not as a rounded decimal.
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(w[j], c.expect[j]) << c.what << " weight " << j;
    }
}

TEST(G1mFbxDecoders, OtherElementsAndUnknownFormats)
{
    std::vector<uint8_t> data = Floats({1.5f, -2.0f, 3.0f, 0.5f});
    FbxVector4 n;
    // Format 2 stores three floats and the fourth component is filled with 1. Formats 3 and 11
    // store four values, so there the fourth one comes from the data.
    ASSERT_TRUE(G1mFile::GetNormal(data.data(), n, 2));
    EXPECT_EQ(n, FbxVector4(1.5, -2.0, 3.0, 1.0));
    ASSERT_TRUE(G1mFile::GetNormal(data.data(), n, 3));
    EXPECT_EQ(n, FbxVector4(1.5, -2.0, 3.0, 0.5));
    std::vector<uint8_t> halves = Halves({0x3C00, 0xBC00, 0x3800, 0x0000});
    ASSERT_TRUE(G1mFile::GetNormal(halves.data(), n, 11));
    EXPECT_EQ(n, FbxVector4(1.0, -1.0, 0.5, 0.0));

    FbxVector2 uv;
    ASSERT_TRUE(G1mFile::GetUV(data.data(), uv, 1));
    EXPECT_EQ(uv, FbxVector2(1.5, -2.0)); // as stored, no flip
    ASSERT_TRUE(G1mFile::GetUV(halves.data(), uv, 10));
    EXPECT_EQ(uv, FbxVector2(1.0, -1.0));

    uint32_t idx[4];
    // Read as bytes the first four are the indices themselves. Read as 16-bit values, low byte
    // first, 3 and 6 make 0x0603, and 0x34 and 0x12 make 0x1234.
    const uint8_t bytes[8] = {3, 6, 255, 0, 1, 2, 0x34, 0x12};
    ASSERT_TRUE(G1mFile::GetBoneIndices(bytes, idx, 5));
    EXPECT_EQ(std::vector<uint32_t>(idx, idx + 4), (std::vector<uint32_t>{3, 6, 255, 0}));
    ASSERT_TRUE(G1mFile::GetBoneIndices(bytes, idx, 7));
    EXPECT_EQ(std::vector<uint32_t>(idx, idx + 4), (std::vector<uint32_t>{0x0603, 0x00FF, 0x0201, 0x1234}));

    float w[4];
    // One capture spans the four failing calls, so the expected text also shows that each prints
    // exactly one line, in call order.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(G1mFile::GetNormal(data.data(), n, 1));
    EXPECT_FALSE(G1mFile::GetUV(data.data(), uv, 2));
    EXPECT_FALSE(G1mFile::GetBoneIndices(bytes, idx, 9));
    EXPECT_FALSE(G1mFile::GetWeights(data.data(), w, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unknown format for normal (1)\nUnknown format for UV (2)\n"
              "Unknown format for indices (9)\nUnknown format for weights (0)\n");
}

TEST(G1mFbxExport, SkeletonTreeWithOrphansAndDefaultNames)
{
    g1mfix::Skeleton s = g1mfix::SkinnedSkeleton();
    // Bone 3 hangs from a parent that is no bone; bones 4 and 5 are each
    // other's parent; bone 6 is a second root whose child comes before it.
    g1mfix::Bone orphan;
    // The skeleton has 9 bones in the end, so 40 is past the last of them and does not mark a
    // root.
    orphan.parent = 40;
    g1mfix::Bone loop_a, loop_b, root2, child;
    loop_a.parent = 5;
    loop_b.parent = 4;
    // Bones 6 and 7 come before their parent 8, so the tree cannot be built in one pass that
    // expects parents first.
    child.parent = 8;
    child.translation[0] = 2.0f;
    root2.scale[0] = 2.0f;
    s.bones.push_back(orphan);  // 3
    s.bones.push_back(loop_a);  // 4
    s.bones.push_back(loop_b);  // 5
    s.bones.push_back(child);   // 6, child of 8
    s.bones.push_back(child);   // 7, child of 8
    s.bones.push_back(root2);   // 8
    // The table is indexed by id and holds bone numbers; 0xFFFF marks an id without a bone.
    // Default names are given by way of this table, which is why bone 7, absent from it, ends up
    // with an empty name.
    s.id_table = {0, 0xFFFF, 1, 2, 3, 4, 5, 6, 8};  // bone 7 has no id

    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(s);
    G1mFile model;
    ASSERT_TRUE(LoadModel(model, b.Finish()));
    Export e = ExportModel(model);

    EXPECT_TRUE(e.skeleton);
    EXPECT_FALSE(e.meshes); // no geometry chunk
    // The list keeps one slot per bone, 3 from the base skeleton and 6 added here, so bone numbers
    // stay valid as indices. The bones that no root leads to have null slots, and the export still
    // succeeds.
    ASSERT_EQ(e.nodes.size(), 9u);
    for (int b : {3, 4, 5})
        EXPECT_EQ(e.nodes[b], nullptr) << b;

    FbxNode *root = e.Root();
    // Only bones 0 and 8 are roots. The orphan and the two looping bones are left out and not hung
    // under the scene root.
    ASSERT_EQ(root->GetChildCount(), 2);
    EXPECT_EQ(root->GetChild(0), e.nodes[0]);
    EXPECT_EQ(root->GetChild(1), e.nodes[8]);
    EXPECT_STREQ(e.nodes[0]->GetName(), "UnnamedBone#0");
    EXPECT_EQ(e.nodes[8]->GetChildCount(), 2);
    // Children of one parent appear in bone order.
    EXPECT_EQ(e.nodes[8]->GetChild(0), e.nodes[6]);
    EXPECT_EQ(e.nodes[8]->GetChild(1), e.nodes[7]);
    EXPECT_STREQ(e.nodes[7]->GetName(), ""); // no id names it
    EXPECT_EQ(e.nodes[2]->GetParent(), e.nodes[1]);

    EXPECT_EQ(e.nodes[0]->GetSkeleton()->GetSkeletonType(), FbxSkeleton::eRoot);
    EXPECT_EQ(e.nodes[2]->GetSkeleton()->GetSkeletonType(), FbxSkeleton::eLimbNode);
    FbxDouble3 r = e.nodes[2]->LclRotation.Get();
    EXPECT_NEAR(r[0], 0.0, 1e-9);
    EXPECT_NEAR(r[1], 0.0, 1e-9);
    // The angle is in degrees. The tolerance is wider here because the stored quaternion consists
    // of floats, which cannot hold a quarter turn exactly.
    EXPECT_NEAR(r[2], 90.0, 1e-4);
    EXPECT_EQ(e.nodes[2]->LclTranslation.Get(), FbxDouble3(0, 1, 0));
    EXPECT_EQ(e.nodes[6]->LclTranslation.Get(), FbxDouble3(2, 0, 0));
    EXPECT_EQ(e.nodes[8]->LclScaling.Get(), FbxDouble3(2, 1, 1));
}

TEST(G1mFbxExport, SubmeshesSharingAVertexBuffer)
{
    g1mfix::SkinnedOptions opt;
    opt.two_submeshes = true;
    G1mFile model;
    ASSERT_TRUE(LoadModel(model, g1mfix::MakeSkinnedModel(opt)));
    Export e = ExportModel(model);
    ASSERT_TRUE(e.skeleton && e.meshes) << e.err;
    EXPECT_EQ(e.err, "");

    FbxMesh *m0 = e.Mesh("Mesh0"), *m1 = e.Mesh("Mesh1");
    ASSERT_TRUE(m0 && m1);
    // Each mesh takes over the whole vertex buffer of 8 vertices and not just the 4 its triangles
    // use. The indices can therefore stay as stored, and those of Mesh1 start at 4.
    ASSERT_EQ(m0->GetControlPointsCount(), 8);
    ASSERT_EQ(m1->GetControlPointsCount(), 8);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(m0->GetControlPointAt(k), m1->GetControlPointAt(k)) << k;
    EXPECT_EQ(m0->PolygonVertices(), (std::vector<int>{0, 1, 3, 0, 3, 2}));
    EXPECT_EQ(m1->PolygonVertices(), (std::vector<int>{4, 5, 7, 4, 7, 6}));

    // Each mesh weighs only the vertices its triangles use, on the bones of
    // its own map: Mesh0 {bone 0, bone 1}, Mesh1 {bone 1, bone 2}.
    for (FbxMesh *m : {m0, m1})
    {
        FbxSkin *skin = static_cast<FbxSkin *>(m->GetDeformer(0, FbxDeformer::eSkin));
        ASSERT_NE(skin, nullptr);
        // One cluster for each entry of the submesh's bones map, in map order.
        ASSERT_EQ(skin->GetClusterCount(), 2);
        EXPECT_EQ(skin->GetCluster(0)->GetLinkMode(), FbxCluster::eTotalOne);
    }
    EXPECT_EQ(static_cast<FbxSkin *>(m1->GetDeformer(0))->GetCluster(1)->GetLink(), e.nodes[2]);
    FbxAMatrix link;
    static_cast<FbxSkin *>(m1->GetDeformer(0))->GetCluster(1)->GetTransformLinkMatrix(link);
    // Row 3 of the matrix holds the translation and column 1 is its y. Bone 2 is only 1 above its
    // parent, so the 2 shows that the global transform was stored and not the local one.
    EXPECT_NEAR(link.Get(3, 1), 2.0, 1e-9); // bone 2 rests at height 2

    auto w0 = SkinWeights(m0), w1 = SkinWeights(m1);
    for (const auto &kv : w0)
        EXPECT_LT(kv.first.second, 4) << "Mesh0 weighs vertex " << kv.first.second;
    for (const auto &kv : w1)
        EXPECT_GE(kv.first.second, 4) << "Mesh1 weighs vertex " << kv.first.second;
    // Looking up a pair that is missing inserts it with 0.0, so an absent weight fails these
    // comparisons too.
    EXPECT_DOUBLE_EQ(w0[std::make_pair(0, 0)], 1.0);
    EXPECT_DOUBLE_EQ(w0[std::make_pair(1, 2)], 1.0); // 0.5 and 0.5, both on entry 1
    EXPECT_DOUBLE_EQ(w1[std::make_pair(0, 4)], 1.0);
    EXPECT_DOUBLE_EQ(w1[std::make_pair(1, 6)], 1.0);

    // Without a node list: the same meshes and no skins.
    G1mFile again;
    // A freshly loaded model is used, so nothing the first export did to the model can affect this
    // one.
    ASSERT_TRUE(LoadModel(again, g1mfix::MakeSkinnedModel(opt)));
    Export plain = ExportModel(again, false);
    ASSERT_TRUE(plain.meshes) << plain.err;
    EXPECT_EQ(plain.Mesh("Mesh0")->GetDeformerCount(), 0);
    EXPECT_EQ(plain.Mesh("Mesh1")->PolygonVertices(), m1->PolygonVertices());
}

// Many submeshes drawing one vertex buffer, and one drawing a second buffer
// of the same layout: the meshes of a buffer hold its values once, and the
// file is byte for byte the one written when each submesh reads the buffer
// itself.
TEST(G1mFbxExport, SubmeshesOfOneBufferHoldItsValuesOnce)
{
    g1mfix::Geometry g = g1mfix::SharedBufferGeometry(20, 9);
    // From here on buffer 1 is a copy of buffer 0, with its own entry in the layouts.
    g.vertex_buffers->push_back(g.vertex_buffers->at(0));
    g.vertex_buffers->back().data[0] ^= 0x40;   // another x for vertex 0
    g.layouts->push_back(g.layouts->at(0));
    // Submesh 4 sits in the middle, so buffer 0 is used both before and after it. Switching
    // buffers and coming back must still lead to the shared values.
    g.submeshes->at(4).vb = 1;
    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(g1mfix::SkinnedSkeleton());
    b.AddGeometry(g);
    const std::vector<uint8_t> bytes = b.Finish();

    auto write = [](FbxScene *scene) {
        fbxfile::ArrayDeflater deflater(1, 2);
        std::vector<fbxfile::FbxRecord> records;
        std::string error;
        std::vector<uint8_t> out;
        // The lambda returns a value, so it can only use EXPECT. On failure it returns whatever
        // was written so far.
        EXPECT_TRUE(fbxfile::SceneToRecordsReleasing(*scene, 7500, records, error, &deflater)) << error;
        EXPECT_TRUE(fbxfile::WriteBinary(records, 7500, out, error)) << error;
        return out;
    };

    G1mFile model;
    ASSERT_TRUE(LoadModel(model, bytes));
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "Kestrel");
    std::vector<FbxNode *> nodes;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(model.ExportFbxSkeleton(scene, nodes));
    // The third argument asks for each buffer to be released once its last submesh is done.
    // ExportModel does not pass it, which is why the scene is set up by hand here.
    ASSERT_TRUE(model.ExportFbx(scene, &nodes, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(model.g1mg[0].vertex_buffers.entries[0].data.empty());   // released after its last submesh

    // Compares ownership, not contents or addresses: two weak pointers are equivalent when neither
    // orders before the other, that is when they share one control block. Equal values in separate
    // allocations do not pass.
    auto same = [](const std::weak_ptr<const void> &a, const std::weak_ptr<const void> &b) {
        return !a.owner_before(b) && !b.owner_before(a);
    };
    std::vector<const FbxMesh *> meshes;
    for (int i = 0; i < 9; i++)
    {
        FbxNode *n = scene->GetRootNode()->FindChild(("Mesh" + std::to_string(i)).c_str(), false);
        ASSERT_TRUE(n && n->GetMesh());
        meshes.push_back(n->GetMesh());
        EXPECT_EQ(meshes.back()->GetControlPointsCount(), 160) << i;
    }
    // Mesh 4 is left out because it draws buffer 1; it is checked for the opposite further down.
    for (int i : {1, 2, 3, 5, 6, 7, 8})
    {
        SCOPED_TRACE("Mesh" + std::to_string(i));
        EXPECT_TRUE(same(meshes[i]->ControlPointsStorage(), meshes[0]->ControlPointsStorage()));
        EXPECT_TRUE(same(meshes[i]->GetElementNormal()->GetDirectArray().Storage(),
                         meshes[0]->GetElementNormal()->GetDirectArray().Storage()));
        EXPECT_TRUE(same(meshes[i]->GetElementUV()->GetDirectArray().Storage(),
                         meshes[0]->GetElementUV()->GetDirectArray().Storage()));
    }
    EXPECT_FALSE(same(meshes[4]->ControlPointsStorage(), meshes[0]->ControlPointsStorage()));
    // The changed byte of x has to be visible in Mesh4, so having its own storage is not merely a
    // second copy of buffer 0.
    EXPECT_NE(meshes[4]->GetControlPointAt(0), meshes[0]->GetControlPointAt(0));
    const std::vector<uint8_t> shared = write(scene);

    G1mFile again;
    ASSERT_TRUE(LoadModel(again, bytes));
    // Named like the first scene, so the name cannot make the two files differ.
    FbxScene *apart = FbxScene::Create(manager, "Kestrel");
    // The list still points to nodes of the first scene, and the second export has to link its
    // skins to its own.
    nodes.clear();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(again.ExportFbxSkeleton(apart, nodes));
    // Exports the submeshes one by one, so none can take over values from the one before. If the
    // sharing changed anything in the output, the comparison with the earlier bytes would fail.
    for (uint64_t i = 0; i < 9; i++)
        ASSERT_TRUE(again.ExportFbxSubmesh(i, apart, &nodes));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(write(apart), shared);
    // Destroying the manager also destroys what was created with it, so this has to come after the
    // last use of both scenes and of the mesh pointers.
    manager->Destroy();
}

TEST(G1mFbxExport, BlendIndicesNameEntriesThreeApart)
{
    g1mfix::SkinnedOptions opt;
    g1mfix::Geometry g = g1mfix::SkinnedGeometry(opt);
    // Vertex 0: weights 0.5, 0.25, 0.125 (and 0.125 implied) on blend
    // indices 4 (not a multiple of 3), 3 (entry 1), 9 (entry 3, beyond the
    // map of three) and 0 (entry 0).
    std::vector<uint8_t> &vb = g.vertex_buffers->at(0).data;
    std::vector<uint8_t> w = Floats({0.5f, 0.25f, 0.125f});
    // Three floats fill bytes 32 to 43, right up to the blend indices at 44, so only the weights
    // of vertex 0 are replaced.
    std::copy(w.begin(), w.end(), vb.begin() + kWeightOff);
    // A blend index is divided by 3 to get the map entry. The slots pair up as 0.5 on index 4,
    // 0.25 on index 3, 0.125 on index 9 and the implied 0.125 on index 0. The first and third name
    // no entry and are dropped, leaving 0.25 on entry 1 and 0.125 on entry 0, with no rescaling to
    // 1.
    const uint8_t idx[4] = {4, 3, 9, 0};
    std::copy(idx, idx + 4, vb.begin() + kIndexOff);

    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(g1mfix::SkinnedSkeleton());
    b.AddGeometry(g);
    G1mFile model;
    ASSERT_TRUE(LoadModel(model, b.Finish()));
    Export e = ExportModel(model);
    ASSERT_TRUE(e.meshes) << e.err;

    size_t entries = 0;
    auto sw = SkinWeights(e.Mesh("Mesh0"), &entries);
    EXPECT_EQ(sw.count({0, 0}), 1u);
    EXPECT_DOUBLE_EQ(sw[std::make_pair(0, 0)], 0.125);
    EXPECT_DOUBLE_EQ(sw[std::make_pair(1, 0)], 0.25);
    // Uses count() because operator[] would insert the pair and could not tell a missing weight
    // from a zero one.
    EXPECT_EQ(sw.count({2, 0}), 0u);
    // Every other vertex weighs once on each entry its slots name, zero
    // weights included (its two unused slots name entry 0): vertex 1 names
    // entries 0 and 1, vertices 2 and 3 entries 1, 2 and 0, the rest 2 and 0.
    EXPECT_EQ(sw[std::make_pair(0, 1)], 1.0);
    // A missing pair would read as 0.0 here as well. That zero weights are really stored is shown
    // by the total below.
    EXPECT_EQ(sw[std::make_pair(1, 1)], 0.0);
    EXPECT_EQ(sw[std::make_pair(1, 2)], 0.5);
    EXPECT_EQ(sw[std::make_pair(2, 2)], 0.5);
    EXPECT_EQ(sw[std::make_pair(0, 2)], 0.0);
    // In vertex order: 2 for vertex 0, 2 for vertex 1, 3 each for vertices 2 and 3, and 2 for each
    // of the last four, 18 in all. Vertices 1 and 4 to 7 have slots that repeat an entry, and
    // those must be merged into one.
    EXPECT_EQ(entries, 2u + 2u + 3u + 3u + 4u * 2u);
}

TEST(G1mFbxExport, MissingElementsAndEmptySubmesh)
{
    g1mfix::SkinnedOptions opt;
    g1mfix::Geometry g = g1mfix::SkinnedGeometry(opt);
    // The elements stay in the layout but move to semantic index 1. The exporter only takes index
    // 0 for these, so it treats them as missing. Position and weights keep their index.
    for (auto &sem : g.layouts->at(0).semantics)
        if (sem.type == SEMANTIC_NORMAL || sem.type == SEMANTIC_TEXCOORD || sem.type == SEMANTIC_BLENDINDICES)
            sem.index = 1;
    // A submesh without indices is not refused: its mesh is made with the 8 control points and no
    // polygons.
    g.submeshes->at(0).num_indices = 0;

    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(g1mfix::SkinnedSkeleton());
    b.AddGeometry(g);
    G1mFile model;
    ASSERT_TRUE(LoadModel(model, b.Finish()));
    Export e = ExportModel(model);
    ASSERT_TRUE(e.meshes) << e.err;
    // The export succeeds and the gaps are only warnings. The exact text also fixes their order:
    // normal, uv, then skin.
    EXPECT_EQ(e.err, "Warning: no normal on mesh 0\nWarning: no uv on mesh 0\n"
                     "Warning: 0 has weights but not indices.\n");
    FbxMesh *m = e.Mesh("Mesh0");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetControlPointsCount(), 8);
    EXPECT_EQ(m->GetControlPointAt(7), FbxVector4(0.5, 3.0, 0.0, 1.0));
    EXPECT_EQ(m->GetPolygonCount(), 0);
    EXPECT_EQ(m->GetElementNormalCount(), 0);
    EXPECT_EQ(m->GetElementUVCount(), 0);
    // Weights without indices cannot be assigned to bones, so no skin is made at all.
    EXPECT_EQ(m->GetDeformerCount(), 0);
}

TEST(G1mFbxExport, RefusesSubmeshesOutsideTheirBuffers)
{
    // Submesh 0 shares every buffer with submesh 1 but its bones map, so a
    // fault in a shared buffer stops the export at submesh 0.
    struct Case
    {
        // Number of the submesh that is refused, which is also the number of meshes the scene
        // holds afterwards, as the export stops at the first refusal.
        int refused;
        // The whole stderr text, so a second message would fail the case. Range ends are computed
        // without wrapping: start 4294967295 plus 6 indices is reported as 4294967301 and not as
        // 5. Likewise 12 + 9 gives 21, beyond the 18 indices of the buffer.
        const char *message;
        // Applied to the loaded model and not to the file's bytes, so the faults reach the
        // exporter without passing through Load.
        std::function<void(G1mFile &)> spoil;
    } cases[] = {
        {1, "Submesh 1 refers to vertex buffer 5, which does not exist.\n",
         [](G1mFile &m) { m.g1mg[0].submeshes.entries[1].VB = 5; }},
        {0, "Submesh 0 refers to layout 0, which does not exist.\n",
         [](G1mFile &m) { m.g1mg[0].layouts.entries.clear(); }},
        {1, "Submesh 1 refers to index buffer 2, which does not exist.\n",
         [](G1mFile &m) { m.g1mg[0].submeshes.entries[1].IB = 2; }},
        {1, "Submesh 1 refers to bones map 7, which does not exist.\n",
         [](G1mFile &m) { m.g1mg[0].submeshes.entries[1].Bones_map = 7; }},
        {0, "Submesh 0: vertex buffer 0 has a vertex size of 0.\n",
         [](G1mFile &m) { m.g1mg[0].vertex_buffers.entries[0].vertex_size = 0; }},
        {0, "Submesh 0: the indices element (offset 46, 4 bytes) does not fit in the vertex size 48.\n",
         [](G1mFile &m) { m.g1mg[0].layouts.entries[0].semantics[4].offset = 46; }},
        {0, "Submesh 0: the position element (offset 40, 12 bytes) does not fit in the vertex size 32.\n",
         [](G1mFile &m) {
             m.g1mg[0].layouts.entries[0].semantics[0].offset = 40;
             // With 32 bytes the weights at offset 32 no longer fit either, but only the position,
             // which is checked first, is reported: 40 + 12 = 52.
             m.g1mg[0].vertex_buffers.entries[0].vertex_size = 32;
         }},
        {1, "Submesh 1: indices 12 to 21 lie beyond index buffer 0 (18 indices).\n",
         [](G1mFile &m) { m.g1mg[0].submeshes.entries[1].NumIndices = 9; }},
        {1, "Submesh 1: indices 4294967295 to 4294967301 lie beyond index buffer 0 (18 indices).\n",
         [](G1mFile &m) { m.g1mg[0].submeshes.entries[1].IB_Start = 0xFFFFFFFF; }},
        {1, "Submesh 1: index 8 (at 14) is not below the vertex count 8.\n",
         [](G1mFile &m) { m.g1mg[0].index_buffers.entries[0].data[28] = 8; }},
        {1, "Submesh 1: bones map 1 names bone 3, beyond the 3 named bones.\n",
         [](G1mFile &m) { m.g1mg[0].bones_maps.entries[1].entries[1].bone = 3; }},
        // Refused before the mesh and its node are made, as the faults above.
        {1, "Num faces not multiple of 3 (4)\n", [](G1mFile &m) { m.g1mg[0].submeshes.entries[1].NumIndices = 4; }},
        {0, "Unknown indices format (12)\n", [](G1mFile &m) { m.g1mg[0].index_buffers.entries[0].bits = 12; }},
        {0, "Unknown format for normal (9)\n",
         [](G1mFile &m) { m.g1mg[0].layouts.entries[0].semantics[1].format = 9; }},
        {0, "Unknown format for indices (6)\n",
         [](G1mFile &m) { m.g1mg[0].layouts.entries[0].semantics[4].format = 6; }},
    };

    g1mfix::SkinnedOptions opt;
    opt.two_submeshes = true;
    const std::vector<uint8_t> bytes = g1mfix::MakeSkinnedModel(opt);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.message);
        G1mFile model;
        // Each case needs its own model, because spoil changes it for good.
        ASSERT_TRUE(LoadModel(model, bytes));
        c.spoil(model);
        Export e = ExportModel(model);
        // The faults concern the geometry only, so the skeleton step still succeeds.
        EXPECT_TRUE(e.skeleton);
        EXPECT_FALSE(e.meshes);
        EXPECT_EQ(e.err, c.message);
        // The submeshes before the refused one are in the scene; nothing of it is.
        EXPECT_EQ(e.scene->GetSrcObjectCount<FbxMesh>(), c.refused);
        const std::string refused = "Mesh" + std::to_string(c.refused);
        // Walks all nodes of the scene and not just the children of the root, so a node that was
        // created but not attached would be noticed too.
        for (int k = 0; k < e.scene->GetNodeCount(); k++)
            EXPECT_NE(refused, e.scene->GetNode(k)->GetName());
        // Holds for both kinds of case: either submesh 1 is the refused one, or the export stopped
        // at submesh 0 before reaching it.
        EXPECT_EQ(e.Root()->FindChild("Mesh1", false), nullptr);
    }
}

TEST(G1mFbxExport, SkinLinksOnADeepChain)
{
    // A chain of 40 bones, each turned, moved and scaled from its parent;
    // bone 12 is renamed like bone 17, so entries naming bone 17 link to the
    // first node of that name, bone 12's. Two submeshes share the map.
    g1mfix::Skeleton s;
    for (int i = 0; i < 40; i++)
    {
        g1mfix::Bone b;
        b.parent = i == 0 ? 0xFFFF : static_cast<uint16_t>(i - 1);
        b.translation[0] = 0.1f * static_cast<float>(i % 3);
        b.translation[1] = 1.0f;
        // Half the turn angle, as a quaternion needs it: sin(half) goes on the axis and cos(half)
        // into the last component. For bone 0 half is 0.05, a turn of 0.1 radians about x. The
        // axis, angle and scale vary along the chain, so the order of the multiplications matters.
        const float half = 0.05f * static_cast<float>(i % 5 + 1);
        b.rotation[i % 3] = std::sin(half);
        b.rotation[3] = std::cos(half);
        b.scale[i % 3] = 1.01f;
        s.bones.push_back(b);
        s.id_table.push_back(static_cast<uint16_t>(i));
    }
    g1mfix::Geometry g = g1mfix::SkinnedGeometry(g1mfix::SkinnedOptions());
    // Entries 0 and 3 both name bone 39, at the end of the chain, and the bones are not in
    // ascending order. A transform kept from an earlier entry or submesh must still be matched to
    // the right bone.
    g.bone_maps = std::vector<std::vector<g1mfix::BoneMapEntry>>{{{0, 0, 39}, {1, 0, 17}, {2, 0, 5}, {3, 0, 39}}};
    g.submeshes->push_back(g.submeshes->front());
    g.lod_groups.reset();
    g1mfix::G1mBuilder builder(37);
    builder.AddSkeleton(s);
    builder.AddGeometry(g);

    G1mFile model;
    ASSERT_TRUE(LoadModel(model, builder.Finish()));
    // Bone 17 needs its name before it can be copied to bone 12. The export gives default names
    // itself, as the tree test shows, and must leave this duplicate in place.
    model.SetDefaultBoneNames();
    model.g1ms[0].bones_names[12] = model.g1ms[0].bones_names[17];

    // Twice, into two scenes: the second export links to its own nodes.
    for (int round = 0; round < 2; round++)
    {
        SCOPED_TRACE(round);
        Export e = ExportModel(model);
        ASSERT_TRUE(e.skeleton && e.meshes) << e.err;
        // The bone expected for each map entry. Entry 1 names bone 17 but links to 12, the first
        // node with that name, and must take its matrix from there as well.
        const int linked[] = {39, 12, 5, 39};
        for (const char *mesh : {"Mesh0", "Mesh1"})
        {
            FbxSkin *skin = static_cast<FbxSkin *>(e.Mesh(mesh)->GetDeformer(0, FbxDeformer::eSkin));
            ASSERT_NE(skin, nullptr);
            ASSERT_EQ(skin->GetClusterCount(), 4);
            for (int c = 0; c < 4; c++)
            {
                FbxCluster *cluster = skin->GetCluster(c);
                ASSERT_EQ(cluster->GetLink(), e.nodes[linked[c]]) << mesh << " " << c;
                FbxAMatrix got;
                cluster->GetTransformLinkMatrix(got);
                const FbxAMatrix want = e.nodes[linked[c]]->EvaluateGlobalTransform();
                // Compares the 16 doubles bit for bit. Multiplying the chain in another order, or
                // passing through floats, would differ in the last digits that a tolerance would
                // hide.
                EXPECT_EQ(memcmp(got.Buffer(), want.Buffer(), 16 * sizeof(double)), 0) << mesh << " " << c;
            }
        }
    }
}
