#include "Utils.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process as another user (when we are root) and
// returns its exit code, or -1 when it did not exit normally.
template <typename Body> int AsOtherUser(Body body)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A folder of the user AsOtherUser runs as (state folders are made only in
// folders of their user).
void GiveToOtherUser(const std::string &dir)
{
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    if (geteuid() == 0)
    {
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    }
}

} // namespace

// A whole-file write onto a file its user may not write must fail and keep
// the file, even where the folder would allow renaming over it. Root may
// write anything, so the write runs in a child that drops to another user.
TEST(FilesReadOnly, WriteOntoReadOnlyFileKeepsIt)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string target = dir.Put("model.g1m", "original");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);

    int code = AsOtherUser([&] {
        const char data[] = "replaced";
        return Utils::WriteFileBool(target, data, sizeof(data) - 1, false, false) ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "the write onto a read-only file succeeded";
    EXPECT_EQ(TempDir::Slurp(target), "original");
    EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"model.g1m"});
}

// A writable file in a folder that does not let us replace it is written over
// in place, as a plain open for writing would; nothing is left behind.
TEST(FilesReadOnly, WritableFileInAFolderWeCannotWriteIsWrittenInPlace)
{
    struct Case { const char *name; mode_t folder_mode; };
    for (const Case &c : {Case{"folder not writable", 0555}, Case{"sticky folder of another user", 01777}})
    {
        SCOPED_TRACE(c.name);
        TempDir dir, temp, state;
        std::string target = dir.Put("model.g1m", "the original, longer than what replaces it");
        ASSERT_NO_FATAL_FAILURE(GiveToOtherUser(state.path()));
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), c.folder_mode), 0);
        ASSERT_EQ(chmod(temp.path().c_str(), 0777), 0);
        // Through a backslash, which separates like a slash.
        const std::string through_backslash = dir.path() + "\\model.g1m";

        int code = AsOtherUser([&] {
            setenv("TMPDIR", temp.path().c_str(), 1);
            setenv("XDG_STATE_HOME", state.path().c_str(), 1);   // the user's own
            const char data[] = "replaced";
            return Utils::WriteFileBool(through_backslash, data, sizeof(data) - 1, true, false) ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(TempDir::Slurp(target), "replaced");
        EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"model.g1m"});
        EXPECT_TRUE(TempDir::Entries(temp.path()).empty());
        chmod(dir.path().c_str(), 0700);
    }
}

// When the in-place write fails, the file is as it was and the copies made
// for the save are gone.
TEST(FilesReadOnly, FailedInPlaceWriteLeavesTheFileAsItWas)
{
    TempDir dir, temp, state;
    std::string target = dir.Put("model.g1m", "original");
    ASSERT_NO_FATAL_FAILURE(GiveToOtherUser(state.path()));
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    ASSERT_EQ(chmod(temp.path().c_str(), 0777), 0);
    if (geteuid() == 0)
    {
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }

    int code = AsOtherUser([&] {
        setenv("TMPDIR", temp.path().c_str(), 1);
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);   // the user's own
        Utils::SafeFileWriter writer;
        FILE *f = writer.Open(target, false);
        if (!f)
            return 2;
        fputs("replaced", f);
        // The file stops being writable before the new bytes reach it.
        chmod(target.c_str(), 0444);
        if (writer.Commit())
            return 3;
        if (!writer.KeptCopy().empty())
            return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(TempDir::Slurp(target), "original");
    EXPECT_TRUE(TempDir::Entries(temp.path()).empty());
    chmod(dir.path().c_str(), 0700);
}
