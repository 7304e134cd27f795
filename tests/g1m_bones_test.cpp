// Skeleton queries, bone names, .oid files, global transforms and bone copying.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "g1/G1mFile.h"
#include "platform/d3dx_math.h"

namespace {

// The empty initializer zeroes the fields not set here. Unit scale and a quaternion with w
// (element 3) of 1 leave a pure translation, so expected transforms can be worked out from tx, ty
// and tz alone.
G1MSBone MakeBone(uint16_t parent, float tx = 0, float ty = 0, float tz = 0)
{
    G1MSBone b = {};
    b.Scale[0] = b.Scale[1] = b.Scale[2] = 1.0f;
    b.parent = parent;
    b.RotationQ[3] = 1.0f;
    b.Translation[0] = tx;
    b.Translation[1] = ty;
    b.Translation[2] = tz;
    b.Translation[3] = 1.0f;
    return b;
}

// A model whose skeleton has `bones` bones in a chain (each the parent of the next)
// and the given id table.
G1mFile ModelWith(size_t bones, std::vector<uint16_t> ids)
{
    G1mFile f;
    G1MSChunk s;
    // Bone 0 gets 0xFFFF, the mark for no parent; bone i gets parent i - 1. Each bone sits one
    // unit along y from its parent.
    for (size_t i = 0; i < bones; i++)
        s.bones.push_back(MakeBone(i == 0 ? 0xFFFF : static_cast<uint16_t>(i - 1), 0, 1, 0));
    // The table is indexed by bone id and holds bone indices, with 0xFFFF for an id that has no
    // bone.
    s.id_table = std::move(ids);
    f.g1ms.push_back(s);
    return f;
}

// Makes id and index the same number, so tests about names need not translate between the two.
std::vector<uint16_t> IdentityIds(size_t n)
{
    std::vector<uint16_t> ids(n);
    for (size_t i = 0; i < n; i++)
        ids[i] = static_cast<uint16_t>(i);
    return ids;
}

// Puts text on disk because LoadBoneNames takes a path. The file lives as long as the object, so
// the object must still be in scope when the path is used.
class TempFile
{
public:
    explicit TempFile(const std::string &content)
    {
        char name[] = "/tmp/cobalt_oid_XXXXXX";
        int fd = mkstemp(name);
        // mkstemp replaces the X characters in the buffer with the real name, so the path can be
        // copied only after that call.
        path = name;
        if (fd >= 0)
        {
            ssize_t n = write(fd, content.data(), content.size());
            (void)n;
            close(fd);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

// Elements are compared in storage order, with the translation at 12 to 14. The tolerance absorbs
// rounding from sqrt(0.5), and expected must hold 16 values.
void ExpectMatrixNear(const dxmath::Matrix &m, const std::vector<float> &expected)
{
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(m.m[i], expected[i], 1e-5f) << "element " << i;
}

} // namespace

// Each query has its own answer for "nothing there": 0xFFFF for an index, -1 for an id, false for
// a lookup that fills an argument.
TEST(G1mBones, ModelWithoutSkeleton)
{
    G1mFile f;
    std::string name = "keep";
    EXPECT_EQ(f.GetNumBones(), 0);
    EXPECT_EQ(f.GetNumBonesID(), 0u);
    EXPECT_EQ(f.BoneIDToIndex(0), 0xFFFF);
    EXPECT_EQ(f.BoneIndexToID(0), -1);
    EXPECT_EQ(f.FindBoneIndexByName("UnnamedBone#0"), 0xFFFF);
    EXPECT_EQ(f.BoneNameToID("x"), -1);
    EXPECT_FALSE(f.BoneIDToName(0, name));
    // A failed lookup must leave the caller's string as it was.
    EXPECT_EQ(name, "keep");
    // Setting default names on a model without a skeleton must not create a skeleton chunk.
    f.SetDefaultBoneNames();
    EXPECT_TRUE(f.g1ms.empty());
    TempFile oid("0,Root\n");
    EXPECT_FALSE(f.LoadBoneNames(oid.path));
    dxmath::Matrix m;
    EXPECT_FALSE(f.GetGlobalTransformDX(0, m));
}

TEST(G1mBones, IdsIndicesAndDefaultNames)
{
    // Bone 5 has ids 2 and 6; bone 1 has no id; id 3 points past the bones.
    G1mFile f = ModelWith(6, {0, 0xFFFF, 5, 40, 2, 3, 5, 4});
    EXPECT_EQ(f.GetNumBones(), 6);
    // Counts the table's entries, including the unbound id 1, so it differs from the bone count.
    EXPECT_EQ(f.GetNumBonesID(), 8u);
    EXPECT_EQ(f.BoneIDToIndex(2), 5);
    EXPECT_EQ(f.BoneIDToIndex(3), 40); // as stored
    EXPECT_EQ(f.BoneIDToIndex(1), 0xFFFF);
    // Ids on either side of the table, -1 and 8, give the same answer as the unbound id 1 instead
    // of reading outside it.
    EXPECT_EQ(f.BoneIDToIndex(-1), 0xFFFF);
    EXPECT_EQ(f.BoneIDToIndex(8), 0xFFFF);
    // Slots 2 and 6 both hold bone 5, and the lowest id is the one returned.
    EXPECT_EQ(f.BoneIndexToID(5), 2);
    EXPECT_EQ(f.BoneIndexToID(1), -1);
    EXPECT_EQ(f.BoneIndexToID(40), -1); // beyond the bones
    // The chunk's own search finds 40 in slot 3 because it does not check the index against the
    // bone count; the model's method above does.
    EXPECT_EQ(f.g1ms[0].IndexToID(40), 3);

    // The number in a default name is the bone's index, not its id: bone 5 has ids 2 and 6 and
    // becomes "UnnamedBone#5". Bone 1, which no id refers to, gets an empty name.
    f.SetDefaultBoneNames();
    const auto &names = f.g1ms[0].bones_names;
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "UnnamedBone#0");
    EXPECT_EQ(names[1], "");
    EXPECT_EQ(names[5], "UnnamedBone#5");
    std::string name;
    EXPECT_TRUE(f.BoneIDToName(6, name));
    EXPECT_EQ(name, "UnnamedBone#5");
    EXPECT_FALSE(f.BoneIDToName(3, name)); // index 40 has no name
    EXPECT_FALSE(f.BoneIndexToName(6, name));
}

TEST(G1mBones, NameLookup)
{
    G1mFile f = ModelWith(8, IdentityIds(8));
    // Bone 3 holds the default-style name of bone 5, which makes the two ways of resolving
    // "UnnamedBone#5" give different answers.
    f.g1ms[0].bones_names = {"Root", "Head", "", "UnnamedBone#5", "", "", "", ""};

    struct Case
    {
        const char *name;
        uint16_t index;
    };
    // The two large numbers are 65536 + 3 and 4294967296 + 3. Cut down to 16 or 32 bits, both
    // would wrongly find bone 3.
    const Case cases[] = {
        {"HEAD", 1},
        {"head", 1},
        {"UnnamedBone#5", 3},  // a held name wins over the default-name form
        {"unnamedbone#7", 7},  // default-name form, any case
        {"UNNAMEDBONE#0x2", 2},
        {"UnnamedBone#8", 0xFFFF},
        {"UnnamedBone#", 0xFFFF},
        {"UnnamedBone#65539", 0xFFFF}, // above 0xFFFF: does not wrap to 3
        {"UnnamedBone#4294967299", 0xFFFF},
        {"Nobody", 0xFFFF},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.FindBoneIndexByName(c.name), c.index) << c.name;

    EXPECT_EQ(f.BoneNameToID("Head"), 1);
    EXPECT_EQ(f.BoneNameToID("Nobody"), -1);

    G1mFile small = ModelWith(7, IdentityIds(7));
    // The same form found bone 7 in the eight-bone model; with seven bones the last index is 6.
    EXPECT_EQ(small.FindBoneIndexByName("UnnamedBone#7"), 0xFFFF);
}

TEST(G1mBones, OidFileNamesBones)
{
    // Ids: 0->0, 1->none, 2->2, 3->1, 4->beyond the bones; bone 3 has no id.
    G1mFile f = ModelWith(4, {0, 0xFFFF, 2, 1, 9});
    // Old names on all the bones show that loading replaces the whole list: bone 3 is not named in
    // the file and still loses "old".
    f.g1ms[0].bones_names = {"old", "old", "old", "old"};
    // Each useful line is an id, decimal or hexadecimal, then a name. Bone 1 is reached through id
    // 3, so it becomes "Spine" and then "Spine2". The last line has no line end and must still be
    // read.
    TempFile oid("; comment line\r\n"
                 "# another, with, commas\r\n"
                 "\r\n"
                 "   \t\r\n"
                 "0 , Root Bone \r\n"
                 "0x3,Spine\r\n"
                 "2,,Head\r\n"       // empty middle piece dropped: two pieces
                 "2,Neck,Extra\r\n"  // three pieces: skipped
                 "1,Missing\r\n"     // id without a bone
                 "4,Beyond\r\n"      // id whose bone is past the bones
                 "99,Outside\r\n"    // id past the table
                 "no comma here\r\n"
                 "0,NULL\r\n"        // empty name: the default returns
                 "3,Spine2");
    // Lines that cannot be used are passed over and do not make the load fail.
    ASSERT_TRUE(f.LoadBoneNames(oid.path));
    const auto &names = f.g1ms[0].bones_names;
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "UnnamedBone#0");
    EXPECT_EQ(names[1], "Spine2"); // the later line wins
    EXPECT_EQ(names[2], "Head");
    EXPECT_EQ(names[3], "");       // no id refers to bone 3
}

TEST(G1mBones, OidFileEdgeCases)
{
    G1mFile f = ModelWith(3, IdentityIds(3));
    TempFile empty("");
    // An empty file is a valid one: the load succeeds and gives the bones their default names.
    ASSERT_TRUE(f.LoadBoneNames(empty.path));
    EXPECT_EQ(f.g1ms[0].bones_names, (std::vector<std::string>{"UnnamedBone#0", "UnnamedBone#1", "UnnamedBone#2"}));

    TempFile named("1,Arm\n");
    ASSERT_TRUE(f.LoadBoneNames(named.path));
    // A name set by hand tells an untouched list from one reset to defaults, which would hold
    // "UnnamedBone#0" here.
    f.g1ms[0].bones_names[0] = "Kept";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.LoadBoneNames("/nonexistent/dir/model.oid"));
    // Ends the capture, since gtest allows one stderr capture at a time. The text itself is not
    // checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.g1ms[0].bones_names[0], "Kept");
    EXPECT_EQ(f.g1ms[0].bones_names[1], "Arm");
    EXPECT_EQ(f.FindBoneIndexByName("ARM"), 1);
}

TEST(G1mMath, QuaternionAndProducts)
{
    // Sine and cosine of 45 degrees, the half angle a quaternion stores for a 90 degree turn.
    const float h = std::sqrt(0.5f);
    dxmath::Matrix r;
    dxmath::MatrixRotationQuaternion(&r, 0, 0, h, h); // 90 degrees about z
    // Row vectors: x goes to y, y goes to -x.
    ExpectMatrixNear(r, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});

    dxmath::Matrix t, s, p;
    dxmath::MatrixTranslation(&t, 1, 2, 3);
    dxmath::MatrixScaling(&s, 2, 3, 4);
    // With row vectors the left factor applies first, so (1, 2, 3) is scaled by (2, 3, 4) to (2,
    // 6, 12).
    dxmath::MatrixMultiply(&p, t, s); // translation scaled
    ExpectMatrixNear(p, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 6, 12, 1});
    dxmath::MatrixMultiply(&p, s, t); // translation as is
    ExpectMatrixNear(p, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1});
    // Input and output are the same object, so the function must not overwrite elements it still
    // has to read. Element 12 held the x translation 1 and has to trade places with the 0 in
    // element 3.
    dxmath::MatrixTranspose(&p, p);
    EXPECT_EQ(p.m[3], 1.0f);
    EXPECT_EQ(p.m[12], 0.0f);
}

TEST(G1mBones, GlobalTransformOfTranslatedRoot)
{
    G1mFile f = ModelWith(1, {0});
    f.g1ms[0].bones[0] = MakeBone(0xFFFF, 1, 2, 3);
    dxmath::Matrix m;
    ASSERT_TRUE(f.GetGlobalTransformDX(0, m));
    ExpectMatrixNear(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    // This variant gives the translation with its sign flipped compared with the DX one.
    ASSERT_TRUE(f.GetGlobalTransform(0, m));
    EXPECT_EQ(m.m[12], -1.0f);
    EXPECT_EQ(m.m[13], -2.0f);
    EXPECT_EQ(m.m[14], -3.0f);

    f.g1ms[0].bones[0] = MakeBone(0xFFFF, 0, 2, 0);
    ASSERT_TRUE(f.GetGlobalTransform(0, m));
    EXPECT_EQ(m.m[13], -2.0f);
    EXPECT_EQ(m.m[12], 0.0f);
    // Negating 0.0f gives -0.0f, which EXPECT_EQ treats as equal to 0. The sign bit has to be
    // checked to see that zero components stay positive.
    EXPECT_FALSE(std::signbit(m.m[12]));
    EXPECT_FALSE(std::signbit(m.m[14]));
}

TEST(G1mBones, GlobalTransformOrderOfRotatedRootAndChild)
{
    // Root: scale (2, 1, 1), 90 degrees about z, at (1, 2, 3). Child: at (4, 0, 0).
    // local = T * transpose(R) * transpose(S); global(child) = global(root) * local(child).
    const float h = std::sqrt(0.5f);
    G1mFile f = ModelWith(2, {0, 1});
    G1MSBone &root = f.g1ms[0].bones[0];
    root = MakeBone(0xFFFF, 1, 2, 3);
    root.Scale[0] = 2.0f;
    root.RotationQ[2] = h;
    root.RotationQ[3] = h;
    f.g1ms[0].bones[1] = MakeBone(0, 4, 0, 0);

    dxmath::Matrix m;
    ASSERT_TRUE(f.GetGlobalTransformDX(0, m));
    // The translation (1, 2, 3) is turned by the transposed rotation to (2, -1, 3), then its x is
    // doubled by the scale, giving (4, -1, 3).
    ExpectMatrixNear(m, {0, -1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 4, -1, 3, 1});
    ASSERT_TRUE(f.GetGlobalTransformDX(1, m));
    // The child's offset of 4 is added to x after the root's rotation and scale, so 4 becomes 8
    // and the rest stays.
    ExpectMatrixNear(m, {0, -1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 8, -1, 3, 1});
    // The other order (local * global) would put the child at (4, -5, 3).
}

TEST(G1mBones, GlobalTransformRefusesBrokenChains)
{
    dxmath::Matrix m;
    G1mFile bad_parent = ModelWith(2, {0, 1});
    // Parent 7 is neither a bone of this model nor 0xFFFF, so the chain is broken and must not be
    // taken as ending in a root.
    bad_parent.g1ms[0].bones[1].parent = 7;
    EXPECT_FALSE(bad_parent.GetGlobalTransformDX(1, m));
    // Bone 0 still works, because only the bones on its own path to the root matter.
    EXPECT_TRUE(bad_parent.GetGlobalTransformDX(0, m));
    EXPECT_FALSE(bad_parent.GetGlobalTransformDX(2, m));

    G1mFile cycle = ModelWith(3, {0, 1, 2});
    // No bone in this loop reaches a root, so a walk up the parents has to notice it and stop.
    cycle.g1ms[0].bones[0].parent = 2; // 0 -> 2 -> 1 -> 0
    EXPECT_FALSE(cycle.GetGlobalTransformDX(1, m));
    EXPECT_FALSE(cycle.GetGlobalTransform(0, m));

    G1mFile self = ModelWith(1, {0});
    self.g1ms[0].bones[0].parent = 0;
    EXPECT_FALSE(self.GetGlobalTransformDX(0, m));
}

TEST(G1mBones, CopyBoneBringsParentsFirst)
{
    // Source: chain of ids 10 -> 11 -> 12 (bones 0, 1, 2); target: one unrelated bone (id 0).
    G1mFile src = ModelWith(3, std::vector<uint16_t>(13, 0xFFFF));
    src.g1ms[0].id_table[10] = 0;
    src.g1ms[0].id_table[11] = 1;
    src.g1ms[0].id_table[12] = 2;
    src.g1ms[0].bones[2].Translation[0] = 7.0f;
    src.SetDefaultBoneNames();
    src.g1ms[0].bones_names[2] = "Hand";

    G1mFile dst = ModelWith(1, {0});
    dst.SetDefaultBoneNames();
    // Starts as false so that the test can see a refused copy leave the flag alone and a
    // successful one set it.
    dst.auto_g1mf = false;
    const G1MSChunk before = dst.g1ms[0];

    // Without leave to copy parents (third argument), the copy is refused: id 12 needs the parent
    // id 11, which this model lacks.
    EXPECT_FALSE(dst.CopyBone(src, 12, false, false));
    EXPECT_EQ(dst.g1ms[0].bones.size(), 1u);
    EXPECT_EQ(dst.g1ms[0].id_table, before.id_table);
    EXPECT_FALSE(dst.auto_g1mf);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(dst.CopyBone(src, 12, true, true));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Bone UnnamedBone#0 copied\n"), std::string::npos);
    EXPECT_NE(log.find("Bone Hand copied\n"), std::string::npos);
    EXPECT_TRUE(dst.auto_g1mf);

    const G1MSChunk &s = dst.g1ms[0];
    ASSERT_EQ(s.bones.size(), 4u);
    // The table grows from 1 to 13 entries to reach id 12, and the ids in between, such as 5, stay
    // unbound.
    ASSERT_EQ(s.id_table.size(), 13u);
    EXPECT_EQ(s.id_table[10], 1);
    EXPECT_EQ(s.id_table[11], 2);
    EXPECT_EQ(s.id_table[12], 3);
    EXPECT_EQ(s.id_table[5], 0xFFFF);
    EXPECT_EQ(s.bones[1].parent, 0xFFFF);
    // Parent links are renumbered for the target. Source bones 0, 1 and 2 land at 1, 2 and 3, so
    // the parent of the middle one changes from 0 to 1.
    EXPECT_EQ(s.bones[2].parent, 1);
    EXPECT_EQ(s.bones[3].parent, 2);
    EXPECT_EQ(s.bones[3].Translation[0], 7.0f);
    ASSERT_EQ(s.bones_names.size(), 4u);
    EXPECT_EQ(s.bones_names[3], "Hand");

    // Copying again overwrites in place.
    src.g1ms[0].bones[2].Translation[0] = 8.0f;
    // The parent id 11 is present by now, so the copy succeeds without bringing parents along.
    ASSERT_TRUE(dst.CopyBone(src, 12, false, false));
    EXPECT_EQ(dst.g1ms[0].bones.size(), 4u);
    EXPECT_EQ(dst.g1ms[0].bones[3].Translation[0], 8.0f);
}

TEST(G1mBones, CopyBoneRefusalsLeaveTheModelUnchanged)
{
    G1mFile src = ModelWith(3, {0, 1, 2}); // 0 -> 1 -> 2
    G1mFile dst = ModelWith(2, {1, 0});    // id 0 -> bone 1, id 1 -> bone 0 (bone 1's parent)
    const G1MSChunk before = dst.g1ms[0];
    // Checks bone count, id table and parent links, the parts that a half-finished copy of a chain
    // would disturb.
    auto unchanged = [&] {
        EXPECT_EQ(dst.g1ms[0].bones.size(), before.bones.size());
        EXPECT_EQ(dst.g1ms[0].id_table, before.id_table);
        for (size_t i = 0; i < before.bones.size(); i++)
            EXPECT_EQ(dst.g1ms[0].bones[i].parent, before.bones[i].parent);
    };

    EXPECT_FALSE(dst.CopyBone(src, 7, true, false)); // no such id
    unchanged();
    EXPECT_FALSE(dst.CopyBone(src, -1, true, false));
    unchanged();

    // Source id 1 (parent id 0) copied onto this model's id 1 (bone 0), whose
    // child bone 1 is this model's id 0: bone 0 would become its own grandparent.
    EXPECT_FALSE(dst.CopyBone(src, 1, true, false));
    unchanged();

    // A parent cycle in the source.
    G1mFile looped = ModelWith(2, {0, 1});
    looped.g1ms[0].bones[0].parent = 1;
    // Has a skeleton chunk with no bones, unlike the model at the end of this test, which has no
    // chunk at all.
    G1mFile empty = ModelWith(0, {});
    EXPECT_FALSE(empty.CopyBone(looped, 1, true, false));
    EXPECT_TRUE(empty.g1ms[0].bones.empty());

    // A target model without a skeleton chunk.
    G1mFile none;
    EXPECT_FALSE(none.CopyBone(src, 0, true, false));
    EXPECT_TRUE(none.g1ms.empty());
}

TEST(G1mBones, CopyBoneStopsAtTheLastUsableIndex)
{
    G1mFile src = ModelWith(1, {0});
    G1mFile dst = ModelWith(0, {});
    // With 0xFFFE bones the next index would be 0xFFFE, which is refused. After one is removed,
    // the new bone takes index 0xFFFD and the count ends at 0xFFFE.
    dst.g1ms[0].bones.assign(0xFFFE, MakeBone(0xFFFF));
    EXPECT_FALSE(dst.CopyBone(src, 0, true, false));
    EXPECT_EQ(dst.g1ms[0].bones.size(), 0xFFFEu);
    dst.g1ms[0].bones.pop_back();
    EXPECT_TRUE(dst.CopyBone(src, 0, true, false));
    EXPECT_EQ(dst.g1ms[0].bones.size(), 0xFFFEu);
}
