#ifndef COBALT_FIXEDMEMORYSTREAM_H
#define COBALT_FIXEDMEMORYSTREAM_H

#include "MemoryStream.h"

// A MemoryStream over a caller's buffer that never changes size: writes
// within the size overwrite the caller's bytes, anything needing more room
// fails. The buffer is never freed by the stream.
class FixedMemoryStream : public MemoryStream
{
public:
    FixedMemoryStream(uint8_t *buf, uint64_t size);
    virtual ~FixedMemoryStream();

    bool Load(const uint8_t *buf, size_t size) override;
    bool LoadFromFile(const std::string &path, bool show_errors = true) override;
    bool Resize(uint64_t size) override;

    using MemoryStream::Copy;
    // Reads straight from src into the buffer at the position.
    bool Copy(Stream *src, size_t size) override;
};

#endif
