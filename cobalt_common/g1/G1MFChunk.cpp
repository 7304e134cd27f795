/*
 * Reads and writes two kinds of G1M chunk: one held as an image whose length follows from its
 * version, and one held as plain bytes under any tag. Both Read methods start with the stream at
 * the chunk's first byte, header included. Both Write methods compute the size word from what they
 * write, not from what was read.
 */
#include "g1/G1MFChunk.h"

#include <cstdio>
#include <cstring>

#include "FixedMemoryStream.h"
#include "Utils.h"
#include "debug.h"

// The longest length, 392, exactly fills the image (98 words of 4 bytes). A longer version needs a
// larger IMAGE_WORDS, or Read would write past the array.
uint32_t G1MFChunk::LengthForVersion(uint32_t version)
{
    switch (version)
    {
    case 21: return 144;
    case 23: return 204;
    case 25: return 268;
    case 26: return 276;
    case 28: return 300;
    case 29: return 304;
    case 30: return 308;
    case 31: return 328;
    case 33: return 392;
    }
    return 0;
}

bool G1MFChunk::Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t chunk_size)
{
    version = Utils::GetShortVersion(version_word);
    uint32_t length = LengthForVersion(version);
    if (length == 0)
    {
        DebugPrintf("Unsupported G1MF version: %08x (%d)\n", version_word, static_cast<int>(version));
        return false;
    }

    // The size word is not needed: the version gives the length, and the
    // stream ends where the chunk may end.
    memset(image, 0, sizeof(image));
    // The image was cleared in full, so words beyond this version's length are zero, not left from
    // an earlier read.
    if (!stream.Read(image, length))
    {
        DebugPrintf("G1MF: the chunk is truncated (version %u has %u bytes, size word %u).\n", version, length,
                    chunk_size);
        return false;
    }
    return true;
}

bool G1MFChunk::Write(MemoryStream &stream) const
{
    uint32_t length = LengthForVersion(version);
    if (length == 0)
        return false;

    // The size word is always the length written, so the next chunk follows right after it.
    uint32_t out[IMAGE_WORDS];
    memcpy(out, image, sizeof(out));
    // Word 2, at offset 8, is the size word after tag and version. The change goes into a copy
    // because Write is const.
    out[2] = length;
    return stream.Write(out, length);
}

bool UnkChunk::Read(FixedMemoryStream &stream, uint32_t tag, uint32_t version_word, uint32_t chunk_size)
{
    type = tag;
    version = version_word;
    data.clear();

    const uint64_t start = stream.Tell();
    // Comparing with the bytes left avoids a sum that could overflow, and bounds the allocation
    // below. A size of exactly 12 is valid and gives empty data.
    if (chunk_size < G1M_CHUNK_HEADER_SIZE || chunk_size > stream.GetSize() - start)
    {
        DebugPrintf("G1M: chunk 0x%08X at offset 0x%llx has a bad size (%u bytes).\n", tag,
                    static_cast<unsigned long long>(start), chunk_size);
        return false;
    }
    if (!stream.Seek(G1M_CHUNK_HEADER_SIZE, SEEK_CUR))
        return false;

    uint64_t length = chunk_size - G1M_CHUNK_HEADER_SIZE;

    data.resize(length);
    return length == 0 || stream.Read(data.data(), length);
}

bool UnkChunk::Write(MemoryStream &stream) const
{
    // The 32-bit size word counts the header too, so the data may have at most 0xFFFFFFF3 bytes.
    if (data.size() > 0xFFFFFFFFull - G1M_CHUNK_HEADER_SIZE)
    {
        DebugPrintf("G1M: raw chunk 0x%08X is too large to store.\n", type);
        return false;
    }
    return stream.Write32(type) && stream.Write32(version) &&
           stream.Write32(static_cast<uint32_t>(data.size() + G1M_CHUNK_HEADER_SIZE)) &&
           (data.empty() || stream.Write(data.data(), data.size()));
}
