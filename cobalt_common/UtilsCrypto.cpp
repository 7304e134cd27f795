/*
 * Computes SHA-1 and MD5 digests of buffers and files, and runs AES over buffers in place in ECB,
 * CTR and CBC mode. The file digests share one loop that hands pieces to the hash chosen by the
 * caller's lambda. Each AES function expands the key into a KeySchedule on its stack, returns
 * before touching the buffer if that gives 0 rounds, and has the schedule wiped on return.
 */
#include "Utils.h"
#include "debug.h"
#include "md5.h"
#include "rijndael.h"
#include "sha1.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

const size_t kBlock = 16;

void wipe(void *p, size_t n)
{
    // volatile keeps the compiler from dropping stores to memory that is about to go out of scope.
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--)
        *v++ = 0;
}

// An expanded key that wipes itself when it goes out of scope.
struct KeySchedule
{
    uint32_t rk[RIJNDAEL_MAX_RK];
    int rounds = 0;

    ~KeySchedule() { wipe(rk, sizeof(rk)); }
};

void xor_block(uint8_t *dst, const uint8_t *src, size_t n)
{
    for (size_t i = 0; i < n; i++)
        dst[i] ^= src[i];
}

// Feeds a whole file to a digest: update(data, n) per piece of at most 16 MiB.
// An empty file is not opened.
template <typename Update>
bool digest_file(const std::string &path, Update update)
{
    const uint64_t kPiece = 0x1000000;

    // The size taken here decides how much is hashed: a file that shrinks meanwhile fails on a
    // short fread, and bytes appended later are left out.
    uint64_t size = Utils::GetFileSize(path);
    if (size == uint64_t(-1))
        return false;

    // A folder has a size of its own, which must not pass for a file's.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // No update call is made, so the caller's Final yields the digest of empty input.
    if (size == 0)
        return true;

    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;

    const size_t buf_size = size_t(size < kPiece ? size : kPiece);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[buf_size]);

    bool ok = true;
    for (uint64_t done = 0; done < size;)
    {
        size_t n = size_t((size - done < buf_size) ? size - done : buf_size);
        if (fread(buf.get(), 1, n, f) != n)
        {
            ok = false;
            break;
        }
        update(buf.get(), uint32_t(n));
        done += n;
    }

    fclose(f);
    return ok;
}

void increment_counter(uint8_t *counter)
{
    // Adds one at the last byte and carries while a byte wraps to 0: an ending of 01 FF becomes 02
    // 00. Sixteen FF bytes wrap to all zeros.
    for (int i = 15; i >= 0; i--)
    {
        if (++counter[i] != 0)
            break;
    }
}

} // namespace

namespace Utils {

void Sha1(const void *data, unsigned size, uint8_t *digest)
{
    SHA1_CTX ctx;
    __SHA1_Init(&ctx);
    __SHA1_Update(&ctx, static_cast<const uint8_t *>(data), size);
    __SHA1_Final(&ctx, digest);
}

void Md5(const void *data, unsigned size, uint8_t *digest)
{
    MD5_CTX ctx;
    __MD5_Init(&ctx);
    __MD5_Update(&ctx, data, size);
    // __MD5_Final takes the digest first, the reverse of __SHA1_Final.
    __MD5_Final(digest, &ctx);
}

bool FileSha1(const std::string &path, uint8_t *digest)
{
    SHA1_CTX ctx;
    __SHA1_Init(&ctx);
    if (!digest_file(path, [&ctx](const uint8_t *p, uint32_t n) { __SHA1_Update(&ctx, p, n); }))
        return false;
    __SHA1_Final(&ctx, digest);
    return true;
}

bool FileMd5(const std::string &path, uint8_t *digest)
{
    MD5_CTX ctx;
    __MD5_Init(&ctx);
    if (!digest_file(path, [&ctx](const uint8_t *p, uint32_t n) { __MD5_Update(&ctx, p, n); }))
        return false;
    __MD5_Final(digest, &ctx);
    return true;
}

bool AesEcbEncrypt(void *buf, size_t size, const uint8_t *key, int key_bits)
{
    if (size % kBlock != 0)
    {
        DebugPrintf("%s: Bad function usage. Encryption function requires a size multiple of block_size",
                    "void Utils::AesEcbEncrypt(void*, size_t, const uint8_t*, int)");
        return false;
    }

    KeySchedule ks;
    ks.rounds = rijndaelSetupEncrypt(ks.rk, key, key_bits);
    if (ks.rounds == 0)
        return false;

    uint8_t *p = static_cast<uint8_t *>(buf);
    // Blocks do not depend on one another, so a long buffer may be split over several calls at any
    // multiple of 16, as Stream::CopyEx does.
    for (size_t i = 0; i < size; i += kBlock)
        rijndaelEncrypt(ks.rk, ks.rounds, p + i, p + i);

    return true;
}

bool AesEcbDecrypt(void *buf, size_t size, const uint8_t *key, int key_bits)
{
    // A partial last block cannot be deciphered without reading past the
    // caller's size, so it is refused like encryption refuses it.
    if (size % kBlock != 0)
    {
        DebugPrintf("%s: Bad function usage. Decryption function requires a size multiple of block_size",
                    "void Utils::AesEcbDecrypt(void*, size_t, const uint8_t*, int)");
        return false;
    }

    KeySchedule ks;
    // Deciphering needs a schedule of its own; one from rijndaelSetupEncrypt would not do.
    ks.rounds = rijndaelSetupDecrypt(ks.rk, key, key_bits);
    if (ks.rounds == 0)
        return false;

    uint8_t *p = static_cast<uint8_t *>(buf);
    for (size_t i = 0; i < size; i += kBlock)
        rijndaelDecrypt(ks.rk, ks.rounds, p + i, p + i);

    return true;
}

bool AesCtrEncrypt(void *buf, size_t size, const uint8_t *key, int key_bits, const uint8_t *counter)
{
    KeySchedule ks;
    // The encryption schedule serves both directions, since the buffer is only XORed with
    // enciphered counters.
    ks.rounds = rijndaelSetupEncrypt(ks.rk, key, key_bits);
    if (ks.rounds == 0)
        return false;

    uint8_t ctr[kBlock], stream[kBlock];
    memcpy(ctr, counter, kBlock);

    uint8_t *p = static_cast<uint8_t *>(buf);
    for (size_t i = 0; i < size; i += kBlock)
    {
        rijndaelEncrypt(ks.rk, ks.rounds, ctr, stream);
        // For 20 bytes the second round has n = 4 and drops the other 12 keystream bytes. A caller
        // that splits its data has to do so at multiples of 16 and advance its own counter between
        // calls.
        size_t n = (size - i < kBlock) ? (size - i) : kBlock;
        xor_block(p + i, stream, n);
        increment_counter(ctr);
    }

    // Keystream XORed with the ciphertext gives the plaintext, so it is not left on the stack.
    wipe(stream, sizeof(stream));
    return true;
}

bool AesCbcEncrypt(void *buf, size_t size, const uint8_t *key, int key_bits, const uint8_t *iv)
{
    KeySchedule ks;
    ks.rounds = rijndaelSetupEncrypt(ks.rk, key, key_bits);
    if (ks.rounds == 0)
        return false;

    uint8_t *p = static_cast<uint8_t *>(buf);
    const uint8_t *chain = iv;
    // With size 40, the rounds at 0 and 16 run and bytes 32 to 39 stay as they are.
    for (size_t i = 0; i + kBlock <= size; i += kBlock)
    {
        xor_block(p + i, chain, kBlock);
        rijndaelEncrypt(ks.rk, ks.rounds, p + i, p + i);
        // Points at the ciphertext just written, which the next block is XORed with before it is
        // enciphered.
        chain = p + i;
    }

    return true;
}

bool AesCbcDecrypt(void *buf, size_t size, const uint8_t *key, int key_bits, const uint8_t *iv)
{
    KeySchedule ks;
    ks.rounds = rijndaelSetupDecrypt(ks.rk, key, key_bits);
    if (ks.rounds == 0)
        return false;

    uint8_t chain[kBlock], kept[kBlock];
    memcpy(chain, iv, kBlock);

    uint8_t *p = static_cast<uint8_t *>(buf);
    for (size_t i = 0; i + kBlock <= size; i += kBlock)
    {
        // Deciphering in place overwrites the ciphertext that the next block needs, so it is set
        // aside first.
        memcpy(kept, p + i, kBlock);
        rijndaelDecrypt(ks.rk, ks.rounds, p + i, p + i);
        xor_block(p + i, chain, kBlock);
        memcpy(chain, kept, kBlock);
    }

    return true;
}

} // namespace Utils
