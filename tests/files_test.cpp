#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Utils.h"
#include "UtilsSaveJournal.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string Stderr(const std::function<void()> &fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// Makes every later call that reads a file's status (fstat and its kin) fail
// with EIO in this process. False when the system does not let us.
bool FailStatusCalls()
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

TEST(FileHelpersTest, StatusQueries)
{
    TempDir tmp;
    const std::string file = tmp.Put("f.bin", "12345");
    fs::create_symlink(file, tmp / "link");
    fs::create_symlink(tmp.path(), tmp / "dirlink");

    struct Case
    {
        std::string path;
        bool file;
        bool dir;
    };
    const Case cases[] = {
        {file, true, false},           {tmp.path(), false, true}, {tmp / "missing", false, false},
        {tmp / "link", true, false},   {tmp / "dirlink", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Utils::FileExists(c.path), c.file);
        EXPECT_EQ(Utils::DirExists(c.path), c.dir);
    }

    EXPECT_EQ(Utils::GetFileSize(file), 5u);
    EXPECT_EQ(Utils::GetFileSize(tmp / "missing"), (uint64_t)-1);

    int64_t m = 0, c = 0, a = 0;
    ASSERT_TRUE(Utils::GetFileDate(file, &m, &c, &a));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(m, (int64_t)st.st_mtime);
    EXPECT_EQ(a, (int64_t)st.st_atime);
    EXPECT_GT(c, 1600000000);
    EXPECT_TRUE(Utils::GetFileDate(file, nullptr, nullptr, nullptr));
    EXPECT_FALSE(Utils::GetFileDate(tmp / "missing", &m));
}

TEST(FileHelpersTest, ReadingWholeFilesAndParts)
{
    TempDir tmp;
    uint64_t size = 99;
    uint8_t *buf = Utils::ReadFile(tmp.Put("empty"), &size, true);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 0u);
    delete[] buf;

    const std::string data = tmp.Put("data", std::string("abc\0def", 7));
    buf = Utils::ReadFile(data, &size, true);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string((char *)buf, size), std::string("abc\0def", 7));
    delete[] buf;

    std::string text = "old";
    ASSERT_TRUE(Utils::ReadTextFile(data, text, true));
    EXPECT_EQ(text, "abc");

    buf = Utils::ReadFileFrom(data, 4, 3, true);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string((char *)buf, 3), "def");
    delete[] buf;

    // Failures, with their messages: a folder is not read as a file.
    const std::string missing = tmp / "missing";
    struct Case
    {
        std::function<bool()> call;
        std::string message;
    };
    const Case cases[] = {
        {[&] { return Utils::ReadFile(missing, &size, true) != nullptr; },
         "Cannot open file \"" + missing + "\" for reading.\nError given by the system: No such file or directory\n"},
        {[&] { return Utils::ReadFile(tmp.path(), &size, true) != nullptr; },
         "Cannot open file \"" + tmp.path() + "\" for reading.\nError given by the system: Is a directory\n"},
        {[&] { return Utils::ReadFileFrom(missing, 0, 1, true) != nullptr; },
         "Cannot open file \"" + missing + "\" for reading.\n"},
        {[&] { return Utils::ReadFileFrom(data, 5, 3, true) != nullptr; }, "Read failure on file \"" + data + "\"\n"},
        {[&] { return Utils::ReadFileFrom(data, UINT64_MAX, 2, true) != nullptr; },
         "Read failure on file \"" + data + "\"\n"},
        {[&] { return Utils::ReadTextFile(tmp.path(), text, true); },
         "Cannot open file \"" + tmp.path() + "\" for reading.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        bool result = true;
        EXPECT_EQ(Stderr([&] { result = c.call(); }), c.message);
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(Stderr([&] { EXPECT_EQ(Utils::ReadFile(missing, &size, false), nullptr); }), "");

    // A pipe is refused at once instead of waiting for a writer.
    const std::string fifo = tmp / "pipe.g1m";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Utils::ReadFile(fifo, &size, false), nullptr);
    EXPECT_FALSE(Utils::ReadTextFile(fifo, text, false));
}

TEST(FileHelpersTest, WritingReplacesFilesWhole)
{
    TempDir tmp;
    const std::string path = tmp / "out.bin";

    EXPECT_TRUE(Utils::WriteFileBool(path, "abc", 3, true, false));
    EXPECT_EQ(TempDir::Slurp(path), "abc");
    EXPECT_EQ(Utils::WriteFileST(path, "xy", 2, true, false), 2u);
    EXPECT_EQ(TempDir::Slurp(path), "xy");
    EXPECT_TRUE(Utils::WriteFileBool(path, nullptr, 0, true, false));
    EXPECT_TRUE(Utils::FileExists(path));
    EXPECT_EQ(TempDir::Slurp(path), "");

    // A new file gets the usual permissions; a replaced one keeps its own.
    mode_t mask = umask(022);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(Utils::WriteFileBool(path, "z", 1, true, false));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Through a link the target is written and the link stays.
    const std::string target = tmp.Put("target.bin", "old");
    fs::create_symlink(target, tmp / "link.bin");
    ASSERT_TRUE(Utils::WriteFileBool(tmp / "link.bin", "new", 3, true, false));
    EXPECT_TRUE(fs::is_symlink(tmp / "link.bin"));
    EXPECT_EQ(TempDir::Slurp(target), "new");

    const std::string nested = tmp / "a/b/c.bin";
    EXPECT_EQ(Stderr([&] { EXPECT_FALSE(Utils::WriteFileBool(nested, "q", 1, true, false)); }),
              "Cannot open for overwrite/create, the file \"" + nested +
                  "\"\nError given by the system: No such file or directory\n");
    EXPECT_EQ(Utils::WriteFileST(nested, "q", 1, false, false), (uint64_t)-1);
    EXPECT_TRUE(Utils::WriteFileBool(nested, "q", 1, true, true));
    EXPECT_EQ(TempDir::Slurp(nested), "q");

    // A folder in the way: refused, the folder untouched.
    fs::create_directory(tmp / "folder");
    EXPECT_FALSE(Utils::WriteFileBool(tmp / "folder", "q", 1, false, false));
    EXPECT_TRUE(fs::is_directory(tmp / "folder"));

    // 16-bit paths; one that cannot be converted is refused rather than shortened.
    const std::u16string wide = u"wide\u00e9.bin";
    const std::string wide_utf8 = tmp / "wide\xC3\xA9.bin";
    EXPECT_TRUE(Utils::WriteFileBool(Utils::Utf8ToUcs2(tmp.path()) + u"/" + wide, "w", 1, true, false));
    EXPECT_EQ(TempDir::Slurp(wide_utf8), "w");
    std::u16string broken = Utils::Utf8ToUcs2(tmp.path()) + u"/bad";
    broken.push_back((char16_t)0xD800);
    broken += u"x.bin";
    EXPECT_FALSE(Utils::WriteFileBool(broken, "w", 1, false, false));
    EXPECT_EQ(Utils::WriteFileST(broken, "w", 1, false, false), (uint64_t)-1);
    EXPECT_FALSE(Utils::CreatePath(broken, true));
    EXPECT_EQ(Utils::fopen_create_path(broken, "wb"), nullptr);
    EXPECT_TRUE(Utils::CreatePath(Utils::Utf8ToUcs2(tmp / "w16/x.bin"), false));
    EXPECT_TRUE(Utils::DirExists(tmp / "w16"));
    FILE *f = Utils::fopen_create_path(Utils::Utf8ToUcs2(tmp / "w16b/y.bin"), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(Utils::FileExists(tmp / "w16b/y.bin"));

    // No temporary file is left behind by any of this.
    for (const std::string &name : TempDir::Entries(tmp.path()))
        EXPECT_NE(name[0], '.') << name;
}

TEST(FileHelpersTest, FailedWriteLeavesTheOldFileIntact)
{
    TempDir tmp;
    const std::string path = tmp.Put("model.g1m", "original model");
    std::vector<uint8_t> big(1 << 20, 0xAB);

    // The child runs out of file size room (as on a full disk) in the middle of the write.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        bool ok = Utils::WriteFileBool(path, big.data(), big.size(), false, false);
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
    EXPECT_EQ(TempDir::Slurp(path), "original model");
    EXPECT_EQ(TempDir::Entries(tmp.path()), std::vector<std::string>({"model.g1m"}));

    // A write that cannot even start (no folder) leaves it intact too.
    EXPECT_FALSE(Utils::WriteFileBool(tmp / "none/model.g1m", big.data(), big.size(), false, false));
    EXPECT_EQ(TempDir::Slurp(path), "original model");
}

// A device under a name, or a link to one, is never written: the message
// says what the name is, alone and in a group, and the group places nothing.
TEST(FileHelpersTest, ADeviceUnderANameIsRefusedAndSaidToBeOne)
{
    TempDir tmp;
    tmp.Put("a", "old a");
    fs::create_symlink("/dev/null", tmp / "null");
    const auto before = TempDir::Snapshot(tmp.path());
    const std::string said = "\"" + tmp / "null" + "\" is a device, not a file: nothing was written.\n";

    EXPECT_EQ(Stderr([&] { EXPECT_FALSE(Utils::WriteFileBool(tmp / "null", "q", 1, true, false)); }), said);
    EXPECT_EQ(Stderr([&] { EXPECT_EQ(Utils::WriteFileST(tmp / "null", "q", 1, false, false), (uint64_t)-1); }), "");

    {
        Utils::SafeFileGroup group;
        ASSERT_TRUE(group.Write(tmp / "a", "new a", 5, false));
        EXPECT_FALSE(group.Write(tmp / "null", "x", 1, false));
        EXPECT_TRUE(group.FailedOnDevice());
        EXPECT_EQ(Stderr([&] { group.Report(); }), said);
        EXPECT_FALSE(group.Commit());
    }
    EXPECT_EQ(TempDir::Snapshot(tmp.path()), before);
}

// A group's files go in place together: when one cannot be placed (here a
// folder took its name after it was staged), those placed before it are put
// back, a file that is new is removed again, and no temporary file stays.
// Staging into folders that do not exist yet makes them, and a group that is
// not committed removes them again.
TEST(FileHelpersTest, FileGroupPutsEverythingBackWhenOneFileCannotBePlaced)
{
    TempDir tmp;
    tmp.Put("a", "old a");
    tmp.Put("link target", "target");
    std::filesystem::create_symlink("link target", tmp / "linked");
    const auto before = TempDir::Snapshot(tmp.path());
    {
        Utils::SafeFileGroup group;
        ASSERT_TRUE(group.Write(tmp / "a", "new a", 5, false));
        ASSERT_TRUE(group.Write(tmp / "b", "new b", 5, false));
        ASSERT_TRUE(group.Write(tmp / "linked", "new link", 8, false, false));
        ASSERT_TRUE(group.Write(tmp / "c", "new c", 5, false));
        std::filesystem::create_directories(tmp / "c/inner");
        EXPECT_FALSE(group.Commit());
        EXPECT_EQ(group.FailedPath(), tmp / "c");
        EXPECT_TRUE(group.Left().empty());
    }
    std::filesystem::remove_all(tmp / "c");
    EXPECT_EQ(TempDir::Snapshot(tmp.path()), before);

    {
        Utils::SafeFileGroup group;
        ASSERT_TRUE(group.Write(tmp / "new/deeper/d", "d", 1, true));
        EXPECT_TRUE(std::filesystem::exists(tmp / "new/deeper"));
    }
    EXPECT_EQ(TempDir::Snapshot(tmp.path()), before);

    Utils::SafeFileGroup group;
    ASSERT_TRUE(group.Write(tmp / "a", "new a", 5, false));
    ASSERT_TRUE(group.Write(tmp / "linked", "new link", 8, false, false));
    ASSERT_TRUE(group.Write(tmp / "new/d", "d", 1, true));
    ASSERT_TRUE(group.Commit());
    const std::map<std::string, std::string> after = {
        {"a", "new a"}, {"link target", "target"}, {"linked", "new link"}, {"new", "<dir>"}, {"new/d", "d"}};
    EXPECT_EQ(TempDir::Snapshot(tmp.path()), after);
}

// A file with two names is written over in place, so both names see a save;
// when a later file of the group cannot be placed, its old content comes
// back under both names, and nothing of the save stays.
TEST(FileHelpersTest, FileGroupWritesAHardLinkedFileInPlaceAndPutsItBack)
{
    TempDir tmp;
    const std::string a = tmp.Put("a", "old a");
    ASSERT_EQ(link(a.c_str(), (tmp / "a2").c_str()), 0);
    tmp.Put("b", "old b");
    const auto before = TempDir::Snapshot(tmp.path());
    {
        Utils::SafeFileGroup group;
        ASSERT_TRUE(group.Write(a, "new a", 5, false));
        ASSERT_TRUE(group.Write(tmp / "c", "new c", 5, false));
        fs::create_directories(tmp / "c/inner");
        EXPECT_FALSE(group.Commit());
        EXPECT_EQ(group.FailedPath(), tmp / "c");
        EXPECT_TRUE(group.Left().empty());
    }
    fs::remove_all(tmp / "c");
    EXPECT_EQ(TempDir::Snapshot(tmp.path()), before);

    Utils::SafeFileGroup group;
    ASSERT_TRUE(group.Write(a, "new a", 5, false));
    ASSERT_TRUE(group.Write(tmp / "b", "new b", 5, false));
    ASSERT_TRUE(group.Commit());
    EXPECT_EQ(TempDir::Slurp(tmp / "a2"), "new a");
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(TempDir::Entries(tmp.path()), (std::vector<std::string>{"a", "a2", "b"}));
}

// Saves of one program into one folder may be open at once: they share the
// folder's lock, and each keeps a journal of its own.
TEST(FileHelpersTest, SavesOfOneProgramIntoOneFolderMayOverlap)
{
    TempDir tmp;
    Utils::SafeFileWriter first, second;
    FILE *a = first.Open(tmp / "a", false);
    FILE *b = second.Open(tmp / "b", false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    fputs("A", a);
    fputs("B", b);
    ASSERT_TRUE(second.Commit());
    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(TempDir::Slurp(tmp / "a"), "A");
    EXPECT_EQ(TempDir::Slurp(tmp / "b"), "B");
    EXPECT_EQ(TempDir::Entries(tmp.path()), (std::vector<std::string>{"a", "b"}));
}

// What a killed save leaves is dealt with by the next save into the folder,
// when its journal is confirmed by this user's key and its files hold what
// it left (judged by their bytes, wherever the journal lies): a journal of
// files being placed is finished, one that was putting back is undone, one
// whose files were all placed keeps them, and either way the killed save's
// temporary files and kept copies go. Files changed since make it place
// nothing and keep both versions; a journal made with another key (as on
// another machine, or before the key changed), torn before its first record
// or not a journal at all is left alone with everything it names, and the
// save goes ahead.
TEST(FileHelpersTest, NextSaveActsOnlyOnAJournalOfItsOwn)
{
    namespace jr = Utils::save::journal;
    uint8_t other_key[jr::KEY_SIZE];
    memset(other_key, 7, sizeof other_key);
    struct Case
    {
        const char *name;
        int state;
        const uint8_t *key;      // nullptr: the user's
        bool elsewhere;          // written in another folder, then moved here
        bool newer_a;            // "a" replaced by newer work after the kill
        bool newer_b;            // "b" written over in place after the kill
        const char *expect_a, *expect_b;
        bool acted;
    } cases[] = {
        {"placing", jr::PLACING, nullptr, false, false, false, "new a", "new b, not placed", true},
        {"undoing", jr::UNDOING, nullptr, false, false, false, "old a", "old b", true},
        {"done", jr::DONE, nullptr, false, false, false, "new a", "old b", true},
        {"staging", jr::STAGING, nullptr, false, false, false, "new a", "old b", true},
        {"placing, newer work since", jr::PLACING, nullptr, false, true, true, "newer a", "newer b", false},
        {"placing, one file newer", jr::PLACING, nullptr, false, false, true, "new a", "newer b", false},
        {"undoing, newer work since", jr::UNDOING, nullptr, false, true, false, "newer a", "old b", false},
        {"another key", jr::PLACING, other_key, false, false, false, "new a", "old b", false},
        {"moved here with its files", jr::PLACING, nullptr, true, false, false, "new a", "new b, not placed", true},
    };
    auto digest = [](const std::string &text) {
        TempDir t;
        const int fd = open(t.Put("f", text).c_str(), O_RDONLY);
        std::string out;
        EXPECT_TRUE(jr::DigestOf(fd, out));
        close(fd);
        return out;
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir tmp, away;
        tmp.Put("a", "new a");   // placed by the killed save
        tmp.Put(".a.Tok123-old", "old a");
        tmp.Put(".b.Tok123", "new b, not placed");
        tmp.Put("b", "old b");

        Utils::save::Entry ea, eb;
        ea.had_old = true;
        ea.target = {0, "a"};
        ea.staged = {0, ".a.Tok123"};
        ea.old = {0, ".a.Tok123-old"};
        ea.new_digest = digest("new a");
        ea.old_digest = digest("old a");
        eb.had_old = true;
        eb.target = {0, "b"};
        eb.staged = {0, ".b.Tok123"};
        eb.old = {0, ".b.Tok123-old"};
        eb.new_digest = digest("new b, not placed");
        eb.old_digest = digest("old b");
        jr::Folder base;
        base.index = 0;
        base.kind = jr::Folder::BASE;
        std::vector<std::string> records = {jr::SaveRecord("Tok123"), jr::FolderRecord(base),
                                            jr::StageRecord({ea.target, ea.staged}),
                                            jr::StageRecord({eb.target, eb.staged})};
        records.push_back(jr::FileRecord(ea));
        records.push_back(jr::FileRecord(eb));
        if (c.state >= jr::PLACING)
        {
            records.push_back(jr::StateRecord(jr::PLACING));
            records.push_back(jr::AtRecord(0));
        }
        if (c.state == jr::DONE)
            records.push_back(jr::AtRecord(1));
        if (c.state == jr::DONE || c.state == jr::UNDOING)
            records.push_back(jr::StateRecord(c.state));
        {
            const std::string &where = c.elsewhere ? away.path() : tmp.path();
            const int dir_fd = open(where.c_str(), O_RDONLY | O_DIRECTORY);
            jr::Writer w;
            ASSERT_TRUE(w.Create(dir_fd, records, false, c.key)) << strerror(errno);
            w.Close();
            close(dir_fd);
            if (c.elsewhere)
                fs::rename(away / ".cobalt-save", tmp / ".cobalt-save");
        }
        if (c.newer_a)
        {
            tmp.Put("a.new", "newer a");
            fs::rename(tmp / "a.new", tmp / "a");
        }
        if (c.newer_b)
            std::ofstream(tmp / "b", std::ios::binary | std::ios::in) << "newer b";
        const auto before = TempDir::Snapshot(tmp.path());

        ASSERT_TRUE(Utils::WriteFileBool(tmp / "other", "x", 1, false));
        fs::remove(tmp / "other");
        if (!c.acted)
        {
            EXPECT_EQ(TempDir::Snapshot(tmp.path()), before);
            EXPECT_EQ(TempDir::Slurp(tmp / "a"), c.expect_a);
            EXPECT_EQ(TempDir::Slurp(tmp / "b"), c.expect_b);
            continue;
        }
        EXPECT_EQ(TempDir::Slurp(tmp / "a"), c.expect_a);
        EXPECT_EQ(TempDir::Slurp(tmp / "b"), c.expect_b);
        EXPECT_EQ(TempDir::Entries(tmp.path()), (std::vector<std::string>{"a", "b"}));
    }

    // A journal the key does not confirm (made before the key changed, or
    // one that came with an archive) is never acted on; once every file it
    // names in its folder is saved again it ends: the journal goes, with the
    // save's own files it names, and nothing else.
    {
        TempDir tmp;
        tmp.Put("a", "new a");
        tmp.Put(".a.Tok123-old", "old a");
        tmp.Put(".b.Tok123", "new b, not placed");
        tmp.Put("b", "old b");
        tmp.Put(".b.Tok124", "another save's");
        Utils::save::Entry ea, eb;
        ea.had_old = eb.had_old = true;
        ea.target = {0, "a"};
        ea.staged = {0, ".a.Tok123"};
        ea.old = {0, ".a.Tok123-old"};
        eb.target = {0, "b"};
        eb.staged = {0, ".b.Tok123"};
        eb.old = {0, ".b.Tok123-old"};
        ea.new_digest = eb.new_digest = ea.old_digest = eb.old_digest = std::string(jr::DIGEST_SIZE, 'x');
        jr::Folder base;
        base.index = 0;
        base.kind = jr::Folder::BASE;
        const int dir_fd = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
        {
            jr::Writer w;
            ASSERT_TRUE(w.Create(dir_fd,
                                 {jr::SaveRecord("Tok123"), jr::FolderRecord(base), jr::FileRecord(ea),
                                  jr::FileRecord(eb), jr::StateRecord(jr::PLACING), jr::AtRecord(0)},
                                 false, other_key))
                << strerror(errno);
        }
        close(dir_fd);
        Utils::SafeFileGroup only_a;
        ASSERT_TRUE(only_a.Write(tmp / "a", "newest a", 8, false));
        ASSERT_TRUE(only_a.Commit());
        EXPECT_EQ(TempDir::Entries(tmp.path()),
                  (std::vector<std::string>{".a.Tok123-old", ".b.Tok123", ".b.Tok124", ".cobalt-save", "a", "b"}))
            << "ended before every file it names was saved";
        Utils::SafeFileGroup both;
        ASSERT_TRUE(both.Write(tmp / "a", "newest a", 8, false));
        ASSERT_TRUE(both.Write(tmp / "b", "newest b", 8, false));
        ASSERT_TRUE(both.Commit());
        EXPECT_EQ(TempDir::Entries(tmp.path()), (std::vector<std::string>{".b.Tok124", "a", "b"}));
        EXPECT_EQ(TempDir::Slurp(tmp / "b"), "newest b");
    }

    // Nothing under a journal's name keeps a save from running, nor is it
    // touched: a folder, a link, a journal cut short, a journal of the old
    // kind.
    TempDir tmp;
    fs::create_directory(tmp / ".cobalt-save");
    fs::create_symlink("/nowhere", tmp / ".cobalt-save-3");
    tmp.Put(".cobalt-save-4", "r 40 save 6:Tok123 0 1 2");
    tmp.Put(".cobalt-save-5", "cobalt-save 1 6:Tok123\nstate placing\nfolder 5:/etc/\nend\n");
    tmp.Put(".a.Tok123", "not ours to remove");
    const auto before = TempDir::Snapshot(tmp.path());
    ASSERT_TRUE(Utils::WriteFileBool(tmp / "other", "x", 1, false));
    EXPECT_EQ(TempDir::Slurp(tmp / "other"), "x");
    fs::remove(tmp / "other");
    EXPECT_EQ(TempDir::Snapshot(tmp.path()), before);
}

// A record torn by a kill, or by a failed write, is as if it was never
// written: the records before it still count.
TEST(FileHelpersTest, ATornJournalRecordIsIgnored)
{
    namespace jr = Utils::save::journal;
    TempDir tmp;
    const int dir_fd = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
    jr::Folder base;
    base.index = 0;
    base.kind = jr::Folder::BASE;
    {
        jr::Writer w;
        ASSERT_TRUE(w.Create(dir_fd, {jr::SaveRecord("Tok123"), jr::FolderRecord(base)}, true));
        ASSERT_TRUE(w.Add({jr::StageRecord({{0, "a"}, {0, ".a.Tok123"}}), jr::StateRecord(jr::PLACING)}, true));
    }
    const std::string whole = TempDir::Slurp(tmp / ".cobalt-save");
    for (size_t cut : {whole.size(), whole.size() - 1, whole.size() - 30})
    {
        SCOPED_TRACE(cut);
        std::ofstream(tmp / ".cobalt-save", std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        jr::Journal j;
        ASSERT_EQ(jr::Read(dir_fd, ".cobalt-save", j), jr::Found::OURS);
        EXPECT_EQ(j.token, "Tok123");
        EXPECT_EQ(j.state, cut == whole.size() ? jr::PLACING : jr::STAGING);
        EXPECT_EQ(j.staged.size(), 1u);
    }
    // Any byte changed: not confirmed by the key any more, so never obeyed.
    std::string changed = whole;
    changed[changed.find("Tok123")] = 'X';
    std::ofstream(tmp / ".cobalt-save", std::ios::binary | std::ios::trunc) << changed;
    jr::Journal j;
    EXPECT_EQ(jr::Read(dir_fd, ".cobalt-save", j), jr::Found::UNCONFIRMED);
    close(dir_fd);
}

TEST(FileHelpersTest, CreatePathMakesTheFoldersOfAPath)
{
    TempDir tmp;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);

    struct Case
    {
        std::string path;
        bool last_is_dir;
        bool ok;
        std::vector<std::string> dirs;     // exist afterwards
        std::vector<std::string> not_dirs; // do not
    };
    const Case cases[] = {
        {"a/b/c.txt", false, true, {"a", "a/b"}, {"a/b/c.txt"}},
        {"d/e/f", true, true, {"d", "d/e", "d/e/f"}, {}},
        {"g/h/", false, true, {"g", "g/h"}, {}},
        {"./out/x.bin", false, true, {"out"}, {"out/x.bin"}},
        {"i\\j\\k.bin", false, true, {"i", "i/j"}, {"i\\j", "i/j/k.bin"}},
        {"p\\q/r\\", false, true, {"p", "p/q", "p/q/r"}, {"p\\q"}},
        {"%VAR%/l/m.bin", false, false, {}, {"%VAR%"}}, // the variable is skipped, its sub-folder cannot be made
        {"n", false, true, {}, {"n"}},
        {"", true, true, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Utils::CreatePath(c.path, c.last_is_dir), c.ok);
        for (const std::string &d : c.dirs)
            EXPECT_TRUE(fs::is_directory(d)) << d;
        for (const std::string &d : c.not_dirs)
            EXPECT_FALSE(fs::exists(d)) << d;
    }
    ASSERT_EQ(chdir(cwd), 0);

    // Absolute paths start at the root.
    EXPECT_TRUE(Utils::CreatePath(tmp / "abs/one/two.bin", false));
    EXPECT_TRUE(fs::is_directory(tmp / "abs/one"));
    // A file in the way of a folder.
    tmp.Put("plain", "x");
    EXPECT_FALSE(Utils::CreatePath(tmp / "plain/sub/x.bin", false));
    EXPECT_EQ(Utils::fopen_create_path(tmp / "plain/sub/x.bin", "wb"), nullptr);

    EXPECT_TRUE(Utils::Mkdir(tmp / "abs"));
    EXPECT_FALSE(Utils::Mkdir(tmp / "no/such"));
}

TEST(FileHelpersTest, RemovingAndRenaming)
{
    TempDir tmp;
    const std::string file = tmp.Put("f.txt", "x");
    EXPECT_TRUE(Utils::RemoveFile(tmp / "missing"));
    EXPECT_TRUE(Utils::RemoveEmptyDir(tmp / "missing"));
    tmp.Put("full/inner.txt", "y");
    EXPECT_FALSE(Utils::RemoveEmptyDir(tmp / "full"));
    EXPECT_FALSE(Utils::RemoveFile(tmp / "full"));
    EXPECT_TRUE(Utils::RemoveFile(file));
    EXPECT_FALSE(fs::exists(file));
    fs::create_directory(tmp / "empty");
    EXPECT_TRUE(Utils::RemoveEmptyDir(tmp / "empty"));
    EXPECT_FALSE(fs::exists(tmp / "empty"));

    // RemoveDirFull: a file or nothing is left alone.
    const std::string keep = tmp.Put("keep.txt", "k");
    EXPECT_TRUE(Utils::RemoveDirFull(keep));
    EXPECT_TRUE(Utils::RemoveDirFull(tmp / "nothing"));
    EXPECT_EQ(TempDir::Slurp(keep), "k");

    // A tree with links out of it: the links go, what they point at stays.
    TempDir outside;
    const std::string precious = outside.Put("precious/data.txt", "p");
    tmp.Put("tree/a.txt");
    tmp.Put("tree/s/t/b.txt");
    fs::create_directory(tmp / "tree/s/empty");
    fs::create_directory_symlink(outside / "precious", tmp / "tree/s/dirlink");
    fs::create_symlink(precious, tmp / "tree/filelink");
    EXPECT_TRUE(Utils::RemoveDirFull(tmp / "tree", false, true, true));
    EXPECT_FALSE(fs::exists(tmp / "tree"));
    EXPECT_EQ(TempDir::Slurp(precious), "p");

    // A link to a folder, also written with a trailing slash: the link goes, the folder stays.
    for (const char *suffix : {"", "/"}) {
        fs::create_directory_symlink(outside / "precious", tmp / "toplink");
        EXPECT_TRUE(Utils::RemoveDirFull(tmp / (std::string("toplink") + suffix)));
        EXPECT_FALSE(fs::is_symlink(tmp / "toplink"));
        EXPECT_EQ(TempDir::Slurp(precious), "p");
    }

    const std::string a = tmp.Put("a.txt", "A");
    const std::string b = tmp.Put("b.txt", "B");
    EXPECT_FALSE(Utils::RenameFile(a, b));
    EXPECT_EQ(TempDir::Slurp(b), "B");
    EXPECT_TRUE(Utils::RenameFile(a, tmp / "c.txt"));
    EXPECT_EQ(TempDir::Slurp(tmp / "c.txt"), "A");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(Utils::RenameFile(a, tmp / "d.txt"));
}

// A file whose status cannot be read is not opened, and the caller learns the
// system's reason, not one made up from the unread status.
TEST(FileHelpersTest, OpeningAFileWhoseStatusCannotBeRead)
{
    TempDir tmp;
    const std::string src = tmp.Put("src.bin", "bytes");
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        if (!FailStatusCalls())
            _exit(3);
        errno = 0;
        const bool copied = Utils::DoCopyFile(src, tmp / "dst.bin", false);
        _exit(copied ? 4 : errno == EIO ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "this system does not let a process filter its own system calls";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no filter, 4: copied, 5: another errno";
    EXPECT_FALSE(fs::exists(tmp / "dst.bin"));
}

TEST(FileHelpersTest, CopyingFiles)
{
    TempDir tmp;
    std::string content(0x1000000 + 3, 'c'); // two pieces
    content[0x1000000] = 'd';
    const std::string src = tmp.Put("src.bin", content);

    EXPECT_TRUE(Utils::DoCopyFile(src, tmp / "copy/dst.bin", true));
    EXPECT_EQ(TempDir::Slurp(tmp / "copy/dst.bin"), content);
    EXPECT_FALSE(Utils::DoCopyFile(src, tmp / "nocopy/dst.bin", false));
    EXPECT_FALSE(Utils::DoCopyFile(tmp / "missing", tmp / "x.bin", false));
    EXPECT_FALSE(fs::exists(tmp / "x.bin"));
    EXPECT_FALSE(Utils::DoCopyFile(tmp.path(), tmp / "x.bin", false));

    // Never onto itself, by name or through a link.
    const std::string small = tmp.Put("small.bin", "keep me");
    fs::create_symlink(small, tmp / "alias.bin");
    EXPECT_FALSE(Utils::DoCopyFile(small, small, false));
    EXPECT_FALSE(Utils::DoCopyFile(small, tmp / "alias.bin", false));
    EXPECT_EQ(TempDir::Slurp(small), "keep me");

    // The handle form copies from the current positions.
    FILE *in = fopen(small.c_str(), "rb");
    FILE *out = fopen((tmp / "part.bin").c_str(), "wb");
    ASSERT_TRUE(in && out);
    ASSERT_EQ(fseek(in, 5, SEEK_SET), 0);
    EXPECT_TRUE(Utils::DoCopyFile(in, out, 0));
    EXPECT_TRUE(Utils::DoCopyFile(in, out, 2));
    EXPECT_FALSE(Utils::DoCopyFile(in, out, 1));
    fclose(in);
    fclose(out);
    EXPECT_EQ(TempDir::Slurp(tmp / "part.bin"), "me");
}

namespace {

struct Visit
{
    std::vector<std::string> seen;
    size_t stop_after = SIZE_MAX;
};

bool record(const std::string &path, bool is_dir, void *param)
{
    Visit *v = (Visit *)param;
    v->seen.push_back(path + (is_dir ? " D" : ""));
    return v->seen.size() < v->stop_after;
}

} // namespace

TEST(FileHelpersTest, VisitDirectoryWalksInNameOrder)
{
    TempDir tmp;
    TempDir outside;
    outside.Put("o.g1m");
    const std::string root = tmp / "root";
    // Made out of order, and with a name that sorts before the lower-case ones.
    tmp.Put("root/b.txt");
    tmp.Put("root/s/c.g1m");
    tmp.Put("root/a.g1m");
    tmp.Put("root/Z.g1m");
    fs::create_directory(root + "/s/empty");
    fs::create_directory_symlink(outside.path(), root + "/t_link");
    fs::create_symlink(root + "/a.g1m", root + "/u_filelink");

    struct Case
    {
        std::string name;
        bool files, dirs, recursive;
        std::vector<std::string> expect;
    };
    const std::string r = root + "/";
    const Case cases[] = {
        {"files", true, false, false, {r + "Z.g1m", r + "a.g1m", r + "b.txt", r + "u_filelink"}},
        {"dirs", false, true, false, {r + "s D", r + "t_link D"}},
        {"all recursive",
         true,
         true,
         true,
         {r + "Z.g1m", r + "a.g1m", r + "b.txt", r + "s D", r + "s/c.g1m", r + "s/empty D", r + "t_link D",
          r + "u_filelink"}},
        {"files recursive", true, false, true, {r + "Z.g1m", r + "a.g1m", r + "b.txt", r + "s/c.g1m", r + "u_filelink"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Visit v;
        EXPECT_TRUE(Utils::VisitDirectory(root, c.files, c.dirs, c.recursive, record, &v, true, false));
        EXPECT_EQ(v.seen, c.expect);
    }

    // Whatever separators the folder was given with, entries use single slashes.
    for (const std::string &given : {root + "/", root + "//", root + "\\", tmp.path() + "\\root"}) {
        SCOPED_TRACE(given);
        Visit v;
        v.stop_after = 1;
        EXPECT_FALSE(Utils::VisitDirectory(given, true, false, false, record, &v, false, true)); // stopped by the visitor
        EXPECT_EQ(v.seen, std::vector<std::string>({r + "Z.g1m"}));
    }

    // A missing folder gives the last argument, with its message when asked.
    const std::string missing = tmp / "missing";
    Visit v;
    EXPECT_TRUE(Utils::VisitDirectory(missing, true, true, true, record, &v, false, true));
    EXPECT_EQ(Stderr([&] { EXPECT_FALSE(Utils::VisitDirectory(missing, true, true, true, record, &v, true, false)); }),
              "bool Utils::VisitDirectory(const string&, bool, bool, bool, bool (*)(const string&, bool, void*), "
              "void*, bool, bool): FindFirstFileExA failed on \"" +
                  missing + "/*\". Windows error=0x2\n");
    EXPECT_TRUE(v.seen.empty());
    // So does a file given as the folder.
    EXPECT_FALSE(Utils::VisitDirectory(r + "a.g1m", true, true, true, record, &v, false, false));

    EXPECT_EQ(Utils::CountFiles(root, false), 4u);
    EXPECT_EQ(Utils::CountFiles(root, true), 5u);
    EXPECT_EQ(Utils::CountFiles(missing, true), 0u);
}

TEST(FileHelpersTest, IsDirectoryEmpty)
{
    TempDir tmp;
    fs::create_directories(tmp / "only/empty/deeper");
    EXPECT_FALSE(Utils::IsDirectoryEmpty(tmp / "only", false));
    EXPECT_TRUE(Utils::IsDirectoryEmpty(tmp / "only", true));
    EXPECT_TRUE(Utils::IsDirectoryEmpty(tmp / "only/empty/deeper", false));
    tmp.Put("only/empty/deeper/file");
    EXPECT_FALSE(Utils::IsDirectoryEmpty(tmp / "only", true));
    EXPECT_FALSE(Utils::IsDirectoryEmpty(tmp / "missing", false));
    EXPECT_FALSE(Utils::IsDirectoryEmpty(tmp / "missing", true));
}
