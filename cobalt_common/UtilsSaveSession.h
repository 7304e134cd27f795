#ifndef COBALT_UTILS_SAVE_SESSION_H
#define COBALT_UTILS_SAVE_SESSION_H

// What every save shares, under SafeFileWriter and SafeFileGroup:
//
// - A lock (UtilsSaveLock.h). A save holds each folder it writes into
//   exclusively, from before its first temporary file to after its last
//   rename, so two saves into one folder take turns and a compile of the
//   folder waits for them. Saves of one process share their locks.
// - A journal, ".cobalt-save" in the first folder the save writes into (or
//   "cobalt-save-<device>-<inode>" in the temporary folder when that folder
//   takes no new files). It names the save's token, which every temporary
//   file and kept copy of the save carries (".NAME.<token>",
//   ".NAME.<token>-old"), the folders it uses, and, once the save starts to
//   put files in place, each file with its kept copy. It is written and synced
//   before the first file is touched and removed after the last. A save that
//   finds one, left by a save that was killed, finishes or undoes that save
//   before its own: files placed are put back from their kept copies (or, when
//   all were placed, kept), and the killed save's temporary files go.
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

// An entry of a folder the session holds.
struct Spot
{
    int folder = -1;   // index in the session; -1: none
    std::string name;
};

// One file of a save, once staged.
struct Entry
{
    Spot target;       // the file the save writes
    Spot staged;       // the complete new file
    Spot old;          // where the replaced file is kept (had_old)
    bool in_place = false;   // written over, not replaced
    bool had_old = false;    // something was at target
    dev_t target_dev = 0;
    ino_t target_ino = 0;
    dev_t staged_dev = 0;
    ino_t staged_ino = 0;
    // For messages: the path as the caller gave it, and the kept copy's.
    std::string shown, old_shown;
};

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
    // The temporary folder, opened (not locked); -1 with errno set.
    int TempFolder();
    int Fd(int folder) const;
    // The folder's path, ending in "/" (for messages and paths).
    const std::string &Path(int folder) const;
    std::string PathOf(const Spot &spot) const { return Path(spot.folder) + spot.name; }
    // Sticky, and not ours: files of others in it cannot be replaced.
    bool Sticky(int folder) const;
    // True when the folder refused new files (the journal went elsewhere).
    bool FolderTakesFiles(int folder) const;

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

    struct Folder;

private:
    bool WriteJournal(int state);
    bool WriteJournalText(const std::string &text, bool sync);
    std::string JournalText(int state) const;
    void RemoveJournal();

    bool journaled;
    std::string token;
    std::vector<std::unique_ptr<Folder>> folders;
    int journal_folder = -1;   // index of the folder holding the journal
    std::string journal_file, journal_shown;
    int journal_fd = -1;
    bool journal_left = false;   // kept on purpose (an undo that failed)
    std::vector<Entry> *placing = nullptr;
};

// When a save that writes `file`, or any file of `folder` (when given), was
// interrupted while it put its files in place (its journal says so), a
// message saying so and what to do; else empty.
std::string Interrupted(const std::string &file, const std::string &folder = std::string());

} // namespace save
} // namespace Utils

#endif
