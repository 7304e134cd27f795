#ifndef COBALT_G1_G1MBUFFERWRITER_H
#define COBALT_G1_G1MBUFFERWRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {
class SafeFileGroup;
}

// The buffer folder of a document being decompiled. Its files (buffer files,
// raw-chunk files) are staged in the save's file group and put in place with
// the rest of the save. A name in the folder that is a symbolic link is
// replaced by a regular file, never written through: a link could lead out
// of the folder, where a compile would refuse to read it anyway.
class G1mBufferWriter
{
public:
    G1mBufferWriter(const std::string &dir, Utils::SafeFileGroup &files) : dir(dir), files(files) {}

    const std::string &Dir() const { return dir; }

    // Stages file `name` of the folder (making the folder when needed);
    // false with a message naming the file.
    bool Write(const std::string &name, const std::vector<uint8_t> &data) const;

private:
    std::string dir;
    Utils::SafeFileGroup &files;
};

#endif
