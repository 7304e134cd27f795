#include "Stream.h"

#include <algorithm>
#include <memory>
#include <new>

bool Stream::Grow(int64_t delta)
{
    uint64_t size = GetSize();
    if (delta < 0 && (uint64_t)(-(delta + 1)) + 1 > size)
        return false;
    if (delta > 0 && (uint64_t)delta > UINT64_MAX - size)
        return false;
    return Resize(size + (uint64_t)delta);
}

bool Stream::Copy(Stream *src, size_t size)
{
    if (size == 0)
        return true;
    if (!src)
        return false;

    const size_t buf_size = std::min(size, COPY_CHUNK);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[buf_size]);
    if (!buf)
        return false;

    size_t remaining = size;
    while (remaining > 0) {
        size_t piece = std::min(remaining, COPY_CHUNK);
        if (!src->Read(buf.get(), piece) || !Write(buf.get(), piece))
            return false;
        remaining -= piece;
    }
    return true;
}

bool Stream::CopyEx(Stream *src, size_t size, Stream::Hash hash, uint8_t *digest,
                    Stream::Cipher in_cipher, const uint8_t *in_key, int in_key_bits,
                    Stream::Cipher out_cipher, const uint8_t *out_key, int out_key_bits)
{
    (void)digest;
    (void)in_key;
    (void)in_key_bits;
    (void)out_key;
    (void)out_key_bits;

    // The digest and cipher modes are not available in this build: refuse
    // them rather than copying without them.
    if (hash == HASH_SHA1 || in_cipher == CIPHER_AES_ECB || out_cipher == CIPHER_AES_ECB)
        return false;

    return Copy(src, size);
}

bool Stream::Align(unsigned int alignment)
{
    if (alignment == 0)
        return false;

    uint64_t r = Tell() % alignment;
    if (r == 0)
        return true;

    uint64_t pad = alignment - r;
    const uint8_t zero = 0;
    for (uint64_t i = 0; i < pad; i++) {
        if (!Write(&zero, 1))
            return false;
    }
    return true;
}

bool Stream::Read32(uint32_t *value)
{
    if (!Read(value, sizeof(uint32_t)))
        return false;
    *value = val32(*value);
    return true;
}

bool Stream::Write32(uint32_t value)
{
    uint32_t v = val32(value);
    return Write(&v, sizeof(v));
}
