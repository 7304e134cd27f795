#include "UtilsSaveSession.h"

#include "UtilsSaveLock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "UtilsFileBatch.h"
#include "UtilsFiles.h"
#include "debug.h"
#include "platform/posix_env.h"
#include "platform/posix_random.h"

namespace Utils {
namespace save {

namespace {

const char JOURNAL[] = ".cobalt-save";
const char JOURNAL_MAGIC[] = "cobalt-save 1";
// A journal larger than this is not one of ours.
const off_t MAX_JOURNAL = 256 << 20;
const size_t COPY_BUFFER = 1 << 20;

enum State
{
    STAGING = 0,
    PLACING = 1,
    DONE = 2,
};
const char *const STATE_WORDS[] = {"staging", "placing", "done"};

bool same_file(const struct stat &st, dev_t dev, ino_t ino)
{
    return st.st_dev == dev && st.st_ino == ino;
}

std::string absolute_dir(const std::string &dir)
{
    std::string out = dir.empty() ? std::string(".") : dir;
    if (out[0] != '/') {
        char *cwd = getcwd(nullptr, 0);
        if (cwd) {
            out = std::string(cwd) + "/" + out;
            free(cwd);
        }
    }
    if (out.back() != '/')
        out += '/';
    return out;
}

// Saves of one process into one folder at once (the lock is the process's)
// each have a journal of their own: the first ".cobalt-save", the others
// numbered.
const int JOURNAL_SLOTS = 8;

std::string journal_name(int slot)
{
    return slot == 0 ? std::string(JOURNAL) : std::string(JOURNAL) + "-" + std::to_string(slot + 1);
}

// The name of a folder's journal in the temporary folder.
std::string journal_in_temp(dev_t dev, ino_t ino, int slot)
{
    std::string out =
        "cobalt-save-" + std::to_string((unsigned long long)dev) + "-" + std::to_string((unsigned long long)ino);
    if (slot > 0)
        out += "." + std::to_string(slot + 1);
    return out;
}

bool write_all(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Copies the whole of src (from its start) to dst (at its start) and cuts
// dst to that length; buffer: COPY_BUFFER bytes.
bool copy_fd(int src, int dst, uint8_t *buffer)
{
    if (lseek(src, 0, SEEK_SET) < 0 || lseek(dst, 0, SEEK_SET) < 0)
        return false;
    off_t total = 0;
    for (;;) {
        ssize_t got = read(src, buffer, COPY_BUFFER);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        if (!write_all(dst, buffer, (size_t)got))
            return false;
        total += got;
    }
    return ftruncate(dst, total) == 0 && fsync(dst) == 0;
}

// copy_fd, then both files closed; errno tells the first failure.
bool copy_and_close(int src, int dst, uint8_t *buffer)
{
    bool ok = copy_fd(src, dst, buffer);
    int err = ok ? 0 : (errno ? errno : EIO);
    if (close(dst) != 0 && ok) {
        ok = false;
        err = errno;
    }
    close(src);
    if (!ok)
        errno = err;
    return ok;
}

// Opens an existing regular entry without following a link, without blocking
// and without taking a terminal; when dev/ino are given, it must be that
// file. -1 with errno set (ELOOP: a link; EINVAL: not a regular file;
// ESTALE: another file).
int open_entry(int dir_fd, const std::string &name, int flags, bool check, dev_t dev, ino_t ino)
{
    int fd = openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (check && !same_file(st, dev, ino))
        err = ESTALE;
    if (err) {
        close(fd);
        errno = err;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Writes the content of `from` over the file `to` in place (same file, same
// names), checking that `to` is still the file (dev, ino).
bool overwrite_at(int to_dir, const std::string &to, dev_t dev, ino_t ino, int from_dir, const std::string &from,
                  uint8_t *buffer, bool *touched)
{
    int src = open_entry(from_dir, from, O_RDONLY, false, 0, 0);
    if (src < 0)
        return false;
    int dst = open_entry(to_dir, to, O_WRONLY, true, dev, ino);
    if (dst < 0) {
        ErrnoKeeper keep;
        close(src);
        return false;
    }
    if (touched)
        *touched = true;
    return copy_and_close(src, dst, buffer);
}

// A complete copy of a regular file as a new entry; with `same_rights`, its
// mode and owner follow the original's.
bool copy_file_at(int from_dir, const std::string &from, dev_t dev, ino_t ino, int to_dir, const std::string &to,
                  bool same_rights, uint8_t *buffer)
{
    int src = open_entry(from_dir, from, O_RDONLY, true, dev, ino);
    if (src < 0)
        return false;
    int dst = openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dst < 0) {
        ErrnoKeeper keep;
        close(src);
        return false;
    }
    if (same_rights) {
        struct stat st;
        if (fstat(src, &st) == 0) {
            if (fchown(dst, st.st_uid, st.st_gid) != 0) {
                // Owned by whoever saves, as a new file would be.
            }
            fchmod(dst, st.st_mode & 07777);
        }
    }
    const bool ok = copy_and_close(src, dst, buffer);
    if (!ok) {
        ErrnoKeeper keep;
        unlinkat(to_dir, to.c_str(), 0);
    }
    return ok;
}

bool exists_at(int dir_fd, const std::string &name)
{
    struct stat st;
    return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Syncs a folder's entries; a folder that cannot be synced this way (open
// only as a path) counts as synced.
bool sync_dir(int fd)
{
    if (fd < 0)
        return true;
    return fsync(fd) == 0 || errno == EBADF || errno == EINVAL;
}

// --- The journal's text -----------------------------------------------------
// Lines of words; a name is written as its length, ":" and its bytes, so any
// byte may appear in it.

void put_name(std::string &out, const std::string &name)
{
    out += std::to_string(name.size());
    out += ':';
    out += name;
}

struct Reader
{
    const std::string &text;
    size_t at = 0;
    bool ok = true;

    bool Word(const char *word)
    {
        size_t n = strlen(word);
        if (!ok || text.compare(at, n, word) != 0) {
            ok = false;
            return false;
        }
        at += n;
        return Space();
    }
    bool Space()
    {
        if (at < text.size() && (text[at] == ' ' || text[at] == '\n')) {
            at++;
            return true;
        }
        ok = false;
        return false;
    }
    unsigned long long Number()
    {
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
    bool Peek(const char *word) const { return ok && text.compare(at, strlen(word), word) == 0; }
};

struct JournalFolder
{
    bool temp;   // the temporary folder (not locked)
    std::string path;
};

struct Journal
{
    std::string token;
    int state = STAGING;
    std::vector<JournalFolder> folders;
    std::vector<Entry> entries;
};

std::string journal_text(const std::string &token, int state, const std::vector<JournalFolder> &folders,
                         const std::vector<Entry> *entries)
{
    std::string out = JOURNAL_MAGIC;
    out += " ";
    put_name(out, token);
    out += "\nstate ";
    out += STATE_WORDS[state];
    out += "\n";
    for (const JournalFolder &f : folders) {
        out += f.temp ? "temp " : "folder ";
        put_name(out, f.path);
        out += "\n";
    }
    if (entries)
        for (const Entry &e : *entries) {
            out += "file ";
            out += e.in_place ? "I " : "R ";
            out += e.had_old ? "1 " : "0 ";
            out += std::to_string((unsigned long long)e.target_dev) + " " +
                   std::to_string((unsigned long long)e.target_ino) + " " +
                   std::to_string((unsigned long long)e.staged_dev) + " " +
                   std::to_string((unsigned long long)e.staged_ino);
            for (const Spot *s : {&e.target, &e.staged, &e.old}) {
                out += " " + std::to_string(s->folder + 1) + " ";
                put_name(out, s->name);
            }
            out += "\n";
        }
    out += "end\n";
    return out;
}

bool parse_journal(const std::string &text, Journal &j)
{
    Reader r{text};
    r.Word(JOURNAL_MAGIC);
    j.token = r.Name();
    // A token is what Session makes: six letters or digits.
    if (j.token.size() != 6 ||
        !std::all_of(j.token.begin(), j.token.end(), [](char c) { return isalnum((unsigned char)c) != 0; }))
        return false;
    r.Space();
    r.Word("state");
    j.state = -1;
    for (int s = STAGING; s <= DONE; s++)
        if (r.Peek(STATE_WORDS[s])) {
            r.Word(STATE_WORDS[s]);
            j.state = s;
            break;
        }
    if (j.state < 0)
        return false;
    while (r.ok && (r.Peek("folder ") || r.Peek("temp "))) {
        JournalFolder f;
        f.temp = r.Peek("temp ");
        r.Word(f.temp ? "temp" : "folder");
        f.path = r.Name();
        r.Space();
        if (f.path.empty() || f.path[0] != '/')
            return false;
        j.folders.push_back(std::move(f));
    }
    while (r.ok && r.Peek("file ")) {
        r.Word("file");
        Entry e;
        if (r.Peek("I") || r.Peek("R")) {
            e.in_place = r.Peek("I");
            r.at++;
            r.Space();
        } else
            return false;
        e.had_old = r.Number() != 0;
        r.Space();
        e.target_dev = (dev_t)r.Number();
        r.Space();
        e.target_ino = (ino_t)r.Number();
        r.Space();
        e.staged_dev = (dev_t)r.Number();
        r.Space();
        e.staged_ino = (ino_t)r.Number();
        for (Spot *s : {&e.target, &e.staged, &e.old}) {
            r.Space();
            unsigned long long f = r.Number();
            if (f > j.folders.size())
                return false;
            s->folder = (int)f - 1;
            r.Space();
            s->name = r.Name();
            if (s->folder >= 0 && (s->name.empty() || s->name.find('/') != std::string::npos || s->name == "." ||
                                   s->name == ".."))
                return false;
        }
        if (e.target.folder < 0 || e.staged.folder < 0)
            return false;
        r.Space();
        j.entries.push_back(std::move(e));
    }
    r.Word("end");
    return r.ok && r.at == text.size();
}

// Reads the journal `name` of the folder dir_fd. 1: read; 0: none there; -1:
// there but unreadable (errno set).
int read_journal(int dir_fd, const std::string &name, std::string &text)
{
    int fd = open_entry(dir_fd, name, O_RDONLY, false, 0, 0);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ErrnoKeeper keep;
        close(fd);
        return -1;
    }
    // Only a journal of our own, that nobody else may change, is acted on:
    // one put in a shared folder by another user is none of our saves'.
    if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        close(fd);
        return 0;
    }
    if (st.st_size > MAX_JOURNAL) {
        close(fd);
        errno = EFBIG;
        return -1;
    }
    text.resize((size_t)st.st_size);
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            errno = n < 0 ? errno : EIO;
            return -1;
        }
        got += (size_t)n;
    }
    close(fd);
    return 1;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Removes every entry of the folder that carries the token.
void sweep(int dir_fd, const std::string &token)
{
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    const std::string tail = "." + token, old_tail = "." + token + "-old";
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (ends_with(n, tail) || ends_with(n, old_tail))
            names.push_back(n);
    }
    for (const std::string &n : names)
        unlinkat(dirfd(d), n.c_str(), 0);
    closedir(d);
}

} // namespace

struct Session::Folder
{
    std::string path;   // ends in "/"
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    FolderLock lock;
    bool temp = false;
    bool takes_files = true;
};

namespace {

// Puts back one file of a save from what was kept of it. Idempotent: a
// file already put back (its kept copy gone) is left alone.
bool undo_entry(const Entry &e, const std::vector<int> &fds, uint8_t *buffer)
{
    const int tf = fds[(size_t)e.target.folder];
    if (tf < 0)
        return true;
    if (!e.had_old) {
        struct stat st;
        if (e.in_place)
            return true;
        if (fstatat(tf, e.target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(st, e.staged_dev, e.staged_ino) && unlinkat(tf, e.target.name.c_str(), 0) != 0)
            return errno == ENOENT;
        return true;
    }
    if (e.old.folder < 0)
        return true;
    const int of = fds[(size_t)e.old.folder];
    if (of < 0 || !exists_at(of, e.old.name))
        return true;
    if (e.in_place) {
        if (!overwrite_at(tf, e.target.name, e.target_dev, e.target_ino, of, e.old.name, buffer, nullptr))
            return false;
        unlinkat(of, e.old.name.c_str(), 0);
        return true;
    }
    return renameat(of, e.old.name.c_str(), tf, e.target.name.c_str()) == 0;
}

} // namespace

Session::Session(bool journaled) : journaled(journaled)
{
    char text[6];
    uint8_t random[6];
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (!posixrandom::Fill(random, sizeof random)) {
        uint64_t mix = (uint64_t)time(nullptr) * 6364136223846793005ull ^ (uint64_t)getpid() ^ (uint64_t)(uintptr_t)this;
        for (uint8_t &b : random) {
            b = (uint8_t)(mix >> 56);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    for (size_t i = 0; i < sizeof text; i++)
        text[i] = ALPHABET[random[i] % 62];
    token.assign(text, sizeof text);
}

Session::~Session()
{
    Abandon();
    for (auto &f : folders) {
        f->lock.Release();
        if (f->fd >= 0)
            close(f->fd);
    }
}

int Session::Fd(int folder) const
{
    return folders[(size_t)folder]->fd;
}

const std::string &Session::Path(int folder) const
{
    return folders[(size_t)folder]->path;
}

bool Session::Sticky(int folder) const
{
    // A sticky folder of our own lets us replace anything in it.
    const Folder &f = *folders[(size_t)folder];
    return (f.mode & S_ISVTX) != 0 && f.uid != geteuid();
}

bool Session::FolderTakesFiles(int folder) const
{
    return folders[(size_t)folder]->takes_files;
}

std::string Session::TempName(const std::string &name, bool old) const
{
    std::string out = "." + name + "." + token;
    if (out.size() + 4 > NAME_MAX) {
        // A short name of its own for a long name: the session's count.
        static unsigned counter = 0;
        out = ".cobalt-" + std::to_string(++counter) + "." + token;
    }
    if (old)
        out += "-old";
    return out;
}

namespace {

// Finishes or undoes the save a journal describes; false after a message.
bool recover(const std::string &journal_path, const std::string &text);

// Looks for the journals of a folder just locked and recovers them.
bool recover_folder(int fd, const struct stat &st, const std::string &path)
{
    struct Place
    {
        int dir;
        std::string name, shown;
    };
    std::string temp_dir = posixenv::TempFolder();
    int temp_fd = open(temp_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::vector<Place> places;
    for (int slot = 0; slot < JOURNAL_SLOTS; slot++) {
        places.push_back({fd, journal_name(slot), path + journal_name(slot)});
        const std::string in_temp = journal_in_temp(st.st_dev, st.st_ino, slot);
        places.push_back({temp_fd, in_temp, temp_dir + in_temp});
    }
    bool ok = true;
    for (const Place &p : places) {
        if (p.dir < 0)
            continue;
        std::string text;
        int r = read_journal(p.dir, p.name, text);
        if (r == 0)
            continue;
        if (r > 0 && text.empty()) {
            // Made, then killed before a word was written: nothing to undo.
            unlinkat(p.dir, p.name.c_str(), 0);
            continue;
        }
        if (r < 0 || !recover(p.shown, text)) {
            if (r < 0)
                DebugPrintf("Cannot read \"%s\", left by a save that was interrupted: %s\n"
                            "No save into \"%s\" can go on while it is there.\n",
                            p.shown.c_str(), strerror(errno), path.c_str());
            ok = false;
            break;
        }
        unlinkat(p.dir, p.name.c_str(), 0);
        sync_dir(p.dir == fd ? fd : -1);
    }
    if (temp_fd >= 0)
        close(temp_fd);
    if (!ok)
        errno = EIO;
    return ok;
}

bool recover(const std::string &journal_path, const std::string &text)
{
    Journal j;
    if (!parse_journal(text, j)) {
        DebugPrintf("\"%s\", left by a save that was interrupted, is not a journal this program can read.\n"
                    "Remove it once no save is running, and check the files of that save.\n",
                    journal_path.c_str());
        return false;
    }
    // The recovery is a save of its own (without a journal): it holds every
    // folder the interrupted save used.
    Session session(false);
    std::vector<int> fds;
    for (const JournalFolder &f : j.folders) {
        const int index = f.temp ? session.TempFolder() : session.Hold(f.path);
        if (index < 0 && !f.temp && errno != ENOENT)
            return false;
        fds.push_back(index >= 0 ? session.Fd(index) : -1);
    }

    std::unique_ptr<uint8_t[]> buffer(new uint8_t[COPY_BUFFER]);
    if (j.state == PLACING) {
        for (auto e = j.entries.rbegin(); e != j.entries.rend(); ++e)
            if (!undo_entry(*e, fds, buffer.get())) {
                const std::string target = j.folders[(size_t)e->target.folder].path + e->target.name;
                DebugPrintf("A save was interrupted while it put its files in place, and \"%s\" cannot be put "
                            "back as it was: %s\nThe journal of that save is \"%s\".\n",
                            target.c_str(), strerror(errno), journal_path.c_str());
                return false;
            }
    }
    for (int fd : fds)
        if (fd >= 0)
            sweep(fd, j.token);
    for (int fd : fds)
        if (fd >= 0)
            sync_dir(fd);
    return true;
}

} // namespace

namespace {

// A folder checked before the save took it, found to be another one: the
// path was changed in between.
bool is_other_folder(const FolderId *expected, dev_t dev, ino_t ino, const std::string &path)
{
    if (!expected || (expected->dev == dev && expected->ino == ino))
        return false;
    DebugPrintf("\"%s\" was changed for another folder while the save checked it, and nothing was written "
                "there.\n",
                path.c_str());
    errno = EPERM;
    return true;
}

} // namespace

int Session::Hold(const std::string &dir, const FolderId *expected)
{
    const std::string path = absolute_dir(dir);
    for (size_t i = 0; i < folders.size(); i++)
        if (!folders[i]->temp && folders[i]->path == path)
            return is_other_folder(expected, folders[i]->dev, folders[i]->ino, path) ? -1 : (int)i;

    std::unique_ptr<Folder> f(new Folder);
    f->path = path;
    folders.reserve(folders.size() + 1);
    // A folder we may write but not list is opened only as a path: its
    // lock is then kept by its identity.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    f->fd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    f->mode = st.st_mode;
    f->uid = st.st_uid;
    if (is_other_folder(expected, st.st_dev, st.st_ino, path)) {
        ErrnoKeeper keep;
        close(fd);
        return -1;
    }
    for (size_t i = 0; i < folders.size(); i++)
        if (!folders[i]->temp && folders[i]->dev == f->dev && folders[i]->ino == f->ino) {
            close(fd);
            return (int)i;
        }

    if (!f->lock.Take(fd, path, LockKind::Exclusive, "save")) {
        const int err = errno;
        const int fl = fcntl(fd, F_GETFL);
        if (err == EWOULDBLOCK) {
            // The lock said what it waited for.
        } else if (fl >= 0 && (fl & O_PATH) != 0)
            DebugPrintf("The folder \"%s\" cannot be listed, so its lock must be kept in a private folder of "
                        "yours, and none can be had: %s. Nothing is saved into it.\n",
                        path.c_str(), strerror(err));
        else
            DebugPrintf("The folder \"%s\" cannot be locked for the save: %s. Nothing is saved into it.\n",
                        path.c_str(), strerror(err));
        close(fd);
        errno = err;
        return -1;
    }
    const bool first = f->lock.First();
    folders.push_back(std::move(f));
    const int index = (int)folders.size() - 1;
    if (first && !recover_folder(fd, st, path))
        return -1;

    if (journaled && journal_fd < 0) {
        // The first folder gets the journal, or the temporary folder when
        // this one takes no new files.
        const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        journal_folder = index;
        for (int slot = 0; slot < JOURNAL_SLOTS; slot++) {
            journal_file = journal_name(slot);
            journal_fd = openat(fd, journal_file.c_str(), flags, 0600);
            if (journal_fd >= 0 || errno != EEXIST)
                break;
        }
        if (journal_fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            folders[(size_t)index]->takes_files = false;
            int t = TempFolder();
            if (t < 0)
                return -1;
            journal_folder = t;
            for (int slot = 0; slot < JOURNAL_SLOTS; slot++) {
                journal_file = journal_in_temp(st.st_dev, st.st_ino, slot);
                journal_fd = openat(Fd(t), journal_file.c_str(), flags, 0600);
                if (journal_fd >= 0 || errno != EEXIST)
                    break;
            }
        }
        if (journal_fd < 0) {
            journal_folder = -1;
            return -1;
        }
        journal_shown = Path(journal_folder) + journal_file;
    }
    if (journaled && !WriteJournal(STAGING))
        return -1;
    return index;
}

int Session::TempFolder()
{
    for (size_t i = 0; i < folders.size(); i++)
        if (folders[i]->temp)
            return (int)i;
    std::unique_ptr<Folder> f(new Folder);
    f->path = posixenv::TempFolder();
    f->temp = true;
    folders.reserve(folders.size() + 1);
    f->fd = open(f->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f->fd < 0)
        return -1;
    struct stat st;
    if (fstat(f->fd, &st) == 0) {
        f->dev = st.st_dev;
        f->ino = st.st_ino;
        f->mode = st.st_mode;
        f->uid = st.st_uid;
    }
    folders.push_back(std::move(f));
    if (journaled && journal_fd >= 0 && !WriteJournal(STAGING))
        return -1;
    return (int)folders.size() - 1;
}

std::string Session::JournalText(int state) const
{
    std::vector<JournalFolder> list;
    for (const auto &f : folders)
        list.push_back({f->temp, f->path});
    return journal_text(token, state, list, state == STAGING ? nullptr : placing);
}

bool Session::WriteJournal(int state)
{
    if (journal_fd < 0)
        return true;
    return WriteJournalText(JournalText(state), state != STAGING);
}

bool Session::WriteJournalText(const std::string &text, bool sync)
{
    if (journal_fd < 0)
        return true;
    errno = 0;
    bool ok = pwrite(journal_fd, text.data(), text.size(), 0) == (ssize_t)text.size() &&
              ftruncate(journal_fd, (off_t)text.size()) == 0;
    if (ok && sync)
        ok = fsync(journal_fd) == 0 && sync_dir(Fd(journal_folder));
    if (!ok && errno == 0)
        errno = EIO;
    return ok;
}

void Session::RemoveJournal()
{
    if (journal_fd < 0)
        return;
    close(journal_fd);
    journal_fd = -1;
    if (journal_left)
        return;
    // Not synced: a journal that comes back after a power cut says "done"
    // (or nothing was placed), and the next save only tidies up after it.
    unlinkat(Fd(journal_folder), journal_file.c_str(), 0);
}

void Session::Abandon()
{
    ErrnoKeeper keep;
    RemoveJournal();
}

bool Session::Place(std::vector<Entry> &entries, size_t *failed, std::vector<Left> &left)
{
    left.clear();
    // Everything the placing needs is made here, before any file is touched:
    // once it has begun, nothing is allocated until it is over.
    std::vector<int> fds;
    for (const auto &f : folders)
        fds.push_back(f->fd);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[COPY_BUFFER]);
    std::vector<size_t> not_undone;
    not_undone.reserve(entries.size());
    std::vector<batch::Name> leftovers;
    leftovers.reserve(entries.size() * 2);
    const uid_t me = geteuid();
    for (Entry &e : entries) {
        if (!e.had_old)
            continue;
        e.old.folder = e.in_place ? e.staged.folder : e.target.folder;
        e.old.name = TempName(e.target.name, true);
        e.old_shown = PathOf(e.old);
    }

    auto remove_kept = [&](size_t count) {
        ErrnoKeeper keep;
        for (size_t i = 0; i < count; i++)
            if (entries[i].had_old)
                unlinkat(fds[(size_t)entries[i].old.folder], entries[i].old.name.c_str(), 0);
    };
    auto remove_staged = [&]() {
        ErrnoKeeper keep;
        for (const Entry &e : entries)
            unlinkat(fds[(size_t)e.staged.folder], e.staged.name.c_str(), 0);
    };
    auto fail_before = [&](size_t i) {
        *failed = i;
        remove_kept(i);
        remove_staged();
        RemoveJournal();
        return false;
    };

    placing = &entries;
    const std::string placing_text = JournalText(PLACING), done_text = JournalText(DONE);
    placing = nullptr;

    // 1. Every replaced file kept: a second name where the saving user can
    //    remove it later, else a complete copy.
    for (size_t i = 0; i < entries.size(); i++) {
        Entry &e = entries[i];
        if (!e.had_old)
            continue;
        const int tf = fds[(size_t)e.target.folder], of = fds[(size_t)e.old.folder];
        struct stat st;
        if (fstatat(tf, e.target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail_before(i);
        if (!same_file(st, e.target_dev, e.target_ino)) {
            // Replaced by someone else since the save looked at it.
            errno = ESTALE;
            return fail_before(i);
        }
        bool linked = false;
        if (!e.in_place && (!Sticky(e.target.folder) || st.st_uid == me || me == 0)) {
            linked = linkat(tf, e.target.name.c_str(), of, e.old.name.c_str(), 0) == 0;
            if (!linked && errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP &&
                errno != EACCES)
                return fail_before(i);
        }
        if (!linked) {
            if (!S_ISREG(st.st_mode)) {
                errno = EPERM;
                return fail_before(i);
            }
            if (!copy_file_at(tf, e.target.name, e.target_dev, e.target_ino, of, e.old.name, !e.in_place,
                              buffer.get()))
                return fail_before(i);
        }
    }

    // 2. The journal: from here on an interrupted save is undone from it.
    if (!WriteJournalText(placing_text, true)) {
        remove_kept(entries.size());
        fail_before(0);
        *failed = entries.size() - 1;
        return false;
    }

    auto undo = [&](size_t count) {
        for (size_t k = count; k-- > 0;)
            if (!undo_entry(entries[k], fds, buffer.get()))
                not_undone.push_back(k);
    };

    // 3. Placing, in order.
    int err = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        Entry &e = entries[i];
        const int tf = fds[(size_t)e.target.folder], sf = fds[(size_t)e.staged.folder];
        bool ok, touched = false;
        if (e.in_place)
            ok = overwrite_at(tf, e.target.name, e.target_dev, e.target_ino, sf, e.staged.name, buffer.get(),
                              &touched);
        else
            ok = renameat(sf, e.staged.name.c_str(), tf, e.target.name.c_str()) == 0;
        if (!ok) {
            err = errno ? errno : EIO;
            *failed = i;
            // A file written over in part is put back with the others.
            undo(touched ? i + 1 : i);
            break;
        }
    }

    // 4. Durable: the folders whose entries changed, then the journal's
    //    last word. Until that is written, the save can still be undone.
    if (err == 0) {
        for (size_t i = 0; i < folders.size() && err == 0; i++)
            if (!folders[i]->temp && !sync_dir(fds[i]))
                err = errno;
        if (err == 0 && !WriteJournalText(done_text, true))
            err = errno ? errno : EIO;
        if (err != 0) {
            *failed = entries.size() - 1;
            undo(entries.size());
        }
    }

    // 5. What is left of the save: kept files, staged files not placed.
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        const bool keep_old = std::find(not_undone.begin(), not_undone.end(), i) != not_undone.end();
        if (e.had_old && !keep_old)
            leftovers.push_back({fds[(size_t)e.old.folder], &e.old.name});
        if (e.in_place || err != 0)
            leftovers.push_back({fds[(size_t)e.staged.folder], &e.staged.name});
    }
    batch::RemoveAll(leftovers);
    // Files that could not be put back: the next save into the folder tries
    // again, from the journal.
    journal_left = !not_undone.empty();
    RemoveJournal();
    if (err == 0)
        return true;

    for (auto k = not_undone.rbegin(); k != not_undone.rend(); ++k) {
        const Entry &e = entries[*k];
        left.push_back({e.shown, e.had_old ? e.old_shown : std::string(), e.had_old});
    }
    errno = err;
    return false;
}

namespace {

bool dir_id(const std::string &path, dev_t *dev, ino_t *ino)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    *dev = st.st_dev;
    *ino = st.st_ino;
    return true;
}

} // namespace

std::string Interrupted(const std::string &file, const std::string &folder)
{
    const std::string os_file = absolute_dir(file);   // ends in "/": cut it below
    const std::string whole = os_file.substr(0, os_file.size() - 1);
    const size_t slash = whole.rfind('/');
    const std::string file_dir = whole.substr(0, slash + 1), file_name = whole.substr(slash + 1);
    dev_t fdev = 0, bdev = 0;
    ino_t fino = 0, bino = 0;
    const bool have_file_dir = dir_id(file_dir, &fdev, &fino);
    const bool have_folder = !folder.empty() && dir_id(absolute_dir(folder), &bdev, &bino);

    const std::string temp_dir = posixenv::TempFolder();
    const std::string folder_dir = have_folder ? absolute_dir(folder) : std::string();
    // Each folder opened once: the file's, the buffer folder, the temporary one.
    const std::string *dirs[3] = {&file_dir, &folder_dir, &temp_dir};
    int fds[3];
    for (int i = 0; i < 3; i++)
        fds[i] = dirs[i]->empty() ? -1 : open(dirs[i]->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct Place
    {
        int dir;   // index in dirs
        std::string name;
    };
    std::vector<Place> places;
    for (int slot = 0; slot < JOURNAL_SLOTS; slot++) {
        if (have_file_dir) {
            places.push_back({0, journal_name(slot)});
            places.push_back({2, journal_in_temp(fdev, fino, slot)});
        }
        if (have_folder) {
            places.push_back({1, journal_name(slot)});
            places.push_back({2, journal_in_temp(bdev, bino, slot)});
        }
    }
    std::string message;
    for (const Place &p : places) {
        if (fds[p.dir] < 0 || !message.empty())
            continue;
        std::string text;
        const int r = read_journal(fds[p.dir], p.name, text);
        Journal j;
        if (r <= 0 || !parse_journal(text, j) || j.state != PLACING)
            continue;
        bool hit = false;
        for (const Entry &e : j.entries) {
            dev_t dev;
            ino_t ino;
            if (!dir_id(j.folders[(size_t)e.target.folder].path, &dev, &ino))
                continue;
            if ((have_file_dir && dev == fdev && ino == fino && e.target.name == file_name) ||
                (have_folder && dev == bdev && ino == bino))
                hit = true;
        }
        if (hit)
            message = "A save of \"" + file + "\" was interrupted while it put its files in place, so they may come "
                      "from two different saves.\nThe next save into the same folder puts back the files it had "
                      "replaced (its journal is \"" + *dirs[p.dir] + p.name + "\").\n";
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    return message;
}

} // namespace save
} // namespace Utils
