#ifndef COBALT_G1_G1MSCHUNK_H
#define COBALT_G1_G1MSCHUNK_H

#include <cstdint>
#include <string>
#include <vector>

class MemoryStream;
class FixedMemoryStream;
class TiXmlNode;
class TiXmlElement;

// One bone, 48 bytes, stored exactly as in the file.
struct G1MSBone
{
    float Scale[3];
    uint16_t parent; // bone index of the parent, 0xFFFF for a root
    uint16_t dummy;
    float RotationQ[4]; // x, y, z, w
    float Translation[4]; // x, y, z and a fourth value kept as read
};
static_assert(sizeof(G1MSBone) == 48, "G1MSBone must match its stored form");

// Skeleton chunk.
struct G1MSChunk
{
    uint32_t version = 32;
    uint32_t u_10 = 0;
    std::vector<uint16_t> id_table; // bone id -> bone index, 0xFFFF for none
    std::vector<uint16_t> final_bones;
    std::vector<G1MSBone> bones;
    std::vector<std::string> bones_names; // one per bone index, never stored in the file

    bool Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t chunk_size);
    bool Write(MemoryStream &stream) const;

    // Bone index of a name (case-insensitive, or "UnnamedBone#<index>"); 0xFFFF when none.
    uint16_t NameToIndex(const std::string &name) const;
    // Lowest id whose entry is the index; -1 when none.
    int IndexToID(uint16_t index) const;
    // A bone whose parent links lead back to itself (on a loop), or 0xFFFF
    // when every chain ends at a root or at a parent beyond the bones.
    uint16_t LoopingBone() const;

    // XML form ("G1MS"); the bone names must be set before decompiling.
    TiXmlElement *Decompile(TiXmlNode *root) const;
    // The bone names as the XML form writes them: a bone's own name when a
    // document can hold it and it names that bone alone, else
    // "UnnamedBone#<index>" (made unique). Whatever else of the document names
    // bones (the geometry's bone maps) must use these.
    std::vector<std::string> XmlBoneNames() const;
    bool Compile(const TiXmlElement *root);
};

// A 4x4 float matrix, 64 bytes, stored as in the file.
struct G1MMMatrix
{
    float m[16];
};
static_assert(sizeof(G1MMMatrix) == 64, "G1MMMatrix must match its stored form");

// Matrices chunk.
struct G1MMChunk
{
    uint32_t version = 20;
    std::vector<G1MMMatrix> matrices;

    bool Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t chunk_size);
    bool Write(MemoryStream &stream) const;

    // XML form ("G1MM", one "Matrix" element per matrix).
    TiXmlElement *Decompile(TiXmlNode *root) const;
    bool Compile(const TiXmlElement *root);
    static void DecompileMatrix(TiXmlElement *root, const float *matrix);
    static bool CompileMatrix(const TiXmlElement *root, float *matrix);
};

#endif
