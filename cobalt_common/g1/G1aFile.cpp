/*
 * Loads animation files into per-bone channels of keys, evaluates keys and writes the files back.
 * After the header, a file has one 4-byte record per bone, then an info area with each channel's
 * opcode, key count, first block and frames, then 32-byte blocks of packed cubic coefficients.
 * Loading follows these links from record to info to blocks and checks them against the file's
 * size. Saving builds the three areas separately and joins them in that order. Coefficients stay
 * packed in memory until GetValue unpacks them.
 */
#include "g1/G1aFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FixedMemoryStream.h"
#include "Utils.h"
#include "debug.h"
#include "g1/G1ByteOrder.h"

namespace {

constexpr uint32_t kMagic = 0x4732415F; // "_A2G"
constexpr size_t kHeaderSize30 = 28;
constexpr size_t kHeaderSize50 = 32;
constexpr size_t kBlockSize = 32;       // four packed vectors per key
// Largest ratio of the keys' coefficient bytes to the file's size that a load
// accepts: shared blocks are fine, a file that would fill the memory is not.
constexpr uint64_t kMaxUnpackFactor = 64;

void ReportTruncated()
{
    DebugPrintf("This g1a file is truncated or its offsets point outside of it.\n");
}

// Channel slot of an opcode, or null for an unknown opcode.
std::vector<G1aKey> *ChannelOf(G1aBone &bone, uint16_t opcode)
{
    // These numbers must match the order of the channels array in Save, which writes the array
    // index as the opcode.
    switch (opcode)
    {
    case 0: return &bone.rotation;
    case 1: return &bone.translation;
    case 2: return &bone.scale;
    default: return nullptr;
    }
}

} // namespace

// Evaluates the cubic c0 + c1*t + c2*t^2 + c3*t^3 for each component, where t is the share of the
// span that has passed since this key.
void G1aKey::GetValue(float out[3], uint16_t offset, uint16_t span) const
{
    float c[4][3];
    for (int i = 0; i < 4; i++)
        G1aFile::UnpackVector(coefficients[i], c[i]);

    // Position within the key in 16.16 fixed point; a zero span stays at the key.
    float t = 0.0f;
    // The division is done on integers and drops the remainder. Offset 1 in a span of 4 gives
    // 65536 / 4 = 16384, so t is 0.25. A 16-bit offset shifted by 16 still fits in 32 bits.
    if (span != 0)
        t = static_cast<float>((static_cast<uint32_t>(offset) << 16) / span) / 65536.0f;

    for (int j = 0; j < 3; j++)
        out[j] = c[0][j] + c[1][j] * t + c[2][j] * t * t + c[3][j] * t * t * t;
}

G1aFile::G1aFile()
{
    Reset();
}

G1aFile::~G1aFile()
{
}

void G1aFile::Reset()
{
    version = 50;
    framerate = 60.0f;
    duration = 0;
    bones.clear();
}

bool G1aFile::Load(const uint8_t *buf, size_t size)
{
    // Old bones have to be gone before parsing: LoadFromStream keeps existing bones when it
    // resizes, and would report their filled channels as duplicates.
    Reset();
    FixedMemoryStream stream(const_cast<uint8_t *>(buf), size);
    return LoadFromStream(stream);
}

whole_file::Limit G1aFile::LoadLimit() const
{
    whole_file::Limit limit;
    limit.max_size = 0xFFFFFFFFull;
    limit.what = "a G1A file";
    // A file too short for the header is left to Load, which says so.
    limit.head_size = kHeaderSize30;
    // Looks at the signature alone, so that a file of another kind is refused from its first
    // bytes; the version is left to LoadFromStream.
    limit.check_head = [](const uint8_t *head, size_t size, uint64_t, uint64_t *) {
        if (size < kHeaderSize30 || GetLE32(head) == kMagic)
            return true;
        DebugPrintf("Unrecognized g1a signature 0x%08x.\n", GetLE32(head));
        return false;
    };
    return limit;
}

bool G1aFile::LoadFromStream(FixedMemoryStream &stream)
{
    const uint64_t file_size = stream.GetSize();

    // The 28 bytes common to both versions first, so that an empty version-30
    // animation (a bare header) loads too.
    uint8_t header[kHeaderSize50];
    if (!stream.Read(header, kHeaderSize30))
    {
        ReportTruncated();
        return false;
    }

    uint32_t magic = GetLE32(header);
    if (magic != kMagic)
    {
        DebugPrintf("Unrecognized g1a signature 0x%08x.\n", magic);
        return false;
    }

    // The version is stored as four digits in reverse order: 30 is "0030" and appears as "0300".
    if (memcmp(header + 4, "0300", 4) == 0)
    {
        version = 30;
    }
    else if (memcmp(header + 4, "0500", 4) == 0)
    {
        version = 50;
        // Version 50 has one more 32-bit word. It must be consumed here, because the bone records
        // are taken to start at the current position.
        if (!stream.Read(header + kHeaderSize30, kHeaderSize50 - kHeaderSize30))
        {
            ReportTruncated();
            return false;
        }
        uint32_t unk_1C = GetLE32(header + 0x1C);
        if (unk_1C != 0)
            DebugPrintf("Warning: value unk_1C different than 0 (0x%08x)\n", unk_1C);
    }
    else
    {
        DebugPrintf("This g1a file has an unsupported version.\n");
        return false;
    }

    memcpy(&framerate, header + 0x0C, sizeof(float));
    duration = GetLE16(header + 0x10);

    // The bone count is in the upper 12 bits, so 0x0230 means 35 bones. The lower four bits cause
    // only a warning.
    uint16_t bones_word = GetLE16(header + 0x12);
    if (bones_word & 0xF)
        DebugPrintf("Warning: This value has something else at bits 0-3 (0x%08x)\n", bones_word);

    const uint32_t num_bones = bones_word >> 4;
    const uint64_t records_pos = stream.Tell();
    // With two bones in version 50, the records start at 32 and the info area at 40. The header
    // word at 0x14 is the info area's size, which leads to the coefficients. The sums are 64-bit
    // so that large offsets can't wrap before they are checked.
    const uint64_t info_base = records_pos + 4ull * num_bones;
    const uint64_t coef_base = info_base + GetLE32(header + 0x14);

    if (info_base > file_size)
    {
        ReportTruncated();
        return false;
    }

    // Channels may share their frames and coefficient blocks, so a small file
    // can describe many keys; what it may unpack to is bounded by its size.
    const uint64_t max_key_bytes = kMaxUnpackFactor * file_size;
    uint64_t keys_total = 0;

    bones.resize(num_bones);

    for (uint32_t b = 0; b < num_bones; b++)
    {
        G1aBone &bone = bones[b];
        const uint64_t record_pos = records_pos + 4ull * b;

        uint32_t record;
        // Reading a bone's channels moves the stream elsewhere, so each record is sought by its
        // own position.
        if (!stream.Seek(static_cast<int64_t>(record_pos), 0) || !stream.Read32(&record))
        {
            ReportTruncated();
            return false;
        }

        // Version 30 has the info offset in the upper 16 bits, and version 50 has it from bit 14
        // up. Moving it down lets the code below decode both: 0x00030052 becomes 0x0000C052, which
        // is bone id 5 with 2 channels, 3 words (12 bytes) into the info area.
        if (version == 30)
            record = ((record >> 16) << 14) | (record & 0x3FFF);

        bone.id = static_cast<uint16_t>((record >> 4) & 0x3FF);
        const uint32_t num_channels = record & 0xF;
        const uint64_t info_pos = info_base + 4ull * (record >> 14);

        if (!stream.Seek(static_cast<int64_t>(info_pos), 0))
        {
            ReportTruncated();
            return false;
        }

        for (uint32_t c = 0; c < num_channels; c++)
        {
            uint16_t opcode, count;
            uint32_t first_block;
            if (!stream.Read16(&opcode))
            {
                ReportTruncated();
                return false;
            }

            std::vector<G1aKey> *channel = ChannelOf(bone, opcode);
            if (!channel)
            {
                DebugPrintf("Unrecognized opcode %u\n", opcode);
                return false;
            }
            // Each of the three slots can be filled once per bone. A channel with no keys leaves
            // its slot empty and so doesn't block a later one with the same opcode.
            if (!channel->empty())
            {
                DebugPrintf("Duplicated rotation detected.\n");
                return false;
            }

            if (!stream.Read16(&count) || !stream.Read32(&first_block))
            {
                ReportTruncated();
                return false;
            }

            const uint64_t frames_pos = stream.Tell();
            // Frames are padded to a multiple of 4 bytes: 3 keys take 6 bytes plus 2 of padding.
            const uint64_t after_frames = frames_pos + 2ull * count + ((count & 1) ? 2 : 0);
            const uint64_t coef_pos = coef_base + kBlockSize * static_cast<uint64_t>(first_block);

            // Checked against the file before the keys are made.
            if (frames_pos + 2ull * count > file_size || coef_pos + kBlockSize * count > file_size)
            {
                ReportTruncated();
                return false;
            }
            // The total runs over all bones and channels, since a single channel may look
            // harmless. A file of 1000 bytes may unpack to 64000, which is 2000 keys.
            keys_total += count;
            if (keys_total * kBlockSize > max_key_bytes)
            {
                DebugPrintf("This g1a file would unpack to more than %u times its own size (%llu keys in %llu "
                            "bytes).\n",
                            static_cast<unsigned>(kMaxUnpackFactor), static_cast<unsigned long long>(keys_total),
                            static_cast<unsigned long long>(file_size));
                return false;
            }

            channel->resize(count);
            for (G1aKey &key : *channel)
            {
                if (!stream.Read16(&key.frame))
                {
                    ReportTruncated();
                    return false;
                }
            }

            // The coefficients are in another area, so the stream leaves the channel list here and
            // is brought back below for the next channel.
            if (!stream.Seek(static_cast<int64_t>(coef_pos), 0))
            {
                ReportTruncated();
                return false;
            }
            for (G1aKey &key : *channel)
            {
                for (uint64_t &coef : key.coefficients)
                {
                    if (!stream.Read64(&coef))
                    {
                        ReportTruncated();
                        return false;
                    }
                }
            }

            // The pad after an odd number of frames may be the last bytes of
            // the file only if something follows; a missing pad with no next
            // channel is harmless, so only a channel that follows checks it.
            if (c + 1 < num_channels && !stream.Seek(static_cast<int64_t>(after_frames), 0))
            {
                ReportTruncated();
                return false;
            }
        }
    }

    return true;
}

// Returns an array made with new[], which the caller must free with delete[]. On failure the
// result is null and *size is not touched.
uint8_t *G1aFile::Save(size_t *size)
{
    // The header keeps the count in 12 bits.
    if (bones.size() > 4095)
    {
        DebugPrintf("Too many bones (%zu), a g1a file holds 4095 at most; cannot save.\n", bones.size());
        return nullptr;
    }

    // The three areas are built apart and joined behind the header. Plain
    // byte vectors: a G1A is small, and a growing stream would reserve
    // megabytes for each area.
    std::vector<uint8_t> records, info, coefs;

    auto append = [](std::vector<uint8_t> &area, const void *src, size_t n) {
        const uint8_t *p = static_cast<const uint8_t *>(src);
        area.insert(area.end(), p, p + n);
    };
    auto write16 = [&](std::vector<uint8_t> &area, uint16_t v) {
        v = val16(v);
        append(area, &v, sizeof(v));
    };
    auto write32 = [&](std::vector<uint8_t> &area, uint32_t v) {
        v = val32(v);
        append(area, &v, sizeof(v));
    };
    auto write64 = [&](std::vector<uint8_t> &area, uint64_t v) {
        v = val64(v);
        append(area, &v, sizeof(v));
    };

    for (const G1aBone &bone : bones)
    {
        // The record has 10 bits for the id, so 1023 is the highest that can be stored.
        if (bone.id >= 1024)
        {
            DebugPrintf("Bone id %u greater than 1024, cannot save.\n", bone.id);
            return nullptr;
        }

        const std::vector<G1aKey> *channels[3] = {&bone.rotation, &bone.translation, &bone.scale};
        uint32_t num_channels = 0;
        for (const auto *ch : channels)
        {
            if (ch->size() > 0xFFFF)
            {
                DebugPrintf("Bone id %u has %zu keys in one channel, a g1a channel holds 65535 at most; cannot save.\n",
                            bone.id, ch->size());
                return nullptr;
            }
            // Empty channels are neither counted nor written, and this count must match what the
            // opcode loop below puts out.
            if (!ch->empty())
                num_channels++;
        }

        // The record counts in 4-byte words. The division is exact because a channel's head takes
        // 8 bytes and its frames are padded to a multiple of 4.
        const uint64_t offset4 = info.size() / 4;
        uint32_t record = num_channels | (static_cast<uint32_t>(bone.id) << 4);
        // The offset has 18 bits in version 50, enough for 1 MiB of info, and 16 bits otherwise,
        // enough for 256 KiB. For bone id 5 with 2 channels at word 3, the record is 0xC052 in
        // version 50 and 0x30052 in version 30.
        if (version >= 50)
        {
            if (offset4 >= 0x40000)
            {
                DebugPrintf("Animation overflow.\n");
                return nullptr;
            }
            record |= static_cast<uint32_t>(offset4) << 14;
        }
        else
        {
            if (offset4 >= 0x10000)
            {
                DebugPrintf("Animation overflow, try using version 50 of format.\n");
                return nullptr;
            }
            record |= static_cast<uint32_t>(offset4) << 16;
        }
        write32(records, record);

        for (uint16_t opcode = 0; opcode < 3; opcode++)
        {
            const std::vector<G1aKey> &keys = *channels[opcode];
            if (keys.empty())
                continue;

            write16(info, opcode);
            write16(info, static_cast<uint16_t>(keys.size()));
            // The block number must be taken before this channel's coefficients are appended. Each
            // key adds one 32-byte block, and blocks shared in a loaded file are written
            // separately for each channel.
            write32(info, static_cast<uint32_t>(coefs.size() / kBlockSize));
            for (const G1aKey &key : keys)
                write16(info, key.frame);
            // Without this padding the next channel would start off a 4-byte boundary, where
            // neither the record's offset nor the load would find it.
            if (keys.size() & 1)
                write16(info, 0);

            for (const G1aKey &key : keys)
                for (uint64_t coef : key.coefficients)
                    write64(coefs, coef);
        }
    }

    const size_t header_size = (version <= 30) ? kHeaderSize30 : kHeaderSize50;
    const size_t records_size = records.size();
    const size_t info_size = info.size();
    const size_t coefs_size = coefs.size();
    const size_t total = header_size + records_size + info_size + coefs_size;

    uint8_t header[kHeaderSize50] = {};
    PutLE32(header, kMagic);
    // The digits are written backwards, as the load expects: 50 is padded to "0050" and stored as
    // "0500".
    std::string text = ToPaddedString(static_cast<int>(version), 4);
    std::reverse(text.begin(), text.end());
    memcpy(header + 4, text.data(), std::min<size_t>(text.size(), 4));
    PutLE32(header + 0x08, static_cast<uint32_t>(total));
    memcpy(header + 0x0C, &framerate, sizeof(float));
    PutLE16(header + 0x10, duration);
    // Multiplying by 16 puts the count above the four low bits. The limit of 4095 checked at the
    // start gives 65520, which still fits in 16 bits.
    PutLE16(header + 0x12, static_cast<uint16_t>(bones.size() * 16));
    PutLE32(header + 0x14, static_cast<uint32_t>(info_size));
    PutLE32(header + 0x18, static_cast<uint32_t>(coefs_size / kBlockSize));
    // 0x1C (unk_1C, version 50) stays 0.

    uint8_t *out = new uint8_t[total];
    uint8_t *p = out;
    memcpy(p, header, header_size);
    p += header_size;
    // The order is fixed, because the load works out where the info and coefficient areas start
    // from the sizes of those before them.
    for (const std::vector<uint8_t> *area : {&records, &info, &coefs})
    {
        if (!area->empty())
            memcpy(p, area->data(), area->size());
        p += area->size();
    }

    *size = total;
    return out;
}

void G1aFile::UnpackVector(uint64_t packed, float out[3])
{
    if (!out)
        return;

    // The top 4 bits hold an exponent shared by all three components, and below it are three
    // signed 20-bit integers, the first component highest.
    const int e = static_cast<int>(packed >> 60);
    const int shifts[3] = {40, 20, 0};
    for (int i = 0; i < 3; i++)
    {
        int32_t m = static_cast<int32_t>((packed >> shifts[i]) & 0xFFFFF);
        // Bit 19 is the sign, so 0xFFFFF becomes -1.
        if (m & 0x80000)
            m -= 0x100000;
        // The value is m * 2^(e - 15): with exponent 0, an integer of 32768 stands for 1.0.
        out[i] = std::ldexp(static_cast<float>(m), e - 15);
    }
}

uint64_t G1aFile::PackVector(const float v[3])
{
    // The smallest exponent that fits gives the finest steps, so the search goes upwards. 20.0
    // scales to 655360 at exponent 0, which is too large, and to 327680 at exponent 1, which fits.
    // The largest component decides the precision of all three.
    for (int e = 0; e < 16; e++)
    {
        int32_t m[3];
        bool fits = true;
        for (int i = 0; i < 3 && fits; i++)
        {
            // Rounding comes before the range test, so a value that rounds up to 524288 is refused
            // and not wrapped to a negative number.
            float scaled = roundf(std::ldexp(v[i], 15 - e));
            // Compared as floats before converting: NaN and huge values never fit.
            if (scaled >= -524288.0f && scaled <= 524287.0f)
                m[i] = static_cast<int32_t>(scaled);
            else
                fits = false;
        }
        if (!fits)
            continue;

        // Masking to 20 bits keeps the two's complement form that UnpackVector extends again.
        return (static_cast<uint64_t>(e) << 60) |
               ((static_cast<uint64_t>(static_cast<uint32_t>(m[0])) & 0xFFFFF) << 40) |
               ((static_cast<uint64_t>(static_cast<uint32_t>(m[1])) & 0xFFFFF) << 20) |
               (static_cast<uint64_t>(static_cast<uint32_t>(m[2])) & 0xFFFFF);
    }

    DebugPrintf("No exponent suitable for %f %f %f!\n", v[0], v[1], v[2]);
    // Zero unpacks to the vector 0, 0, 0, so the message above is the only sign that packing
    // failed.
    return 0;
}

// Adds zeros on the left up to the width. Longer text comes back whole, which is why Save copies
// at most four characters.
std::string ToPaddedString(int value, uint8_t width)
{
    std::string text = Utils::ToString(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}
