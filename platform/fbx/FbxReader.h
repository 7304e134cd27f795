#ifndef COBALT_FBX_READER_H
#define COBALT_FBX_READER_H

// Parsers of binary FBX (7.x, 32- and 64-bit record headers, zlib arrays) and
// ASCII FBX 7.x into the node-record tree of FbxRecord.h, and small helpers to
// look values up in that tree (FbxBinaryReader.cpp, FbxAsciiReader.cpp and
// FbxRecord.cpp).
//
// Everything in a file is outside input: offsets, lengths, counts and array
// sizes are checked before use, nesting depth is bounded, deflated arrays must
// inflate to exactly their declared size, and no allocation is made larger
// than what the input can actually hold. A damaged file gives false and a
// message in `error`; the output is then unspecified (but valid to destroy).

#include "FbxRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fbxfile {

struct FbxDocument
{
    uint32_t version = 0;   // 7500 for FBX 7.5
    bool binary = false;
    std::vector<FbxRecord> records;   // top-level records in file order
    // The file's bytes, which the stored arrays of the records point into
    // (ParseOwnedDocument); null when every array is decoded.
    std::shared_ptr<const uint8_t[]> source;
};

// Deepest nesting of records accepted (top level is depth 1).
constexpr int kMaxRecordDepth = 64;

// True when the bytes start with the binary FBX magic.
bool IsBinaryFbx(const uint8_t *data, size_t size);

// True when the bytes look like an ASCII FBX file: its "; FBX x.y.z" header
// comment or, without one, an FBXHeaderExtension as its first record.
bool IsAsciiFbx(const uint8_t *data, size_t size);

bool ParseBinary(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error);
bool ParseAscii(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error);

// Binary or ASCII, whichever the bytes are; anything else fails with
// "not an FBX file".
bool ParseDocument(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error);

// The same for bytes that the document keeps: the arrays of a binary file
// stay in them, undecoded (FbxProperty::stored), until a PropArray function
// asks for one, so records that nobody reads cost their headers only.
// Array headers are checked here, the compressed data when it is decoded.
bool ParseOwnedDocument(std::shared_ptr<const uint8_t[]> bytes, size_t size, FbxDocument &doc, std::string &error);
// The same for a copy of the bytes.
bool ParseOwnedDocument(const std::vector<uint8_t> &bytes, FbxDocument &doc, std::string &error);

// Decoding stored arrays and looking values up in the tree: FbxRecord.h.

} // namespace fbxfile

#endif
