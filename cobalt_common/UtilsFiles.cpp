#include "Utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "UtilsSaveSession.h"
#include "debug.h"
#include "platform/posix_env.h"
#include "platform/posix_fs.h"

namespace Utils {

namespace {

const uint64_t COPY_CHUNK = 0x1000000;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Either separator is accepted in a path; the system knows only "/".
std::string os_path(const std::string &path)
{
    std::string out = path;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// A 16-bit path in UTF-8; false when it does not survive the conversion
// (a lone surrogate would otherwise cut the path short).
bool path16_to_utf8(const std::u16string &path, std::string &out)
{
    out = Ucs2ToUtf8(path);
    if (Utf8ToUcs2(out) != path) {
        errno = EINVAL;
        return false;
    }
    return true;
}

mode_t current_umask()
{
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

} // namespace

bool FileExists(const std::string &path)
{
    struct stat st;
    return stat(os_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string &path)
{
    struct stat st;
    return stat(os_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t GetFileSize(const std::string &path)
{
    struct stat st;
    if (stat(os_path(path).c_str(), &st) != 0)
        return (uint64_t)-1;
    return (uint64_t)st.st_size;
}

bool GetFileDate(const std::string &path, int64_t *mtime, int64_t *ctime, int64_t *atime)
{
    struct stat st;
    if (stat(os_path(path).c_str(), &st) != 0)
        return false;
    if (mtime)
        *mtime = (int64_t)st.st_mtime;
    if (ctime)
        *ctime = (int64_t)st.st_ctime;
    if (atime)
        *atime = (int64_t)st.st_atime;
    return true;
}

namespace {

// Opens a regular file for reading; a folder, a device or a pipe fails with
// errno set (opened without blocking, so a pipe cannot hang the call).
FILE *open_regular(const std::string &path, uint64_t *size)
{
    int fd = open(os_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;

    struct stat st;
    if (fstat(fd, &st) != 0) {
        ErrnoKeeper keep;
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    FILE *f = fdopen(fd, "rb");
    if (!f) {
        ErrnoKeeper keep;
        close(fd);
        return nullptr;
    }
    if (size)
        *size = (uint64_t)st.st_size;
    return f;
}

// Reads size bytes from the current position into a new[] array; null on
// a short read or a failed allocation.
uint8_t *read_block(FILE *f, uint64_t size)
{
    if (size > (uint64_t)PTRDIFF_MAX - 1)
        return nullptr;
    uint8_t *buf = new (std::nothrow) uint8_t[size ? (size_t)size : 1];
    if (!buf)
        return nullptr;
    if (size != 0 && fread(buf, 1, (size_t)size, f) != size) {
        delete[] buf;
        return nullptr;
    }
    return buf;
}

// The message of a failed whole-file read. `open_detail`: an open failure
// also gives the system's words (ReadFile's form).
void report_read_failure(const std::string &path, const whole_file::Result &r, bool open_detail)
{
    switch (r.status) {
    case whole_file::Status::CannotOpen:
        if (open_detail)
            DebugPrintf("Cannot open file \"%s\" for reading.\nError given by the system: %s\n", path.c_str(),
                        strerror(r.err));
        else
            DebugPrintf("Cannot open file \"%s\" for reading.\n", path.c_str());
        break;
    case whole_file::Status::ReadError:
        DebugPrintf("Read failure on file \"%s\"\n", path.c_str());
        break;
    default: {
        std::string text = whole_file::Describe(path, r);
        if (!text.empty())
            DebugPrintf("%s", text.c_str());
        break;
    }
    }
}

} // namespace

uint8_t *ReadFile(const std::string &path, uint64_t *psize, bool show_error, const ReadLimit &limit)
{
    whole_file::Result r;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> buf = whole_file::Read(path, limit, &size, &r);
    if (!buf) {
        if (show_error)
            report_read_failure(path, r, true);
        return nullptr;
    }
    if (psize)
        *psize = size;
    return buf.release();
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &out, const ReadLimit &limit, bool show_error)
{
    whole_file::Result r = whole_file::Read(path, limit, out);
    if (!r.ok() && show_error)
        report_read_failure(path, r, true);
    return r.ok();
}

uint8_t *ReadFileFrom(const std::string &path, uint64_t from, uint64_t size, bool show_error)
{
    uint64_t file_size = 0;
    FILE *f = open_regular(path, &file_size);
    if (!f) {
        if (show_error)
            DebugPrintf("Cannot open file \"%s\" for reading.\n", path.c_str());
        return nullptr;
    }

    uint8_t *buf = nullptr;
    // A region past the end reads short: refuse it before allocating for it.
    if (from <= file_size && size <= file_size - from && from <= (uint64_t)LLONG_MAX &&
        fseeko(f, (off_t)from, SEEK_SET) == 0)
        buf = read_block(f, size);
    fclose(f);
    if (!buf) {
        if (show_error)
            DebugPrintf("Read failure on file \"%s\"\n", path.c_str());
        return nullptr;
    }
    return buf;
}

bool ReadTextFile(const std::string &path, std::string &text, bool show_error, uint64_t max_size)
{
    ReadLimit limit;
    limit.max_size = max_size;
    limit.what = "a text file";
    whole_file::Result r;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> buf = whole_file::Read(path, limit, &size, &r);
    if (!buf) {
        if (show_error)
            report_read_failure(path, r, false);
        return false;
    }
    const void *zero = memchr(buf.get(), 0, (size_t)size);
    text.assign((const char *)buf.get(), zero ? (size_t)((const uint8_t *)zero - buf.get()) : (size_t)size);
    return true;
}

void ReportDevice(const std::string &path)
{
    DebugPrintf("\"%s\" is a device, not a file: nothing was written.\n", path.c_str());
}

SafeFileWriter::SafeFileWriter() = default;

SafeFileWriter::~SafeFileWriter()
{
    Discard();
}

namespace {

// A folder open for walking through it; O_PATH when it may be entered but
// not listed.
int open_folder_at(int dir_fd, const char *name, int flags)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0 && errno == EACCES)
        fd = openat(dir_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
    return fd;
}

// One step down from the folder `fd` to its folder `name` (shown as
// `shown`), under the rule of CheckDerivedFolder; the new folder, or -1.
int derived_step(int fd, const std::string &name, const std::string &shown)
{
    struct stat holder, entry;
    if (fstat(fd, &holder) != 0 || fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISLNK(entry.st_mode))
        return open_folder_at(fd, name.c_str(), O_NOFOLLOW);

    if (entry.st_uid != geteuid() && entry.st_uid != holder.st_uid) {
        DebugPrintf("\"%s\" is a link of another user than you and the owner of the folder that holds it; the "
                    "save does not follow it, and nothing was written.\n",
                    shown.c_str());
        errno = EPERM;
        return -1;
    }
    const int next = open_folder_at(fd, name.c_str(), 0);
    // The link followed must be the one judged.
    struct stat again;
    if (next >= 0 && (fstatat(fd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                      again.st_dev != entry.st_dev || again.st_ino != entry.st_ino ||
                      again.st_uid != entry.st_uid)) {
        close(next);
        DebugPrintf("\"%s\" was changed while the save checked it, and nothing was written.\n", shown.c_str());
        errno = EAGAIN;
        return -1;
    }
    return next;
}

} // namespace

bool CheckDerivedFolder(const DerivedFolder &folder, FolderId *id)
{
    std::string shown = folder.given.empty() ? std::string(".") : os_path(folder.given);
    int fd = open_folder_at(AT_FDCWD, shown.c_str(), 0);
    const std::string name = os_path(folder.name);
    size_t start = 0;
    while (fd >= 0 && start < name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        shown = MakePathString(shown, component);
        const int next = derived_step(fd, component, shown);
        ErrnoKeeper keep;
        close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0;
    ErrnoKeeper keep;
    close(fd);
    if (ok) {
        id->dev = st.st_dev;
        id->ino = st.st_ino;
    }
    return ok;
}

namespace {

// The file a save of `path` writes, its folder ("" for the current one) and
// its name. Writing through a link writes its target; otherwise the link is
// what gets replaced.
void split_target(const std::string &path, bool follow_links, std::string &target, std::string &dir,
                  std::string &name)
{
    target = os_path(path);
    struct stat lst;
    if (follow_links && lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char *real = realpath(target.c_str(), nullptr);
        if (real) {
            target = real;
            free(real);
        }
    }
    const size_t slash = target.rfind('/');
    dir = (slash == std::string::npos) ? std::string() : target.substr(0, slash + 1);
    name = (slash == std::string::npos) ? target : target.substr(slash + 1);
}

} // namespace

bool SafeFileWriter::FolderFor(const std::string &path, bool follow_links, std::string *dir)
{
    std::string target, name;
    split_target(path, follow_links, target, *dir, name);
    struct stat st;
    return !(lstat(target.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)));
}

FILE *SafeFileWriter::Open(const std::string &path, bool build_path, bool follow_links, const DerivedFolder *derived)
{
    Discard();
    kept.clear();
    left_journal.clear();
    device = false;

    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    if (build_path && !CreatePath(path, false))
        return nullptr;
    // A folder the save named itself is checked once it exists (a link
    // planted before the folder was made is found too), and taken only if
    // it is still the folder checked. A name in it was never chosen by the
    // caller either: a link there is replaced, not followed.
    if (derived) {
        if (checked_before)
            checked = *checked_before;
        else if (!CheckDerivedFolder(*derived, &checked))
            return nullptr;
        follow_links = false;
    }

    std::string target, dir, name;
    split_target(path, follow_links, target, dir, name);
    if (derived && !derived->file.empty()) {
        // A name read from a folder is never split.
        dir = MakePathString(os_path(derived->given.empty() ? std::string(".") : derived->given),
                             os_path(derived->name)) + "/";
        name = derived->file;
        target = dir + name;
    }
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return nullptr;
    }

    // A device is never written to nor replaced by a save, and its folder is
    // not even taken for one (checked again once the folder is held).
    struct stat pre;
    if (lstat(target.c_str(), &pre) == 0 && (S_ISCHR(pre.st_mode) || S_ISBLK(pre.st_mode))) {
        device = true;
        errno = EPERM;
        return nullptr;
    }

    if (!session)
        session = std::make_shared<save::Session>();
    std::unique_ptr<save::Entry> e(new save::Entry);
    e->shown = path;
    e->target.folder = session->Hold(dir, derived ? &checked : nullptr);
    if (e->target.folder < 0)
        return nullptr;
    e->target.name = name;
    const int dir_fd = session->Fd(e->target.folder);

    struct stat st;
    bool regular = false;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            // A device is never written to nor replaced by a save.
            device = true;
            errno = EPERM;
            return nullptr;
        }
        regular = S_ISREG(st.st_mode);
        // A file we may not write stays as it is, as an open for writing
        // would refuse it, even though its folder would let us replace it.
        if (regular && faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) != 0)
            return nullptr;
        e->had_old = true;
        e->target_dev = st.st_dev;
        e->target_ino = st.st_ino;
        // A file with more than one name keeps them all; a sticky folder
        // keeps us from replacing a file of another user.
        const uid_t me = geteuid();
        e->in_place = regular && (st.st_nlink > 1 || (session->Sticky(e->target.folder) && me != 0 &&
                                                        st.st_uid != me));
    } else if (errno != ENOENT) {
        return nullptr;
    }

    // The new file, staged beside the target, or in the save's private store
    // when the target's folder takes no new files (it then goes over the
    // target in place).
    std::string staged = session->TempName(name, false);
    int staged_folder = e->target.folder;
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Each staged file is in the journal before it is made.
    int fd = -1;
    if (session->FolderTakesFiles(staged_folder)) {
        if (!session->Stage(e->target.folder, name, staged_folder, staged))
            return nullptr;
        fd = openat(dir_fd, staged.c_str(), flags, 0600);
    }
    if (fd < 0 && (!session->FolderTakesFiles(staged_folder) || errno == EACCES || errno == EPERM)) {
        // The system's reason why the folder takes no new file.
        const int first_error = fd < 0 && session->FolderTakesFiles(staged_folder) ? errno
                                                                                  : session->Refusal(staged_folder);
        if (!regular || !e->had_old) {
            errno = first_error ? first_error : EACCES;
            return nullptr;
        }
        staged_folder = session->Store();
        if (staged_folder >= 0 && !session->Stage(e->target.folder, name, staged_folder, staged))
            return nullptr;
        fd = staged_folder >= 0 ? openat(session->Fd(staged_folder), staged.c_str(), flags, 0600) : -1;
        if (fd < 0) {
            errno = first_error;
            return nullptr;
        }
        e->in_place = true;
    }
    if (fd < 0)
        return nullptr;
    // Nothing below allocates before the staged file is recorded.
    e->staged.folder = staged_folder;
    e->staged.name.swap(staged);
    entry.swap(e);

    if (entry->had_old && regular && !entry->in_place) {
        fchmod(fd, st.st_mode & 07777);
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Owned by whoever writes it, as a new file would be.
        }
    } else if (!entry->in_place) {
        fchmod(fd, 0666 & ~current_umask());
    }
    struct stat staged_st;
    if (fstat(fd, &staged_st) == 0) {
        entry->staged_dev = staged_st.st_dev;
        entry->staged_ino = staged_st.st_ino;
    }

    file = fdopen(fd, "wb");
    if (!file) {
        ErrnoKeeper keep;
        close(fd);
        Discard();
    }
    return file;
}

bool SafeFileWriter::Commit()
{
    return Complete() && Place();
}

bool SafeFileWriter::Complete()
{
    if (!file) {
        errno = EBADF;
        return false;
    }

    // The new file reaches the disk before it replaces anything: a file
    // alone is synced here; the group waits for all its files at once
    // before placing them.
    bool ok = fflush(file) == 0 && !ferror(file);
    if (ok && !in_group)
        ok = fsync(fileno(file)) == 0;
    int err = ok ? 0 : errno;
    if (fclose(file) != 0 && ok) {
        ok = false;
        err = errno;
    }
    file = nullptr;
    if (!ok) {
        Discard();
        errno = err ? err : EIO;
    }
    return ok;
}

bool SafeFileWriter::Place()
{
    if (file || !entry) {
        errno = EBADF;
        return false;
    }
    std::vector<save::Entry> list;
    list.push_back(std::move(*entry));
    entry.reset();
    size_t failed = 0;
    std::vector<save::Left> left;
    const bool ok = session->Place(list, &failed, left);
    if (!ok) {
        ErrnoKeeper keep;
        if (!left.empty())
            kept = left.front().old_copy;
        left_journal = session->LeftJournal();
        left_undoes = session->LeftUndoes();
    }
    session.reset();
    return ok;
}

void SafeFileWriter::ReportLeft(const std::string &shown) const
{
    if (left_journal.empty())
        return;
    // The same words as a group's report.
    DebugPrintf("The save could not be undone completely:\n");
    if (!kept.empty())
        DebugPrintf("  \"%s\" is new; the old file is kept as \"%s\".\n", shown.c_str(), kept.c_str());
    else
        DebugPrintf("  \"%s\" is new (there was no such file before).\n", shown.c_str());
    save::ReportLeftJournal(left_journal, left_undoes);
}

void SafeFileWriter::Discard()
{
    ErrnoKeeper keep;
    if (file) {
        fclose(file);
        file = nullptr;
    }
    if (entry && session && entry->staged.folder >= 0)
        unlinkat(session->Fd(entry->staged.folder), entry->staged.name.c_str(), 0);
    entry.reset();
    // A writer of its own closes its session; a group's stays with the group.
    if (!in_group)
        session.reset();
}

uint64_t WriteFileST(const std::string &path, const void *buf, uint64_t size, bool show_error, bool build_path)
{
    SafeFileWriter writer;
    FILE *f = writer.Open(path, build_path);
    if (!f && writer.RefusedDevice()) {
        if (show_error)
            ReportDevice(path);
        return (uint64_t)-1;
    }
    if (!f || (size != 0 && !buf)) {
        if (show_error)
            DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n",
                        path.c_str(), strerror(f ? EINVAL : errno));
        return (uint64_t)-1;
    }

    uint64_t written = 0;
    if (size != 0)
        written = fwrite(buf, 1, (size_t)size, f);
    if (written != size) {
        // Short: the caller reports it; the target is left as it was.
        writer.Discard();
        return written;
    }

    if (!writer.Commit()) {
        if (show_error) {
            int err = errno;
            DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n",
                        path.c_str(), strerror(err));
            writer.ReportLeft(path);
        }
        return (uint64_t)-1;
    }
    return written;
}

bool WriteFileBool(const std::string &path, const void *buf, uint64_t size, bool show_error, bool build_path)
{
    errno = 0;
    uint64_t written = WriteFileST(path, buf, size, show_error, build_path);
    if (written == (uint64_t)-1)
        return false;
    if (written != size) {
        if (show_error)
            DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n",
                        path.c_str(), strerror(errno ? errno : EIO));
        return false;
    }
    return true;
}

uint64_t WriteFileST(const std::u16string &path, const void *buf, uint64_t size, bool show_error, bool build_path)
{
    std::string path8;
    if (!path16_to_utf8(path, path8)) {
        if (show_error)
            DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n",
                        path8.c_str(), strerror(EINVAL));
        return (uint64_t)-1;
    }
    return WriteFileST(path8, buf, size, show_error, build_path);
}

bool WriteFileBool(const std::u16string &path, const void *buf, uint64_t size, bool show_error, bool build_path)
{
    std::string path8;
    if (!path16_to_utf8(path, path8)) {
        if (show_error)
            DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n",
                        path8.c_str(), strerror(EINVAL));
        return false;
    }
    return WriteFileBool(path8, buf, size, show_error, build_path);
}

FILE *fopen_create_path(const std::string &path, const char *mode)
{
    if (!CreatePath(path, false))
        return nullptr;
    return fopen(os_path(path).c_str(), mode);
}

FILE *fopen_create_path(const std::u16string &path, const char *mode)
{
    std::string path8;
    if (!path16_to_utf8(path, path8))
        return nullptr;
    return fopen_create_path(path8, mode);
}

bool DoCopyFile(FILE *src, FILE *dst, uint64_t size)
{
    if (size == 0)
        return true;
    if (!src || !dst)
        return false;

    const size_t buf_size = (size_t)std::min(size, COPY_CHUNK);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[buf_size]);
    if (!buf)
        return false;

    uint64_t remaining = size;
    while (remaining > 0) {
        size_t piece = (size_t)std::min(remaining, COPY_CHUNK);
        if (fread(buf.get(), 1, piece, src) != piece)
            return false;
        if (fwrite(buf.get(), 1, piece, dst) != piece)
            return false;
        remaining -= piece;
    }
    return true;
}

bool DoCopyFile(const std::string &input, const std::string &output, bool build_path)
{
    uint64_t size = 0;
    FILE *in = open_regular(input, &size);
    if (!in)
        return false;

    // Copying a file onto itself would empty it first.
    struct stat src_st, dst_st;
    if (fstat(fileno(in), &src_st) == 0 && stat(os_path(output).c_str(), &dst_st) == 0 && src_st.st_dev == dst_st.st_dev &&
        src_st.st_ino == dst_st.st_ino) {
        fclose(in);
        return false;
    }

    SafeFileWriter writer;
    FILE *out = writer.Open(output, build_path);
    if (!out) {
        fclose(in);
        return false;
    }

    bool ok = DoCopyFile(in, out, size);
    fclose(in);
    return ok && writer.Commit();
}

bool Mkdir(const std::string &path)
{
    return mkdir(os_path(path).c_str(), 0777) == 0 || errno == EEXIST;
}

bool CreatePath(const std::string &path, bool last_is_directory)
{
    size_t component_start = 0;

    for (size_t i = 0; i < path.length(); i++) {
        if (!is_separator(path[i]))
            continue;

        // A leading separator: the root, which exists.
        if (i != 0) {
            const std::string prefix = path.substr(0, i);
            const std::string component = path.substr(component_start, i - component_start);
            // A drive ("C:") or an unexpanded variable ("%APPDATA%") is not made.
            if (component.find_first_of("%:") == std::string::npos && !Mkdir(prefix))
                return false;
        }
        component_start = i;
    }

    if (last_is_directory && !path.empty() && !Mkdir(path))
        return false;
    return true;
}

bool CreatePath(const std::u16string &path, bool last_is_directory)
{
    std::string path8;
    if (!path16_to_utf8(path, path8))
        return false;
    return CreatePath(path8, last_is_directory);
}

bool RemoveFile(const std::string &path)
{
    return unlink(os_path(path).c_str()) == 0 || errno == ENOENT;
}

bool RemoveEmptyDir(const std::string &path)
{
    return rmdir(os_path(path).c_str()) == 0 || errno == ENOENT;
}

bool RemoveDirFull(const std::string &path, bool show_ui, bool allow_undo, bool ask_confirmation)
{
    (void)show_ui;
    (void)allow_undo;
    (void)ask_confirmation;

    if (!DirExists(path))
        return true;
    return posix_fs::RemoveTree(os_path(path), nullptr);
}

bool RenameFile(const std::string &old_path, const std::string &new_path)
{
    return posix_fs::RenameNoReplace(os_path(old_path), os_path(new_path), nullptr);
}

bool VisitDirectory(const std::string &path, bool files, bool directories, bool recursive, VisitorFunction visitor,
                    void *custom_param, bool show_errors, bool unreadable_result)
{
    std::vector<posix_fs::DirEntry> entries;
    int err = 0;
    if (!posix_fs::ListDirectory(os_path(path), entries, &err)) {
        if (show_errors) {
            std::string pattern = path;
            if (!pattern.empty() && !is_separator(pattern.back()))
                pattern += '/';
            pattern += '*';
            DebugPrintf("%s: FindFirstFileExA failed on \"%s\". Windows error=0x%x\n",
                        "bool Utils::VisitDirectory(const string&, bool, bool, bool, bool (*)(const string&, bool, "
                        "void*), void*, bool, bool)",
                        pattern.c_str(), (unsigned)err);
        }
        return unreadable_result;
    }

    std::string base = NormalizePath(path);
    if (base.empty() || base.back() != '/')
        base += '/';

    for (const posix_fs::DirEntry &e : entries) {
        if (directories && !files && !e.is_dir)
            continue;

        const std::string entry_path = base + e.name;
        if (e.is_dir) {
            if (directories && !visitor(entry_path, true, custom_param))
                return false;
            // A linked folder is reported but never entered: no loops, no walking out of the tree.
            if (recursive && !e.is_link &&
                !VisitDirectory(entry_path, files, directories, recursive, visitor, custom_param, show_errors,
                                unreadable_result))
                return false;
        } else if (files) {
            if (!visitor(entry_path, false, custom_param))
                return false;
        }
    }
    return true;
}

namespace {

bool count_visitor(const std::string &, bool, void *param)
{
    (*(uint64_t *)param)++;
    return true;
}

bool stop_visitor(const std::string &, bool, void *)
{
    return false;
}

} // namespace

uint64_t CountFiles(const std::string &path, bool recursive)
{
    uint64_t count = 0;
    VisitDirectory(path, true, false, recursive, count_visitor, &count, false, false);
    return count;
}

bool IsDirectoryEmpty(const std::string &path, bool recursive)
{
    return VisitDirectory(path, true, !recursive, recursive, stop_visitor, nullptr, false, false);
}

} // namespace Utils
