// The batch helpers under the saves of many files: syncing them with one
// syncfs or one by one, and removing them over several threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "UtilsFileBatch.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Utils;

struct Folder
{
    int fd = -1;
    explicit Folder(const std::string &path, int flags) : fd(open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::vector<std::string> Names(size_t count)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; i++)
        names.push_back("f" + std::to_string(i));
    return names;
}

std::vector<batch::File> Files(const TempDir &dir, int dir_fd, const std::vector<std::string> &names)
{
    std::vector<batch::File> files;
    for (const std::string &n : names)
    {
        struct stat st;
        EXPECT_EQ(stat((dir / n).c_str(), &st), 0) << n;
        files.push_back({dir_fd, &n, st.st_dev, st.st_ino});
    }
    return files;
}

// Below the syncfs threshold and above it; above it through a folder open
// only as a path, where syncfs cannot be used and each file is synced.
TEST(FileBatch, SyncsFewOrManyFilesThroughAnyFolder)
{
    const struct
    {
        size_t count;
        int folder_flags;
    } cases[] = {{1, O_RDONLY}, {batch::WHOLE_FILESYSTEM_FROM, O_RDONLY}, {batch::WHOLE_FILESYSTEM_FROM, O_PATH}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.count) + (c.folder_flags == O_PATH ? " files, path-only folder" : " files"));
        TempDir dir;
        const std::vector<std::string> names = Names(c.count);
        for (const std::string &n : names)
            dir.Put(n, "bytes of " + n);
        Folder folder(dir.path(), c.folder_flags);
        ASSERT_GE(folder.fd, 0);
        size_t failed = 99;
        EXPECT_TRUE(batch::SyncFiles(Files(dir, folder.fd, names), &failed));
        EXPECT_EQ(failed, 99u);
    }
}

// One by one, each file is checked to be the one written: a name taken over
// by another file fails, naming that file.
TEST(FileBatch, ANameTakenOverByAnotherFileFailsTheSync)
{
    TempDir dir;
    const std::vector<std::string> names = Names(3);
    for (const std::string &n : names)
        dir.Put(n, "x");
    Folder folder(dir.path(), O_RDONLY);
    const std::vector<batch::File> files = Files(dir, folder.fd, names);
    // Made while the first still exists, so it cannot reuse its inode.
    fs::rename(dir.Put("other", "someone else's"), dir / "f1");
    size_t failed = 99;
    EXPECT_FALSE(batch::SyncFiles(files, &failed));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(failed, 1u);
}

TEST(FileBatch, RemovesEveryNameAloneOrInThreadsAndKeepsErrno)
{
    for (size_t count : {size_t(3), batch::REMOVE_IN_THREADS_FROM + 37})
    {
        SCOPED_TRACE(count);
        TempDir dir;
        const std::vector<std::string> names = Names(count);
        for (const std::string &n : names)
            dir.Put(n, "x");
        dir.Put("kept", "not named");
        Folder folder(dir.path(), O_RDONLY);
        std::vector<batch::Name> list;
        for (const std::string &n : names)
            list.push_back({folder.fd, &n});
        const std::string missing = "never-there";
        list.push_back({folder.fd, &missing});
        errno = EXDEV;
        batch::RemoveAll(list);
        EXPECT_EQ(errno, EXDEV);
        EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"kept"});
    }
}

} // namespace
