// Folders a save names itself (the buffer folder beside a document,
// Kestrel's FBX folder inside the folder it converts) met by a link in a
// shared sticky folder: the link is followed only when it belongs to the
// saving user or to the owner of the folder holding it; one planted by
// anybody else is refused and nothing is written through it.
//
// Links and folders are given to other users with lchown, which needs root;
// the tests skip otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Utils.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "g1/G1mFile.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

#define SKIP_UNLESS_ROOT()                                                                                   \
    if (geteuid() != 0)                                                                                      \
    GTEST_SKIP() << "gives links to other users, which needs root"

constexpr uid_t kPlanter = 40001;   // another local user
constexpr uid_t kOwner = 40002;     // owner of a shared folder

// Who owns the shared sticky folder and the link in it, and whether a save
// follows the link.
struct LinkCase
{
    const char *what;
    uid_t folder_owner;
    uid_t link_owner;   // uid 0: the saving user (these tests run as root)
    bool followed;
};

const LinkCase kCases[] = {
    {"planted by another user in a folder of the saving user's", 0, kPlanter, false},
    {"planted by another user in a folder of a third user's", kOwner, kPlanter, false},
    {"made by the saving user", kOwner, 0, true},
    {"made by the folder's owner", kOwner, kOwner, true},
};

// A shared folder (mode 1777, given to `owner`) with a link `name` to
// `target` that belongs to `link_owner`.
void ShareWithLink(const TempDir &shared, uid_t owner, const std::string &name, const std::string &target,
                   uid_t link_owner)
{
    ASSERT_EQ(chown(shared.path().c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    fs::create_symlink(target, shared / name);
    ASSERT_EQ(lchown((shared / name).c_str(), link_owner, link_owner), 0);
}

std::string ModelBytes()
{
    const std::vector<uint8_t> bytes = g1mfix::MakeSkinnedModel(g1mfix::SkinnedOptions());
    return std::string(bytes.begin(), bytes.end());
}

TEST(DerivedFolderLinks, BufferFolderOfADocument)
{
    SKIP_UNLESS_ROOT();
    const std::string model = ModelBytes();
    for (const LinkCase &c : kCases)
    {
        SCOPED_TRACE(c.what);
        TempDir shared, elsewhere;
        const std::string precious = elsewhere.Put("VB_0.bin", "the user's other buffer");
        ASSERT_NO_FATAL_FAILURE(ShareWithLink(shared, c.folder_owner, "m", elsewhere.path(), c.link_owner));

        G1mFile f;
        ASSERT_TRUE(f.Load(reinterpret_cast<const uint8_t *>(model.data()), model.size()));
        f.SetDefaultBoneNames();
        testing::internal::CaptureStderr();
        const bool saved = f.SmartSave(shared / "m.g1m.xml");
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(saved, c.followed) << err;
        if (c.followed)
        {
            EXPECT_NE(TempDir::Slurp(precious), "the user's other buffer");
            EXPECT_EQ(TempDir::Entries(shared.path()), (std::vector<std::string>{"m", "m.g1m.xml"}));
            G1mFile back;
            ASSERT_TRUE(back.SmartLoad(shared / "m.g1m.xml"));
            EXPECT_EQ(back.SaveBytes(), f.SaveBytes());
        }
        else
        {
            EXPECT_NE(err.find("\"" + shared / "m\" is a link of another user"), std::string::npos) << err;
            EXPECT_EQ(TempDir::Entries(elsewhere.path()), std::vector<std::string>{"VB_0.bin"});
            EXPECT_EQ(TempDir::Slurp(precious), "the user's other buffer");
            EXPECT_EQ(TempDir::Entries(shared.path()), std::vector<std::string>{"m"});
        }
    }
}

TEST(DerivedFolderLinks, KestrelFbxFolder)
{
    SKIP_UNLESS_ROOT();
    const std::string model = ModelBytes();
    for (const LinkCase &c : kCases)
    {
        SCOPED_TRACE(c.what);
        TempDir shared, elsewhere;
        const std::string precious = elsewhere.Put("multi.fbx", "the user's other scene");
        shared.Put("multi.g1m", model);
        ASSERT_NO_FATAL_FAILURE(ShareWithLink(shared, c.folder_owner, "FBX", elsewhere.path(), c.link_owner));

        const ProgramResult r = RunProgram(ToolPath("Kestrel"), {shared.path()}, "\n");
        if (c.followed)
        {
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.out, "Success!\nPress enter to exit.");
            EXPECT_EQ(TempDir::Slurp(precious).compare(0, 18, "Kaydara FBX Binary"), 0);
        }
        else
        {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_NE(r.err.find("\"" + shared / "FBX\" is a link of another user"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Some error happened"), std::string::npos) << r.err;
            EXPECT_EQ(TempDir::Slurp(precious), "the user's other scene");
        }
        EXPECT_EQ(TempDir::Entries(elsewhere.path()), std::vector<std::string>{"multi.fbx"});
        EXPECT_EQ(TempDir::Entries(shared.path()), (std::vector<std::string>{"FBX", "multi.g1m"}));
    }
}

// A real FBX folder that another user made in the shared folder may hold
// their link under an output's name: the name is the program's, not the
// user's, so the link is replaced rather than written through.
TEST(DerivedFolderLinks, KestrelReplacesALinkUnderAnOutputName)
{
    SKIP_UNLESS_ROOT();
    TempDir shared, elsewhere;
    const std::string precious = elsewhere.Put("multi.fbx", "the user's other scene");
    shared.Put("multi.g1m", ModelBytes());
    fs::create_directory(shared / "FBX");
    fs::create_symlink(precious, shared / "FBX/multi.fbx");
    ASSERT_EQ(lchown((shared / "FBX/multi.fbx").c_str(), kPlanter, kPlanter), 0);
    ASSERT_EQ(chown((shared / "FBX").c_str(), kPlanter, kPlanter), 0);
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);

    const ProgramResult r = RunProgram(ToolPath("Kestrel"), {shared.path()}, "\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(TempDir::Slurp(precious), "the user's other scene");
    EXPECT_FALSE(fs::is_symlink(shared / "FBX/multi.fbx"));
    EXPECT_EQ(TempDir::Slurp(shared / "FBX/multi.fbx").compare(0, 18, "Kaydara FBX Binary"), 0);
}

// A path the user typed is theirs to choose: the folder of the document, and
// the single FBX file Kestrel is given, are followed through any link.
TEST(DerivedFolderLinks, TypedPathsAreFollowedAsGiven)
{
    SKIP_UNLESS_ROOT();
    const std::string model = ModelBytes();
    TempDir shared, elsewhere;
    ASSERT_NO_FATAL_FAILURE(ShareWithLink(shared, 0, "typed", elsewhere.path(), kPlanter));

    G1mFile f;
    ASSERT_TRUE(f.Load(reinterpret_cast<const uint8_t *>(model.data()), model.size()));
    f.SetDefaultBoneNames();
    ASSERT_TRUE(f.SmartSave(shared / "typed/doc.g1m.xml"));
    EXPECT_EQ(TempDir::Entries(elsewhere.path()), (std::vector<std::string>{"doc", "doc.g1m.xml"}));

    elsewhere.Put("one.g1m", model);
    const ProgramResult r = RunProgram(ToolPath("Kestrel"), {shared / "typed/one.g1m"}, "\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Utils::FileExists(elsewhere / "one.fbx"));
}

// The folder a save takes must be the one it checked: a path that leads to
// another folder by then (as a link swapped in after the check would) is
// refused before anything is written there.
TEST(DerivedFolderLinks, AFolderOtherThanTheOneCheckedIsRefused)
{
    TempDir dir;
    fs::create_directory(dir / "checked");
    fs::create_directory(dir / "other");
    const Utils::DerivedFolder derived{dir.path(), "checked"};

    Utils::SafeFileWriter writer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(writer.Open(dir / "other/out.bin", false, true, &derived), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"" + dir / "other/\" was changed for another folder"), std::string::npos) << err;
    EXPECT_TRUE(TempDir::Entries(dir / "other").empty());

    // The folder checked is taken as usual.
    FILE *f = writer.Open(dir / "checked/out.bin", false, true, &derived);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(fputs("bytes", f), 0);
    EXPECT_TRUE(writer.Commit());
    EXPECT_EQ(TempDir::Slurp(dir / "checked/out.bin"), "bytes");
    EXPECT_TRUE(TempDir::Entries(dir / "other").empty());
}

} // namespace
