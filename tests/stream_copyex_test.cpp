/*
 * Drives CopyEx between memory streams, which copies a span from the source position while hashing
 * it and, if asked, deciphering the input or enciphering the output with AES-ECB. Input comes from
 * seeded random bytes, and results are compared with hashes and ciphertext computed separately
 * through Utils. The digest covers the source bytes as they are stored, before deciphering, and
 * stops at the requested size even where the cipher has to read or write up to the next 16-byte
 * boundary.
 */
#include "MemoryStream.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The engine's sequence is fixed by the standard, so a given n and seed produce the same bytes on
// each run.
Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = uint8_t(rng());
    return b;
}

// Returns a copy, so the result stays valid after the stream changes. A stream without a block
// gives a null pointer, which becomes an empty vector.
Bytes Content(MemoryStream &ms)
{
    const uint8_t *p = ms.GetMemory(false);
    return p ? Bytes(p, p + ms.GetSize()) : Bytes();
}

Bytes Sha1Of(const uint8_t *p, size_t n)
{
    Bytes d(20);
    // The length is narrowed to unsigned, which is wide enough for the largest input here,
    // 0x1000000 + 21 bytes.
    Utils::Sha1(p, unsigned(n), d.data());
    return d;
}

// Long enough for AES-256; at 128 or 192 bits the cipher key is the leading 16 or 24 bytes.
const uint8_t kKey[32] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };

} // namespace

TEST(StreamCopyEx, SizeZeroAndPlainHashedCopy)
{
    MemoryStream src, dst;
    // Filled with 0xEE so that a zero-size copy has to write the digest of empty input instead of
    // leaving the buffer as it was.
    Bytes digest(20, 0xEE);
    ASSERT_TRUE(dst.CopyEx(&src, 0, Stream::HASH_SHA1, digest.data(), Stream::CIPHER_NONE, nullptr, 0,
                           Stream::CIPHER_NONE, nullptr, 0));
    EXPECT_EQ(digest, Sha1Of(nullptr, 0));
    EXPECT_EQ(dst.GetSize(), 0u);

    const Bytes data = Random(1000, 1);
    ASSERT_TRUE(src.Load(data.data(), data.size()));
    // Starting at 100 shows that the copy begins at the source position: bytes 100 to 432 are
    // taken and the position ends at 433.
    ASSERT_TRUE(src.Seek(100, 0));
    ASSERT_TRUE(dst.CopyEx(&src, 333, Stream::HASH_SHA1, digest.data(), Stream::CIPHER_NONE, nullptr, 0,
                           Stream::CIPHER_NONE, nullptr, 0));
    EXPECT_EQ(digest, Sha1Of(data.data() + 100, 333));
    EXPECT_EQ(Content(dst), Bytes(data.begin() + 100, data.begin() + 433));
    EXPECT_EQ(src.Tell(), 433u);
}

// 20 bytes enciphered are written as two whole blocks, zero-padded; reading
// them back deciphered takes the 32 bytes and writes the 20.
TEST(StreamCopyEx, EcbOnTheWayOutAndBackIn)
{
    for (int bits : { 128, 192, 256 })
    {
        SCOPED_TRACE(bits);
        const Bytes plain = Random(20, unsigned(bits));
        MemoryStream src, enc, dec;
        ASSERT_TRUE(src.Load(plain.data(), plain.size()));

        Bytes digest(20);
        ASSERT_TRUE(enc.CopyEx(&src, 20, Stream::HASH_SHA1, digest.data(), Stream::CIPHER_NONE, nullptr, 0,
                               Stream::CIPHER_AES_ECB, kKey, bits));
        EXPECT_EQ(enc.GetSize(), 32u);
        EXPECT_EQ(digest, Sha1Of(plain.data(), 20));

        // Builds the reference by hand: 20 bytes plus 12 zero bytes make two blocks, enciphered in
        // place.
        Bytes expected = plain;
        expected.resize(32, 0);
        ASSERT_TRUE(Utils::AesEcbEncrypt(expected.data(), 32, kKey, bits));
        EXPECT_EQ(Content(enc), expected);

        // The digest on the way in is of the stored (enciphered) bytes within size.
        ASSERT_TRUE(enc.Seek(0, 0));
        ASSERT_TRUE(dec.CopyEx(&enc, 20, Stream::HASH_SHA1, digest.data(), Stream::CIPHER_AES_ECB, kKey, bits,
                               Stream::CIPHER_NONE, nullptr, 0));
        // The source has advanced by whole blocks, 20 rounded up to 32, although only 20 bytes
        // were asked for.
        EXPECT_EQ(enc.Tell(), 32u);
        EXPECT_EQ(Content(dec), plain);
        EXPECT_EQ(digest, Sha1Of(expected.data(), 20));
    }
}

// Pieces of 16 MiB: the hash runs across them and only the last is padded.
TEST(StreamCopyEx, SeveralPiecesReencrypted)
{
    const size_t size = 0x1000000 + 21;
    const Bytes plain = Random(size, 9);
    // The second piece holds 21 bytes and is padded to 32, so the ciphertext is 11 bytes longer
    // than size.
    Bytes cipher(size + 11, 0);
    std::copy(plain.begin(), plain.end(), cipher.begin());
    ASSERT_TRUE(Utils::AesEcbEncrypt(cipher.data(), cipher.size(), kKey, 128));

    MemoryStream src, out;
    ASSERT_TRUE(src.Load(cipher.data(), cipher.size()));
    Bytes digest(20);
    // Decipher with one key and encipher with another in the same pass.
    ASSERT_TRUE(out.CopyEx(&src, size, Stream::HASH_SHA1, digest.data(), Stream::CIPHER_AES_ECB, kKey, 128,
                           Stream::CIPHER_AES_ECB, kKey, 256));
    // The last 11 stored bytes are read for deciphering but stay out of the digest.
    EXPECT_EQ(digest, Sha1Of(cipher.data(), size));
    ASSERT_EQ(out.GetSize(), cipher.size());

    Bytes back = Content(out);
    ASSERT_TRUE(Utils::AesEcbDecrypt(back.data(), back.size(), kKey, 256));
    back.resize(size);
    EXPECT_TRUE(back == plain);
}

TEST(StreamCopyEx, FailuresWriteNothingInTheClear)
{
    const Bytes data = Random(48, 4);
    MemoryStream src, dst;
    ASSERT_TRUE(src.Load(data.data(), data.size()));
    Bytes digest(20);

    // A key the cipher cannot use is refused before anything moves.
    for (int bits : { 0, 100, 512 })
    {
        // Both directions are tried, since the input key and the output key are separate
        // arguments.
        EXPECT_FALSE(dst.CopyEx(&src, 32, Stream::HASH_NONE, nullptr, Stream::CIPHER_NONE, nullptr, 0,
                                Stream::CIPHER_AES_ECB, kKey, bits));
        EXPECT_FALSE(dst.CopyEx(&src, 32, Stream::HASH_NONE, nullptr, Stream::CIPHER_AES_ECB, kKey, bits,
                                Stream::CIPHER_NONE, nullptr, 0));
    }
    EXPECT_FALSE(dst.CopyEx(&src, 32, Stream::HASH_NONE, nullptr, Stream::CIPHER_NONE, nullptr, 0,
                            Stream::CIPHER_AES_ECB, nullptr, 128));
    // Asking for a hash without a place to store it is refused as well.
    EXPECT_FALSE(dst.CopyEx(&src, 32, Stream::HASH_SHA1, nullptr, Stream::CIPHER_NONE, nullptr, 0,
                            Stream::CIPHER_NONE, nullptr, 0));
    EXPECT_EQ(dst.GetSize(), 0u);
    // The source has not moved after eight refused calls, so the arguments are checked before the
    // first read.
    EXPECT_EQ(src.Tell(), 0u);

    // Deciphering 40 bytes needs 48 from the source; 47 available is a failure.
    ASSERT_TRUE(src.Seek(1, 0));
    EXPECT_FALSE(dst.CopyEx(&src, 40, Stream::HASH_NONE, nullptr, Stream::CIPHER_AES_ECB, kKey, 128,
                            Stream::CIPHER_NONE, nullptr, 0));
    EXPECT_EQ(dst.GetSize(), 0u);
}
