#ifndef COBALT_FILESTREAM_H
#define COBALT_FILESTREAM_H

#include "Stream.h"

#include <cstdio>
#include <string>

// A stream over an open file: reads, writes and seeks go straight to the
// file. It can be narrowed to a region of the file (SetRegion), which it then
// never reads or writes outside of, and reopened with another mode.
class FileStream : public Stream
{
protected:
    FILE *file;
    std::string mode;          // open mode of the runtime library ("rb", "r+b", ...)
    uint64_t file_size;        // size of the stream (of the region)
    uint64_t file_pos;         // position, counted from the region's start
    uint64_t capacity;         // largest size Resize accepts
    uint64_t region_start;     // offset in the file of the stream's first byte
    uint64_t file_length;      // length of the file when it was opened
    std::string path;          // path given to the last LoadFromFile

    bool region_set;           // SetRegion narrowed the stream
    int last_io;               // direction of the last transfer (see FileStream.cpp)

    bool SetFileOffset(uint64_t offset);
    bool PrepareIo(int direction);
    bool InRegion(size_t size) const;
    // Closes the file and empties the counts; the byte order is left alone.
    void Close();

public:
    explicit FileStream(const std::string &mode);
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;
    virtual ~FileStream();

    // Opens `path` with the stream's mode; a mode beginning with 'w' creates
    // the missing folders first.
    virtual bool LoadFromFile(const std::string &path, bool show_errors) override;
    // The whole stream (the region) in a new array; null when empty or closed.
    virtual uint8_t *Save(size_t *size) override;
    // Copies the stream's bytes to another file; refused onto the stream's own file.
    virtual bool SaveToFile(const std::string &path, bool show_errors, bool create_path) override;

    virtual uint64_t GetSize() const override;
    virtual bool Resize(uint64_t size) override;
    virtual bool Read(void *dst, size_t size) override;
    virtual bool Write(const void *src, size_t size) override;
    virtual bool Seek(int64_t offset, int whence) override;
    virtual uint64_t Tell() override;

    // Closes the file and opens the same path with new_mode, covering the
    // whole file at position 0. False when no file is open.
    virtual bool Reopen(const std::string &new_mode);

    bool SetRegion(uint64_t start, uint64_t size);
    // Closes the file and sets the byte order back to little-endian.
    void Reset();
};

#endif
