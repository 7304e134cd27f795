#include "FixedMemoryStream.h"

FixedMemoryStream::FixedMemoryStream(uint8_t *buf, uint64_t size)
{
    big_endian = false;
    if (buf) {
        memory = buf;
        file_size = capacity = initialized = size;
    }
    file_pos = 0;
    owns_memory = false;
}

FixedMemoryStream::~FixedMemoryStream()
{
    // The caller's buffer is not ours to free.
    if (!owns_memory)
        memory = nullptr;
}

bool FixedMemoryStream::Load(const uint8_t *, size_t)
{
    return false;
}

bool FixedMemoryStream::LoadFromFile(const std::string &, bool)
{
    return false;
}

bool FixedMemoryStream::Resize(uint64_t)
{
    return false;
}

bool FixedMemoryStream::Copy(Stream *src, size_t size)
{
    if (!src || (!memory && size != 0) || size > file_size - file_pos)
        return false;
    // Reading from ourselves into ourselves: go through a work buffer.
    if (src == this && size != 0)
        return Stream::Copy(src, size);

    // Even an empty copy asks the source, whose read decides the result.
    if (!src->Read(memory + file_pos, size))
        return false;
    file_pos += size;
    return true;
}
