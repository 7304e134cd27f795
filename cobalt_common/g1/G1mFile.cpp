/*
 * Reads a G1M file into lists of chunks grouped by kind, writes them back, and measures the
 * written size without building the file. Load checks the file header, then walks the chunks by
 * their stated sizes and hands each one to the reader for its tag. Save and SavedSize both go
 * through ForEachSavedChunk, so they cover the same chunks in the same order. That order is by
 * kind, so a file whose kinds were mixed comes back rearranged.
 */
#include "g1/G1mFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FixedMemoryStream.h"
#include "Utils.h"
#include "debug.h"
#include "g1/G1ByteOrder.h"

namespace {

// A stream that keeps no bytes, only the position and size writes would
// give: what a chunk takes in the file, found by the code that writes it.
class CountingStream : public MemoryStream
{
public:
    bool Write(const void *, size_t size) override
    {
        file_pos += size;
        // A write after a seek backwards overwrites bytes already counted, so the size grows only
        // when the position passes the old end.
        file_size = std::max(file_size, file_pos);
        return true;
    }
    bool Resize(uint64_t size) override
    {
        file_size = size;
        file_pos = std::min(file_pos, size);
        return true;
    }
    bool Read(void *, size_t) override { return false; }
};

} // namespace

// Runs the chunk's own Write against the counting stream, so the size cannot drift from what is
// really written. On failure *size is left alone.
template <typename Chunk>
bool G1mFile::ChunkSize(const Chunk &chunk, uint64_t *size)
{
    CountingStream stream;
    if (!chunk.Write(stream))
        return false;
    *size = stream.GetSize();
    return true;
}

// The template's body is in this source file, so each chunk type that other files measure has to
// be instantiated here. A new chunk type needs a line of its own.
template bool G1mFile::ChunkSize(const G1MFChunk &, uint64_t *);
template bool G1mFile::ChunkSize(const G1MSChunk &, uint64_t *);
template bool G1mFile::ChunkSize(const G1MMChunk &, uint64_t *);
template bool G1mFile::ChunkSize(const G1MGChunk &, uint64_t *);
template bool G1mFile::ChunkSize(const UnkChunk &, uint64_t *);
template bool G1mFile::ChunkSize(const NUNOChunk &, uint64_t *);
template bool G1mFile::ChunkSize(const NUNVChunk &, uint64_t *);

// Starts from the file header and adds each chunk's size. The sum goes into *size only if every
// chunk could be written.
bool G1mFile::SavedSize(uint64_t *size) const
{
    uint64_t total = G1M_FILE_HEADER_SIZE;
    const bool ok = ForEachSavedChunk([&](const auto &chunk) {
        uint64_t bytes = 0;
        if (!ChunkSize(chunk, &bytes))
            return false;
        total += bytes;
        return true;
    });
    if (ok)
        *size = total;
    return ok;
}

G1mFile::G1mFile()
{
    Reset();
}

G1mFile::~G1mFile() = default;

// Empties the model but keeps parse_nuno, load_geometry, bin_dir and max_file_size, so a caller
// can set those before Load, which starts with this call. A change to auto_g1mf does not survive:
// it goes back to true.
void G1mFile::Reset()
{
    g1mf.clear();
    g1ms.clear();
    g1mm.clear();
    g1mg.clear();
    coll.clear();
    nuno.clear();
    nunv.clear();
    extr.clear();
    hair.clear();
    soft.clear();
    raw_nuno.clear();
    raw_nunv.clear();
    upgraded_ibs.clear();
    version = 37;
    auto_g1mf = true;
}

// Lets the loader reject a wrong signature from the header alone and read no more than is used.
// For a 5000-byte file whose header gives a size of 1000 and a first chunk at 24, 1000 bytes are
// taken.
whole_file::Limit G1mFile::LoadLimit() const
{
    whole_file::Limit limit;
    limit.max_size = 0xFFFFFFFFull;
    limit.what = "a G1M file";
    // A file too short for the header is left to Load, which says so.
    limit.head_size = G1M_FILE_HEADER_SIZE;
    limit.check_head = [](const uint8_t *head, size_t size, uint64_t, uint64_t *take) {
        if (size < G1M_FILE_HEADER_SIZE)
            return true;
        if (GetLE32(head) != G1M_MAGIC)
        {
            DebugPrintf("Not a g1m file.\n");
            return false;
        }
        // Load looks at nothing past the header's file size, except that the
        // first chunk's offset is checked against the bytes it is given.
        uint64_t used = std::max<uint64_t>({GetLE32(head + 8), GetLE32(head + 12), G1M_FILE_HEADER_SIZE});
        *take = std::min(*take, used);
        return true;
    };
    return limit;
}

// Fills the chunk lists from a whole file in memory. A failure part of the way through leaves the
// chunks read so far in the lists, so the model should not be used after false.
bool G1mFile::Load(const uint8_t *buf, size_t size)
{
    Reset();

    if (!buf || size < G1M_FILE_HEADER_SIZE)
    {
        DebugPrintf("G1M: the data (%zu bytes) is too short for a file header.\n", size);
        return false;
    }

    // The file header is plain little-endian words.
    uint32_t magic = GetLE32(buf);
    uint32_t version_word = GetLE32(buf + 4);
    uint32_t file_size = GetLE32(buf + 8);
    uint32_t first_chunk = GetLE32(buf + 12);
    uint32_t num_chunks = GetLE32(buf + 20);

    if (magic != G1M_MAGIC)
    {
        DebugPrintf("Not a g1m file.\n");
        return false;
    }

    version = Utils::GetShortVersion(version_word);
    if (version != 34 && version != 36 && version != 37)
    {
        DebugPrintf("Not supported version of g1m format (0x%08x, aka %d)\n", version_word, static_cast<int>(version));
        return false;
    }

    if (file_size > size)
    {
        DebugPrintf("G1M: the header gives a file size of %u bytes, but there are only %zu.\n", file_size, size);
        return false;
    }

    if (first_chunk > size)
    {
        DebugPrintf("G1M: the first chunk (offset 0x%x) lies beyond the end of the file.\n", first_chunk);
        return false;
    }
    // A file with no chunks is a valid empty model. Its first-chunk offset has been checked
    // against the buffer only, not against the stated file size.
    if (num_chunks == 0)
        return true;

    // Chunks must lie inside the file as its header states it; a longer buffer's tail is ignored.
    const uint64_t limit = file_size;
    // The subtraction in the next check is unsigned and would wrap to a huge number if the first
    // chunk lay beyond the limit.
    if (first_chunk > limit)
    {
        DebugPrintf("G1M: the first chunk (offset 0x%x) lies beyond the end of the file.\n", first_chunk);
        return false;
    }
    // Every chunk needs at least a header, so a count that cannot fit is refused before any chunk
    // is read.
    if (num_chunks > (limit - first_chunk) / G1M_CHUNK_HEADER_SIZE)
    {
        DebugPrintf("G1M: the chunk count (%u) does not fit in the file.\n", num_chunks);
        return false;
    }

    uint8_t *data = const_cast<uint8_t *>(buf);
    uint64_t pos = first_chunk;

    for (uint32_t i = 0; i < num_chunks; i++)
    {
        // pos never passes limit here, because each earlier chunk was checked to end inside the
        // file, so the subtraction cannot wrap.
        if (limit - pos < G1M_CHUNK_HEADER_SIZE)
        {
            DebugPrintf("G1M: chunk %u at offset 0x%llx runs past the end of the file.\n", i,
                        static_cast<unsigned long long>(pos));
            return false;
        }

        FixedMemoryStream header(data, limit);
        // Unlike the file header, the chunk headers and contents follow the byte order set on the
        // object.
        header.SetBigEndian(big_endian);
        uint32_t tag = 0, chunk_version = 0, chunk_size = 0;
        if (!header.Seek(static_cast<int64_t>(pos), SEEK_SET) || !header.Read32(&tag) ||
            !header.Read32(&chunk_version) || !header.Read32(&chunk_size))
        {
            DebugPrintf("G1M: cannot read the header of chunk %u.\n", i);
            return false;
        }

        // The size of the last chunk only matters to its own reader, which
        // sees the rest of the file; every other chunk's size moves us on to
        // the next one, so it must lie inside the file.
        const bool last = (i + 1 == num_chunks);
        // The lower bound makes the walk advance by at least a header each time. The upper one
        // keeps the next position inside the file: with a limit of 1000 and a chunk at 900, a size
        // of 100 passes and 101 fails.
        if (!last && (chunk_size < G1M_CHUNK_HEADER_SIZE || chunk_size > limit - pos))
        {
            DebugPrintf("G1M: chunk 0x%08X at offset 0x%llx has a bad size (%u bytes).\n", tag,
                        static_cast<unsigned long long>(pos), chunk_size);
            return false;
        }

        // Each reader sees the file up to the end of its own chunk, so it cannot
        // read into the next one; positions stay counted from the file start.
        FixedMemoryStream stream(data, last ? limit : pos + chunk_size);
        stream.SetBigEndian(big_endian);
        stream.Seek(static_cast<int64_t>(pos), SEEK_SET);

        bool ok;
        switch (tag)
        {
        case G1MF_TAG:
        {
            G1MFChunk chunk;
            ok = chunk.Read(stream, chunk_version, chunk_size);
            if (ok)
                g1mf.push_back(chunk);
            break;
        }
        case G1MS_TAG:
        {
            G1MSChunk chunk;
            ok = chunk.Read(stream, chunk_version, chunk_size);
            if (ok)
                g1ms.push_back(std::move(chunk));
            break;
        }
        case G1MM_TAG:
        {
            G1MMChunk chunk;
            ok = chunk.Read(stream, chunk_version, chunk_size);
            if (ok)
                g1mm.push_back(std::move(chunk));
            break;
        }
        case G1MG_TAG:
        {
            // Skipped geometry counts as success, and the walk still moves on by the size from the
            // chunk header.
            ok = true;
            if (!load_geometry)
                break;
            G1MGChunk chunk;
            ok = chunk.Read(stream, chunk_version, chunk_size);
            if (ok)
                g1mg.push_back(std::move(chunk));
            break;
        }
        case NUNO_TAG:
        case NUNV_TAG:
        case COLL_TAG:
        case EXTR_TAG:
        case HAIR_TAG:
        case SOFT_TAG:
        {
            // Each of these two tags ends up in either its parsed or its raw list. Saving uses the
            // raw list only when the parsed one is empty, so the two must not be filled together.
            if (parse_nuno && tag == NUNO_TAG)
            {
                NUNOChunk chunk;
                ok = chunk.Read(stream, chunk_version, chunk_size);
                if (ok)
                    nuno.push_back(std::move(chunk));
                break;
            }
            if (parse_nuno && tag == NUNV_TAG)
            {
                NUNVChunk chunk;
                ok = chunk.Read(stream, chunk_version, chunk_size);
                if (ok)
                    nunv.push_back(std::move(chunk));
                break;
            }

            UnkChunk chunk;
            ok = chunk.Read(stream, tag, chunk_version, chunk_size);
            if (ok)
            {
                // Collision with the other tags is avoided by elimination: what matches none of
                // the tests below is COLL_TAG, the only case left in this group.
                std::vector<UnkChunk> *target = &coll;
                if (tag == NUNO_TAG)
                    target = &raw_nuno;
                else if (tag == NUNV_TAG)
                    target = &raw_nunv;
                else if (tag == EXTR_TAG)
                    target = &extr;
                else if (tag == HAIR_TAG)
                    target = &hair;
                else if (tag == SOFT_TAG)
                    target = &soft;
                target->push_back(std::move(chunk));
            }
            break;
        }
        // An unknown tag fails the whole load, as there is no list that could keep the chunk for a
        // later save.
        default:
            DebugPrintf("Unknown chunk 0x%08X at offset %llx\n", tag, static_cast<unsigned long long>(pos));
            return false;
        }

        if (!ok)
            return false;

        // After the last chunk this may pass the limit, since that size was not checked, but the
        // loop ends before pos is used again.
        pos += chunk_size;
    }

    return true;
}

// Builds the file in memory and returns its bytes, or null on failure with *size left as it was.
// The header is written twice: first to hold its place, then with the file size and chunk count,
// which are known only once the chunks are out.
uint8_t *G1mFile::Save(size_t *size)
{
    // Has to come before the chunks are written, because the file-info chunk goes out first and
    // describes the others.
    UpdateG1MF();

    MemoryStream stream;
    uint8_t header[G1M_FILE_HEADER_SIZE] = {};
    uint32_t count = 0;

    PutLE32(header, G1M_MAGIC);
    PutLE32(header + 4, Utils::GetLongVersion(version));
    PutLE32(header + 12, G1M_FILE_HEADER_SIZE);
    if (!stream.Write(header, sizeof(header)))
        return nullptr;

    const bool ok = ForEachSavedChunk([&](const auto &chunk) {
        if (!chunk.Write(stream))
            return false;
        count++;
        return true;
    });
    if (!ok)
        return nullptr;

    // Checked before the size is cut to the header's 32-bit word, where a larger value would wrap.
    if (stream.GetSize() > max_file_size)
    {
        DebugPrintf("G1M: the model is too large for the file format (%llu bytes).\n",
                    static_cast<unsigned long long>(stream.GetSize()));
        return nullptr;
    }

    PutLE32(header + 8, static_cast<uint32_t>(stream.GetSize()));
    PutLE32(header + 20, count);
    if (!stream.Seek(0, SEEK_SET) || !stream.Write(header, sizeof(header)))
        return nullptr;

    *size = static_cast<size_t>(stream.GetSize());
    return stream.GetMemory(true);
}
