/*
 * Converts the geometry chunk between its binary form and the structures in memory. Reading walks
 * the sections by their stored sizes and hands each one a stream that ends with that section; the
 * section reads a count and then lets each record read itself. Writing goes the same way down, but
 * puts placeholders in the headers and seeks back to fill in sizes and counts once they are known.
 * Each Read and its Write must therefore list the same fields in the same order. Counts are
 * checked against the data left before memory is reserved, and a section's valid flag records that
 * it was present and fully read.
 */
#include "g1/G1MGChunk.h"

#include <cstdio>
#include <cstring>

#include "FixedMemoryStream.h"
#include "Utils.h"
#include "debug.h"

namespace {

// The last header field, the section count at 0x2C, ends exactly at 48.
constexpr uint32_t G1MG_HEADER_SIZE = 48;
// Three words: id, size and record count. Section 1 has no count and so needs only 8 bytes.
constexpr uint32_t SECTION_HEADER_SIZE = 12;

// The position must not be past the end, or this unsigned subtraction wraps to a huge value and
// the size checks built on it stop working.
uint64_t BytesLeft(MemoryStream &stream)
{
    return stream.GetSize() - stream.Tell();
}

// A size of 0 succeeds without touching the stream, so callers can pass the data() of an empty
// vector, which may be null.
bool ReadRaw(FixedMemoryStream &stream, void *dst, uint64_t size)
{
    return size == 0 || stream.Read(dst, size);
}

// size bytes at the position into out, built from them directly rather
// than zero-filled and then overwritten.
bool ReadBytes(FixedMemoryStream &stream, std::vector<uint8_t> &out, uint64_t size)
{
    // Stays null for a size of 0, which makes the assign below an empty range that just clears
    // out. Otherwise it points into the stream's own memory, and assign makes the copy.
    uint8_t *p = nullptr;
    if (size != 0 && !stream.FastRead(&p, size))
        return false;
    out.assign(p, p + size);
    return true;
}

bool WriteRaw(MemoryStream &stream, const void *src, uint64_t size)
{
    return size == 0 || stream.Write(src, size);
}

// Skips bytes up to the next multiple of 4 of the position, stopping at the end of the data.
void SkipAlignment(FixedMemoryStream &stream)
{
    uint64_t pos = stream.Tell();
    // Rounds up: 13 becomes 16, while 16 stays. The position counts from the start of the stream's
    // memory, not from the start of the section.
    uint64_t target = (pos + 3) & ~uint64_t(3);
    // The last buffer may lack its padding. Stopping at the end keeps BytesLeft from wrapping.
    if (target > stream.GetSize())
        target = stream.GetSize();
    stream.Seek(static_cast<int64_t>(target), SEEK_SET);
}

bool WriteAlignment(MemoryStream &stream)
{
    uint8_t zero = 0;
    // Adds at most three zero bytes, counted from the start of the output stream.
    while (stream.Tell() % 4)
        if (!stream.Write(&zero, 1))
            return false;
    return true;
}

// A count read from the file is refused when the data left cannot hold that
// many records of at least min_size bytes, before anything is reserved for it.
bool CountFits(FixedMemoryStream &stream, uint64_t count, uint64_t min_size, const char *what)
{
    // The product is formed in 64 bits, so a 32-bit count cannot overflow it. A count of 1000 with
    // records of 12 bytes needs 12000 bytes left.
    if (count * min_size > BytesLeft(stream))
    {
        DebugPrintf("G1MG: %llu %s do not fit in the data left (%llu bytes).\n", static_cast<unsigned long long>(count),
                    what, static_cast<unsigned long long>(BytesLeft(stream)));
        return false;
    }
    return true;
}

// Sizes and counts are stored as 32-bit words; checking before the cast stops a larger value from
// being silently cut.
bool FitsU32(uint64_t v, const char *what)
{
    if (v > 0xFFFFFFFFull)
    {
        DebugPrintf("G1MG: %s too large to store (%llu).\n", what, static_cast<unsigned long long>(v));
        return false;
    }
    return true;
}

// Smallest stored size of one record of each kind, for the count checks.
template <typename T> constexpr uint64_t MinRecordSize();
// These are the fixed fields alone, with every list empty: 16 here is the four-word header of a
// material without textures. Too large a value would refuse good files; a smaller one only weakens
// the check.
template <> constexpr uint64_t MinRecordSize<G1MGMaterial>() { return 16; }
template <> constexpr uint64_t MinRecordSize<G1MGMaterialAttributes>() { return 4; }
template <> constexpr uint64_t MinRecordSize<G1MGVertexBuffer>() { return 16; }
// Two counts, one for the references and one for the semantics.
template <> constexpr uint64_t MinRecordSize<G1MGLayout>() { return 8; }
template <> constexpr uint64_t MinRecordSize<G1MGBonesMap>() { return 4; }
template <> constexpr uint64_t MinRecordSize<G1MGIndexBuffer>() { return 12; }
// Fourteen words of 4 bytes; this record has no variable part.
template <> constexpr uint64_t MinRecordSize<G1MGSubmesh>() { return 56; }
template <> constexpr uint64_t MinRecordSize<G1MGLodGroup>() { return 36; }

// There is no general body, so a new section type needs its own specialization here and for
// MinRecordSize before it can be built.
template <typename T> const char *RecordName();
template <> const char *RecordName<G1MGMaterial>() { return "materials"; }
template <> const char *RecordName<G1MGMaterialAttributes>() { return "attribute lists"; }
template <> const char *RecordName<G1MGVertexBuffer>() { return "vertex buffers"; }
template <> const char *RecordName<G1MGLayout>() { return "layouts"; }
template <> const char *RecordName<G1MGBonesMap>() { return "bone maps"; }
template <> const char *RecordName<G1MGIndexBuffer>() { return "index buffers"; }
template <> const char *RecordName<G1MGSubmesh>() { return "submeshes"; }
template <> const char *RecordName<G1MGLodGroup>() { return "LOD groups"; }

// The position is the stored code, so TEXCOORD is 5. Reordering the names would change the meaning
// of existing files and XML.
const char *const SEMANTIC_NAMES[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",    "PSIZE",
                                      "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                      "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};

// Null marks a code without a name. The trailing underscore of the last entry keeps code 13
// distinct from code 5, so that looking up a name gives back the code it came from.
const char *const FORMAT_NAMES[] = {"R32_FLOAT",          "R32G32_FLOAT",      "R32G32B32_FLOAT",
                                    "R32G32B32A32_FLOAT", nullptr,             "R8G8B8A8_UINT",
                                    nullptr,              "R16G16B16A16_UINT", nullptr,
                                    "R32G32B32A32_UINT",  "R16G16_FLOAT",      "R16G16B16A16_FLOAT",
                                    nullptr,              "R8G8B8A8_UINT_"};

} // namespace

// --- Code names ------------------------------------------------------------

const char *G1MGSemanticName(unsigned type)
{
    return type < sizeof(SEMANTIC_NAMES) / sizeof(SEMANTIC_NAMES[0]) ? SEMANTIC_NAMES[type] : nullptr;
}

const char *G1MGFormatName(unsigned format)
{
    // Null comes back both for a code past the table and for a gap inside it, so callers need one
    // test for either.
    return format < sizeof(FORMAT_NAMES) / sizeof(FORMAT_NAMES[0]) ? FORMAT_NAMES[format] : nullptr;
}

// The match is exact, including case. *type is left alone when nothing matches.
bool G1MGSemanticFromName(const std::string &name, unsigned *type)
{
    for (unsigned i = 0; i < sizeof(SEMANTIC_NAMES) / sizeof(SEMANTIC_NAMES[0]); i++)
        if (name == SEMANTIC_NAMES[i])
        {
            *type = i;
            return true;
        }
    return false;
}

bool G1MGFormatFromName(const std::string &name, unsigned *format)
{
    // Gaps are skipped before the comparison, because comparing a std::string with a null pointer
    // is undefined.
    for (unsigned i = 0; i < sizeof(FORMAT_NAMES) / sizeof(FORMAT_NAMES[0]); i++)
        if (FORMAT_NAMES[i] && name == FORMAT_NAMES[i])
        {
            *format = i;
            return true;
        }
    return false;
}

// --- Materials -------------------------------------------------------------

bool G1MGMaterial::Read(FixedMemoryStream &stream)
{
    // The second word is the texture count, which is checked and turned into the vector's size
    // rather than kept as a member.
    uint32_t h[4];
    if (!ReadRaw(stream, h, sizeof(h)))
        return false;
    Index = h[0];
    U_08 = h[2];
    U_0C = h[3];
    if (!CountFits(stream, h[1], sizeof(G1MGTexture), "textures"))
        return false;
    textures.resize(h[1]);
    // Textures are copied as one block, so the memory layout of G1MGTexture is the file layout; a
    // new or reordered member would change the format.
    return ReadRaw(stream, textures.data(), textures.size() * sizeof(G1MGTexture));
}

bool G1MGMaterial::Write(MemoryStream &stream) const
{
    if (!FitsU32(textures.size(), "texture count"))
        return false;
    uint32_t h[4] = {Index, static_cast<uint32_t>(textures.size()), U_08, U_0C};
    return WriteRaw(stream, h, sizeof(h)) && WriteRaw(stream, textures.data(), textures.size() * sizeof(G1MGTexture));
}

// --- Attributes ------------------------------------------------------------

bool G1MGAttribute::Read(FixedMemoryStream &stream)
{
    // The stored record size covers the 16-byte header too, so the start is needed to work out how
    // much of the record is left for the value.
    uint64_t start = stream.Tell();
    uint8_t h[16];
    if (!ReadRaw(stream, h, sizeof(h)))
        return false;
    uint32_t record_size, name_length;
    memcpy(&record_size, h, 4);
    memcpy(&name_length, h + 4, 4);
    memcpy(&u_08, h + 8, 4);
    memcpy(&data_type, h + 12, 2);
    memcpy(&data_count, h + 14, 2);

    uint8_t *name_field;
    if (!stream.FastRead(&name_field, name_length))
    {
        DebugPrintf("G1MG: attribute name runs past the end of the data.\n");
        return false;
    }
    // The name ends at the first zero byte, which drops the padding. A field without a zero is
    // taken whole, and the search never leaves the field.
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(name_field, 0, name_length));
    name.assign(reinterpret_cast<const char *>(name_field), nul ? static_cast<size_t>(nul - name_field) : name_length);

    // With a record size of 36 and a name field of 8, 24 bytes are used and the value gets 12. A
    // record size no larger than what was used gives an empty value, and the next record is read
    // right after the name.
    uint64_t consumed = stream.Tell() - start;
    value.clear();
    if (record_size > consumed)
    {
        uint64_t rest = record_size - consumed;
        if (rest > BytesLeft(stream))
        {
            DebugPrintf("G1MG: attribute \"%s\" runs past the end of the data.\n", name.c_str());
            return false;
        }
        value.resize(rest);
        return ReadRaw(stream, value.data(), rest);
    }
    return true;
}

bool G1MGAttribute::Write(MemoryStream &stream) const
{
    // Room for the name and at least one zero, rounded up to 4: "abc" takes 4 bytes and "abcd"
    // takes 8. The value that follows is not padded.
    uint64_t name_length = (name.size() + 1 + 3) & ~uint64_t(3);
    uint64_t record_size = 16 + name_length + value.size();
    if (!FitsU32(record_size, "attribute"))
        return false;
    uint8_t h[16];
    uint32_t rs = static_cast<uint32_t>(record_size), nl = static_cast<uint32_t>(name_length);
    memcpy(h, &rs, 4);
    memcpy(h + 4, &nl, 4);
    memcpy(h + 8, &u_08, 4);
    memcpy(h + 12, &data_type, 2);
    memcpy(h + 14, &data_count, 2);
    std::vector<uint8_t> name_field(name_length, 0);
    memcpy(name_field.data(), name.data(), name.size());
    return WriteRaw(stream, h, sizeof(h)) && WriteRaw(stream, name_field.data(), name_field.size()) &&
           WriteRaw(stream, value.data(), value.size());
}

bool G1MGMaterialAttributes::Read(FixedMemoryStream &stream)
{
    uint32_t count;
    // 16 is the fixed header of an attribute, the least that one can occupy with an empty name
    // field and no value.
    if (!stream.Read32(&count) || !CountFits(stream, count, 16, "attributes"))
        return false;
    attributes.resize(count);
    for (auto &a : attributes)
        if (!a.Read(stream))
            return false;
    return true;
}

bool G1MGMaterialAttributes::Write(MemoryStream &stream) const
{
    if (!FitsU32(attributes.size(), "attribute count") || !stream.Write32(static_cast<uint32_t>(attributes.size())))
        return false;
    for (const auto &a : attributes)
        if (!a.Write(stream))
            return false;
    return true;
}

// --- Vertex buffers --------------------------------------------------------

bool G1MGVertexBuffer::Read(FixedMemoryStream &stream)
{
    uint32_t h[4];
    if (!ReadRaw(stream, h, sizeof(h)))
        return false;
    u_00 = h[0];
    vertex_size = h[1];
    u_0c = h[3];
    uint32_t count = h[2];
    // Write works out the vertex count from the byte count, so vertices of size 0 could not be
    // stored again.
    if (vertex_size == 0 && count != 0)
    {
        DebugPrintf("G1MG: vertex buffer with %u vertices of size 0.\n", count);
        return false;
    }
    // Widened before multiplying: 65536 vertices of 65536 bytes would come to 0 in 32 bits and
    // slip past the check.
    uint64_t size = static_cast<uint64_t>(vertex_size) * count;
    if (size > BytesLeft(stream))
    {
        DebugPrintf("G1MG: vertex buffer of %u vertices of %u bytes does not fit in the data left.\n", count,
                    vertex_size);
        return false;
    }
    return ReadBytes(stream, data, size);
}

bool G1MGVertexBuffer::Write(MemoryStream &stream) const
{
    // Only whole vertices can be stored, because the file holds a count and not a byte size. 120
    // bytes at 24 per vertex give a count of 5.
    if ((vertex_size == 0 && !data.empty()) || (vertex_size != 0 && data.size() % vertex_size != 0))
    {
        DebugPrintf("G1MG: vertex buffer of %zu bytes is not a whole number of %u-byte vertices.\n", data.size(),
                    vertex_size);
        return false;
    }
    uint64_t count = vertex_size ? data.size() / vertex_size : 0;
    if (!FitsU32(count, "vertex count"))
        return false;
    uint32_t h[4] = {u_00, vertex_size, static_cast<uint32_t>(count), u_0c};
    return WriteRaw(stream, h, sizeof(h)) && WriteRaw(stream, data.data(), data.size());
}

// --- Layouts ---------------------------------------------------------------

bool G1MGSemantic::Read(FixedMemoryStream &stream)
{
    uint16_t last;
    if (!stream.Read16(&buffer_index) || !stream.Read16(&offset) || !stream.Read16(&format) ||
        !stream.Read16(&last))
        return false;
    // The last word packs two bytes: 0x0105 is type 5 with index 1. Reading it as one 16-bit value
    // leaves the byte order to the stream, and Write packs it the same way.
    type = static_cast<uint8_t>(last & 0xFF);
    index = static_cast<uint8_t>(last >> 8);
    return true;
}

bool G1MGSemantic::Write(MemoryStream &stream) const
{
    return stream.Write16(buffer_index) && stream.Write16(offset) && stream.Write16(format) &&
           stream.Write16(static_cast<uint16_t>(type | (index << 8)));
}

bool G1MGLayout::Read(FixedMemoryStream &stream)
{
    // One variable serves both lists in turn: first the count of references, then, once these are
    // read, the count of semantics.
    uint32_t count;
    if (!stream.Read32(&count) || !CountFits(stream, count, 4, "layout references"))
        return false;
    Refs.resize(count);
    if (!ReadRaw(stream, Refs.data(), count * 4ull))
        return false;
    // A semantic is four 16-bit words, hence 8 bytes each.
    if (!stream.Read32(&count) || !CountFits(stream, count, 8, "semantics"))
        return false;
    semantics.resize(count);
    for (auto &s : semantics)
        if (!s.Read(stream))
            return false;
    return true;
}

bool G1MGLayout::Write(MemoryStream &stream) const
{
    // Both counts are tested before the first word goes out, so an oversized list fails without
    // leaving half a layout in the stream.
    if (!FitsU32(Refs.size(), "layout reference count") || !FitsU32(semantics.size(), "semantic count"))
        return false;
    if (!stream.Write32(static_cast<uint32_t>(Refs.size())) || !WriteRaw(stream, Refs.data(), Refs.size() * 4) ||
        !stream.Write32(static_cast<uint32_t>(semantics.size())))
        return false;
    for (const auto &s : semantics)
        if (!s.Write(stream))
            return false;
    return true;
}

// --- Bone maps -------------------------------------------------------------

bool G1MGBoneMapEntry::Read(FixedMemoryStream &stream)
{
    // Three words, which is where the 12 bytes per entry in the bone map's count check come from.
    return stream.Read32(&matrix) && stream.Read32(&cloth) && stream.Read32(&bone);
}

bool G1MGBoneMapEntry::Write(MemoryStream &stream) const
{
    return stream.Write32(matrix) && stream.Write32(cloth) && stream.Write32(bone);
}

bool G1MGBonesMap::Read(FixedMemoryStream &stream)
{
    uint32_t count;
    if (!stream.Read32(&count) || !CountFits(stream, count, 12, "bone-map entries"))
        return false;
    entries.resize(count);
    for (auto &e : entries)
        if (!e.Read(stream))
            return false;
    return true;
}

bool G1MGBonesMap::Write(MemoryStream &stream) const
{
    if (!FitsU32(entries.size(), "bone-map entry count") || !stream.Write32(static_cast<uint32_t>(entries.size())))
        return false;
    for (const auto &e : entries)
        if (!e.Write(stream))
            return false;
    return true;
}

// --- Index buffers ---------------------------------------------------------

bool G1MGIndexBuffer::Read(FixedMemoryStream &stream)
{
    // Headers start on a multiple of 4, but 8-bit and 16-bit data can end between two. This must
    // be done before header_pos is taken, so that the message gives the true offset.
    SkipAlignment(stream);
    uint64_t header_pos = stream.Tell();
    uint32_t h[3];
    if (!ReadRaw(stream, h, sizeof(h)))
        return false;
    uint32_t count = h[0];
    bits = h[1];
    u_08 = h[2];
    // Besides refusing unknown widths, this makes bits / 8 below exactly 1, 2 or 4.
    if (bits != 8 && bits != 16 && bits != 32)
    {
        DebugPrintf("G1MGIndexBuffer: unknown type %08x at %llx\n", bits, static_cast<unsigned long long>(header_pos));
        return false;
    }
    uint64_t size = static_cast<uint64_t>(count) * (bits / 8);
    if (size > BytesLeft(stream))
    {
        DebugPrintf("G1MG: index buffer of %u indices does not fit in the data left.\n", count);
        return false;
    }
    if (!ReadBytes(stream, data, size))
        return false;
    // Three 16-bit indices take 6 bytes, so from an aligned start 2 padding bytes are skipped
    // here.
    SkipAlignment(stream);
    return true;
}

bool G1MGIndexBuffer::Write(MemoryStream &stream) const
{
    if (bits != 8 && bits != 16 && bits != 32)
    {
        DebugPrintf("G1MG: cannot store an index buffer of %u-bit indices.\n", bits);
        return false;
    }
    // Must follow the test of bits, which rules out a width of zero in the remainder below.
    uint32_t width = bits / 8;
    if (data.size() % width != 0)
    {
        DebugPrintf("G1MG: index buffer of %zu bytes is not a whole number of %u-bit indices.\n", data.size(), bits);
        return false;
    }
    uint64_t count = data.size() / width;
    if (!FitsU32(count, "index count"))
        return false;
    // The reader looks for each header on a multiple of 4.
    uint32_t h[3] = {static_cast<uint32_t>(count), bits, u_08};
    // The padding after the data is not part of the index count, but it does count towards the
    // section size, which is measured from the stream position.
    return WriteAlignment(stream) && WriteRaw(stream, h, sizeof(h)) && WriteRaw(stream, data.data(), data.size()) &&
           WriteAlignment(stream);
}

// --- Submeshes -------------------------------------------------------------

bool G1MGSubmesh::Read(FixedMemoryStream &stream)
{
    // The order is the file order and must match the list in Write. The members named by offset
    // can be checked against it: U_10 is the fifth word and U_20 the ninth.
    uint32_t *fields[14] = {&Flags,     &VB, &Bones_map, &Matpalid, &U_10,     &Attribute,   &Material,
                            &IB,        &U_20, &IB_format, &VB_Start, &NumVertices, &IB_Start, &NumIndices};
    for (uint32_t *f : fields)
        if (!stream.Read32(f))
            return false;
    // These two are not part of the stored record, so a reread record must not keep those of its
    // earlier contents.
    vertex_data.clear();
    index_data.clear();
    return true;
}

bool G1MGSubmesh::Write(MemoryStream &stream) const
{
    const uint32_t fields[14] = {Flags, VB,        Bones_map, Matpalid,    U_10,     Attribute, Material,
                                 IB,    U_20,      IB_format, VB_Start,    NumVertices, IB_Start, NumIndices};
    for (uint32_t f : fields)
        if (!stream.Write32(f))
            return false;
    return true;
}

// --- Meshes and LOD groups -------------------------------------------------

bool G1MGMesh::Read(FixedMemoryStream &stream)
{
    uint8_t *name;
    if (!stream.FastRead(&name, 16))
        return false;
    // A name of 16 characters fills the field and has no terminating zero, so the length has to be
    // limited by hand.
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(name, 0, 16));
    Shader.assign(reinterpret_cast<const char *>(name), nul ? static_cast<size_t>(nul - name) : 16);

    uint32_t ext, count;
    if (!stream.Read16(&Type) || !stream.Read16(&U_12) || !stream.Read32(&ext) || !stream.Read32(&count))
        return false;
    // Stored as an unsigned word but used as signed: 0xFFFFFFFF becomes -1.
    External_Section_ID = static_cast<int32_t>(ext);
    if (!CountFits(stream, count, 4, "mesh submesh numbers"))
        return false;
    Submeshes.resize(count);
    return ReadRaw(stream, Submeshes.data(), count * 4ull);
}

bool G1MGMesh::Write(MemoryStream &stream) const
{
    if (!FitsU32(Submeshes.size(), "mesh submesh count"))
        return false;
    char name[16] = {};
    // Shorter names are padded by the zeroed array and longer ones are cut at 16 characters, in
    // which case no zero is stored.
    memcpy(name, Shader.data(), Shader.size() < 16 ? Shader.size() : 16);
    return WriteRaw(stream, name, 16) && stream.Write16(Type) && stream.Write16(U_12) &&
           stream.Write32(static_cast<uint32_t>(External_Section_ID)) &&
           stream.Write32(static_cast<uint32_t>(Submeshes.size())) &&
           WriteRaw(stream, Submeshes.data(), Submeshes.size() * 4);
}

bool G1MGLodGroup::Read(FixedMemoryStream &stream)
{
    uint32_t s14, s1c;
    if (!stream.Read32(&U_00) || !stream.Read32(&U_04) || !stream.Read32(&U_08) || !stream.Read32(&Count1) ||
        !stream.Read32(&Count2) || !stream.Read32(&s14) || !stream.Read32(&U_18) || !stream.Read32(&s1c) ||
        !stream.Read32(&U_20))
        return false;
    S_14 = static_cast<int32_t>(s14);
    S_1C = static_cast<int32_t>(s1c);
    // Added in 64 bits so that two large counts cannot wrap to a small sum. The 28 bytes below are
    // a mesh's fixed part: 16 of name, two half words and two words.
    uint64_t count = static_cast<uint64_t>(Count1) + Count2;
    if (!CountFits(stream, count, 28, "meshes"))
        return false;
    meshes.resize(count);
    for (auto &m : meshes)
        if (!m.Read(stream))
            return false;
    return true;
}

bool G1MGLodGroup::Write(MemoryStream &stream) const
{
    // The file has no separate mesh count; a reader adds the two counts. If they disagreed with
    // the list, it would start the next group at the wrong place.
    if (static_cast<uint64_t>(Count1) + Count2 != meshes.size())
    {
        DebugPrintf("G1MG: LOD group counts (%u + %u) do not match its %zu meshes.\n", Count1, Count2, meshes.size());
        return false;
    }
    if (!stream.Write32(U_00) || !stream.Write32(U_04) || !stream.Write32(U_08) || !stream.Write32(Count1) ||
        !stream.Write32(Count2) || !stream.Write32(static_cast<uint32_t>(S_14)) || !stream.Write32(U_18) ||
        !stream.Write32(static_cast<uint32_t>(S_1C)) || !stream.Write32(U_20))
        return false;
    for (const auto &m : meshes)
        if (!m.Write(stream))
            return false;
    return true;
}

// Splits mesh positions into two lists by bit 8 in the flags of each mesh's first submesh. Flags
// of 0, 8, 0 give first {0, 2} and second {1}, with *in_order false because a first-list mesh
// follows a second-list one. False is returned for a submesh number out of range; the lists may
// then be partly filled and *in_order is not set.
bool G1MGLodGroup::SortMeshGroups(const G1MGChunk &chunk, std::vector<size_t> &first, std::vector<size_t> &second,
                                  bool *in_order) const
{
    first.clear();
    second.clear();
    bool ordered = true;
    for (size_t i = 0; i < meshes.size(); i++)
    {
        const G1MGMesh &m = meshes[i];
        // Without a submesh there are no flags to go by, so the mesh lands in neither list.
        if (m.Submeshes.empty())
            continue;
        uint32_t s = m.Submeshes[0];
        if (s >= chunk.submeshes.entries.size())
            return false;
        if (chunk.submeshes.entries[s].Flags & 8)
            second.push_back(i);
        else
        {
            if (!second.empty())
                ordered = false;
            first.push_back(i);
        }
    }
    if (in_order)
        *in_order = ordered;
    return true;
}

// True when the stored counts are just what sorting the meshes would give. A mesh without
// submeshes makes this false for a group whose counts cover all its meshes: with three meshes, one
// of them empty, the lists hold two but the counts add up to three.
bool G1MGLodGroup::CanAutoCalcMeshCounts(const G1MGChunk &chunk) const
{
    std::vector<size_t> first, second;
    bool ordered = false;
    return SortMeshGroups(chunk, first, second, &ordered) && ordered && first.size() == Count1 &&
           second.size() == Count2;
}

// --- Sections --------------------------------------------------------------

bool G1MGUnkSection1::Read(FixedMemoryStream &stream, uint32_t section_size)
{
    // The size test comes first, so that section_size - 8 cannot wrap. The seek passes the id and
    // size, which the chunk reader has already looked at.
    if (section_size < 8 || !stream.Seek(8, SEEK_CUR) || section_size - 8 > BytesLeft(stream))
        return false;
    data.resize(section_size - 8);
    if (!ReadRaw(stream, data.data(), data.size()))
        return false;
    valid = true;
    return true;
}

// The contents are kept as plain bytes, so the size is known in advance and needs no filling in
// later.
bool G1MGUnkSection1::Write(MemoryStream &stream) const
{
    if (!valid || !FitsU32(data.size() + 8ull, "section 1"))
        return false;
    return stream.Write32(G1MG_SECTION1) && stream.Write32(static_cast<uint32_t>(data.size() + 8)) &&
           WriteRaw(stream, data.data(), data.size());
}

template <typename T, uint32_t ID>
bool G1MGSectionBase<T, ID>::Read(FixedMemoryStream &stream, uint32_t)
{
    // The size parameter is unused because the stream already ends where the section does; it is
    // there so that the chunk reader can call every section alike.
    uint32_t count;
    if (!stream.Seek(8, SEEK_CUR) || !stream.Read32(&count) ||
        !CountFits(stream, count, MinRecordSize<T>(), RecordName<T>()))
        return false;
    // Clearing before the resize gives fresh records, so nothing from an earlier read survives in
    // them.
    entries.clear();
    entries.resize(count);
    for (auto &e : entries)
        if (!e.Read(stream))
            return false;
    // Set only after the last record, so a section that failed halfway does not become valid
    // through this read.
    valid = true;
    return true;
}

template <typename T, uint32_t ID>
bool G1MGSectionBase<T, ID>::Write(MemoryStream &stream) const
{
    if (!valid || !FitsU32(entries.size(), RecordName<T>()))
        return false;
    uint64_t start = stream.Tell();
    // The zero holds the place of the size, which depends on records of varying length and is
    // filled in at start + 4 below.
    if (!stream.Write32(ID) || !stream.Write32(0) || !stream.Write32(static_cast<uint32_t>(entries.size())))
        return false;
    for (const auto &e : entries)
        if (!e.Write(stream))
            return false;
    uint64_t size = stream.Tell() - start;
    if (!FitsU32(size, "section"))
        return false;
    // The final seek puts the next section after this one. It relies on the section being the last
    // thing in the stream.
    return stream.Seek(static_cast<int64_t>(start + 4), SEEK_SET) && stream.Write32(static_cast<uint32_t>(size)) &&
           stream.Seek(0, SEEK_END);
}

// The template bodies are in this source file, so other sources can link only to the types
// instantiated here. A new section type needs a line of its own.
template struct G1MGSectionBase<G1MGMaterial, G1MG_MATERIALS>;
template struct G1MGSectionBase<G1MGMaterialAttributes, G1MG_ATTRIBUTES>;
template struct G1MGSectionBase<G1MGVertexBuffer, G1MG_VERTEX_BUFFERS>;
template struct G1MGSectionBase<G1MGLayout, G1MG_LAYOUTS>;
template struct G1MGSectionBase<G1MGBonesMap, G1MG_BONES_MAPS>;
template struct G1MGSectionBase<G1MGIndexBuffer, G1MG_INDEX_BUFFERS>;
template struct G1MGSectionBase<G1MGSubmesh, G1MG_SUBMESHES>;
template struct G1MGSectionBase<G1MGLodGroup, G1MG_MESHES>;

// --- The chunk -------------------------------------------------------------

bool G1MGChunk::Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t)
{
    // The version word comes from the caller, but the stream must still be at the start of the
    // chunk, as the whole header is read from there.
    version = Utils::GetShortVersion(version_word);
    if (version != 44)
    {
        DebugPrintf("G1MG: cannot understand this version of chunk: 0x%08X (%d))\n", version_word,
                    static_cast<int>(version));
        return false;
    }

    uint8_t *h;
    if (!stream.FastRead(&h, G1MG_HEADER_SIZE))
    {
        DebugPrintf("G1MG: the chunk header is truncated.\n");
        return false;
    }
    uint32_t num_sections;
    // The stored chunk size at 8 is not used, since the stream's end serves as the chunk's end.
    // The word at 0x10 is not kept either, and Write puts zero there.
    memcpy(&platform, h + 0x0C, 4);
    memcpy(Min, h + 0x14, 12);
    memcpy(Max, h + 0x20, 12);
    memcpy(&num_sections, h + 0x2C, 4);

    // Section streams share this base address, so offsets, and with them the 4-byte alignment of
    // index buffers, mean the same in both streams.
    uint8_t *base = stream.GetMemory(false);
    const uint64_t chunk_end = stream.GetSize();
    uint64_t pos = stream.Tell();

    for (uint32_t i = 0; i < num_sections; i++)
    {
        uint32_t id = 0, size = 0;
        // pos never exceeds chunk_end, because each size is checked against the room left, so the
        // subtraction cannot wrap.
        if (chunk_end - pos < 8 || !stream.Seek(static_cast<int64_t>(pos), SEEK_SET) || !stream.Read32(&id) ||
            !stream.Read32(&size))
        {
            DebugPrintf("G1MG: section %u runs past the end of the chunk.\n", i);
            return false;
        }

        uint32_t min_size = (id == G1MG_SECTION1) ? 8 : SECTION_HEADER_SIZE;
        // In a chunk of 200 bytes the first section starts at 48. If it takes 100, the next starts
        // at 148 and may have at most 52 bytes.
        if (size < min_size || size > chunk_end - pos)
        {
            DebugPrintf("G1MG: section 0x%08X at offset 0x%llx has a bad size (%u bytes).\n", id,
                        static_cast<unsigned long long>(pos), size);
            return false;
        }

        // Each section reader sees the data up to the end of its own section.
        FixedMemoryStream section(base, pos + size);
        section.SetBigEndian(stream.IsBigEndian());
        // Goes back to the section's id, since the section readers skip those 8 bytes themselves.
        section.Seek(static_cast<int64_t>(pos), SEEK_SET);

        // Noted before the section is read, so that a failure can be told apart as already
        // reported or silent.
        const uint64_t messages = DebugMessageCount();
        bool ok;
        // Sections may come in any order. If an id is repeated, the later section replaces the
        // contents of the earlier one.
        switch (id)
        {
        case G1MG_SECTION1: ok = section1.Read(section, size); break;
        case G1MG_MATERIALS: ok = materials.Read(section, size); break;
        case G1MG_ATTRIBUTES: ok = attributes.Read(section, size); break;
        case G1MG_VERTEX_BUFFERS: ok = vertex_buffers.Read(section, size); break;
        case G1MG_LAYOUTS: ok = layouts.Read(section, size); break;
        case G1MG_BONES_MAPS: ok = bones_maps.Read(section, size); break;
        case G1MG_INDEX_BUFFERS: ok = index_buffers.Read(section, size); break;
        case G1MG_SUBMESHES: ok = submeshes.Read(section, size); break;
        case G1MG_MESHES: ok = meshes.Read(section, size); break;
        default:
            // An unknown section fails the whole read, as there is no member to keep it in and
            // Write would lose it.
            DebugPrintf("G1MG: Unknown section 0x%08X at offset %llx\n", id, static_cast<unsigned long long>(pos));
            return false;
        }
        if (!ok)
        {
            // One line per failure: the section's own, or this one when it ran out of data silently.
            if (DebugMessageCount() == messages)
                DebugPrintf("G1MG: cannot read section 0x%08X at offset 0x%llx.\n", id,
                            static_cast<unsigned long long>(pos));
            return false;
        }
        // Moves on by the stored size, not by what the reader used, so extra bytes after the last
        // record are skipped.
        pos += size;
    }
    return true;
}

bool G1MGChunk::Write(MemoryStream &stream) const
{
    uint64_t start = stream.Tell();
    uint8_t h[G1MG_HEADER_SIZE] = {};
    uint32_t tag = 0x47314D47;
    uint32_t version_word = Utils::GetLongVersion(version);
    memcpy(h, &tag, 4);
    memcpy(h + 4, &version_word, 4);
    memcpy(h + 0x0C, &platform, 4);
    memcpy(h + 0x14, Min, 12);
    memcpy(h + 0x20, Max, 12);
    // Reserves the 48 bytes; size and section count are still zero and are filled in at the end.
    if (!WriteRaw(stream, h, sizeof(h)))
        return false;

    uint32_t count = 0;
    auto put = [&](const auto &section) -> bool {
        // An absent section is skipped without being counted, because its own Write would fail. A
        // valid section without records is still written and counted.
        if (!section.valid)
            return true;
        count++;
        return section.Write(stream);
    };
    // The output order is fixed here, whatever order the sections had when they were read.
    if (!put(section1) || !put(materials) || !put(attributes) || !put(vertex_buffers) || !put(layouts) ||
        !put(bones_maps) || !put(index_buffers) || !put(submeshes) || !put(meshes))
        return false;

    // The size includes the header, and measuring from start allows the chunk to follow other data
    // in the stream.
    uint64_t size = stream.Tell() - start;
    if (!FitsU32(size, "geometry chunk"))
        return false;
    uint32_t size32 = static_cast<uint32_t>(size);
    memcpy(h + 8, &size32, 4);
    memcpy(h + 0x2C, &count, 4);
    // The whole header is written again from h, which still holds the other fields. The stream is
    // then left at its end for whatever comes next.
    return stream.Seek(static_cast<int64_t>(start), SEEK_SET) && WriteRaw(stream, h, sizeof(h)) &&
           stream.Seek(0, SEEK_END);
}
