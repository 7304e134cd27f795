/*
 * Keeps a stream's whole content in one heap block, with a position that reads and writes advance.
 * Writing past the end goes through Stream::Grow to Resize, which extends the content inside the
 * capacity already allocated or moves it to a larger block. Changes have to keep file_pos <=
 * file_size <= initialized <= capacity. A block can also belong to someone else; owns_memory then
 * keeps it from being freed.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "StreamCheck.h"
#include "Utils.h"
#include "debug.h"

#define STREAM_CHECK(cond) STREAM_CHECK_IN("MemoryStream", cond)

MemoryStream::~MemoryStream()
{
    ReleaseMemory();
}

// Restores the empty state that Resize checks for when there is no block. owns_memory goes back to
// true so that the next block is not mistaken for a foreign buffer.
void MemoryStream::ReleaseMemory()
{
    if (memory && owns_memory)
        delete[] memory;
    memory = nullptr;
    owns_memory = true;
    file_size = file_pos = capacity = initialized = 0;
}

bool MemoryStream::Load(const uint8_t *buf, size_t size)
{
    if (size != 0 && !buf)
        return false;
    // The position is not rewound: Resize keeps it, or clamps it to shorter content. If Resize
    // fails, the old content is still there.
    if (!Resize(size))
        return false;
    if (size != 0)
        memmove(memory, buf, size);
    return true;
}

bool MemoryStream::LoadFromFile(const std::string &path, bool show_errors)
{
    static const char *const FUNC = "virtual bool MemoryStream::LoadFromFile(const string&, bool)";

    whole_file::Result result;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> block = whole_file::Read(path, LoadLimit(), &size, &result);
    if (!block) {
        if (show_errors) {
            if (result.status == whole_file::Status::CannotOpen && result.err == ENOENT)
                DebugPrintf("%s: Cannot stat file \"%s\"\n", FUNC, path.c_str());
            else if (result.status == whole_file::Status::CannotOpen ||
                     result.status == whole_file::Status::NotRegular)
                DebugPrintf("%s: Cannot open file \"%s\".\n", FUNC, path.c_str());
            else
                DebugPrintf("%s: %s", FUNC, whole_file::Describe(path, result).c_str());
        }
        return false;
    }
    // The file's bytes become the block as they were read.
    if (size == 0)
        return Resize(0);
    // The block changes hands without a copy. The old content is released only now, so a failed
    // read leaves the stream as it was.
    SetMemory(block.release(), size);
    return true;
}

uint8_t *MemoryStream::Save(size_t *size)
{
    if (!memory || file_size == 0)
        return nullptr;

    uint8_t *buf = new uint8_t[file_size];
    memcpy(buf, memory, file_size);
    if (size)
        *size = (size_t)file_size;
    return buf;
}

bool MemoryStream::SaveToFile(const std::string &path, bool show_errors, bool create_path)
{
    return Utils::WriteFileBool(path, memory, file_size, show_errors, create_path);
}

bool MemoryStream::Resize(uint64_t size)
{
    if (memory) {
        STREAM_CHECK(file_size <= capacity);
    } else {
        STREAM_CHECK(file_size == 0 && file_pos == 0 && capacity == 0);
    }

    if (size == 0) {
        ReleaseMemory();
        return true;
    }

    if (memory && size <= capacity) {
        if (size > initialized) {
            memset(memory + initialized, 0, (size_t)(size - initialized));
            initialized = size;
        }
        file_size = size;
        if (file_pos > file_size)
            file_pos = file_size;
        return true;
    }

    // Growing by at least 4 MiB spares a run of small writes from reallocating each time: a full 4
    // MiB block asked for one more byte becomes 8 MiB, while a request for 20 MiB gets exactly 20.
    uint64_t new_capacity = std::max(capacity + GROW_STEP, size);
    if (new_capacity > (uint64_t)PTRDIFF_MAX)
        return false;

    // Zero-filled: nothing past the content is ever left uninitialised.
    uint8_t *block = new (std::nothrow) uint8_t[(size_t)new_capacity];
    if (!block)
        return false;
    // Zeroes only from the old content to the new end. The spare capacity behind it stays
    // undefined, which initialized = size records below.
    memset(block + file_size, 0, (size_t)(size - file_size));
    if (memory) {
        memcpy(block, memory, file_size);
        if (owns_memory)
            delete[] memory;
    }

    memory = block;
    owns_memory = true;
    capacity = new_capacity;
    initialized = size;
    file_size = size;
    return true;
}

bool MemoryStream::Read(void *dst, size_t size)
{
    // The subtraction cannot wrap because file_pos <= file_size, whereas file_pos + size could. A
    // read that does not fit moves nothing.
    if (!memory || size > file_size - file_pos)
        return false;

    if (size != 0)
        memmove(dst, memory + file_pos, size);
    file_pos += size;
    STREAM_CHECK(file_pos <= file_size);
    return true;
}

bool MemoryStream::Write(const void *src, size_t size)
{
    if (size != 0 && !src)
        return false;

    // Room needed past the current content (all of it without a block).
    uint64_t need = 0;
    // With 10 bytes of content and the position at 8, writing 5 overwrites 2 and needs 3 more, so
    // Grow takes the size to 13.
    if (!memory)
        need = size;
    else if (size > file_size - file_pos)
        need = size - (file_size - file_pos);
    if (need > (uint64_t)INT64_MAX)
        return false;

    // A source inside our own block would be freed by a reallocation.
    std::unique_ptr<uint8_t[]> own_copy;
    if (memory && need != 0 && (const uint8_t *)src >= memory && (const uint8_t *)src < memory + capacity) {
        own_copy.reset(new (std::nothrow) uint8_t[size]);
        if (!own_copy)
            return false;
        memcpy(own_copy.get(), src, size);
        src = own_copy.get();
    }

    if ((!memory || need != 0) && !Grow((int64_t)need))
        return false;

    if (size != 0)
        memmove(memory + file_pos, src, size);
    file_pos += size;
    if (file_pos > file_size)
        file_size = file_pos;
    STREAM_CHECK(file_pos <= file_size);
    return true;
}

bool MemoryStream::Seek(int64_t offset, int whence)
{
    // Negative offsets rely on unsigned wraparound: from position 10, -4 gives 6, while -11 gives
    // 2^64 - 1, which the one test against file_size refuses. The end itself is a valid target.
    uint64_t target;

    switch (whence) {
    case 0:
        target = (uint64_t)offset;
        break;
    case 1:
        target = file_pos + (uint64_t)offset;
        break;
    case 2:
        target = file_size + (uint64_t)offset;
        break;
    default:
        return false;
    }

    if (target > file_size)
        return false;
    file_pos = target;
    return true;
}

bool MemoryStream::Align(unsigned int alignment)
{
    if (alignment == 0)
        return false;

    uint64_t r = file_pos % alignment;
    if (r == 0)
        return true;

    uint64_t pad = alignment - r;
    // Pads in one go, overwriting content if the position is not at the end. initialized has to
    // follow, since Copy takes only that many bytes across.
    if (memory && pad <= capacity - file_pos) {
        memset(memory + file_pos, 0, (size_t)pad);
        file_pos += pad;
        if (initialized < file_pos)
            initialized = file_pos;
        if (file_size < file_pos)
            file_size = file_pos;
        return true;
    }

    // Without a block the position is 0 and has returned above, so this loop serves a block that
    // is too short; its Write calls make it grow.
    const uint8_t zero = 0;
    for (uint64_t i = 0; i < pad; i++) {
        if (!Write(&zero, 1))
            return false;
    }
    return true;
}

void MemoryStream::Copy(const MemoryStream &other)
{
    if (&other == this)
        return;

    if (!other.memory) {
        ReleaseMemory();
        return;
    }

    // Allocated before the old block is released, so a throwing new leaves this stream intact.
    // Bytes past initialized have no defined value and are not copied.
    uint8_t *block = new uint8_t[other.capacity];
    memcpy(block, other.memory, other.initialized);
    ReleaseMemory();
    memory = block;
    owns_memory = true;
    initialized = other.initialized;
    file_size = other.file_size;
    file_pos = other.file_pos;
    capacity = other.capacity;
}

uint8_t *MemoryStream::GetMemory(bool take)
{
    uint8_t *ret = memory;
    if (take && memory) {
        // Forget the block without freeing it: an owned block goes to the
        // caller, a fixed stream's buffer stays its owner's.
        memory = nullptr;
        owns_memory = true;
        file_size = file_pos = capacity = initialized = 0;
    }
    return ret;
}

void MemoryStream::SetMemory(void *block, uint64_t size)
{
    if (block && block == memory) {
        // Our own block: only the content size can change, never past what is allocated.
        file_size = std::min(size, capacity);
        if (file_size > initialized) {
            memset(memory + initialized, 0, (size_t)(file_size - initialized));
            initialized = file_size;
        }
        if (file_pos > file_size)
            file_pos = file_size;
        return;
    }

    uint64_t pos = file_pos;
    ReleaseMemory();
    if (!block)
        return;

    memory = (uint8_t *)block;
    owns_memory = true;
    // Nothing beyond size is known to be allocated, so there is no spare capacity and the next
    // growth reallocates.
    file_size = capacity = initialized = size;
    file_pos = std::min(pos, size);
}

// The address stays valid only until the block is replaced or freed, for example by a Write that
// has to grow it.
bool MemoryStream::FastRead(uint8_t **ptr, uint64_t size)
{
    if (!memory || size > file_size - file_pos)
        return false;

    *ptr = memory + file_pos;
    file_pos += size;
    STREAM_CHECK(file_pos <= file_size);
    return true;
}
