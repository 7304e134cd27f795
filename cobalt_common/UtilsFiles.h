#ifndef COBALT_UTILS_FILES_H
#define COBALT_UTILS_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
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
// existing file. Where the folder does not allow that, a writable file is
// written over in place from a complete copy, and a failure then names the
// copy. WriteFileST returns the bytes written, (uint64_t)-1 when the file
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

// Writes a file through a temporary file in the same folder: Open gives the
// stream to write, Commit flushes, closes and renames it over the target.
// Anything not committed is deleted. A target that exists but is not a regular
// file (a device, say) is written directly instead. A writable file whose
// folder does not let us replace it is written over in place at Commit, from
// a complete temporary copy (in the temporary folder when its own folder
// refuses new files); when that in-place write fails, the copy is kept and
// KeptCopy names it.
class SafeFileWriter
{
public:
    SafeFileWriter() = default;
    SafeFileWriter(const SafeFileWriter &) = delete;
    SafeFileWriter &operator=(const SafeFileWriter &) = delete;
    ~SafeFileWriter() { Discard(); }

    // Null on failure, errno set.
    FILE *Open(const std::string &path, bool build_path);
    // False on any write, flush, close or rename failure, errno set.
    bool Commit();
    void Discard();
    // After a failed Commit: the complete new file, when it was kept; else empty.
    const std::string &KeptCopy() const { return kept; }

private:
    FILE *file = nullptr;
    std::string target;
    std::string temp;   // empty when writing the target directly
    std::string kept;
    bool replacing = false;
    bool in_place = false;  // the target is written over, not replaced
};

} // namespace Utils

#endif
