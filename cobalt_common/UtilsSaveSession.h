#ifndef COBALT_UTILS_SAVE_SESSION_H
#define COBALT_UTILS_SAVE_SESSION_H

// What every save shares, under SafeFileWriter and SafeFileGroup:
//
// - A lock (UtilsSaveLock.h). A save holds each folder it writes into
//   exclusively, from before its first temporary file to after its last
//   rename, so two saves into one folder take turns and a compile of the
//   folder waits for them. Saves of one process share their locks.
// - A journal (UtilsSaveJournal.h: where it lies, what it says, when it is
//   obeyed). It names the save's token, which every temporary file and kept
//   copy of the save carries (".NAME.<token>", ".NAME.<token>-old"), the
//   folders it uses, each file's names before its staged file is made, and,
//   once the save starts to put files in place, each file with the digests
//   of its old and new bytes, then each file as it moves. A save that finds
//   a journal of its user's, confirmed by the user's key, left by a save that
//   was killed, finishes or undoes that save before its own while every file
//   it names holds what it left; otherwise it places nothing of it and keeps
//   both versions of every file until the document is saved again.
// - Placing: every replaced file is kept (a second name, or a copy) before
//   anything is placed; a file is replaced by a rename where its folder
//   allows, and written over in place from its staged copy where it must keep
//   its identity (more than one name) or cannot be replaced (a folder that
//   takes no new files, a sticky folder and a file of another user). When a
//   file cannot be placed, those placed before are put back.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "UtilsSaveJournal.h"

namespace Utils {

struct FolderId;

// errno is kept across cleanup so that messages name the first failure.
class ErrnoKeeper
{
public:
    ErrnoKeeper() : saved(errno) {}
    ~ErrnoKeeper() { errno = saved; }

private:
    int saved;
};

namespace save {

// A file left new when undoing failed.
struct Left
{
    std::string path, old_copy;
    bool had_old;
};

class Session
{
public:
    // journaled: false for the recovery of an interrupted save, which
    // writes no journal of its own.
    explicit Session(bool journaled = true);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The folder `dir` ("" or "." for the current one), opened and locked for
    // the session (waiting for another process that holds its lock). The
    // first folder gets the journal. Its index, or -1 with errno set (a
    // message printed when the wait ran out, the folder cannot be locked or
    // an interrupted save could not be undone). With `expected`, the folder
    // must be that one (a folder checked before the save took it): another
    // one there is refused with a message.
    int Hold(const std::string &dir, const FolderId *expected = nullptr);
    // The store of the save: a private folder of the user, for the staged
    // and kept copies of files written in place where their folder takes no
    // new files. Opened (not locked); -1 with errno set.
    int Store();
    // Records that the staged file `staged` of the folder `staged_folder`
    // will be made for `name` of `folder`: done before it is made, so that
    // the next save finds it when this one is killed. False with errno set.
    bool Stage(int folder, const std::string &name, int staged_folder, const std::string &staged);
    int Fd(int folder) const;
    // The folder's path, ending in "/" (for messages and paths).
    const std::string &Path(int folder) const;
    std::string PathOf(const Spot &spot) const { return Path(spot.folder) + spot.name; }
    // Sticky, and not ours: files of others in it cannot be replaced.
    bool Sticky(int folder) const;
    // False when the folder refused new files (the journal went elsewhere);
    // Refusal: the system's reason (errno).
    bool FolderTakesFiles(int folder) const;
    int Refusal(int folder) const;

    // ".NAME.<token>" (or a short form for long names); `old` adds "-old".
    std::string TempName(const std::string &name, bool old) const;

    // Puts the staged files in place, in order: keeps each replaced file,
    // records the lot in the journal, then places them. True: all placed,
    // kept copies and staged files removed. False: errno set, *failed the
    // index of the file concerned, and every file as it was unless `left`
    // names what could not be put back.
    bool Place(std::vector<Entry> &entries, size_t *failed, std::vector<Left> &left);

    // Nothing of the save will be placed: removes the journal.
    void Abandon();
    // After a Place that could not put every file back: the journal kept for
    // the next save into the folder to finish the undoing; else empty.
    std::string LeftJournal() const { return journal_left ? journal_shown : std::string(); }
    // Whether that journal has the next save put the old files back (else,
    // when even saying so failed, it finishes this save).
    bool LeftUndoes() const { return undo_recorded; }

    struct Folder;
    // A killed save whose files changed since: kept, both versions of each
    // file, until the document is saved again.
    struct Deferred;

private:
    bool RecordFolder(int index);
    bool SplitSharedFiles(std::vector<Entry> &entries, size_t *failed);
    bool StartJournal(int new_base);
    journal::Folder Describe(int index) const;
    std::vector<std::string> Records() const;
    void RemoveJournal();

    bool journaled;
    std::string token;
    std::vector<std::unique_ptr<Folder>> folders;
    int base = -1;           // the folder the journal is for
    int journal_dir = -1;    // the folder it lies in (its own descriptor)
    std::unique_ptr<journal::Writer> writer;
    std::vector<journal::Staged> staged;   // recorded, for a journal moved
    std::string journal_shown;
    std::string journal_store;   // the store the journal lies in, if any
    bool journal_left = false;   // kept on purpose (an undo that failed)
    bool undo_recorded = true;   // the journal says the save puts back
    bool unjournaled = false;    // no key of the user to be had: no journal
    std::vector<std::unique_ptr<Deferred>> deferred;   // found by Hold
};

// The last line of the report of a save that could not be undone
// completely: what the next save into the folder does, from `journal`.
void ReportLeftJournal(const std::string &journal, bool undoes);

// When a save that writes `file`, or any file of `folder` (when given), was
// interrupted while it put its files in place (its journal says so), a
// message saying so and what to do; else empty.
std::string Interrupted(const std::string &file, const std::string &folder = std::string());

} // namespace save
} // namespace Utils

#endif
