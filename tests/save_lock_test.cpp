// The folder locks of saves and compiles, within one process: how they meet
// a lock of another open description, how the saves and reads of one
// process share them, what a wait that runs out says, and the private
// folder that keeps the locks of folders that cannot be listed.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UtilsSaveLock.h"
#include "platform/posix_env.h"
#include "system_helpers.h"
#include "temp_dir.h"

namespace {

using Utils::save::FolderLock;
using Utils::save::LockKind;
using Utils::save::ReadLocks;
using systest::ScopedEnv;

// Another open description of the folder, as another process would have.
class Other
{
public:
    explicit Other(const std::string &dir) : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Other() { close(fd); }
    // Whether it gets the lock at once (and lets it go again).
    bool Gets(int op) const
    {
        if (flock(fd, op | LOCK_NB) != 0)
            return false;
        flock(fd, LOCK_UN);
        return true;
    }
    bool Hold(int op) const { return flock(fd, op | LOCK_NB) == 0; }
    void Release() const { flock(fd, LOCK_UN); }

private:
    int fd;
};

int OpenDir(const std::string &dir)
{
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TEST(SaveLock, AWaitThatRunsOutSaysAnotherProcessHoldsALockAndHowLongItWaited)
{
    TempDir dir;
    const int fd = OpenDir(dir.path());
    ASSERT_GE(fd, 0);
    struct Case
    {
        int held;               // what the other description holds
        LockKind kind;          // what this process asks for
        const char *who;
        bool through_reads;     // ReadLocks rather than FolderLock
        bool gets;
    };
    const Case cases[] = {
        {LOCK_EX, LockKind::Exclusive, "save", false, false},
        {LOCK_SH, LockKind::Exclusive, "save", false, false},
        {LOCK_SH, LockKind::Shared, "compile", false, true},
        {LOCK_EX, LockKind::Shared, "compile", true, false},
        {LOCK_SH, LockKind::Shared, "compile", true, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.who) + (c.held == LOCK_EX ? " against an exclusive lock" : " against a shared one"));
        Other other(dir.path());
        ASSERT_TRUE(other.Hold(c.held));
        testing::internal::CaptureStderr();
        FolderLock lock;
        ReadLocks reads;
        const auto start = std::chrono::steady_clock::now();
        const bool got = c.through_reads ? reads.Take({dir.path()}, c.who, 300)
                                         : lock.Take(fd, dir.path(), c.kind, c.who, 300);
        const int err = errno;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.gets);
        if (c.gets)
        {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(err, EWOULDBLOCK);
        EXPECT_GE(seconds, 0.29);
        EXPECT_LT(seconds, 5.0);
        EXPECT_EQ(said, "Another process holds a lock on the folder \"" + dir.path() + "\"; the " + c.who +
                            " waited 0.3 seconds for it and gives up.\n");
    }
    close(fd);
}

TEST(SaveLock, SavesAndReadsOfOneProcessShareTheFoldersLock)
{
    TempDir dir;
    const int fd = OpenDir(dir.path());
    ASSERT_GE(fd, 0);
    Other other(dir.path());
    {
        // A save, then a read of the same folder: no wait on itself.
        FolderLock save, read;
        ASSERT_TRUE(save.Take(fd, dir.path(), LockKind::Exclusive, "save", 0));
        EXPECT_TRUE(save.First());
        ASSERT_TRUE(read.Take(fd, dir.path(), LockKind::Shared, "compile", 0));
        EXPECT_FALSE(other.Gets(LOCK_SH));
        save.Release();
        EXPECT_TRUE(other.Gets(LOCK_SH)) << "the read's lock is still exclusive";
        EXPECT_FALSE(other.Gets(LOCK_EX)) << "the read's lock is gone";
    }
    EXPECT_TRUE(other.Gets(LOCK_EX)) << "the last holder kept the lock";
    {
        // A read, then a save: the lock turns exclusive, then back.
        FolderLock read, save, second_save;
        ASSERT_TRUE(read.Take(fd, dir.path(), LockKind::Shared, "compile", 0));
        EXPECT_TRUE(other.Gets(LOCK_SH));
        ASSERT_TRUE(save.Take(fd, dir.path(), LockKind::Exclusive, "save", 0));
        EXPECT_TRUE(save.First()) << "the first save of the folder did not see to what a killed one left";
        ASSERT_TRUE(second_save.Take(fd, dir.path(), LockKind::Exclusive, "save", 0));
        EXPECT_FALSE(second_save.First());
        EXPECT_FALSE(other.Gets(LOCK_SH));
        save.Release();
        EXPECT_FALSE(other.Gets(LOCK_SH)) << "a save of the process still holds it";
        second_save.Release();
        EXPECT_TRUE(other.Gets(LOCK_SH));
        EXPECT_FALSE(other.Gets(LOCK_EX));
    }
    EXPECT_TRUE(other.Gets(LOCK_EX));
    {
        // A save that waits in vain for the reads of another process keeps
        // this process's read lock.
        FolderLock read, save;
        ASSERT_TRUE(read.Take(fd, dir.path(), LockKind::Shared, "compile", 0));
        ASSERT_TRUE(other.Hold(LOCK_SH));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save.Take(fd, dir.path(), LockKind::Exclusive, "save", 50));
        testing::internal::GetCapturedStderr();
        other.Release();
        EXPECT_FALSE(other.Gets(LOCK_EX)) << "the read's lock is gone";
        EXPECT_TRUE(other.Gets(LOCK_SH));
    }
    close(fd);
}

// A compile's reads of two folders: it never holds one while it waits for
// the other, so a save that holds the second and waits for the first gets
// both.
TEST(SaveLock, ReadsTakeTheirFoldersTogetherOrNotAtAll)
{
    TempDir a, b;
    Other other_b(b.path());
    ASSERT_TRUE(other_b.Hold(LOCK_EX));
    ReadLocks reads;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reads.Take({a.path(), b.path()}, "compile", 200));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("\"" + b.path() + "\""), std::string::npos) << said;
    EXPECT_TRUE(Other(a.path()).Gets(LOCK_EX)) << "the first folder stays locked after the wait";

    // While it waits for the second, a save can take the first.
    bool got = false;
    std::thread waiting([&] { got = reads.Take({a.path(), b.path()}, "compile", 5000); });
    int free_tries = 0;
    for (int i = 0; i < 20; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        free_tries += Other(a.path()).Gets(LOCK_EX);
    }
    other_b.Release();
    waiting.join();
    EXPECT_GE(free_tries, 10) << "the first folder is held while the second is waited for";
    EXPECT_TRUE(got);
    EXPECT_FALSE(Other(b.path()).Gets(LOCK_EX));
    reads.Release();

    // A folder that is not there has nothing to lock.
    ReadLocks more;
    EXPECT_TRUE(more.Take({a.path(), a / "missing"}, "compile", 0));
    EXPECT_FALSE(Other(a.path()).Gets(LOCK_EX));
}

TEST(SaveLock, TheStateFolderIsAPrivateFolderOfTheUser)
{
    TempDir base;
    {
        ScopedEnv xdg("XDG_STATE_HOME", (base.path() + "/state").c_str());
        EXPECT_EQ(posixenv::StateFolder(), base.path() + "/state/cobalt/");
        struct stat st;
        ASSERT_EQ(lstat((base / "state/cobalt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(Utils::save::PrivateFolder(), base.path() + "/state/cobalt/");
    }
    {
        // Relative: not used; HOME's instead, which is never made.
        ScopedEnv xdg("XDG_STATE_HOME", "relative/state");
        ScopedEnv home("HOME", (base.path() + "/home").c_str());
        EXPECT_EQ(posixenv::StateFolder(), "");
        EXPECT_FALSE(std::filesystem::exists(base / "home"));
        std::filesystem::create_directory(base / "home");
        EXPECT_EQ(posixenv::StateFolder(false), "");
        EXPECT_FALSE(std::filesystem::exists(base / "home/.local"));
        EXPECT_EQ(posixenv::StateFolder(), base.path() + "/home/.local/state/cobalt/");
    }
    {
        // Too open: not used, and left as it is.
        base.Put("loose/cobalt/x");
        ASSERT_EQ(chmod((base / "loose/cobalt").c_str(), 0777), 0);
        ScopedEnv xdg("XDG_STATE_HOME", (base.path() + "/loose").c_str());
        EXPECT_EQ(posixenv::StateFolder(), "");
        struct stat st;
        ASSERT_EQ(stat((base / "loose/cobalt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0777u);
    }
    {
        // A link where the folder should be: not used, and the temporary
        // folder's private one is taken for the locks.
        base.Put("elsewhere/file");
        std::filesystem::create_directories(base / "linked");
        std::filesystem::create_directory_symlink(base / "elsewhere", base / "linked/cobalt");
        ScopedEnv xdg("XDG_STATE_HOME", (base.path() + "/linked").c_str());
        ScopedEnv tmp("TMPDIR", (base.path() + "/tmp").c_str());
        std::filesystem::create_directories(base / "tmp");
        EXPECT_EQ(posixenv::StateFolder(), "");
        EXPECT_EQ(Utils::save::PrivateFolder(), base.path() + "/tmp/cobalt-" + std::to_string(geteuid()) + "/");
    }
}

} // namespace
