#include "Utils.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        const char data[] = "replaced";
        bool written = Utils::WriteFileBool(target, data, sizeof(data) - 1, false, false);
        _exit(written ? 1 : 0);
    }

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write onto a read-only file succeeded";
    EXPECT_EQ(TempDir::Slurp(target), "original");
    EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"model.g1m"});
}
