#ifndef COBALT_G1_BYTE_ORDER_H
#define COBALT_G1_BYTE_ORDER_H

// Byte order of the G1 formats, in one place.
//
// Every G1 format is little-endian. Its values are read and written in one of
// two ways:
// - as plain little-endian values, whatever any flag says: the G1M file header
//   (24 bytes) and the G1A header (28 or 32 bytes), through the helpers below;
//   and the headers and records that the chunk code copies as stored (the
//   G1MF image, the G1MS header and bones, the G1MG header, the material,
//   attribute, vertex-buffer and index-buffer headers, layout references,
//   submesh numbers, matrices, and the headers, parameter blocks and record
//   lists of NUNO and NUNV), which is little-endian on the little-endian
//   machines the project builds for.
// - through the byte-order converters of the stream that reads or writes them
//   (Stream::Read16/32/64 and Write16/32/64, BaseFile::val16/32/64): the G1M
//   chunk headers and the other chunk fields, and after the G1A header its
//   bone records, channels, frames and coefficients. The stream follows its
//   big-endian flag, which no program sets; a big-endian variant of a format
//   would differ only there.
// Vertex and index buffers are kept as the file's bytes; the FBX export
// decodes them little-endian with the helpers below.

#include <cstdint>
#include <cstring>

inline uint16_t GetLE16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t GetLE32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline float GetLEFloat(const uint8_t *p)
{
    uint32_t bits = GetLE32(p);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

inline void PutLE16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLE32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

#endif
