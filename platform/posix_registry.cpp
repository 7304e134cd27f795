/*
 * Keeps typed values in small files and maps every call straight onto the file system; nothing is
 * cached between calls. KeyFolder turns a root and key path into a folder and ValueFileName turns
 * a value name into a file name, and both must succeed before a value is touched. The first
 * character of an entry tells its kind: "=" is a value, "+" a file still being written, and a
 * folder with neither is a sub-key. Writing, listing and deleting all rely on that split, and on
 * Escape never producing either character.
 */
#include "platform/posix_registry.h"
#include "platform/posix_env.h"
#include "platform/posix_random.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct RegistryRoot
{
    const char *name;
};

// The handles below point into this array by index, so its order must match them. Each name is
// also a folder name in the store, so changing one would hide the values kept under it.
static const RegistryRoot roots[] = {
    {"HKEY_CLASSES_ROOT"},
    {"HKEY_CURRENT_USER"},
    {"HKEY_LOCAL_MACHINE"},
    {"HKEY_USERS"},
    {"HKEY_CURRENT_CONFIG"},
};

const HKEY HKEY_CLASSES_ROOT = &roots[0];
const HKEY HKEY_CURRENT_USER = &roots[1];
const HKEY HKEY_LOCAL_MACHINE = &roots[2];
const HKEY HKEY_USERS = &roots[3];
const HKEY HKEY_CURRENT_CONFIG = &roots[4];

namespace posixreg {

namespace {

const char magic[4] = {'C', 'R', 'E', 'G'};
const size_t header_size = 8;
const size_t max_file_name = 255;

// Compares addresses only and never reads through root, so a null or foreign pointer is refused
// before KeyFolder uses root->name.
bool IsRoot(HKEY root)
{
    for (const RegistryRoot &r : roots)
        if (root == &r)
            return true;
    return false;
}

// "=", "+", "%" and "/" must stay out of this set: the first two mark value and temporary files,
// "%" starts an escape, and "/" would let a name add a folder level.
bool KeepsItself(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == ' ';
}

// A byte that is not kept becomes three characters: 0xE9 gives "E" from its high four bits and "9"
// from its low four, so "%E9". The loop variable is unsigned so that bytes from 0x80 up still
// index within hex.
std::string Escape(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s)
    {
        if (KeepsItself(c))
        {
            out += static_cast<char>(c);
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unescape(const std::string &s, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); i++)
    {
        if (s[i] != '%')
        {
            out += s[i];
            continue;
        }
        // Both digits must be there: "%4" fails because 0 + 2 >= 2, while "%41" passes and gives 4
        // * 16 + 1 = 65, the letter A.
        if (i + 2 >= s.size())
            return false;
        int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own i++ passes the "%".
        i += 2;
    }
    return true;
}

// The folder of a key inside the store, or an empty string when the root or
// the key path is refused.
std::string KeyFolder(HKEY root, const std::string &key)
{
    if (!IsRoot(root))
        return std::string();

    // Without a configuration folder every key path comes back empty, which callers report as
    // BadPath.
    std::string store = StoreFolder();
    if (store.empty())
        return std::string();

    std::string folder = store + "/" + root->name;
    if (key.empty())
        return folder;

    size_t start = 0;
    for (;;)
    {
        size_t end = key.find('\\', start);
        std::string piece = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A leading, doubled or trailing backslash gives an empty piece: for "A\" the second
        // search starts at 2, the end of the string, and finds nothing. The dot pieces need their
        // own check because Escape leaves dots as they are.
        if (piece.empty() || piece == "." || piece == "..")
            return std::string();

        std::string escaped = Escape(piece);
        // The limit applies to the escaped form, so 85 bytes that need escaping fit (255) and 86
        // do not.
        if (escaped.size() > max_file_name)
            return std::string();

        folder += "/" + escaped;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return folder;
}

// The leading "=" counts towards the limit: 84 escaped bytes fit (1 + 252), 85 do not (256). An
// empty name gives the file "=".
bool ValueFileName(const std::string &name, std::string &file)
{
    file = "=" + Escape(name);
    return file.size() <= max_file_name;
}

bool MakeFolders(const std::string &folder)
{
    // Every prefix ending before a slash, then the folder itself.
    for (size_t pos = 1; pos <= folder.size(); pos++)
    {
        // For "/a/b" this makes "/a" at pos 2 and "/a/b" at pos 4; starting at 1 skips the empty
        // prefix before the first slash.
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        std::string prefix = folder.substr(0, pos);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir also reports EEXIST when a plain file has the name, so the final path must still prove
    // to be a folder.
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const void *data, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (size > 0)
    {
        // write may accept only part of the data, so the loop goes on from the first byte not yet
        // taken.
        ssize_t n = write(fd, p, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAllAt(int fd, void *data, size_t size, off_t offset)
{
    uint8_t *p = static_cast<uint8_t *>(data);
    while (size > 0)
    {
        ssize_t n = pread(fd, p, size, offset);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The file ended before size bytes were read, for example because it was shortened after
        // its length was taken.
        if (n == 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

enum class EntryKind { Value, SubKey };

Status List(HKEY root, const std::string &key, std::vector<std::string> &names, EntryKind kind)
{
    names.clear();
    std::string folder = KeyFolder(root, key);
    if (folder.empty())
        return Status::BadPath;

    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? Status::NotFound : Status::Failed;

    std::vector<std::string> stored;
    while (struct dirent *e = readdir(dir))
    {
        std::string entry = e->d_name;
        if (entry == "." || entry == ".." || entry.empty())
            continue;
        if (kind == EntryKind::Value)
        {
            if (entry[0] == '=')
                stored.push_back(entry.substr(1));
        }
        else if (entry[0] != '=' && entry[0] != '+' && IsFolder(folder + "/" + entry))
        {
            stored.push_back(entry);
        }
    }
    closedir(dir);

    // Sorting happens before decoding, so the order is that of the escaped names: "~x" is stored
    // as "%7Ex" and comes before "A". An entry that does not decode is left out of the result.
    std::sort(stored.begin(), stored.end());
    for (const std::string &s : stored)
    {
        std::string name;
        if (Unescape(s, name))
            names.push_back(name);
    }
    return Status::Ok;
}

} // namespace

std::string StoreFolder()
{
    std::string config = posixenv::ConfigFolder();
    if (config.empty())
        return std::string();
    return config + "/cobalt/registry";
}

Status SetValue(HKEY root, const std::string &key, const std::string &name,
                uint32_t type, const void *data, size_t size)
{
    std::string folder = KeyFolder(root, key);
    std::string file;
    // Both names are checked before MakeFolders runs, so a refused call creates nothing.
    if (folder.empty() || !ValueFileName(name, file))
        return Status::BadPath;
    if (size > 0 && !data)
        return Status::Failed;

    if (!MakeFolders(folder))
        return Status::Failed;

    // Write a new file beside the old value, then rename it over the value,
    // so a reader sees either the old or the new value, never a part.
    uint8_t header[header_size];
    memcpy(header, magic, 4);
    // Lowest byte first: type 4 is stored as 04 00 00 00. QueryValue puts the bytes together in
    // the same order.
    for (int i = 0; i < 4; i++)
        header[4 + i] = static_cast<uint8_t>(type >> (8 * i));

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; attempt++)
    {
        uint64_t r = 0;
        if (!posixrandom::Fill(&r, sizeof(r)))
            return Status::Failed;
        char suffix[32];
        snprintf(suffix, sizeof(suffix), "/+%016llx", static_cast<unsigned long long>(r));
        temp = folder + suffix;
        // O_EXCL makes open fail rather than reuse an existing file, so two writers cannot share a
        // temporary file. Only such a name clash leads to another try, up to 16; other errors end
        // the call.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return Status::Failed;
    }
    if (fd < 0)
        return Status::Failed;

    bool ok = WriteAll(fd, header, sizeof(header)) && (size == 0 || WriteAll(fd, data, size));
    // close stands first so that it runs even after a failed write; its own error also stops the
    // rename.
    ok = (close(fd) == 0) && ok;
    if (ok)
        ok = rename(temp.c_str(), (folder + "/" + file).c_str()) == 0;
    if (!ok)
    {
        // The old value has not been touched at this point; only the temporary file has to go.
        unlink(temp.c_str());
        return Status::Failed;
    }
    return Status::Ok;
}

Status QueryValue(HKEY root, const std::string &key, const std::string &name,
                  uint32_t *type, void *buf, size_t *size)
{
    std::string folder = KeyFolder(root, key);
    std::string file;
    if (folder.empty() || !ValueFileName(name, file))
        return Status::BadPath;

    int fd = open((folder + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Status::NotFound : Status::Failed;

    Status result = Status::Failed;
    struct stat st;
    uint8_t header[header_size];
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= header_size &&
        ReadAllAt(fd, header, header_size, 0) && memcmp(header, magic, 4) == 0)
    {
        // A file of 12 bytes holds 4 bytes of data. With a room of 2 the result is MoreData and
        // *size becomes 4. A null size counts as a room of 0, so only an empty value can then be
        // read into buf.
        size_t length = static_cast<size_t>(st.st_size) - header_size;
        size_t room = size ? *size : 0;
        // The top byte is widened to unsigned first, since shifting a value of 0x80 or more by 24
        // would not fit an int. The type is set before the data is read, so it may be filled in
        // even when the result is Failed.
        if (type)
            *type = header[4] | (header[5] << 8) | (header[6] << 16) | (static_cast<uint32_t>(header[7]) << 24);

        if (!buf)
            result = Status::Ok;
        else if (length > room)
            result = Status::MoreData;
        else
            result = ReadAllAt(fd, buf, length, header_size) ? Status::Ok : Status::Failed;

        if (size && result != Status::Failed)
            *size = length;
    }
    close(fd);
    return result;
}

bool KeyExists(HKEY root, const std::string &key)
{
    std::string folder = KeyFolder(root, key);
    // An empty key asks about the root itself, whose folder exists only once something has been
    // stored under it.
    return !folder.empty() && IsFolder(folder);
}

Status ListValues(HKEY root, const std::string &key, std::vector<std::string> &names)
{
    return List(root, key, names, EntryKind::Value);
}

Status ListSubKeys(HKEY root, const std::string &key, std::vector<std::string> &names)
{
    return List(root, key, names, EntryKind::SubKey);
}

Status DeleteValue(HKEY root, const std::string &key, const std::string &name)
{
    std::string folder = KeyFolder(root, key);
    std::string file;
    if (folder.empty() || !ValueFileName(name, file))
        return Status::BadPath;

    // Only the value's file goes; the key's folder stays, even when this was its last value.
    if (unlink((folder + "/" + file).c_str()) == 0)
        return Status::Ok;
    return errno == ENOENT || errno == ENOTDIR ? Status::NotFound : Status::Failed;
}

Status DeleteKey(HKEY root, const std::string &key)
{
    // KeyFolder accepts an empty key and returns the root's folder, so the root has to be refused
    // here.
    if (key.empty())
        return Status::BadPath;
    std::string folder = KeyFolder(root, key);
    if (folder.empty())
        return Status::BadPath;
    if (!IsFolder(folder))
        return Status::NotFound;

    // Sub-keys are looked for before any value is removed, so a NotEmpty answer leaves the key as
    // it was.
    std::vector<std::string> sub;
    Status st = ListSubKeys(root, key, sub);
    if (st != Status::Ok)
        return st;
    if (!sub.empty())
        return Status::NotEmpty;

    // Remove the values (and any file left by an interrupted write).
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return Status::Failed;
    // Names are gathered first and unlinked after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> files;
    while (struct dirent *e = readdir(dir))
    {
        std::string entry = e->d_name;
        if (!entry.empty() && (entry[0] == '=' || entry[0] == '+'))
            files.push_back(entry);
    }
    closedir(dir);
    for (const std::string &f : files)
        unlink((folder + "/" + f).c_str());

    // rmdir removes only an empty folder, so an entry that could not be unlinked above shows up
    // here as Failed.
    return rmdir(folder.c_str()) == 0 ? Status::Ok : Status::Failed;
}

} // namespace posixreg
