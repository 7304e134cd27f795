// File comparison, the application-data folder and temporary names.
#include "Utils.h"
#include "debug.h"

#include "platform/posix_env.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each file is read through its own buffer of at most this size, so a
// comparison holds at most 16 MiB.
const uint64_t compare_chunk = 0x800000;

// Attempts at a fresh temporary name before giving up.
const int temp_attempts = 100;

// Follows symbolic links, because stat does, so a link to a regular file passes while directories,
// pipes and devices fail. size is written only on success.
bool RegularFileSize(const std::string &path, uint64_t &size)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

struct FileCloser
{
    // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
    void operator()(FILE *f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// Compares the first count bytes of two files.
bool CompareContents(const std::string &path1, const std::string &path2, uint64_t count)
{
    FilePtr f1(fopen(path1.c_str(), "rb"));
    if (!f1)
        return false;
    FilePtr f2(fopen(path2.c_str(), "rb"));
    if (!f2)
        return false;

    size_t chunk = static_cast<size_t>(count < compare_chunk ? count : compare_chunk);
    std::unique_ptr<uint8_t[]> buf1(new uint8_t[chunk ? chunk : 1]);
    std::unique_ptr<uint8_t[]> buf2(new uint8_t[chunk ? chunk : 1]);

    while (count > 0)
    {
        // The last pass takes what is left: 0x900000 bytes are read as 0x800000 and then 0x100000.
        // A count of zero skips the loop, so two files that can be opened compare as equal.
        size_t len = static_cast<size_t>(count < chunk ? count : chunk);
        // A file that has shrunk since its size was taken gives a short read and counts as
        // different.
        if (fread(buf1.get(), 1, len, f1.get()) != len || fread(buf2.get(), 1, len, f2.get()) != len)
            return false;
        if (memcmp(buf1.get(), buf2.get(), len) != 0)
            return false;
        count -= len;
    }
    return true;
}

// Creates path as a new empty file that no one else can have placed there
// first. Sets errno and returns false otherwise.
bool CreateExclusive(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // Only the name is reserved: the empty file stays behind for the caller to reopen by path.
    close(fd);
    return true;
}

} // namespace

namespace Utils {

bool CompareFiles(const std::string &path1, const std::string &path2)
{
    uint64_t size1, size2;
    // The sizes are compared last because they hold values only once both calls have succeeded. A
    // mismatch settles the result without opening either file.
    if (!RegularFileSize(path1, size1) || !RegularFileSize(path2, size2) || size1 != size2)
        return false;
    return CompareContents(path1, path2, size1);
}

// Bytes beyond size are ignored, so files of 100 and 250 bytes can match for a size of 100, but a
// file shorter than size fails.
bool CompareFilesPartial(const std::string &path1, const std::string &path2, uint64_t size)
{
    uint64_t size1, size2;
    if (!RegularFileSize(path1, size1) || !RegularFileSize(path2, size2) || size1 < size || size2 < size)
        return false;
    return CompareContents(path1, path2, size);
}

// An APPDATA that is set but empty counts as unset and falls through to the configuration folder.
// Throws std::runtime_error when neither gives a folder, so callers never receive an empty path.
std::string GetAppData()
{
    const char *appdata = getenv("APPDATA");
    if (appdata && appdata[0])
        return appdata;

    std::string config = posixenv::ConfigFolder();
    if (!config.empty())
        return config;

    static const char message[] = "APPDATA doesn't exist in this system.\n";
    DebugPrintf("%s", message);
    throw std::runtime_error(message);
}

bool AppDataFileExists(const std::string &name)
{
    return FileExists(GetAppDataPath(name));
}

std::string GetAppDataPath(const std::string &name)
{
    return NormalizePath(GetAppData() + "/" + name);
}

// Keeps at most three characters of prefix: "cache" and ".txt" give "cac", eight hex digits,
// ".TMP" and ".txt". The folder is joined without a separator, so it has to end with one.
std::string GetTempFile(const std::string &prefix, const std::string &suffix)
{
    std::string folder = posixenv::TempFolder();
    std::string pre = prefix.substr(0, 3);

    for (int attempt = 0; attempt < temp_attempts; attempt++)
    {
        char unique[16];
        snprintf(unique, sizeof(unique), "%08X", static_cast<unsigned>(RandomInt(0, UINT64_MAX) & 0xFFFFFFFF));
        std::string name = folder + pre + unique + ".TMP" + suffix;
        if (CreateExclusive(name))
            return name;
        // Only a name already taken is worth another attempt; an error such as a missing folder
        // would repeat each time.
        if (errno != EEXIST)
            break;
    }
    return "<NULL>";
}

// The name is relative to the current directory. On success the file already exists, empty; on
// failure the text "<NULL>" comes back, which callers must test for before using the name.
std::string GetTempFileLocal(const std::string &extension, bool in_temp_folder)
{
    if (in_temp_folder)
        Mkdir("temp");

    std::string ext = extension;
    // "log" becomes ".log", and an empty extension becomes a lone ".".
    if (ext.empty() || ext[0] != '.')
        ext = "." + ext;

    for (int attempt = 0; attempt < temp_attempts; attempt++)
    {
        std::string name = ToString(RandomInt(0, UINT64_MAX));
        name += ToString(RandomInt(0, UINT64_MAX));
        name += ext;
        if (in_temp_folder)
            name = "temp/" + name;
        if (CreateExclusive(name))
            return name;
        if (errno != EEXIST)
            break;
    }
    return "<NULL>";
}

} // namespace Utils
