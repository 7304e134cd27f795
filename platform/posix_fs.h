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

// Where a file opened through a folder lies.
enum class Place {
    Inside,    // in the folder or in a folder below it
    Folder,    // it is the folder itself
    Outside,   // anywhere else
    Unknown,   // could not be established (*err says why)
};

// Opens `name` relative to the folder open as folder_fd, for reading and
// without blocking (a pipe opens at once). Every link on the way is read and
// followed here, one component at a time, so that the folder holding the
// opened entry is known by its descriptor; *place then says where that entry
// lies, found by walking up from that folder, with no path resolved twice and
// no limit on the length of any path. Returns the descriptor, which the
// caller closes; -1 with *err set when the name does not lead to an entry
// that can be opened.
int OpenInFolder(int folder_fd, const std::string &name, Place *place, int *err);

} // namespace posix_fs

#endif
