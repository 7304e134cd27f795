/*
 * Moves the skeleton and matrix chunks between their stored bytes and vectors in memory, and
 * searches the skeleton's parent links for loops. Both reads expect the stream to stand at the
 * chunk's tag, with the version word already fetched by the caller, and they compare each count
 * with the bytes left before sizing a vector by it. Both writes begin at the stream's current
 * position. The skeleton's write must begin at the end of the stream, because it returns to fill
 * in its header and then seeks to the end again.
 */
#include "g1/G1MSChunk.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "FixedMemoryStream.h"
#include "Utils.h"
#include "debug.h"

namespace {

constexpr uint32_t G1MS_HEADER_SIZE = 28;

// The subtraction is unsigned, so the position must not lie beyond the end of the stream.
uint64_t BytesLeft(MemoryStream &stream)
{
    return stream.GetSize() - stream.Tell();
}

} // namespace

bool G1MSChunk::Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t)
{
    version = Utils::GetShortVersion(version_word);
    if (version != 32)
    {
        DebugPrintf("G1MS: cannot understand this version of chunk: 0x%08X (%d)\n", version_word,
                    static_cast<int>(version));
        return false;
    }

    uint64_t start = stream.Tell();
    uint8_t *h;
    if (!stream.FastRead(&h, G1MS_HEADER_SIZE))
    {
        DebugPrintf("G1MS: the chunk header is truncated.\n");
        return false;
    }

    // The header is plain little-endian.
    uint32_t bones_offset, u10;
    uint16_t num_bones, num_ids, num_final;
    memcpy(&bones_offset, h + 0x0C, 4);
    memcpy(&u10, h + 0x10, 4);
    memcpy(&num_bones, h + 0x14, 2);
    memcpy(&num_ids, h + 0x16, 2);
    memcpy(&num_final, h + 0x18, 2);
    u_10 = u10;

    // The two tables follow the header back to back, the id table first. For example, 100 ids and
    // 3 final bones need 206 bytes.
    if (static_cast<uint64_t>(num_ids + num_final) * 2 > BytesLeft(stream))
    {
        DebugPrintf("G1MS: the bone-id table does not fit in the chunk.\n");
        return false;
    }
    id_table.resize(num_ids);
    final_bones.resize(num_final);
    if ((num_ids && !stream.Read(id_table.data(), num_ids * 2u)) ||
        (num_final && !stream.Read(final_bones.data(), num_final * 2u)))
        return false;

    // The offset counts from the chunk's tag, not from the end of the tables, so any padding
    // between the tables and the bones is skipped.
    if (!stream.Seek(static_cast<int64_t>(start + bones_offset), SEEK_SET) ||
        static_cast<uint64_t>(num_bones) * sizeof(G1MSBone) > BytesLeft(stream))
    {
        DebugPrintf("G1MS: the bones do not fit in the chunk.\n");
        return false;
    }
    bones.resize(num_bones);
    return num_bones == 0 || stream.Read(bones.data(), num_bones * sizeof(G1MSBone));
}

bool G1MSChunk::Write(MemoryStream &stream) const
{
    // The header has 16 bits for each count, so 65536 entries would be stored as 0.
    if (bones.size() > 0xFFFF || id_table.size() > 0xFFFF || final_bones.size() > 0xFFFF)
    {
        DebugPrintf("G1MS: too many bones or ids to store (%zu bones, %zu ids, %zu final bones; at most 65535 each).\n",
                    bones.size(), id_table.size(), final_bones.size());
        return false;
    }

    uint64_t start = stream.Tell();
    // This first header only holds the place: the chunk size and the bones' offset are known once
    // the rest is written.
    uint8_t header[G1MS_HEADER_SIZE] = {};
    uint32_t tag = 0x47314D53;
    uint32_t version_word = Utils::GetLongVersion(version);
    memcpy(header, &tag, 4);
    memcpy(header + 4, &version_word, 4);
    if (!stream.Write(header, sizeof(header)))
        return false;

    if ((!id_table.empty() && !stream.Write(id_table.data(), id_table.size() * 2)) ||
        (!final_bones.empty() && !stream.Write(final_bones.data(), final_bones.size() * 2)))
        return false;

    // An odd total of 16-bit entries leaves the stream off a 4-byte boundary. With the chunk at
    // position 0 and 3 ids, the size is 28 + 6 = 34, so two zero bytes follow and the bones start
    // at 36.
    uint8_t zero = 0;
    while (stream.GetSize() % 4)
        if (!stream.Write(&zero, 1))
            return false;

    uint32_t bones_offset = static_cast<uint32_t>(stream.Tell() - start);
    if (!bones.empty() && !stream.Write(bones.data(), bones.size() * sizeof(G1MSBone)))
        return false;

    uint32_t chunk_size = static_cast<uint32_t>(stream.Tell() - start);
    uint16_t counts[3] = {static_cast<uint16_t>(bones.size()), static_cast<uint16_t>(id_table.size()),
                          static_cast<uint16_t>(final_bones.size())};
    memcpy(header + 8, &chunk_size, 4);
    memcpy(header + 0x0C, &bones_offset, 4);
    memcpy(header + 0x10, &u_10, 4);
    memcpy(header + 0x14, counts, 6);

    // The finished header replaces the placeholder, and the last seek lets the next chunk be
    // appended.
    return stream.Seek(static_cast<int64_t>(start), SEEK_SET) && stream.Write(header, sizeof(header)) &&
           stream.Seek(0, SEEK_END);
}

bool G1MMChunk::Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t)
{
    version = Utils::GetShortVersion(version_word);
    if (version != 20)
    {
        DebugPrintf("G1MM: cannot understand this version of chunk: 0x%08X (%d))\n", version_word,
                    static_cast<int>(version));
        return false;
    }

    uint32_t count;
    // The 12 skipped bytes are the tag, the version word and the chunk size.
    if (!stream.Seek(12, SEEK_CUR) || !stream.Read32(&count))
    {
        DebugPrintf("G1MM: the chunk header is truncated.\n");
        return false;
    }
    if (static_cast<uint64_t>(count) * sizeof(G1MMMatrix) > BytesLeft(stream))
    {
        DebugPrintf("G1MM: %u matrices do not fit in the chunk.\n", count);
        return false;
    }
    matrices.resize(count);
    return count == 0 || stream.Read(matrices.data(), count * sizeof(G1MMMatrix));
}

bool G1MMChunk::Write(MemoryStream &stream) const
{
    // The chunk takes 16 bytes of header and 64 per matrix, so two matrices give 144. Keeping this
    // sum within 32 bits also keeps the matrix count within its own field.
    uint64_t size = 16 + static_cast<uint64_t>(matrices.size()) * sizeof(G1MMMatrix);
    if (size > 0xFFFFFFFFull)
    {
        DebugPrintf("G1MM: too many matrices to store (%zu).\n", matrices.size());
        return false;
    }
    return stream.Write32(0x47314D4D) && stream.Write32(Utils::GetLongVersion(version)) &&
           stream.Write32(static_cast<uint32_t>(size)) && stream.Write32(static_cast<uint32_t>(matrices.size())) &&
           (matrices.empty() || stream.Write(matrices.data(), matrices.size() * sizeof(G1MMMatrix)));
}

// The bone returned is on the loop itself, not merely below it: with parents 0 to 1, 1 to 2 and 2
// to 1, the walk from bone 0 returns 1.
uint16_t G1MSChunk::LoopingBone() const
{
    // Each chain is walked once: a bone met again on the walk in progress
    // closes a loop; one finished by an earlier walk leads to an end.
    enum : uint8_t { UNSEEN, ON_WALK, DONE };
    std::vector<uint8_t> state(bones.size(), UNSEEN);
    std::vector<size_t> walk;
    for (size_t start = 0; start < bones.size(); start++)
    {
        size_t cur = start;
        while (cur < bones.size() && state[cur] == UNSEEN)
        {
            state[cur] = ON_WALK;
            walk.push_back(cur);
            cur = bones[cur].parent;
        }
        if (cur < bones.size() && state[cur] == ON_WALK)
            return static_cast<uint16_t>(cur);
        // Later walks stop at these bones, so each bone is stepped through once and the search
        // stays linear.
        for (size_t b : walk)
            state[b] = DONE;
        walk.clear();
    }
    return 0xFFFF;
}
