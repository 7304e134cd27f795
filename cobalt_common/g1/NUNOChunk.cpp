/*
 * Converts NUNO and NUNV chunks between their stored bytes and lists of entries. On reading, a
 * chunk checks its version, then ReadSections walks the sub-sections and hands each one to
 * ReadEntries, which sizes the matching list and calls the entry's own Read on a stream cut off at
 * the sub-section's end. Writing runs the other way: WriteChunk and WriteSection put down
 * provisional headers, let the entries append themselves, then go back to fill in sizes and
 * counts. An entry is a head with list counts, a parameter block and then the lists, so Read and
 * Write of one type must name the same fields in the same order. NUNO3 and NUNO4 also change
 * layout with the chunk version, which they keep in the entry so that Write can repeat the choice
 * made by Read.
 */
#include "g1/NUNOChunk.h"

#include <cstdio>
#include <cstring>

#include "FixedMemoryStream.h"
#include "Utils.h"
#include "debug.h"
#include "g1/G1MFChunk.h"

namespace {

// Four 32-bit words: tag, version, chunk size and number of sub-sections.
constexpr uint32_t CHUNK_HEADER_SIZE = 16;
// Three 32-bit words: id, size and entry count. The stored size includes these 12 bytes.
constexpr uint32_t SECTION_HEADER_SIZE = 12;

// Smallest stored entry of each kind: its head and parameters with empty lists.
constexpr uint64_t NUNO1_MIN_SIZE = 0x74;
// 16 bytes of bone id, dummy, I_04 and two counts, plus 76 bytes of parameters: 92, or 0x5C.
constexpr uint64_t NUNO2_MIN_SIZE = 0x5C;
// The head up to Opcode takes 48 bytes and the block 168, which gives 216 (0xD8). From version 30
// on, U_30 and U_34 add 8 and the tail adds 20, which gives 244 (0xF4). The 20 bytes of F_F4 are
// left out because they depend on the entry's Opcode, so this stays a lower bound at version 32.
constexpr uint64_t NUNO3_MIN_SIZE_29 = 0xD8;
constexpr uint64_t NUNO3_MIN_SIZE_30 = 0xF4;
// A 20-byte head followed by NUNO4Block29 (96 bytes, 116 in all) or NUNO4Block30 (168 bytes, 188
// in all).
constexpr uint64_t NUNO4_MIN_SIZE_29 = 0x74;
constexpr uint64_t NUNO4_MIN_SIZE_30 = 0xBC;
constexpr uint64_t NUNV1_MIN_SIZE = 0x74;

// The result is unsigned, so the stream's position must not lie past its end, or the difference
// would wrap to a huge value.
uint64_t BytesLeft(MemoryStream &stream)
{
    return stream.GetSize() - stream.Tell();
}

// Copies fields in order out of, or into, a parameter block that moves as one
// transfer.
class Block
{
public:
    // The block borrows the buffer and does not check its length: the caller's array must be
    // exactly as large as the sum of the fields moved through it. A field added to an entry
    // therefore needs a larger array and a larger minimum size too.
    explicit Block(uint8_t *bytes) : p(bytes) {}

    // T may be an array type: for a float[9] member, sizeof(T) is 36 and the whole array moves in
    // one call. The memcpy also avoids any demand on the alignment of the buffer.
    template <typename T> void Get(T &field)
    {
        memcpy(&field, p + pos, sizeof(T));
        pos += sizeof(T);
    }

    template <typename T> void Put(const T &field)
    {
        memcpy(p + pos, &field, sizeof(T));
        pos += sizeof(T);
    }

    size_t Size() const { return pos; }

private:
    uint8_t *p;
    size_t pos = 0;
};

// The stored size of a list of count records.
template <typename T> uint64_t ListBytes(uint32_t count)
{
    // The count is widened before multiplying. In 32 bits, a count of 0x10000000 with 16-byte
    // records would wrap to 0 and pass the later length check.
    return static_cast<uint64_t>(count) * sizeof(T);
}

// Fills a list with count records, read as one block. The caller has checked
// that the data holds them.
template <typename T> bool ReadList(FixedMemoryStream &stream, std::vector<T> &list, uint32_t count)
{
    list.resize(count);
    // An empty list skips the read, since data() of an empty vector may be null.
    return count == 0 || stream.Read(list.data(), ListBytes<T>(count));
}

// T must have exactly its stored layout, without padding, because the records go out as raw
// memory. The static_asserts in the header hold the record types to that.
template <typename T> bool WriteList(MemoryStream &stream, const std::vector<T> &list)
{
    return list.empty() || stream.Write(list.data(), list.size() * sizeof(T));
}

// The messages below start with `who`: the function that checks, written out
// by hand so that a message reads the same whichever compiler built us.

// Counts written in an entry's head must fit their 32-bit fields.
template <typename... Lists> bool CountsFit(const char *who, const Lists &...lists)
{
    // The loop runs over all the lists before reporting, so several oversized lists still give one
    // message.
    bool ok = true;
    for (size_t n : {lists.size()...})
        if (n > 0xFFFFFFFFull)
            ok = false;
    if (!ok)
        DebugPrintf("%s: a list is too long to store.\n", who);
    return ok;
}

// The cast drops high bits, so callers pass only lengths that were checked against 32 bits
// beforehand.
uint32_t Count(size_t n)
{
    return static_cast<uint32_t>(n);
}

// The lists that follow an entry's head must lie in the data left.
bool ListsFit(FixedMemoryStream &stream, uint64_t bytes, const char *who)
{
    if (bytes > BytesLeft(stream))
    {
        DebugPrintf("%s: the lists of the entry (%llu bytes) run past the end of the data (%llu bytes left).\n", who,
                    static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(BytesLeft(stream)));
        return false;
    }
    return true;
}

// One stored count serves both lists, so lists of different length could not be read back: the
// reader would take the same number of records for each and misplace whatever follows.
bool Paired(size_t points, size_t influences, const char *who)
{
    if (points != influences)
    {
        DebugPrintf("%s: Bad state, control_points.size()!= influences.size()\n", who);
        return false;
    }
    return true;
}

// Opcode has to be known before this is asked, which is why NUNO3 reads and writes it ahead of the
// optional parts.
bool NUNO3HasF_F4(uint32_t version, uint32_t opcode)
{
    return version >= 32 && opcode == 3;
}

// Reads a chunk's sub-sections: read_section(id, count, stream) reads the
// entries of one, with a stream that ends at the sub-section's end. The
// chunk ends where the stream does (the container bounds it), not where its
// size word says.
template <typename ReadSection>
bool ReadSections(FixedMemoryStream &stream, const char *tag, ReadSection read_section)
{
    const uint64_t start = stream.Tell();
    const uint64_t chunk_end = stream.GetSize();

    uint8_t header[CHUNK_HEADER_SIZE];
    // Limits are tested as a difference from the end, not as a sum with the position, so that a
    // large stored value cannot overflow the test.
    if (chunk_end - start < CHUNK_HEADER_SIZE || !stream.Read(header, sizeof(header)))
    {
        DebugPrintf("%s: the chunk is too short for its header.\n", tag);
        return false;
    }
    uint32_t num_sections;
    // Only the fourth word is used here. The version is checked by the chunk's Read before this
    // call.
    memcpy(&num_sections, header + 12, 4);

    // Offsets such as pos count from the start of the stream's memory, not from the start of the
    // chunk, so they index base directly.
    uint8_t *base = stream.GetMemory(false);
    uint64_t pos = start + CHUNK_HEADER_SIZE;
    for (uint32_t i = 0; i < num_sections; i++)
    {
        if (chunk_end - pos < SECTION_HEADER_SIZE)
        {
            DebugPrintf("%s: sub-section %u of %u runs past the end of the chunk.\n", tag, i, num_sections);
            return false;
        }
        uint32_t id, size, count;
        memcpy(&id, base + pos, 4);
        memcpy(&size, base + pos + 4, 4);
        memcpy(&count, base + pos + 8, 4);
        // The lower bound keeps a sub-section at least as long as its own header, so pos moves
        // forward on every pass. The upper bound keeps pos at or below chunk_end, which the
        // unsigned subtractions above rely on.
        if (size < SECTION_HEADER_SIZE || size > chunk_end - pos)
        {
            DebugPrintf("%s: sub-section 0x%x at offset 0x%llx has a bad size (%u bytes).\n", tag, id,
                        static_cast<unsigned long long>(pos), size);
            return false;
        }

        // The entries see the data up to the end of their own sub-section.
        FixedMemoryStream section(base, pos + size);
        // The new stream is given the byte order setting of the chunk's stream, so that the
        // entries' Read16 and Read32 calls work under the same setting.
        section.SetBigEndian(stream.IsBigEndian());
        // The section stream starts at the same base as the chunk's, so its positions are absolute
        // too and the first entry lies just behind the 12-byte header.
        section.Seek(static_cast<int64_t>(pos + SECTION_HEADER_SIZE), SEEK_SET);
        if (!read_section(id, count, section))
            return false;
        // The step follows the stored size and not the place where the entries stopped reading, so
        // bytes left over behind the last entry are passed over.
        pos += size;
    }
    return true;
}

// Resizes a list to a sub-section's entry count and reads the entries, after
// checking that count entries of at least min_size bytes fit in it.
template <typename T, typename ReadEntry>
bool ReadEntries(FixedMemoryStream &section, const char *tag, uint32_t id, uint32_t count, uint64_t min_size,
                 std::vector<T> &list, ReadEntry read_entry)
{
    // Testing before the resize stops a damaged count from causing a huge allocation. For example,
    // 3 NUNO1 entries need at least 3 * 0x74 = 348 bytes. The product cannot overflow, as a 32-bit
    // count is multiplied by a small 64-bit size.
    if (static_cast<uint64_t>(count) * min_size > BytesLeft(section))
    {
        DebugPrintf("%s: %u entries do not fit in sub-section 0x%x (%llu bytes).\n", tag, count, id,
                    static_cast<unsigned long long>(BytesLeft(section) + SECTION_HEADER_SIZE));
        return false;
    }
    // The list is resized and filled in place, not appended to, so a later sub-section with the
    // same id takes over the list.
    list.resize(count);
    for (uint32_t i = 0; i < count; i++)
    {
        // The message count before the call shows afterwards whether the entry reported its own
        // failure.
        const uint64_t messages = DebugMessageCount();
        if (!read_entry(list[i], section))
        {
            // One line per failure: the entry's own, or this one when it ran out of data silently.
            if (DebugMessageCount() == messages)
                DebugPrintf("%s: cannot read entry %u of sub-section 0x%x.\n", tag, i, id);
            return false;
        }
    }
    return true;
}

// Writes one sub-section for a non-empty list; counts it in num_sections.
template <typename T>
bool WriteSection(MemoryStream &stream, uint32_t id, const std::vector<T> &list, uint32_t &num_sections)
{
    // An empty list leaves no trace in the chunk. The reader clears its lists first, so a missing
    // sub-section comes back as an empty list.
    if (list.empty())
        return true;
    if (list.size() > 0xFFFFFFFFull)
        return false;

    const uint64_t start = stream.Tell();
    // The size is not known until the entries are written, so 0 holds its place for now.
    uint32_t header[3] = {id, 0, Count(list.size())};
    if (!stream.Write(header, sizeof(header)))
        return false;
    for (const T &entry : list)
        if (!entry.Write(stream))
            return false;

    const uint64_t size = stream.Tell() - start;
    if (size > 0xFFFFFFFFull)
        return false;
    header[1] = static_cast<uint32_t>(size);
    // The header is written a second time over the first. The final seek to the end is needed so
    // that the next sub-section is appended instead of overwriting the entries, and it relies on
    // this sub-section being the last thing in the stream.
    if (!stream.Seek(static_cast<int64_t>(start), SEEK_SET) || !stream.Write(header, sizeof(header)) ||
        !stream.Seek(0, SEEK_END))
        return false;
    num_sections++;
    return true;
}

// Appends a chunk: header, the sub-sections written by write_sections, then
// the header again with the size and the sub-section count.
template <typename WriteSections>
bool WriteChunk(MemoryStream &stream, uint32_t tag, uint32_t version, WriteSections write_sections)
{
    const uint64_t start = stream.Tell();
    // Size and sub-section count are filled in at the end. A chunk holding one NUNO2 entry with
    // empty lists, for example, has a sub-section of 12 + 92 = 104 bytes, a size of 16 + 104 = 120
    // and a count of 1. If a step fails, the bytes written so far stay in the stream.
    uint32_t header[4] = {tag, Utils::GetLongVersion(version), 0, 0};
    if (!stream.Write(header, sizeof(header)))
        return false;

    uint32_t num_sections = 0;
    if (!write_sections(num_sections))
        return false;

    const uint64_t size = stream.Tell() - start;
    if (size > 0xFFFFFFFFull)
        return false;
    header[2] = static_cast<uint32_t>(size);
    header[3] = num_sections;
    return stream.Seek(static_cast<int64_t>(start), SEEK_SET) && stream.Write(header, sizeof(header)) &&
           stream.Seek(0, SEEK_END);
}

} // namespace

// --- NUNO1 ---------------------------------------------------------------------

bool NUNO1::Read(FixedMemoryStream &stream)
{
    uint16_t reserved;
    uint32_t num_points, num_unk1, num_unk2, num_unk3, num_unk4;
    if (!stream.Read16(&parent_bone) || !stream.Read16(&reserved))
        return false;
    // The entry has no field for this value and Write stores 0 in its place, so accepting another
    // value would lose it. NUNO2 and NUNO3 keep theirs in dummy instead.
    if (reserved != 0)
    {
        DebugPrintf("bool NUNO1::Read(FixedMemoryStream&): unexpected value 0x%04x\n", reserved);
        return false;
    }
    if (!stream.Read32(&num_points) || !stream.Read32(&num_unk1) || !stream.Read32(&num_unk2) ||
        !stream.Read32(&num_unk3) || !stream.Read32(&num_unk4))
        return false;

    uint8_t params[92];
    if (!stream.Read(params, sizeof(params)))
        return false;
    // The Get calls follow the stored order, and their sizes add up to the array: 8 + 4 + 36 + 4 +
    // 24 + 16 = 92.
    Block b(params);
    b.Get(F_18);
    b.Get(U_20);
    b.Get(F_24);
    b.Get(U_48);
    b.Get(F_4C);
    b.Get(U_64);

    // num_points counts twice, once for each of the paired lists: 3 points take 3 * 16 + 3 * 24 =
    // 120 bytes. The sum is checked as a whole before any list is resized.
    const uint64_t lists = ListBytes<NUNOControlPoint>(num_points) + ListBytes<NUNOInfluence>(num_points) +
                           ListBytes<NUNOUnk1>(num_unk1) + ListBytes<uint32_t>(num_unk2) +
                           ListBytes<uint32_t>(num_unk3) + ListBytes<uint32_t>(num_unk4);
    return ListsFit(stream, lists, "bool NUNO1::Read(FixedMemoryStream&)") &&
           ReadList(stream, control_points, num_points) &&
           ReadList(stream, influences, num_points) && ReadList(stream, NunoUnk1, num_unk1) &&
           ReadList(stream, NunoUnk2, num_unk2) && ReadList(stream, NunoUnk3, num_unk3) &&
           ReadList(stream, NunoUnk4, num_unk4);
}

bool NUNO1::Write(MemoryStream &stream) const
{
    // Only control_points goes to CountsFit, because Paired has already shown that influences has
    // the same length. Both tests come before the first write, so a refused entry adds nothing to
    // the stream.
    if (!Paired(control_points.size(), influences.size(), "bool NUNO1::Write(MemoryStream&) const") ||
        !CountsFit("bool NUNO1::Write(MemoryStream&) const", control_points, NunoUnk1, NunoUnk2, NunoUnk3, NunoUnk4))
        return false;

    uint8_t params[92];
    Block b(params);
    b.Put(F_18);
    b.Put(U_20);
    b.Put(F_24);
    b.Put(U_48);
    b.Put(F_4C);
    b.Put(U_64);

    return stream.Write16(parent_bone) && stream.Write16(0) && stream.Write32(Count(control_points.size())) &&
           stream.Write32(Count(NunoUnk1.size())) && stream.Write32(Count(NunoUnk2.size())) &&
           stream.Write32(Count(NunoUnk3.size())) && stream.Write32(Count(NunoUnk4.size())) &&
           stream.Write(params, sizeof(params)) && WriteList(stream, control_points) &&
           WriteList(stream, influences) && WriteList(stream, NunoUnk1) && WriteList(stream, NunoUnk2) &&
           WriteList(stream, NunoUnk3) && WriteList(stream, NunoUnk4);
}

// --- NUNO2 ---------------------------------------------------------------------

bool NUNO2::Read(FixedMemoryStream &stream)
{
    uint32_t i_04, num_unk11, num_unk2;
    if (!stream.Read16(&parent_bone) || !stream.Read16(&dummy) || !stream.Read32(&i_04) ||
        !stream.Read32(&num_unk11) || !stream.Read32(&num_unk2))
        return false;
    // The value is read as unsigned and cast, and Write casts it back, so a negative number keeps
    // its bits.
    I_04 = static_cast<int32_t>(i_04);

    uint8_t params[76];
    if (!stream.Read(params, sizeof(params)))
        return false;
    Block b(params);
    b.Get(F_10);
    b.Get(U_34);
    b.Get(F_38);

    const uint64_t lists = ListBytes<NUNOUnk11>(num_unk11) + ListBytes<uint32_t>(num_unk2);
    return ListsFit(stream, lists, "bool NUNO2::Read(FixedMemoryStream&)") && ReadList(stream, NunoUnk11, num_unk11) &&
           ReadList(stream, NunoUnk2, num_unk2);
}

bool NUNO2::Write(MemoryStream &stream) const
{
    if (!CountsFit("bool NUNO2::Write(MemoryStream&) const", NunoUnk11, NunoUnk2))
        return false;

    uint8_t params[76];
    Block b(params);
    b.Put(F_10);
    b.Put(U_34);
    b.Put(F_38);

    return stream.Write16(parent_bone) && stream.Write16(dummy) && stream.Write32(static_cast<uint32_t>(I_04)) &&
           stream.Write32(Count(NunoUnk11.size())) && stream.Write32(Count(NunoUnk2.size())) &&
           stream.Write(params, sizeof(params)) && WriteList(stream, NunoUnk11) && WriteList(stream, NunoUnk2);
}

// --- NUNO3 ---------------------------------------------------------------------

namespace {

// Parameter block P of a NUNO3 entry, 168 bytes.
void GetBlockP(NUNO3 &e, Block &b)
{
    // This order is the stored one and must match PutBlockP. The names give offsets at version 29,
    // where the block starts at 0x30. From version 30 on it starts at 0x38, so F_30 then lies 8
    // bytes further than its name says.
    b.Get(e.F_30);
    b.Get(e.U_54);
    b.Get(e.U_58);
    b.Get(e.F_5C);
    b.Get(e.U_88);
    b.Get(e.F_98);
    b.Get(e.U_B4);
    b.Get(e.F_B8);
    b.Get(e.U_BC);
}

void PutBlockP(const NUNO3 &e, Block &b)
{
    b.Put(e.F_30);
    b.Put(e.U_54);
    b.Put(e.U_58);
    b.Put(e.F_5C);
    b.Put(e.U_88);
    b.Put(e.F_98);
    b.Put(e.U_B4);
    b.Put(e.F_B8);
    b.Put(e.U_BC);
}

constexpr size_t NUNO3_BLOCK_SIZE = 168;

} // namespace

bool NUNO3::SameLayout(uint32_t other_version) const
{
    // Two things change the layout: the fields added from version 30 on, and F_F4. Versions 30 and
    // 32 therefore agree unless Opcode is 3, in which case the version 32 entry is 20 bytes
    // longer, while 29 and 30 never agree.
    return (version >= 30) == (other_version >= 30) &&
           NUNO3HasF_F4(version, Opcode) == NUNO3HasF_F4(other_version, Opcode);
}

bool NUNO3::Read(FixedMemoryStream &stream, uint32_t chunk_version)
{
    // Set before anything is read, because the tests for optional fields below use it, and Write
    // later uses it to choose the same layout.
    version = chunk_version;

    uint32_t num_points, num_unk1, num_unk4, num_unk5, num_unk6;
    if (!stream.Read16(&parent_bone) || !stream.Read16(&dummy) || !stream.Read32(&num_points) ||
        !stream.Read32(&num_unk1) || !stream.Read32(&num_unk4) || !stream.Read32(&U_10) ||
        !stream.Read32(&num_unk5) || !stream.Read32(&num_unk6))
        return false;

    if (!stream.Read(U_1C, sizeof(U_1C)) || !stream.Read32(&Opcode))
        return false;
    // These two words stand before the parameter block, not behind it, so they must be read here
    // to keep the block in step.
    if (version >= 30 && (!stream.Read32(&U_30) || !stream.Read32(&U_34)))
        return false;

    uint8_t block[NUNO3_BLOCK_SIZE];
    if (!stream.Read(block, sizeof(block)))
        return false;
    Block p(block);
    GetBlockP(*this, p);

    // The tail starts at 48 + 8 + 168 = 224, or 0xE0, so unlike those in the block, the names
    // U_E0, I_F0 and F_F4 give offsets in the longer layout.
    if (version >= 30)
    {
        uint8_t tail[20];
        if (!stream.Read(tail, sizeof(tail)))
            return false;
        Block t(tail);
        t.Get(U_E0);
        t.Get(I_F0);
    }
    if (NUNO3HasF_F4(version, Opcode) && !stream.Read(F_F4, sizeof(F_F4)))
        return false;

    const uint64_t lists = ListBytes<NUNOControlPoint>(num_points) + ListBytes<NUNOInfluence>(num_points) +
                           ListBytes<NUNOUnk1>(num_unk1) + ListBytes<uint32_t>(num_unk4) +
                           ListBytes<NUNOUnk5>(num_unk5) + ListBytes<NUNOUnk6>(num_unk6);
    return ListsFit(stream, lists, "bool NUNO3::Read(FixedMemoryStream&, uint32_t)") &&
           ReadList(stream, control_points, num_points) &&
           ReadList(stream, influences, num_points) && ReadList(stream, NunoUnk1, num_unk1) &&
           ReadList(stream, NunoUnk4, num_unk4) && ReadList(stream, NunoUnk5, num_unk5) &&
           ReadList(stream, NunoUnk6, num_unk6);
}

bool NUNO3::Write(MemoryStream &stream) const
{
    // Unlike NUNO4, this does not refuse low versions: anything below 30 is written in the version
    // 29 layout.
    if (!Paired(control_points.size(), influences.size(), "bool NUNO3::Write(MemoryStream&) const") ||
        !CountsFit("bool NUNO3::Write(MemoryStream&) const", control_points, NunoUnk1, NunoUnk4, NunoUnk5, NunoUnk6))
        return false;

    if (!stream.Write16(parent_bone) || !stream.Write16(dummy) || !stream.Write32(Count(control_points.size())) ||
        !stream.Write32(Count(NunoUnk1.size())) || !stream.Write32(Count(NunoUnk4.size())) ||
        !stream.Write32(U_10) || !stream.Write32(Count(NunoUnk5.size())) || !stream.Write32(Count(NunoUnk6.size())))
        return false;

    if (!stream.Write(U_1C, sizeof(U_1C)) || !stream.Write32(Opcode))
        return false;
    if (version >= 30 && (!stream.Write32(U_30) || !stream.Write32(U_34)))
        return false;

    uint8_t block[NUNO3_BLOCK_SIZE];
    Block p(block);
    PutBlockP(*this, p);
    if (!stream.Write(block, sizeof(block)))
        return false;

    if (version >= 30)
    {
        uint8_t tail[20];
        Block t(tail);
        t.Put(U_E0);
        t.Put(I_F0);
        if (!stream.Write(tail, sizeof(tail)))
            return false;
    }
    // The condition is the one Read uses, with the entry's own version and Opcode. Changing Opcode
    // to or from 3 at version 32 thus changes the entry's length by 20 bytes.
    if (NUNO3HasF_F4(version, Opcode) && !stream.Write(F_F4, sizeof(F_F4)))
        return false;

    return WriteList(stream, control_points) && WriteList(stream, influences) && WriteList(stream, NunoUnk1) &&
           WriteList(stream, NunoUnk4) && WriteList(stream, NunoUnk5) && WriteList(stream, NunoUnk6);
}

// --- NUNO4 ---------------------------------------------------------------------

bool NUNO4::SameLayout(uint32_t other_version) const
{
    // Versions below 29 have no known layout for this entry, so they match nothing, not even
    // themselves.
    if (version < 29 || other_version < 29)
        return false;
    return (version == 29) == (other_version == 29);
}

// A refused version leaves the entry as it was, since the check comes before the assignment.
bool NUNO4::Read(FixedMemoryStream &stream, uint32_t chunk_version)
{
    if (chunk_version < 29)
    {
        DebugPrintf("bool NUNO4::Read(FixedMemoryStream&, uint32_t): Unexpected version %d.\n",
                    static_cast<int>(chunk_version));
        return false;
    }
    version = chunk_version;

    uint32_t num_unk7, num_unk8, num_unk9, num_unk10;
    // The bone id takes 32 bits here, against 16 in the other entry types, and no dummy follows
    // it.
    if (!stream.Read32(&parent_bone) || !stream.Read32(&num_unk7) || !stream.Read32(&num_unk8) ||
        !stream.Read32(&num_unk9) || !stream.Read32(&num_unk10))
        return false;

    // Only the block of this version is filled. The other one keeps what it held, which is zeros
    // in a new entry.
    bool ok = (version == 29) ? stream.Read(&block29, sizeof(block29)) : stream.Read(&block30, sizeof(block30));
    if (!ok)
        return false;

    const uint64_t lists = ListBytes<NUNOUnk7>(num_unk7) + ListBytes<NUNOUnk8>(num_unk8) +
                           ListBytes<uint32_t>(num_unk9) + ListBytes<NUNOUnk10>(num_unk10);
    return ListsFit(stream, lists, "bool NUNO4::Read(FixedMemoryStream&, uint32_t)") &&
           ReadList(stream, NunoUnk7, num_unk7) &&
           ReadList(stream, NunoUnk8, num_unk8) && ReadList(stream, NunoUnk9, num_unk9) &&
           ReadList(stream, NunoUnk10, num_unk10);
}

bool NUNO4::Write(MemoryStream &stream) const
{
    // A default-constructed entry has version 0 and is refused here, so the version must be set by
    // Read or by other means before writing.
    if (version < 29)
    {
        DebugPrintf("bool NUNO4::Write(MemoryStream&) const: Unexpected version %d.\n", static_cast<int>(version));
        return false;
    }
    if (!CountsFit("bool NUNO4::Write(MemoryStream&) const", NunoUnk7, NunoUnk8, NunoUnk9, NunoUnk10))
        return false;

    bool ok = stream.Write32(parent_bone) && stream.Write32(Count(NunoUnk7.size())) &&
              stream.Write32(Count(NunoUnk8.size())) && stream.Write32(Count(NunoUnk9.size())) &&
              stream.Write32(Count(NunoUnk10.size()));
    if (!ok)
        return false;
    ok = (version == 29) ? stream.Write(&block29, sizeof(block29)) : stream.Write(&block30, sizeof(block30));
    return ok && WriteList(stream, NunoUnk7) && WriteList(stream, NunoUnk8) && WriteList(stream, NunoUnk9) &&
           WriteList(stream, NunoUnk10);
}

// --- NUNV1 ---------------------------------------------------------------------

bool NUNV1::Read(FixedMemoryStream &stream)
{
    uint16_t reserved;
    uint32_t num_points, num_unk1, num_unk4;
    if (!stream.Read16(&parent_bone) || !stream.Read16(&reserved))
        return false;
    // Write puts 0 here, so another value could not be carried through the entry.
    if (reserved != 0)
    {
        DebugPrintf("bool NUNV1::Read(FixedMemoryStream&): unexpected value 0x%04x\n", reserved);
        return false;
    }
    if (!stream.Read32(&num_points) || !stream.Read32(&num_unk1) || !stream.Read32(&num_unk4))
        return false;

    uint8_t params[100];
    if (!stream.Read(params, sizeof(params)))
        return false;
    // 4 + 76 + 20 = 100 bytes. With the 16-byte head before it, this makes the 0x74 bytes of
    // NUNV1_MIN_SIZE.
    Block b(params);
    b.Get(U_10);
    b.Get(F_14);
    b.Get(U_60);

    const uint64_t lists = ListBytes<NUNOControlPoint>(num_points) + ListBytes<NUNOInfluence>(num_points) +
                           ListBytes<NUNOUnk1>(num_unk1) + ListBytes<uint32_t>(num_unk4);
    return ListsFit(stream, lists, "bool NUNV1::Read(FixedMemoryStream&)") &&
           ReadList(stream, control_points, num_points) &&
           ReadList(stream, influences, num_points) && ReadList(stream, NunoUnk1, num_unk1) &&
           ReadList(stream, NunoUnk4, num_unk4);
}

bool NUNV1::Write(MemoryStream &stream) const
{
    if (!Paired(control_points.size(), influences.size(), "bool NUNV1::Write(MemoryStream&) const") ||
        !CountsFit("bool NUNV1::Write(MemoryStream&) const", control_points, NunoUnk1, NunoUnk4))
        return false;

    uint8_t params[100];
    Block b(params);
    b.Put(U_10);
    b.Put(F_14);
    b.Put(U_60);

    return stream.Write16(parent_bone) && stream.Write16(0) && stream.Write32(Count(control_points.size())) &&
           stream.Write32(Count(NunoUnk1.size())) && stream.Write32(Count(NunoUnk4.size())) &&
           stream.Write(params, sizeof(params)) && WriteList(stream, control_points) &&
           WriteList(stream, influences) && WriteList(stream, NunoUnk1) && WriteList(stream, NunoUnk4);
}

// --- The chunks ---------------------------------------------------------------

bool NUNOChunk::Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t)
{
    // The version word is turned into the short number that is compared here and in the entries.
    // WriteChunk turns it back with GetLongVersion.
    version = Utils::GetShortVersion(version_word);
    if (version != 29 && version != 30 && version != 32)
    {
        DebugPrintf("NUNO: cannot understand this version of chunk (0x%08X, aka %d)\n", version_word,
                    static_cast<int>(version));
        return false;
    }

    // Sub-sections may be absent, so without clearing, entries from an earlier Read would remain
    // in the lists. A Read that fails later can leave the lists partly filled.
    nuno1.clear();
    nuno2.clear();
    nuno3.clear();
    nuno4.clear();

    const uint32_t v = version;
    auto read_section = [&](uint32_t id, uint32_t count, FixedMemoryStream &section) -> bool {
        switch (id)
        {
        case NUNO1_SECTION:
            return ReadEntries(section, "NUNO", id, count, NUNO1_MIN_SIZE, nuno1,
                               [](NUNO1 &e, FixedMemoryStream &s) { return e.Read(s); });
        case NUNO2_SECTION:
            return ReadEntries(section, "NUNO", id, count, NUNO2_MIN_SIZE, nuno2,
                               [](NUNO2 &e, FixedMemoryStream &s) { return e.Read(s); });
        case NUNO3_SECTION:
            return ReadEntries(section, "NUNO", id, count, v >= 30 ? NUNO3_MIN_SIZE_30 : NUNO3_MIN_SIZE_29, nuno3,
                               [v](NUNO3 &e, FixedMemoryStream &s) { return e.Read(s, v); });
        case NUNO4_SECTION:
            return ReadEntries(section, "NUNO", id, count, v == 29 ? NUNO4_MIN_SIZE_29 : NUNO4_MIN_SIZE_30, nuno4,
                               [v](NUNO4 &e, FixedMemoryStream &s) { return e.Read(s, v); });
        // An unknown id ends the read instead of being skipped, since its entries have no list to
        // go to and would be missing when the chunk is written again.
        default:
            DebugPrintf("Unknown NUNO section 0x%x\n", id);
            return false;
        }
    };
    return ReadSections(stream, "NUNO", read_section);
}

bool NUNOChunk::Write(MemoryStream &stream) const
{
    // This check and the layout checks below run before the first byte is appended, so a chunk
    // refused by them leaves the stream untouched.
    if (version != 29 && version != 30 && version != 32)
    {
        DebugPrintf("NUNO: cannot write version %u of chunk.\n", version);
        return false;
    }
    // An entry is stored in the layout of its own version, but read back in
    // the layout of the chunk's: the two must agree.
    for (const NUNO3 &e : nuno3)
        if (!e.SameLayout(version))
        {
            DebugPrintf("NUNO: a NUNO3 entry of version %u cannot be stored in a chunk of version %u.\n", e.version,
                        version);
            return false;
        }
    // For example, an entry read at version 30 carries a 168-byte block, but a version 29 chunk
    // would have it read back with a 96-byte one, and the lists would start in the wrong place.
    for (const NUNO4 &e : nuno4)
        if (!e.SameLayout(version))
        {
            DebugPrintf("NUNO: a NUNO4 entry of version %u cannot be stored in a chunk of version %u.\n", e.version,
                        version);
            return false;
        }

    // Sub-sections go out in this fixed order, whereas the reader takes them in whatever order
    // they come.
    return WriteChunk(stream, NUNO_TAG, version, [&](uint32_t &num_sections) {
        return WriteSection(stream, NUNO1_SECTION, nuno1, num_sections) &&
               WriteSection(stream, NUNO2_SECTION, nuno2, num_sections) &&
               WriteSection(stream, NUNO3_SECTION, nuno3, num_sections) &&
               WriteSection(stream, NUNO4_SECTION, nuno4, num_sections);
    });
}

bool NUNVChunk::Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t)
{
    version = Utils::GetShortVersion(version_word);
    if (version != 11)
    {
        DebugPrintf("NUNV: cannot understand this version of chunk (0x%08X, aka %d)\n", version_word,
                    static_cast<int>(version));
        return false;
    }

    nunv1.clear();
    auto read_section = [&](uint32_t id, uint32_t count, FixedMemoryStream &section) -> bool {
        // This chunk knows a single kind of sub-section, and NUNV1 has one layout, so no version
        // is passed on to the entries.
        if (id != NUNV1_SECTION)
        {
            DebugPrintf("Unknown NUNV section 0x%x\n", id);
            return false;
        }
        return ReadEntries(section, "NUNV", id, count, NUNV1_MIN_SIZE, nunv1,
                           [](NUNV1 &e, FixedMemoryStream &s) { return e.Read(s); });
    };
    return ReadSections(stream, "NUNV", read_section);
}

bool NUNVChunk::Write(MemoryStream &stream) const
{
    if (version != 11)
    {
        DebugPrintf("NUNV: cannot write version %u of chunk.\n", version);
        return false;
    }
    // With no entries the result is a bare 16-byte header with a sub-section count of 0, which
    // Read accepts.
    return WriteChunk(stream, NUNV_TAG, version, [&](uint32_t &num_sections) {
        return WriteSection(stream, NUNV1_SECTION, nunv1, num_sections);
    });
}
