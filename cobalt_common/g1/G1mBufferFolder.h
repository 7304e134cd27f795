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
// larger than its record can hold nor than what the model can still store.
// The folder is opened once, at the first file read, and every file is found
// from that descriptor: a folder renamed or swapped for another while the
// document is compiled cannot give some of the files.
// The model's size so far (its header, the chunks compiled before, the
// header of the chunk being compiled and the files read for it) counts
// against the largest file a model may be. A compile of the whole document
// shares one folder and tells it the model's size before each chunk; a chunk
// compiled alone gets its own (made from the folder's name).
class G1mBufferFolder
{
public:
    // A G1M's file header and one chunk header: what a model holding a
    // single chunk takes before its files.
    static constexpr uint64_t LONE_CHUNK_BYTES = 24 + 12;

    G1mBufferFolder(const std::string &dir) : dir(dir) {}
    G1mBufferFolder(const char *dir) : dir(dir) {}
    // One compile, one folder: it holds the folder's descriptor.
    G1mBufferFolder(const G1mBufferFolder &) = delete;
    G1mBufferFolder &operator=(const G1mBufferFolder &) = delete;
    ~G1mBufferFolder();

    const std::string &Dir() const { return dir; }

    // The model's bytes before the next file, and the most it may have.
    void SetModelSize(uint64_t bytes, uint64_t max)
    {
        model_bytes = bytes;
        model_max = max;
    }
    uint64_t ModelSize() const { return model_bytes; }

    // Reads the file named `name` (given by elem's "binary") whole into out.
    // max_size: the most bytes its record can hold; what: the record ("a
    // vertex buffer"), for the message. *path gets the path read. False with
    // a message naming the file and elem's line. check_size, when given,
    // sees the file's size before anything is read and refuses it (with its
    // own message) by returning false.
    bool Read(const TiXmlElement *elem, const std::string &name, uint64_t max_size, const char *what,
              std::vector<uint8_t> &out, std::string *path = nullptr,
              const std::function<bool(uint64_t size)> &check_size = nullptr) const;

    // For tests: called with each file's name after the file was read,
    // whether it was read or refused. Null (as in the programs) calls nothing.
    static void SetAfterReadForTests(std::function<void(const std::string &name)> hook);

private:
    // The folder's descriptor, opened at the first call; -1 (with *err set)
    // when it cannot be opened, at the first call as at every later one.
    int FolderFd(int *err) const;
    // Opens the file `named` (the folder's path and name) after checking
    // where it lies; the descriptor to read, or -1 after a message.
    int OpenInside(const std::string &named, const std::string &name, int row) const;
    bool ReadOpened(const TiXmlElement *elem, const std::string &name, uint64_t max_size, const char *what,
                    std::vector<uint8_t> &out, std::string *path,
                    const std::function<bool(uint64_t size)> &check_size) const;

    std::string dir;
    // Opening the folder and reading through a const folder still count:
    // they are the compile's, not the folder's.
    mutable int folder_fd = -1;
    mutable int folder_err = 0;   // why it could not be opened, once tried
    mutable uint64_t model_bytes = LONE_CHUNK_BYTES;
    uint64_t model_max = 0xFFFFFFFFull;
};

#endif
