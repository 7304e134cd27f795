#include "FixedBitStream.h"

FixedBitStream::FixedBitStream(uint8_t *buf, uint64_t bits)
{
    memory = buf;
    size_bits = bits;
    size_bytes = bits / 8 + ((bits % 8) ? 1 : 0);
    capacity_bytes = size_bytes;
    capacity_bits = capacity_bytes * 8;
    pos_bits = pos_bytes = 0;
}

FixedBitStream::~FixedBitStream()
{
    // The buffer is the caller's: keep the base destructor from freeing it.
    memory = nullptr;
}

bool FixedBitStream::Resize(uint64_t)
{
    return false;
}
