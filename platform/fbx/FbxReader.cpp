/*
 * Chooses the binary or ASCII parser from the bytes themselves; anything else yields an empty
 * document and an error.
 */
#include "FbxReader.h"

namespace fbxfile {

bool ParseDocument(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error)
{
    if (IsBinaryFbx(data, size))
        return ParseBinary(data, size, doc, error);
    if (IsAsciiFbx(data, size))
        return ParseAscii(data, size, doc, error);
    doc = FbxDocument();
    error = "not an FBX file";
    return false;
}

} // namespace fbxfile
