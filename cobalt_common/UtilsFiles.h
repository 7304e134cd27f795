#ifndef COBALT_UTILS_FILES_H
#define COBALT_UTILS_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/whole_file.h"

namespace Utils {

// Paths are narrow byte strings in which either "/" or "\" separates the
// components. Functions with a show_error flag print their failure through
// DebugPrintf when it is set; the result is the same either way.

bool FileExists(const std::string &path);   // a regular file (a folder gives false)
bool DirExists(const std::string &path);    // a folder
// Size in bytes, or (uint64_t)-1 when the status cannot be read.
uint64_t GetFileSize(const std::string &path);
// Modification, status-change and access times, seconds since 1970 UTC; each output is optional.
bool GetFileDate(const std::string &path, int64_t *mtime = nullptr, int64_t *ctime = nullptr,
                 int64_t *atime = nullptr);

// Whole-file reads. Every file the library reads whole goes through
// whole_file::Read (platform/whole_file.h): the size is learnt first, and a
// file larger than the reader's limit (or than the machine's memory) is
// refused with a message naming it before anything is allocated for it;
// only regular files are read. A limit may also check the first bytes
// before the rest is read (a signature).
typedef whole_file::Limit ReadLimit;
// The most bytes a side text (a bone-name or shader-name table, a vertex
// group map) may have.
const uint64_t MAX_TEXT_FILE_SIZE = 64ull << 20;

// The result is a new[] array the caller frees with delete[] (a valid empty
// array for an empty file), or null.
uint8_t *ReadFile(const std::string &path, uint64_t *psize, bool show_error = true, const ReadLimit &limit = ReadLimit());
// The same into a vector (its old content replaced).
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &out, const ReadLimit &limit, bool show_error = true);
uint8_t *ReadFileFrom(const std::string &path, uint64_t from, uint64_t size, bool show_error = true);
// The file's bytes up to its first zero byte.
bool ReadTextFile(const std::string &path, std::string &text, bool show_error = true,
                  uint64_t max_size = MAX_TEXT_FILE_SIZE);

// Whole-file writes, through SafeFileWriter (below). The data goes to a
// temporary file beside the target, which replaces the target only once
// everything was written and closed, so a failed write never harms an
// existing file. Where the file cannot be replaced, it is written over in
// place after its old content is kept, and put back on failure; only when
// that fails too does the message name the kept copy. WriteFileST returns the bytes written, (uint64_t)-1 when the file
// cannot be created or completed.
uint64_t WriteFileST(const std::string &path, const void *buf, uint64_t size, bool show_error = true,
                     bool build_path = false);
bool WriteFileBool(const std::string &path, const void *buf, uint64_t size, bool show_error = true,
                   bool build_path = false);
// 16-bit paths (converted to UTF-8; a path that does not convert cleanly fails).
uint64_t WriteFileST(const std::u16string &path, const void *buf, uint64_t size, bool show_error = true,
                     bool build_path = false);
bool WriteFileBool(const std::u16string &path, const void *buf, uint64_t size, bool show_error = true,
                   bool build_path = false);

// fopen after CreatePath(path, false); null when either fails.
FILE *fopen_create_path(const std::string &path, const char *mode);
FILE *fopen_create_path(const std::u16string &path, const char *mode);

// Copies size bytes between open files, at most 16 MiB at a time.
bool DoCopyFile(FILE *src, FILE *dst, uint64_t size);
// Copies a whole file (safely replacing the destination); a file is never copied onto itself.
bool DoCopyFile(const std::string &input, const std::string &output, bool build_path = false);

// One folder; "already exists" is success.
bool Mkdir(const std::string &path);
// Every folder leading to the last separator ("/" or "\"), and the last
// component too when last_is_directory. A leading "/" is the root; components
// holding ":" or "%" are skipped.
bool CreatePath(const std::string &path, bool last_is_directory = false);
bool CreatePath(const std::u16string &path, bool last_is_directory = false);

// A missing path counts as removed.
bool RemoveFile(const std::string &path);
bool RemoveEmptyDir(const std::string &path);
// Deletes a whole tree (links are removed, never followed). True when the
// path is not a folder. The interface flags are accepted for callers' sake:
// there is no interface and no recycle bin here.
bool RemoveDirFull(const std::string &path, bool show_ui = false, bool allow_undo = false,
                   bool ask_confirmation = false);
// Fails when new_path already exists.
bool RenameFile(const std::string &old_path, const std::string &new_path);

// Visitor of VisitDirectory: (entry path, is folder, user pointer); false stops the walk.
typedef bool (*VisitorFunction)(const std::string &path, bool is_directory, void *custom_param);

// Walks a folder's entries in name order (byte order). Entry paths are the
// normalised folder, "/" and the name. With `recursive` a folder is reported
// (when directories) before its content; linked folders are reported but not
// entered. Returns false when a visitor stopped the walk, `unreadable_result`
// when a folder cannot be listed, true otherwise.
bool VisitDirectory(const std::string &path, bool files, bool directories, bool recursive,
                    VisitorFunction visitor, void *custom_param, bool show_errors = false,
                    bool unreadable_result = false);
uint64_t CountFiles(const std::string &path, bool recursive);
bool IsDirectoryEmpty(const std::string &path, bool recursive);

// The message of a save refused because `path` is a device: nothing was written.
void ReportDevice(const std::string &path);

// A folder a save names itself rather than being given it: `name` (one or
// more components) inside `given`, the folder the caller named. A buffer
// folder beside a document and an output folder made inside an input folder
// are such folders.
struct DerivedFolder
{
    std::string given, name;
    // For a save: the file's name in the folder, as it is (a name read from
    // a folder, which may hold a '\\'); empty: the last part of the path.
    std::string file = std::string();
};

// The identity of a folder, as a save checked it.
struct FolderId
{
    dev_t dev = 0;
    ino_t ino = 0;
};

// Walks from `given` (followed as it is: that is the path the caller chose)
// down the components of `name`, each of which must exist. A component that
// is a symbolic link is followed only when the link belongs to the saving
// user or to the owner of the folder that holds it, as the kernel does in
// sticky folders when it protects links: a link that anybody else planted
// there could send the save into another folder of the user's. False with a
// message naming the refused link (errno EPERM), or with errno set when a
// component cannot be reached; on success *id is the folder reached.
bool CheckDerivedFolder(const DerivedFolder &folder, FolderId *id);

namespace save {
class Session;
struct Entry;
struct Left;
}

// Writes a file through a temporary file in the same folder: Open gives the
// stream to write, Commit flushes, syncs and puts it in place. Anything not
// committed is deleted. From Open to the end of Commit the save holds a lock
// on the target's folder (another save of it waits), and a journal lets the
// next save into the folder undo this one if it is killed while placing (see
// UtilsSaveSession.h).
//
// The target is replaced by a rename, keeping its old content under a second
// name until the new file is in place. It is written over in place instead,
// from the complete staged copy and after a complete copy of its old content
// is kept, when it has more than one name (every name then sees the save),
// when its folder takes no new files (the copies then go to the temporary
// folder), or when a sticky folder keeps us from replacing another user's
// file. That write opens the file without following a link and checks it is
// the file examined, so a link put in its place is never written through.
// Only regular files are written over: a pipe or a socket under the name is
// replaced by the new file, a folder or a device refuses the save. When the
// save fails the old content is put back; only when even that fails is the
// file left new, with its old content kept (Left names both).
class SafeFileWriter
{
public:
    SafeFileWriter();
    SafeFileWriter(const SafeFileWriter &) = delete;
    SafeFileWriter &operator=(const SafeFileWriter &) = delete;
    ~SafeFileWriter();

    // Null on failure, errno set. follow_links: a link at path has its
    // target written (the link stays); otherwise the link itself is
    // replaced by the new file and what it leads to is never touched.
    // derived: the file's folder is one the save named itself; it is checked
    // by CheckDerivedFolder (after build_path made it) and must still be the
    // folder checked when the save takes it, and a link under the file's
    // name is replaced, never followed.
    FILE *Open(const std::string &path, bool build_path, bool follow_links = true,
               const DerivedFolder *derived = nullptr);
    // After a failed Open: the name is a device (or a link to one), which is
    // never written; errno is EPERM. ReportDevice says so.
    bool RefusedDevice() const { return device; }
    // The folder Open(path, ..., follow_links) writes into (*dir: "" for the
    // current one); false for a device, whose folder Open never takes.
    static bool FolderFor(const std::string &path, bool follow_links, std::string *dir);
    // False on any write, flush, sync, close or placing failure, errno set.
    bool Commit();
    // Flushes, syncs and closes the new file; false with errno set.
    bool Complete();
    // Puts the completed file in place; false with errno set.
    bool Place();
    void Discard();
    // After a failed Commit that could not put the old file back: its kept
    // copy ("" when there was no old file); else empty.
    const std::string &KeptCopy() const { return kept; }
    // After such a failure: the journal the next save uses to finish the undoing.
    const std::string &LeftJournal() const { return left_journal; }
    // After a failed Commit: prints what could not be undone (nothing when
    // the old file is back), naming the file as `shown`.
    void ReportLeft(const std::string &shown) const;

private:
    friend class SafeFileGroup;
    // The file as staged, for a group's placing.
    save::Entry &Staged() { return *entry; }

    FILE *file = nullptr;
    std::shared_ptr<save::Session> session;
    std::unique_ptr<save::Entry> entry;
    std::string kept, left_journal;
    bool left_undoes = true;
    bool in_group = false;
    bool device = false;
    // In a group: the derived folder as an earlier file of the group found
    // it (the session holds it from then on), so it is not walked again.
    const FolderId *checked_before = nullptr;
    FolderId checked;
};

// Several files that make one result, written all or nothing. Each file is
// written whole under a temporary name beside its target (Open and Close, or
// Write) before any target is touched; Commit then puts them in place in the
// order they were given (so a document that names the others comes last),
// keeping every replaced file until all are in place. When one cannot be
// placed, those placed before it are put back. Only when even that fails are
// some files left new: Commit's report names each and where its old content
// is kept. Nothing is committed unless Commit is called; the temporary files
// (and folders made for them that stay empty) are removed otherwise. The
// group holds the lock of every folder it writes into from its first Open (or
// HoldFolderOf) to the end of Commit, and one journal covers all its files.
class SafeFileGroup
{
public:
    SafeFileGroup();
    SafeFileGroup(const SafeFileGroup &) = delete;
    SafeFileGroup &operator=(const SafeFileGroup &) = delete;
    ~SafeFileGroup();

    // Makes the folders leading to `path` that are missing (they go again
    // unless a file of the group is placed); false (FailedPath set) when
    // one cannot be made.
    bool BuildPath(const std::string &path);
    // Takes the folder that a file at `path` is written into now, before
    // any folder below it (a document's folder before its buffer folder):
    // every save takes a folder before the folders below it. False with
    // FailedPath set.
    bool HoldFolderOf(const std::string &path, bool follow_links = true);
    // Starts the next file; null on failure (errno set, FailedPath set).
    // follow_links and derived as for SafeFileWriter::Open.
    FILE *Open(const std::string &path, bool build_path, bool follow_links = true,
               const DerivedFolder *derived = nullptr);
    // Completes the file that Open gave.
    bool Close();
    // Open, the bytes, Close.
    bool Write(const std::string &path, const void *buf, uint64_t size, bool build_path, bool follow_links = true,
               const DerivedFolder *derived = nullptr);
    // True: every file is in place. False: the folder is as it was, unless
    // Left() names files that could not be put back.
    bool Commit();
    void Discard();

    // After a failure: the file it concerns and the system's error.
    const std::string &FailedPath() const { return failed_path; }
    int Error() const { return error; }
    // The failure is a device under that name (see SafeFileWriter::RefusedDevice).
    bool FailedOnDevice() const { return failed_device; }
    // After a Commit whose undoing failed: each file that is now new, with
    // the file that keeps its old content ("" when there was none).
    struct LeftFile
    {
        std::string path, old_copy;
        bool had_old;   // false: the file is new where there was none
    };
    const std::vector<LeftFile> &Left() const { return left; }
    // Prints the failure: the file, the system's words and the files left new.
    void Report() const;
    // Records a failure of the caller's writing to `path` (the first one
    // counts); false, errno set.
    bool Fail(const std::string &path, int err);

private:

    std::shared_ptr<save::Session> session;
    std::vector<std::unique_ptr<SafeFileWriter>> files;
    std::vector<std::string> paths;       // as the caller gave them, for messages
    std::vector<std::string> made_dirs;   // folders made for the files, deepest last
    std::vector<std::string> built_dirs;  // folders of earlier files, made or found
    std::vector<std::pair<DerivedFolder, FolderId>> derived_checked;
    std::string failed_path;
    int error = 0;
    bool failed_device = false;
    std::vector<LeftFile> left;
    std::string left_journal;
    bool left_undoes = true;
};

} // namespace Utils

#endif
