// The binary FBX writer: exporter calls, file structure, and the scene
// content as records, read back with our reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "fixtures/fbx_check.h"
#include "fixtures/fbx_scenes.h"
#include "fixtures/fbx_view.h"
#include "fbxsdk.h"
#include "platform/fbx/FbxReader.h"
#include "platform/fbx/FbxWriter.h"

using fbxfile::FbxRecord;

namespace {

// The prefix keeps these files apart from the other tests' files in the same directory.
std::string TempPath(const std::string &name)
{
    return std::string(COBALT_BINARY_DIR) + "/fbx_writer_" + name;
}

using Written = fbxview::FbxView;
using fbxview::ExpectSameTree;
using fbxview::Link;
using fbxview::Linked;
using fbxview::NameOf;
using fbxview::P70Entry;

// Goes through a real file: export, load, delete. The view returned keeps the bytes and the parsed
// document, so tests can look at both after the file is gone. A failed export is reported here,
// but does not stop the calling test.
Written WriteAndParse(FbxManager *manager, FbxScene *scene, const std::string &name, const char *version = "FBX201600")
{
    Written w;
    std::string error;
    const std::string path = TempPath(name);
    EXPECT_TRUE(fbxscenes::ExportScene(manager, scene, path, error, version)) << error;
    w.Load(path);
    std::remove(path.c_str());
    return w;
}

} // namespace

TEST(FbxExporter, InitializeFailsWithStatusText)
{
    FbxManager *manager = FbxManager::Create();
    struct Case
    {
        // An owning string, since TempPath returns a temporary; a plain pointer to its characters
        // would dangle once the table is built.
        std::string path;
        int format;
        const char *expect;   // part of the status text
    } cases[] = {
        {"", -1, "No file name"},
        {TempPath("no_such_folder/x.fbx"), -1, "no_such_folder/x.fbx"},
        {TempPath("format.fbx"), 3, "format"},
    };
    for (const Case &c : cases)
    {
        // A new exporter for each case, so the status text checked below cannot be left from the
        // case before.
        FbxExporter *e = FbxExporter::Create(manager, "");
        EXPECT_FALSE(e->Initialize(c.path.c_str(), c.format, nullptr)) << c.path;
        EXPECT_TRUE(e->GetStatus().Error());
        EXPECT_NE(std::strstr(e->GetStatus().GetErrorString(), c.expect), nullptr) << e->GetStatus().GetErrorString();
        // Export without a successful Initialize fails too.
        EXPECT_FALSE(e->Export(FbxScene::Create(manager, "s")));
    }
    FILE *f = std::fopen(TempPath("format.fbx").c_str(), "rb");
    EXPECT_EQ(f, nullptr);   // nothing created for a refused format
    if (f)
        std::fclose(f);
}

// The path is good and Initialize accepts it; the failure comes only from the scene, during
// Export. The status has to name the mesh at fault, and no partly written file may stay behind.
TEST(FbxExporter, FailedExportLeavesNoFile)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "Kestrel");
    FbxMesh *mesh = FbxMesh::Create(scene, "Mesh0");
    // Valid indices are 0 to 2, so the polygon below refers one past the end.
    mesh->InitControlPoints(3);
    mesh->BeginPolygon();
    for (int v : {0, 1, 3})   // 3 is not a control point
        mesh->AddPolygon(v);
    mesh->EndPolygon();
    FbxNode *node = FbxNode::Create(scene, "Mesh0");
    node->SetNodeAttribute(mesh);
    scene->GetRootNode()->AddChild(node);

    const std::string path = TempPath("bad_mesh.fbx");
    FbxExporter *e = FbxExporter::Create(manager, "");
    // Has to succeed, or Export would fail for want of a file and the bad polygon would never be
    // reached.
    ASSERT_TRUE(e->Initialize(path.c_str(), -1, nullptr));
    EXPECT_FALSE(e->Export(scene));
    EXPECT_NE(std::strstr(e->GetStatus().GetErrorString(), "Mesh0"), nullptr) << e->GetStatus().GetErrorString();
    FILE *f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(f, nullptr);
    if (f)
        std::fclose(f);
}

// Exports one scene under three version names and checks each file twice: through our reader
// (`w.doc`) and through the fixture's own pass over the raw bytes. The versions cover both record
// header widths, 32-bit offsets at 7400 and 64-bit offsets from 7500 on.
TEST(FbxExporter, FileVersionsAndStructure)
{
    struct Case
    {
        const char *name;
        uint32_t version;
    } cases[] = {{"FBX201400", 7400}, {"FBX201600", 7500}, {"FBX202000", 7700}};
    for (const Case &c : cases)
    {
        FbxManager *manager = FbxManager::Create();
        FbxScene *scene = fbxscenes::SkinnedAnimatedScene(manager);
        Written w = WriteAndParse(manager, scene, "version.fbx", c.name);
        EXPECT_EQ(w.doc.version, c.version);
        fbxcheck::Report r = fbxcheck::CheckBinary(w.bytes);
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.version, c.version);
        // Lower bounds rather than exact counts: they show that nested blocks and compressed
        // arrays really occur in the file, so the structure check had something to look at.
        EXPECT_GT(r.nullRecords, 40u);
        EXPECT_GT(r.deflatedArrays, 0u);
        // An array stored uncompressed may be as large as the threshold, but not larger; anything
        // above it must have been deflated.
        EXPECT_LE(r.largestRawArrayBytes, fbxfile::kDeflateThreshold);
        // The version is stored twice, in the file's header and in the second child of this
        // record, and the two have to agree.
        EXPECT_EQ(w.Top("FBXHeaderExtension").children.at(1).props.at(0).i, (int64_t)c.version);
        manager->Destroy();
    }
    FbxExporter *e = FbxExporter::Create(FbxManager::Create(), "");
    // An unknown version name is refused and leaves the exporter at its default, 7500.
    EXPECT_FALSE(e->SetFileExportVersion("FBX200900"));
    EXPECT_EQ(e->GetFileVersionNumber(), 7500);
}

// Takes the exporter out of the picture: records are built from the scene, written to memory and
// parsed again, and the two trees compared. A difference here comes from WriteBinary or
// ParseBinary, not from file handling.
TEST(FbxWriter, BytesReadBackToTheSameRecords)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = fbxscenes::SkinnedAnimatedScene(manager);
    std::vector<FbxRecord> records;
    std::string error;
    ASSERT_TRUE(fbxfile::SceneToRecords(*scene, 7500, records, error)) << error;
    // From stored blocks (0) through fastest (1) to smallest (9). The compressed bytes differ
    // between levels, the records read back must not.
    for (int level : {0, 1, 9})
    {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(fbxfile::WriteBinary(records, 7500, bytes, error, level)) << error;
        EXPECT_EQ(fbxcheck::CheckBinary(bytes).error, "");
        fbxfile::FbxDocument doc;
        ASSERT_TRUE(fbxfile::ParseBinary(bytes.data(), bytes.size(), doc, error)) << error;
        ExpectSameTree(records, doc.records, "");
        // Writing the same records twice gives the same bytes.
        std::vector<uint8_t> again;
        // Written from the parsed records, not the built ones, and at the same level; another
        // level would compress the arrays to different bytes.
        ASSERT_TRUE(fbxfile::WriteBinary(doc.records, 7500, again, error, level));
        EXPECT_EQ(again, bytes);
    }
    // The order of top-level sections readers expect.
    std::vector<std::string> names;
    for (const FbxRecord &r : records)
        names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FBXHeaderExtension", "FileId", "CreationTime", "Creator",
                                               "GlobalSettings", "Documents", "References", "Definitions", "Objects",
                                               "Connections", "Takes"}));
}

// Records built while the scene's arrays are freed give the same bytes, and
// leave each mesh and cluster empty while the rest of the scene stays.
TEST(FbxWriter, ReleasingTheSceneWritesTheSameBytes)
{
    const char *meshes[] = {"Mesh0", "Big"};
    for (int k = 0; k < 2; k++)
    {
        SCOPED_TRACE(meshes[k]);
        FbxManager *manager = FbxManager::Create();
        // The first scene has several clusters and animation, the second a mesh large enough for
        // its arrays to matter.
        FbxScene *scene = k == 0 ? fbxscenes::SkinnedAnimatedScene(manager) : fbxscenes::LargeMeshScene(manager, 3000, 12);
        std::vector<FbxRecord> records;
        std::string error;
        ASSERT_TRUE(fbxfile::SceneToRecords(*scene, 7500, records, error)) << error;
        std::vector<uint8_t> kept;
        // The reference bytes have to be made first: once the scene is released its arrays are
        // gone and cannot be written again.
        ASSERT_TRUE(fbxfile::WriteBinary(records, 7500, kept, error)) << error;

        // Mesh and skin are looked up before the release, so the checks afterwards look at the
        // very objects that were emptied.
        FbxMesh *mesh = scene->GetRootNode()->FindChild(meshes[k])->GetMesh();
        ASSERT_NE(mesh, nullptr);
        FbxSkin *skin = static_cast<FbxSkin *>(mesh->GetDeformer(0, FbxDeformer::eSkin));
        ASSERT_NE(skin, nullptr);
        // Makes the zero counts below mean something: the mesh did hold points before.
        ASSERT_GT(mesh->GetControlPointsCount(), 0);
        const int nodes = scene->GetNodeCount();

        // Arrays are compressed while records are built, here on two threads. The first argument
        // matters for the comparison with `kept`: arrays deflated at another level than
        // WriteBinary's default would give other bytes.
        fbxfile::ArrayDeflater deflater(1, 2);
        std::vector<FbxRecord> released;
        ASSERT_TRUE(fbxfile::SceneToRecordsReleasing(*scene, 7500, released, error, &deflater)) << error;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(fbxfile::WriteBinary(released, 7500, bytes, error)) << error;
        EXPECT_EQ(bytes, kept);

        EXPECT_EQ(mesh->GetControlPointsCount(), 0);
        EXPECT_EQ(mesh->GetPolygonCount(), 0);
        EXPECT_EQ(mesh->GetPolygonVertexCount(), 0);
        // The normal and UV elements themselves stay on the mesh; only their arrays are emptied.
        EXPECT_EQ(mesh->GetElementNormal()->GetDirectArray().GetCount(), 0);
        EXPECT_EQ(mesh->GetElementUV()->GetDirectArray().GetCount(), 0);
        // Without a cluster the loop below would check nothing.
        ASSERT_GT(skin->GetClusterCount(), 0);
        for (int c = 0; c < skin->GetClusterCount(); c++)
            EXPECT_EQ(skin->GetCluster(c)->GetControlPointIndicesCount(), 0);
        EXPECT_EQ(scene->GetNodeCount(), nodes);
        manager->Destroy();
    }
}

// The arrays are deflated on several threads, in WriteBinary or while the
// records are built (ArrayDeflater): the bytes are the same whatever the
// number of threads, and arrays kept compressed by the reader are written
// back as they are.
TEST(FbxWriter, SameBytesWhateverTheThreads)
{
    FbxManager *manager = FbxManager::Create();
    // One scene with a few large arrays and one with many small curves, so the work is divided
    // among the threads in different ways.
    const std::pair<const char *, FbxScene *> scenes[] = {
        {"mesh", fbxscenes::LargeMeshScene(manager, 3000, 12)},
        {"animation", fbxscenes::AnimationScene(manager, 12, 40)},
    };
    for (const auto &named : scenes)
    {
        SCOPED_TRACE(named.first);
        std::vector<FbxRecord> records;
        std::string error;
        ASSERT_TRUE(fbxfile::SceneToRecords(*named.second, 7500, records, error)) << error;
        std::vector<uint8_t> one;
        // The reference: level 1 on a single thread. Everything below has to reproduce it, so it
        // also has to use level 1.
        ASSERT_TRUE(fbxfile::WriteBinary(records, 7500, one, error, 1, 1)) << error;
        // 0 is accepted as a thread count too and must not change the result.
        for (unsigned threads : {2u, 3u, 8u, 0u})
        {
            SCOPED_TRACE("WriteBinary on " + std::to_string(threads) + " threads");
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(fbxfile::WriteBinary(records, 7500, bytes, error, 1, threads)) << error;
            EXPECT_EQ(bytes, one);
        }
        for (unsigned threads : {1u, 2u, 8u})
        {
            SCOPED_TRACE("ArrayDeflater on " + std::to_string(threads) + " threads");
            // Here the threads work while the records are built. WriteBinary then runs on one
            // thread, so a difference could only come from the deflater.
            fbxfile::ArrayDeflater deflater(1, threads);
            std::vector<FbxRecord> deflated;
            ASSERT_TRUE(fbxfile::SceneToRecords(*named.second, 7500, deflated, error, &deflater)) << error;
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(fbxfile::WriteBinary(deflated, 7500, bytes, error, 1, 1)) << error;
            EXPECT_EQ(bytes, one);
        }
        // Read keeping the arrays compressed, and written again.
        fbxfile::FbxDocument doc;
        ASSERT_TRUE(fbxfile::ParseOwnedDocument(one, doc, error)) << error;
        std::vector<uint8_t> again;
        // No level is passed: arrays that are still compressed are copied as they stand, so the
        // original level 1 stream comes back.
        ASSERT_TRUE(fbxfile::WriteBinary(doc.records, 7500, again, error)) << error;
        EXPECT_EQ(again, one);
    }
    manager->Destroy();
}

namespace {

// Meshes A to E on their own nodes, each with 40 control points, normals
// and UVs, and one triangle. B holds A's values; C holds them and then moves
// one point; D holds A's points with normals of its own; E holds A's UVs
// only. With `share` false every mesh gets its own copies of the same values.
FbxScene *SharingScene(FbxManager *manager, bool share)
{
    // Point i is (i, i % 7, -i), so point 3 is (3, 3, -3). The tests below rely on these values to
    // tell the meshes apart.
    FbxScene *scene = FbxScene::Create(manager, "Kestrel");
    const int n = 40;
    // Makes one mesh and its node. Each flag says whether that array may be shared with `from`; if
    // not, or without sharing, the array is filled by hand. Only `normals` also changes the
    // values, from (0, 1, i) to (1, 0, i); points and UVs come out equal either way, which is what
    // makes the shared and copied scenes comparable.
    auto make = [&](const char *name, FbxMesh *from, bool points, bool normals, bool uvs) {
        FbxMesh *m = FbxMesh::Create(scene, name);
        FbxGeometryElementNormal *ne = m->CreateElementNormal();
        ne->SetMappingMode(FbxLayerElement::eByControlPoint);
        FbxGeometryElementUV *ue = m->CreateElementUV("DiffuseUV");
        ue->SetMappingMode(FbxLayerElement::eByControlPoint);
        // `from` is null for the first mesh, which therefore fills its own arrays in both modes.
        if (share && from && points)
            m->ShareControlPoints(*from);
        else
        {
            m->InitControlPoints(n);
            for (int i = 0; i < n; i++)
                m->GetControlPoints()[i] = FbxVector4(i, i % 7, -i);
        }
        if (share && from && normals)
            ne->GetDirectArray().Share(from->GetElementNormal()->GetDirectArray());
        else
            for (int i = 0; i < n; i++)
                ne->GetDirectArray().Add(normals ? FbxVector4(0, 1, i) : FbxVector4(1, 0, i));
        if (share && from && uvs)
            ue->GetDirectArray().Share(from->GetElementUV()->GetDirectArray());
        else
            for (int i = 0; i < n; i++)
                ue->GetDirectArray().Add(FbxVector2(i * 0.5, 1.0));
        m->BeginPolygon();
        for (int v : {0, 1, 2})
            m->AddPolygon(v);
        m->EndPolygon();
        FbxNode *node = FbxNode::Create(scene, name);
        node->SetNodeAttribute(m);
        scene->GetRootNode()->AddChild(node);
        return m;
    };
    FbxMesh *a = make("A", nullptr, true, true, true);
    make("B", a, true, true, true);
    // The change comes after the sharing, so C has to part from A's points first: A and B must
    // keep (3, 3, -3) while C gets (5, 5, 5).
    make("C", a, true, true, true)->SetControlPointAt(FbxVector4(5, 5, 5), 3);
    // D asks for normals of its own, so its first one is (1, 0, 0) where A's is (0, 1, 0).
    make("D", a, true, false, true);
    // E's normals are shared with A and then released, which must empty E's array and leave A's
    // alone. E's points are a separate copy with the same values as A's.
    make("E", a, false, true, true)->GetElementNormal()->GetDirectArray().Release();
    return scene;
}

} // namespace

// Meshes sharing their values are written as meshes holding copies of them,
// byte for byte, whether the scene is kept or released as it is written (a
// mesh that changed its values after sharing them writes its own).
TEST(FbxWriter, SharedValuesWriteAsCopies)
{
    FbxManager *manager = FbxManager::Create();
    std::vector<FbxRecord> records;
    std::string error;
    // The reference comes from the scene without sharing, and without a deflater.
    ASSERT_TRUE(fbxfile::SceneToRecords(*SharingScene(manager, false), 7500, records, error)) << error;
    std::vector<uint8_t> copies;
    ASSERT_TRUE(fbxfile::WriteBinary(records, 7500, copies, error)) << error;

    // Four runs in all: kept and released, each with one thread and three.
    for (bool release : {false, true})
        for (unsigned threads : {1u, 3u})
        {
            SCOPED_TRACE(std::string(release ? "released" : "kept") + ", threads " + std::to_string(threads));
            // Built anew for each run, because a released scene has nothing left to write.
            FbxScene *scene = SharingScene(manager, true);
            fbxfile::ArrayDeflater deflater(1, threads);
            std::vector<FbxRecord> shared;
            ASSERT_TRUE(release ? fbxfile::SceneToRecordsReleasing(*scene, 7500, shared, error, &deflater)
                                : fbxfile::SceneToRecords(*scene, 7500, shared, error, &deflater))
                << error;
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(fbxfile::WriteBinary(shared, 7500, bytes, error)) << error;
            EXPECT_EQ(bytes, copies);
            // B shares all its arrays with A, so this shows that a release reaches a mesh that
            // only shares its points, and that a plain write leaves its 40 points in place.
            const FbxMesh *b = scene->GetRootNode()->FindChild("B")->GetMesh();
            EXPECT_EQ(b->GetControlPointsCount(), release ? 0 : 40);
        }

    // What differs between the meshes is in the file: C's moved point, D's
    // and E's normals.
    Written w;
    // Looking into `copies` is enough, since every shared result was found equal to it byte for
    // byte.
    ASSERT_TRUE(w.Parse(copies));
    auto geometries = w.Objects("Geometry", "Mesh");
    // Reads a named array of one mesh as doubles. With `element` null it sits directly under the
    // geometry (Vertices); otherwise inside that layer element. An element that is not there is
    // reported by the EXPECT.
    auto array = [&](const char *mesh, const char *element, const char *name) {
        const FbxRecord *g = geometries.at(mesh);
        const FbxRecord *r = element ? fbxfile::FindChild(*g, element) : g;
        std::vector<double> out;
        EXPECT_TRUE(r && fbxfile::PropArrayDouble(fbxfile::FindChild(*r, name)->props.at(0), out));
        return out;
    };
    EXPECT_EQ(array("A", nullptr, "Vertices"), array("B", nullptr, "Vertices"));
    // Points are stored flat, three doubles each, so point 3 begins at index 9: 5 in C, where A
    // still has 3.
    EXPECT_EQ(array("C", nullptr, "Vertices")[9], 5.0);
    EXPECT_EQ(array("A", nullptr, "Vertices")[9], 3.0);
    EXPECT_EQ(array("D", "LayerElementNormal", "Normals")[0], 1.0);
    // A layer element whose array is empty is not written at all, so the record is absent rather
    // than empty.
    EXPECT_EQ(fbxfile::FindChild(*geometries.at("E"), "LayerElementNormal"), nullptr);
    EXPECT_EQ(array("A", "LayerElementUV", "UV"), array("E", "LayerElementUV", "UV"));
    manager->Destroy();
}

// Two kinds of record the format cannot hold: a name longer than its one-byte length can say, and
// a property type it does not know. Both must end in an error instead of a file readers would
// misread.
TEST(FbxWriter, RecordsThatDoNotFitTheFormatAreRefused)
{
    std::vector<uint8_t> bytes;
    std::string error;
    FbxRecord r;
    // One character more than the 255 that fit.
    r.name = std::string(256, 'n');
    EXPECT_FALSE(fbxfile::WriteBinary({r}, 7500, bytes, error));
    EXPECT_NE(error.find("255"), std::string::npos);
    // Given to a packer, it is kept as it is for the writer to refuse.
    {
        fbxfile::RecordPacker packer(7500);
        std::vector<FbxRecord> records;
        FbxRecord ok;
        ok.name = "Fine";
        packer.Add(ok, records);
        // Added after a good record, so the packer has to deal with a run already begun when it
        // meets one it cannot lay out.
        packer.Add(r, records);
        packer.Flush(records);
        // Cleared so that the message found below must come from this call and not from the one
        // before.
        error.clear();
        EXPECT_FALSE(fbxfile::WriteBinary(records, 7500, bytes, error));
        EXPECT_NE(error.find("255"), std::string::npos) << error;
    }
    // A short name again, leaving the property type as the only reason to refuse.
    r.name = "X";
    r.props.push_back(fbxfile::FbxProperty());
    r.props.back().type = 'Q';
    EXPECT_FALSE(fbxfile::WriteBinary({r}, 7500, bytes, error));
    // The output is left empty on refusal, so a caller cannot take half a file for a whole one.
    EXPECT_TRUE(bytes.empty());
}

// Records laid out ahead (RecordPacker) write the bytes of the records
// themselves, in either header width: leaves, blocks with and without
// children, small arrays, records packed inside records packed again, runs
// long enough to be split, and records left as they are between runs.
TEST(FbxWriter, PackedRecordsWriteTheSameBytes)
{
    auto leaf = [](const char *name, std::vector<fbxfile::FbxProperty> props) {
        FbxRecord r;
        r.name = name;
        r.props = std::move(props);
        return r;
    };
    // Sets `block` even when there are no children, which is how an empty block stays different
    // from a leaf in the file.
    auto block = [&](const char *name, std::vector<fbxfile::FbxProperty> props, std::vector<FbxRecord> children) {
        FbxRecord r = leaf(name, std::move(props));
        r.block = true;
        r.children = std::move(children);
        return r;
    };
    for (uint32_t version : {7400u, 7500u})
    {
        SCOPED_TRACE(version);
        std::vector<FbxRecord> records;
        records.push_back(leaf("Version", {fbxfile::FbxProperty::Int(232)}));
        records.push_back(block("Empty", {}, {}));
        // The length 4 is given because the text holds a zero byte, at which a plain string would
        // end. The literal is split before b, since \x01b would be read as a single escape.
        // Transform's 16 doubles take 128 bytes and may be packed; the 40 of Weights below take
        // 320.
        records.push_back(block("Model",
                                {fbxfile::FbxProperty::Long(7), fbxfile::FbxProperty::Raw(std::string("a\0\x01" "b", 4))},
                                {block("Properties70", {},
                                       {leaf("P", {fbxfile::FbxProperty::String("x"), fbxfile::FbxProperty::Double(0.5)}),
                                        block("Inner", {}, {leaf("Q", {})})}),
                                 leaf("Transform", {fbxfile::FbxProperty::Doubles(std::vector<double>(16, 1.5))})}));
        // Too large to lay out before it is deflated: kept as it is.
        records.push_back(leaf("Weights", {fbxfile::FbxProperty::Doubles(std::vector<double>(40, 0.25))}));
        records.push_back(leaf("After", {fbxfile::FbxProperty::Bool(true)}));
        // Over a megabyte of small records: more than one run.
        FbxRecord parent = block("Connections", {}, {});
        // Each record takes 12 bytes of properties, 1 of name and a header of 13 or 25 bytes: 26
        // bytes at 7400 and 38 at 7500. For 50000 of them that is 1.3 or 1.9 million bytes, enough
        // for two runs in either width.
        for (int k = 0; k < 50000; k++)
            parent.children.push_back(leaf("C", {fbxfile::FbxProperty::Int(k), fbxfile::FbxProperty::String("OP")}));
        records.push_back(parent);
        // Holds its own copy of the connections as second child, so the same records also occur
        // one level deeper and at other offsets.
        records.push_back(block("Objects", {}, {block("Deformer", {fbxfile::FbxProperty::Long(1)}, {}), parent}));
        std::vector<uint8_t> expected, bytes;
        std::string error;
        ASSERT_TRUE(fbxfile::WriteBinary(records, version, expected, error)) << error;

        // The children of the connections packed (in two runs), and the
        // first of them in the objects' copy, then everything packed again
        // around them.
        std::vector<FbxRecord> plain = records;
        // Index 5 is Connections and index 6 is Objects, counting Version, Empty, Model, Weights
        // and After before them.
        for (FbxRecord *r : {&plain[5], &plain[6].children[1]})
        {
            // All 50000 children are packed in the first case. In the second only 30 are, so a
            // packed run is followed by 49970 plain records under the same parent.
            const size_t packed = r == &plain[5] ? r->children.size() : 30;
            std::vector<FbxRecord> children;
            fbxfile::RecordPacker inner(version);
            for (size_t k = 0; k < packed; k++)
                inner.Add(r->children[k], children);
            // Must come before the plain records are appended: until then the last run is still
            // held in the packer, and it would land behind them, changing the order.
            inner.Flush(children);
            children.insert(children.end(), r->children.begin() + packed, r->children.end());
            r->children = std::move(children);
        }
        // The 50000 records have become two packed ones.
        EXPECT_EQ(plain[5].children.size(), 2u);
        ASSERT_TRUE(fbxfile::WriteBinary(plain, version, bytes, error)) << error;
        EXPECT_EQ(bytes, expected);

        fbxfile::RecordPacker packer(version);
        std::vector<FbxRecord> packed;
        // Packs records that already contain packed ones, so runs have to be placed inside other
        // runs and still end up with the right offsets.
        for (FbxRecord &r : plain)
            packer.Add(r, packed);
        // Ends the last run; without it the records still held by the packer would never reach
        // `packed`.
        packer.Flush(packed);
        // Weights stands alone between two runs; the connections and the
        // objects, each over a megabyte, come in runs of their own.
        ASSERT_EQ(packed.size(), 5u);
        EXPECT_FALSE(packed[1].packed);
        EXPECT_EQ(packed[1].name, "Weights");
        for (size_t k = 0; k < packed.size(); k++)
            EXPECT_EQ(k != 1, packed[k].packed != nullptr) << k;
        ASSERT_TRUE(fbxfile::WriteBinary(packed, version, bytes, error)) << error;
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(fbxcheck::CheckBinary(bytes).error, "");

        // Laid out for the other header width: refused, nothing written.
        const uint32_t other = version == 7400 ? 7500 : 7400;
        EXPECT_FALSE(fbxfile::WriteBinary(packed, other, bytes, error));
        // `bytes` still held the file written just before, so this also shows that a refused write
        // clears old output.
        EXPECT_TRUE(bytes.empty());
        EXPECT_NE(error.find("-bit record offsets"), std::string::npos) << error;
    }
}

// With a deflater, the objects and connections of a scene come laid out
// ahead (few records are held), and the file is the same.
TEST(FbxWriter, SceneRecordsForWritingComePacked)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = fbxscenes::SkinnedAnimatedScene(manager);
    for (uint32_t version : {7400u, 7500u})
    {
        SCOPED_TRACE(version);
        std::vector<FbxRecord> records, packed;
        std::string error;
        // Built without a deflater, the records stay one by one; this tree gives both the
        // reference bytes and the child counts to compare with.
        ASSERT_TRUE(fbxfile::SceneToRecords(*scene, version, records, error)) << error;
        fbxfile::ArrayDeflater deflater(1, 2);
        ASSERT_TRUE(fbxfile::SceneToRecords(*scene, version, packed, error, &deflater)) << error;
        std::vector<uint8_t> expected, bytes;
        ASSERT_TRUE(fbxfile::WriteBinary(records, version, expected, error)) << error;
        ASSERT_TRUE(fbxfile::WriteBinary(packed, version, bytes, error)) << error;
        EXPECT_EQ(bytes, expected);
        for (const char *name : {"Objects", "Connections"})
        {
            const FbxRecord *all = fbxfile::FindRecord(records, name);
            const FbxRecord *some = fbxfile::FindRecord(packed, name);
            ASSERT_TRUE(all && some);
            // Less than a quarter of the plain count: for 20 plain children, 4 packed ones would
            // pass (16 < 20) and 5 would not.
            EXPECT_LT(some->children.size() * 4, all->children.size()) << name;
        }
    }
    manager->Destroy();
}

// Follows the scene through the file by record ids: props[0] of an object is its id, and the links
// join child to parent, from bones to their parents, geometry to model, skin to geometry and
// cluster to skin. Matching by id means the order of the objects does not matter.
TEST(FbxWriter, SkeletonMeshAndSkinContent)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = fbxscenes::SkinnedAnimatedScene(manager);
    Written w = WriteAndParse(manager, scene, "skin.fbx");
    const std::vector<Link> links = w.Links();

    // Every bone is a LimbNode model, the root's attribute says Root.
    auto limbs = w.Objects("Model", "LimbNode");
    ASSERT_EQ(limbs.size(), 4u);
    for (const auto &b : fbxscenes::SkinnedAnimatedBones())
    {
        // Checked before the lookups below, because operator[] on a name that is not there would
        // insert a null pointer and the next line would follow it.
        ASSERT_TRUE(limbs.count(b.name)) << b.name;
        const int64_t id = limbs[b.name]->props[0].i;
        // Id 0 stands for the scene's root node, which has no object record of its own; a bone
        // without a parent is linked to it.
        const int64_t parent = b.parent.empty() ? 0 : limbs[b.parent]->props[0].i;
        EXPECT_TRUE(Linked(links, "OO", id, parent)) << b.name;
    }
    const FbxRecord *spineT = P70Entry(*limbs["Spine"], "Lcl Rotation");
    ASSERT_NE(spineT, nullptr);
    EXPECT_EQ(spineT->props.at(1).str, "Lcl Rotation");
    EXPECT_EQ(spineT->props.at(3).str, "A+");   // animated
    // An entry holds four strings first (name, type, label, flags) and its values from index 4 on,
    // so 4, 5 and 6 are X, Y and Z. Spine rests turned 90 degrees about Z.
    EXPECT_EQ(spineT->props.at(6).d, 90.0);
    // Tail has no animation, so its rotation carries the plain flag without the plus.
    EXPECT_EQ(P70Entry(*limbs["Tail"], "Lcl Rotation")->props.at(3).str, "A");

    auto attrs = w.Objects("NodeAttribute");
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_EQ(attrs["Root"]->props[2].str, "Root");
    EXPECT_EQ(fbxfile::FindChild(*attrs["Root"], "TypeFlags")->props.size(), 3u);
    EXPECT_EQ(attrs["Head"]->props[2].str, "LimbNode");
    // The attribute is the source and the model the target of the link, as with children and
    // parents.
    EXPECT_TRUE(Linked(links, "OO", attrs["Head"]->props[0].i, limbs["Head"]->props[0].i));

    // The mesh: vertices, triangles with the closing index negated, elements.
    auto meshes = w.Objects("Model", "Mesh");
    auto geoms = w.Objects("Geometry", "Mesh");
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_EQ(geoms.size(), 1u);
    const FbxRecord &g = *geoms["Mesh0"];
    EXPECT_TRUE(Linked(links, "OO", g.props[0].i, meshes["Mesh0"]->props[0].i));
    // Eight points with three coordinates each.
    EXPECT_EQ(fbxfile::FindChild(g, "Vertices")->props[0].ad.size(), 24u);
    const auto &pvi = fbxfile::FindChild(g, "PolygonVertexIndex")->props[0].ai;
    // Twelve triangles with three corners each.
    ASSERT_EQ(pvi.size(), 36u);
    EXPECT_EQ(pvi[0], 0);
    EXPECT_EQ(pvi[1], 2);
    // The last index of a polygon is stored as -(i + 1), here -(1 + 1) = -2. Adding one first lets
    // index 0 close a polygon too, since 0 becomes -1.
    EXPECT_EQ(pvi[2], -2);   // 1 closes the first triangle
    const FbxRecord *normals = fbxfile::FindChild(g, "LayerElementNormal");
    ASSERT_NE(normals, nullptr);
    // "ByVertice" is the format's own spelling for values given per control point; readers look
    // for exactly this word.
    EXPECT_EQ(fbxfile::FindChild(*normals, "MappingInformationType")->props[0].str, "ByVertice");
    EXPECT_EQ(fbxfile::FindChild(*normals, "ReferenceInformationType")->props[0].str, "Direct");
    // One normal per control point, 8 times 3. The UVs below hold 8 times 2.
    EXPECT_EQ(fbxfile::FindChild(*normals, "Normals")->props[0].ad.size(), 24u);
    const FbxRecord *uv = fbxfile::FindChild(g, "LayerElementUV");
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(fbxfile::FindChild(*uv, "Name")->props[0].str, "DiffuseUV");
    EXPECT_EQ(fbxfile::FindChild(*uv, "UV")->props[0].ad.size(), 16u);
    const FbxRecord *layer = fbxfile::FindChild(g, "Layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->children.size(), 3u);   // Version and two LayerElement

    // Skin and clusters: weights, and the matrices as readers expect them.
    auto skins = w.Objects("Deformer", "Skin");
    auto clusters = w.Objects("Deformer", "Cluster");
    ASSERT_EQ(skins.size(), 1u);
    ASSERT_EQ(clusters.size(), 3u);
    const int64_t skinId = skins.begin()->second->props[0].i;
    EXPECT_TRUE(Linked(links, "OO", skinId, g.props[0].i));
    // Tail is a bone of the skeleton but has no cluster, so three are checked and not four.
    for (const char *bone : {"Root", "Spine", "Head"})
    {
        const FbxRecord &c = *clusters[bone];
        EXPECT_TRUE(Linked(links, "OO", c.props[0].i, skinId)) << bone;
        // The bone is the source of this link and the cluster the target, so the cluster finds its
        // bone among the objects linked to it.
        EXPECT_TRUE(Linked(links, "OO", limbs[bone]->props[0].i, c.props[0].i)) << bone;
        const auto &idx = fbxfile::FindChild(c, "Indexes")->props[0].ai;
        const auto &wts = fbxfile::FindChild(c, "Weights")->props[0].ad;
        EXPECT_EQ(idx.size(), 4u);
        EXPECT_EQ(wts.size(), 4u);
        // Spine and Head each give 0.5, so a vertex held by both sums to 1; Root holds its
        // vertices alone at 1.
        EXPECT_EQ(wts[0], std::string(bone) == "Root" ? 1.0 : 0.5);
        const auto &link = fbxfile::FindChild(c, "TransformLink")->props[0].ad;
        const auto &xf = fbxfile::FindChild(c, "Transform")->props[0].ad;
        ASSERT_EQ(link.size(), 16u);
        ASSERT_EQ(xf.size(), 16u);
        // TransformLink holds the bone's global position in 12..14, and
        // Transform is its inverse (the mesh node sits at the origin).
        FbxVector4 pos;
        for (const auto &b : fbxscenes::SkinnedAnimatedBones())
            if (b.name == bone)
                pos = b.global;
        EXPECT_NEAR(link[12], pos[0], 1e-12) << bone;
        EXPECT_NEAR(link[13], pos[1], 1e-12) << bone;
        EXPECT_NEAR(link[14], pos[2], 1e-12) << bone;
        // The 16 doubles are copied straight into the matrix rows, four to a row, so index 12 of
        // the file is row 3, column 0, where the translation begins.
        FbxAMatrix l, t;
        std::memcpy(&l.mData[0][0], link.data(), 16 * sizeof(double));
        std::memcpy(&t.mData[0][0], xf.data(), 16 * sizeof(double));
        // Multiplying the two matrices and comparing with the identity checks that one is the
        // inverse of the other, rotation included, without working out the inverse here.
        FbxAMatrix id = l * t;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_NEAR(id.Get(i, j), i == j ? 1.0 : 0.0, 1e-12) << bone;
    }

    // Definitions count what Objects holds.
    const FbxRecord &defs = w.Top("Definitions");
    for (const FbxRecord &t : defs.children)
        if (t.name == "ObjectType" && t.props[0].str == "Model")
        {
            // Four bones and the mesh node; the scene's root is not counted.
            EXPECT_EQ(fbxfile::FindChild(t, "Count")->props[0].i, 5);
        }

    const FbxRecord *unit = P70Entry(w.Top("GlobalSettings"), "UnitScaleFactor");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->props[1].str, "double");
    // The factor is in centimetres, so 100 means that one unit is a metre. UpAxis 1 below is Y.
    EXPECT_EQ(unit->props[4].d, 100.0);
    EXPECT_EQ(P70Entry(w.Top("GlobalSettings"), "UpAxis")->props[4].i, 1);
}

// Follows the animation down its links: stack, layer, curve nodes, curves. Curve nodes join the
// layer by "OO" links and a bone's property by "OP" links, which also name the property; the
// curves hang on the curve nodes by "OP" links that name the axis.
TEST(FbxWriter, AnimationContent)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = fbxscenes::SkinnedAnimatedScene(manager);
    Written w = WriteAndParse(manager, scene, "anim.fbx");
    const std::vector<Link> links = w.Links();

    auto stacks = w.Objects("AnimationStack");
    auto layers = w.Objects("AnimationLayer");
    ASSERT_EQ(stacks.size(), 1u);
    ASSERT_EQ(layers.size(), 1u);
    const FbxRecord &stack = *stacks["Harrier"];
    const FbxRecord &layer = *layers["Harrier Layer"];
    EXPECT_EQ(stack.props[2].str, "");
    EXPECT_TRUE(Linked(links, "OO", layer.props[0].i, stack.props[0].i));
    // The span covers the keys: 0 to 1 s.
    EXPECT_EQ(P70Entry(stack, "LocalStart")->props[4].i, 0);
    // Times are stored as integer ticks, so one second is exactly kTicksPerSecond and can be
    // compared without a tolerance.
    EXPECT_EQ(P70Entry(stack, "LocalStop")->props[4].i, FbxTime::kTicksPerSecond);
    EXPECT_EQ(P70Entry(stack, "ReferenceStop")->props[4].i, FbxTime::kTicksPerSecond);
    EXPECT_EQ(P70Entry(w.Top("GlobalSettings"), "TimeMode")->props[4].i, (int64_t)FbxTime::eFrames60);
    EXPECT_EQ(P70Entry(w.Top("GlobalSettings"), "TimeSpanStop")->props[4].i, FbxTime::kTicksPerSecond);

    auto models = w.Objects("Model");
    // Kept by id, because the curves checked further down know their curve node only by the id in
    // their link.
    std::map<int64_t, const FbxRecord *> curveNodes;
    for (const FbxRecord &r : w.Top("Objects").children)
        if (r.name == "AnimationCurveNode")
            curveNodes[r.props[0].i] = &r;
    ASSERT_EQ(curveNodes.size(), 2u);
    int found = 0;
    for (const auto &cn : curveNodes)
    {
        EXPECT_TRUE(Linked(links, "OO", cn.first, layer.props[0].i));
        const std::string name = NameOf(*cn.second);
        if (name == "R")
        {
            EXPECT_TRUE(Linked(links, "OP", cn.first, models["Spine"]->props[0].i, "Lcl Rotation"));
            // The curve node carries a value for each axis: Z has the 90 degrees of Spine's rest
            // pose, while the animation turns X.
            EXPECT_EQ(P70Entry(*cn.second, "d|Z")->props[4].d, 90.0);
            found++;
        }
        if (name == "T")
        {
            EXPECT_TRUE(Linked(links, "OP", cn.first, models["Head"]->props[0].i, "Lcl Translation"));
            found++;
        }
    }
    // Names other than R and T are passed over in the loop, so this count is what shows that both
    // were there.
    EXPECT_EQ(found, 2);

    // Curves: all five key arrays; equal key attributes share one entry.
    int curves = 0;
    for (const FbxRecord &r : w.Top("Objects").children)
    {
        if (r.name != "AnimationCurve")
            continue;
        curves++;
        const int64_t id = r.props[0].i;
        // A curve's link is found by its source id; its target is the curve node and its property
        // the axis, such as d|X.
        const Link *to = nullptr;
        for (const Link &l : links)
            if (l.src == id)
                to = &l;
        ASSERT_NE(to, nullptr);
        EXPECT_EQ(to->kind, "OP");
        const std::string cnName = NameOf(*curveNodes.at(to->dst));
        const auto &times = fbxfile::FindChild(r, "KeyTime")->props[0].al;
        const auto &values = fbxfile::FindChild(r, "KeyValueFloat")->props[0].af;
        const auto &flags = fbxfile::FindChild(r, "KeyAttrFlags")->props[0].ai;
        const auto &data = fbxfile::FindChild(r, "KeyAttrDataFloat")->props[0].af;
        const auto &refs = fbxfile::FindChild(r, "KeyAttrRefCount")->props[0].ai;
        EXPECT_EQ(fbxfile::FindChild(r, "KeyVer")->props[0].i, 4009);
        // Key attributes are stored by runs: one flag, four floats and a count for each run of
        // equal keys. The counts therefore have to add up to the number of keys.
        ASSERT_EQ(flags.size(), refs.size());
        EXPECT_EQ(data.size(), flags.size() * 4);
        int total = 0;
        for (int n : refs)
            total += n;
        EXPECT_EQ(total, (int)times.size());
        uint32_t weightBits;
        // This slot of the float array holds packed bits and not a number, so it is compared as an
        // integer.
        std::memcpy(&weightBits, &data[2], 4);
        EXPECT_EQ(weightBits, 0x0D050D05u);
        if (cnName == "R" && to->prop == "d|X")
        {
            EXPECT_EQ(times, (std::vector<int64_t>{0, FbxTime::kTicksPerSecond / 2, FbxTime::kTicksPerSecond}));
            EXPECT_EQ(values, (std::vector<float>{0, 45, 90}));
            EXPECT_EQ(flags, (std::vector<int32_t>{0x6104}));   // linear, one run of three
            EXPECT_EQ(refs, (std::vector<int32_t>{3}));
        }
        if (cnName == "T" && to->prop == "d|X")
        {
            // Two keys share the one flag entry.
            EXPECT_EQ(values, (std::vector<float>{1, 2}));
            EXPECT_EQ(flags, (std::vector<int32_t>{0x6108}));   // cubic, auto tangents
            EXPECT_EQ(fbxfile::FindChild(r, "Default")->props[0].d, 1.0);
        }
    }
    // Two curve nodes with a curve for each of X, Y and Z.
    EXPECT_EQ(curves, 6);
}

// Uses keys at uneven distances, the first before time 0, to check the slopes worked out for cubic
// keys and the time span written for the stack.
TEST(FbxWriter, CubicSlopesAndStackSpanWidening)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "s");
    FbxNode *n = FbxNode::Create(scene, "n");
    scene->GetRootNode()->AddChild(n);
    FbxAnimStack *stack = FbxAnimStack::Create(scene, "Take");
    FbxAnimLayer *layer = FbxAnimLayer::Create(scene, "Layer");
    stack->AddMember(layer);
    // A given span narrower than the keys is widened to them.
    FbxTime a, b;
    a.SetSecondDouble(0.5);
    b.SetSecondDouble(0.75);
    // The span from 0.5 to 0.75 s lies inside the keys' range of -1/24 to 2 s, so both of its ends
    // have to move.
    stack->SetLocalTimeSpan(FbxTimeSpan(a, b));
    FbxAnimCurve *c = n->LclTranslation.GetCurve(layer, "Y", true);
    // On 24 frames a second these are frames -1, 0, 24 and 48, all whole.
    const double secs[] = {-1.0 / 24, 0, 1, 2};
    const float vals[] = {0, 1, 3, 4};
    for (int i = 0; i < 4; i++)
    {
        FbxTime t;
        t.SetSecondDouble(secs[i]);
        c->KeySetValue(c->KeyAdd(t), vals[i]);
    }
    Written w = WriteAndParse(manager, scene, "slopes.fbx");
    const FbxRecord &st = *w.Objects("AnimationStack")["Take"];
    // The start is negative and must not be cut off at 0.
    EXPECT_EQ(P70Entry(st, "LocalStart")->props[4].i, -FbxTime::kTicksPerSecond / 24);
    EXPECT_EQ(P70Entry(st, "LocalStop")->props[4].i, 2 * FbxTime::kTicksPerSecond);
    EXPECT_EQ(P70Entry(w.Top("GlobalSettings"), "TimeMode")->props[4].i, (int64_t)FbxTime::eFrames24);
    for (const FbxRecord &r : w.Top("Objects").children)
        if (r.name == "AnimationCurve")
        {
            const auto &data = fbxfile::FindChild(r, "KeyAttrDataFloat")->props[0].af;
            // Four keys with four floats each, so key k begins at index 4k: its right slope first,
            // then the left slope of the key after it.
            ASSERT_EQ(data.size(), 16u);   // no two keys alike
            // Key 1: right slope (3 - 0) / (1 + 1/24) s; its next-left slope is key 2's.
            EXPECT_FLOAT_EQ(data[4], 3.0f / (1.0f + 1.0f / 24));
            // Key 2's slope runs between its neighbours: (4 - 1) / (2 - 0) = 1.5. It appears here
            // as key 1's next-left slope and again at index 8 as key 2's own right slope, because
            // the tangent goes straight through the key.
            EXPECT_FLOAT_EQ(data[5], 1.5f);
            EXPECT_FLOAT_EQ(data[8], 1.5f);
            EXPECT_EQ(data[12], 0.0f);   // the last key is flat
        }
}
