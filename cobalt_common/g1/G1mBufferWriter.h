#ifndef COBALT_G1_G1MBUFFERWRITER_H
#define COBALT_G1_G1MBUFFERWRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UtilsFiles.h"

// The buffer folder of a document being decompiled. Its files (buffer files,
// raw-chunk files) are staged in the save's file group and put in place with
// the rest of the save. A name in the folder that is a symbolic link is
// replaced by a regular file, never written through: a link could lead out
// of the folder, where a compile would refuse to read it anyway. A folder
// derived from the document's path (rather than given) is followed through
// a link only under the rule of Utils::CheckDerivedFolder.
class G1mBufferWriter
{
public:
    G1mBufferWriter(const std::string &dir, Utils::SafeFileGroup &files,
                    const Utils::DerivedFolder *derived = nullptr)
        : dir(dir), files(files)
    {
        if (derived)
            this->derived = *derived;
    }

    const std::string &Dir() const { return dir; }

    // Stages file `name` of the folder (making the folder when needed);
    // false with a message naming the file.
    bool Write(const std::string &name, const std::vector<uint8_t> &data) const;

private:
    std::string dir;
    Utils::SafeFileGroup &files;
    std::optional<Utils::DerivedFolder> derived;
};

#endif
