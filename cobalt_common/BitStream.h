#ifndef COBALT_BITSTREAM_H
#define COBALT_BITSTREAM_H

#include "BaseFile.h"

#include <cstdint>

// A growable run of bits in memory, read and written at a bit position.
// Sizes, positions and transfer lengths are counted in bits. Bit k of the
// stream is bit 7 - (k % 8) of byte k / 8 (most significant bit first), and
// the caller's buffers are read and written in the same order.
class BitStream : public BaseFile
{
protected:
    uint8_t *memory;           // owned (array new); null when there is no block
    uint64_t size_bytes;       // size_bits / 8, rounded up
    uint64_t size_bits;
    uint64_t pos_bytes;        // pos_bits / 8
    uint64_t pos_bits;
    uint64_t capacity_bytes;
    uint64_t capacity_bits;    // capacity_bytes * 8

    void Forget();

public:
    BitStream();
    BitStream(const BitStream &) = delete;
    BitStream &operator=(const BitStream &) = delete;
    virtual ~BitStream();

    // Grows in steps of at least 1024 bits; shrinking keeps the block and
    // pulls the position back to the new end. Resize(0) frees the block.
    virtual bool Resize(uint64_t bits);
    // False, changing nothing, when there is no block or fewer than `bits`
    // bits remain. Bits of a partly filled last destination byte beyond the
    // run keep their values.
    virtual bool Read(void *dst, uint64_t bits);
    // Grows the stream when the run passes its end; bits of the touched
    // bytes outside the run keep their values.
    virtual bool Write(const void *src, uint64_t bits);

    // whence: 0 from the start, 1 from the position, 2 from the end. The
    // target must lie within [0, size_bits].
    bool Seek(int64_t bits, int whence);
    // The block (null when none). With `take`, the caller gets the block
    // (array delete) and the stream ends empty.
    uint8_t *GetMemory(bool take);

    uint64_t GetSizeBits() const { return size_bits; }
    uint64_t GetSizeBytes() const { return size_bytes; }
    uint64_t GetPosBits() const { return pos_bits; }
    uint64_t GetPosBytes() const { return pos_bytes; }
    uint64_t GetCapacityBits() const { return capacity_bits; }
    uint64_t GetCapacityBytes() const { return capacity_bytes; }
};

#endif
