/*
 * Walks a PE image from its DOS header down to the version resource and copies out the fixed
 * record. Both entry points wrap their input, a file or a memory block, in a Source and hand it to
 * a PeReader, whose Run goes through headers, resource directories, data block and parsing in that
 * order. The order matters: ReadHeaders fills mSections, which ReadRva needs to turn the virtual
 * addresses met later into file offsets. A step that fails ends the run with None, and the
 * caller's info is written only when the result is Found.
 */
#include "platform/pe_version.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace pever {

namespace {

// Random access to the bytes of a file or of a memory block; a read that
// does not lie wholly inside them fails.
class Source
{
public:
    virtual ~Source() = default;
    // After a false return buf may be partly filled, so its contents must not be used.
    virtual bool Read(uint64_t offset, void *buf, size_t len) = 0;
};

class MemorySource : public Source
{
public:
    MemorySource(const uint8_t *data, size_t size) : mData(data), mSize(size) {}
    bool Read(uint64_t offset, void *buf, size_t len) override
    {
        // Subtracting after the offset test cannot wrap, whereas offset + len could.
        if (offset > mSize || len > mSize - offset)
            return false;
        // An empty read may come with a null buf, which memcpy does not allow even for zero bytes.
        if (len)
            memcpy(buf, mData + offset, len);
        return true;
    }

private:
    const uint8_t *mData;
    size_t mSize;
};

class FileSource : public Source
{
public:
    // The handle is borrowed: ReadFixedFileInfo opens it and closes it after the run.
    explicit FileSource(FILE *f) : mFile(f) {}
    bool Read(uint64_t offset, void *buf, size_t len) override
    {
        // A larger offset would turn negative in the signed off_t.
        if (offset > static_cast<uint64_t>(INT64_MAX))
            return false;
        if (fseeko(mFile, static_cast<off_t>(offset), SEEK_SET) != 0)
            return false;
        return fread(buf, 1, len, mFile) == len;
    }

private:
    FILE *mFile;
};

uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t *p)
{
    // The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would
    // reach the sign bit of int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const uint32_t resource_type_version = 16;
const uint32_t version_resource_name = 1;
const uint32_t subdirectory_flag = 0x80000000u;
// These three limits bound what is allocated on the word of counts and sizes read from the file.
const size_t max_sections = 96;
const size_t max_resource_entries = 4096;
const size_t max_version_resource = 1 << 20;

// Filled by position in ReadHeaders, so the order of the fields must match the order there.
struct Section
{
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_offset;
};

// Good for one Run: mSections is appended to and never cleared. The Source is held by reference
// and must outlive the reader.
class PeReader
{
public:
    explicit PeReader(Source &src) : mSrc(src) {}

    VersionStatus Run(FixedFileInfo &info)
    {
        uint32_t rsrc_rva;
        if (!ReadHeaders(rsrc_rva))
            return VersionStatus::None;

        uint32_t data_rva, data_size;
        if (!FindVersionData(rsrc_rva, data_rva, data_size))
            return VersionStatus::None;

        // Tested before the vector is sized, as data_size comes straight from the file and could
        // ask for almost 4 GB.
        if (data_size > max_version_resource)
            return VersionStatus::None;
        std::vector<uint8_t> data(data_size);
        if (!ReadRva(data_rva, data.data(), data.size()))
            return VersionStatus::None;

        return ParseVersionInfo(data, info);
    }

private:
    bool ReadHeaders(uint32_t &rsrc_rva)
    {
        uint8_t dos[64];
        if (!mSrc.Read(0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z')
            return false;
        // Kept in 64 bits so that adding the header sizes below cannot wrap.
        uint64_t pe = U32(dos + 0x3C);

        // The 4-byte signature and the 20-byte file header; the optional header follows at pe +
        // 24.
        uint8_t head[24];
        if (!mSrc.Read(pe, head, sizeof(head)) || memcmp(head, "PE\0\0", 4) != 0)
            return false;
        size_t num_sections = U16(head + 6);
        size_t opt_size = U16(head + 20);
        if (num_sections == 0 || num_sections > max_sections)
            return false;

        std::vector<uint8_t> opt(opt_size);
        if (opt_size < 2 || !mSrc.Read(pe + 24, opt.data(), opt_size))
            return false;

        // The two image kinds place the directory count and the directories differently. For 0x10B
        // the resource entry is at 96 + 16 = 112, so the optional header must have at least 120
        // bytes.
        size_t count_at, dirs_at;
        switch (U16(opt.data()))
        {
        case 0x10B: count_at = 92; dirs_at = 96; break;    // 32-bit image
        case 0x20B: count_at = 108; dirs_at = 112; break;  // 64-bit image
        default: return false;
        }
        // The resource table is the third data directory.
        const size_t rsrc_at = dirs_at + 2 * 8;
        if (opt_size < rsrc_at + 8 || U32(opt.data() + count_at) < 3)
            return false;
        rsrc_rva = U32(opt.data() + rsrc_at);
        // A zero address or size means that the image has no resources.
        if (rsrc_rva == 0 || U32(opt.data() + rsrc_at + 4) == 0)
            return false;

        // The section table starts right after the optional header, whatever size that declares,
        // with 40 bytes per section.
        std::vector<uint8_t> table(num_sections * 40);
        if (!mSrc.Read(pe + 24 + opt_size, table.data(), table.size()))
            return false;
        for (size_t i = 0; i < num_sections; i++)
        {
            const uint8_t *s = table.data() + i * 40;
            mSections.push_back({U32(s + 12), U32(s + 16), U32(s + 20)});
        }
        return true;
    }

    // Reads len bytes at a virtual address; they must lie in one section's
    // file data.
    bool ReadRva(uint32_t rva, void *buf, size_t len)
    {
        for (const Section &s : mSections)
        {
            if (rva < s.virtual_address)
                continue;
            uint64_t delta = rva - s.virtual_address;
            // Measured against the size in the file, so an address in a part of the section that
            // exists only in memory is not found. With virtual_address 0x3000, raw_size 0x200 and
            // raw_offset 0x800, address 0x3010 reads from 0x810 and at most 0x1F0 bytes.
            if (delta >= s.raw_size)
                continue;
            if (len > s.raw_size - delta)
                return false;
            return mSrc.Read(static_cast<uint64_t>(s.raw_offset) + delta, buf, len);
        }
        return false;
    }

    struct Entry
    {
        uint32_t name;   // id, or a name-string offset with the top bit set
        uint32_t target; // offset in the resource table; top bit: a sub-directory
    };

    // Reads one directory, whose offset counts from the start of the resource table and must come
    // without its top bit. On success entries holds at least one element, which lets callers use
    // entries[0]; the first `named` ones are identified by string, the rest by number.
    bool ReadDirectory(uint32_t rsrc_rva, uint32_t offset, std::vector<Entry> &entries, size_t &named)
    {
        uint8_t head[16];
        if (rsrc_rva + static_cast<uint64_t>(offset) > UINT32_MAX ||
            !ReadRva(rsrc_rva + offset, head, sizeof(head)))
            return false;
        named = U16(head + 12);
        size_t total = named + U16(head + 14);
        if (total == 0 || total > max_resource_entries)
            return false;

        std::vector<uint8_t> raw(total * 8);
        uint64_t at = static_cast<uint64_t>(rsrc_rva) + offset + 16;
        if (at > UINT32_MAX || !ReadRva(static_cast<uint32_t>(at), raw.data(), raw.size()))
            return false;
        entries.clear();
        for (size_t i = 0; i < total; i++)
            entries.push_back({U32(raw.data() + i * 8), U32(raw.data() + i * 8 + 4)});
        return true;
    }

    bool FindVersionData(uint32_t rsrc_rva, uint32_t &data_rva, uint32_t &data_size)
    {
        std::vector<Entry> entries;
        size_t named;

        // Level 1: the resource type.
        if (!ReadDirectory(rsrc_rva, 0, entries, named))
            return false;
        // Points into entries, which the next ReadDirectory refills, so it must not be used after
        // that call.
        const Entry *type = nullptr;
        for (size_t i = named; i < entries.size() && !type; i++)
            if (entries[i].name == resource_type_version)
                type = &entries[i];
        if (!type || !(type->target & subdirectory_flag))
            return false;

        // Level 2: the resource name, 1 by preference.
        if (!ReadDirectory(rsrc_rva, type->target & ~subdirectory_flag, entries, named))
            return false;
        // The fallback may be an entry with a string name; the search for 1 looks only at the
        // numbered ones.
        Entry name = entries[0];
        for (size_t i = named; i < entries.size(); i++)
            if (entries[i].name == version_resource_name)
            {
                name = entries[i];
                break;
            }
        if (!(name.target & subdirectory_flag))
            return false;

        // Level 3: the language; the first one is taken.
        if (!ReadDirectory(rsrc_rva, name.target & ~subdirectory_flag, entries, named))
            return false;
        if (entries[0].target & subdirectory_flag)
            return false;

        // Unlike the directory offsets, the address in this data entry is a virtual address of the
        // image, not relative to the resource table.
        uint8_t leaf[16];
        uint64_t at = static_cast<uint64_t>(rsrc_rva) + entries[0].target;
        if (at > UINT32_MAX || !ReadRva(static_cast<uint32_t>(at), leaf, sizeof(leaf)))
            return false;
        data_rva = U32(leaf);
        data_size = U32(leaf + 4);
        return true;
    }

    static VersionStatus ParseVersionInfo(const std::vector<uint8_t> &data, FixedFileInfo &info)
    {
        // wLength, wValueLength, wType, the key "VS_VERSION_INFO" in UTF-16
        // with its terminating zero, padding to 4 bytes, then the record.
        static const char key[] = "VS_VERSION_INFO";
        const size_t key_bytes = sizeof(key) * 2;
        if (data.size() < 6 + key_bytes)
            return VersionStatus::None;

        size_t length = U16(data.data());
        size_t value_length = U16(data.data() + 2);
        // The declared length may be shorter than the block, and from here on it is the limit that
        // counts.
        if (length > data.size() || length < 6 + key_bytes)
            return VersionStatus::None;
        // The loop includes the terminating zero, so a longer key that merely begins the same way
        // is refused.
        for (size_t i = 0; i < sizeof(key); i++)
            if (U16(data.data() + 6 + 2 * i) != static_cast<uint8_t>(key[i]))
                return VersionStatus::None;

        // The header and key take 6 + 32 = 38 bytes, so the record starts at 40 and length must be
        // at least 92.
        size_t value_at = (6 + key_bytes + 3) & ~static_cast<size_t>(3);
        if (value_length == 0)
            return VersionStatus::Empty;
        // A value longer than 52 bytes is accepted and the excess ignored.
        if (value_length < fixed_file_info_size || value_at + fixed_file_info_size > length)
            return VersionStatus::None;

        uint32_t fields[13];
        for (size_t i = 0; i < 13; i++)
            fields[i] = U32(data.data() + value_at + 4 * i);
        info.signature = fields[0];
        info.struct_version = fields[1];
        info.file_version_ms = fields[2];
        info.file_version_ls = fields[3];
        info.product_version_ms = fields[4];
        info.product_version_ls = fields[5];
        info.file_flags_mask = fields[6];
        info.file_flags = fields[7];
        info.file_os = fields[8];
        info.file_type = fields[9];
        info.file_subtype = fields[10];
        info.file_date_ms = fields[11];
        info.file_date_ls = fields[12];
        return VersionStatus::Found;
    }

    Source &mSrc;
    std::vector<Section> mSections;
};

} // namespace

VersionStatus ReadFixedFileInfo(const std::string &path, FixedFileInfo &info)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return VersionStatus::None;
    FileSource src(f);
    // The status is kept in a local so that the file is closed whatever the outcome.
    VersionStatus st = PeReader(src).Run(info);
    fclose(f);
    return st;
}

// The block is read in place and must stay valid during the call; one too short for the 64-byte
// DOS header gives None.
VersionStatus ReadFixedFileInfo(const uint8_t *data, size_t size, FixedFileInfo &info)
{
    MemorySource src(data, size);
    return PeReader(src).Run(info);
}

} // namespace pever
