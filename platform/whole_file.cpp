/*
 * Reads a regular file into memory after checking its kind, its first bytes and its size. Each
 * reader goes through Opened: Open or Adopt gets the descriptor, and Check examines it, reads the
 * head and settles in take how many bytes to deliver. The head is not read twice: the file
 * position is left after it, so the callers copy the head and then read on from there. Failures
 * travel in a Result, which Describe turns into a message.
 */
#include "platform/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace whole_file {

namespace {

// Either separator is accepted in a path; the system knows only "/".
std::string os_path(const std::string &path)
{
    std::string out = path;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Reads exactly n bytes at the current position; false on an error or an
// early end (errno 0 then).
bool read_exact(int fd, uint8_t *dst, uint64_t n)
{
    while (n > 0) {
        // Each request is capped at 1 GiB so that it fits size_t and ssize_t; the loop asks again
        // for what remains.
        size_t want = (size_t)std::min<uint64_t>(n, 1u << 30);
        ssize_t got = read(fd, dst, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0) {
            // An errno of 0 marks an early end apart from a real error; Describe words the two
            // differently.
            errno = 0;
            return false;
        }
        dst += got;
        n -= (uint64_t)got;
    }
    return true;
}

// An open file descriptor of a regular file, its size known, its head
// checked and its limit applied: what is left is reading `take` bytes.
class Opened
{
public:
    ~Opened()
    {
        if (fd >= 0 && owned)
            close(fd);
    }

    Result Open(const std::string &path, const Limit &limit)
    {
        // O_NONBLOCK lets the open return at once on a pipe that has no writer; Check then refuses
        // it as not regular.
        fd = open(os_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return Fail(Result(), Status::CannotOpen, errno);
        return Check(limit);
    }

    // The same for a descriptor the caller opened (and closes).
    Result Adopt(int given, const Limit &limit)
    {
        // Reading starts at the descriptor's current position while take comes from the whole file
        // size, so it must stand at the start of the file. Check may also clear O_NONBLOCK on it,
        // which the caller will see.
        fd = given;
        owned = false;
        return Check(limit);
    }

    // Checks the open file's kind, size, head and limit.
    Result Check(const Limit &limit)
    {
        Result r;
        struct stat st;
        if (fstat(fd, &st) != 0)
            return Fail(r, Status::CannotOpen, errno);
        // A folder can be opened read-only, so it is caught here and given the EISDIR that
        // Describe looks for.
        if (S_ISDIR(st.st_mode))
            return Fail(r, Status::CannotOpen, EISDIR);
        if (!S_ISREG(st.st_mode))
            return Fail(r, Status::NotRegular, EINVAL);
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

        r.size = (uint64_t)st.st_size;
        take = r.size;
        // check_head may lower take to read only the front of the file. With a 100-byte file, a
        // 64-byte head and take set to 80, ReadRest reads 16 more; with take set to 40, the head
        // is cut to 40 and nothing is left to read.
        if (limit.check_head) {
            head.resize((size_t)std::min<uint64_t>(limit.head_size, r.size));
            if (!read_exact(fd, head.data(), head.size()))
                return Fail(r, Status::ReadError, errno);
            if (!limit.check_head(head.data(), head.size(), r.size, &take)) {
                r.status = Status::Refused;
                return r;
            }
            // A take beyond the end of the file is cut back to the file's size.
            take = std::min(take, r.size);
            if (take < head.size())
                head.resize((size_t)take);
        }
        // The limits apply to the bytes to be read, not to the file's size, so a large file passes
        // when check_head asks for a small part.
        if (take > limit.max_size) {
            r.status = Status::TooLarge;
            r.limit = limit.max_size;
            r.what = limit.what;
            return r;
        }
        if (take > MemorySize()) {
            r.status = Status::NoMemory;
            r.limit = MemorySize();
            return r;
        }
        return r;
    }

    // Reads the rest of the `take` bytes after the head into dst + head.size().
    bool ReadRest(uint8_t *dst) { return read_exact(fd, dst + head.size(), take - head.size()); }

    static Result Fail(Result r, Status status, int err)
    {
        r.status = status;
        r.err = err;
        return r;
    }

    int fd = -1;
    // False after Adopt, which keeps the destructor from closing the caller's descriptor.
    bool owned = true;
    uint64_t take = 0;
    // Bytes already read from the start of the file; after a successful Check never more than
    // take, so take - head.size() cannot wrap.
    std::vector<uint8_t> head;
};

} // namespace

std::unique_ptr<uint8_t[]> Read(const std::string &path, const Limit &limit, uint64_t *size, Result *result)
{
    Result local;
    Result &r = result ? *result : local;
    Opened file;
    r = file.Open(path, limit);
    if (!r.ok())
        return nullptr;

    const uint64_t alloc = file.take + limit.zero_tail;
    // At least one byte is allocated, so an empty file gives a non-null buffer and null always
    // means failure.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[alloc ? (size_t)alloc : 1]);
    if (!buf) {
        r.status = Status::NoMemory;
        r.limit = MemorySize();
        return nullptr;
    }
    if (!file.head.empty())
        memcpy(buf.get(), file.head.data(), file.head.size());
    if (!file.ReadRest(buf.get())) {
        r = Opened::Fail(r, Status::ReadError, errno);
        return nullptr;
    }
    // With take 10 and a zero_tail of 2, bytes 10 and 11 become zero while *size stays 10: the
    // tail is not counted.
    memset(buf.get() + file.take, 0, limit.zero_tail);
    if (size)
        *size = file.take;
    return buf;
}

namespace {

// Reads the rest of an opened file into out.
Result ReadInto(Opened &file, Result r, std::vector<uint8_t> &out)
{
    if (!r.ok())
        return r;

    // reserve() does not fill: the bytes arrive through a small buffer
    // instead of over a zeroed vector.
    try {
        // After this the inserts below cannot reallocate, as they add exactly take bytes in all.
        out.reserve((size_t)file.take);
    } catch (const std::exception &) {
        r.status = Status::NoMemory;
        r.limit = MemorySize();
        return r;
    }
    out.insert(out.end(), file.head.begin(), file.head.end());
    uint64_t left = file.take - file.head.size();
    // At most 1 MiB per step: 2.5 MiB left goes in three reads. When the head already holds
    // everything, chunk is 0 and no buffer is made.
    const size_t chunk = (size_t)std::min<uint64_t>(left, 1 << 20);
    std::unique_ptr<uint8_t[]> bounce(chunk ? new uint8_t[chunk] : nullptr);
    while (left > 0) {
        size_t n = (size_t)std::min<uint64_t>(left, chunk);
        if (!read_exact(file.fd, bounce.get(), n)) {
            // A failed read leaves out empty, never partly filled.
            out.clear();
            return Opened::Fail(r, Status::ReadError, errno);
        }
        out.insert(out.end(), bounce.get(), bounce.get() + n);
        left -= n;
    }
    return r;
}

} // namespace

Result Read(const std::string &path, const Limit &limit, std::vector<uint8_t> &out)
{
    // Cleared before the open, so out is also empty when the file is refused.
    out.clear();
    Opened file;
    Result r = file.Open(path, limit);
    return ReadInto(file, r, out);
}

Result ReadFrom(int fd, const Limit &limit, std::vector<uint8_t> &out)
{
    out.clear();
    Opened file;
    Result r = file.Adopt(fd, limit);
    return ReadInto(file, r, out);
}

std::string Describe(const std::string &path, const Result &result)
{
    const std::string file = "\"" + path + "\"";
    switch (result.status) {
    case Status::Ok:
    case Status::Refused:
        // Refused gets no text here: the reason is known to the caller's check_head.
        break;
    case Status::CannotOpen:
        if (result.err == EISDIR)
            return "Cannot read file " + file + ": it is a folder, not a regular file.\n";
        return "Cannot open file " + file + " for reading: " + strerror(result.err) + ".\n";
    case Status::NotRegular:
        return "Cannot read file " + file + ": it is not a regular file.\n";
    case Status::TooLarge:
        return "File " + file + " is too large for " + (result.what.empty() ? std::string("reading") : result.what) +
               ": " + std::to_string(result.size) + " bytes, more than " + std::to_string(result.limit) + ".\n";
    case Status::NoMemory:
        // Check reports NoMemory only when the size exceeds the limit, so a size within it means
        // that an allocation failed.
        if (result.size <= result.limit)   // room on the machine, but not now
            return "Out of memory while reading file " + file + " (" + std::to_string(result.size) +
                   " bytes could not be allocated).\n";
        return "File " + file + " is too large to read into memory: " + std::to_string(result.size) + " bytes, with " +
               std::to_string(result.limit) + " bytes of memory on this machine.\n";
    case Status::ReadError:
        return "Read failure on file " + file + ": " +
               (result.err ? std::string(strerror(result.err)) : std::string("it ended early (changed while read?)")) +
               ".\n";
    }
    return std::string();
}

uint64_t MemorySize()
{
    // Worked out once and kept. For example, 4194304 pages of 4096 bytes give 17179869184. If the
    // system cannot say, the largest number is returned, so the memory check in Check never
    // refuses a file.
    static const uint64_t size = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long page = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page <= 0)
            return (uint64_t)UINT64_MAX;
        return (uint64_t)pages * (uint64_t)page;
    }();
    return size;
}

} // namespace whole_file
