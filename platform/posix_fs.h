#ifndef COBALT_PLATFORM_POSIX_FS_H
#define COBALT_PLATFORM_POSIX_FS_H

// Folder listing and recursive deletion over POSIX. Symbolic links are never
// followed: a link is listed and removed as a link.

#include <string>
#include <vector>

namespace posix_fs {

struct DirEntry {
    std::string name;   // name inside the folder (no "." or "..")
    bool is_dir;        // a folder, or a link that points to a folder
    bool is_link;       // a symbolic link (a walk must not descend into it)
};

// Lists the entries of a folder sorted by name (byte order). An empty
// folder name lists the current folder. False on failure, with the errno
// value in *err (when err is not null).
bool ListDirectory(const std::string &dir, std::vector<DirEntry> &entries, int *err);

// Deletes path and, when it is a real folder, everything below it, depth
// first. Links are unlinked, never followed. A missing path is success.
// False with *err set when something could not be removed (what could be
// removed before is gone).
bool RemoveTree(const std::string &path, int *err);

// Renames old_path to new_path, failing (EEXIST) when new_path exists.
bool RenameNoReplace(const std::string &old_path, const std::string &new_path, int *err);

// Where the entry a name leads to lies, seen from a folder.
enum class Place {
    Inside,    // in the folder or in a folder below it
    Folder,    // it is the folder itself
    Outside,   // anywhere else
    Unknown,   // could not be established
};

// What OpenInFolder found.
struct Opened {
    int fd = -1;                  // open for reading when the entry was opened; the caller closes it
    bool reached = false;         // the name led to an entry (else err says why not)
    Place place = Place::Unknown; // where that entry lies
    int err = 0;                  // errno of what failed
    bool regular = false;         // the entry is a regular file (a folder has err EISDIR instead)
    bool changed = false;         // the entry was replaced between being judged and being opened
    std::string where;            // for an entry Outside: its path, when the system can say
};

// Opens `name` relative to the folder open as folder_fd (which may be an
// O_PATH descriptor), for reading, when it leads to a regular file inside
// that folder. Every link on the way is read and followed here, one component
// at a time, so that the folder holding the final entry is known by its
// descriptor. That entry is judged before anything is opened for reading:
// its folder must be the folder or lie below it (walked up through "..", with
// no path resolved twice and no limit on the length of any path), and the
// entry itself must be a regular file, looked at without following it.
// Only then is it opened, without following a link, without becoming a
// controlling terminal and without blocking (a pipe put in its place opens
// at once; the descriptor blocks again once open), and the file opened must
// be the one judged. Folders on the way are reached with O_PATH, which reads
// nothing and opens no device. fd is -1 unless everything held.
Opened OpenInFolder(int folder_fd, const std::string &name);

} // namespace posix_fs

#endif
