/*
 * Builds the shared stream operations on a concrete stream's own Read, Write, Resize, GetSize and
 * Tell: growing, copying between streams with optional hashing and AES, zero padding, and integers
 * in the stream's byte order. Copies pass through a temporary buffer of at most COPY_CHUNK bytes,
 * so their memory use does not rise with the size copied. The first step that fails ends the
 * operation with false.
 */
#include "Stream.h"
#include "Utils.h"
#include "sha1.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

bool Stream::Grow(int64_t delta)
{
    uint64_t size = GetSize();
    // -(delta + 1) + 1 gives the magnitude without negating INT64_MIN, which would overflow: for
    // -3 it is 2 + 1 = 3. The addition at the end then wraps to the smaller size, 10 to 7.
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
        // If Write fails, src has already moved past the piece that was not stored.
        if (!src->Read(buf.get(), piece) || !Write(buf.get(), piece))
            return false;
        remaining -= piece;
    }
    return true;
}

// Each piece is read, hashed as read, deciphered, enciphered and written, in that order. Copying
// 20 bytes with both ciphers reads 32, hashes 20, deciphers 32, zeroes bytes 20 to 31 and writes
// 32. With size 0 nothing moves, but a requested digest is still produced, that of empty input.
bool Stream::CopyEx(Stream *src, size_t size, Stream::Hash hash, uint8_t *digest,
                    Stream::Cipher in_cipher, const uint8_t *in_key, int in_key_bits,
                    Stream::Cipher out_cipher, const uint8_t *out_key, int out_key_bits)
{
    const bool hashing = (hash == HASH_SHA1);
    const bool decrypt = (in_cipher == CIPHER_AES_ECB);
    const bool encrypt = (out_cipher == CIPHER_AES_ECB);
    constexpr size_t kBlock = 16;
    auto round_up = [](size_t n) { return (n + kBlock - 1) / kBlock * kBlock; };
    auto good_key = [](const uint8_t *key, int bits) { return key && (bits == 128 || bits == 192 || bits == 256); };

    // Refuse a cipher that cannot run before anything is read or written, so
    // plaintext never goes out in place of ciphertext.
    if ((hashing && !digest) || (decrypt && !good_key(in_key, in_key_bits)) ||
        (encrypt && !good_key(out_key, out_key_bits)))
        return false;
    if (size != 0 && !src)
        return false;

    // Pieces of 16 MiB (a multiple of the block size); only the last may be
    // shorter, and only it may need rounding up to whole blocks.
    size_t buf_size = size;
    // The short last piece of a larger copy still fits after rounding up, because COPY_CHUNK is
    // itself a multiple of 16.
    if (size >= COPY_CHUNK)
        buf_size = COPY_CHUNK;
    else if ((decrypt || encrypt) && size % kBlock != 0)
        buf_size = round_up(size);

    std::unique_ptr<uint8_t[]> buf;
    if (buf_size != 0) {
        buf.reset(new (std::nothrow) uint8_t[buf_size]);
        if (!buf)
            return false;
    }

    SHA1_CTX ctx;
    if (hashing)
        __SHA1_Init(&ctx);

    bool ok = true;
    size_t remaining = size;
    while (ok && remaining > 0) {
        const size_t piece = std::min(remaining, COPY_CHUNK);

        // An enciphered source holds whole blocks: read the last one whole.
        const size_t read_len = (decrypt && piece % kBlock != 0) ? round_up(piece) : piece;
        if (!src->Read(buf.get(), read_len)) {
            ok = false;
            break;
        }

        // The digest is of the bytes as stored, within size.
        if (hashing)
            __SHA1_Update(&ctx, buf.get(), (uint32_t)piece);

        if (decrypt && !Utils::AesEcbDecrypt(buf.get(), read_len, in_key, in_key_bits)) {
            ok = false;
            break;
        }

        size_t write_len = piece;
        if (encrypt) {
            write_len = round_up(piece);
            // Clears what decryption or an earlier piece left behind the data, so that it does not
            // end up in the output.
            std::fill(buf.get() + piece, buf.get() + write_len, uint8_t(0));
            if (!Utils::AesEcbEncrypt(buf.get(), write_len, out_key, out_key_bits)) {
                ok = false;
                break;
            }
        }

        if (!Write(buf.get(), write_len)) {
            ok = false;
            break;
        }

        // Counts piece rather than read_len or write_len, which can be larger in the last round
        // and would make remaining wrap.
        remaining -= piece;
    }

    // digest is written only when the whole copy succeeded.
    if (hashing) {
        if (ok)
            __SHA1_Final(&ctx, digest);
        else
            memset(&ctx, 0, sizeof(ctx));
    }
    return ok;
}

bool Stream::Align(unsigned int alignment)
{
    if (alignment == 0)
        return false;

    uint64_t r = Tell() % alignment;
    if (r == 0)
        return true;

    // At position 18 with alignment 16, r is 2 and 14 zero bytes lead to 32.
    uint64_t pad = alignment - r;
    const uint8_t zero = 0;
    for (uint64_t i = 0; i < pad; i++) {
        if (!Write(&zero, 1))
            return false;
    }
    return true;
}

namespace {

// One value of the stream's byte order, through its converter.
template <typename T> bool ReadConverted(Stream &s, T *value, T (BaseFile::*convert)(T) const)
{
    if (!s.Read(value, sizeof(T)))
        return false;
    *value = (s.*convert)(*value);
    return true;
}

// Converts its own copy of the value. Reading uses the same converter, so it has to be its own
// inverse for a value to survive a round trip.
template <typename T> bool WriteConverted(Stream &s, T value, T (BaseFile::*convert)(T) const)
{
    value = (s.*convert)(value);
    return s.Write(&value, sizeof(T));
}

} // namespace

bool Stream::Read16(uint16_t *value)
{
    return ReadConverted(*this, value, &BaseFile::val16);
}

bool Stream::Write16(uint16_t value)
{
    return WriteConverted(*this, value, &BaseFile::val16);
}

bool Stream::Read32(uint32_t *value)
{
    return ReadConverted(*this, value, &BaseFile::val32);
}

bool Stream::Write32(uint32_t value)
{
    return WriteConverted(*this, value, &BaseFile::val32);
}

bool Stream::Read64(uint64_t *value)
{
    return ReadConverted(*this, value, &BaseFile::val64);
}

bool Stream::Write64(uint64_t value)
{
    return WriteConverted(*this, value, &BaseFile::val64);
}
