#ifndef COBALT_PLATFORM_WHOLE_FILE_H
#define COBALT_PLATFORM_WHOLE_FILE_H

// Reading a whole file whose size we did not choose: the size is learnt
// first, the caller's limit (and the machine's memory) is applied before
// anything is allocated for it, and the bytes go into a buffer that is not
// filled with zeros first. Only regular files are read; a pipe or a device
// is refused at once instead of being waited on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace whole_file {

// What a caller takes of a file.
struct Limit
{
    // The most bytes the file may have; larger files are refused unread.
    uint64_t max_size = UINT64_MAX;
    // What the file is to the reader ("a G1M file"), for the message that
    // refuses a larger one: "File ... is too large for <what>: ...".
    std::string what;
    // The first head_size bytes (fewer when the file is shorter; none when
    // 0) are read alone and shown to check_head with the file's size, before
    // the size limit is applied and the rest is read. check_head prints its own
    // message and returns false to refuse the file; it may lower *take, the
    // number of bytes to read (the file's size at first).
    size_t head_size = 0;
    std::function<bool(const uint8_t *head, size_t head_size, uint64_t file_size, uint64_t *take)> check_head;
    // Zero bytes put after the file's bytes by the array form of Read (a
    // text parser's terminator); not counted in its size.
    size_t zero_tail = 0;
};

enum class Status
{
    Ok,
    CannotOpen,   // err holds the system's error (EISDIR for a folder)
    NotRegular,   // a pipe, a device or a socket
    TooLarge,     // larger than max_size
    NoMemory,     // larger than the machine's memory, or the allocation failed
    ReadError,    // the read failed or the file shrank while read
    Refused,      // check_head said no (and said why)
};

struct Result
{
    Status status = Status::Ok;
    int err = 0;           // errno of a failed open or read
    uint64_t size = 0;     // the file's size, once known
    uint64_t limit = 0;    // the limit that refused it (TooLarge, NoMemory)
    std::string what;      // the limit's `what` (TooLarge)
    bool ok() const { return status == Status::Ok; }
};

// The whole file (or the part check_head chose) into a new[] array of
// *size bytes (a valid array for an empty file). Null on failure.
std::unique_ptr<uint8_t[]> Read(const std::string &path, const Limit &limit, uint64_t *size, Result *result);
// The same into a vector, whose old content is replaced.
Result Read(const std::string &path, const Limit &limit, std::vector<uint8_t> &out);
// The same from a file the caller opened for reading (with O_NONBLOCK, so
// that a pipe does not hang the open) and closes; it is read from where it
// stands: its start, for a file just opened.
Result ReadFrom(int fd, const Limit &limit, std::vector<uint8_t> &out);

// The message of a failure, naming the file, with a final "\n"; empty for
// Ok and Refused (check_head said it).
std::string Describe(const std::string &path, const Result &result);

// The machine's physical memory in bytes: no file larger than this is read whole.
uint64_t MemorySize();

} // namespace whole_file

#endif
