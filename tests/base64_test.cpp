/*
 * Checks the Base64 encoder and decoder in Utils with fixed vectors, line-length boundaries, round
 * trips and malformed text. The round-trip and refusal tests decode through one helper, which owns
 * the returned array and reports a null result as failure.
 */
#include "Utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Decodes and hands back the bytes, or nullopt-like false with the size untouched.
bool decode(const std::string &text, std::vector<uint8_t> &out, uint64_t *size_seen = nullptr)
{
    // A seed no test expects as a real size, so a refusal that stores a size is noticed.
    uint64_t size = 0xDEAD;
    std::unique_ptr<uint8_t[]> buf(Utils::Base64Decode(text, &size));
    if (size_seen)
        *size_seen = size;
    // Only null means failure: an empty result is a valid array with size 0.
    if (!buf)
        return false;
    out.assign(buf.get(), buf.get() + size);
    return true;
}

} // namespace

TEST(Base64, EncodesWithAndWithoutSurroundingLineFeeds)
{
    struct Case { std::string in, plain; };
    // The last case needs its explicit length because of the zero byte. FF FE 00 splits into the
    // six-bit values 63, 63, 56 and 0, giving "//4A".
    const Case cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""},
                          {std::string("\xFF\xFE\x00", 3), "//4A"}};
    for (const Case &c : cases)
    {
        auto in = bytes_of(c.in);
        EXPECT_EQ(Utils::Base64Encode(in.data(), in.size(), false), c.plain);
        // Empty input gives a single line feed, not one on each side.
        EXPECT_EQ(Utils::Base64Encode(in.data(), in.size(), true), "\n" + c.plain + (c.plain.empty() ? "" : "\n"));
    }
}

TEST(Base64, BreaksLinesAfter76Characters)
{
    // 57 bytes are 19 groups of three, exactly 76 characters; the 58th byte starts a second line
    // as "QQ==".
    std::vector<uint8_t> in(58, 0x41);
    std::string one = Utils::Base64Encode(in.data(), 57, false);
    EXPECT_EQ(one.size(), 76u);
    EXPECT_EQ(one.find('\n'), std::string::npos);

    std::string two = Utils::Base64Encode(in.data(), 58, false);
    ASSERT_EQ(two.size(), 76u + 1 + 4);
    EXPECT_EQ(two[76], '\n');
    EXPECT_EQ(two.substr(77), "QQ==");

    EXPECT_EQ(Utils::Base64Encode(in.data(), 57, true), "\n" + one + "\n");

    // Three full lines have two separators and no final one; the second stands at 76 + 1 + 76 =
    // 153.
    std::vector<uint8_t> big(57 * 3, 7);
    std::string text = Utils::Base64Encode(big.data(), big.size(), false);
    EXPECT_EQ(text.size(), 76u * 3 + 2);
    EXPECT_EQ(text[76], '\n');
    EXPECT_EQ(text[153], '\n');
}

TEST(Base64, RoundTripsEverySizeAndBlanks)
{
    // Sizes 0 to 10 cover each padding length; the later steps of 13 go past 57 bytes, into
    // several lines.
    for (size_t n = 0; n < 200; n += (n < 10 ? 1 : 13))
    {
        std::vector<uint8_t> in(n);
        for (size_t i = 0; i < n; i++)
            in[i] = uint8_t(i * 37 + 11);
        for (bool lf : {false, true})
        {
            // Starts with a byte in it, so the empty case shows that old content is replaced.
            std::vector<uint8_t> out = {1};
            EXPECT_TRUE(decode(Utils::Base64Encode(in.data(), n, lf), out)) << n;
            EXPECT_EQ(out, in) << n << " " << lf;
        }
    }

    std::vector<uint8_t> out;
    EXPECT_TRUE(decode(" \r\n\tYWJj \r\n YWI=\n\n", out));
    EXPECT_EQ(out, bytes_of("abcab"));
}

TEST(Base64, EmptyTextIsAnEmptyBuffer)
{
    uint64_t size = 99;
    std::unique_ptr<uint8_t[]> buf(Utils::Base64Decode("", &size));
    EXPECT_NE(buf, nullptr);
    EXPECT_EQ(size, 0u);

    // A lone line feed is what the encoder makes of no bytes when asked for surrounding feeds.
    std::unique_ptr<uint8_t[]> blanks(Utils::Base64Decode("\n", &size));
    EXPECT_NE(blanks, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(Base64, MalformedTextIsRefused)
{
    const std::string bad[] = {
        "YWJ",             // not a multiple of four
        "YWJjY",
        "YW Jj",           // blank inside a group
        "YW*j",            // outside the alphabet
        std::string("YW\0j", 4),
        "YW\x80j",
        "YQ==YWJj",        // padding before the last group
        "Y===",            // padding beyond the last two places
        "====",
        "YQ=A",            // padded third place, unpadded fourth
        "=WJj",
    };
    for (const std::string &text : bad)
    {
        std::vector<uint8_t> out;
        uint64_t size = 0;
        EXPECT_FALSE(decode(text, out, &size)) << text;
        // The helper passes on its own seed, so this value shows the decoder stored nothing.
        EXPECT_EQ(size, 0xDEADu) << "size written for " << text;
    }
}
