#ifndef COBALT_UTILS_SAVE_LOCK_H
#define COBALT_UTILS_SAVE_LOCK_H

// The locks of the folders that saves write and compiles read.
//
// A save holds each folder it writes exclusively, from before its first
// temporary file to after its last rename; a compile holds the folders it
// reads shared, from before it looks for an interrupted save to after its
// last buffer file. So saves of one folder take turns, and a compile never
// reads the files of two saves.
//
// Everyone who may add files to a folder takes turns through one lock,
// whatever each may list. It is a flock on the folder itself, so it leaves
// no file behind and the system drops it when the process dies. A folder
// that some who may add files to it may not list (mode 0300; 0733 for the
// others; an entry of its access list) cannot be opened by all of them to be
// locked: every save and read of it, whoever runs it, locks the file
// ".cobalt-lock" in it instead, which its last holder removes. Such a file
// is opened without following a link and is changed (its mode set) only
// when it is ours and has no other name; another user's that we may not
// open makes the save fail at once, naming its owner. A folder we may only
// write files in, in place (we may neither list it nor add files to it), is
// locked for our own saves through a file named by its identity in our
// private state folder.
//
// Within one process, a folder's lock is taken once, on an open file
// description of its own, and shared by every save and read of that process:
// flocks of two descriptions conflict even in one process. A read of a folder
// this process holds for a save goes ahead; a save of a folder this process
// only reads turns the lock exclusive (the system gives the shared lock up
// while that waits) and turns it back to shared when the save ends.
//
// Anyone who may read a folder may flock it. A lock another user holds is
// waited for at most 10 seconds, in one line that names them; a wait that
// runs out otherwise says that another process holds a lock, not that a save
// is running.

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Utils {
namespace save {

// How long a save or a compile waits for a folder's lock.
const long LOCK_WAIT_MS = 120 * 1000L;

enum class LockKind
{
    Shared,
    Exclusive,
};

class FolderLock
{
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Takes the lock of the folder open as `dir_fd` (an O_PATH descriptor
    // will do), waiting at most wait_ms for another process that holds it.
    // True when held. False with errno set: EWOULDBLOCK when the wait ran
    // out (after a message naming `path`, when `who` says whose wait it was:
    // "save", "compile"), another error when it cannot be locked at all.
    bool Take(int dir_fd, const std::string &path, LockKind kind, const char *who, long wait_ms = LOCK_WAIT_MS);
    void Release();
    bool Held() const { return held; }
    // For an exclusive lock: no save of this process held it before, so
    // what an interrupted save left there is still to be seen to.
    bool First() const { return first; }
    // After a failed Take: the folder's lock file (".cobalt-lock", for a
    // folder that some who may add files to it may not list) cannot be had;
    // LockFileOwner: the other user whose lock file we may not open, else -1.
    bool LockFileFailed() const { return lock_file_failed; }
    uid_t LockFileOwner() const { return lock_file_owner; }
    // After a failed Take: we may add files to the folder but not list it,
    // while its mode and access list say that all who may add files can.
    bool CannotList() const { return cannot_list; }

private:
    friend class ReadLocks;
    bool held = false;
    bool lock_file_failed = false;
    bool cannot_list = false;
    uid_t lock_file_owner = (uid_t)-1;
    dev_t busy_dev = 0;   // after a wait that ran out: the file whose lock is held
    ino_t busy_ino = 0;
    bool first = false;
    LockKind kind = LockKind::Shared;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Shared locks on the folders a compile reads, taken together: none is held
// while another is waited for, so a save that holds them in another order
// cannot block the compile for good. A folder that cannot be opened or
// locked at all is read without a lock.
class ReadLocks
{
public:
    ReadLocks() = default;
    ReadLocks(const ReadLocks &) = delete;
    ReadLocks &operator=(const ReadLocks &) = delete;

    // False (errno EWOULDBLOCK) when the wait ran out; the message says so
    // when `who` is given.
    bool Take(const std::vector<std::string> &dirs, const char *who, long wait_ms = LOCK_WAIT_MS);
    void Release();
    ~ReadLocks() { Release(); }

private:
    std::vector<std::unique_ptr<FolderLock>> locks;
};

// The user's private folder for the locks of folders the user may only
// write files in (in place), the user's key and the stores of the journal (journal::StoreRoot()):
// posixenv::StateFolder(), else a folder of the user's own in the temporary
// folder ($TMPDIR when absolute, else /tmp): "cobalt-<uid>", or the first of
// "cobalt-<uid>-2" ... "-16" that is one, when another user holds the name.
// Folders are made only when `create`. Ends with "/"; empty (errno set)
// when none can be had.
std::string PrivateFolder(bool create = true);

// "user \"name\"", or "the user with id N" for an id without a name.
std::string UserShown(uid_t uid);

// The folder of `path` (a file), ending in "/": "./" for a bare name.
std::string FolderOf(const std::string &path);

} // namespace save
} // namespace Utils

#endif
