/*
 * Checks SHA-1, MD5 and AES against published answers, against the openssl command line and
 * against one another. Hex strings or a seeded generator are turned into byte vectors, which go to
 * the functions as raw pointers, and results come back as lower-case hex so that a mismatch can be
 * read. The AES mode functions work in place, so tests encrypt, compare and then decrypt the same
 * buffer, and a later step relies on the earlier one. Temp files carry data to and from openssl,
 * which must be on the PATH for the two comparison tests.
 */
#include "Utils.h"
#include "md5.h"
#include "rijndael.h"
#include "sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits per byte and lets spaces stand between pairs. A single digit left at the end is
// dropped, and a pair that does not start with a hex digit makes std::stoul throw.
Bytes FromHex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        if (hex[i] == ' ')
        {
            // Stepping back one before the loop adds two moves on by exactly one character: a
            // space at index 32 gives 31, then 33. At index 0 the unsigned value wraps and the
            // addition brings it to 1.
            i--;
            continue;
        }
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Writes the high half of the byte first, so 0x5A becomes "5a". The digits must stay lower case
// because results are compared as strings with lower-case constants and openssl output.
std::string ToHex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Draws from the generator once per byte and keeps the low 8 bits. The caller's generator moves
// on, so adding or reordering calls changes the data that later calls get, while a fixed seed
// repeats the same run.
Bytes RandomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = uint8_t(rng());
    return b;
}

// Gives 40 hex digits for the 20-byte digest. The length is narrowed to unsigned, so inputs must
// stay below that type's limit.
std::string Sha1Hex(const Bytes &b)
{
    uint8_t d[20];
    Utils::Sha1(b.data(), unsigned(b.size()), d);
    return ToHex(d, 20);
}

std::string Md5Hex(const Bytes &b)
{
    uint8_t d[16];
    Utils::Md5(b.data(), unsigned(b.size()), d);
    return ToHex(d, 16);
}

// Files in the test temp folder, removed at the end of the test.
class TempFiles
{
public:
    // Reserves a path without creating the file, which is how a test gets the name of a missing
    // one. The process id keeps parallel test processes apart, but the same name used twice within
    // one process gives the same path.
    std::string Make(const std::string &name)
    {
        std::string p = ::testing::TempDir() + "crypto_" + std::to_string(getpid()) + "_" + name;
        paths_.push_back(p);
        return p;
    }
    ~TempFiles()
    {
        // A path that was never written makes std::remove fail, and that result is ignored on
        // purpose of cleanup alone.
        for (auto &p : paths_)
            std::remove(p.c_str());
    }

private:
    std::vector<std::string> paths_;
};

// Replaces earlier content. The stream is flushed and closed when the function returns, so
// openssl, started afterwards, sees the whole file.
void WriteBytes(const std::string &path, const Bytes &b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// The streambuf iterators take raw bytes without skipping whitespace. A file that cannot be opened
// yields an empty vector, which then shows up as a mismatch in the caller's comparison.
Bytes ReadBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the openssl command line and returns its first output word.
std::string RunOpenssl(const std::string &args)
{
    // Error output is merged into the pipe so that a failing command can be explained in the test
    // message.
    std::string cmd = "openssl " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    // pclose waits for openssl to exit, so a file named by -out is complete before the caller
    // reads it.
    int rc = pclose(p);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a string.
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
    // With -r, dgst prints the digest first and the file name after it, so cutting at the first
    // space leaves the digest. Output without a space or newline is returned whole.
    return out.substr(0, out.find_first_of(" \n"));
}

const int kKeyBits[] = { 128, 192, 256 };

} // namespace

// ---------------------------------------------------------------- digests

TEST(Sha1, PublishedVectors)
{
    struct Case { std::string input; std::string digest; };
    // The 56-byte message does not fit one 64-byte block with its padding, since 56 + 1 + 8 = 65.
    // The million bytes are exactly 15625 blocks, so the padding fills a block of its own.
    const Case cases[] = {
        { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Sha1Hex(Text(c.input)), c.digest) << "length " << c.input.size();
}

TEST(Md5, PublishedVectors)
{
    struct Case { std::string input; std::string digest; };
    // The 62-byte input spills its padding into a second block, and the 80-byte one has a full
    // block of data followed by 16 bytes.
    const Case cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Md5Hex(Text(c.input)), c.digest) << c.input;
}

// Lengths around the padding boundaries, and long odd ones, against openssl;
// the same data fed in uneven pieces must give the same digest.
TEST(Digests, AgreeWithOpensslAndPiecewiseUpdates)
{
    TempFiles tmp;
    std::string path = tmp.Make("digest.bin");
    std::mt19937 rng(12);

    // Padding needs one marker byte and eight length bytes. So 55 still fits one block (55 + 9 =
    // 64) and 56 needs two; likewise 119 fits two blocks and 120 needs three.
    for (size_t len : { 0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 1001u, 77777u })
    {
        Bytes data = RandomBytes(rng, len);
        WriteBytes(path, data);

        std::string sha = Sha1Hex(data), md5 = Md5Hex(data);
        EXPECT_EQ(sha, RunOpenssl("dgst -sha1 -r " + path)) << "length " << len;
        EXPECT_EQ(md5, RunOpenssl("dgst -md5 -r " + path)) << "length " << len;

        SHA1_CTX sc;
        MD5_CTX mc;
        __SHA1_Init(&sc);
        __MD5_Init(&mc);
        // Piece sizes run 1, 4, 13, 40, 121 and so on, so pieces start and end in the middle of
        // blocks. For 64 bytes they are 1, 4, 13, 40 and a last 6. For length 0 the loop is
        // skipped and Final directly follows Init.
        size_t pos = 0, step = 1;
        while (pos < len)
        {
            size_t n = std::min(step, len - pos);
            __SHA1_Update(&sc, data.data() + pos, uint32_t(n));
            __MD5_Update(&mc, data.data() + pos, uint32_t(n));
            pos += n;
            step = step * 3 + 1;
        }
        uint8_t d1[20], d2[16];
        // The two Final functions take their arguments in opposite order: SHA-1 wants the context
        // first, MD5 the digest.
        __SHA1_Final(&sc, d1);
        __MD5_Final(d2, &mc);
        EXPECT_EQ(ToHex(d1, 20), sha) << "length " << len;
        EXPECT_EQ(ToHex(d2, 16), md5) << "length " << len;
    }
}

TEST(Digests, WholeFiles)
{
    TempFiles tmp;
    std::mt19937 rng(3);
    const std::string empty = tmp.Make("empty.bin"), data_path = tmp.Make("data.bin");
    WriteBytes(empty, {});
    // 300001 bytes leave 33 after the last full 64-byte block, so the end of the file is a partial
    // block.
    const Bytes data = RandomBytes(rng, 300001);
    WriteBytes(data_path, data);

    uint8_t d20[20], d16[16];
    ASSERT_TRUE(Utils::FileSha1(empty, d20));
    EXPECT_EQ(ToHex(d20, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    ASSERT_TRUE(Utils::FileMd5(empty, d16));
    EXPECT_EQ(ToHex(d16, 16), "d41d8cd98f00b204e9800998ecf8427e");

    // The file digests are compared with the in-memory ones, which the openssl test checks
    // independently.
    ASSERT_TRUE(Utils::FileSha1(data_path, d20));
    EXPECT_EQ(ToHex(d20, 20), Sha1Hex(data));
    ASSERT_TRUE(Utils::FileMd5(data_path, d16));
    EXPECT_EQ(ToHex(d16, 16), Md5Hex(data));

    // Failures leave the digest alone and print nothing.
    testing::internal::CaptureStderr();
    // The first path is never created. The second is a directory, which on Linux can be opened for
    // reading but not read, so it can fail at a later step than the missing file.
    for (const std::string &bad : { tmp.Make("missing.bin"), ::testing::TempDir() })
    {
        uint8_t mark20[20], mark16[16];
        // The 0xEE fill prints as "ee", so an untouched 20-byte digest reads as 40 times 'e' and
        // even a partial write would show.
        memset(mark20, 0xEE, sizeof(mark20));
        memset(mark16, 0xEE, sizeof(mark16));
        EXPECT_FALSE(Utils::FileSha1(bad, mark20)) << bad;
        EXPECT_FALSE(Utils::FileMd5(bad, mark16)) << bad;
        EXPECT_EQ(ToHex(mark20, 20), std::string(40, 'e'));
        EXPECT_EQ(ToHex(mark16, 16), std::string(32, 'e'));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------- AES

TEST(Aes, Fips197ExampleBlocks)
{
    struct Case { int bits; std::string key; std::string cipher; };
    const Case cases[] = {
        { 128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a" },
        { 192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191" },
        { 256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089" },
    };
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");

    for (const auto &c : cases)
    {
        Bytes key = FromHex(c.key);
        uint32_t rk[RIJNDAEL_MAX_RK];
        // The return value is both the round count and the status: 0 means the key length was
        // refused.
        ASSERT_EQ(rijndaelSetupEncrypt(rk, key.data(), c.bits), NROUNDS(c.bits));
        uint8_t out[16];
        rijndaelEncrypt(rk, NROUNDS(c.bits), plain.data(), out);
        EXPECT_EQ(ToHex(out, 16), c.cipher) << c.bits;

        // Decryption needs its own key schedule, and this call overwrites the encryption one in
        // rk. Encryption therefore has to be finished first.
        ASSERT_EQ(rijndaelSetupDecrypt(rk, key.data(), c.bits), NROUNDS(c.bits));
        // Input and output are the same array, so this also checks that a block can be deciphered
        // in place.
        rijndaelDecrypt(rk, NROUNDS(c.bits), out, out);
        EXPECT_EQ(ToHex(out, 16), ToHex(plain)) << c.bits;
    }
}

// The four-block examples of SP 800-38A for ECB, CBC and CTR with every key size.
TEST(Aes, Sp80038aModes)
{
    const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes ctr = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

    struct Case { int bits; std::string key, ecb, cbc, ctr; };
    const Case cases[] = {
        { 128, "2b7e151628aed2a6abf7158809cf4f3c",
          "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
          "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
          "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee" },
        { 192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
          "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e",
          "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
          "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050" },
        { 256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
          "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7",
          "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
          "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6" },
    };

    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.bits);
        const Bytes key = FromHex(c.key);
        // One buffer passes through the three modes in turn. Each decryption must restore the
        // plain text, or the following mode starts from wrong data and fails as well.
        Bytes buf = plain;

        ASSERT_TRUE(Utils::AesEcbEncrypt(buf.data(), buf.size(), key.data(), c.bits));
        EXPECT_EQ(ToHex(buf), c.ecb);
        ASSERT_TRUE(Utils::AesEcbDecrypt(buf.data(), buf.size(), key.data(), c.bits));
        EXPECT_EQ(buf, plain);

        ASSERT_TRUE(Utils::AesCbcEncrypt(buf.data(), buf.size(), key.data(), c.bits, iv.data()));
        EXPECT_EQ(ToHex(buf), c.cbc);
        ASSERT_TRUE(Utils::AesCbcDecrypt(buf.data(), buf.size(), key.data(), c.bits, iv.data()));
        EXPECT_EQ(buf, plain);

        // The counter ends in feff, so the second block already carries into the next byte and
        // uses ff00.
        ASSERT_TRUE(Utils::AesCtrEncrypt(buf.data(), buf.size(), key.data(), c.bits, ctr.data()));
        EXPECT_EQ(ToHex(buf), c.ctr);
        // CTR combines the data with a key stream by XOR, so the same call with the same starting
        // counter undoes itself.
        ASSERT_TRUE(Utils::AesCtrEncrypt(buf.data(), buf.size(), key.data(), c.bits, ctr.data()));
        EXPECT_EQ(buf, plain);
    }
}

// Random keys and data of odd lengths, each mode against openssl enc.
TEST(Aes, AgreesWithOpenssl)
{
    TempFiles tmp;
    const std::string in = tmp.Make("aes_in.bin"), out = tmp.Make("aes_out.bin");
    std::mt19937 rng(2024);

    for (int bits : kKeyBits)
    {
        for (size_t len : { 1u, 15u, 16u, 33u, 1000u, 4099u })
        {
            SCOPED_TRACE("key " + std::to_string(bits) + " length " + std::to_string(len));
            const Bytes key = RandomBytes(rng, size_t(bits / 8));
            const Bytes iv = RandomBytes(rng, 16);
            const Bytes data = RandomBytes(rng, len);
            // -K passes the raw key in hex, so openssl derives nothing from a password and both
            // sides use the same key bytes.
            const std::string common = " -nosalt -K " + ToHex(key) + " -in " + in + " -out " + out;
            const std::string mode = "-aes-" + std::to_string(bits) + "-";

            // CTR: any length.
            WriteBytes(in, data);
            RunOpenssl("enc " + mode + "ctr -iv " + ToHex(iv) + common);
            Bytes buf = data;
            ASSERT_TRUE(Utils::AesCtrEncrypt(buf.data(), buf.size(), key.data(), bits, iv.data()));
            EXPECT_EQ(ToHex(buf), ToHex(ReadBytes(out)));

            // ECB and CBC: the whole blocks (CBC keeps a partial tail as it is).
            const size_t whole = len - len % 16;
            // Lengths 1 and 15 hold no whole block and are compared in CTR mode only.
            if (whole == 0)
                continue;
            Bytes blocks(data.begin(), data.begin() + long(whole));
            // The input file is rewritten because -nopad makes openssl reject a partial block: for
            // length 33 it now holds 32 bytes. The output file is reused too, so it must be read
            // before the next openssl run.
            WriteBytes(in, blocks);
            RunOpenssl("enc " + mode + "ecb -nopad" + common);
            buf = blocks;
            ASSERT_TRUE(Utils::AesEcbEncrypt(buf.data(), buf.size(), key.data(), bits));
            EXPECT_EQ(ToHex(buf), ToHex(ReadBytes(out)));

            RunOpenssl("enc " + mode + "cbc -nopad -iv " + ToHex(iv) + common);
            buf = data;
            ASSERT_TRUE(Utils::AesCbcEncrypt(buf.data(), buf.size(), key.data(), bits, iv.data()));
            Bytes expected = ReadBytes(out);
            // openssl saw just the whole blocks, so the plain tail is appended to match a buffer
            // that was passed in full. For length 33 that is 32 ciphered bytes and 1 plain one.
            expected.insert(expected.end(), data.begin() + long(whole), data.end());
            EXPECT_EQ(ToHex(buf), ToHex(expected));
            ASSERT_TRUE(Utils::AesCbcDecrypt(buf.data(), buf.size(), key.data(), bits, iv.data()));
            EXPECT_EQ(buf, data);
        }
    }
}

TEST(Aes, EcbRefusesPartialBlocksWithoutTouchingTheBuffer)
{
    const Bytes key(16, 7);
    // The buffer is longer than the 20 bytes passed below, so a write that runs on to the end of
    // the second block lands in bytes 20 to 31 and the comparison finds it.
    Bytes buf(32);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = uint8_t(i);
    const Bytes orig = buf;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::AesEcbEncrypt(buf.data(), 20, key.data(), 128));
    std::string enc_msg = testing::internal::GetCapturedStderr();
    // The whole message is compared, so its wording, the written-out signature and the absence of
    // a final newline are all fixed here.
    EXPECT_EQ(enc_msg, "void Utils::AesEcbEncrypt(void*, size_t, const uint8_t*, int): Bad function usage. "
                       "Encryption function requires a size multiple of block_size");
    EXPECT_EQ(buf, orig);

    // Deciphering a partial block would need bytes past the given size.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::AesEcbDecrypt(buf.data(), 20, key.data(), 128));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Decryption function requires a size multiple"),
              std::string::npos);
    EXPECT_EQ(buf, orig);
}

// Any key length but 128, 192 or 256 is refused by every mode, the data untouched.
TEST(Aes, BadKeyLengthIsAFailure)
{
    const Bytes key(32, 1), iv(16, 2);
    // 48 is a multiple of 16, so ECB cannot refuse because of the size and the key length is the
    // remaining cause.
    Bytes buf(48, 0x5a);
    const Bytes orig = buf;
    uint32_t rk[RIJNDAEL_MAX_RK];

    for (int bits : { 0, 100, 127, 160, 512, -128 })
    {
        SCOPED_TRACE(bits);
        EXPECT_EQ(rijndaelSetupEncrypt(rk, key.data(), bits), 0);
        EXPECT_EQ(rijndaelSetupDecrypt(rk, key.data(), bits), 0);

        testing::internal::CaptureStderr();
        EXPECT_FALSE(Utils::AesEcbEncrypt(buf.data(), buf.size(), key.data(), bits));
        EXPECT_FALSE(Utils::AesEcbDecrypt(buf.data(), buf.size(), key.data(), bits));
        EXPECT_FALSE(Utils::AesCtrEncrypt(buf.data(), buf.size(), key.data(), bits, iv.data()));
        EXPECT_FALSE(Utils::AesCbcEncrypt(buf.data(), buf.size(), key.data(), bits, iv.data()));
        EXPECT_FALSE(Utils::AesCbcDecrypt(buf.data(), buf.size(), key.data(), bits, iv.data()));
        // A refused key length is silent, unlike a refused ECB size, which prints a message.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(buf, orig);
    }
}

// 20 bytes use the counter and the counter plus one; a low byte of 0xFF
// carries into the byte before it, and the whole 128 bits wrap around.
TEST(Aes, CtrCounterIncrementsAsBigEndian)
{
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    struct Case { std::string counter, next; };
    const Case cases[] = {
        { "000000000000000000000000000000fe", "000000000000000000000000000000ff" },
        { "000000000000000000000000000001ff", "00000000000000000000000000000200" },
        { "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000" },
    };

    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.counter);
        const Bytes counter = FromHex(c.counter), next = FromHex(c.next);
        const Bytes counter_copy = counter;

        // XOR with zeros leaves the key stream itself in the buffer, where it can be compared
        // directly.
        Bytes buf(20, 0);
        ASSERT_TRUE(Utils::AesCtrEncrypt(buf.data(), buf.size(), key.data(), 128, counter.data()));
        // The increments must not be written back to the caller's counter.
        EXPECT_EQ(counter, counter_copy);

        // Key stream = E(counter) || first 4 bytes of E(next).
        Bytes ks1 = counter, ks2 = next;
        ASSERT_TRUE(Utils::AesEcbEncrypt(ks1.data(), 16, key.data(), 128));
        ASSERT_TRUE(Utils::AesEcbEncrypt(ks2.data(), 16, key.data(), 128));
        ks1.insert(ks1.end(), ks2.begin(), ks2.begin() + 4);
        EXPECT_EQ(buf, ks1);
    }
}

TEST(Aes, CbcLeavesTrailingPartialBlockAlone)
{
    const Bytes key(24, 9), iv(16, 3);
    Bytes buf(20);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = uint8_t(i * 7);
    const Bytes orig = buf;
    const Bytes iv_copy = iv;

    ASSERT_TRUE(Utils::AesCbcEncrypt(buf.data(), buf.size(), key.data(), 192, iv.data()));
    // The first block has to change, so a function that does nothing cannot pass on the round trip
    // alone.
    EXPECT_NE(Bytes(buf.begin(), buf.begin() + 16), Bytes(orig.begin(), orig.begin() + 16));
    EXPECT_EQ(Bytes(buf.begin() + 16, buf.end()), Bytes(orig.begin() + 16, orig.end()));
    ASSERT_TRUE(Utils::AesCbcDecrypt(buf.data(), buf.size(), key.data(), 192, iv.data()));
    EXPECT_EQ(buf, orig);
    // Chaining must leave the caller's IV as it was, since the decryption above starts from the
    // same one.
    EXPECT_EQ(iv, iv_copy);
}
