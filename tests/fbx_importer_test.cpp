/*
 * Runs the FBX importer over sample files and over small scenes encoded in memory, then checks the
 * nodes, animation curves and status text that come out. The in-memory tests mostly start from a
 * record tree, change one detail, encode it as binary or ASCII bytes and import the result.
 * Session owns the manager and scene for a test and keeps the last status text, while ExpectKeys
 * compares one curve with a list of expected keys. Where damaged data is expected to stop an
 * import, the tests look for the damaged item in the status, and several also check that the scene
 * stayed empty.
 */
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/fbxsdk.h"

#include "fbx_samples.h"
#include "fixtures/fbx_bytes.h"
#include "fixtures/fbx_scenes.h"
#include "platform/fbx/FbxWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Time spans are compared in whole ticks, so a stop at two seconds is exactly 2 * kSecond and
// needs no tolerance.
const FbxLongLong kSecond = FbxTime::kTicksPerSecond;

// One manager per test; freed at the end so leak checks stay meaningful.
struct Session
{
    // Must stay declared before scene: members are initialised in declaration order, and the scene
    // is created from this manager.
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "test");
    // Text of the latest import, kept here because the importer it came from is already destroyed
    // when a failed assertion prints it.
    std::string status;
    // The scene is not destroyed separately, as it belongs to the manager that it was created
    // with.
    ~Session() { manager->Destroy(); }

    // The two steps are joined by &&, so Import is not tried on a file that Initialize refused,
    // and the status then tells why the first failing step failed.
    bool ImportFile(const std::string &path)
    {
        FbxImporter *importer = FbxImporter::Create(manager, "");
        bool ok = importer->Initialize(path.c_str(), -1, manager->GetIOSettings()) && importer->Import(scene);
        // Copied into a std::string before Destroy, because the text is reached through the
        // importer that the next line destroys.
        status = importer->GetStatus().GetErrorString();
        importer->Destroy();
        return ok;
    }
    // Same steps as ImportFile, but from memory. The importer is gone before this returns, so a
    // caller may pass a temporary vector, as several tests do.
    bool ImportBytes(const std::vector<uint8_t> &data)
    {
        FbxImporter *importer = FbxImporter::Create(manager, "");
        bool ok = importer->InitializeFromMemory(data.data(), data.size()) && importer->Import(scene);
        status = importer->GetStatus().GetErrorString();
        importer->Destroy();
        return ok;
    }

    FbxAnimStack *Stack(int i = 0) const { return scene->GetSrcObject<FbxAnimStack>(i); }
    // Gives null when the stack itself is missing, so a scene without animation can be asked for a
    // layer without dereferencing a null stack.
    FbxAnimLayer *Layer(int stack = 0, int i = 0) const
    {
        FbxAnimStack *s = Stack(stack);
        return s ? s->GetSrcObject<FbxAnimLayer>(i) : nullptr;
    }
};

// One expected key. The time is in seconds rather than ticks so that the tables below can be
// written as fractions of a frame rate.
struct Key { double seconds; float value; FbxAnimCurveDef::EInterpolationType interpolation; };

// The null and count checks are ASSERTs, so the loop never reads a key that is not there. An
// ASSERT in a helper leaves only the helper: the calling test carries on with its next curve, and
// `what` tells the failures apart.
void ExpectKeys(FbxAnimCurve *curve, const std::vector<Key> &keys, const std::string &what)
{
    ASSERT_NE(curve, nullptr) << what;
    ASSERT_EQ(curve->KeyGetCount(), (int)keys.size()) << what;
    for (size_t k = 0; k < keys.size(); k++)
    {
        // Seconds such as 1/24 have no exact double, so times are compared within a nanosecond;
        // values are floats and are compared to within float rounding.
        EXPECT_NEAR(curve->KeyGetTime((int)k).GetSecondDouble(), keys[k].seconds, 1e-9) << what << " key " << k;
        EXPECT_FLOAT_EQ(curve->KeyGetValue((int)k), keys[k].value) << what << " key " << k;
        EXPECT_EQ(curve->KeyGetInterpolation((int)k), keys[k].interpolation) << what << " key " << k;
    }
}

// Direct children only, in the order the node holds them, so comparing the result with a list also
// checks sibling order.
std::vector<std::string> ChildNames(FbxNode *node)
{
    std::vector<std::string> names;
    for (int i = 0; i < node->GetChildCount(); i++)
        names.push_back(node->GetChild(i)->GetName());
    return names;
}

} // namespace

// The README's key facts, in both the binary and the ASCII file.
TEST(FbxImportSamples, MayaTransformAnimationKeys)
{
    COBALT_NEED_FBX_SAMPLES();
    for (const char *file : {"maya_transform_animation_7500_binary.fbx", "maya_transform_animation_7500_ascii.fbx"})
    {
        SCOPED_TRACE(file);
        Session s;
        ASSERT_TRUE(s.ImportFile(fbxsamples::Path(file))) << s.status;
        ASSERT_EQ(s.scene->GetSrcObjectCount<FbxAnimStack>(), 1);
        EXPECT_STREQ(s.Stack()->GetName(), "Take 001");
        ASSERT_EQ(s.Stack()->GetSrcObjectCount<FbxAnimLayer>(), 1);
        FbxAnimLayer *layer = s.Layer();
        EXPECT_STREQ(layer->GetName(), "BaseLayer");
        EXPECT_EQ(s.scene->GetGlobalSettings().GetTimeMode(), FbxTime::eFrames24);

        FbxNode *cube = s.scene->FindNodeByName("pCube1");
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(cube->GetParent(), s.scene->GetRootNode());
        // Frames 1, 14 and 24 at 24 frames a second; the middle key, for example, is at 14/24,
        // about 0.583 seconds.
        const double times[3] = {1.0 / 24, 14.0 / 24, 24.0 / 24};
        struct Channel { FbxPropertyT<FbxDouble3> *prop; const char *axis; float values[3]; };
        // The middle values differ in all nine channels, so a curve attached to the wrong axis or
        // the wrong property cannot pass.
        const Channel channels[] = {
            {&cube->LclTranslation, "X", {0, 1, -1}},   {&cube->LclTranslation, "Y", {0, 2, -2}},
            {&cube->LclTranslation, "Z", {0, 3, -3}},   {&cube->LclRotation, "X", {0, 10, -10}},
            {&cube->LclRotation, "Y", {0, 20, -20}},    {&cube->LclRotation, "Z", {0, 30, -30}},
            {&cube->LclScaling, "X", {1, 1.1f, 0.9f}},  {&cube->LclScaling, "Y", {1, 1.2f, 0.8f}},
            {&cube->LclScaling, "Z", {1, 1.3f, 0.7f}},
        };
        for (const Channel &c : channels)
        {
            std::vector<Key> keys;
            for (int k = 0; k < 3; k++)
                keys.push_back({times[k], c.values[k], FbxAnimCurveDef::eInterpolationCubic});
            // The false argument asks for a plain lookup: a missing curve has to come back as null
            // and fail in ExpectKeys, not be made on the spot with no keys.
            ExpectKeys(c.prop->GetCurve(layer, c.axis, false), keys, std::string(c.prop->GetName()) + "." + c.axis);
        }
        // Looking up does not create anything.
        EXPECT_EQ(s.scene->GetRootNode()->LclTranslation.GetCurve(layer, "X", false), nullptr);
    }
}

TEST(FbxImportSamples, EverySampleImportsWithItsStacksAndLayers)
{
    COBALT_NEED_FBX_SAMPLES();
    // An empty `layers` means that no stack is expected either. A null `animated` means that no
    // node may have a curve on the first layer, and a negative `keys` leaves the key count
    // unchecked.
    struct Case { const char *file; int nodes; std::vector<std::string> layers; const char *animated; int keys; };
    const Case cases[] = {
        {"blender_293_half_skinned_7400_binary.fbx", 5, {}, nullptr, 0},
        {"max_transformed_skin_7500_ascii.fbx", 7, {"BaseLayer"}, "Bone003", 2},
        {"max_transformed_skin_7500_binary.fbx", 7, {"BaseLayer"}, "Bone003", 2},
        {"maya_anim_extrapolation_7100_binary.fbx", 2, {"BaseLayer"}, "pCube1", 2},
        {"maya_anim_extrapolation_7200_ascii.fbx", 2, {"BaseLayer"}, "pCube1", 2},
        {"maya_anim_interpolation_7700_ascii.fbx", 2, {"BaseLayer"}, "pCube1", -1},
        {"maya_anim_interpolation_7700_binary.fbx", 2, {"BaseLayer"}, "pCube1", -1},
        {"maya_anim_layers_7500_binary.fbx", 2, {"BaseLayer", "X", "Y"}, nullptr, 0},
        {"maya_character_7500_binary.fbx", 64, {"BaseLayer"}, nullptr, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        Session s;
        ASSERT_TRUE(s.ImportFile(fbxsamples::Path(c.file))) << s.status;
        EXPECT_EQ(s.scene->GetNodeCount(), c.nodes);
        // The samples have one stack at most, so the expected count follows from whether any
        // layers are listed. Without a stack there is nothing further to check, and the loop moves
        // on to the next file.
        ASSERT_EQ(s.scene->GetSrcObjectCount<FbxAnimStack>(), c.layers.empty() ? 0 : 1);
        if (c.layers.empty())
            continue;
        EXPECT_STREQ(s.Stack()->GetName(), "Take 001");
        std::vector<std::string> layers;
        for (int i = 0; i < s.Stack()->GetSrcObjectCount<FbxAnimLayer>(); i++)
            layers.push_back(s.Layer(0, i)->GetName());
        EXPECT_EQ(layers, c.layers);
        // With a node name, one curve of that node is checked. Without one, X, Y and Z of all
        // three transform properties are looked up on every node. The file with the layers
        // BaseLayer, X and Y takes this second path: it has three layers, yet its first one must
        // hold no curves.
        if (c.animated)
        {
            FbxNode *node = s.scene->FindNodeByName(c.animated);
            ASSERT_NE(node, nullptr);
            // The table does not say which channel is animated, so X rotation is tried first and X
            // translation only if that gives null.
            FbxAnimCurve *curve = node->LclRotation.GetCurve(s.Layer(), "X", false);
            if (!curve)
                curve = node->LclTranslation.GetCurve(s.Layer(), "X", false);
            ASSERT_NE(curve, nullptr);
            if (c.keys > 0)
            {
                EXPECT_EQ(curve->KeyGetCount(), c.keys);
            }
        }
        else
        {
            // No curve with keys on the first layer (the import's "no animated part").
            for (int i = 0; i < s.scene->GetNodeCount(); i++)
                for (auto *prop : {&s.scene->GetNode(i)->LclTranslation, &s.scene->GetNode(i)->LclRotation,
                                   &s.scene->GetNode(i)->LclScaling})
                    for (const char *axis : {"X", "Y", "Z"})
                        EXPECT_EQ(prop->GetCurve(s.Layer(), axis, false), nullptr) << s.scene->GetNode(i)->GetName();
        }
    }
}

// Constant, linear and cubic keys of Maya's 7700 file, binary and ASCII alike.
TEST(FbxImportSamples, InterpolationKinds)
{
    COBALT_NEED_FBX_SAMPLES();
    for (const char *file : {"maya_anim_interpolation_7700_binary.fbx", "maya_anim_interpolation_7700_ascii.fbx"})
    {
        SCOPED_TRACE(file);
        Session s;
        ASSERT_TRUE(s.ImportFile(fbxsamples::Path(file))) << s.status;
        FbxAnimCurve *curve = s.scene->FindNodeByName("pCube1")->LclTranslation.GetCurve(s.Layer(), "X", false);
        ASSERT_NE(curve, nullptr);
        // An ASSERT, since keys 0 to 2 are read by index below.
        ASSERT_GE(curve->KeyGetCount(), 4);
        EXPECT_EQ(curve->KeyGetInterpolation(0), FbxAnimCurveDef::eInterpolationCubic);
        EXPECT_EQ(curve->KeyGetInterpolation(1), FbxAnimCurveDef::eInterpolationLinear);
        EXPECT_EQ(curve->KeyGetInterpolation(2), FbxAnimCurveDef::eInterpolationConstant);
        EXPECT_FLOAT_EQ(curve->KeyGetValue(1), -2.0f);
        // Key 1 is on frame 8 at 24 frames a second, a third of a second in.
        EXPECT_NEAR(curve->KeyGetTime(1).GetSecondDouble(), 8.0 / 24, 1e-9);
        // The first key's two tangents are weighted (Maya shows 0.20212 and
        // 0.205021), the others not.
        const FbxAnimCurveKeyWeights w = curve->KeyGetWeights(0);
        EXPECT_EQ(w.mode, FbxAnimCurveDef::eWeightedAll);
        // Weights are held as whole ten-thousandths: 0.20212 becomes 2021 and 0.205021 becomes
        // 2050.
        EXPECT_EQ(w.right, 2021);
        EXPECT_EQ(w.nextLeft, 2050);
        for (int k = 1; k < curve->KeyGetCount(); k++)
            EXPECT_EQ(curve->KeyGetWeights(k).mode, FbxAnimCurveDef::eWeightedNone) << k;
    }
}

// A small scene of our own in every form the reader takes.
TEST(FbxImport, SceneContentInEveryForm)
{
    // `what` is only for the failure trace; the bytes alone must let the reader tell binary from
    // ASCII.
    struct Form { const char *what; std::vector<uint8_t> data; };
    std::vector<Form> forms;
    // The last argument turns array compression on, so 7500 is the one binary form here with
    // deflated arrays and the others store them raw. The versions also straddle 7500, where binary
    // record headers grow from 32-bit to 64-bit fields, so both header sizes are read.
    for (uint32_t version : {7100u, 7400u, 7500u, 7700u})
        forms.push_back({"binary", fbxbytes::EncodeBinary(fbxbytes::AnimatedScene(version, true), version, version == 7500)});
    // The scene is built with false here and with true for the binary forms; the flag has to match
    // the encoding that the records are then given.
    for (uint32_t version : {7100u, 7200u, 7500u})
    {
        const std::string text = fbxbytes::EncodeAscii(fbxbytes::AnimatedScene(version, false), version);
        forms.push_back({"ascii", std::vector<uint8_t>(text.begin(), text.end())});
    }
    for (const Form &f : forms)
    {
        // The index comes from the element's position in the vector. Binary forms are 0 to 3 and
        // ASCII forms 4 to 6, so "binary 2" is the compressed 7500 file.
        SCOPED_TRACE(std::string(f.what) + " " + std::to_string(&f - forms.data()));
        Session s;
        ASSERT_TRUE(s.ImportBytes(f.data)) << s.status;
        FbxNode *root = s.scene->GetRootNode();
        EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Hips", "Body"}));
        FbxNode *hips = s.scene->FindNodeByName("Hips");
        ASSERT_NE(hips, nullptr);
        EXPECT_EQ(ChildNames(hips), (std::vector<std::string>{"Spine"}));
        EXPECT_EQ(hips->LclTranslation.Get(), FbxDouble3(1, 2, 3));
        EXPECT_EQ(hips->LclRotation.Get(), FbxDouble3(10, 20, 30));
        EXPECT_EQ(s.scene->FindNodeByName("Spine")->LclTranslation.Get(), FbxDouble3(0, 5, 0));
        EXPECT_EQ(s.scene->FindNodeByName("Spine")->LclScaling.Get(), FbxDouble3(1, 1, 1));
        ASSERT_NE(hips->GetSkeleton(), nullptr);
        // Only bones carry a skeleton, so Body, which is also a child of the root, must give null
        // where Hips does not.
        EXPECT_EQ(s.scene->FindNodeByName("Body")->GetSkeleton(), nullptr);

        ASSERT_EQ(s.scene->GetSrcObjectCount<FbxAnimStack>(), 1);
        EXPECT_STREQ(s.Stack()->GetName(), "Take 001");
        EXPECT_EQ(s.Stack()->GetLocalTimeSpan().GetStop().Get(), 2 * kSecond);
        ASSERT_EQ(s.Stack()->GetSrcObjectCount<FbxAnimLayer>(), 2);
        FbxAnimLayer *base = s.Layer(0, 0), *extra = s.Layer(0, 1);
        EXPECT_STREQ(base->GetName(), "Base");
        EXPECT_STREQ(extra->GetName(), "Extra");

        using D = FbxAnimCurveDef;
        FbxNode *spine = s.scene->FindNodeByName("Spine");
        ExpectKeys(hips->LclTranslation.GetCurve(base, "X"),
                   {{0, 0, D::eInterpolationLinear}, {1, 1.5f, D::eInterpolationLinear}, {2, -2, D::eInterpolationLinear}},
                   "Hips T.X");
        // Y has a single constant key and Z has no curve at all. The lookup on Z must give null,
        // so a channel without animation can be told from one with few keys.
        ExpectKeys(hips->LclTranslation.GetCurve(base, "Y"), {{1, 4, D::eInterpolationConstant}}, "Hips T.Y");
        EXPECT_EQ(hips->LclTranslation.GetCurve(base, "Z"), nullptr);
        ExpectKeys(spine->LclRotation.GetCurve(base, "Z"),
                   {{0.5, 90, D::eInterpolationCubic}, {1, 180, D::eInterpolationCubic}}, "Spine R.Z");
        // The only scaling curve of Hips is on the second layer. Asking for it on the first must
        // give null, which shows that curves are kept apart by layer.
        EXPECT_EQ(hips->LclScaling.GetCurve(base, "X"), nullptr);
        ExpectKeys(hips->LclScaling.GetCurve(extra, "X"), {{0, 2, D::eInterpolationLinear}}, "Hips S.X on Extra");
        EXPECT_EQ(spine->LclTranslation.GetCurve(base, "X"), nullptr);
    }
}

TEST(FbxImport, InitializeFailsWithStatus)
{
    const std::string dir = std::string(COBALT_BINARY_DIR) + "/fbx_import_test";
    // The result is not checked because the folder may be left from an earlier run; opening with
    // "wb" then replaces the old files.
    mkdir(dir.c_str(), 0755);
    // Returns the path so that it can be called inside the table below: each file is written while
    // the table is built, before the first case runs.
    auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        const std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        if (f)
        {
            // An empty vector may have a null data pointer, so nothing is passed to fwrite.
            // Opening the file has already made it, with no bytes, which is what the empty case
            // needs.
            if (!bytes.empty())
                fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    };
    const std::string text = "just some text\n";
    // A well-formed binary file apart from its version, so that the version check is what refuses
    // it.
    std::vector<uint8_t> old = fbxbytes::EncodeBinary(fbxbytes::AnimatedScene(6100, true), 6100, false);
    // An ASCII file cut inside a string, as an interrupted copy leaves it.
    const std::string ascii = fbxbytes::EncodeAscii(fbxbytes::AnimatedScene(7500, false), 7500);
    // The first quote after the start of the Objects section, so the cut falls inside a string and
    // the header before it remains intact.
    const size_t quote = ascii.find('"', ascii.find("Objects:"));
    // Keeps the opening quote and the two characters after it, and drops everything from there on,
    // the closing quote included.
    const std::vector<uint8_t> cut(ascii.begin(), ascii.begin() + quote + 3);
    const int cut_line = 1 + (int)std::count(ascii.begin(), ascii.begin() + quote, '\n');
    struct Case { std::string path; std::string message; };
    const Case cases[] = {
        {dir + "/missing.fbx", "No such file"},
        {dir, "not a regular file"},
        {write("empty.fbx", {}), "not an FBX file"},
        {write("text.fbx", std::vector<uint8_t>(text.begin(), text.end())), "not an FBX file"},
        {write("old.fbx", old), "version 6100 is not supported"},
        {write("cut.fbx", cut), "unterminated string (line " + std::to_string(cut_line) + ")"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.path);
        FbxManager *manager = FbxManager::Create();
        FbxImporter *importer = FbxImporter::Create(manager, "");
        EXPECT_FALSE(importer->Initialize(c.path.c_str(), -1, nullptr));
        EXPECT_TRUE(importer->GetStatus().Error());
        const std::string status = importer->GetStatus().GetErrorString();
        // Only part of the message is matched, so the wording around it may change without
        // breaking the test.
        EXPECT_NE(status.find(c.message), std::string::npos) << status;
        // Import after a failed Initialize fails too and leaves the scene alone.
        FbxScene *scene = FbxScene::Create(manager, "s");
        EXPECT_FALSE(importer->Import(scene));
        EXPECT_EQ(scene->GetRootNode()->GetChildCount(), 0);
        manager->Destroy();
    }
}

// A curve whose arrays disagree fails the import before anything is added,
// naming the curve and where its record starts (offset or line).
TEST(FbxImport, DamagedCurveFailsImport)
{
    const std::vector<uint8_t> binary = fbxbytes::EncodeBinary(fbxbytes::DamagedCurveScene(true), 7500, false);
    const std::string ascii = fbxbytes::EncodeAscii(fbxbytes::DamagedCurveScene(false), 7500);
    // Both encodings must give this same text; only the place that follows it differs, a byte
    // offset in binary and a line number in ASCII.
    const std::string damage = "animation curve 502: 2 key times but 3 key values";
    for (bool is_binary : {true, false})
    {
        SCOPED_TRACE(is_binary ? "binary" : "ascii");
        Session s;
        EXPECT_FALSE(s.ImportBytes(is_binary ? binary : std::vector<uint8_t>(ascii.begin(), ascii.end())));
        const std::string where = is_binary ? " (record at offset " : " (record at line ";
        const size_t at = s.status.find(damage + where);
        ASSERT_NE(at, std::string::npos) << s.status;
        // The number starts right after "offset " or "line ", and stoul stops at the first
        // character that is not a digit, so whatever follows it does no harm.
        const size_t pos = std::stoul(s.status.substr(at + damage.size() + where.size()));
        if (is_binary)
        {
            // A 25-byte record header, then the record's name.
            ASSERT_LT(pos + 25 + 14, binary.size());
            // In a 7500 file the header is three 8-byte fields and one byte for the name's length,
            // 25 bytes in all, and "AnimationCurve" has 14 letters. Finding the name there proves
            // that the offset points at the start of the record, not at one of its arrays.
            EXPECT_EQ(std::string(binary.begin() + pos + 25, binary.begin() + pos + 25 + 14), "AnimationCurve");
        }
        else
        {
            size_t line_start = 0;
            for (size_t line = 1; line < pos && line_start != std::string::npos; line++)
                line_start = ascii.find('\n', line_start) + 1;
            const std::string line = ascii.substr(line_start, ascii.find('\n', line_start) - line_start);
            EXPECT_NE(line.find("AnimationCurve: 502"), std::string::npos) << line;
        }
        // Curves are checked before the scene is filled, so neither the nodes nor the stack of
        // this otherwise good file may appear.
        EXPECT_EQ(s.scene->GetRootNode()->GetChildCount(), 0);
        EXPECT_EQ(s.scene->GetSrcObjectCount<FbxAnimStack>(), 0);
    }
}

// Arrays are inflated when the import uses them: damaged compressed data in
// a skipped object (geometry) goes unnoticed, in a curve it fails the import
// with the curve and the array's offset.
TEST(FbxImport, OnlyUsedArraysAreDecoded)
{
    std::vector<fbxfile::FbxRecord> records = fbxbytes::AnimatedScene(7500, true);
    auto objects = std::find_if(records.begin(), records.end(), [](const auto &r) { return r.name == "Objects"; });
    ASSERT_NE(objects, records.end());
    // The name holds a zero byte between its two parts, so its length is given: 1 + 2 + 8 = 11.
    // Without it the string would end after "G".
    objects->children.push_back(fbxbytes::Rec(
        "Geometry",
        {fbxfile::FbxProperty::Long(900), fbxfile::FbxProperty::String(std::string("G\0\1Geometry", 11)),
         fbxfile::FbxProperty::String("Mesh")},
        {fbxbytes::Rec("Vertices", {fbxfile::FbxProperty::Doubles(std::vector<double>(30, 0.5))})}));
    const std::vector<uint8_t> good = fbxbytes::EncodeBinary(records, 7500, true);
    {
        // The undamaged file is imported first, so that a later failure can only come from the
        // bytes changed below.
        Session s;
        ASSERT_TRUE(s.ImportBytes(good)) << s.status;
    }
    // 30 doubles, deflated: zeros over the start of its zlib stream.
    std::vector<uint8_t> badGeometry = good;
    // Looks for the array header itself: the count 30 and then encoding 1 (deflated), both
    // little-endian 32-bit numbers.
    const size_t vertices = fbxbytes::Find(badGeometry, {30, 0, 0, 0, 1, 0, 0, 0});
    ASSERT_NE(vertices, SIZE_MAX);
    // The array header is 12 bytes (count, encoding, compressed size), so bytes 12 and 13 are the
    // two header bytes of the zlib stream. With both at zero, inflating has to fail, while the
    // sizes still let the reader skip the array.
    badGeometry[vertices + 12] = badGeometry[vertices + 13] = 0;
    {
        Session s;
        EXPECT_TRUE(s.ImportBytes(badGeometry)) << s.status;
        EXPECT_GT(s.scene->GetRootNode()->GetChildCount(), 0);
        EXPECT_EQ(s.scene->GetSrcObjectCount<FbxAnimStack>(), 1);
    }
    // The same damage in the first KeyTime array: name, type 'l', header.
    std::vector<uint8_t> badCurve = good;
    const size_t name = fbxbytes::Find(badCurve, {'K', 'e', 'y', 'T', 'i', 'm', 'e', 'l'});
    ASSERT_NE(name, SIZE_MAX);
    // Seven letters of "KeyTime" and the type byte make 8, which leads to the array header. The
    // error must report this offset, not that of the compressed data 12 bytes further on.
    const size_t header = name + 8;
    badCurve[header + 12] = badCurve[header + 13] = 0;
    {
        Session s;
        EXPECT_FALSE(s.ImportBytes(badCurve));
        EXPECT_NE(s.status.find("animation curve"), std::string::npos) << s.status;
        EXPECT_NE(s.status.find("damaged compressed array at offset " + std::to_string(header)), std::string::npos)
            << s.status;
        EXPECT_EQ(s.scene->GetRootNode()->GetChildCount(), 0);
    }
}

// A large animation's curves are decoded on several threads: of two
// damaged curves, the first in the file is the one reported.
TEST(FbxImport, FirstDamagedCurveOfManyIsReported)
{
    FbxManager *manager = FbxManager::Create();
    std::vector<fbxfile::FbxRecord> records;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(fbxfile::SceneToRecords(*fbxscenes::AnimationScene(manager, 40, 3000), 7500, records, error)) << error;
    ASSERT_TRUE(fbxfile::WriteBinary(records, 7500, bytes, error)) << error;
    // The encoded bytes stand alone, so the scene that they were made from can go before the
    // import starts.
    manager->Destroy();
    std::vector<size_t> keyTimes;
    // Each search starts one byte after the last match, and the loop ends when Find gives
    // SIZE_MAX. The list is therefore in file order, which the check on the first damaged curve
    // depends on.
    for (size_t at = 0; (at = fbxbytes::Find(bytes, {'K', 'e', 'y', 'T', 'i', 'm', 'e', 'l'}, at)) != SIZE_MAX; at++)
        keyTimes.push_back(at + 8);   // the array header
    // Keeps index 200 valid and well before the last but one, so the two damaged arrays are
    // different ones in a known order.
    ASSERT_GT(keyTimes.size(), 300u);
    ASSERT_GT(bytes.size(), size_t(1) << 20);   // enough compressed keys for several threads
    {
        Session s;
        ASSERT_TRUE(s.ImportBytes(bytes)) << s.status;
    }
    // Hits the same two zlib bytes as the test above, in an array near the end and in number 200.
    // Whichever thread meets its damage first, number 200 must be the one reported.
    for (size_t k : {keyTimes.size() - 2, size_t(200)})
        bytes[keyTimes[k] + 12] = bytes[keyTimes[k] + 13] = 0;
    Session s;
    EXPECT_FALSE(s.ImportBytes(bytes));
    // The space after the number keeps a longer offset that starts with the same digits from
    // matching.
    EXPECT_NE(s.status.find("damaged compressed array at offset " + std::to_string(keyTimes[200]) + " "),
              std::string::npos)
        << s.status;
    EXPECT_EQ(s.scene->GetRootNode()->GetChildCount(), 0);
}

// Curve 500 (Hips T.X on "Base") used again on Spine R.X. Full import:
// each use its own curve with the same keys. Sharing: one curve on both.
// First layer only and nodes by name: the curves of "Extra" and of Spine
// are left out, while every node, stack and layer is still made.
TEST(FbxImport, AnimationScope)
{
    std::vector<fbxfile::FbxRecord> tree = fbxbytes::AnimatedScene(7500, true);
    // Connects curve 500 to curve node 401, the rotation of Spine, as its X channel. Its existing
    // use on Hips stays, so one curve record now has two users.
    for (auto &top : tree)
        if (top.name == "Connections")
            top.children.push_back(fbxbytes::C("OP", 500, 401, "d|X"));
    const std::vector<uint8_t> bytes = fbxbytes::EncodeBinary(tree, 7500, true);
    const std::vector<Key> hipsX = {{0, 0, FbxAnimCurveDef::eInterpolationLinear},
                                    {1, 1.5f, FbxAnimCurveDef::eInterpolationLinear},
                                    {2, -2, FbxAnimCurveDef::eInterpolationLinear}};
    // Like Session::ImportBytes, except that the scope is set on the importer before it reads
    // anything.
    auto import = [&](Session &s, const FbxAnimationScope &scope) {
        FbxImporter *importer = FbxImporter::Create(s.manager, "");
        importer->SetAnimationScope(scope);
        const bool ok = importer->InitializeFromMemory(bytes.data(), bytes.size()) && importer->Import(s.scene);
        s.status = importer->GetStatus().GetErrorString();
        importer->Destroy();
        return ok;
    };
    for (bool share : {false, true})
    {
        SCOPED_TRACE(share ? "shared" : "copied");
        Session s;
        FbxAnimationScope scope;
        scope.shareCurves = share;
        ASSERT_TRUE(import(s, scope)) << s.status;
        FbxAnimCurve *a = s.scene->FindNodeByName("Hips")->LclTranslation.GetCurve(s.Layer(), "X");
        FbxAnimCurve *b = s.scene->FindNodeByName("Spine")->LclRotation.GetCurve(s.Layer(), "X");
        ExpectKeys(a, hipsX, "Hips T.X");
        ExpectKeys(b, hipsX, "Spine R.X");
        // Compares the pointers, not the keys: the keys are equal in both modes, so only this and
        // the curve count tell sharing from copying.
        EXPECT_EQ(a == b, share);
        // The file holds four curves. The second use of curve 500 adds a fifth object unless it is
        // shared.
        EXPECT_EQ(s.scene->GetSrcObjectCount<FbxAnimCurve>(), share ? 4 : 5);
    }

    Session s;
    FbxAnimationScope scope;
    scope.firstLayerOnly = true;
    // Returning false leaves out the animation of that node; the node itself must still be made.
    scope.animatedNode = [](const char *name) { return std::string(name) != "Spine"; };
    scope.shareCurves = true;
    ASSERT_TRUE(import(s, scope)) << s.status;
    FbxNode *hips = s.scene->FindNodeByName("Hips");
    FbxNode *spine = s.scene->FindNodeByName("Spine");
    ASSERT_TRUE(hips && spine && s.scene->FindNodeByName("Body"));
    EXPECT_EQ(s.scene->GetSrcObjectCount<FbxAnimStack>(), 1);
    EXPECT_EQ(s.Stack()->GetSrcObjectCount<FbxAnimLayer>(), 2);
    ExpectKeys(hips->LclTranslation.GetCurve(s.Layer(), "X"), hipsX, "Hips T.X");
    ExpectKeys(hips->LclTranslation.GetCurve(s.Layer(), "Y"), {{1, 4, FbxAnimCurveDef::eInterpolationConstant}},
               "Hips T.Y");
    EXPECT_FALSE(spine->LclRotation.IsAnimated());
    EXPECT_EQ(hips->LclScaling.GetCurve(s.Layer(0, 1), "X"), nullptr);
    // Only the translation of Hips on "Base" is left: the rotation of Spine is dropped by name and
    // the scaling of Hips by layer.
    EXPECT_EQ(s.scene->GetSrcObjectCount<FbxAnimCurveNode>(), 1);
}

// A curve left out of the scope is still checked: damage there fails the
// import as it does without a scope, naming that curve.
TEST(FbxImport, CurvesOutsideTheScopeAreStillChecked)
{
    for (int64_t damaged : {502, 503})   // Spine R.Z on "Base"; Hips S.X on "Extra"
    {
        SCOPED_TRACE(damaged);
        std::vector<fbxfile::FbxRecord> tree = fbxbytes::AnimatedScene(7500, true);
        // Replaces the chosen curve by one with two times and three values, the same mismatch as
        // in DamagedCurveFailsImport.
        for (auto &top : tree)
            if (top.name == "Objects")
                for (auto &rec : top.children)
                    if (rec.name == "AnimationCurve" && rec.props[0].i == damaged)
                        rec = fbxbytes::Curve(damaged, {0, fbxbytes::kSecond}, {1.0f, 2.0f, 3.0f}, 0x6104, true);
        // Raw and deflated arrays are both tried, as the lengths have to be compared even when the
        // keys themselves are not wanted.
        for (bool compressed : {false, true})
        {
            const std::vector<uint8_t> bytes = fbxbytes::EncodeBinary(tree, 7500, compressed);
            Session s;
            FbxImporter *importer = FbxImporter::Create(s.manager, "");
            FbxAnimationScope scope;
            // The two settings cover one damaged curve each: this one leaves out 503 on "Extra",
            // and the name filter below leaves out 502 on Spine.
            scope.firstLayerOnly = true;
            scope.animatedNode = [](const char *name) { return std::string(name) != "Spine"; };
            importer->SetAnimationScope(scope);
            EXPECT_FALSE(importer->InitializeFromMemory(bytes.data(), bytes.size()) && importer->Import(s.scene));
            const std::string status = importer->GetStatus().GetErrorString();
            importer->Destroy();
            EXPECT_NE(status.find("animation curve " + std::to_string(damaged) + ": 2 key times but 3 key values"),
                      std::string::npos)
                << status;
            EXPECT_EQ(s.scene->GetRootNode()->GetChildCount(), 0);
        }
    }
}

// Keys that a file gives out of time order go on in time order, the last
// of each time counting, as adding them one by one would leave them.
TEST(FbxImport, KeysOutOfTimeOrderAreSorted)
{
    const int64_t sec = fbxbytes::kSecond;
    std::vector<fbxfile::FbxRecord> tree = fbxbytes::AnimatedScene(7500, true);
    // Curve 500 gets the times 2, 0, 1, 0, 3, 1 seconds with the values 1 to 6, so the times 0 and
    // 1 both occur twice.
    for (auto &top : tree)
        if (top.name == "Objects")
            for (auto &rec : top.children)
                if (rec.name == "AnimationCurve" && rec.props[0].i == 500)
                    rec = fbxbytes::Curve(500, {2 * sec, 0, sec, 0, 3 * sec, sec}, {1, 2, 3, 4, 5, 6}, 0x6104, true);
    Session s;
    ASSERT_TRUE(s.ImportBytes(fbxbytes::EncodeBinary(tree, 7500, true))) << s.status;
    const auto linear = FbxAnimCurveDef::eInterpolationLinear;
    // Six keys become four: at 0 seconds value 4 replaces 2, at 1 second value 6 replaces 3, and
    // the keys at 2 and 3 seconds keep 1 and 5.
    ExpectKeys(s.scene->FindNodeByName("Hips")->LclTranslation.GetCurve(s.Layer(), "X"),
               {{0, 4, linear}, {1, 6, linear}, {2, 1, linear}, {3, 5, linear}}, "Hips T.X");
}

// Keys are never stored as bytes: such an array is refused, not widened.
TEST(FbxImport, CurveArraysOfBytesAreRefused)
{
    for (const char *name : {"KeyTime", "KeyValueFloat", "KeyAttrFlags", "KeyAttrRefCount"})
    {
        SCOPED_TRACE(name);
        std::vector<fbxfile::FbxRecord> tree = fbxbytes::AnimatedScene(7500, true);
        for (auto &top : tree)
            if (top.name == "Objects")
                for (auto &o : top.children)
                    if (o.name == "AnimationCurve" && o.props[0].i == 501)
                        for (auto &c : o.children)
                            if (c.name == name)
                            {
                                // The byte array has as many elements as the one it replaces, so
                                // the lengths still agree and only the element type can be the
                                // reason for the refusal.
                                fbxfile::FbxProperty bytes;
                                bytes.type = 'c';
                                bytes.ab.assign(fbxfile::PropArraySize(c.props[0]), 0);
                                c.props[0] = bytes;
                            }
        Session s;
        EXPECT_FALSE(s.ImportBytes(fbxbytes::EncodeBinary(tree, 7500, true)));
        EXPECT_NE(s.status.find(std::string("animation curve 501: ") + name + " is an array of bytes"), std::string::npos)
            << s.status;
    }
}

// Odd but readable connections: a parent loop, a second parent, unknown
// ids, a curve node bound twice to one property, flags without counts.
TEST(FbxImport, OddConnectionsAreSkipped)
{
    using fbxfile::FbxProperty;
    std::vector<fbxfile::FbxRecord> tree = fbxbytes::AnimatedScene(7500, true);
    for (auto &top : tree)
    {
        if (top.name == "Connections")
        {
            // Builds a connection from child `a` to parent `b`. The property name is added only
            // when given, since "OO" links have none and "OP" links end with one.
            auto C = [](const char *kind, int64_t a, int64_t b, const char *p = nullptr) {
                std::vector<FbxProperty> props = {FbxProperty::String(kind), FbxProperty::Long(a), FbxProperty::Long(b)};
                if (p)
                    props.push_back(FbxProperty::String(p));
                return fbxbytes::Rec("C", props);
            };
            // Placed before the scene's own links because order decides: once Hips is under Spine,
            // the later link of Spine under Hips would close a loop and has to be skipped.
            top.children.insert(top.children.begin(), C("OO", 100, 101));   // Hips under Spine, first
            top.children.push_back(C("OO", 101, 102));                      // Spine under a second parent
            // This link and the next start from ids that no object has, one for a node and one for
            // a curve.
            top.children.push_back(C("OO", 999, 100));
            top.children.push_back(C("OP", 998, 401, "d|X"));
            top.children.push_back(C("OP", 401, 100, "Lcl Rotation"));     // same node on Hips as well
            // A real curve and a real curve node, but Q is not an axis, so the link has nowhere to
            // go; the curve's proper link to Z must still work.
            top.children.push_back(C("OP", 502, 400, "d|Q"));
            // A link with its kind but no ids, which the reader has to pass over without reading
            // properties that are not there.
            top.children.push_back(fbxbytes::Rec("C", {FbxProperty::String("OO")}));
        }
        // Empties the counts that say how many keys each flag entry covers, while leaving the
        // flags in place. The last check of this test expects key 2 to be linear all the same.
        if (top.name == "Objects")
            for (auto &o : top.children)
                if (o.name == "AnimationCurve" && o.props[0].i == 500)
                    for (auto &c : o.children)
                        if (c.name == "KeyAttrRefCount")
                            c.props[0].ai.clear();
    }
    Session s;
    ASSERT_TRUE(s.ImportBytes(fbxbytes::EncodeBinary(tree, 7500, true))) << s.status;
    FbxNode *hips = s.scene->FindNodeByName("Hips");
    FbxNode *spine = s.scene->FindNodeByName("Spine");
    ASSERT_NE(hips, nullptr);
    ASSERT_NE(spine, nullptr);
    // Hips went under Spine first; Spine under Hips would be a loop; Spine then
    // took its second parent Body.
    EXPECT_EQ(hips->GetParent(), spine);
    // With Hips under Spine and Spine under Body, Body is the only child left directly under the
    // root.
    EXPECT_EQ(spine->GetParent(), s.scene->FindNodeByName("Body"));
    EXPECT_EQ(ChildNames(s.scene->GetRootNode()), (std::vector<std::string>{"Body"}));
    ExpectKeys(spine->LclRotation.GetCurve(s.Layer(), "Z"),
               {{0.5, 90, FbxAnimCurveDef::eInterpolationCubic}, {1, 180, FbxAnimCurveDef::eInterpolationCubic}},
               "Spine R.Z");
    // Curve node 401 was linked to both nodes, so Hips must get the same Z rotation keys without
    // Spine losing its own.
    ExpectKeys(hips->LclRotation.GetCurve(s.Layer(), "Z"),
               {{0.5, 90, FbxAnimCurveDef::eInterpolationCubic}, {1, 180, FbxAnimCurveDef::eInterpolationCubic}},
               "Hips R.Z");
    EXPECT_EQ(hips->LclTranslation.GetCurve(s.Layer(), "X")->KeyGetInterpolation(2),
              FbxAnimCurveDef::eInterpolationLinear);
}
