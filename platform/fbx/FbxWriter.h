#ifndef COBALT_FBX_WRITER_H
#define COBALT_FBX_WRITER_H

// The two steps of writing a binary FBX file: scene model to record tree,
// record tree to bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "FbxRecord.h"

class FbxScene;

namespace fbxfile {

// The fixed creation time, file id and footer code written into every file
// (they belong together).
extern const char kCreationTime[];
extern const uint8_t kFileId[16];
extern const uint8_t kFooterCode[16];
extern const uint8_t kFooterMagic[16];

// Arrays whose data is larger than this many bytes are deflated.
const size_t kDeflateThreshold = 128;

// The top-level records of a binary file for the scene. False (with a
// message in `error`) for a scene that cannot be written as it is, such as
// a polygon naming a control point that does not exist.
bool SceneToRecords(const FbxScene &scene, uint32_t version, std::vector<FbxRecord> &records, std::string &error);

// The bytes of a binary FBX file: header, records (64-bit record headers
// from version 7500 on, 32-bit below), the closing null record and the
// footer. False (with `error`) when something does not fit the format
// (a name longer than 255 bytes, an array or file too large for its fields).
bool WriteBinary(const std::vector<FbxRecord> &records, uint32_t version, std::vector<uint8_t> &out,
                 std::string &error, int compressionLevel = 1);

} // namespace fbxfile

#endif
