#ifndef COBALT_G1_NUNOCHUNK_H
#define COBALT_G1_NUNOCHUNK_H

#include <cstdint>
#include <vector>

class MemoryStream;
class FixedMemoryStream;
class TiXmlNode;
class TiXmlElement;
class G1mFile;

// NUNO and NUNV chunks: lists of entries, each attached to a bone by its bone
// id (parent_bone), most of them with control points, their influences and
// further records. Fields without a settled meaning are named by kind and by
// their offset in the stored entry ("F_" floats, "U_" unsigned, "I_" signed;
// lower case inside the small records).
//
// The small records have exactly their stored layout, so a list of them
// moves as one block.

struct NUNOControlPoint
{
    float value[4];
};

struct NUNOInfluence
{
    int32_t p1, p2, p3, p4;
    float p5, p6;
};

struct NUNOUnk1
{
    float F_00[8];
    uint32_t U_20[4];
};

struct NUNOUnk5
{
    uint32_t u_00, u_04;
};

struct NUNOUnk6
{
    uint32_t u_00, u_04;
    float f_08;
};

struct NUNOUnk7
{
    float F_00[7];
};

struct NUNOUnk8
{
    float f_00, f_04;
};

struct NUNOUnk10
{
    uint32_t u_00, u_04;
};

struct NUNOUnk11
{
    uint32_t U_00[4];
    float F_10[4];
};

static_assert(sizeof(NUNOControlPoint) == 16, "NUNOControlPoint must match its stored form");
static_assert(sizeof(NUNOInfluence) == 24, "NUNOInfluence must match its stored form");
static_assert(sizeof(NUNOUnk1) == 48, "NUNOUnk1 must match its stored form");
static_assert(sizeof(NUNOUnk5) == 8, "NUNOUnk5 must match its stored form");
static_assert(sizeof(NUNOUnk6) == 12, "NUNOUnk6 must match its stored form");
static_assert(sizeof(NUNOUnk7) == 28, "NUNOUnk7 must match its stored form");
static_assert(sizeof(NUNOUnk8) == 8, "NUNOUnk8 must match its stored form");
static_assert(sizeof(NUNOUnk10) == 8, "NUNOUnk10 must match its stored form");
static_assert(sizeof(NUNOUnk11) == 32, "NUNOUnk11 must match its stored form");

// Sub-section ids.
enum : uint32_t
{
    NUNO1_SECTION = 0x30001,
    NUNO2_SECTION = 0x30002,
    NUNO3_SECTION = 0x30003,
    NUNO4_SECTION = 0x30004,
    NUNV1_SECTION = 0x50001,
};

// In NUNO1, NUNO3 and NUNV1, control_points[i] and influences[i] belong
// together: both lists always have the same length.

struct NUNO1
{
    uint16_t parent_bone = 0;
    float F_18[2] = {};
    uint32_t U_20 = 0;
    float F_24[9] = {};
    uint32_t U_48 = 0;
    float F_4C[6] = {};
    uint32_t U_64[4] = {};
    std::vector<NUNOControlPoint> control_points;
    std::vector<NUNOInfluence> influences;
    std::vector<NUNOUnk1> NunoUnk1;
    std::vector<uint32_t> NunoUnk2;
    std::vector<uint32_t> NunoUnk3;
    std::vector<uint32_t> NunoUnk4;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    // XML form: the entry's element appended to root (the model names bones).
    TiXmlElement *Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const;
    bool Compile(const TiXmlElement *root, const G1mFile &g1m);
};

struct NUNO2
{
    uint16_t parent_bone = 0;
    uint16_t dummy = 0;
    int32_t I_04 = 0;
    float F_10[9] = {};
    uint32_t U_34 = 0;
    float F_38[9] = {};
    std::vector<NUNOUnk11> NunoUnk11;
    std::vector<uint32_t> NunoUnk2;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    // XML form: the entry's element appended to root (the model names bones).
    TiXmlElement *Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const;
    bool Compile(const TiXmlElement *root, const G1mFile &g1m);
};

struct NUNO3
{
    // The chunk version the entry was read or compiled with; it alone decides
    // the entry's stored layout.
    uint32_t version = 0;
    uint16_t parent_bone = 0;
    uint16_t dummy = 0;
    uint32_t U_10 = 0;
    uint32_t U_1C[4] = {};
    uint32_t Opcode = 0;
    uint32_t U_30 = 0; // stored from version 30 on
    uint32_t U_34 = 0; // stored from version 30 on
    float F_30[9] = {};
    uint32_t U_54 = 0;
    uint32_t U_58 = 0;
    float F_5C[11] = {};
    uint32_t U_88[4] = {};
    float F_98[7] = {};
    uint32_t U_B4 = 0;
    float F_B8 = 0;
    uint32_t U_BC[7] = {};
    uint32_t U_E0[4] = {}; // stored from version 30 on
    int32_t I_F0 = 0;      // stored from version 30 on
    float F_F4[5] = {};    // stored at version 32 when Opcode is 3
    std::vector<NUNOControlPoint> control_points;
    std::vector<NUNOInfluence> influences;
    std::vector<NUNOUnk1> NunoUnk1;
    std::vector<uint32_t> NunoUnk4;
    std::vector<NUNOUnk5> NunoUnk5;
    std::vector<NUNOUnk6> NunoUnk6;

    bool Read(FixedMemoryStream &stream, uint32_t version);
    bool Write(MemoryStream &stream) const;

    // Whether entries of these two versions (with this entry's Opcode) have
    // the same stored layout.
    bool SameLayout(uint32_t other_version) const;

    // XML form: the entry's element appended to root (the model names bones).
    TiXmlElement *Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const;
    // version: the chunk's version, stored in the entry.
    bool Compile(const TiXmlElement *root, const G1mFile &g1m, uint32_t version);
};

// Parameters of a NUNO4 entry as stored at version 29 (96 bytes).
struct NUNO4Block29
{
    float F_14;
    uint32_t U_18;
    float F_1C[5];
    uint32_t U_30;
    float F_34[16];
};

// Parameters of a NUNO4 entry as stored at versions 30 and 32 (168 bytes).
struct NUNO4Block30
{
    uint32_t U_14;
    uint32_t U_18;
    float F_1C;
    uint32_t U_20;
    float F_24[5];
    uint32_t U_38;
    float F_3C[14];
    uint32_t U_74;
    float F_78[5];
    int32_t U_8C; // signed despite its name
    float F_90[11];
};

static_assert(sizeof(NUNO4Block29) == 96, "NUNO4Block29 must match its stored form");
static_assert(sizeof(NUNO4Block30) == 168, "NUNO4Block30 must match its stored form");

struct NUNO4
{
    uint32_t version = 0; // as in NUNO3; selects the block that is stored
    uint32_t parent_bone = 0;
    NUNO4Block29 block29 = {};
    NUNO4Block30 block30 = {};
    std::vector<NUNOUnk7> NunoUnk7;
    std::vector<NUNOUnk8> NunoUnk8;
    std::vector<uint32_t> NunoUnk9;
    std::vector<NUNOUnk10> NunoUnk10;

    bool Read(FixedMemoryStream &stream, uint32_t version);
    bool Write(MemoryStream &stream) const;

    bool SameLayout(uint32_t other_version) const;

    // XML form: the entry's element appended to root (the model names bones).
    TiXmlElement *Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const;
    // version: the chunk's version, stored in the entry.
    bool Compile(const TiXmlElement *root, const G1mFile &g1m, uint32_t version);
};

struct NUNV1
{
    uint16_t parent_bone = 0;
    uint32_t U_10 = 0;
    float F_14[19] = {};
    uint32_t U_60[5] = {};
    std::vector<NUNOControlPoint> control_points;
    std::vector<NUNOInfluence> influences;
    std::vector<NUNOUnk1> NunoUnk1;
    std::vector<uint32_t> NunoUnk4;

    bool Read(FixedMemoryStream &stream);
    bool Write(MemoryStream &stream) const;

    // XML form: the entry's element appended to root (the model names bones).
    TiXmlElement *Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const;
    bool Compile(const TiXmlElement *root, const G1mFile &g1m);
};

// Readers take the stream at the chunk's first byte, with the version word as
// stored and the chunk size; nothing past the chunk's end is read. Writers
// append the whole chunk and leave the stream at its end.
struct NUNOChunk
{
    uint32_t version = 30; // 29, 30 or 32
    std::vector<NUNO1> nuno1;
    std::vector<NUNO2> nuno2;
    std::vector<NUNO3> nuno3;
    std::vector<NUNO4> nuno4;

    bool Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t chunk_size);
    bool Write(MemoryStream &stream) const;

    // XML form ("NUNO" / "NUNV"); null with nothing appended on failure.
    TiXmlElement *Decompile(TiXmlNode *root, const G1mFile &g1m) const;
    bool Compile(const TiXmlElement *root, const G1mFile &g1m);
};

struct NUNVChunk
{
    uint32_t version = 11; // 11
    std::vector<NUNV1> nunv1;

    bool Read(FixedMemoryStream &stream, uint32_t version_word, uint32_t chunk_size);
    bool Write(MemoryStream &stream) const;

    // XML form ("NUNO" / "NUNV"); null with nothing appended on failure.
    TiXmlElement *Decompile(TiXmlNode *root, const G1mFile &g1m) const;
    bool Compile(const TiXmlElement *root, const G1mFile &g1m);
};

#endif
