#ifndef COBALT_MEMORYSTREAM_H
#define COBALT_MEMORYSTREAM_H

#include "Stream.h"

// A growable block of memory. Invariants: file_pos <= file_size <= capacity;
// without a block all three are 0. They are checked in every build: a broken
// one ends the program with a message.
class MemoryStream : public Stream
{
protected:
    uint8_t *memory = nullptr;
    uint64_t file_size = 0;
    uint64_t file_pos = 0;
    uint64_t capacity = 0;
    // Whether `memory` is ours to free (a fixed stream's buffer is not).
    bool owns_memory = true;
    // Leading bytes of the block that hold defined data (at least file_size).
    // A new block is zeroed only as its bytes come into use, which reads the
    // same as a block zeroed in full and spares touching untouched pages.
    uint64_t initialized = 0;

    void ReleaseMemory();

public:
    // Growth step of the block when it has to be reallocated.
    static constexpr uint64_t GROW_STEP = 0x400000;

    MemoryStream() = default;
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    virtual ~MemoryStream();

    bool Load(const uint8_t *buf, size_t size) override;
    bool LoadFromFile(const std::string &path, bool show_errors = true) override;
    uint8_t *Save(size_t *size) override;
    bool SaveToFile(const std::string &path, bool show_errors = true, bool create_path = false) override;

    uint64_t GetSize() const override { return file_size; }
    bool Resize(uint64_t size) override;
    bool Read(void *dst, size_t size) override;
    bool Write(const void *src, size_t size) override;
    bool Seek(int64_t offset, int whence) override;
    uint64_t Tell() override { return file_pos; }
    bool Align(unsigned int alignment) override;

    using Stream::Copy;
    // Becomes a copy of other's whole block, size and position.
    void Copy(const MemoryStream &other);

    // The block (null when none). With take, the caller gets the block
    // (delete[]) and the stream ends empty; a fixed stream hands over no
    // ownership (the buffer stays its owner's) but forgets it all the same.
    uint8_t *GetMemory(bool take);
    // Adopts block (allocated with new[]) as the content; the position is
    // clamped to size.
    void SetMemory(void *block, uint64_t size);
    // Like Read, but gives the address of the bytes inside the block.
    bool FastRead(uint8_t **ptr, uint64_t size);

    uint64_t GetCapacity() const { return capacity; }
};

#endif
