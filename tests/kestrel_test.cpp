// Kestrel driven as a user drives it: arguments, typed Enter, exit codes,
// messages, the files it writes, and what our FBX reader finds in them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "fbx/FbxExportDriver.h"
#include "fixtures/fbx_view.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "platform/fbx/FbxReader.h"
#include "platform/fbx/fbxsdk.h"
#include "temp_dir.h"

using fbxfile::FbxRecord;

namespace {

// The iterator constructor copies every byte, so zero bytes inside a binary model survive;
// building the string from a char pointer would stop at the first one.
std::string Bytes(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

std::string SkinnedModel(bool two_submeshes = false)
{
    g1mfix::SkinnedOptions opt;
    opt.two_submeshes = two_submeshes;
    return Bytes(g1mfix::MakeSkinnedModel(opt));
}

// A model that loads but that the export refuses: its submesh reads indices
// beyond its index buffer.
std::string RefusedModel()
{
    // Everything but the start index matches the ordinary skinned model, so loading succeeds and
    // the export's own range check is what stops it.
    g1mfix::Geometry g = g1mfix::SkinnedGeometry(g1mfix::SkinnedOptions());
    // The submesh draws 18 indices from a buffer of 18, so starting at 3 puts its end at 3 + 18 =
    // 21, three past the buffer. kRefusedMessage spells out these numbers and has to change with
    // them.
    g.submeshes->at(0).ib_start = 3;
    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(g1mfix::SkinnedSkeleton());
    b.AddGeometry(g);
    return Bytes(b.Finish());
}
const char kRefusedMessage[] = "Submesh 0: indices 3 to 21 lie beyond index buffer 0 (18 indices).\nExportFbx failed.\n";

ProgramResult Kestrel(const std::vector<std::string> &args, const std::string &cwd = std::string())
{
    // The single newline on standard input answers the "Press enter to exit." prompt, which the
    // program prints after failures as well as after successes.
    return RunProgram(ToolPath("Kestrel"), args, "\n", cwd);
}

// The parsed file, its objects by "Record:name" and its "OO" links.
struct Scene : fbxview::FbxView
{
    // The pointers refer to records of the parsed tree, so they are good only as long as that tree
    // is. Because the record kind is part of the key, "Model:Mesh0" and "Geometry:Mesh0" stay
    // apart.
    std::map<std::string, const FbxRecord *> objects;   // "Model:name" -> record
    std::map<int64_t, std::string> names;                 // id -> "Class:name"
    // A multimap, because one object can be the source of several links: a bone links both to its
    // parent and to the cluster that it moves.
    std::multimap<int64_t, int64_t> links;                // source id -> destination id

    // Fills the three maps from the parsed records. The maps are not cleared first, so use a fresh
    // Scene for each file.
    bool Load(const std::string &path)
    {
        if (!FbxView::Load(path))
            return false;
        for (const FbxRecord &r : Top("Objects").children)
        {
            std::string key = r.name + ":" + fbxview::NameOf(r);
            // Deformer keys also carry the subtype and the id, as in "Deformer:name:Cluster:123".
            // The id keeps clusters that share a name from overwriting each other in the map, and
            // the tests pick clusters out by the ":Cluster:" part.
            if (r.name == "Deformer")
                key += ":" + r.props.at(2).str + ":" + std::to_string(r.props.at(0).i);
            objects[key] = &r;
            names[r.props.at(0).i] = key;
        }
        // Only object-to-object links are kept; links to a property have another kind and would
        // confuse the parent search.
        for (const fbxview::Link &l : Links())
            if (l.kind == "OO")
                links.insert({l.src, l.dst});
        return true;
    }

    // An unknown key records a test failure that names the key and returns a static record, so the
    // reference is valid even then.
    const FbxRecord &Object(const std::string &key) const
    {
        static const FbxRecord none;
        auto it = objects.find(key);
        EXPECT_NE(it, objects.end()) << key;
        return it == objects.end() ? none : *it->second;
    }
    // Finds the model that the object is attached to by going through its outgoing links.
    // Destinations that are known but are not models, such as clusters, are passed over, because a
    // bone has those beside its parent.
    std::string Parent(const std::string &key) const
    {
        auto range = links.equal_range(Object(key).props.at(0).i);
        for (auto it = range.first; it != range.second; ++it)
        {
            auto n = names.find(it->second);
            // Id 0 is the scene root and has no record of its own, so it is missing from the
            // names. Any other missing id is a link to nowhere and shows up as "?" in the failed
            // comparison.
            if (n == names.end())
                return it->second == 0 ? "root" : "?";
            if (n->second.compare(0, 6, "Model:") == 0)
                return n->second;
        }
        // An object with no link to a model also ends here, so "root" does not prove that an
        // explicit link to id 0 exists.
        return "root";
    }
    // The names come out in the map's sorted order and not in file order, so expected lists must
    // be sorted too: "Mesh0", then "Spine", then "UnnamedBone#0". Two models of the same name
    // would appear once.
    std::vector<std::string> ModelNames() const
    {
        std::vector<std::string> out;
        for (const auto &kv : objects)
            if (kv.first.compare(0, 6, "Model:") == 0)
                out.push_back(kv.first.substr(6));
        return out;
    }
};

// Reads a three-part property. In a Properties70 entry the name is value 0 and three descriptive
// values follow, so x, y and z are values 4, 5 and 6. A property that is absent gives an empty
// vector, so a missing scale cannot pass for {1, 1, 1}.
std::vector<double> Lcl(const FbxRecord &model, const char *name)
{
    const FbxRecord *p70 = fbxfile::FindChild(model, "Properties70");
    if (p70)
        for (const FbxRecord &p : p70->children)
            if (p.props.at(0).str == name)
                return {p.props.at(4).d, p.props.at(5).d, p.props.at(6).d};
    return {};
}

// A missing child gives an empty vector and not an error, so callers check the size before they
// index into the result.
std::vector<double> Doubles(const FbxRecord &r, const char *child)
{
    const FbxRecord *c = fbxfile::FindChild(r, child);
    std::vector<double> out;
    if (c)
        fbxfile::PropArrayDouble(c->props.at(0), out);
    return out;
}

// Signed integers are needed here because polygon index lists mark the last corner of a polygon
// with a negative value.
std::vector<int64_t> Ints(const FbxRecord &r, const char *child)
{
    const FbxRecord *c = fbxfile::FindChild(r, child);
    std::vector<int64_t> out;
    if (c)
        fbxfile::PropArrayInt64(c->props.at(0), out);
    return out;
}

} // namespace

TEST(Kestrel, ConvertsAModelThatReadsBack)
{
    TempDir dir;
    const std::string model = dir.Put("model.g1m", SkinnedModel());
    ProgramResult r = Kestrel({model});
    // The exit codes run against the usual convention: 1 is success, 0 is a failed conversion and
    // 255 is bad usage.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Success!\nPress enter to exit.");
    EXPECT_EQ(r.err, "");

    Scene s;
    ASSERT_TRUE(s.Load(dir / "model.fbx"));
    EXPECT_EQ(s.doc.version, 7500u);
    EXPECT_EQ(s.ModelNames(), (std::vector<std::string>{"Mesh0", "UnnamedBone#0", "UnnamedBone#1", "UnnamedBone#2"}));

    // Node tree and local transforms.
    EXPECT_EQ(s.Parent("Model:UnnamedBone#0"), "root");
    EXPECT_EQ(s.Parent("Model:UnnamedBone#1"), "Model:UnnamedBone#0");
    EXPECT_EQ(s.Parent("Model:UnnamedBone#2"), "Model:UnnamedBone#1");
    EXPECT_EQ(s.Parent("Model:Mesh0"), "root");
    EXPECT_EQ(Lcl(s.Object("Model:UnnamedBone#2"), "Lcl Translation"), (std::vector<double>{0, 1, 0}));
    std::vector<double> rot = Lcl(s.Object("Model:UnnamedBone#2"), "Lcl Rotation");
    // Lcl returns an empty vector when the property is missing, so the size has to be asserted
    // before the elements are read. The angles are in degrees.
    ASSERT_EQ(rot.size(), 3u);
    EXPECT_NEAR(rot[0], 0, 1e-9);
    EXPECT_NEAR(rot[1], 0, 1e-9);
    EXPECT_NEAR(rot[2], 90, 1e-4);
    EXPECT_EQ(Lcl(s.Object("Model:UnnamedBone#1"), "Lcl Scaling"), (std::vector<double>{1, 1, 1}));

    // Control points, triangles (last corner stored as -1 - index), normals, UVs.
    const FbxRecord &geo = s.Object("Geometry:Mesh0");
    std::vector<double> pts = Doubles(geo, "Vertices");
    // Eight control points of three coordinates each. Elements 9 to 11 below are therefore point
    // 3.
    ASSERT_EQ(pts.size(), 24u);
    EXPECT_EQ(std::vector<double>(pts.begin() + 9, pts.begin() + 12), (std::vector<double>{0.5, 1, 0}));
    // Six triangles of three corners. In the first, -4 stands for -1 - 3, so its corners are 0, 1
    // and 3.
    EXPECT_EQ(Ints(geo, "PolygonVertexIndex"),
              (std::vector<int64_t>{0, 1, -4, 0, 3, -3, 2, 3, -6, 2, 5, -5, 4, 5, -8, 4, 7, -7}));
    const FbxRecord *normals = fbxfile::FindChild(geo, "LayerElementNormal");
    const FbxRecord *uvs = fbxfile::FindChild(geo, "LayerElementUV");
    // Both layers are dereferenced on the next line, so the test must stop here if either is
    // missing.
    ASSERT_TRUE(normals && uvs);
    std::vector<double> n = Doubles(*normals, "Normals"), uv = Doubles(*uvs, "UV");
    // One normal (3 values) and one UV (2 values) for each of the eight points. Elements 21 to 23
    // are thus the normal of point 7, and uv[6] and uv[7] belong to point 3.
    ASSERT_EQ(n.size(), 24u);
    ASSERT_EQ(uv.size(), 16u);
    EXPECT_EQ(std::vector<double>(n.begin() + 21, n.end()), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(uv[6], 1.0);
    // The comparison is exact, so the expected value must be rounded to float first; 1.0 / 3.0 in
    // double precision is a different number.
    EXPECT_EQ(uv[7], static_cast<double>(1.0f / 3.0f));
    EXPECT_EQ(fbxfile::FindChild(*uvs, "Name")->props.at(0).str, "DiffuseUV");

    // One cluster per bones-map entry, linked to its bone, with its weights.
    std::map<std::string, std::map<int64_t, double>> weights;
    for (const auto &kv : s.objects)
    {
        if (kv.first.find(":Cluster:") == std::string::npos)
            continue;
        std::string bone;
        // The links are keyed by source, while here the destination (the cluster) is known, so the
        // whole map is scanned for the bone that points to it.
        for (auto it = s.links.begin(); it != s.links.end(); ++it)
            if (it->second == kv.second->props.at(0).i)
                bone = s.names[it->first];
        std::vector<int64_t> idx = Ints(*kv.second, "Indexes");
        std::vector<double> w = Doubles(*kv.second, "Weights");
        ASSERT_EQ(idx.size(), w.size());
        for (size_t k = 0; k < idx.size(); k++)
            weights[bone][idx[k]] += w[k];
        if (bone == "Model:UnnamedBone#2")
        {
            std::vector<double> link = Doubles(*kv.second, "TransformLink");
            // The matrix keeps its translation in elements 12 to 14, so 13 is the height. Bone 2
            // sits 1 above its parent, and the chain above it supplies the other 1.
            ASSERT_EQ(link.size(), 16u);
            EXPECT_NEAR(link[13], 2.0, 1e-9); // rests two units up
        }
    }
    // Checked before the lookups below, because operator[] adds a missing bone or point with
    // weight 0. Point 2 is shared half and half by bones 1 and 2.
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_EQ(weights["Model:UnnamedBone#0"][1], 1.0);
    EXPECT_EQ(weights["Model:UnnamedBone#1"][2], 0.5);
    EXPECT_EQ(weights["Model:UnnamedBone#2"][2], 0.5);
    EXPECT_EQ(weights["Model:UnnamedBone#2"][7], 1.0);
}

// One buffer of positions, normals, UVs and weights drawn by 300 submeshes:
// every mesh in the file holds the whole buffer, and the file reads back.
TEST(Kestrel, ManySubmeshesOfOneBuffer)
{
    TempDir dir;
    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(g1mfix::SkinnedSkeleton());
    b.AddGeometry(g1mfix::SharedBufferGeometry(50, 300));
    const std::string model = dir.Put("shared.g1m", Bytes(b.Finish()));
    ProgramResult r = Kestrel({model});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");

    Scene s;
    ASSERT_TRUE(s.Load(dir / "shared.fbx"));
    const FbxRecord &first = s.Object("Geometry:Mesh0");
    const std::vector<double> points = Doubles(first, "Vertices");
    // The 400 points are 50 columns of 8.
    ASSERT_EQ(points.size(), 400u * 3);
    // Element 399 * 3 + 1 is the y of the last point. Each column lies 4 above the one before and
    // its top is at 3, so column 49 ends at 3 + 196 = 199.
    EXPECT_EQ(points[399 * 3 + 1], 3.0 + 4 * 49);   // the top of the last column
    const std::vector<double> normals = Doubles(*fbxfile::FindChild(first, "LayerElementNormal"), "Normals");
    const std::vector<double> uvs = Doubles(*fbxfile::FindChild(first, "LayerElementUV"), "UV");
    ASSERT_EQ(normals.size(), 400u * 3);
    ASSERT_EQ(uvs.size(), 400u * 2);
    size_t clusters = 0;
    // The comparison yields 0 or 1, so the sum counts the clusters; two are expected for each of
    // the 300 meshes.
    for (const auto &kv : s.objects)
        clusters += kv.first.find(":Cluster:") != std::string::npos;
    EXPECT_EQ(clusters, 300u * 2);
    // Mesh 0 is the reference for points, normals and UVs, so the loop starts at 1.
    for (int i = 1; i < 300; i++)
    {
        const FbxRecord &geo = s.Object("Geometry:Mesh" + std::to_string(i));
        const FbxRecord *n = fbxfile::FindChild(geo, "LayerElementNormal");
        const FbxRecord *uv = fbxfile::FindChild(geo, "LayerElementUV");
        ASSERT_TRUE(n && uv) << i;
        EXPECT_EQ(Doubles(geo, "Vertices"), points) << i;
        EXPECT_EQ(Doubles(*n, "Normals"), normals) << i;
        EXPECT_EQ(Doubles(*uv, "UV"), uvs) << i;
        // The submeshes alternate between two index lists, so even meshes are compared with mesh 0
        // and odd ones with mesh 1.
        EXPECT_EQ(Ints(geo, "PolygonVertexIndex"), Ints(s.Object(i % 2 ? "Geometry:Mesh1" : "Geometry:Mesh0"),
                                                        "PolygonVertexIndex"))
            << i;
    }
}

TEST(Kestrel, UpperCaseExtensionAndUnusualSlashes)
{
    TempDir dir;
    dir.Put("MODEL.G1M", SkinnedModel());
    std::string back = dir.path();
    // Every separator in the path is turned round, not just the last, so the second argument holds
    // backslashes only.
    for (char &c : back)
        if (c == '/')
            c = '\\';
    for (const std::string &arg : {dir.path() + "//MODEL.G1M", back + "\\\\MODEL.G1M"})
    {
        // Removes the output of the previous pass, so that the existence check below proves this
        // run wrote it. On the first pass there is nothing to remove, which is not an error.
        std::filesystem::remove(dir / "MODEL.fbx");
        ProgramResult r = Kestrel({arg});
        EXPECT_EQ(r.exit_code, 1) << arg << "\n" << r.err;
        EXPECT_EQ(r.out, "Success!\nPress enter to exit.");
        EXPECT_TRUE(std::filesystem::exists(dir / "MODEL.fbx")) << arg;
    }
}

TEST(Kestrel, BadUsageAndWrongInput)
{
    TempDir dir;
    dir.Put("notes.txt", "hello");
    const std::string program = ToolPath("Kestrel");
    struct Case
    {
        std::vector<std::string> args;
        int exit_code;
        // When empty, the loop below does not compare the whole message but only looks for the
        // missing file's name in it.
        std::string err;
    } cases[] = {
        {{}, 255, "Bad usage. Usage: " + program + " file\n"},
        {{"a.g1m", "b.g1m"}, 255, "Bad usage. Usage: " + program + " file\n"},
        {{dir / "notes.txt"}, 0, "Error: File should have .g1m extension.\n"},
        {{dir / "missing.g1m"}, 0, ""},  // the loader's own message
    };
    for (const Case &c : cases)
    {
        ProgramResult r = Kestrel(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "Press enter to exit.");
        if (!c.err.empty())
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_NE(r.err.find("missing.g1m"), std::string::npos) << r.err;
    }
    // Checked once after all the cases: none of them may leave an output file behind.
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"notes.txt"}));
}

TEST(Kestrel, RefusedModelLeavesTheOlderFile)
{
    TempDir dir;
    const std::string model = dir.Put("model.g1m", RefusedModel());
    dir.Put("model.fbx", "an older export");
    ProgramResult r = Kestrel({model});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Press enter to exit.");
    EXPECT_EQ(r.err, kRefusedMessage);
    // The refusal must come before the existing output is touched, so the older export keeps its
    // exact contents.
    EXPECT_EQ(TempDir::Slurp(dir / "model.fbx"), "an older export");
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"model.fbx", "model.g1m"}));
}

// An output name that leads to a device is refused with a message that says
// so; the link stays as it was.
TEST(Kestrel, AnOutputThatIsADeviceIsRefusedByName)
{
    TempDir dir;
    const std::string model = dir.Put("m.g1m", SkinnedModel());
    std::filesystem::create_symlink("/dev/null", dir / "m.fbx");
    ProgramResult r = Kestrel({model});
    EXPECT_EQ(r.out, "Press enter to exit.");
    // The / binds tighter than +, so the path is joined first and then put between the quotes.
    EXPECT_NE(r.err.find("\"" + dir / "m.fbx" + "\" is a device, not a file: nothing was written.\n"),
              std::string::npos)
        << r.err;
    // The message must explain the refusal itself and not pass on a system error.
    EXPECT_EQ(r.err.find("not permitted"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::read_symlink(dir / "m.fbx"), "/dev/null");
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"m.fbx", "m.g1m"}));
}

// A skeleton whose parent links loop loads, but is named before anything is written.
TEST(Kestrel, LoopingParentsAreNamed)
{
    g1mfix::Skeleton s = g1mfix::SkinnedSkeleton();
    // Bone 1 already has bone 0 as its parent, so walking up from bone 0 goes 0, 1, 0 and never
    // reaches a root.
    s.bones[0].parent = 1; // bones 0 and 1 are each other's parent
    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(s);
    b.AddGeometry(g1mfix::SkinnedGeometry(g1mfix::SkinnedOptions()));
    TempDir dir;
    const std::string model = dir.Put("model.g1m", Bytes(b.Finish()));
    ProgramResult r = Kestrel({model});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Press enter to exit.");
    EXPECT_EQ(r.err, "Bone \"UnnamedBone#0\" (index 0) is its own ancestor: its parent links loop, so the skeleton "
                     "cannot be walked.\n");
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"model.g1m"}));
}

TEST(Kestrel, FolderStopsAtTheFirstFailure)
{
    TempDir dir;
    dir.Put("a.g1m", SkinnedModel());
    dir.Put("b.G1M", RefusedModel());
    dir.Put("c.g1m", SkinnedModel(true));
    dir.Put("notes.txt", "not a model");
    dir.Put("sub/d.g1m", SkinnedModel());

    ProgramResult r = Kestrel({dir.path()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Press enter to exit.");
    // Each model's name is printed before it is converted, in name order. The failing b.G1M is
    // therefore named just ahead of its message, and c.g1m, which is never reached, does not
    // appear.
    EXPECT_EQ(r.err, std::string("a.g1m\nb.G1M\n") + kRefusedMessage + "Some error happened\n");
    // The model converted before the failure keeps its output; nothing is written for the failing
    // one or those after it.
    EXPECT_EQ(TempDir::Entries(dir / "FBX"), (std::vector<std::string>{"a.fbx"}));
    EXPECT_EQ(TempDir::Entries(dir / "sub"), (std::vector<std::string>{"d.g1m"}));

    // Without the failing model the whole folder converts.
    std::filesystem::remove(dir / "b.G1M");
    // This run adds a trailing slash to the folder and finds the FBX folder and a.fbx already
    // there from the first run.
    r = Kestrel({dir.path() + "/"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Success!\nPress enter to exit.");
    // Neither the text file nor the model in the subfolder is listed: other extensions are
    // skipped, and subfolders are not searched.
    EXPECT_EQ(r.err, "a.g1m\nc.g1m\n");
    EXPECT_EQ(TempDir::Entries(dir / "FBX"), (std::vector<std::string>{"a.fbx", "c.fbx"}));
}

TEST(Kestrel, FolderWithoutModelsMakesNoOutputFolder)
{
    TempDir dir;
    dir.Put("sub/d.g1m", SkinnedModel());
    ProgramResult r = Kestrel({dir.path()});
    // Having nothing to convert counts as success, and the subfolder's model does not count as one
    // of the folder's own.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Success!\nPress enter to exit.");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"sub"}));
}

TEST(Kestrel, BoneNameFiles)
{
    // Skeleton ids 0, 2 and 3 name bones 0, 1 and 2.
    auto model_with_ids = [](size_t num_ids) {
        g1mfix::Skeleton s = g1mfix::SkinnedSkeleton();
        // The length of the id table is what varies between the cases, since the 850-id case is
        // recognised by it. Added entries are 0xFFFF and name no bone, so the skeleton itself
        // keeps its three bones.
        s.id_table.resize(num_ids, 0xFFFF);
        g1mfix::G1mBuilder b(37);
        b.AddSkeleton(s);
        b.AddGeometry(g1mfix::SkinnedGeometry(g1mfix::SkinnedOptions()));
        return Bytes(b.Finish());
    };
    const std::vector<std::string> defaults = {"Mesh0", "UnnamedBone#0", "UnnamedBone#1", "UnnamedBone#2"};
    // Id 2 belongs to bone 1, so the line "2,Spine" replaces "UnnamedBone#1". The list is sorted,
    // as ModelNames returns it.
    const std::vector<std::string> spine = {"Mesh0", "Spine", "UnnamedBone#0", "UnnamedBone#2"};

    struct Case
    {
        const char *what;
        std::string model_name;
        size_t num_ids;
        std::map<std::string, std::string> files; // relative to the test folder
        // Expected names in sorted order. In the "own file wins" case id 3 names bone 2 and id 0
        // names bone 0, which leaves only "UnnamedBone#1" with its default name.
        std::vector<std::string> names;
    } cases[] = {
        {"hair file in the current folder", "x_HAIR_01.g1m", 4, {{"work/hair.oid", "2, Spine\n"}}, spine},
        {"hair file in the program's folder", "x_HAIR_01.g1m", 4, {{"bin/hair.oid", "2,Spine\n"}}, spine},
        {"current folder first", "x_HAIR_01.g1m", 4,
         {{"work/hair.oid", "2,Spine\n"}, {"bin/hair.oid", "2,Other\n"}}, spine},
        {"own file wins", "x_HAIR_01.g1m", 4,
         {{"models/x_HAIR_01.oid", "; comment\n3,Head\n0,Hips\n"}, {"work/hair.oid", "2,Spine\n"}},
         {"Head", "Hips", "Mesh0", "UnnamedBone#1"}},
        {"own file with a zero byte is ignored", "x_HAIR_01.g1m", 4,
         {{"models/x_HAIR_01.oid", std::string("3,Head\0\n", 8)}, {"work/hair.oid", "2,Spine\n"}}, spine},
        {"empty own file gives default names", "x_HAIR_01.g1m", 4,
         {{"models/x_HAIR_01.oid", ""}, {"work/hair.oid", "2,Spine\n"}}, defaults},
        {"face file", "a_FACE_b.g1m", 4, {{"work/face.oid", "2,Spine\n"}, {"work/hair.oid", "2,Other\n"}}, spine},
        {"costume name", "a_COS_b.g1m", 4, {{"work/costume.oid", "2,Spine\n"}}, spine},
        {"costume name in a menu model", "a_COS_OUTGAME.g1m", 100, {{"work/costume.oid", "2,Spine\n"}}, defaults},
        {"850 ids mean a costume", "plain.g1m", 850, {{"work/costume.oid", "0x2,Spine\n"}}, spine},
        {"other models keep default names", "plain.g1m", 4, {{"work/costume.oid", "2,Spine\n"}}, defaults},
    };

    // A file beside the model with the model's own name comes first, then the shared file in the
    // current folder, then the one in the program's folder. An empty own file still wins and hides
    // the shared one, while an own file holding a zero byte is passed over.
    for (const Case &c : cases)
    {
        // A new folder for each case keeps one case's name files from being found by the next.
        TempDir dir;
        // Both folders are made even if the case puts no file in them: the program is copied into
        // one and runs with the other as its current folder.
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(dir / "work");
        // The program looks for name files in its own folder, so it runs from a copy whose
        // neighbours the test controls.
        std::filesystem::copy_file(ToolPath("Kestrel"), dir / "bin/Kestrel");
        const std::string model = dir.Put("models/" + c.model_name, model_with_ids(c.num_ids));
        for (const auto &f : c.files)
            dir.Put(f.first, f.second);

        // Calls RunProgram directly because the Kestrel helper would start the original program
        // and not the copy.
        ProgramResult r = RunProgram(dir / "bin/Kestrel", {model}, "\n", dir / "work");
        ASSERT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
        Scene s;
        // Cuts the three letters "g1m" and appends "fbx": the output lies beside the model, not in
        // the current folder.
        ASSERT_TRUE(s.Load(model.substr(0, model.size() - 3) + "fbx")) << c.what;
        EXPECT_EQ(s.ModelNames(), c.names) << c.what;
    }
}

TEST(ExportDriver, OutputInAMissingFolder)
{
    TempDir dir;
    const std::string model = dir.Put("model.g1m", SkinnedModel());
    const std::string out = dir / "nowhere/model.fbx";
    // The driver runs inside the test process here, so its messages are caught by googletest. Each
    // capture must be ended by GetCapturedStderr before another starts.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(convert_to_fbx(model, out, "", false, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "FbxExporter::Initialize error:: Cannot create file \"" + out + "\": No such file or directory\n\n");
    // The missing folder is not created on the way to the failure.
    EXPECT_EQ(TempDir::Entries(dir.path()), (std::vector<std::string>{"model.g1m"}));
}

// Each conversion frees its FBX manager with its scene, whether it wrote its
// file or failed on the way, so a folder of models converts in the memory
// of one.
TEST(ExportDriver, EachConversionFreesItsFbxObjects)
{
    TempDir dir;
    const std::string model = dir.Put("model.g1m", SkinnedModel());
    const std::string refused = dir.Put("refused.g1m", RefusedModel());
    // The count covers the whole process, so it is compared with its value at the start and not
    // with zero.
    const int before = FbxManager::GetLiveCount();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(convert_to_fbx(model, dir / "model.fbx", "", false, false));
    // The two failures stop at different points: this one when the geometry is refused, the next
    // when the output file cannot be created.
    EXPECT_FALSE(convert_to_fbx(refused, dir / "refused.fbx", "", false, false));
    EXPECT_FALSE(convert_to_fbx(model, dir / "nowhere/model.fbx", "", false, false));
    // The messages are not checked here; the call ends the capture.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FbxManager::GetLiveCount(), before);
}

// The file is written as the library writes whole files: through a link
// into the linked file, keeping the permissions of the file it replaces; a
// device under the name is never written to, and a pipe is replaced.
TEST(ExportDriver, OutputFollowsTheWholeFileRules)
{
    TempDir dir;
    const std::string model = dir.Put("model.g1m", SkinnedModel());
    ASSERT_TRUE(convert_to_fbx(model, dir / "plain.fbx", "", false, false));
    // The outputs below are compared with these bytes, which requires that converting one model
    // twice gives identical files whatever the output is called.
    const std::string expected = TempDir::Slurp(dir / "plain.fbx");
    namespace fs = std::filesystem;

    const std::string real = dir.Put("elsewhere/real.fbx", "older");
    fs::create_symlink(real, dir / "link.fbx");
    ASSERT_TRUE(convert_to_fbx(model, dir / "link.fbx", "", false, false));
    // Still a link, so the new contents went into its target and did not replace the link itself.
    EXPECT_TRUE(fs::is_symlink(dir / "link.fbx"));
    EXPECT_EQ(TempDir::Slurp(real), expected);

    const std::string kept = dir.Put("kept.fbx", "older");
    // Mode 0640 withholds reading from others, so a replacement created with common default
    // permissions would show up in the check below.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(convert_to_fbx(model, kept, "", false, false));
    EXPECT_EQ(TempDir::Slurp(kept), expected);
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(convert_to_fbx(model, "/dev/null", "", false, false));
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, "\"/dev/null\" is a device, not a file: nothing was written.\n");
    // Had a finished file been moved over the name, this would now be a regular file.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Opening a pipe for writing waits for a reader, and there is none, so a driver that wrote
    // straight into it would hang here.
    ASSERT_EQ(mkfifo((dir / "pipe.fbx").c_str(), 0644), 0);
    ASSERT_TRUE(convert_to_fbx(model, dir / "pipe.fbx", "", false, false));
    EXPECT_EQ(TempDir::Slurp(dir / "pipe.fbx"), expected);

    // No temporary file is left behind in either folder.
    EXPECT_EQ(TempDir::Entries(dir.path()),
              (std::vector<std::string>{"elsewhere", "kept.fbx", "link.fbx", "model.g1m", "pipe.fbx", "plain.fbx"}));
    EXPECT_EQ(TempDir::Entries(dir / "elsewhere"), std::vector<std::string>{"real.fbx"});
}

TEST(ExportDriver, IsTextFile)
{
    TempDir dir;
    EXPECT_TRUE(is_text_file(dir.Put("a.oid", "1,Hips\n")));
    // An empty file counts as text, which is why an empty name file is accepted and simply names
    // no bones.
    EXPECT_TRUE(is_text_file(dir.Put("empty.oid", "")));
    // The length 7 is given explicitly because the literal would otherwise end at its zero byte,
    // leaving the plain text "1,Hi".
    EXPECT_FALSE(is_text_file(dir.Put("zero.oid", std::string("1,Hi\0ps", 7))));
    EXPECT_FALSE(is_text_file(dir / "missing.oid"));
    EXPECT_FALSE(is_text_file(dir.path())); // a folder
}
