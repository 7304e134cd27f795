#ifndef COBALT_FIXEDBITSTREAM_H
#define COBALT_FIXEDBITSTREAM_H

#include "BitStream.h"

// A bit stream over the caller's buffer of `bits` bits. It never changes
// size (Resize refuses, so a Write past size_bits fails even when the last
// byte has room) and never frees or hands over the buffer, which stays the
// caller's: GetMemory(true) returns it and leaves the stream empty.
class FixedBitStream : public BitStream
{
public:
    FixedBitStream(uint8_t *buf, uint64_t bits);
    virtual ~FixedBitStream();

    virtual bool Resize(uint64_t bits) override;
};

#endif
