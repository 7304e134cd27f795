// Shrike run as a user would: a model path as argument, a line of submesh
// numbers typed at the prompt, the model rewritten in place.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"
#include "temp_dir.h"

// These tests need the helper that runs our programs.
#if __has_include("fixtures/run_program.h")
#include "fixtures/run_program.h"

using namespace g1mfix;

namespace {

// The text is compared whole, so the count 5 and the range 0-4 hold only for models made by
// FiveSubmeshModel. On a successful save "Success!" stands between this and kExit.
const char kPrompt[] = "This g1m has 5 submeshes (index 0-4)\n"
                       "Enter the index of the mesh(es) to remove and press enter.\n"
                       "You can input multiple indexes separated by comma.\n";
// There is no line end after it. Output that is kExit alone means Shrike stopped before it ever
// asked for submesh numbers.
const char kExit[] = "Press enter to exit.";

// Raw chunks that our reader could not parse: Shrike must write them back as read.
const std::vector<uint8_t> kNunoBytes = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
// Shares no byte value with kNunoBytes, so when ExpectHidden searches for one chunk it cannot be
// satisfied by the other.
const std::vector<uint8_t> kNunvBytes = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// Bytes and Text copy by range rather than through a C string, so the zero bytes of a model
// survive the trip to a file and back.
std::vector<uint8_t> Bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string Text(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

// Five submeshes with distinct fields, every one on the model's buffers.
std::vector<Submesh> FiveSubmeshes()
{
    std::vector<Submesh> subs;
    // Both counts are non-zero in every submesh (vertices 3, 4, 3, 4, 3 and indices 3 each).
    // ExpectHidden depends on this: a count that was 0 already would not show up as a changed
    // word.
    for (uint32_t i = 0; i < 5; i++)
    {
        Submesh s;
        s.flags = 0x10 + i;
        s.bones_map = i % 2;
        s.matpalid = i;
        s.material = 0;
        s.ib_format = 4;
        s.vb_start = i;
        s.num_vertices = 3 + i % 2;
        s.ib_start = 3 * i;
        s.num_indices = 3;
        subs.push_back(s);
    }
    return subs;
}

// A model with five submeshes and NUNO and NUNV chunks, its statistics as
// our save writes them (so that hiding changes nothing but the counts).
std::vector<uint8_t> FiveSubmeshModel()
{
    SkinnedOptions opt;
    opt.two_submeshes = true;
    // The geometry supplies the buffers; its own submesh list is then replaced by the five, which
    // index into those buffers.
    Geometry g = SkinnedGeometry(opt);
    g.submeshes = FiveSubmeshes();
    G1mBuilder b;
    b.AddG1mf(29, 0);
    b.AddSkeleton(SkinnedSkeleton());
    b.AddGeometry(g);
    b.AddRaw(kNUNO, VersionWord(31), kNunoBytes);
    b.AddRaw(kNUNV, VersionWord(99), kNunvBytes);
    auto built = b.Finish();

    G1mFile f;
    // The NUNO bytes are filler, not a valid chunk, so parsing is switched off here and again when
    // ExpectHidden loads the result.
    f.parse_nuno = false;
    EXPECT_TRUE(f.Load(built.data(), built.size()));
    std::vector<uint8_t> saved = f.SaveBytes();
    // An ASSERT would not compile in a function that returns a value. After a failure here the
    // caller goes on with an empty model, so look at this message first.
    EXPECT_FALSE(saved.empty());
    return saved;
}

// An empty needle is found in any non-empty hay, so a check with one would prove nothing.
bool Contains(const std::vector<uint8_t> &hay, const std::vector<uint8_t> &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Tests pass at most the one answer line as input. Nothing is typed for the closing "Press enter
// to exit.", so Shrike must also end when its input does.
ProgramResult Shrike(const std::vector<std::string> &args, const std::string &input, const std::string &cwd = "")
{
    return RunProgram(ToolPath("Shrike"), args, input, cwd);
}

// Checks a saved model against the input with the given submeshes hidden.
void ExpectHidden(const std::vector<uint8_t> &in, const std::vector<uint8_t> &out, const std::set<uint32_t> &hidden,
                  const std::string &name)
{
    G1mFile f;
    f.parse_nuno = false;
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
    // case. That is why each message carries the case's name.
    ASSERT_TRUE(f.Load(out.data(), out.size())) << name;
    ASSERT_EQ(f.g1mg.size(), 1u) << name;
    const auto &subs = f.g1mg[0].submeshes.entries;
    const auto want = FiveSubmeshes();
    ASSERT_EQ(subs.size(), want.size()) << name;
    for (uint32_t i = 0; i < subs.size(); i++)
    {
        // Hiding means that the two counts become 0 while the entry stays in the list, so the
        // later submeshes keep their index and every other field checked below must match.
        const bool h = hidden.count(i) != 0;
        EXPECT_EQ(subs[i].NumVertices, h ? 0 : want[i].num_vertices) << name << " submesh " << i;
        EXPECT_EQ(subs[i].NumIndices, h ? 0 : want[i].num_indices) << name << " submesh " << i;
        EXPECT_EQ(subs[i].Flags, want[i].flags) << name;
        EXPECT_EQ(subs[i].VB_Start, want[i].vb_start) << name;
        EXPECT_EQ(subs[i].IB_Start, want[i].ib_start) << name;
        EXPECT_EQ(subs[i].Bones_map, want[i].bones_map) << name;
        EXPECT_EQ(subs[i].Matpalid, want[i].matpalid) << name;
    }

    // Nothing else changed: two words per hidden submesh, now 0, and the raw
    // chunks are there as they were.
    ASSERT_EQ(out.size(), in.size()) << name;
    size_t changed = 0;
    // Compares whole 32-bit words at offsets that are multiples of four; a rest shorter than a
    // word at the end is not compared.
    for (size_t i = 0; i + 4 <= in.size(); i += 4)
        if (memcmp(&in[i], &out[i], 4) != 0)
        {
            changed++;
            uint32_t w;
            // Copied out because a byte buffer may not be read through a uint32_t pointer. The
            // byte order does not matter, as only 0 is expected.
            memcpy(&w, &out[i], 4);
            EXPECT_EQ(w, 0u) << name << " at offset " << i;
        }
    // Hiding {1, 3} must change exactly four words. For the line "2,2" the set holds one entry, so
    // two words are expected although the number was typed twice.
    EXPECT_EQ(changed, 2 * hidden.size()) << name;
    EXPECT_TRUE(Contains(out, kNunoBytes)) << name;
    EXPECT_TRUE(Contains(out, kNunvBytes)) << name;
}

// Makes a file impossible to replace for the duration: immutable when we
// are root (who may write anything else), else in a folder without write access.
class ReadOnlyTarget
{
public:
    ReadOnlyTarget(const std::string &file, const std::string &dir) : file(file), dir(dir)
    {
        // Permission bits do not stop root, so chmod would leave the file writable; the immutable
        // flag binds root as well.
        if (geteuid() == 0)
        {
            int fd = open(file.c_str(), O_RDONLY);
            int flags = 0;
            // The present flags are read first so that setting one bit keeps the others.
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags |= FS_IMMUTABLE_FL;
                // Fails where the file system has no such flag or we lack the privilege to set it;
                // active then stays false and the test is skipped.
                immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0)
                close(fd);
            active = immutable;
        }
        else
        {
            chmod(file.c_str(), 0444);
            // The folder's mode is what counts: replacing a file by renaming another over it needs
            // write access to the folder, not to the file.
            active = chmod(dir.c_str(), 0555) == 0;
        }
    }

    // Must run before the TempDir is removed, since neither an immutable file nor one in a folder
    // without write access can be deleted. Declare the guard after the TempDir, or in an inner
    // scope.
    ~ReadOnlyTarget()
    {
        if (immutable)
        {
            // An immutable file cannot be opened for writing, but a read-only descriptor is enough
            // to change its flags.
            int fd = open(file.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                close(fd);
        }
        else
        {
            chmod(dir.c_str(), 0755);
            chmod(file.c_str(), 0644);
        }
    }

    // Whether the protection took hold. Check it before expecting a write to fail.
    bool active = false;

private:
    std::string file, dir;
    // Set only when the constructor's ioctl succeeded, and tells the destructor which of the two
    // protections to undo.
    bool immutable = false;
};

} // namespace

TEST(Shrike, HidesTheTypedSubmeshesAndRewritesTheModel)
{
    struct Case
    {
        const char *name;
        std::string line;
        std::set<uint32_t> hidden;
        // Looked for as one unbroken piece of the error output, so it also fixes the order: "4,
        // ,0" reports 4 before 0, as typed.
        std::string progress;
    };
    // The longest line taken is 2 + 65533 + 1 = 65536 characters; its CR LF is not counted.
    const std::vector<Case> cases = {
        {"one", "3\n", {3}, "Hiding submesh 3...\n"},
        {"blanks around two numbers", " 1 ,\t3 \n", {1, 3}, "Hiding submesh 1...\nHiding submesh 3...\n"},
        {"empty piece dropped", "1,,3\n", {1, 3}, "Hiding submesh 1...\nHiding submesh 3...\n"},
        {"blank piece dropped", "4, ,0\n", {0, 4}, "Hiding submesh 4...\nHiding submesh 0...\n"},
        {"same number twice", "2,2\n", {2}, "Hiding submesh 2...\nHiding submesh 2...\n"},
        {"leading zeros", "004\n", {4}, "Hiding submesh 4...\n"},
        {"no line end", "0", {0}, "Hiding submesh 0...\n"},
        {"CR LF line end", "1,2\r\n", {1, 2}, "Hiding submesh 1...\nHiding submesh 2...\n"},
        {"line longer than 255 characters", "1," + std::string(300, ' ') + "3\n", {1, 3},
         "Hiding submesh 1...\nHiding submesh 3...\n"},
        {"all of them", "0,1,2,3,4\n", {0, 1, 2, 3, 4}, ""},
        {"a line of the longest length taken", "1," + std::string(64 * 1024 - 3, ' ') + "3\r\n", {1, 3},
         "Hiding submesh 1...\nHiding submesh 3...\n"},
    };

    const auto in = FiveSubmeshModel();
    for (const Case &c : cases)
    {
        TempDir dir;
        std::string path = dir.Put("model.g1m", Text(in));
        ProgramResult r = Shrike({path}, c.line);
        // Shrike ends with 1 after a save and with 0 when it refused or failed, the reverse of the
        // usual convention.
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, std::string(kPrompt) + "Success!\n" + kExit) << c.name;
        EXPECT_NE(r.err.find(c.progress), std::string::npos) << c.name << ": " << r.err;
        ExpectHidden(in, Bytes(TempDir::Slurp(path)), c.hidden, c.name);
        // The model must be the only entry, so a temporary file left by the save would fail here.
        EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"model.g1m"}) << c.name;
    }
}

TEST(Shrike, BadLinesChangeNothing)
{
    struct Case
    {
        const char *name;
        std::string line;
        std::string message;
    };
    // A number out of range is reported without its leading zeros: "0004294967297" comes back as
    // 4294967297. The overlong line has 2 + 65534 + 1 = 65537 characters, one more than the limit.
    const std::vector<Case> cases = {
        {"a letter", "1,x\n", "x is not a valid number.\n"},
        {"a minus sign", "-1\n", "-1 is not a valid number.\n"},
        {"a plus sign", "+2\n", "+2 is not a valid number.\n"},
        {"hexadecimal", "0x1\n", "0x1 is not a valid number.\n"},
        {"semicolon", "1;3\n", "1;3 is not a valid number.\n"},
        {"blank inside a number", "1 3\n", "1 3 is not a valid number.\n"},
        {"the word NULL as a piece", "1,NULL\n", "NULL is not a valid number.\n"},
        {"the submesh count", "1,5\n", "5 is out of range.\n"},
        {"far out of range", "123456\n", "123456 is out of range.\n"},
        {"2^32 would wrap to 0", "4294967296\n", "4294967296 is out of range.\n"},
        {"2^32 + 1 would wrap to 1", "0004294967297\n", "4294967297 is out of range.\n"},
        {"beyond 64 bits", "99999999999999999999999\n", "99999999999999999999999 is out of range.\n"},
        {"valid pieces before a bad one", "0,1,2,y\n", "y is not a valid number.\n"},
        {"empty line", "\n", "Nothing was in the input!\n"},
        {"only blanks and commas", " , ,\n", "Nothing was in the input!\n"},
        {"the word NULL alone", "NULL\n", "Nothing was in the input!\n"},
        {"end of input", "", "Nothing was in the input!\n"},
        {"a line one character too long", "1," + std::string(64 * 1024 - 2, ' ') + "3\n",
         "The answer is longer than 65536 characters; it is refused.\n"},
    };

    const auto in = FiveSubmeshModel();
    for (const Case &c : cases)
    {
        TempDir dir;
        std::string path = dir.Put("model.g1m", Text(in));
        ProgramResult r = Shrike({path}, c.line);
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.out, std::string(kPrompt) + kExit) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // The whole line is checked before anything is hidden: "0,1,2,y" must not report even its
        // three valid numbers.
        EXPECT_EQ(r.err.find("Hiding"), std::string::npos) << c.name;
        EXPECT_EQ(Bytes(TempDir::Slurp(path)), in) << c.name;
    }
}

TEST(Shrike, InputWithoutEndIsRefusedAndChangesNothing)
{
    TempDir dir;
    const auto in = FiveSubmeshModel();
    const std::string path = dir.Put("model.g1m", Text(in));
    // The shell receives the tool as $0 and the model as $1, which spares quoting the paths, and
    // exec makes the exit code Shrike's own. /dev/zero supplies neither a line end nor an end of
    // input, so only the length limit can stop the reading.
    ProgramResult r = RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$1\" < /dev/zero", ToolPath("Shrike"), path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("The answer is longer than 65536 characters; it is refused.\n"), std::string::npos) << r.err;
    EXPECT_EQ(Bytes(TempDir::Slurp(path)), in);
}

TEST(Shrike, BadUsageAndUnsuitableFiles)
{
    TempDir dir;
    const auto model = FiveSubmeshModel();
    dir.Put("model.g1m", Text(model));
    dir.Put("upper.G1M", Text(model));
    dir.Put("model.g1m.bak", Text(model));
    dir.Put("junk.g1m", "not a model at all, only a few words of text");

    // Two ways to have no submeshes, a geometry chunk without any and no geometry chunk at all,
    // which must give the same message.
    Geometry no_sections;
    G1mBuilder without_submeshes;
    without_submeshes.AddGeometry(no_sections);
    dir.Put("nosub.g1m", Text(without_submeshes.Finish()));
    G1mBuilder without_geometry;
    without_geometry.AddSkeleton(SkinnedSkeleton());
    dir.Put("nogeo.g1m", Text(without_geometry.Finish()));

    const std::string tool = ToolPath("Shrike");

    // Bad usage: the prompt, no discarding, exit code -1.
    for (const auto &args : std::vector<std::vector<std::string>>{{}, {dir / "model.g1m", dir / "model.g1m"}})
    {
        ProgramResult r = Shrike(args, "0\n");
        // An exit code of -1 arrives as 255, because only its low eight bits reach the parent.
        EXPECT_EQ(r.exit_code, 255) << args.size();
        EXPECT_EQ(r.err, "Bad usage. Usage: " + tool + " file\n") << args.size();
        EXPECT_EQ(r.out, kExit);
    }

    struct Case
    {
        const char *name;
        std::string arg;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"further extension", dir / "model.g1m.bak", "Error: File should have .g1m extension.\n"},
        {"no such file", dir / "missing.g1m", "missing.g1m"},
        {"not a model", dir / "junk.g1m", "Not a g1m file.\n"},
        {"geometry without submeshes", dir / "nosub.g1m", "This g1m file has no submeshes.\n"},
        {"no geometry", dir / "nogeo.g1m", "This g1m file has no submeshes.\n"},
    };
    for (const Case &c : cases)
    {
        ProgramResult r = Shrike({c.arg}, "0\n");
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.out, kExit) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    // This file holds a valid model, so its name alone was the reason to refuse it.
    EXPECT_EQ(Bytes(TempDir::Slurp(dir / "model.g1m.bak")), model);

    // Upper-case extension, and a path written with backslashes and doubled
    // separators, relative to the working folder.
    ProgramResult r = Shrike({dir / "upper.G1M"}, "2\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    ExpectHidden(model, Bytes(TempDir::Slurp(dir / "upper.G1M")), {2}, "upper case");

    std::filesystem::create_directories(dir / "sub");
    dir.Put("sub/inner.g1m", Text(model));
    // After C++ escaping the argument is sub, two backslashes, inner.g1m. It resolves only because
    // the program runs in the TempDir.
    r = Shrike({"sub\\\\inner.g1m"}, "4\n", dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    ExpectHidden(model, Bytes(TempDir::Slurp(dir / "sub/inner.g1m")), {4}, "backslashes");
}

TEST(Shrike, ModelThatCannotBeWrittenStaysAsItWas)
{
    TempDir dir;
    const auto model = FiveSubmeshModel();
    const std::string path = dir.Put("model.g1m", Text(model));
    // Declared outside the block so that the result outlives the guard, whose end makes the file
    // and folder writable again before the checks and the clean-up.
    ProgramResult r;
    {
        ReadOnlyTarget guard(path, dir.path());
        if (!guard.active)
            GTEST_SKIP() << "this file system cannot make the file read-only for us";
        r = Shrike({path}, "1,3\n");
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(kPrompt) + kExit);
    // The progress line shows that the answer was accepted and the hiding begun, so the failure
    // came from the write and not from an earlier refusal.
    EXPECT_NE(r.err.find("Hiding submesh 3...\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Cannot open for overwrite/create"), std::string::npos) << r.err;
    EXPECT_EQ(Bytes(TempDir::Slurp(path)), model);
    // No temporary file is left behind.
    EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"model.g1m"});
}
#endif // run_program.h
