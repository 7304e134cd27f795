#ifndef COBALT_G1_G1MBUFFERFOLDER_H
#define COBALT_G1_G1MBUFFERFOLDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TiXmlElement;

// The buffer folder of a document being compiled. Every file a document
// names ("binary") is read through it, and only when it is a plain name that
// leads, once links are followed, to a regular file inside the folder, no
// larger than its record can hold nor than what the model can still store:
// the bytes of the files read so far through the same folder count against
// the model's 32-bit file size. A compile of the whole document shares one
// folder; a chunk compiled alone gets its own (made from the folder's name).
class G1mBufferFolder
{
public:
    G1mBufferFolder(const std::string &dir) : dir(dir) {}
    G1mBufferFolder(const char *dir) : dir(dir) {}

    const std::string &Dir() const { return dir; }

    // Reads the file named `name` (given by elem's "binary") whole into out.
    // max_size: the most bytes its record can hold; what: the record ("a
    // vertex buffer"), for the message. *path gets the path read. False with
    // a message naming the file and elem's line. check_size, when given,
    // sees the file's size before anything is read and refuses it (with its
    // own message) by returning false.
    bool Read(const TiXmlElement *elem, const std::string &name, uint64_t max_size, const char *what,
              std::vector<uint8_t> &out, std::string *path = nullptr,
              const std::function<bool(uint64_t size)> &check_size = nullptr) const;

private:
    std::string dir;
    // Bytes brought in by the files read so far. Reading through a const
    // folder still counts: the count is the compile's, not the folder's.
    mutable uint64_t used = 0;
};

#endif
