#ifndef COBALT_G1_G1MFCHUNK_H
#define COBALT_G1_G1MFCHUNK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "g1/G1mBufferFolder.h"

class MemoryStream;
class FixedMemoryStream;
class TiXmlNode;
class TiXmlElement;

// Chunk tags as 32-bit values (the file spells them backwards).
enum : uint32_t
{
    G1M_MAGIC = 0x47314D5F,
    G1MF_TAG = 0x47314D46,
    G1MS_TAG = 0x47314D53,
    G1MM_TAG = 0x47314D4D,
    G1MG_TAG = 0x47314D47,
    COLL_TAG = 0x434F4C4C,
    NUNO_TAG = 0x4E554E4F,
    NUNV_TAG = 0x4E554E56,
    EXTR_TAG = 0x45585452,
    HAIR_TAG = 0x48414952,
    SOFT_TAG = 0x534F4654,
};

// The file header of a G1M, before its chunks.
static constexpr uint32_t G1M_FILE_HEADER_SIZE = 24;
// Size of the common chunk header: tag, version word, size.
static constexpr uint32_t G1M_CHUNK_HEADER_SIZE = 12;

// File-info chunk: the chunk image exactly as stored (word k at chunk offset
// 4k); only the first LengthForVersion(version) bytes belong to the chunk.
struct G1MFChunk
{
    static constexpr size_t IMAGE_WORDS = 98;

    uint32_t version = 0;
    uint32_t image[IMAGE_WORDS] = {};

    // Bytes of the chunk (header included) for a version; 0 when unsupported.
    static uint32_t LengthForVersion(uint32_t version);

    bool Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t chunk_size);
    bool Write(MemoryStream &stream) const;

    // XML form: the new "G1MF" element appended to root.
    TiXmlElement *Decompile(TiXmlNode *root) const;
    // auto_g1mf: set from the element's "auto" attribute.
    bool Compile(const TiXmlElement *root, bool *auto_g1mf);
};

// A chunk kept as bytes.
struct UnkChunk
{
    uint32_t type = 0;
    uint32_t version = 0; // the version word as stored
    std::vector<uint8_t> data; // bytes after the 12-byte header

    bool Read(FixedMemoryStream &stream, uint32_t tag, uint32_t version_word, uint32_t chunk_size);
    bool Write(MemoryStream &stream) const;

    // XML form: an element named after the tag whose "binary" file (n.<tag>
    // in bin_dir) holds the data; null when the file cannot be written.
    TiXmlElement *Decompile(TiXmlNode *root, const std::string &bin_dir, uint32_t n) const;
    // The data comes from the buffer folder (at most a chunk's 32-bit size).
    bool Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir, uint32_t tag);
};

#endif
