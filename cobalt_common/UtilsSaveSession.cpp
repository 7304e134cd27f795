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

const size_t COPY_BUFFER = 1 << 20;
// From this many files, a save reads what they hold in threads.
const size_t DIGEST_IN_THREADS_FROM = 64;

using namespace journal;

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


// The names of a folder below `top`, from `top`; false when `path` is not
// below it by plain names.
bool names_below(const std::string &top, const std::string &path, std::vector<std::string> &names)
{
    names.clear();
    if (path.size() <= top.size() || path.compare(0, top.size(), top) != 0)
        return false;
    size_t at = top.size();
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string n = path.substr(at, slash - at);
        if (n == "." || n == "..")
            return false;
        if (!n.empty())
            names.push_back(n);
        at = slash + 1;
    }
    return !names.empty();
}

// Follows `names` down from the folder top_fd, never through a link: the
// folder reached opened as a path, else -1.
int reach(int top_fd, const std::vector<std::string> &names)
{
    int fd = fcntl(top_fd, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; fd >= 0 && i < names.size(); i++) {
        int next = openat(fd, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

// Whether `names` lead from top_fd, without links, to the folder (dev, ino)
// this run holds.
bool reaches(int top_fd, const std::vector<std::string> &names, dev_t dev, ino_t ino)
{
    int fd = reach(top_fd, names);
    struct stat st;
    const bool ok = fd >= 0 && fstat(fd, &st) == 0 && same_file(st, dev, ino);
    if (fd >= 0)
        close(fd);
    return ok;
}

// True when the file open as `target` can be what a copy of `staged` over
// `old`, cut short, leaves: its size is one of theirs and every byte is the
// staged copy's or the old one's at the same place. Anything else is newer
// work.
bool left_by_copy(int target, int staged, int old, uint8_t *buffer)
{
    struct stat t, s, o;
    if (fstat(target, &t) != 0 || fstat(staged, &s) != 0 || fstat(old, &o) != 0)
        return false;
    // The copy goes a piece at a time and is cut to length last: over a
    // shorter file it leaves any length between the two.
    if (t.st_size < std::min(s.st_size, o.st_size) || t.st_size > std::max(s.st_size, o.st_size))
        return false;
    const size_t chunk = COPY_BUFFER / 4;
    uint8_t *tb = buffer, *sb = buffer + chunk, *ob = buffer + 2 * chunk;
    for (off_t at = 0; at < t.st_size;) {
        const ssize_t n = pread(target, tb, chunk, at);
        if (n <= 0)
            return false;
        const ssize_t ns = pread(staged, sb, (size_t)n, at), no = pread(old, ob, (size_t)n, at);
        if (ns < 0 || no < 0)
            return false;
        for (ssize_t i = 0; i < n; i++)
            if (!(i < ns && tb[i] == sb[i]) && !(i < no && tb[i] == ob[i]))
                return false;
        at += n;
    }
    return true;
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
    bool store = false;
    std::string store_name;   // in StoreRoot()
    bool takes_files = true;
    int refusal = 0;   // why it takes no new files (errno)
};

namespace {

// The folder of a spot among `fds`, or -1.
int fd_of(const Spot &s, const std::vector<int> &fds)
{
    return s.folder >= 0 && (size_t)s.folder < fds.size() ? fds[(size_t)s.folder] : -1;
}

// Puts back one file of a save that failed while placing, from what was
// kept of it, while it is still the file the save placed; otherwise (or
// when it was not placed yet) the file stays and the kept copy goes.
// Idempotent.
bool undo_entry(const Entry &e, const std::vector<int> &fds, uint8_t *buffer)
{
    const int tf = fd_of(e.target, fds);
    if (tf < 0)
        return true;
    struct stat st;
    const bool there = fstatat(tf, e.target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool placed = there && same_file(st, e.staged_dev, e.staged_ino);
    if (!e.had_old) {
        if (!e.in_place && placed && unlinkat(tf, e.target.name.c_str(), 0) != 0)
            return errno == ENOENT;
        return true;
    }
    const int of = fd_of(e.old, fds);
    if (of < 0 || !exists_at(of, e.old.name))
        return true;
    if (e.in_place) {
        const bool ours = there && st.st_ino == e.target_ino;
        if (ours && !overwrite_at(tf, e.target.name, st.st_dev, e.target_ino, of, e.old.name, buffer, nullptr))
            return false;
        unlinkat(of, e.old.name.c_str(), 0);
        return true;
    }
    if (placed)
        return renameat(of, e.old.name.c_str(), tf, e.target.name.c_str()) == 0;
    unlinkat(of, e.old.name.c_str(), 0);
    return true;
}

// The digest of the regular entry `name` of dir_fd, which must be the file
// (dev, ino): in as few calls as can be, for the thousands of files of a
// save. False with errno set.
bool digest_file(int dir_fd, const std::string &name, dev_t dev, ino_t ino, std::string &out)
{
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && !(S_ISREG(st.st_mode) && same_file(st, dev, ino))) {
        errno = ESTALE;
        ok = false;
    }
    ok = ok && DigestOf(fd, out, st.st_size);
    ErrnoKeeper keep;
    close(fd);
    return ok;
}

// --- A killed save, judged by what its files hold ----------------------------

// What a file of a killed save holds, as a set: its old version (or nothing,
// where there was nothing), its new one (both when they are the same
// bytes), or what a copy of one over the other, cut short, leaves.
enum Holds
{
    OTHER = 0,   // anything else: changed since
    OLD = 1,
    NEW = 2,
    PARTIAL = 4,
};

// The digest of the regular entry `name` of dir_fd; empty when there is none.
std::string digest_at(int dir_fd, const std::string &name)
{
    std::string out;
    if (dir_fd < 0)
        return out;
    const int fd = open_entry(dir_fd, name, O_RDONLY, false, 0, 0);
    if (fd < 0)
        return out;
    if (!DigestOf(fd, out))
        out.clear();
    close(fd);
    return out;
}

int holds(const Entry &e, const std::vector<int> &fds, uint8_t *buffer)
{
    const int tf = fd_of(e.target, fds);
    const int t = open_entry(tf, e.target.name, O_RDONLY, false, 0, 0);
    if (t < 0) {
        // Nothing there where there was nothing; a special file there where
        // one was (it has no bytes to tell).
        if (errno == ENOENT)
            return e.had_old ? OTHER : OLD;
        return errno == EINVAL && e.had_old && e.old_digest.empty() ? OLD : OTHER;
    }
    std::string d;
    int out = OTHER;
    if (DigestOf(t, d)) {
        if (d == e.new_digest)
            out |= NEW;
        if (e.had_old && d == e.old_digest)
            out |= OLD;
    }
    if (out == OTHER && e.in_place && e.had_old) {
        const int s = open_entry(fd_of(e.staged, fds), e.staged.name, O_RDONLY, false, 0, 0);
        const int o = open_entry(fd_of(e.old, fds), e.old.name, O_RDONLY, false, 0, 0);
        if (s >= 0 && o >= 0 && left_by_copy(t, s, o, buffer))
            out = PARTIAL;
        for (int fd : {s, o})
            if (fd >= 0)
                close(fd);
    }
    close(t);
    return out;
}

// What the killed save left file `i` holding, by how far its journal got:
// files move in order (and back in the reverse order), each recorded before
// it moves.
int left_holding(const Journal &j, long i)
{
    if (j.state == DONE)
        return NEW;
    if (j.state == STAGING)
        return OLD;
    const long at = j.state == UNDOING && j.undone_at >= 0 ? j.undone_at : j.placed_at;
    if (i == at)
        return OLD | NEW | PARTIAL;
    return i < at ? NEW : OLD;
}

// The one line naming what a file holds and where the other version is.
std::string holding_line(const Entry &e, int held, const std::string &target, const std::string &staged,
                         const std::string &kept)
{
    std::string out = "  \"" + target + "\": ";
    if (held & PARTIAL)
        out += "written over in part (its old version is kept as \"" + kept + "\", the new one as \"" + staged +
               "\")";
    else if ((held & NEW) && !(held & OLD))
        out += e.had_old ? "the new version (the old one is kept as \"" + kept + "\")"
                         : "the new file (there was none before)";
    else if ((held & OLD) && !(held & NEW))
        out += std::string(e.had_old ? "the old version" : "not there (as before)") + " (the new one is kept as \"" +
               staged + "\")";
    else if (held & OLD)
        out += "the same in both saves";
    else
        out += "changed since";
    return out + "\n";
}

} // namespace

struct Session::Deferred
{
    int dir = -1;   // where the journal lies
    std::string name;
    Journal j;
    std::vector<int> fds;   // the journal's folders (own descriptors)
    ~Deferred()
    {
        if (dir >= 0)
            close(dir);
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
};

namespace {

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
    if (journal_dir >= 0)
        close(journal_dir);
    if (!journal_store.empty() && !journal_left)
        rmdir(journal_store.c_str());
    for (auto &f : folders) {
        f->lock.Release();
        if (f->fd >= 0)
            close(f->fd);
        // A store left empty goes.
        if (f->store)
            rmdir(f->path.c_str());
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

int Session::Refusal(int folder) const
{
    return folders[(size_t)folder]->refusal;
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

using DeferredList = std::vector<std::unique_ptr<Session::Deferred>>;

// Puts the file `from` of a killed save over its target, written over it in
// place or renamed over it; it takes the mode the target has now (a chmod
// made since the kill stays).
bool replace_left(const Entry &e, const Spot &from, const std::vector<int> &fds, uint8_t *buffer)
{
    const int tf = fd_of(e.target, fds), ff = fd_of(from, fds);
    struct stat t;
    const bool there = fstatat(tf, e.target.name.c_str(), &t, AT_SYMLINK_NOFOLLOW) == 0;
    if (e.in_place)
        return there && overwrite_at(tf, e.target.name, t.st_dev, t.st_ino, ff, from.name, buffer, nullptr);
    const int fd = open_entry(ff, from.name, O_RDONLY, false, 0, 0);
    if (fd < 0)
        return false;
    if (there)
        fchmod(fd, t.st_mode & 07777);
    close(fd);
    return renameat(ff, from.name.c_str(), tf, e.target.name.c_str()) == 0;
}

// Places one file of a killed save that is not in place yet: the new file
// over the old.
bool place_left(const Entry &e, const std::vector<int> &fds, uint8_t *buffer)
{
    if (!e.had_old && !e.in_place)
        return linkat(fd_of(e.staged, fds), e.staged.name.c_str(), fd_of(e.target, fds), e.target.name.c_str(), 0) == 0;
    return replace_left(e, e.staged, fds, buffer);
}

// Puts one file of a killed save back from its kept copy.
bool put_back_left(const Entry &e, const std::vector<int> &fds, uint8_t *buffer)
{
    if (!e.had_old) {
        const int tf = fd_of(e.target, fds);
        struct stat t;
        return fstatat(tf, e.target.name.c_str(), &t, AT_SYMLINK_NOFOLLOW) != 0 ||
               unlinkat(tf, e.target.name.c_str(), 0) == 0 || errno == ENOENT;
    }
    return replace_left(e, e.old, fds, buffer);
}

// Removes what is left of a save by its exact names (a journal names only
// the names a save gives its own files): staged files not placed, kept
// copies.
void remove_left(const Journal &j, const std::vector<int> &fds)
{
    auto remove = [&fds](const Spot &s) {
        const int fd = fd_of(s, fds);
        if (fd >= 0)
            unlinkat(fd, s.name.c_str(), 0);
    };
    for (const journal::Staged &s : j.staged)
        remove(s.staged);
    for (const Entry &e : j.entries) {
        remove(e.staged);
        if (e.had_old)
            remove(e.old);
    }
    for (int fd : fds)
        sync_dir(fd);
}

// Finishes (placing had begun), undoes (it was putting back) or tidies up
// after (nothing placed yet, or all placed) the save a journal of ours
// describes, for the folder `path` it was found for, while every file it
// names holds what it left there. Otherwise nothing of it is placed: its
// files and both versions of each stay, and the journal is kept (*keep) in
// `deferred` until the document is saved again. A journal the key does not
// confirm (`obey` false) is never acted on: it is kept so, from the start.
// False after a message.
bool recover(const Journal &j, const std::string &path, const std::string &shown, int jdir, const std::string &jname,
             DeferredList &deferred, bool *keep, bool obey)
{
    *keep = false;
    // The recovery is a save of its own (without a journal): it holds every
    // folder the interrupted save used that it can reach from the base.
    Session session(false);
    int max_index = 0;
    for (const journal::Folder &f : j.folders)
        max_index = std::max(max_index, f.index);
    std::vector<int> fds((size_t)max_index + 1, -1), own;
    int base_fd = -1;
    for (const journal::Folder &f : j.folders)
        if (f.kind == journal::Folder::BASE) {
            const int index = session.Hold(path);
            if (index < 0)
                return false;
            base_fd = fds[(size_t)f.index] = session.Fd(index);
        }
    for (const journal::Folder &f : j.folders) {
        if (f.kind == journal::Folder::BELOW && base_fd >= 0) {
            const int fd = reach(base_fd, f.names);
            struct stat st, held_st;
            if (fd < 0 || fstat(fd, &st) != 0) {
                if (fd >= 0)
                    close(fd);
                continue;
            }
            close(fd);
            std::string below = path;
            for (const std::string &n : f.names)
                below += n + "/";
            const int index = session.Hold(below);
            // A journal that is not obeyed never keeps a save from running:
            // a folder of it that cannot be taken is left as it is.
            if (index < 0 && errno != ENOENT && obey)
                return false;
            if (index >= 0 && fstat(session.Fd(index), &held_st) == 0 && same_file(held_st, st.st_dev, st.st_ino))
                fds[(size_t)f.index] = session.Fd(index);
        } else if (f.kind == journal::Folder::STORE) {
            const std::string root = StoreRoot(false);
            int root_fd = root.empty() ? -1 : open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int fd = root_fd >= 0 ? OpenPrivate(root_fd, f.names[0], false) : -1;
            if (root_fd >= 0)
                close(root_fd);
            if (fd >= 0) {
                own.push_back(fd);
                fds[(size_t)f.index] = fd;
            }
        }
    }
    auto close_own = [&own]() {
        for (int fd : own)
            close(fd);
    };

    std::unique_ptr<uint8_t[]> buffer(new uint8_t[COPY_BUFFER]);
    const size_t count = j.entries.size();
    const bool moving = j.state == PLACING || j.state == UNDOING;
    std::vector<int> held(count, OTHER);
    std::vector<bool> reached(count, false);
    bool as_left = obey;
    for (size_t i = 0; i < count && moving && obey; i++) {
        const Entry &e = j.entries[i];
        reached[i] = fd_of(e.target, fds) >= 0 && fd_of(e.staged, fds) >= 0 && (!e.had_old || fd_of(e.old, fds) >= 0);
        if (!reached[i])
            continue;
        held[i] = holds(e, fds, buffer.get());
        if (!(held[i] & left_holding(j, (long)i)))
            as_left = false;
        // What the save still needs to end: the new file for a file to
        // place, the kept copy for a file to put back.
        else if (j.state == PLACING && !(held[i] & NEW) && digest_at(fd_of(e.staged, fds), e.staged.name) != e.new_digest)
            as_left = false;
        else if (j.state == UNDOING && !(held[i] & OLD) && e.had_old &&
                 digest_at(fd_of(e.old, fds), e.old.name) != e.old_digest)
            as_left = false;
    }
    if (!as_left) {
        DebugPrintf("A save into \"%s\" was interrupted, and %s: nothing more of it is placed, and both versions "
                    "of its files are kept until the document is saved again (its journal is \"%s\").\n",
                    path.c_str(),
                    obey ? "its files have changed since" : "its journal is not confirmed by your key (it changed since)",
                    shown.c_str());
        std::unique_ptr<Session::Deferred> d(new Session::Deferred);
        d->dir = fcntl(jdir, F_DUPFD_CLOEXEC, 0);
        d->name = jname;
        d->j = j;
        for (int fd : fds)
            d->fds.push_back(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
        deferred.push_back(std::move(d));
        *keep = true;
        close_own();
        return true;
    }
    // Once placing began, every new file was complete and synced: the save
    // is finished. One that failed and was putting its files back is undone.
    const Entry *failed = nullptr;
    for (size_t k = 0; k < count && !failed && moving; k++) {
        const size_t i = j.state == PLACING ? k : count - 1 - k;
        const Entry &e = j.entries[i];
        if (!reached[i] || (held[i] & (j.state == PLACING ? NEW : OLD)))
            continue;
        if (!(j.state == PLACING ? place_left(e, fds, buffer.get()) : put_back_left(e, fds, buffer.get())))
            failed = &e;
    }
    if (failed) {
        DebugPrintf("A save was interrupted while it put its files in place, and \"%s\" cannot be %s: %s\n"
                    "The journal of that save is \"%s\".\n",
                    (path + failed->target.name).c_str(), j.state == PLACING ? "put in place" : "put back as it was",
                    strerror(errno), shown.c_str());
        close_own();
        return false;
    }
    remove_left(j, fds);
    close_own();
    return true;
}

// Looks for the journals of the folder just locked, in it and in its store,
// and recovers those of ours; one that says it is ours but that the key does
// not confirm is kept, with what it names, until the document is saved
// again. Any other file under a journal's name is left alone.
bool recover_folder(int fd, const std::string &path, DeferredList &deferred)
{
    const int store_fd = OpenStore(path, false);
    struct Place
    {
        int dir;
        std::string shown;
    } places[] = {{fd, path}, {store_fd, StoreRoot(false) + StoreName(path) + "/"}};
    bool ok = true;
    for (const Place &p : places) {
        if (p.dir < 0)
            continue;
        for (int slot = 0; slot < SLOTS && ok; slot++) {
            const std::string name = Name(slot);
            Journal j;
            const Found found = Read(p.dir, name, j, nullptr, FOREIGN_MOST);
            if (found != Found::OURS && found != Found::UNCONFIRMED)
                continue;
            bool keep = false;
            if (!recover(j, path, p.shown + name, p.dir, name, deferred, &keep, found == Found::OURS)) {
                ok = false;
                break;
            }
            if (!keep) {
                unlinkat(p.dir, name.c_str(), 0);
                sync_dir(p.dir);
            }
        }
    }
    if (store_fd >= 0)
        close(store_fd);

    if (!ok)
        errno = EIO;
    return ok;
}

// Whether a journal of ours in the folder `up` (path up_path, or its store)
// names the folder `st` one step below it: a save of a document and its
// buffer folder keeps its journal with the document.
bool journal_above_names(int up, const std::string &up_path, const struct stat &st)
{
    bool found = false;
    const int up_store = OpenStore(up_path, false);
    for (int dir : {up, up_store}) {
        if (dir < 0 || found)
            continue;
        for (int slot = 0; slot < SLOTS && !found; slot++) {
            Journal j;
            if (Read(dir, Name(slot), j) != Found::OURS)
                continue;
            for (const journal::Folder &f : j.folders)
                found = found || (f.kind == journal::Folder::BELOW && f.names.size() == 1 &&
                                  reaches(up, f.names, st.st_dev, st.st_ino));
        }
    }
    if (up_store >= 0)
        close(up_store);
    return found;
}

// A killed save that wrote into the folder `fd` and keeps its journal one
// folder up is seen to first, under the lock of that folder: every save
// takes a folder's lock before the locks of the folders below it, its
// recovery included, so no two saves wait on each other. False after a
// message.
bool recover_above(int fd, const struct stat &st, const std::string &path, DeferredList &deferred)
{
    const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat up_st;
    bool ok = true;
    if (up >= 0 && fstat(up, &up_st) == 0 && !same_file(up_st, st.st_dev, st.st_ino) &&
        journal_above_names(up, path + "../", st)) {
        FolderLock lock;
        ok = lock.Take(up, path + "../", LockKind::Exclusive, "save");
        if (ok && lock.First())
            ok = recover_folder(up, path + "../", deferred);
        else if (!ok && errno != EWOULDBLOCK)
            ok = true;   // that folder cannot be locked: its journal waits for a save of it
    }
    if (up >= 0)
        close(up);
    return ok;
}

// Ends the killed saves kept until the document is saved again, once this
// save (its `entries`, in the folders `fds`) has written every file such a
// save wrote in its first folder: their journals and what they kept go.
void end_deferred(DeferredList &deferred, const std::vector<Entry> &entries, const std::vector<int> &fds)
{
    for (auto &d : deferred) {
        int base_index = -1;
        for (const journal::Folder &f : d->j.folders)
            if (f.kind == journal::Folder::BASE)
                base_index = f.index;
        bool all = d->dir >= 0, any = false;
        for (const Entry &k : d->j.entries) {
            if (!all)
                break;
            if (k.target.folder != base_index)
                continue;
            any = true;
            struct stat ks, es;
            const int kf = fd_of(k.target, d->fds);
            all = kf >= 0 && fstat(kf, &ks) == 0;
            bool written = false;
            for (size_t i = 0; all && !written && i < entries.size(); i++)
                written = entries[i].target.name == k.target.name && fstat(fds[(size_t)entries[i].target.folder], &es) == 0 &&
                          same_file(es, ks.st_dev, ks.st_ino);
            all = all && written;
        }
        if (!all || !any)
            continue;
        remove_left(d->j, d->fds);
        unlinkat(d->dir, d->name.c_str(), 0);
        sync_dir(d->dir);
        close(d->dir);
        d->dir = -1;
    }
}

// Opens `names` down from the folder top_fd as a path would (links
// followed): true when that leads to the folder (dev, ino).
bool leads_to(int top_fd, const std::vector<std::string> &names, dev_t dev, ino_t ino)
{
    int fd = fcntl(top_fd, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; fd >= 0 && i < names.size(); i++) {
        const int next = openat(fd, names[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    struct stat st;
    const bool ok = fd >= 0 && fstat(fd, &st) == 0 && same_file(st, dev, ino);
    if (fd >= 0)
        close(fd);
    return ok;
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
        if (!folders[i]->store && folders[i]->path == path)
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
        if (!folders[i]->store && folders[i]->dev == f->dev && folders[i]->ino == f->ino) {
            close(fd);
            return (int)i;
        }
    // The save's folders stay where they were found from one another: a
    // folder moved (or one made in its place) since an earlier one was
    // taken leaves the save's files apart.
    for (const auto &h : folders) {
        std::vector<std::string> names;
        const bool moved = h->store ? false
                           : names_below(path, h->path, names) ? !leads_to(fd, names, h->dev, h->ino)
                           : names_below(h->path, path, names) ? !leads_to(h->fd, names, f->dev, f->ino)
                                                               : false;
        if (moved) {
            DebugPrintf("\"%s\" and \"%s\" are no longer where the save found them (one was moved or made "
                        "again meanwhile); nothing was saved.\n",
                        h->path.c_str(), path.c_str());
            close(fd);
            errno = ESTALE;
            return -1;
        }
    }
    if (!recover_above(fd, st, path, deferred)) {
        ErrnoKeeper keep;
        close(fd);
        return -1;
    }

    if (!f->lock.Take(fd, path, LockKind::Exclusive, "save")) {
        const int err = errno;
        const int fl = fcntl(fd, F_GETFL);
        if (err == EWOULDBLOCK) {
            // The lock said what it waited for.
        } else if (f->lock.LockFileOwner() != (uid_t)-1)
            DebugPrintf("The lock file \".cobalt-lock\" in the folder \"%s\" belongs to %s, and you may not open "
                        "it: saves into the folder cannot take turns with yours through it. Nothing is saved into "
                        "it; that user or the folder's owner can remove the file.\n",
                        path.c_str(), UserShown(f->lock.LockFileOwner()).c_str());
        else if (f->lock.LockFileFailed())
            DebugPrintf("Some who may add files to the folder \"%s\" may not list it, so its saves take turns "
                        "through the file \".cobalt-lock\" in it, and that file cannot be had: %s. Nothing is "
                        "saved into it.\n",
                        path.c_str(), strerror(err));
        else if (f->lock.CannotList())
            DebugPrintf("You may add files to the folder \"%s\" but not list it, though its mode and access list "
                        "let all who may add files list it: its lock cannot be had. Nothing is saved into it.\n",
                        path.c_str());
        else if (fl >= 0 && (fl & O_PATH) != 0)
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
    if (first && !recover_folder(fd, path, deferred))
        return -1;
    if (journaled && !RecordFolder(index))
        return -1;
    return index;
}

journal::Folder Session::Describe(int index) const
{
    const Folder &f = *folders[(size_t)index];
    journal::Folder out;
    out.index = index;
    if (index == base)
        out.kind = journal::Folder::BASE;
    else if (f.store) {
        out.kind = journal::Folder::STORE;
        out.names.push_back(f.store_name);
    } else if (base >= 0 && names_below(Path(base), f.path, out.names) &&
               reaches(Fd(base), out.names, f.dev, f.ino))
        out.kind = journal::Folder::BELOW;
    else {
        out.kind = journal::Folder::APART;
        out.names.clear();
    }
    return out;
}

std::vector<std::string> Session::Records() const
{
    std::vector<std::string> out;
    out.push_back(SaveRecord(token));
    for (size_t i = 0; i < folders.size(); i++)
        out.push_back(FolderRecord(Describe((int)i)));
    for (const journal::Staged &s : staged)
        out.push_back(StageRecord(s));
    return out;
}

bool Session::RecordFolder(int index)
{
    if (unjournaled)
        return true;
    if (!writer)
        return StartJournal(index);
    const journal::Folder d = Describe(index);
    if (d.kind == journal::Folder::APART) {
        // A folder above the base becomes the base: the others are then
        // below it.
        std::vector<std::string> names;
        const Folder &f = *folders[(size_t)index];
        const Folder &b = *folders[(size_t)base];
        if (!f.store && names_below(f.path, b.path, names) && reaches(f.fd, names, b.dev, b.ino))
            return StartJournal(index);
    }
    return writer->Add({FolderRecord(d)}, false);
}

namespace {

// Where the user's state folder is, for messages.
std::string state_folder_shown()
{
    const std::string root = StoreRoot(false);
    if (!root.empty())
        return root;
    const std::string planned = posixenv::StateFolderPath();
    return planned.empty() ? std::string("$HOME/.local/state/cobalt/") : planned;
}

} // namespace

// Writes the journal anew for the base `new_base`: in it, or in its store
// when it takes no new files or every journal name in it is taken by
// something that is not a journal of ours. The journal it replaces goes once
// it is there. Without a key of the user to sign it with, the save goes
// without a journal where it needs no store.
bool Session::StartJournal(int new_base)
{
    const int old_base = base;
    base = new_base;
    Folder &b = *folders[(size_t)base];
    if (unjournaled)
        return true;
    uint8_t key[KEY_SIZE];
    if (!UserKey(true, key)) {
        // Said before anything is written: a kill from here on leaves what
        // the save had placed.
        DebugPrintf("This save keeps no journal (no key of yours can be had in \"%s\": %s), so if it is "
                    "interrupted its files may be left some old and some new.\n",
                    state_folder_shown().c_str(), strerror(errno ? errno : ENOENT));
        unjournaled = true;
        return true;
    }
    std::unique_ptr<journal::Writer> fresh(new journal::Writer);
    int dir = fcntl(b.fd, F_DUPFD_CLOEXEC, 0);
    std::string shown = b.path;
    bool ok = dir >= 0 && fresh->Create(dir, Records(), true);
    bool in_store = false, names_taken = false;
    if (!ok && dir >= 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EEXIST)) {
        names_taken = errno == EEXIST;
        if (!names_taken) {
            b.takes_files = false;
            b.refusal = errno;
        }
        close(dir);
        in_store = true;
        dir = OpenStore(b.path, true);
        ok = dir >= 0 && fresh->Create(dir, Records(), false);
        shown = StoreRoot(false) + StoreName(b.path) + "/";
        if (!ok) {
            const int err = errno ? errno : EIO;
            if (dir >= 0) {
                // The store made for it goes again.
                const std::string root = StoreRoot(false);
                if (!root.empty())
                    rmdir((root + StoreName(b.path)).c_str());
            }
            DebugPrintf("The save into \"%s\" must keep its journal in your state folder \"%s\", as %s, and it "
                        "cannot: %s. Nothing was saved.\n",
                        b.path.c_str(), state_folder_shown().c_str(),
                        names_taken ? "every journal name in that folder is taken by files that are not yours"
                                    : "that folder takes no new files",
                        strerror(err));
            errno = err;
        }
    }
    if (!ok) {
        ErrnoKeeper keep;
        if (dir >= 0)
            close(dir);
        base = old_base;
        return false;
    }
    if (writer)
        writer->Remove();
    if (journal_dir >= 0)
        close(journal_dir);
    if (!journal_store.empty() && journal_store != shown)
        rmdir(journal_store.c_str());   // a store left empty goes
    journal_store = in_store ? shown : std::string();
    writer.swap(fresh);
    journal_dir = dir;
    journal_shown = shown + writer->FileName();
    return true;
}

int Session::Store()
{
    for (size_t i = 0; i < folders.size(); i++)
        if (folders[i]->store)
            return (int)i;
    if (folders.empty()) {
        errno = EINVAL;
        return -1;
    }
    const Folder &key = *folders[(size_t)(base >= 0 ? base : 0)];
    std::unique_ptr<Folder> f(new Folder);
    f->store = true;
    f->store_name = StoreName(key.path);
    f->path = StoreRoot() + f->store_name + "/";
    folders.reserve(folders.size() + 1);
    f->fd = OpenStore(key.path, true);
    if (f->fd < 0) {
        const int err = errno ? errno : EIO;
        DebugPrintf("The folder \"%s\" takes no new files, so the save must keep its copies in your state folder "
                    "\"%s\", and it cannot: %s.\n",
                    key.path.c_str(), state_folder_shown().c_str(), strerror(err));
        errno = err;
        return -1;
    }
    struct stat st;
    if (fstat(f->fd, &st) == 0) {
        f->dev = st.st_dev;
        f->ino = st.st_ino;
        f->mode = st.st_mode;
        f->uid = st.st_uid;
    }
    folders.push_back(std::move(f));
    const int index = (int)folders.size() - 1;
    if (writer && !writer->Add({FolderRecord(Describe(index))}, false))
        return -1;
    return index;
}

bool Session::Stage(int folder, const std::string &name, int staged_folder, const std::string &staged_name)
{
    if (!journaled)
        return true;
    journal::Staged s;
    s.target = {folder, name};
    s.staged = {staged_folder, staged_name};
    staged.push_back(s);
    return !writer || writer->Add({StageRecord(s)}, false);
}

void Session::RemoveJournal()
{
    if (!writer)
        return;
    // Not synced: a journal that comes back after a power cut says "done"
    // (or nothing was placed), and the next save only tidies up after it.
    if (journal_left)
        writer->Close();
    else
        writer->Remove();
    writer.reset();
}

void Session::Abandon()
{
    ErrnoKeeper keep;
    RemoveJournal();
}

// Two names of the save that are one file (hard links): each gets a file of
// its own, replaced rather than written over in place, as a save that
// replaces breaks a link. Where one of them can only be written in place (its
// folder takes no new files, or it is another user's in a sticky folder), the
// save refuses, naming both.
bool Session::SplitSharedFiles(std::vector<Entry> &entries, size_t *failed)
{
    std::vector<size_t> order;
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].had_old)
            order.push_back(i);
    if (order.size() < 2)
        return true;
    auto key = [&entries](size_t i) { return std::make_pair(entries[i].target_dev, entries[i].target_ino); };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    const uid_t me = geteuid();
    for (size_t first = 0; first < order.size();) {
        size_t end = first + 1;
        while (end < order.size() && key(order[end]) == key(order[first]))
            end++;
        if (end - first < 2) {
            first = end;
            continue;
        }
        std::sort(order.begin() + (ptrdiff_t)first, order.begin() + (ptrdiff_t)end);
        bool replaceable = true;
        struct stat st = {};
        for (size_t k = first; k < end && replaceable; k++) {
            const Entry &e = entries[order[k]];
            replaceable = e.staged.folder == e.target.folder &&
                          fstatat(Fd(e.target.folder), e.target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(st.st_mode) && !(Sticky(e.target.folder) && me != 0 && st.st_uid != me);
        }
        if (!replaceable) {
            const Entry &a = entries[order[first]], &b = entries[order[first + 1]];
            DebugPrintf("\"%s\" and \"%s\" are two names of one file, which cannot hold what the save writes "
                        "under each, and the save may not give them files of their own: nothing was saved.\n",
                        a.shown.c_str(), b.shown.c_str());
            *failed = order[first + 1];
            errno = EMLINK;
            return false;
        }
        for (size_t k = first; k < end; k++) {
            Entry &e = entries[order[k]];
            if (!e.in_place)
                continue;
            // Its new file takes the rights of the file it replaces.
            const int fd = open_entry(Fd(e.staged.folder), e.staged.name, O_RDONLY, true, e.staged_dev, e.staged_ino);
            if (fd < 0) {
                *failed = order[k];
                return false;
            }
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Owned by whoever saves, as a new file would be.
            }
            fchmod(fd, st.st_mode & 07777);
            close(fd);
            e.in_place = false;
        }
        first = end;
    }
    return true;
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

    // One file, one name: two names of the save that are one file cannot
    // both be written over in place.
    if (!SplitSharedFiles(entries, failed)) {
        const size_t at = *failed;
        fail_before(0);
        *failed = at;
        return false;
    }

    // What each file holds now, old and new, so that a save killed from
    // here on is finished or undone only while its files hold what it left.
    // Thousands of files are read in threads: it is mostly waiting on calls.
    std::vector<int> errs(entries.size(), 0);
    batch::ForEach(entries.size(), DIGEST_IN_THREADS_FROM, [&](size_t i) {
        Entry &e = entries[i];
        struct stat st = {};
        if (e.had_old) {
            if (fstatat(fds[(size_t)e.target.folder], e.target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                errs[i] = errno ? errno : EIO;
                return;
            }
            if (!same_file(st, e.target_dev, e.target_ino)) {
                errs[i] = ESTALE;
                return;
            }
        }
        if (!writer)
            return;
        // A file written from memory has its digest already.
        if ((e.new_digest.empty() &&
             !digest_file(fds[(size_t)e.staged.folder], e.staged.name, e.staged_dev, e.staged_ino, e.new_digest)) ||
            (e.had_old && S_ISREG(st.st_mode) &&
             !digest_file(fds[(size_t)e.target.folder], e.target.name, e.target_dev, e.target_ino, e.old_digest)))
            errs[i] = errno ? errno : EIO;
    });
    for (size_t i = 0; i < entries.size(); i++)
        if (errs[i]) {
            errno = errs[i];
            return fail_before(i);
        }

    // The journal names every file and its kept copy before the copy is
    // made, so that a save killed from here on leaves nothing unnamed.
    std::vector<std::string> records;
    records.reserve(entries.size());
    for (const Entry &e : entries)
        records.push_back(FileRecord(e));
    const std::vector<std::string> placing_record = {StateRecord(PLACING)}, done_record = {StateRecord(DONE)},
                                   undoing_record = {StateRecord(UNDOING)};
    undo_recorded = true;
    if (writer && !writer->Add(records, false)) {
        fail_before(0);
        *failed = entries.size() - 1;
        return false;
    }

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
    if (writer && !writer->Add(placing_record, true)) {
        remove_kept(entries.size());
        fail_before(0);
        *failed = entries.size() - 1;
        return false;
    }

    auto undo = [&](size_t count) {
        // Said first: a save killed while it puts back is undone, not
        // finished, by the next one.
        undo_recorded = !writer || writer->Add(undoing_record, true);
        bool recording = writer && undo_recorded;
        for (size_t k = count; k-- > 0;) {
            // Each file recorded before it moves back, as when placing.
            if (recording && !writer->Add({AtRecord(k)}, false))
                recording = false;
            if (!undo_entry(entries[k], fds, buffer.get()))
                not_undone.push_back(k);
        }
    };

    // 3. Placing, in order.
    int err = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        Entry &e = entries[i];
        const int tf = fds[(size_t)e.target.folder], sf = fds[(size_t)e.staged.folder];
        bool ok, touched = false;
        // Recorded before it moves: the next save knows which files this one
        // placed, and so whether they still hold what it left.
        if (writer && !writer->Add({AtRecord(i)}, false)) {
            err = errno ? errno : EIO;
            *failed = i;
            undo(i);
            break;
        }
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
            if (!folders[i]->store && !sync_dir(fds[i]))
                err = errno;
        if (err == 0 && writer && !writer->Add(done_record, true))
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
    if (err == 0) {
        end_deferred(deferred, entries, fds);
        return true;
    }

    for (auto k = not_undone.rbegin(); k != not_undone.rend(); ++k) {
        const Entry &e = entries[*k];
        left.push_back({e.shown, e.had_old ? e.old_shown : std::string(), e.had_old});
    }
    errno = err;
    return false;
}


void ReportLeftJournal(const std::string &journal, bool undoes)
{
    if (undoes)
        DebugPrintf("The next save into that folder puts the old files back, as \"%s\" records.\n", journal.c_str());
    else
        DebugPrintf("The next save into that folder finishes this save, putting the new files in place, as \"%s\" "
                    "records.\n",
                    journal.c_str());
}

std::string Interrupted(const std::string &file, const std::string &folder)
{
    const std::string os_file = absolute_dir(file);   // ends in "/": cut it below
    const std::string whole = os_file.substr(0, os_file.size() - 1);
    const size_t slash = whole.rfind('/');
    const std::string file_dir = whole.substr(0, slash + 1), file_name = whole.substr(slash + 1);

    // The file's folder and the buffer folder: each opened once, with its
    // store.
    struct Looked
    {
        std::string path;
        struct stat st = {};
        int fd = -1, store = -1;
    } looked[2];
    looked[0].path = file_dir;
    looked[1].path = folder.empty() ? std::string() : absolute_dir(folder);
    for (Looked &l : looked)
        if (!l.path.empty()) {
            l.fd = open(l.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (l.fd >= 0 && fstat(l.fd, &l.st) != 0) {
                close(l.fd);
                l.fd = -1;
            }
            if (l.fd >= 0)
                l.store = OpenStore(l.path, false);
        }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[COPY_BUFFER]);

    // Whether a journal found in the folder `at` (or its store) left the
    // document's files of two saves: among the files it names there (the
    // file, and the files of the buffer folder) some hold its new version
    // and some its old one, or one was being written over in place. A file
    // changed since by anyone is newer work, no longer the killed save's.
    // Another user's journal counts only where every such file is that
    // user's own. `lines`: each file, what it holds, where the other is.
    auto mixed = [&](const Journal &j, const Looked &at, bool foreign, uid_t owner, std::string &lines) {
        std::vector<int> fds;
        for (const journal::Folder &f : j.folders) {
            if ((size_t)f.index >= fds.size())
                fds.resize((size_t)f.index + 1, -1);
            int fd = -1;
            if (f.kind == journal::Folder::BASE)
                fd = fcntl(at.fd, F_DUPFD_CLOEXEC, 0);
            else if (f.kind == journal::Folder::BELOW)
                fd = reach(at.fd, f.names);
            else if (f.kind == journal::Folder::STORE && at.store >= 0)
                fd = fcntl(at.store, F_DUPFD_CLOEXEC, 0);
            fds[(size_t)f.index] = fd;
        }
        bool left_new = false, left_old = false, part = false, others = false;
        for (const Entry &e : j.entries) {
            const int tf = fd_of(e.target, fds);
            struct stat st;
            if (tf < 0 || fstat(tf, &st) != 0)
                continue;
            const bool in_file_dir = looked[0].fd >= 0 && same_file(st, looked[0].st.st_dev, looked[0].st.st_ino);
            const bool in_buffers = looked[1].fd >= 0 && same_file(st, looked[1].st.st_dev, looked[1].st.st_ino);
            if (!in_buffers && !(in_file_dir && e.target.name == file_name))
                continue;
            struct stat fst;
            if (foreign && fstatat(tf, e.target.name.c_str(), &fst, AT_SYMLINK_NOFOLLOW) == 0 && fst.st_uid != owner)
                others = true;
            const int held = holds(e, fds, buffer.get());
            left_new = left_new || held == NEW;
            left_old = left_old || held == OLD;
            part = part || held == PARTIAL;
            auto path_of = [&](const Spot &s) {
                if (s.folder < 0)
                    return std::string();
                const journal::Folder *f = j.FolderAt(s.folder);
                std::string p = f && f->kind == journal::Folder::STORE ? StoreRoot(false) + f->names[0] + "/"
                                                                       : at.path;
                if (f && f->kind == journal::Folder::BELOW)
                    for (const std::string &n : f->names)
                        p += n + "/";
                return p + s.name;
            };
            lines += holding_line(e, held, path_of(e.target), path_of(e.staged), path_of(e.old));
        }
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        return !others && ((left_new && left_old) || part);
    };

    std::string message;
    for (const Looked &l : looked)
        for (int dir : {l.fd, l.store}) {
            if (dir < 0 || !message.empty())
                continue;
            for (int slot = 0; slot < SLOTS && message.empty(); slot++) {
                Journal j;
                uid_t owner = 0;
                const Found found = Read(dir, Name(slot), j, &owner, FOREIGN_MOST);
                if (found == Found::NONE || found == Found::UNTRUSTED || (j.state != PLACING && j.state != UNDOING))
                    continue;
                std::string lines;
                if (!mixed(j, l, found == Found::FOREIGN, owner, lines))
                    continue;
                const std::string shown = (dir == l.fd ? l.path : StoreRoot(false) + StoreName(l.path) + "/") +
                                          Name(slot);
                message = "A save of \"" + file + "\"";
                if (found == Found::FOREIGN)
                    message += " by " + UserShown(owner);
                message += " was interrupted while it put its files in place, and they are now of two saves (its "
                           "journal is \"" + shown + "\"):\n" + lines;
                if (found == Found::FOREIGN)
                    message += "This ends when that user saves the document again, or when you save it yourself.\n";
                else if (found == Found::UNCONFIRMED)
                    message += "That journal is not confirmed by your key (it changed since), so no save finishes "
                               "it: this ends when you save the document again.\n";
                else
                    message += "This ends when you save the document again.\n";
            }
        }
    for (const Looked &l : looked)
        for (int fd : {l.fd, l.store})
            if (fd >= 0)
                close(fd);
    return message;
}

} // namespace save
} // namespace Utils
