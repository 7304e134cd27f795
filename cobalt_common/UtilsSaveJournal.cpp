#include "UtilsSaveJournal.h"

#include "UtilsSaveLock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_env.h"
#include "platform/posix_random.h"
#include "sha1.h"

namespace Utils {
namespace save {
namespace journal {

namespace {

const char JOURNAL[] = ".cobalt-save";
const char KEY_FILE[] = "key";
// A journal larger than this is not one of ours.
const off_t MAX_JOURNAL = 256 << 20;
const size_t DIGEST = 20;

std::string hex(const uint8_t *p, size_t n)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += DIGITS[p[i] >> 4];
        out += DIGITS[p[i] & 15];
    }
    return out;
}

// --- The user's secret ------------------------------------------------------

std::mutex key_mutex;
bool key_loaded = false;
uint8_t key_bytes[KEY_SIZE];

// Reads the key file of the private folder root_fd: 1 read, 0 none, -1
// damaged (there, but not a regular 0600 file of ours of the right size),
// -2 not readable now (errno set).
int read_key(int root_fd, uint8_t *out)
{
    int fd = openat(root_fd, KEY_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        return errno == ELOOP || errno == EACCES || errno == EPERM || errno == ENXIO || errno == EISDIR ? -1 : -2;
    }
    struct stat st;
    int r = -1;
    if (fstat(fd, &st) != 0)
        r = -2;
    else if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
             st.st_size == (off_t)KEY_SIZE)
        r = read(fd, out, KEY_SIZE) == (ssize_t)KEY_SIZE ? 1 : -2;
    const int err = errno;
    close(fd);
    errno = r == -1 ? EACCES : err;
    return r;
}

// Puts the file `temp` of root_fd in the place of a damaged key: a file or
// link is replaced at once; a folder is removed when empty, else moved
// aside under a name of its own.
bool replace_key(int root_fd, const std::string &temp, const std::string &tag)
{
    if (renameat(root_fd, temp.c_str(), root_fd, KEY_FILE) == 0)
        return true;
    if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
        return false;
    if (unlinkat(root_fd, KEY_FILE, AT_REMOVEDIR) != 0 &&
        renameat(root_fd, KEY_FILE, root_fd, (std::string(KEY_FILE) + "-damaged." + tag).c_str()) != 0)
        return false;
    return renameat(root_fd, temp.c_str(), root_fd, KEY_FILE) == 0;
}

// Makes a new key; `damaged`: the one there is replaced.
bool make_key(int root_fd, uint8_t *out, bool damaged)
{
    uint8_t fresh[KEY_SIZE];
    if (!posixrandom::Fill(fresh, sizeof fresh))
        return false;
    // Written under a name of its own, then linked: a key is whole or absent.
    // The name is new each time: one left by a killed run never stands in
    // the way.
    uint8_t tag[8];
    if (!posixrandom::Fill(tag, sizeof tag))
        return false;
    const std::string temp = std::string(KEY_FILE) + "." + hex(tag, sizeof tag);
    int fd = openat(root_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, fresh, sizeof fresh) == (ssize_t)sizeof fresh && fsync(fd) == 0;
    if (!ok && errno == 0)
        errno = ENOSPC;   // a short write: the disk is full
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && !damaged && linkat(root_fd, temp.c_str(), root_fd, KEY_FILE, 0) != 0) {
        ok = false;
        err = errno;
    } else if (ok && damaged && !replace_key(root_fd, temp, hex(tag, sizeof tag))) {
        ok = false;
        err = errno;
    }
    unlinkat(root_fd, temp.c_str(), 0);
    if (!ok && err == EEXIST && !damaged)
        return read_key(root_fd, out) > 0;   // another process made it first
    if (!ok) {
        errno = err;
        return false;
    }
    fsync(root_fd);
    memcpy(out, fresh, sizeof fresh);
    return true;
}

// The key of the private folder root_fd, made or replaced when `create`:
// true when had. Replacing is done under a lock of the folder, so that two
// runs that both find the key damaged end with one key.
bool load_key(int root_fd, bool create, uint8_t *out)
{
    int r = read_key(root_fd, out);
    if (r > 0)
        return true;
    if (!create || r == -2) {
        if (r == 0)
            errno = ENOENT;
        return false;
    }
    bool locked = false;
    for (int tries = 0; tries < 200 && !locked; tries++) {
        locked = flock(root_fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (!locked)
            usleep(10000);
    }
    // Another run may have made it meanwhile.
    r = read_key(root_fd, out);
    bool ok = r > 0 || (r != -2 && make_key(root_fd, out, r == -1));
    const int err = errno;
    if (locked)
        flock(root_fd, LOCK_UN);
    errno = err;
    return ok;
}

// --- Digests ----------------------------------------------------------------

} // namespace

void RecordMac::Start(const uint8_t *key, const std::string &name)
{
    // HMAC-SHA1 over "cobalt-save journal 2 <name>" + the record before +
    // the body: the keyed pads and the journal's name are taken in once.
    uint8_t pad[64];
    for (int round = 0; round < 2; round++) {
        memset(pad, 0, sizeof pad);
        memcpy(pad, key, KEY_SIZE);
        for (uint8_t &b : pad)
            b ^= round == 0 ? 0x36 : 0x5c;
        SHA1_CTX &ctx = round == 0 ? inner : outer;
        __SHA1_Init(&ctx);
        __SHA1_Update(&ctx, pad, sizeof pad);
    }
    const std::string prefix = "cobalt-save journal 2 " + std::to_string(name.size()) + ":" + name;
    __SHA1_Update(&inner, (const uint8_t *)prefix.data(), (uint32_t)prefix.size());
    for_name = name;
    started = true;
}

void RecordMac::Of(const uint8_t prev[DIGEST], const std::string &body, uint8_t out[DIGEST]) const
{
    SHA1_CTX ctx = inner;
    uint8_t digest[DIGEST];
    __SHA1_Update(&ctx, prev, DIGEST);
    __SHA1_Update(&ctx, (const uint8_t *)body.data(), (uint32_t)body.size());
    __SHA1_Final(&ctx, digest);
    ctx = outer;
    __SHA1_Update(&ctx, digest, DIGEST);
    __SHA1_Final(&ctx, out);
}

namespace {

// --- Bodies -----------------------------------------------------------------

void put_name(std::string &out, const std::string &name)
{
    out += ' ';
    out += std::to_string(name.size());
    out += ':';
    out += name;
}

void put_number(std::string &out, unsigned long long n)
{
    out += ' ';
    out += std::to_string(n);
}

struct Reader
{
    const std::string &text;
    size_t at = 0;
    bool ok = true;

    bool Word(const char *word)
    {
        size_t n = strlen(word);
        if (!ok || text.compare(at, n, word) != 0 || (at + n < text.size() && text[at + n] != ' ')) {
            ok = false;
            return false;
        }
        at += n;
        return true;
    }
    bool Peek(const char *word) const
    {
        size_t n = strlen(word);
        return ok && text.compare(at, n, word) == 0 && (at + n == text.size() || text[at + n] == ' ');
    }
    bool Space()
    {
        if (ok && at < text.size() && text[at] == ' ') {
            at++;
            return true;
        }
        ok = false;
        return false;
    }
    unsigned long long Number()
    {
        Space();
        unsigned long long v = 0;
        size_t start = at;
        while (ok && at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 20)
            v = v * 10 + (unsigned long long)(text[at++] - '0');
        if (at == start)
            ok = false;
        return v;
    }
    std::string Name()
    {
        unsigned long long n = Number();
        if (!ok || at >= text.size() || text[at] != ':' || n > text.size() - at - 1) {
            ok = false;
            return std::string();
        }
        at++;
        std::string out = text.substr(at, (size_t)n);
        at += (size_t)n;
        return out;
    }
    // DIGEST_SIZE bytes as hex.
    std::string Digest()
    {
        Space();
        std::string out;
        for (size_t i = 0; ok && i < DIGEST_SIZE; i++) {
            int v = 0;
            for (int k = 0; k < 2 && ok; k++) {
                const char c = at < text.size() ? text[at++] : 0;
                const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (d < 0)
                    ok = false;
                v = v * 16 + d;
            }
            out += (char)v;
        }
        return ok ? out : std::string();
    }
    bool End() const { return ok && at == text.size(); }
};

// A name of an entry of a folder: never a path, "." or "..".
bool plain_name(const std::string &n)
{
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

bool read_spot(Reader &r, const Journal &j, Spot &s)
{
    const unsigned long long index = r.Number();
    s.name = r.Name();
    if (!r.ok || !j.FolderAt((int)index) || index > 1000000 || !plain_name(s.name))
        return false;
    s.folder = (int)index;
    return true;
}

// Takes in one record's body; false: not a record of a journal.
bool take_record(Journal &j, const std::string &body, bool first)
{
    Reader r{body};
    if (first) {
        r.Word("save");
        j.token = r.Name();
        j.uid = (uid_t)r.Number();
        return r.End() && j.token.size() == 6 &&
               std::all_of(j.token.begin(), j.token.end(), [](char c) { return isalnum((unsigned char)c) != 0; });
    }
    if (r.Peek("at")) {
        r.Word("at");
        const unsigned long long i = r.Number();
        if (!r.End() || i >= j.entries.size())
            return false;
        if (j.state == PLACING) {
            if ((long)i != j.placed_at + 1)
                return false;
            j.placed_at = (long)i;
            return true;
        }
        if (j.state != UNDOING || (j.undone_at < 0 ? (long)i > j.placed_at : (long)i != j.undone_at - 1))
            return false;
        j.undone_at = (long)i;
        return true;
    }
    if (j.state == DONE)
        return false;
    if (r.Peek("placing") || r.Peek("done") || r.Peek("undoing")) {
        const int state = r.Peek("placing") ? PLACING : r.Peek("done") ? DONE : UNDOING;
        r.Word(state == PLACING ? "placing" : state == DONE ? "done" : "undoing");
        if (!r.End() || (state == UNDOING ? j.state != PLACING : state != j.state + 1))
            return false;
        j.state = state;
        return true;
    }
    if (j.state != STAGING)
        return false;
    if (r.Peek("folder")) {
        r.Word("folder");
        Folder f;
        f.index = (int)r.Number();
        r.Space();
        if (f.index < 0 || f.index > 1000000 || j.FolderAt(f.index))
            return false;
        if (r.Peek("base")) {
            r.Word("base");
            f.kind = Folder::BASE;
            for (const Folder &other : j.folders)
                if (other.kind == Folder::BASE)
                    return false;
        } else if (r.Peek("below")) {
            r.Word("below");
            f.kind = Folder::BELOW;
            const unsigned long long n = r.Number();
            for (unsigned long long i = 0; r.ok && i < n && i < 4096; i++)
                f.names.push_back(r.Name());
            if (f.names.size() != n || n == 0)
                return false;
        } else if (r.Peek("store")) {
            r.Word("store");
            f.kind = Folder::STORE;
            f.names.push_back(r.Name());
        } else {
            r.Word("apart");
            f.kind = Folder::APART;
        }
        for (const std::string &n : f.names)
            if (!plain_name(n))
                return false;
        if (!r.End())
            return false;
        j.AddFolder(std::move(f));
        return true;
    }
    if (r.Peek("stage")) {
        r.Word("stage");
        Staged s;
        if (!read_spot(r, j, s.target) || !read_spot(r, j, s.staged) || !r.End() ||
            !IsSaveName(s.staged.name, s.target.name, j.token, false))
            return false;
        j.staged.push_back(std::move(s));
        return true;
    }
    r.Word("file");
    Entry e;
    r.Space();
    if (r.Peek("I") || r.Peek("R")) {
        e.in_place = r.Peek("I");
        r.at++;
    } else
        return false;
    e.had_old = r.Number() != 0;
    e.new_digest = r.Digest();
    if (e.had_old)
        e.old_digest = r.Digest();
    if (!read_spot(r, j, e.target) || !read_spot(r, j, e.staged) ||
        !IsSaveName(e.staged.name, e.target.name, j.token, false))
        return false;
    if (e.had_old && (!read_spot(r, j, e.old) || !IsSaveName(e.old.name, e.target.name, j.token, true)))
        return false;
    if (!r.End())
        return false;
    j.entries.push_back(std::move(e));
    return true;
}

// The record at `at` of what was read of a journal:
// "r <length> <body> <digest>\n".
struct Record
{
    enum State
    {
        WHOLE,   // body at `body`, `size` bytes; the next record at `end`
        MORE,    // cut short: more bytes are needed to tell
        BAD,     // not a record
    };
    State state = MORE;
    size_t body = 0, size = 0, end = 0;
};

// A record longer than this is not one of ours.
const size_t MAX_RECORD = 2 << 20;

Record next_record(const std::string &text, size_t at)
{
    Record r;
    const size_t n = text.size();
    r.state = Record::BAD;
    if (at < n && text[at] != 'r')
        return r;
    if (at + 1 < n && text[at + 1] != ' ')
        return r;
    size_t p = at + 2, digits = 0;
    unsigned long long size = 0;
    while (p < n && text[p] >= '0' && text[p] <= '9' && digits < 20) {
        size = size * 10 + (unsigned long long)(text[p++] - '0');
        digits++;
    }
    if (digits >= 20 || size > MAX_RECORD || (p < n && (digits == 0 || text[p] != ' '))) {
        return r;
    }
    r.state = Record::MORE;
    if (p >= n)
        return r;
    r.body = p + 1;
    r.size = (size_t)size;
    const size_t end = r.body + r.size + 1 + DIGEST * 2 + 1;
    if (end > n)
        return r;
    r.state = Record::BAD;
    if (text[r.body + r.size] != ' ' || text[end - 1] != '\n')
        return r;
    r.state = Record::WHOLE;
    r.end = end;
    return r;
}

// Opens a regular entry without following a link or blocking.
int open_regular(int dir_fd, const std::string &name, int flags, struct stat &st)
{
    int fd = openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

std::string Name(int slot)
{
    return slot == 0 ? std::string(JOURNAL) : std::string(JOURNAL) + "-" + std::to_string(slot + 1);
}

std::string StoreRoot(bool create)
{
    return PrivateFolder(create);
}

int OpenPrivate(int root_fd, const std::string &name, bool create)
{
    int fd = posixenv::OwnFolderAt(root_fd, name, create, 022);
    if (fd < 0 && errno == EPERM)
        errno = EACCES;
    return fd;
}

namespace {

// The digest of a file's bytes: four lanes of 64 bits over 32-byte blocks,
// each word mixed in by multiplication and rotation, then folded to 128
// bits with the length. It tells versions of a file apart; it is fast
// enough to run over every file a save writes or replaces.
class ContentDigest
{
public:
    void Update(const uint8_t *p, size_t n)
    {
        total += n;
        if (tail_size > 0) {
            const size_t take = std::min(n, sizeof tail - tail_size);
            memcpy(tail + tail_size, p, take);
            tail_size += take;
            p += take;
            n -= take;
            if (tail_size < sizeof tail)
                return;
            Block(tail);
            tail_size = 0;
        }
        for (; n >= 32; p += 32, n -= 32)
            Block(p);
        memcpy(tail, p, n);
        tail_size = n;
    }
    void Final(uint8_t out[DIGEST_SIZE])
    {
        memset(tail + tail_size, 0, sizeof tail - tail_size);
        if (tail_size > 0)
            Block(tail);
        uint64_t a = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
        uint64_t b = rotl(v[0], 29) ^ rotl(v[1], 43) ^ rotl(v[2], 5) ^ rotl(v[3], 57);
        a = Avalanche(a ^ (total * P5));
        b = Avalanche(b + total + a);
        memcpy(out, &a, 8);
        memcpy(out + 8, &b, 8);
    }

private:
    static const uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full, P3 = 0x165667B19E3779F9ull,
                          P5 = 0x27D4EB2F165667C5ull;
    static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static uint64_t Avalanche(uint64_t h)
    {
        h ^= h >> 33;
        h *= P2;
        h ^= h >> 29;
        h *= P3;
        h ^= h >> 32;
        return h;
    }
    void Block(const uint8_t *p)
    {
        for (int k = 0; k < 4; k++) {
            uint64_t w;
            memcpy(&w, p + 8 * k, 8);
            v[k] = rotl(v[k] + w * P2, 31) * P1;
        }
    }
    uint64_t v[4] = {P1 + P2, P2, 0, 0 - P1};
    uint8_t tail[32];
    size_t tail_size = 0;
    uint64_t total = 0;
};

} // namespace

bool DigestOf(int fd, std::string &out, int64_t size)
{
    // One buffer per thread, for the thousands of files of one save.
    static const size_t PIECE = 1 << 16;
    static thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer)
        buffer.reset(new uint8_t[PIECE]);
    ContentDigest digest;
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer.get(), PIECE, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        digest.Update(buffer.get(), (size_t)n);
        at += n;
        if (size >= 0 && at >= size)
            break;   // all there was when it was looked at
    }
    uint8_t bytes[DIGEST_SIZE];
    digest.Final(bytes);
    out.assign((const char *)bytes, DIGEST_SIZE);
    return true;
}

std::string DigestOfBytes(const void *data, size_t size)
{
    ContentDigest digest;
    if (size > 0)
        digest.Update(static_cast<const uint8_t *>(data), size);
    uint8_t bytes[DIGEST_SIZE];
    digest.Final(bytes);
    return std::string((const char *)bytes, DIGEST_SIZE);
}

std::string StoreName(const std::string &path)
{
    // The folder's path with its links resolved: the same folder, reached
    // another way, has the same store; a disk plugged in again at the same
    // place too.
    char *real = realpath(path.c_str(), nullptr);
    std::string text = real ? std::string(real) : path;
    free(real);
    uint8_t digest[DIGEST];
    SHA1_CTX ctx;
    __SHA1_Init(&ctx);
    const std::string message = "cobalt store " + text;
    __SHA1_Update(&ctx, (const uint8_t *)message.data(), (uint32_t)message.size());
    __SHA1_Final(&ctx, digest);
    return "f-" + hex(digest, 16);
}

int OpenStore(const std::string &path, bool create)
{
    const std::string root = StoreRoot(create);
    if (root.empty())
        return -1;
    int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
        return -1;
    int fd = OpenPrivate(root_fd, StoreName(path), create);
    const int err = errno;
    close(root_fd);
    errno = err;
    return fd;
}

bool UserKey(bool create, uint8_t key[KEY_SIZE])
{
    std::lock_guard<std::mutex> guard(key_mutex);
    if (!key_loaded) {
        const std::string root = StoreRoot(create);
        int fd = root.empty() ? -1 : open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = load_key(fd, create, key_bytes);
        const int err = errno;
        close(fd);
        if (!ok) {
            errno = err;
            return false;
        }
        key_loaded = true;
    }
    memcpy(key, key_bytes, KEY_SIZE);
    return true;
}

const Folder *Journal::FolderAt(int index) const
{
    const auto found = folder_at.find(index);
    return found == folder_at.end() ? nullptr : &folders[found->second];
}

void Journal::AddFolder(Folder f)
{
    folder_at[f.index] = folders.size();
    folders.push_back(std::move(f));
}

std::string SaveRecord(const std::string &token)
{
    std::string out = "save";
    put_name(out, token);
    put_number(out, geteuid());
    return out;
}

std::string FolderRecord(const Folder &f)
{
    std::string out = "folder";
    put_number(out, (unsigned long long)f.index);
    static const char *const KINDS[] = {" base", " below", " store", " apart"};
    out += KINDS[f.kind];
    if (f.kind == Folder::BELOW)
        put_number(out, f.names.size());
    if (f.kind == Folder::BELOW || f.kind == Folder::STORE)
        for (const std::string &n : f.names)
            put_name(out, n);
    return out;
}

std::string StageRecord(const Staged &s)
{
    std::string out = "stage";
    put_number(out, (unsigned long long)s.target.folder);
    put_name(out, s.target.name);
    put_number(out, (unsigned long long)s.staged.folder);
    put_name(out, s.staged.name);
    return out;
}

std::string FileRecord(const Entry &e)
{
    std::string out = "file ";
    out += e.in_place ? "I" : "R";
    put_number(out, e.had_old ? 1 : 0);
    for (const std::string *d : {&e.new_digest, &e.old_digest}) {
        if (d == &e.old_digest && !e.had_old)
            break;
        std::string padded = *d;
        padded.resize(DIGEST_SIZE);
        out += ' ';
        out += hex((const uint8_t *)padded.data(), DIGEST_SIZE);
    }
    for (const Spot *s : {&e.target, &e.staged, &e.old}) {
        if (s == &e.old && !e.had_old)
            break;
        put_number(out, (unsigned long long)s->folder);
        put_name(out, s->name);
    }
    return out;
}

std::string StateRecord(int state)
{
    return state == PLACING ? "placing" : state == UNDOING ? "undoing" : "done";
}

std::string AtRecord(size_t index)
{
    return "at " + std::to_string(index);
}

bool IsSaveName(const std::string &name, const std::string &target, const std::string &token, bool old)
{
    const std::string tail = "." + token + (old ? "-old" : "");
    if (name == "." + target + tail)
        return true;
    const std::string lead = ".cobalt-";
    if (name.size() <= lead.size() + tail.size() || name.compare(0, lead.size(), lead) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string count = name.substr(lead.size(), name.size() - lead.size() - tail.size());
    return std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- Writing ----------------------------------------------------------------

Writer::~Writer()
{
    Close();
}

bool Writer::Create(int dir_fd, const std::vector<std::string> &first, bool shared, const uint8_t *other_key)
{
    if (other_key)
        memcpy(key, other_key, KEY_SIZE);
    else if (!UserKey(true, key))
        return false;
    dir = dir_fd;
    // Written whole before it gets a name, where the system allows: a kill
    // never leaves an empty or torn journal behind.
    int unnamed = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        return false;
    if (unnamed >= 0) {
        if (shared)
            fchmod(unnamed, 0644);
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        for (int slot = 0; slot < SLOTS; slot++) {
            name = Name(slot);
            fd = unnamed;
            memset(last, 0, sizeof last);
            end = 0;
            torn = false;
            if (ftruncate(unnamed, 0) != 0 || !Add(first, false)) {
                fd = -1;
                break;
            }
            if (linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                synced_once = false;
                return true;
            }
            fd = -1;
            if (errno != EEXIST)
                break;
        }
        const int err = errno;
        close(unnamed);
        if (err == EEXIST || (err != ENOENT && err != EXDEV && err != EPERM && err != ENOTSUP)) {
            errno = err;
            return false;
        }
    }
    // Else made under its name, then written: a kill in between leaves an
    // empty file, which is never trusted.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int slot = 0; slot < SLOTS && fd < 0; slot++) {
        name = Name(slot);
        fd = openat(dir_fd, name.c_str(), flags, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    if (shared)
        fchmod(fd, 0644);
    memset(last, 0, sizeof last);
    end = 0;
    synced_once = false;
    if (!Add(first, false)) {
        const int err = errno;
        Remove();
        errno = err;
        return false;
    }
    return true;
}

bool Writer::Add(const std::vector<std::string> &bodies, bool sync)
{
    if (fd < 0 || torn) {
        errno = fd < 0 ? EBADF : EIO;
        return false;
    }
    if (!mac.started || mac.for_name != name)
        mac.Start(key, name);
    std::string text;
    uint8_t digest[DIGEST];
    memcpy(digest, last, DIGEST);
    for (const std::string &body : bodies) {
        mac.Of(digest, body, digest);
        text += "r " + std::to_string(body.size()) + " " + body + " " + hex(digest, DIGEST) + "\n";
    }
    // Only this writer appends to the journal: its end is known.
    const off_t before = end;
    errno = 0;
    bool ok = pwrite(fd, text.data(), text.size(), before) == (ssize_t)text.size();
    if (ok && sync) {
        ok = fsync(fd) == 0;
        // The folder's entry for the journal is made durable once.
        if (ok && !synced_once)
            ok = fsync(dir) == 0 || errno == EBADF || errno == EINVAL;
        synced_once = ok;
    }
    if (!ok) {
        const int err = errno ? errno : EIO;
        // What was written in part fails its digest anyway; cut it so that
        // later records can follow.
        if (ftruncate(fd, before) != 0)
            torn = true;   // nothing is appended any more
        errno = err;
        return false;
    }
    end = before + (off_t)text.size();
    memcpy(last, digest, DIGEST);
    return true;
}

void Writer::Remove()
{
    if (fd < 0)
        return;
    Close();
    unlinkat(dir, name.c_str(), 0);
}

void Writer::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// --- Reading ----------------------------------------------------------------

namespace {

// Takes in the records of a journal as its bytes come, a piece at a time:
// reading stops at the first thing that is not a record (a file of zeros
// costs one piece) and at `bound` bytes. With a key, the first record
// decides: confirmed by it, every later record must be too; else nothing is
// checked (*confirmed false).
template <typename More>
size_t take_records(More more, size_t bound, const uint8_t *key, const std::string &name, Journal &j, bool *confirmed)
{
    std::string text;
    size_t at = 0, read_so_far = 0, records = 0;
    uint8_t digest[DIGEST] = {};
    bool more_bytes = true;
    *confirmed = false;
    RecordMac mac;
    if (key)
        mac.Start(key, name);
    for (;;) {
        const Record r = next_record(text, at);
        if (r.state == Record::BAD)
            break;
        if (r.state == Record::WHOLE) {
            const std::string body = text.substr(r.body, r.size);
            if (key && (records == 0 || *confirmed)) {
                uint8_t want[DIGEST];
                mac.Of(digest, body, want);
                const bool good = text.compare(r.body + r.size + 1, DIGEST * 2, hex(want, DIGEST)) == 0;
                if (records == 0)
                    *confirmed = good;
                else if (!good)
                    break;
                memcpy(digest, want, DIGEST);
            }
            if (!take_record(j, body, records == 0))
                break;
            records++;
            at = r.end;
            continue;
        }
        if (!more_bytes || read_so_far >= bound)
            break;
        if (at > 0) {
            text.erase(0, at);
            at = 0;
        }
        const size_t piece = std::min(bound - read_so_far, read_so_far == 0 ? (size_t)4096 : (size_t)65536);
        const size_t had = text.size();
        text.resize(had + piece);
        const ssize_t n = more(&text[had], piece);
        text.resize(had + (n > 0 ? (size_t)n : 0));
        if (n <= 0)
            more_bytes = false;
        else
            read_so_far += (size_t)n;
    }
    if (records == 0)
        *confirmed = false;
    return records;
}

} // namespace

bool Parse(const std::string &text, const std::string &name, const uint8_t *key, Journal &j)
{
    j = Journal();
    size_t from = 0;
    auto more = [&](char *out, size_t n) -> ssize_t {
        n = std::min(n, text.size() - from);
        memcpy(out, text.data() + from, n);
        from += n;
        return (ssize_t)n;
    };
    bool confirmed = false;
    take_records(more, (size_t)MAX_JOURNAL, key, name, j, &confirmed);
    return confirmed;
}

Found Read(int dir_fd, const std::string &name, Journal &j, uid_t *owner, size_t foreign_bytes)
{
    j = Journal();
    struct stat st;
    int fd = open_regular(dir_fd, name, O_RDONLY, st);
    if (fd < 0)
        return errno == ENOENT ? Found::NONE : Found::UNTRUSTED;
    if (owner)
        *owner = st.st_uid;
    if (st.st_size > MAX_JOURNAL) {
        close(fd);
        return Found::UNTRUSTED;
    }
    // Whoever owns the file (a disk of another system, a mount that gives
    // every file one owner and mode), the key alone confirms a journal.
    uint8_t key[KEY_SIZE];
    const bool have_key = UserKey(false, key);
    auto more = [fd](char *out, size_t n) -> ssize_t {
        ssize_t got;
        do
            got = read(fd, out, n);
        while (got < 0 && errno == EINTR);
        return got;
    };
    bool confirmed = false;
    // The first piece tells whether the key confirms it; only then is the
    // whole read.
    size_t records = take_records(more, foreign_bytes, have_key ? key : nullptr, name, j, &confirmed);
    if (confirmed && j.uid == geteuid()) {
        j = Journal();
        if (lseek(fd, 0, SEEK_SET) == 0)
            records = take_records(more, (size_t)MAX_JOURNAL, key, name, j, &confirmed);
        close(fd);
        return confirmed && j.uid == geteuid() ? Found::OURS : Found::UNTRUSTED;
    }
    close(fd);
    if (records == 0)
        return Found::UNTRUSTED;
    if (st.st_uid != geteuid())
        return Found::FOREIGN;
    return j.uid == geteuid() ? Found::UNCONFIRMED : Found::UNTRUSTED;
}

} // namespace journal
} // namespace save
} // namespace Utils
