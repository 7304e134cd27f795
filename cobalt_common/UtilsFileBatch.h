#ifndef COBALT_UTILS_FILE_BATCH_H
#define COBALT_UTILS_FILE_BATCH_H

// Work on many files of a save at once.
//
// Making many new files durable at once. Waiting for the disk once per file
// costs a journal commit and a cache flush each; a save of thousands of files
// instead waits for all of them together before it puts any in place
// (SyncFiles): one syncfs for the filesystem that holds them, which writes
// their data and entries out in one go and commits them once. (Starting the
// writeback of each file as it closes costs more than it saves: every file
// then goes to the disk as a request of its own.) A few files are still
// synced one by one, since a syncfs also waits for whatever else is dirty on
// that filesystem.

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Utils {
namespace batch {

// A file to make durable: its name in an open folder, and which file it is.
struct File
{
    int dir_fd;
    const std::string *name;
    dev_t dev;
    ino_t ino;
};

// Files on one filesystem from which one syncfs is used instead of a sync of
// each.
const size_t WHOLE_FILESYSTEM_FROM = 8;

// Every file durable: for each filesystem, one syncfs (through the folder of
// one of its files) when it holds WHOLE_FILESYSTEM_FROM files or more and
// the syncfs succeeds, else a fsync of each file. False with errno set and
// *failed the index of a file concerned.
bool SyncFiles(const std::vector<File> &files, size_t *failed);

// Removing many files: a removal that frees a file's blocks waits on the
// filesystem's journal, and several at once share those waits. From this
// many names, the removals are spread over a thread a core (2 to 8).
const size_t REMOVE_IN_THREADS_FROM = 64;

// A name in an open folder.
struct Name
{
    int dir_fd;
    const std::string *name;
};

// Removes every name (failures ignored: what is left is only tidied); errno
// is kept.
void RemoveAll(const std::vector<Name> &names);

// Runs work(i) for every i below count: spread over a thread a core (2 to 8)
// from `threads_from` items, each thread taking every n-th item; else, or
// where no thread can be had, here. `work` must be safe to run at once for
// different items.
void ForEach(size_t count, size_t threads_from, const std::function<void(size_t)> &work);

} // namespace batch
} // namespace Utils

#endif
