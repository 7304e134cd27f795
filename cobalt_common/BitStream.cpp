/*
 * Keeps a growable block of bits and moves runs of them in and out at a bit position. Read and
 * Seek refuse to go past the size, while Write asks the virtual Resize for room, so an override
 * that refuses makes such a write fail. Sizes and positions in bytes are derived from the bit
 * counts after each change. The position never exceeds the size, which lets Read and Write get the
 * remaining length by plain subtraction.
 */
#include "BitStream.h"

#include <algorithm>
#include <cstring>

#include "StreamCheck.h"

#define STREAM_CHECK(cond) STREAM_CHECK_IN("BitStream", cond)

namespace {

// Dividing first keeps counts near the top of the 64-bit range from wrapping, as bits + 7 would;
// 17 bits give 2 + 1 = 3 bytes.
inline uint64_t bytes_for(uint64_t bits)
{
    return bits / 8 + ((bits % 8) ? 1 : 0);
}

inline bool get_bit(const uint8_t *p, uint64_t k)
{
    return (p[k >> 3] >> (7 - (k & 7))) & 1;
}

inline void put_bit(uint8_t *p, uint64_t k, bool v)
{
    uint8_t mask = uint8_t(0x80 >> (k & 7));
    if (v)
        p[k >> 3] |= mask;
    else
        p[k >> 3] &= uint8_t(~mask);
}

// Copies `bits` bits from bit src_off of src to bit dst_off of dst, leaving
// every other bit of dst alone.
void copy_bits(uint8_t *dst, uint64_t dst_off, const uint8_t *src, uint64_t src_off, uint64_t bits)
{
    // Whole bytes move at once when both offsets sit on a byte boundary, and the loop below takes
    // the rest: 20 bits go as 2 bytes plus 4 single bits.
    if ((dst_off & 7) == 0 && (src_off & 7) == 0)
    {
        uint64_t whole = bits / 8;
        if (whole)
            memmove(dst + dst_off / 8, src + src_off / 8, whole);
        dst_off += whole * 8;
        src_off += whole * 8;
        bits -= whole * 8;
    }

    for (uint64_t i = 0; i < bits; i++)
        put_bit(dst, dst_off + i, get_bit(src, src_off + i));
}

} // namespace

BitStream::BitStream()
    : memory(nullptr), size_bytes(0), size_bits(0), pos_bytes(0), pos_bits(0), capacity_bytes(0), capacity_bits(0)
{
    big_endian = false;
}

BitStream::~BitStream()
{
    delete[] memory;
}

void BitStream::Forget()
{
    memory = nullptr;
    size_bytes = size_bits = 0;
    pos_bytes = pos_bits = 0;
    capacity_bytes = capacity_bits = 0;
}

bool BitStream::Resize(uint64_t n)
{
    STREAM_CHECK(size_bytes <= capacity_bytes);
    if (!memory)
    {
        STREAM_CHECK(size_bytes == 0 && pos_bytes == 0 && capacity_bytes == 0);
        STREAM_CHECK(size_bits == 0 && pos_bits == 0 && capacity_bits == 0);
    }

    if (n == 0)
    {
        delete[] memory;
        Forget();
        return true;
    }

    if (memory && n <= capacity_bits)
    {
        size_bits = n;
        size_bytes = bytes_for(n);
        if (n < pos_bits)
        {
            pos_bits = n;
            pos_bytes = n / 8;
        }
        return true;
    }

    // Adding 1024 bits to the old capacity keeps small writes from reallocating each time; a
    // larger request wins. From empty, 10 bits allocate 128 bytes, while 3000 bits allocate 375.
    uint64_t new_bits = std::max(capacity_bits + 1024, n);
    uint64_t new_bytes = bytes_for(new_bits);

    uint8_t *block = new uint8_t[new_bytes]();
    if (memory && size_bytes)
        memcpy(block, memory, size_bytes);
    delete[] memory;

    memory = block;
    capacity_bytes = new_bytes;
    capacity_bits = new_bytes * 8;
    size_bits = n;
    size_bytes = bytes_for(n);
    return true;
}

bool BitStream::Read(void *dst, uint64_t bits)
{
    if (!memory || bits > size_bits - pos_bits)
        return false;

    copy_bits(static_cast<uint8_t *>(dst), 0, memory, pos_bits, bits);
    pos_bits += bits;
    pos_bytes = pos_bits / 8;
    return true;
}

bool BitStream::Write(const void *src, uint64_t bits)
{
    if (!memory)
    {
        if (!Resize(size_bits + bits))
            return false;
    }
    else if (bits > size_bits - pos_bits)
    {
        // A run so long that the end position would wrap cannot be valid.
        if (bits > UINT64_MAX - pos_bits || !Resize(pos_bits + bits))
            return false;
    }

    copy_bits(memory, pos_bits, static_cast<const uint8_t *>(src), 0, bits);
    pos_bits += bits;
    pos_bytes = pos_bits / 8;
    return true;
}

bool BitStream::Seek(int64_t bits, int whence)
{
    // A negative offset becomes a large unsigned value and the addition wraps it back: from
    // position 10, -3 gives 7. From position 2 it gives a huge target, which the size check
    // refuses.
    uint64_t target;

    switch (whence)
    {
        case 0: target = uint64_t(bits); break;
        case 1: target = pos_bits + uint64_t(bits); break;
        case 2: target = size_bits + uint64_t(bits); break;
        default: return false;
    }

    if (target > size_bits)
        return false;

    pos_bits = target;
    pos_bytes = target / 8;
    return true;
}

uint8_t *BitStream::GetMemory(bool take)
{
    uint8_t *block = memory;

    // Letting go of the block without freeing it leaves the stream empty, as
    // Resize(0) would; a fixed stream thus hands back the caller's buffer
    // without anything being freed.
    if (take && block)
        Forget();

    return block;
}
