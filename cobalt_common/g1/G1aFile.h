#ifndef COBALT_G1_G1AFILE_H
#define COBALT_G1_G1AFILE_H

// G1A skeletal animation: a frame rate, a length in frames and, per animated
// bone, up to three channels (rotation, translation, scale) of keys. Each key
// holds the four coefficients of a cubic in time as packed vectors.
//
// Packed vector (u64): exponent e in bits 60-63, then three signed 20-bit
// mantissas in bits 40-59, 20-39 and 0-19; each component is m * 2^(e-15).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BaseFile.h"

class FixedMemoryStream;
class G1mFile;

class FbxScene;
class FbxNode;
class FbxAnimLayer;

struct G1aKey
{
    uint16_t frame = 0;             // frame at which the key starts
    uint64_t coefficients[4] = {0, 0, 0, 0}; // c0..c3; c0 is the value at the key

    // Value of the cubic at offset frames into a key that lasts span frames:
    // c0 + c1 t + c2 t^2 + c3 t^3 with t = offset / span (16.16 fixed point).
    void GetValue(float out[3], uint16_t offset, uint16_t span) const;
};

struct G1aBone
{
    uint16_t id = 0; // bone id of the model's skeleton; below 1024 to be saved
    std::vector<G1aKey> rotation;    // opcode 0: rotation vectors (axis * angle in radians)
    std::vector<G1aKey> translation; // opcode 1
    std::vector<G1aKey> scale;       // opcode 2
};

class G1aFile : public BaseFile
{
public:
    uint32_t version = 50;   // 30 or 50
    float framerate = 60.0f; // frames per second
    uint16_t duration = 0;   // length in frames
    std::vector<G1aBone> bones;

    G1aFile();
    virtual ~G1aFile();

    // Version 50, 60 frames per second, duration 0, no bones.
    void Reset();

    virtual bool Load(const uint8_t *buf, size_t size) override;
    bool LoadFromStream(FixedMemoryStream &stream);
    virtual uint8_t *Save(size_t *size) override;

    // The three components of a packed vector (exact in single precision);
    // nothing is written when out is null.
    static void UnpackVector(uint64_t packed, float out[3]);
    // Packs three values at the finest step at which all of them fit; 0 (the
    // zero vector) with a message when they cannot be packed.
    static uint64_t PackVector(const float v[3]);

    // Puts the animation into a scene that holds the model's bone nodes: one
    // stack "Harrier" with one layer, X/Y/Z curves per channel.
    bool ExportFbx(FbxScene *scene, const G1mFile &model, bool linear, bool unroll) const;

    // Fills the animation from the first stack and layer of a scene (FBX import).
    bool ImportFbx(FbxScene *scene, const G1mFile &model);
    void GetFbxAnimatedBones(const G1mFile &model, FbxNode *node, FbxAnimLayer *layer,
                             std::map<uint16_t, std::string> &animated) const;

protected:
    // At most what the header's 32-bit file size describes; the signature
    // is checked before the rest of the file is read.
    whole_file::Limit LoadLimit() const override;
};

// Decimal text of value with "0" put in front up to width characters.
std::string ToPaddedString(int value, uint8_t width);

// Euler angles in degrees (X, Y, Z, for the rotation Rz * Ry * Rx) of a
// quaternion given as x, y, z, w.
void quat_to_euler(float out[3], const float quaternion[4]);

#endif
