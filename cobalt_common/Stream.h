#ifndef COBALT_STREAM_H
#define COBALT_STREAM_H

#include "BaseFile.h"

// Abstract cursor-based byte stream. Every transfer works at the position
// (Tell) and advances it by what it moved. Seek's whence: 0 from the start,
// 1 from the position, 2 from the end.
class Stream : public BaseFile
{
public:
    // Digest taken by CopyEx of what it reads.
    enum Hash
    {
        HASH_NONE = 0,
        HASH_SHA1 = 1,
    };

    // Transform applied by CopyEx: decryption on the read side, encryption on
    // the write side.
    enum Cipher
    {
        CIPHER_NONE = 0,
        CIPHER_AES_ECB = 1,
    };

    virtual ~Stream() {}

    virtual uint64_t GetSize() const = 0;
    virtual bool Resize(uint64_t size) = 0;
    virtual bool Grow(int64_t delta);
    virtual bool Read(void *dst, size_t size) = 0;
    virtual bool Write(const void *src, size_t size) = 0;
    virtual bool Seek(int64_t offset, int whence) = 0;
    virtual uint64_t Tell() = 0;

    // Copies size bytes from src (at its position) to this stream (at this
    // position), at most 16 MiB at a time. What was written before a failure stays.
    virtual bool Copy(Stream *src, size_t size);
    virtual bool CopyEx(Stream *src, size_t size, Stream::Hash hash, uint8_t *digest,
                        Stream::Cipher in_cipher, const uint8_t *in_key, int in_key_bits,
                        Stream::Cipher out_cipher, const uint8_t *out_key, int out_key_bits);

    // Writes zero bytes up to the next multiple of alignment (0 is refused).
    virtual bool Align(unsigned int alignment);

    // Two, four and eight bytes through val16, val32 and val64: in the
    // stream's byte order (see g1/G1ByteOrder.h for what each format uses).
    bool Read16(uint16_t *value);
    bool Write16(uint16_t value);
    bool Read32(uint32_t *value);
    bool Write32(uint32_t value);
    bool Read64(uint64_t *value);
    bool Write64(uint64_t value);

    // Largest piece moved at once by the copies.
    static constexpr size_t COPY_CHUNK = 0x1000000;
};

#endif
