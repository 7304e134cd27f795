#ifndef COBALT_UTILS_SAVE_JOURNAL_H
#define COBALT_UTILS_SAVE_JOURNAL_H

// The journal of a save: where it lies, what it says, how it is written and
// read, and when it is obeyed. Everything a later save acts on passes
// through here.
//
// Where. A save's journal lies in the folder it is for (its base: the first
// folder the save writes into, or a folder above the others when the save
// writes there too), as ".cobalt-save" (".cobalt-save-2" up to "-8" when the
// name is taken by anything at all). When that folder takes no new files,
// the journal, and the kept and staged copies of files written in place, lie
// in the folder's store instead: a folder of the user's private folder named
// after the folder's path (StoreName).
//
// What. A sequence of records, each "r <length> <body> <digest>\n". The
// digest is an HMAC-SHA1, keyed with a secret of the user kept in the state
// folder ("key"), over the journal's name, the digest of the record before
// and the body. The records, in order:
//   save <token> <uid>
//   folder <index> base | below <count> <names...> | store <name> | apart
//                                                 (as each folder is held)
//   stage <folder> <name> <folder> <staged name>  (before the staged file
//                                                  is made)
//   file ...                                      (each file, once placing:
//                                                  the digests of its new
//                                                  and its old bytes)
//   placing                                       (synced: files now move)
//   at <index>                                    (before each file moves)
//   undoing, at <index>...                        (synced: a save that
//                                                  failed puts back)
//   done                                          (synced: all placed)
// Names are written as "<length>:<bytes>". Records are only appended, so a
// change is one write: a record torn by a kill or a failed write fails its
// digest, and reading stops there as if it had never been written.
//
// What a file holds decides. Recovery and the compile tell a file's old
// version, its new one and anything else apart by the digests of its bytes,
// never by device, inode or time, so a journal means the same on any
// filesystem, on a disk plugged in again and in a folder copied with its
// files. The user's key decides only whether a journal is obeyed.
//
// Folders. The folders of a save other than the base are recorded as a chain
// of names below the base (followed without links), as the store (a name in
// the state folder), or, when neither fits, as "apart": such a folder is not
// reached when the save is recovered, and what the save left in it stays.

#include <cstdint>
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "sha1.h"

namespace Utils {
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
    // The files as this run found them (never journaled).
    dev_t target_dev = 0;
    ino_t target_ino = 0;
    dev_t staged_dev = 0;
    ino_t staged_ino = 0;
    // The digests (DigestOf) of the new bytes and of the old ones (had_old).
    std::string new_digest, old_digest;
    // For messages: the path as the caller gave it, and the kept copy's.
    std::string shown, old_shown;
};

namespace journal {

enum State
{
    STAGING = 0,
    PLACING = 1,
    DONE = 2,
    UNDOING = 3,   // placing failed: the save puts its files back
};

const int SLOTS = 8;
// The journal's name in a folder, by slot.
std::string Name(int slot);

const size_t KEY_SIZE = 32;
const size_t DIGEST_SIZE = 16;

// The digest of the whole content of the open file fd (read from its start;
// `size`, when known, the size it was found to have), DIGEST_SIZE bytes;
// false with errno set when it cannot be read.
bool DigestOf(int fd, std::string &out, int64_t size = -1);
// The same digest of `size` bytes in memory.
std::string DigestOfBytes(const void *data, size_t size);

// The user's secret (made on first use when `create`; a damaged one, such
// as a file of the wrong size, mode or owner, a link or a folder, is then
// replaced by a new one); false with errno set when there is none to be had.
// Without `create`, nothing is made.
bool UserKey(bool create, uint8_t key[KEY_SIZE]);

// The folder that holds the user's key and the stores of folders: the
// user's private folder (save::PrivateFolder(), which also keeps the locks
// of folders that cannot be listed), made when `create`. Ends with "/"; empty
// with errno set when it cannot be had.
std::string StoreRoot(bool create = true);
// The store of the folder `path` (absolute, ending in "/") in StoreRoot():
// its name, made from the folder's path with its links resolved, and the
// folder opened (made when `create`); -1 with errno set.
std::string StoreName(const std::string &path);
int OpenStore(const std::string &path, bool create);
// Opens the folder `name` of the private folder root_fd when it is a real
// folder of the user that no one else may write; -1 with errno set.
int OpenPrivate(int root_fd, const std::string &name, bool create);

struct Folder
{
    enum Kind
    {
        BASE,
        BELOW,
        STORE,
        APART,
    };
    int index = -1;
    Kind kind = APART;
    std::vector<std::string> names;   // BELOW: from the base; STORE: one
};

struct Staged
{
    Spot target, staged;
};

struct Journal
{
    std::string token;
    uid_t uid = 0;
    int state = STAGING;
    // The last "at" while placing and while undoing: -1 when none.
    long placed_at = -1, undone_at = -1;
    std::vector<Folder> folders;
    std::vector<Staged> staged;
    std::vector<Entry> entries;

    const Folder *FolderAt(int index) const;
    void AddFolder(Folder f);

private:
    std::unordered_map<int, size_t> folder_at;   // index -> place in folders
};

// The bodies of the records.
std::string SaveRecord(const std::string &token);
std::string FolderRecord(const Folder &f);
std::string StageRecord(const Staged &s);
std::string FileRecord(const Entry &e);
std::string StateRecord(int state);
std::string AtRecord(size_t index);

// The name a save gives a file of its own beside `target`: ".NAME.<token>",
// or for a name too long ".cobalt-<n>.<token>"; "-old" added for a kept
// copy. True when `name` is one of these for the token.
bool IsSaveName(const std::string &name, const std::string &target, const std::string &token, bool old);

// The keyed digest of a journal's records, each bound to the journal's name
// and to the record before it.
struct RecordMac
{
    void Start(const uint8_t *key, const std::string &name);
    void Of(const uint8_t prev[20], const std::string &body, uint8_t out[20]) const;

    SHA1_CTX inner = {}, outer = {};
    std::string for_name;
    bool started = false;
};

// A journal being written: created at a free slot of a folder, appended to.
class Writer
{
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Creates the journal in the folder dir_fd at its first free name, with
    // `first` as its first records, readable by all when `shared`. `key`:
    // another secret than the user's (a journal made elsewhere). False with
    // errno set.
    bool Create(int dir_fd, const std::vector<std::string> &first, bool shared, const uint8_t *key = nullptr);
    // Appends records in one write, synced (the file and its folder) when
    // `sync`. A failed append leaves the journal as it was before it.
    bool Add(const std::vector<std::string> &bodies, bool sync);
    // Removes the journal (not synced); Close only lets it be.
    void Remove();
    void Close();
    bool Open() const { return fd >= 0; }
    const std::string &FileName() const { return name; }

private:
    int fd = -1, dir = -1;
    std::string name;
    uint8_t key[KEY_SIZE] = {};
    uint8_t last[20] = {};
    RecordMac mac;
    off_t end = 0;   // where the next record goes
    bool synced_once = false;
    bool torn = false;
};

enum class Found
{
    NONE,          // nothing under the name
    OURS,          // a journal of this user, confirmed by the user's key: `j`
                   // filled
    UNCONFIRMED,   // a journal that says it is this user's, in a file of
                   // this user, that the key does not confirm (the key
                   // changed): `j` filled as far as it reads, never obeyed
    FOREIGN,       // a journal in a file of another user: `j` filled as far
                   // as it reads, never obeyed
    UNTRUSTED,     // anything else: left alone
};

// How much of another user's journal is read: enough for its first record,
// which tells whose save it was; and at most, for a compile that must tell
// whether that save was putting its files in place.
const size_t FOREIGN_FIRST = 4096;
const size_t FOREIGN_MOST = 1 << 20;

// Reads the journal `name` of the folder dir_fd without blocking or
// following a link, in time linear in what it reads: a journal of this user
// whole (up to a limit), one the key does not confirm up to `foreign_bytes`,
// anything else up to its first record that is not one. *owner: the file's
// owner.
Found Read(int dir_fd, const std::string &name, Journal &j, uid_t *owner = nullptr,
           size_t foreign_bytes = FOREIGN_FIRST);

// Reads a journal from `text` as Read does, for the key `key` (nullptr:
// none): true when its records are confirmed by it. `j` filled as far as
// the records read.
bool Parse(const std::string &text, const std::string &name, const uint8_t *key, Journal &j);

} // namespace journal
} // namespace save
} // namespace Utils

#endif
