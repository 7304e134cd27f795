#ifndef COBALT_G1_G1MGCHUNK_H
#define COBALT_G1_G1MGCHUNK_H

#include <cstdint>
#include <string>
#include <vector>

#include "g1/G1mBufferFolder.h"
#include "g1/G1mBufferWriter.h"

class MemoryStream;
class FixedMemoryStream;
class TiXmlNode;
class TiXmlElement;
struct G1MGChunk;

// The most bytes a vertex or index buffer can hold in a saved model: what is
// left of the 32-bit file size after the file header (24 bytes), the geometry
// chunk's header (48), the section's (12) and the buffer's own (16).
constexpr uint64_t G1MG_MAX_BUFFER_BYTES = 0xFFFFFFFFull - (24 + 48 + 12 + 16);

// Bone names by bone index, as the XML form uses them.
using G1MBoneNames = std::vector<std::string>;

// Vertex semantic codes (G1MGSemantic::type).
enum G1MGSemanticType : uint8_t
{
    SEMANTIC_POSITION = 0,
    SEMANTIC_BLENDWEIGHT = 1,
    SEMANTIC_BLENDINDICES = 2,
    SEMANTIC_NORMAL = 3,
    SEMANTIC_PSIZE = 4,
    SEMANTIC_TEXCOORD = 5,
    SEMANTIC_TANGENT = 6,
    SEMANTIC_BINORMAL = 7,
    SEMANTIC_TESSFACTOR = 8,
    SEMANTIC_POSITIONT = 9,
    SEMANTIC_COLOR = 10,
    SEMANTIC_FOG = 11,
    SEMANTIC_DEPTH = 12,
    SEMANTIC_SAMPLE = 13,
};

// Vertex data-format codes (G1MGSemantic::format).
enum G1MGDataFormat : uint16_t
{
    FORMAT_R32_FLOAT = 0,
    FORMAT_R32G32_FLOAT = 1,
    FORMAT_R32G32B32_FLOAT = 2,
    FORMAT_R32G32B32A32_FLOAT = 3,
    FORMAT_R8G8B8A8_UINT = 5,
    FORMAT_R16G16B16A16_UINT = 7,
    FORMAT_R32G32B32A32_UINT = 9,
    FORMAT_R16G16_FLOAT = 10,
    FORMAT_R16G16B16A16_FLOAT = 11,
    FORMAT_R8G8B8A8_UINT_ = 13,
};

// Text names of the codes: null for a code without a name.
const char *G1MGSemanticName(unsigned type);
const char *G1MGFormatName(unsigned format);
// Code of a name (exact match); false when the name is unknown.
bool G1MGSemanticFromName(const std::string &name, unsigned *type);
bool G1MGFormatFromName(const std::string &name, unsigned *format);

// Section ids.
enum : uint32_t
{
    G1MG_SECTION1 = 0x10001,
    G1MG_MATERIALS = 0x10002,
    G1MG_ATTRIBUTES = 0x10003,
    G1MG_VERTEX_BUFFERS = 0x10004,
    G1MG_LAYOUTS = 0x10005,
    G1MG_BONES_MAPS = 0x10006,
    G1MG_INDEX_BUFFERS = 0x10007,
    G1MG_SUBMESHES = 0x10008,
    G1MG_MESHES = 0x10009,
};

struct G1MGTexture
{
    uint16_t id = 0, type = 0, type2 = 0, u_06 = 0, u_08 = 0, u_0a = 0;
};
static_assert(sizeof(G1MGTexture) == 12, "G1MGTexture must match its stored form");

struct G1MGMaterial
{
    uint32_t Index = 0;
    uint32_t U_08 = 0;
    uint32_t U_0C = 0;
    std::vector<G1MGTexture> textures;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root, uint32_t idx) const;
    bool Compile(const TiXmlElement *root);
};

struct G1MGAttribute
{
    uint32_t u_08 = 0;
    uint16_t data_type = 0; // 1 float, 2 vector2D, 3 vector3D, 4 vector4D, 5 int
    uint16_t data_count = 0;
    std::string name;
    std::vector<uint8_t> value;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root) const;
    bool Compile(const TiXmlElement *root);
};

struct G1MGMaterialAttributes
{
    std::vector<G1MGAttribute> attributes;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root, uint32_t idx) const;
    bool Compile(const TiXmlElement *root);
};

struct G1MGVertexBuffer
{
    uint32_t u_00 = 0;
    uint32_t vertex_size = 0;
    uint32_t u_0c = 0;
    std::vector<uint8_t> data;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    // The bytes go to a buffer file in bin_dir; name_prefix tells apart the
    // files of several geometry chunks ("" for the first).
    TiXmlElement *Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, uint32_t idx,
                            const std::string &name_prefix = "") const;
    bool Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir);
};

struct G1MGSemantic
{
    uint16_t buffer_index = 0;
    uint16_t offset = 0;
    uint16_t format = 0;
    uint8_t type = 0;
    uint8_t index = 0;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root) const;
    bool Compile(const TiXmlElement *root);
};

struct G1MGLayout
{
    std::vector<uint32_t> Refs;
    std::vector<G1MGSemantic> semantics;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root, uint32_t idx) const;
    bool Compile(const TiXmlElement *root);
};

struct G1MGBoneMapEntry
{
    uint32_t matrix = 0;
    uint32_t cloth = 0;
    uint32_t bone = 0;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root, const G1MBoneNames &bone_names) const;
    bool Compile(const TiXmlElement *root, const G1MBoneNames &bone_names);
};

struct G1MGBonesMap
{
    std::vector<G1MGBoneMapEntry> entries;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root, const G1MBoneNames &bone_names, uint32_t idx) const;
    bool Compile(const TiXmlElement *root, const G1MBoneNames &bone_names);
};

struct G1MGIndexBuffer
{
    uint32_t bits = 16; // 8, 16 or 32
    uint32_t u_08 = 0;
    std::vector<uint8_t> data;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, uint32_t idx,
                            const std::string &name_prefix = "") const;
    bool Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir);
};

struct G1MGSubmesh
{
    uint32_t Flags = 0;
    uint32_t VB = 0;
    uint32_t Bones_map = 0;
    uint32_t Matpalid = 0;
    uint32_t U_10 = 0;
    uint32_t Attribute = 0;
    uint32_t Material = 0;
    uint32_t IB = 0;
    uint32_t U_20 = 0;
    uint32_t IB_format = 0;
    uint32_t VB_Start = 0;
    uint32_t NumVertices = 0;
    uint32_t IB_Start = 0;
    uint32_t NumIndices = 0;
    // Own copies of the submesh's vertices and indices while a buffer is broken
    // up for editing; never stored in the file.
    std::vector<uint8_t> vertex_data;
    std::vector<uint8_t> index_data;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root, uint32_t idx) const;
    bool Compile(const TiXmlElement *root);
};

struct G1MGMesh
{
    std::string Shader; // at most 16 bytes in the file
    uint16_t Type = 0; // 0 normal, 1 physics1, 2 physics2, 4 soft
    uint16_t U_12 = 0;
    int32_t External_Section_ID = 0;
    std::vector<uint32_t> Submeshes;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root, uint32_t idx) const;
    bool Compile(const TiXmlElement *root);
};

struct G1MGLodGroup
{
    uint32_t U_00 = 0;
    uint32_t U_04 = 0;
    uint32_t U_08 = 0;
    uint32_t Count1 = 0;
    uint32_t Count2 = 0;
    int32_t S_14 = 0;
    uint32_t U_18 = 0;
    int32_t S_1C = 0;
    uint32_t U_20 = 0;
    std::vector<G1MGMesh> meshes; // Count1 + Count2, first group first

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;
    // Whether Count1 and Count2 are what an automatic count would give.
    bool CanAutoCalcMeshCounts(const G1MGChunk &chunk) const;
    // The automatic count: the positions of the meshes that hold submeshes,
    // sorted into the first group and the second (bit 3 of the first
    // submesh's Flags), each in mesh order; meshes without submeshes are in
    // neither list. in_order tells whether no first-group mesh follows a
    // second-group one. False when a first submesh number is not a submesh
    // of the chunk.
    bool SortMeshGroups(const G1MGChunk &chunk, std::vector<size_t> &first, std::vector<size_t> &second,
                        bool *in_order) const;

    TiXmlElement *Decompile(TiXmlNode *root, const G1MGChunk &chunk, uint32_t idx) const;
    // auto_calc: set from the element's "auto" attribute.
    bool Compile(const TiXmlElement *root, bool *auto_calc);
};

// Section 0x10001, kept raw.
struct G1MGUnkSection1
{
    bool valid = false;
    std::vector<uint8_t> data;

    bool Read(FixedMemoryStream &stream, uint32_t section_size);
    bool Write(MemoryStream &stream) const;

    TiXmlElement *Decompile(TiXmlNode *root) const;
    bool Compile(const TiXmlElement *root);
};

// Sections 0x10002 to 0x10009: a header with id, size and entry count, then the records.
template <typename T, uint32_t ID>
struct G1MGSectionBase
{
    static constexpr uint32_t SECTION_ID = ID;
    bool valid = false;
    std::vector<T> entries;

    bool Read(FixedMemoryStream &stream, uint32_t section_size);
    bool Write(MemoryStream &stream) const;
};

// XML form of the sections: Decompile appends the section's element to root
// and returns it (null when the section is not valid or a record failed,
// nothing appended then); Compile fills the section from its element.
struct G1MGMaterialSection : G1MGSectionBase<G1MGMaterial, G1MG_MATERIALS>
{
    TiXmlElement *Decompile(TiXmlNode *root) const;
    bool Compile(const TiXmlElement *root);
};
struct G1MGAttributesSection : G1MGSectionBase<G1MGMaterialAttributes, G1MG_ATTRIBUTES>
{
    TiXmlElement *Decompile(TiXmlNode *root) const;
    bool Compile(const TiXmlElement *root);
};
struct G1MGVertexSection : G1MGSectionBase<G1MGVertexBuffer, G1MG_VERTEX_BUFFERS>
{
    TiXmlElement *Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, const std::string &name_prefix = "") const;
    bool Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir);
};
struct G1MGLayoutSection : G1MGSectionBase<G1MGLayout, G1MG_LAYOUTS>
{
    TiXmlElement *Decompile(TiXmlNode *root) const;
    bool Compile(const TiXmlElement *root);
};
struct G1MGBonesMapSection : G1MGSectionBase<G1MGBonesMap, G1MG_BONES_MAPS>
{
    TiXmlElement *Decompile(TiXmlNode *root, const G1MBoneNames &bone_names) const;
    bool Compile(const TiXmlElement *root, const G1MBoneNames &bone_names);
};
struct G1MGIndexBufferSection : G1MGSectionBase<G1MGIndexBuffer, G1MG_INDEX_BUFFERS>
{
    TiXmlElement *Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, const std::string &name_prefix = "") const;
    bool Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir);
};
struct G1MGSubmeshesSection : G1MGSectionBase<G1MGSubmesh, G1MG_SUBMESHES>
{
    TiXmlElement *Decompile(TiXmlNode *root) const;
    bool Compile(const TiXmlElement *root);
};
struct G1MGMeshesSection : G1MGSectionBase<G1MGLodGroup, G1MG_MESHES>
{
    TiXmlElement *Decompile(TiXmlNode *root, const G1MGChunk &chunk) const;
    // lod_flags: emptied, then one "auto" flag per LOD group.
    bool Compile(const TiXmlElement *root, std::vector<bool> &lod_flags);
};

// Geometry chunk.
struct G1MGChunk
{
    float Min[3] = {0, 0, 0};
    float Max[3] = {0, 0, 0};
    uint32_t version = 44;
    uint32_t platform = 0;

    G1MGUnkSection1 section1;
    G1MGMaterialSection materials;
    G1MGAttributesSection attributes;
    G1MGVertexSection vertex_buffers;
    G1MGLayoutSection layouts;
    G1MGBonesMapSection bones_maps;
    G1MGIndexBufferSection index_buffers;
    G1MGSubmeshesSection submeshes;
    G1MGMeshesSection meshes;

    bool Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t chunk_size);
    bool Write(MemoryStream &stream) const;

    // XML form ("G1MG"). chunk_idx: the chunk's position among the model's
    // geometry chunks, which keeps the buffer files of several chunks apart.
    // The buffer files are staged in bin_dir's save; given a folder's name,
    // they are written there together (all of them or none).
    TiXmlElement *Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, const G1MBoneNames &bone_names,
                            uint32_t chunk_idx = 0) const;
    TiXmlElement *Decompile(TiXmlNode *root, const std::string &bin_dir, const G1MBoneNames &bone_names,
                            uint32_t chunk_idx = 0) const;
    // lod_flags: emptied, then one "auto" flag per LOD group of the meshes section.
    // bin_dir: the buffer files are read through it (a whole document's
    // compile passes one folder to all its chunks).
    bool Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir, const G1MBoneNames &bone_names,
                 std::vector<bool> &lod_flags);
};

#endif
